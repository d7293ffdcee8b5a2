#include "analysis/realtime_dlg.h"

#include "platform/desktop/endpoint_adapter.h"
#include "platform/desktop/window_messages.h"

CRealTimeDlg::CRealTimeDlg(CBrellinDlg* owner)
    : QWidget(nullptr, Qt::Window),
      owner_(owner),
      endpoint_(nullptr),
      watch_([this] { PostMessage(this, WM_CAMERA_EVENT, 2, 0); })
{
    setWindowTitle(QString::fromLatin1(kTitle));
    setAttribute(Qt::WA_DontShowOnScreen);
    endpoint_ = new FindableWindow(this, windowTitle());
}

CRealTimeDlg::~CRealTimeDlg() { watch_.StartFolderWatch(std::string()); }

void CRealTimeDlg::StartFolderWatch(const std::string& folder) { watch_.StartFolderWatch(folder); }
