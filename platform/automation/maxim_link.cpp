#include "platform/automation/maxim_link.h"

#include "platform/automation/core/automation_error.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/connection_points.h"
#include "platform/automation/core/remote_objects.h"
#include "platform/desktop/window_messages.h"

#include <utility>

CSinkMx::CSinkMx(QObject* mainWindow, EventParam lParamOf) : mainWindow_(mainWindow), lParamOf_(lParamOf) {}

void CSinkMx::Notify(short code)
{
    if (mainWindow_)
        SendMessage(mainWindow_, WM_MAXIM_EVENT, 0, lParamOf_ ? lParamOf_(code) : 0);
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

MaximConnect ConnectMaximCamera(MaximConnection& link, int connectValue, SinkPtr sink, std::string* errorText)
{
    auto camera = std::make_unique<DispatchDriver>();
    AutomationError error(E_FAIL);
    if (!camera->CreateDispatch(maxim::kCameraProgId, &error)) {
        if (errorText)
            *errorText = error.GetErrorMessage(1024);
        return MaximConnect::NotCreated;
    }
    try {
        camera->SetProperty(maxim::camera::kConnectValue, Variant::I4(connectValue));
    } catch (const AutomationError& e) {
        // A camera program that fails here, or hangs past the call bound, cannot be used.
        if (errorText)
            *errorText = e.GetErrorMessage(1024);
        return MaximConnect::NotAccepted;
    }
    uint32_t cookie = 0;
    if (FAILED(ConnectionAdvise(camera->Object(), maxim::camera::kEventIid, sink->Dispatch(), &cookie)))
        return MaximConnect::NotAdvised;
    link.camera = std::move(camera);
    link.sink = std::move(sink);
    link.cookie = cookie;
    return MaximConnect::Connected;
}

void DisconnectMaximCamera(std::unique_ptr<DispatchDriver>& camera, SinkPtr& sink, uint32_t& cookie)
{
    if (sink) {
        try {
            if (camera && *camera)
                ConnectionUnadvise(camera->Object(), maxim::camera::kEventIid, cookie);
        } catch (...) {
        }
        sink.reset();
    }
    if (camera) {
        try {
            if (*camera)
                camera->InvokeHelper(maxim::camera::kDisconnect, DISPATCH_METHOD, VT_EMPTY);
        } catch (...) {
        }
        camera.reset();
    }
    cookie = 0;
}

bool MaximPeerGone(const MaximConnection& link)
{
    return link.camera && *link.camera && RemotePeerGone(link.camera->Object());
}

void DroppedMaximConnections::Drop(MaximConnection& link, bool callRunning)
{
    MaximConnection old = std::exchange(link, MaximConnection{});
    if (callRunning)
        kept_.push_back(std::move(old));
    else
        DisconnectMaximCamera(old);
}

void DroppedMaximConnections::EndDropped()
{
    std::vector<MaximConnection> kept = std::move(kept_);
    for (MaximConnection& old : kept)
        DisconnectMaximCamera(old);
}
