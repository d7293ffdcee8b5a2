// CLogo: the program's picture with the version and the maker's notice, in a frameless window that
// stays on top. Start-up shows it modelessly as the splash window (hidden by its timer); the About
// commands run it modally (Esc closes it). It centres itself on the main window, else on the saved
// main-window position, else on the screen.
#pragma once

#include "analysis/startup_services.h"

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <string>

class QPainter;

// The four numbers of a "Window Position" value (left, top, width, height). False, as for an empty
// value, unless the text holds exactly four integers with width and height above 0.
bool ParseWindowPosition(const std::string& text, int& left, int& top, int& width, int& height);

// The point the window centres on: the main window's centre when there is one that is not minimised;
// with no main window, the centre of a usable "Window Position"; otherwise the middle of the screen.
// The centre is computed in 64 bits and kept within the range of screen coordinates.
QPoint LogoCentre(const QRect* mainWindow, bool mainMinimised, const std::string& windowPosition, QSize screen);

class CLogo : public QDialog, public SplashWindow {
public:
    static constexpr int kHideTimer = 100;

    explicit CLogo(QWidget* parent = nullptr);
    ~CLogo() override;

    // Modeless: sets the window up and shows it (the splash window).
    void Create();
    // Modal: sets the window up and runs it until Esc or the close key ends it (the About window).
    int DoModal();
    bool OnInitDialog();
    void OnTimer(int id);
    // Paints the picture, the version text, the two notice lines and the second picture.
    void OnDrawItem(QPainter& painter);

    // SplashWindow
    void StartHideTimer(int ms) override;
    void RedrawNow() override;

    QWidget* Button() const { return button_; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QWidget* button_;
    QPixmap picture_;  // the button's picture
    int timerId_ = 0;
};
