/*
 * Carries numbered messages between Qt objects as events. Each message number gets its own
 * registered event type, kept in a process-wide table, so posting, sending and removing the
 * pending messages of one number all use that type. A WindowMessageMap filters its parent window's
 * events: it answers those whose number has a handler and lets the rest reach the window. The
 * finders walk the application's top-level widgets by title.
 */
#include "platform/desktop/window_messages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include <mutex>

namespace {

std::mutex g_typesMutex;
// Maps a message number to its registered event type; entries are only added here, so a number
// keeps its type for the life of the process.
std::unordered_map<unsigned, int> g_typeOfMessage;  // guarded by g_typesMutex

// The event type of `message`, registered at its first use.
int TypeOf(unsigned message)
{
    std::lock_guard<std::mutex> lock(g_typesMutex);
    auto found = g_typeOfMessage.find(message);
    if (found != g_typeOfMessage.end())
        return found->second;
    // Ask for a type that shows the message number (User + message) where that one is free.
    const unsigned span = unsigned(QEvent::MaxUser) - unsigned(QEvent::User);
    // Example: message 5 asks for User + 5, while a number at or past the span asks for any free
    // type (hint -1). registerEventType returns the hint only when it is free, otherwise another
    // free type, and -1 when none is left.
    const int hint = message < span ? int(QEvent::User) + int(message) : -1;
    const int type = QEvent::registerEventType(hint);
    // A failure is not stored, so a later call tries again.
    if (type < 0)
        return -1;
    g_typeOfMessage.emplace(message, type);
    return type;
}

LResult Deliver(QObject* target, int type, unsigned message, WParam wParam, LParam lParam)
{
    WindowMessageEvent event(QEvent::Type(type), message, wParam, lParam);
    // sendEvent runs the target's filters and handler at once, so the answer is already in
    // event.result when it returns.
    QCoreApplication::sendEvent(target, &event);
    return event.result;
}

}  // namespace

QEvent::Type WindowMessageEventType(unsigned message)
{
    const int type = TypeOf(message);
    return type < 0 ? QEvent::None : QEvent::Type(type);
}

WindowMessageEvent* AsWindowMessage(QEvent* event)
{
    // Events outside the user range are turned away before the cast.
    if (!event || event->type() < QEvent::User || event->type() > QEvent::MaxUser)
        return nullptr;
    return dynamic_cast<WindowMessageEvent*>(event);
}

bool PostMessage(QObject* target, unsigned message, WParam wParam, LParam lParam)
{
    if (!target)
        return false;
    const int type = TypeOf(message);
    if (type < 0)
        return false;
    // The posted event belongs to Qt's queue from here on, which deletes it after delivery or
    // removal.
    QCoreApplication::postEvent(target, new WindowMessageEvent(QEvent::Type(type), message, wParam, lParam));
    return true;
}

LResult SendMessage(QObject* target, unsigned message, WParam wParam, LParam lParam)
{
    if (!target)
        return 0;
    const int type = TypeOf(message);
    if (type < 0)
        return 0;
    if (target->thread() == QThread::currentThread())
        return Deliver(target, type, message, wParam, lParam);
    // Events are delivered on their receiver's thread: hand the message over and wait for it.
    LResult result = 0;
    // The lambda writes result by reference; this works because the blocking connection keeps this
    // thread waiting until the lambda has run on the target's thread.
    QMetaObject::invokeMethod(
        target, [&] { result = Deliver(target, type, message, wParam, lParam); }, Qt::BlockingQueuedConnection);
    return result;
}

void RemovePendingMessages(QObject* target, unsigned message)
{
    if (!target)
        return;
    const int type = TypeOf(message);
    if (type >= 0)
        QCoreApplication::removePostedEvents(target, type);
}

WindowMessageMap::WindowMessageMap(QObject* window) : QObject(window)
{
    if (window)
        window->installEventFilter(this);
}

void WindowMessageMap::On(unsigned message, Handler handler)
{
    // Registers the event type now, so the number has its type before any message of it is posted,
    // sent or removed.
    TypeOf(message);
    handlers_[message] = std::move(handler);
}

bool WindowMessageMap::eventFilter(QObject* watched, QEvent* event)
{
    // Only the window the filter was installed on (its parent) is served; returning true keeps a
    // handled message from reaching the window as well.
    if (watched == parent()) {
        if (WindowMessageEvent* msg = AsWindowMessage(event)) {
            auto found = handlers_.find(msg->message);
            if (found != handlers_.end() && found->second) {
                msg->result = found->second(msg->wParam, msg->lParam);
                return true;
            }
        }
    }
    // QObject's filter passes the event on, so an unhandled message reaches the window itself.
    return QObject::eventFilter(watched, event);
}

QWidget* FindTopLevelWindow(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() == title)
            return w;
    }
    return nullptr;
}

std::vector<QWidget*> FindTopLevelWindowsByPrefix(const QString& prefix)
{
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle().startsWith(prefix, Qt::CaseInsensitive))
            found.push_back(w);
    }
    return found;
}
