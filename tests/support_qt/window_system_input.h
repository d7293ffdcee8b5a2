// Input as the window system delivers it: keys, clicks and the frame's close box go through the
// platform's event queue to a window's handle, so a window that a modal window blocks does not get
// them, as on a real desktop.
#pragma once

#include <QApplication>
#include <QPoint>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <functional>
#include <memory>

namespace testsupport {

inline QWindow* HandleOf(QWidget* widget)
{
    QWidget* top = widget->window();
    top->winId();  // makes the native window if it has none yet
    return top->windowHandle();
}

// A key pressed and released while `widget`'s window has the keyboard.
inline void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(HandleOf(widget), key, modifiers);
}

// A click at `at` in `widget` (its centre by default).
inline void ClickOn(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, QPoint at = QPoint(-1, -1))
{
    const QPoint local = at == QPoint(-1, -1) ? widget->rect().center() : at;
    QTest::mouseClick(HandleOf(widget), button, Qt::NoModifier, widget->mapTo(widget->window(), local));
}

// The close box of the window's frame; true when the window took the close.
inline bool PressCloseBox(QWidget* widget)
{
    return QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(HandleOf(widget));
}

// Runs `action` as soon as a popup (menu, combo box list) is open, from inside its own loop; gives
// up after five seconds without one.
inline void WhenPopupOpens(std::function<void(QWidget*)> action)
{
    auto* poll = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action, ticks] {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup && ++*ticks < 1000)
            return;
        poll->stop();
        poll->deleteLater();
        if (popup)
            action(popup);
    });
    poll->start(5);
}

}  // namespace testsupport
