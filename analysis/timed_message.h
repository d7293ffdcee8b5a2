// A small message window that closes itself: informational results and fit failures.
#pragma once

#include <QWidget>

#include <string>

class QLabel;
class QTimer;

class CTimedMessage : public QWidget {
public:
    CTimedMessage();
    // Prepares the window (hidden until used) with the program's icon.
    void Create(const QIcon& icon);
    // Shows `text` captioned `caption` and hides the window after `ms` milliseconds.
    void Show(const std::string& caption, const std::string& text, int ms = 5000);
    std::string Text() const;

private:
    QLabel* label_;
    QTimer* timer_;
};
