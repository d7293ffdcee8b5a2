// Automation objects across programs of one user.
//
// Each thread that serves objects to other programs, or passes its own objects (event receivers)
// to them, has an apartment: a Unix socket in the desktop folder and a table of the objects it has
// handed out. Calls that arrive for them run on the apartment's own thread, one at a time, through
// its dispatcher: by default a queue that the thread runs in PumpRemoteCalls and while it waits for
// a call of its own to return (so that a server calling back into a program can be called again by
// that program before it answers); a program with an event loop installs a dispatcher that queues
// onto that loop instead, and the wait then keeps the loop's messages flowing through the desktop
// pump hook.
//
// A program serves a class with ServeClassRemotely: it publishes a desktop window titled
// kServerTitlePrefix + ProgID whose child "Objects" names the apartment's socket. A client creates
// the object with CreateRemoteObject (DispatchDriver::CreateDispatch does so when no in-process class
// is found) and gets a proxy whose calls travel to the server. A call that gets no answer within the
// bound fails with RPC_E_TIMEOUT; a server that is gone gives RPC_E_DISCONNECTED. Only programs of the
// same user can connect (the peer's user is checked on both sides), and a socket path received from
// a peer is used only when it names a socket inside the desktop folder.
#pragma once

#include "platform/automation/core/class_objects.h"
#include "platform/automation/core/dispatch_abi.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

inline constexpr char kServerTitlePrefix[] = "Automation Server - ";
inline constexpr char kServerObjectsChild[] = "Objects";

// Runs `task` later on the apartment's thread.
using RemoteCallDispatcher = std::function<void(std::function<void()> task)>;

// Installs the dispatcher of the calling thread's apartment (empty: the default queue).
void SetRemoteCallDispatcher(RemoteCallDispatcher dispatcher);
// Runs the calls queued for the calling thread's apartment (default queue only); returns how many ran.
int PumpRemoteCalls();

// Serves progId from the calling thread: returns a cookie (0 when the apartment or the window cannot
// be set up, with the reason in *error).
uint32_t ServeClassRemotely(std::string_view progId, ClassObjectFunction create, std::string* error = nullptr);
// Withdraws a class served with ServeClassRemotely; objects already handed out stay usable.
bool StopServingClass(uint32_t cookie);

// Creates an object of progId served by another program. REGDB_E_CLASSNOTREG when no program serves
// it; RPC_E_DISCONNECTED or RPC_E_TIMEOUT when the server does not answer (also when a window of the
// desktop stayed silent while no answering one served the class: the server may be that one); else
// the server's result.
HRESULT CreateRemoteObject(std::string_view progId, QrvxDispatch** object);

// Whether `object` is another program's object whose program has gone (it quit, or was killed): its
// calls can only fail and its events can no longer come. False for this program's own objects and
// for a program that is only slow to answer or stopped (it may answer again). Connects to the other
// program's socket and closes the connection at once, without a request, and does not wait. A
// stopped program keeps each such connection in its listen queue until it runs again (and then
// finds it closed): the queue's length (64) bounds them, and a full queue reads as not gone.
bool RemotePeerGone(QrvxDispatch* object);

// The longest wait for the answer to one call (default 30 s).
void SetRemoteCallBound(std::chrono::milliseconds bound);
std::chrono::milliseconds RemoteCallBound();

// Ends the calling thread's apartment at once (its objects are released, its socket removed); it is
// set up again when needed. Apartments also end with their thread.
void EndApartment();
