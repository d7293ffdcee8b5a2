#include "analysis/maxim_link.h"

#include "analysis/brellin_dlg.h"
#include "analysis/operation_guard.h"
#include "analysis/realtime_dlg.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/connection_points.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"

namespace {

constexpr const char* kMaximCaption = "Quarvex: MaxIm DL Error";
constexpr const char* kCannotConnect = kMaximCannotConnect;

}  // namespace

void CBrellinDlg::DropMaxim()
{
    DisconnectMaximCamera(maximCamera, maximSink, maximCookie);
}

int CBrellinDlg::HookMaxim(int connect)
{
    const char* step = "Enter";
    int result = 0;
    RunGuarded("HookMaxim", step, [&] {
        // The folder watcher runs only with the generic source.
        if (realTimeDlg)
            realTimeDlg->StartFolderWatch(std::string());
        if (!connect) {
            step = "Disconnect";
            DropMaxim();
            result = 1;
            return;
        }
        // One connection at a time: a second subscription would count every camera event twice.
        step = "Disconnect";
        DropMaxim();
        step = "CreateDispatch";
        MaximConnection link;
        std::string error;
        switch (ConnectMaximCamera(link, maxim::camera::kConnectValueAnalysis, SinkPtr(new CSinkMx(this)), &error)) {
        case MaximConnect::NotCreated:
            ShowMessage(kMaximCaption, std::string(kCannotConnect) + "\r\nError: " + error, MsgButtons::Ok,
                        MsgIcon::Warning, this);
            return;
        case MaximConnect::NotAdvised:
            ShowMessage(kMaximCaption, kCannotConnect, MsgButtons::Ok, MsgIcon::Warning, this);
            return;
        case MaximConnect::Connected:
            break;
        }
        maximCamera = std::move(link.camera);
        maximSink = std::move(link.sink);
        maximCookie = link.cookie;
        result = 1;
    });
    return result;
}
