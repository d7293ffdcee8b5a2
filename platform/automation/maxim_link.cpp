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

MaximLink::MaximLink(int connectValue, CSinkMx::EventParam lParamOf) : connectValue_(connectValue), lParamOf_(lParamOf)
{
    watch_.setInterval(1000);  // a gone camera program is found within a second
    QObject::connect(&watch_, &QTimer::timeout, [this] { Check(); });
}

MaximLink::CallScope::~CallScope()
{
    // Connections dropped while the call ran end now that no call uses them.
    if (--link_.calls_ == 0)
        link_.dropped_.EndDropped();
}

MaximConnect MaximLink::Connect(QObject* mainWindow, std::string* errorText, std::function<void()> onLost)
{
    wanted_ = true;
    if (connecting_)
        return MaximConnect::Pending;
    // Ending the old connection waits for the camera program too: a Connect made meanwhile is
    // answered by this one.
    connecting_ = true;
    Drop();
    MaximConnection made;
    const MaximConnect result =
        ConnectMaximCamera(made, connectValue_, SinkPtr(new CSinkMx(mainWindow, lParamOf_)), errorText);
    connecting_ = false;
    if (!wanted_) {
        // Another choice while the camera program was waited for: what it brought is not kept, and
        // a failure is not told.
        DisconnectMaximCamera(made);
        return MaximConnect::Withdrawn;
    }
    if (result == MaximConnect::Connected) {
        link_ = std::move(made);
        onLost_ = std::move(onLost);
        watch_.start();
    }
    return result;
}

void MaximLink::Disconnect()
{
    wanted_ = false;
    Drop();
}

void MaximLink::Drop()
{
    watch_.stop();
    onLost_ = nullptr;
    dropped_.Drop(link_, calls_ > 0);
}

void MaximLink::Check()
{
    // Not inside a call into the camera (the watch looks again a second later), nor again while the
    // loss is being told.
    if (calls_ > 0 || checking_)
        return;
    checking_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{checking_};
    if (!MaximPeerGone(link_))
        return;
    // Dropped before the program is told, so that the telling (which may wait for an answer) runs
    // once; calls to the gone program fail at once.
    std::function<void()> lost = std::move(onLost_);
    Drop();
    if (lost)
        lost();
}
