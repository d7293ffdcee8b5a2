// The link of a program to the first camera program's camera object, shared by both programs: the
// event receiver CSinkMx that the camera object calls for each camera event, the connection
// (create the camera object, set its connect value, subscribe the receiver) and its release, and
// MaximLink, the connection as a program holds it: watched, told when lost, and made and dropped as
// the program's choices come, also while the camera program is waited for.
#pragma once

#include "platform/automation/core/dispatch.h"
#include "platform/automation/core/dispatch_object.h"
#include "platform/desktop/messages.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr char kMaximCannotConnect[] = "Cannot connect to MaxIm DL. Is it installed and running?";
// The first line of what a program says when its connection is lost; the second says how to connect
// again in that program.
inline constexpr char kMaximConnectionLost[] = "The connection to MaxIm DL was lost. Has it been closed?";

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
    Pending,      // a connect under way (waiting for the camera program) answers this one too
    Withdrawn,    // dropped again by a disconnect made while the camera program was waited for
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

// A program's connection to the camera object. Connect makes it (ending one that exists: a second
// subscription would count every camera event twice) and Disconnect ends it. While it exists it is
// watched: once the camera program has gone, the connection is dropped and the program told
// (onLost, on the GUI thread, once); a Connect then connects anew.
//
// The program takes input while it waits for the camera program, so its choices may come in the
// middle of any call:
// - A Connect made while another waits is answered by that one (Pending); a Disconnect made while
//   one waits leaves nothing of it (Withdrawn). The last of these choices decides how the waiting
//   Connect ends, and its caller tells a failure.
// - Calls into the camera that wait run inside a CallScope: a connection dropped meanwhile (by the
//   program or by the watch) ends once the scope closes, so the call keeps its camera object, and
//   the watch looks again a second later.
class MaximLink {
public:
    // connectValue: what the camera's connect property is given; lParamOf: the lParam of each
    // event's WM_MAXIM_EVENT (CSinkMx).
    explicit MaximLink(int connectValue, CSinkMx::EventParam lParamOf = nullptr);
    MaximLink(const MaximLink&) = delete;
    MaximLink& operator=(const MaximLink&) = delete;

    // Connects; the camera's events go to `mainWindow` as WM_MAXIM_EVENT. errorText: why a
    // connection failed.
    MaximConnect Connect(QObject* mainWindow, std::string* errorText, std::function<void()> onLost = {});
    void Disconnect();

    DispatchDriver* Camera() const { return link_.camera.get(); }
    bool Connected() const { return link_.camera || link_.sink; }
    // Connected to a camera program that has not gone (found out now, without waiting for the watch).
    bool Alive() const { return link_.camera && !MaximPeerGone(link_); }
    // A Connect is waiting for the camera program.
    bool Connecting() const { return connecting_; }
    const MaximConnection& Connection() const { return link_; }

    // A call into the camera that may wait; scopes may nest.
    class CallScope {
    public:
        explicit CallScope(MaximLink& link) : link_(link) { ++link_.calls_; }
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        MaximLink& link_;
    };

private:
    void Drop();
    void Check();

    int connectValue_;
    CSinkMx::EventParam lParamOf_;
    MaximConnection link_;
    std::function<void()> onLost_;
    DroppedMaximConnections dropped_;  // dropped while a call ran; ended after it
    int calls_ = 0;
    bool connecting_ = false;
    bool wanted_ = false;    // the last choice: Connect (true) or Disconnect (false)
    bool checking_ = false;  // the watch is telling a loss
    QTimer watch_;
};
