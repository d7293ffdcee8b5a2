/*
 * Adapts a Qt object to a desktop::Endpoint. FindableWindow builds the endpoint with a handler
 * that turns incoming messages into SendMessage or PostMessage calls on the window, and a
 * dispatcher that queues those calls onto the FindableWindow's thread. A widget window's title
 * changes are republished through an event filter. The free functions report a failed registration
 * once per run and install a pump hook that processes Qt events only on the application thread.
 */
#include "platform/desktop/endpoint_adapter.h"

#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/core/desktop_endpoint.h"
#include "platform/desktop/window_messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <atomic>

FindableWindow::FindableWindow(QObject* window, const QString& title) : QObject(window), window_(window)
{
    QPointer<QObject> target(window);
    // The QPointer lets a message arriving after the window is gone be answered 0 without touching
    // the window.
    auto handler = [target](const desktop::IncomingMessage& m) -> int64_t {
        if (!target)
            return 0;
        if (m.isDataBlock) {
            // The bytes stay in m for the whole SendMessage call, which is the span in which
            // lpData is valid for the receiver.
            COPYDATASTRUCT cds{uintptr_t(m.dataKind), uint32_t(m.data.size()), m.data.data()};
            return SendMessage(target, WM_COPYDATA, WParam(m.wParam), LParam(reinterpret_cast<intptr_t>(&cds)));
        }
        // A message that wants no result is posted and answered 0 at once; one that wants a result
        // is sent and its return value goes back.
        if (!m.wantsResult) {
            PostMessage(target, m.message, WParam(m.wParam), LParam(m.lParam));
            return 0;
        }
        return SendMessage(target, m.message, WParam(m.wParam), LParam(m.lParam));
    };
    // Runs on the endpoint's receive thread, which ends before this object does (the endpoint is
    // destroyed first): only queues the message for this object's thread. A call still queued when
    // this object goes is dropped, and its sender sees the send fail.
    auto dispatcher = [this](std::function<void()> task) {
        QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
    };
    std::string error;
    endpoint_ = desktop::Endpoint::Create(title.toStdString(), handler, dispatcher, &error);
    // On failure endpoint_ stays null, which IsRegistered and the accessors below read as not
    // registered.
    if (!endpoint_)
        error_ = QString::fromStdString(error);
    if (window->isWidgetType())
        window->installEventFilter(this);
}

FindableWindow::~FindableWindow() = default;

QString FindableWindow::EndpointPath() const
{
    return endpoint_ ? QString::fromStdString(endpoint_->Path()) : QString();
}

uint64_t FindableWindow::WindowId() const
{
    return endpoint_ ? endpoint_->Id() : 0;
}

void FindableWindow::SetTitle(const QString& title)
{
    if (endpoint_)
        endpoint_->SetTitle(title.toStdString());
}

void FindableWindow::SetChildText(const QString& name, const QString& text)
{
    if (endpoint_)
        endpoint_->SetChildText(name.toStdString(), text.toStdString());
}

bool FindableWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The cast holds because the filter is installed only on widget windows; returning false lets
    // the window still see every event.
    if (watched == window_ && event->type() == QEvent::WindowTitleChange)
        SetTitle(static_cast<QWidget*>(watched)->windowTitle());
    return false;
}

namespace {

// Shared by every FindableWindow; exchange lets only the first failing caller show the text, even
// across threads.
std::atomic<bool> g_unfindableReported{false};

}  // namespace

QString UnfindableWindowText(const QString& error)
{
    // The error gets a capital first letter and a full stop: "no socket" ends as "No socket.".
    return QStringLiteral("The windows of this program cannot be reached by other programs, and theirs cannot be "
                          "found: camera events and the commands between programs will not work.\n\n") +
           error.left(1).toUpper() + error.mid(1) + QStringLiteral(".");
}

void ReportUnfindableOnce(const FindableWindow& window, const std::function<void(const QString& text)>& show)
{
    if (window.IsRegistered() || g_unfindableReported.exchange(true))
        return;
    if (show)
        show(UnfindableWindowText(window.ErrorText()));
}

void ResetUnfindableReportForTests() { g_unfindableReported = false; }

void InstallDesktopMessagePump()
{
    desktop::SetMessagePumpHook([] {
        QCoreApplication* app = QCoreApplication::instance();
        // Calls from other threads, or before the application exists, do nothing.
        if (app && QThread::currentThread() == app->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    });
}
