// The link of a program to the first camera program's camera object, shared by both programs: the
// event receiver CSinkMx that the camera object calls for each camera event, and the connection
// (create the camera object, set its connect value, subscribe the receiver) and its release.
#pragma once

#include "platform/automation/core/dispatch.h"
#include "platform/automation/core/dispatch_object.h"
#include "platform/desktop/messages.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr char kMaximCannotConnect[] = "Cannot connect to MaxIm DL. Is it installed and running?";

// Receives the camera's events (member "Notify", DISPID 1, one 16-bit integer, no result) and turns
// each into WM_MAXIM_EVENT (wParam 0, lParam from the event code), sent to its main window and
// handled before Notify returns. Once the window is gone, events are dropped.
class CSinkMx : public DispatchObject {
public:
    // lParam of each event: lParamOf(code), or 0 when none is given.
    using EventParam = LParam (*)(short code);
    explicit CSinkMx(QObject* mainWindow, EventParam lParamOf = nullptr);
    void Notify(short code);

protected:
    HRESULT Invoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant& result) override;

private:
    QPointer<QObject> mainWindow_;
    EventParam lParamOf_;
};

// Holds a window's reference to its sink.
struct SinkRelease {
    void operator()(CSinkMx* sink) const
    {
        if (sink)
            sink->Release();
    }
};
using SinkPtr = std::unique_ptr<CSinkMx, SinkRelease>;

// One connection to the camera object.
struct MaximConnection {
    std::unique_ptr<DispatchDriver> camera;
    SinkPtr sink;
    uint32_t cookie = 0;
};

enum class MaximConnect {
    Connected,
    NotCreated,   // the camera object could not be made (the error text says why)
    NotAccepted,  // the camera failed or did not answer in time when given the connect value (the error
                  // text says why)
    NotAdvised,   // the camera took no subscription
};

// Creates the camera object, puts connectValue into its connect property and subscribes `sink`.
// On success the connection holds all three; otherwise it is left empty, the camera object and the
// sink are released, and no automation error escapes.
MaximConnect ConnectMaximCamera(MaximConnection& link, int connectValue, SinkPtr sink, std::string* errorText);
// Ends the subscription and tells the camera object that the program leaves; each step is guarded,
// so a camera that fails is dropped all the same. The connection is empty afterwards.
void DisconnectMaximCamera(std::unique_ptr<DispatchDriver>& camera, SinkPtr& sink, uint32_t& cookie);
inline void DisconnectMaximCamera(MaximConnection& link)
{
    DisconnectMaximCamera(link.camera, link.sink, link.cookie);
}
// Connections dropped while a call into them may still be running: a program whose wait for the
// camera takes input (another source chosen, the window closed) must not destroy the camera object
// under that call. Drop() empties `link` and ends the connection at once, or, while a call runs,
// keeps it until EndDropped() is called after the call.
class DroppedMaximConnections {
public:
    void Drop(MaximConnection& link, bool callRunning);
    void EndDropped();

private:
    std::vector<MaximConnection> kept_;
};
// Whether the camera program of a connection has gone (it quit or was killed): the connection can
// bring no more events. False without a connection, and while the program runs, however slowly it
// answers. Asks the camera program nothing.
bool MaximPeerGone(const MaximConnection& link);
