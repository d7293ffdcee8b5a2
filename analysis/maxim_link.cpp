#include "analysis/maxim_link.h"

#include "analysis/brellin_dlg.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/connection_points.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "platform/feedback/operation_guard.h"

namespace {

constexpr const char* kMaximCaption = "Quarvex: MaxIm DL Error";
constexpr const char* kCannotConnect = kMaximCannotConnect;
constexpr const char* kConnectAgain =
    "Choose MaxIm DL under Camera Control Software, or open a real-time window, to connect again.";

}  // namespace

void CBrellinDlg::DropMaxim()
{
    realTime_->DisconnectMaxim();
}

int CBrellinDlg::HookMaxim(int connect)
{
    const char* step = "Enter";
    int result = 0;
    RunGuarded("HookMaxim", step, [&] {
        // The folder watcher runs only with the generic source.
        realTime_->StartFolderWatch(std::string());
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
        std::string error;
        // A MaxIm DL that goes away (quits, or is closed and started again) leaves the real-time
        // windows waiting: the user is told, and connects anew by choosing it or opening one.
        auto lost = [this] {
            ShowMessage(kMaximCaption, std::string(kMaximConnectionLost) + "\r\n" + kConnectAgain, MsgButtons::Ok,
                        MsgIcon::Warning, this);
        };
        switch (realTime_->ConnectMaxim(this, &error, lost)) {
        case MaximConnect::NotCreated:
            ShowMessage(kMaximCaption, std::string(kCannotConnect) + "\r\nError: " + error, MsgButtons::Ok,
                        MsgIcon::Warning, this);
            return;
        case MaximConnect::NotAccepted:
            // A camera that fails its connect value is an error of this operation, told as such; the
            // program stays without the connection.
            step = "SetProperty";
            ReportCriticalError("HookMaxim", step, error);
            return;
        case MaximConnect::NotAdvised:
            ShowMessage(kMaximCaption, kCannotConnect, MsgButtons::Ok, MsgIcon::Warning, this);
            return;
        case MaximConnect::Pending:    // the connect under way tells how it ends
        case MaximConnect::Withdrawn:  // another choice came while MaxIm DL was waited for
            return;
        case MaximConnect::Connected:
            break;
        }
        result = 1;
    });
    return result;
}
