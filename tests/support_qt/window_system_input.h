// Input as the window system delivers it: keys, clicks and the frame's close box go through the
// platform's event queue to a window's handle, so a window that a modal window blocks does not get
// them, as on a real desktop.
#pragma once

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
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

// The window manager gives `widget`'s window the keyboard (the user clicked its frame).
inline void Activate(QWidget* widget)
{
    QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(HandleOf(widget));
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
// up after five seconds without one, or when `owner` (when given) goes.
inline void WhenPopupOpens(std::function<void(QWidget*)> action, QObject* owner = nullptr)
{
    auto* poll = new QTimer(owner);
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

// Runs `action` on the first shown top-level window that `matches`, as soon as it is there (from
// inside a modal window's own loop too); gives up after ten seconds without one, or when `owner`
// (when given) goes.
inline void WhenWindowOpens(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> action,
                            QObject* owner = nullptr)
{
    auto* poll = new QTimer(owner);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, matches, action, ticks] {
        QWidget* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && matches(w))
                found = w;
        if (!found && ++*ticks < 2000)
            return;
        poll->stop();
        poll->deleteLater();
        if (found)
            action(found);
    });
    poll->start(5);
}

// An item's text as the user reads it: without its mnemonic marks and its shortcut.
inline QString ShownText(const QAction* action)
{
    return QString(action->text()).remove(u'&').section(u'\t', 0, 0);
}

// Points at `action` in an open menu and clicks it, as the user does (a menu takes the click on the
// item it has highlighted).
inline void ClickMenuItem(QMenu* menu, QAction* action)
{
    const QPoint at = menu->actionGeometry(action).center();
    QTest::mouseMove(HandleOf(menu), at);
    QTest::qWait(20);
    ClickOn(menu, Qt::LeftButton, at);
}

// Clicks `item` in the next menu that opens; a menu without it is closed.
inline void ClickItemOfNextMenu(const QString& item)
{
    WhenPopupOpens([item](QWidget* popup) {
        auto* menu = qobject_cast<QMenu*>(popup);
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            if (ShownText(a) == item) {
                ClickMenuItem(menu, a);
                return;
            }
        menu->close();
    });
}

// Chooses `item` of the menu `title` in `bar` with two clicks, as the user does.
inline void ChooseMenuItem(QMenuBar* bar, const QString& title, const QString& item)
{
    QAction* menuAction = nullptr;
    for (QAction* a : bar->actions())
        if (ShownText(a) == title)
            menuAction = a;
    if (!menuAction)
        return;
    ClickItemOfNextMenu(item);
    ClickOn(bar, Qt::LeftButton, bar->actionGeometry(menuAction).center());
}

// Chooses `item` of the menu that the right button opens on `widget`, as the user does.
inline void ChooseContextMenuItem(QWidget* widget, const QString& item)
{
    ClickItemOfNextMenu(item);
    ClickOn(widget, Qt::RightButton);
}

}  // namespace testsupport
