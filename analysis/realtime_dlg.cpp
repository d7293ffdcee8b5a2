#include "analysis/realtime_dlg.h"

#include "analysis/app_globals.h"

#include "platform/automation/remote_call_qt.h"
#include "platform/desktop/endpoint_adapter.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"

CRealTimeDlg::CRealTimeDlg(EventHandler onEvent)
    : QWidget(nullptr, Qt::Window),
      onEvent_(std::move(onEvent)),
      endpoint_(nullptr),
      messages_(nullptr),
      watch_([this] { PostMessage(this, WM_CAMERA_EVENT, 2, 0); })
{
    setWindowTitle(QString::fromLatin1(kTitle));
    setAttribute(Qt::WA_DontShowOnScreen);
    // Calls from the camera software (its events to the MaxIm DL receiver) and messages from other
    // programs are handled on this program's event loop, also while it waits for an answer.
    InstallRemoteCallDispatcher();
    endpoint_ = new FindableWindow(this, windowTitle());
    ReportUnfindableOnce(*endpoint_, [](const QString& text) {
        ShowMessage(kProgramName, text.toStdString(), MsgButtons::Ok, MsgIcon::Warning);
    });
    messages_ = new WindowMessageMap(this);
    messages_->On(WM_CAMERA_EVENT, this, &CRealTimeDlg::OnCameraEvent);
}

CRealTimeDlg::~CRealTimeDlg() { watch_.StartFolderWatch(std::string()); }

void CRealTimeDlg::StartFolderWatch(const std::string& folder)
{
    watch_.StartFolderWatch(folder);
    monitor_.Begin(folder);
}

LResult CRealTimeDlg::OnCameraEvent(WParam wParam, LParam lParam)
{
    RemovePendingMessages(this, WM_CAMERA_EVENT);
    if (onEvent_)
        onEvent_(wParam, lParam);
    return 0;
}
