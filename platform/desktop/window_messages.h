// Window messages inside a program: a message number with two pointer-sized parameters, posted to
// a window's queue or sent and answered at once, and the walk of the program's top-level windows
// by title. A window answers its messages through a WindowMessageMap; a message it has no handler
// for is answered with 0.
#pragma once

#include "platform/desktop/messages.h"

#include <QEvent>
#include <QObject>
#include <QString>

#include <functional>
#include <unordered_map>
#include <vector>

class QWidget;

// The event that carries one message. Every message number has its own event type, so that the
// pending messages of one number can be taken out of the queue.
class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(QEvent::Type type, unsigned message, WParam wParam, LParam lParam)
        : QEvent(type), message(message), wParam(wParam), lParam(lParam)
    {
    }

    const unsigned message;
    const WParam wParam;
    const LParam lParam;
    LResult result = 0;  // the handler's answer, for a sent message
};

// The event type that carries `message`; QEvent::None when the program has no event types left.
// Safe on any thread.
QEvent::Type WindowMessageEventType(unsigned message);
// The message that `event` carries, or null when it is no window message.
WindowMessageEvent* AsWindowMessage(QEvent* event);

// Queues the message for `target` and returns at once (any thread may post). False when
// `target` is null or the message cannot be queued.
bool PostMessage(QObject* target, unsigned message, WParam wParam = 0, LParam lParam = 0);
// Delivers the message to `target` now and returns its handler's answer (0 for a null target or a
// message nobody handles). From another thread than the target's, waits until the target's thread
// has handled it.
LResult SendMessage(QObject* target, unsigned message, WParam wParam = 0, LParam lParam = 0);
// Takes every pending `message` for `target` out of the queue without delivering it.
void RemovePendingMessages(QObject* target, unsigned message);

// The message handlers of one window. It lives as a child of the window and watches the window's
// events; messages without a handler go on to the window itself, and are answered with 0 unless
// the window answers them.
class WindowMessageMap : public QObject {
public:
    using Handler = std::function<LResult(WParam, LParam)>;

    explicit WindowMessageMap(QObject* window);

    // Sets the handler of `message`, replacing any earlier one.
    void On(unsigned message, Handler handler);
    template <class Window>
    void On(unsigned message, Window* window, LResult (Window::*handler)(WParam, LParam))
    {
        On(message, [window, handler](WParam w, LParam l) { return (window->*handler)(w, l); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unordered_map<unsigned, Handler> handlers_;
};

// The first top-level window of the program whose title is exactly `title`, shown or hidden;
// null when there is none.
QWidget* FindTopLevelWindow(const QString& title);
// Every top-level window of the program whose title begins with `prefix`, compared without regard
// to case, shown or hidden.
std::vector<QWidget*> FindTopLevelWindowsByPrefix(const QString& prefix);
