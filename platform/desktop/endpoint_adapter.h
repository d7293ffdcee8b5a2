// Serving a program's window to other programs from its event loop: the window becomes findable by
// its title (and its child texts readable), and messages other programs send or post to it arrive
// on the GUI thread as the program's own window messages (window_messages.h). A sent message's
// answer goes back to the sender as that call's completion.
#pragma once

#include "platform/desktop/core/desktop_frame.h"
#include "platform/desktop/messages.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace desktop {
class Endpoint;
}

// A data block from another program (the link message) arrives as WM_COPYDATA: wParam as the
// sender gave it, lParam the address of a COPYDATASTRUCT that is valid only during the call.
constexpr unsigned WM_COPYDATA = desktop::kCopyDataMessage;

struct COPYDATASTRUCT {
    uintptr_t dwData;
    uint32_t cbData;
    const void* lpData;
};

// Makes `window` findable by other programs for as long as both live. It is a child of the window,
// so it goes away with it. Sent and posted messages are delivered to the window (SendMessage /
// PostMessage of window_messages.h) on the window's thread; messages the window has no handler for
// are answered with 0. When `window` is a QWidget, the published title follows its window title.
class FindableWindow : public QObject {
public:
    FindableWindow(QObject* window, const QString& title);
    ~FindableWindow() override;

    // False when the endpoint could not be set up (see ErrorText()).
    bool IsRegistered() const { return endpoint_ != nullptr; }
    const QString& ErrorText() const { return error_; }
    // The endpoint path other programs address; empty when not registered.
    QString EndpointPath() const;
    // The window's id on the desktop (what messages carry to name it); 0 when not registered.
    uint64_t WindowId() const;

    void SetTitle(const QString& title);
    // Publishes the text of the child control `name` (as another program reads a control's text).
    void SetChildText(const QString& name, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* window_;
    std::unique_ptr<desktop::Endpoint> endpoint_;
    QString error_;
};

// What the user is told when other programs cannot reach this program's windows: what stops
// working, the reason `error` (FindableWindow::ErrorText) and what to do.
QString UnfindableWindowText(const QString& error);
// When `window` could not be registered, hands UnfindableWindowText to `show`, once in the program's
// run however many windows fail: each program shows it its own way (a message box, standard error).
void ReportUnfindableOnce(const FindableWindow& window, const std::function<void(const QString& text)>& show);
// Tests only: the next failure is reported again.
void ResetUnfindableReportForTests();

// Lets this program's GUI thread keep handling its events while it waits for another program's
// window to answer a sent message (desktop::SendToWindow), and hands the same pump to the plug-ins
// it loads. Waits on other threads are not pumped.
void InstallDesktopMessagePump();
