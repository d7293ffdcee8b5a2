// Tolmix's camera links: the MaxIm DL connection with its event receiver, the filter that turns
// camera events into measurement cycles, the camera's subframe and the monitor folder's watcher.
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "tracker/core/tracker_sources.h"
#include "tracker/tolmix_dlg.h"

#include "platform/automation/core/camera_software_ids.h"

#include <utility>

namespace tracker {

namespace {

constexpr char kMaximCaption[] = "Oskavel: MaxIm DL Error";

// The event code of the main camera is 1; any other is the autoguider's.
LParam MaximEventParam(short code)
{
    return code == 1 ? 0 : 1;
}

}  // namespace

int CTolmixDlg::HookMaxim(int connect)
{
    linkPending_ = false;
    if (!connect) {
        ++disconnects_;
        // A cycle that waits takes input (another source chosen, the window closed) and may be inside
        // a call to this camera: the camera object stays until the cycle ends.
        droppedLinks_.Drop(maximLink, cycleRunning_);
        return 1;
    }
    // The window takes input while the camera program is waited for: a second connect meanwhile
    // would subscribe twice.
    if (connecting_)
        return 0;
    connecting_ = true;
    const int disconnects = disconnects_;
    std::string error;
    MaximConnection link;
    const MaximConnect result = ConnectMaximCamera(link, maxim::camera::kConnectValueTracker,
                                                   SinkPtr(new CSinkMx(this, &MaximEventParam)), &error);
    connecting_ = false;
    switch (result) {
    case MaximConnect::Connected:
        // Another source chosen, or the window closed, while the camera program was waited for.
        if (disconnects != disconnects_ || destroyed_) {
            DisconnectMaximCamera(link);
            return 0;
        }
        maximLink = std::move(link);
        return 1;
    case MaximConnect::NotCreated:
    case MaximConnect::NotAccepted:
        ShowMessage(kMaximCaption, std::string(kMaximCannotConnect) + "\r\nError: " + error, MsgButtons::Ok,
                    MsgIcon::Warning, this);
        return 0;
    case MaximConnect::NotAdvised:
        ShowMessage(kMaximCaption, kMaximCannotConnect, MsgButtons::Ok, MsgIcon::Warning, this);
        return 0;
    }
    return 0;
}

void CTolmixDlg::ConnectPendingLink()
{
    if (linkPending_ && !destroyed_ && cameraSoftware == 1)
        HookMaxim(1);
    linkPending_ = false;
}

LResult CTolmixDlg::OnCameraEvent(WParam wParam, LParam lParam)
{
    UpdateData(true);
    RemovePendingMessages(this, WM_MAXIM_EVENT);
    if (isMinimized())
        return 0;
    if (cameraSoftware == 2) {
        if (wParam == 2)
            OnGetFwhm();
        return 0;
    }
    if ((lParam == 1 && autoguider) || (lParam == 0 && !autoguider))
        OnGetFwhm();
    return 0;
}

int CTolmixDlg::GetSubframeRect(Subframe* rect)
{
    // MaxIm DL's image source has filled it already.
    if (!rect->IsEmpty() || cameraSoftware == 1)
        return 1;
    if (cameraSoftware != 0)
        return 0;
    const Subframe found = FindCcdSoftSubframe();
    if (found.IsEmpty())
        return 0;
    *rect = found;
    return 1;
}

void CTolmixDlg::StartFolderWatch(const std::string& folder)
{
    watch_.StartFolderWatch(folder);
    monitor_.Begin(folder);
    monitorFolder = folder;
}

}  // namespace tracker
