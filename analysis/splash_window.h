// The picture window shown while Quarvex starts: the program's name and version in the middle of the
// screen, hidden by its timer.
#pragma once

#include "analysis/startup_services.h"

#include <QWidget>

#include <string>

class QTimer;

class CSplashWindow : public QWidget, public SplashWindow {
public:
    explicit CSplashWindow(const std::string& versionText);
    void StartHideTimer(int ms) override;
    void RedrawNow() override;

private:
    QTimer* hideTimer_;
};
