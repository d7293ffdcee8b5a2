#include "analysis/maxim_link.h"

#include "analysis/brellin_dlg.h"
#include "analysis/operation_guard.h"
#include "analysis/realtime_dlg.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/connection_points.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"

CSinkMx::CSinkMx(QObject* mainWindow) : mainWindow_(mainWindow) {}

void CSinkMx::Notify(short)
{
    if (mainWindow_)
        SendMessage(mainWindow_, WM_MAXIM_EVENT, 0, 0);
}

HRESULT CSinkMx::Invoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant&)
{
    if (dispid != maxim::camera::kNotify)
        return DISP_E_MEMBERNOTFOUND;
    ExpectCall(flags, DISPATCH_METHOD, argCount, 1);
    const std::optional<int32_t> code = args[0].ToInt32();
    Notify(short(code.value_or(0)));
    return S_OK;
}

namespace {

constexpr const char* kMaximCaption = "Quarvex: MaxIm DL Error";
constexpr const char* kCannotConnect = "Cannot connect to MaxIm DL. Is it installed and running?";

}  // namespace

void CBrellinDlg::DropMaxim()
{
    if (maximSink) {
        // A camera that fails to end the subscription is dropped all the same.
        try {
            if (maximCamera && *maximCamera)
                ConnectionUnadvise(maximCamera->Object(), maxim::camera::kEventIid, maximCookie);
        } catch (...) {
        }
        maximSink.reset();
    }
    if (maximCamera) {
        try {
            if (*maximCamera)
                maximCamera->InvokeHelper(maxim::camera::kDisconnect, DISPATCH_METHOD, VT_EMPTY);
        } catch (...) {
        }
        maximCamera.reset();
    }
    maximCookie = 0;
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
        auto camera = std::make_unique<DispatchDriver>();
        AutomationError error(E_FAIL);
        if (!camera->CreateDispatch(maxim::kCameraProgId, &error)) {
            ShowMessage(kMaximCaption, std::string(kCannotConnect) + "\r\nError: " + error.GetErrorMessage(1024),
                        MsgButtons::Ok, MsgIcon::Warning, this);
            return;
        }
        step = "SetProperty";
        camera->SetProperty(maxim::camera::kConnectValue, Variant::I4(maxim::camera::kConnectValueAnalysis));
        step = "Advise";
        SinkPtr sink(new CSinkMx(this));
        uint32_t cookie = 0;
        if (FAILED(ConnectionAdvise(camera->Object(), maxim::camera::kEventIid, sink->Dispatch(), &cookie))) {
            ShowMessage(kMaximCaption, kCannotConnect, MsgButtons::Ok, MsgIcon::Warning, this);
            return;
        }
        maximCamera = std::move(camera);
        maximSink = std::move(sink);
        maximCookie = cookie;
        result = 1;
    });
    return result;
}
