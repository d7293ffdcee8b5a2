// Tolmix's camera links: the MaxIm DL connection with its event receiver, the filter that turns
// camera events into measurement cycles, the camera's subframe and the monitor folder's watcher.
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "tracker/core/tracker_sources.h"
#include "tracker/tolmix_dlg.h"

#include "platform/automation/core/camera_software_ids.h"

#include <string>

namespace tracker {

namespace {

constexpr char kMaximCaption[] = "Oskavel: MaxIm DL Error";
constexpr char kConnectAgain[] = "Choose MaxIm DL in Zephane Settings..., or click Get FWHM, to connect again.";

}  // namespace

LParam CTolmixDlg::MaximEventParam(short code)
{
    // The event code of the main camera is 1; any other is the autoguider's.
    return code == 1 ? 0 : 1;
}

int CTolmixDlg::HookMaxim(int connect)
{
    linkPending_ = false;
    if (!connect) {
        maximLink.Disconnect();
        return 1;
    }
    std::string error;
    // A MaxIm DL that goes away (quits, or is closed and started again) sends no more events: the
    // user is told, and connects anew by choosing it again or by Get FWHM.
    auto lost = [this] {
        ShowMessage(kMaximCaption, std::string(kMaximConnectionLost) + "\r\n" + kConnectAgain, MsgButtons::Ok,
                    MsgIcon::Warning, this);
    };
    switch (maximLink.Connect(this, &error, lost)) {
    case MaximConnect::Connected:
        return 1;
    case MaximConnect::NotCreated:
    case MaximConnect::NotAccepted:
        ShowMessage(kMaximCaption, std::string(kMaximCannotConnect) + "\r\nError: " + error, MsgButtons::Ok,
                    MsgIcon::Warning, this);
        return 0;
    case MaximConnect::NotAdvised:
        ShowMessage(kMaximCaption, kMaximCannotConnect, MsgButtons::Ok, MsgIcon::Warning, this);
        return 0;
    case MaximConnect::Pending:    // the connect under way tells how it ends
    case MaximConnect::Withdrawn:  // another source chosen, or the window closed, meanwhile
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

void CTolmixDlg::OnClickedGetFwhm()
{
    // MaxIm DL chosen but not connected (the connection failed, or MaxIm DL has gone since): the
    // click connects anew, so that its events come again.
    if (cameraSoftware == 1 && !maximLink.Alive())
        HookMaxim(1);
    OnGetFwhm();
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
