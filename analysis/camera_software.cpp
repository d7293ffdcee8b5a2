// The camera-software choice (CCDSoft, MaxIm DL, a monitor folder) and the images-to-average choice
// of the main window's menus.
#include "analysis/brellin_dlg.h"
#include "analysis/command_ids.h"
#include "analysis/realtime_dlg.h"
#include "analysis/realtime_step.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "platform/feedback/operation_guard.h"

#include <QAction>

namespace {

constexpr std::pair<int, int> kAverageCommands[] = {
    {ID_AVERAGE_1, 1}, {ID_AVERAGE_2, 2}, {ID_AVERAGE_3, 3}, {ID_AVERAGE_4, 4}, {ID_AVERAGE_5, 5}};

}  // namespace

void CBrellinDlg::InitRealTimeCommands()
{
    messages_->On(WM_MAXIM_EVENT, [this](WParam, LParam) -> LResult { return OnRealTimeImage(0, 0); });
    SetCommandHandler(ID_CCDSOFT, [this] { OnCameraCCDSoft(); });
    SetCommandHandler(ID_MAXIM, [this] { OnCameraMaxIm(); });
    SetCommandHandler(ID_GENERIC, [this] { CameraControlGeneric(); });
    for (const auto& [id, value] : kAverageCommands) {
        SetCommandHandler(id, [this, value = value] { OnImagesToAverage(value); });
        Commands().SetCheck(id, [this, value = value] { return imagesToAverage == value; });
    }
    Commands().SetCheck(ID_CCDSOFT, [this] { return cameraSoftware == kCameraCcdSoft; });
    Commands().SetCheck(ID_MAXIM, [this] { return cameraSoftware == kCameraMaxIm; });
    Commands().SetCheck(ID_GENERIC, [this] { return cameraSoftware == kCameraFolder; });
    for (int id : {ID_CCDSOFT, ID_MAXIM, ID_GENERIC, ID_AVERAGE_1, ID_AVERAGE_2, ID_AVERAGE_3, ID_AVERAGE_4, ID_AVERAGE_5})
        if (QAction* a = Action(id))
            a->setCheckable(true);
}

void CBrellinDlg::OnImagesToAverage(int value) { imagesToAverage = value; }

void CBrellinDlg::OnCameraMaxIm()
{
    // Chosen again while connected: one connection is enough. Chosen again without one (it failed,
    // or MaxIm DL has gone since): connects anew.
    if (cameraSoftware == kCameraMaxIm && realTime_->MaximAlive())
        return;
    cameraSoftware = kCameraMaxIm;
    HookMaxim(1);  // the choice stays also when the connection fails
}

void CBrellinDlg::OnCameraCCDSoft()
{
    realTime_->StartFolderWatch(std::string());
    // A connection kept from an earlier choice would still deliver MaxIm DL's events, which with
    // this source would fetch CCDSoft's image a second time for one camera event.
    if (cameraSoftware == kCameraMaxIm || realTime_->MaximConnected())
        HookMaxim(0);
    cameraSoftware = kCameraCcdSoft;
}

void CBrellinDlg::CameraControlGeneric()
{
    const char* step = "Enter";
    RunGuarded("CameraControlGeneric", step, [&] {
        std::string folder = GetFeedback().FolderDialog(this, "Select Folder For Real-Time Images", monitorFolder);
        if (folder.empty())
            return;
        if (folder.back() != '/')
            folder += '/';
        cameraSoftware = kCameraFolder;
        monitorFolder = folder;
        step = "StartFolderWatch";
        realTime_->StartFolderWatch(monitorFolder);
    });
}
