// The receiving side of a listening Unix socket, shared by the window endpoints and the automation
// apartments: one thread runs one poll loop over the listener and every open connection, so that a
// peer that connects and then sends nothing (a stopped or a hostile program) costs only its own
// connection, never the time of the others.
//
// Each connection carries one request: a fixed-size header, from which the protocol tells the
// payload's length, and then the payload. The payload grows as its bytes arrive, so a declared
// length alone reserves nothing. A connection of another user is closed as soon as it is accepted;
// a malformed header, a peer that closes early, or a request not complete within the request time
// ends the connection. A complete request goes to the handler on the loop's thread; the handler
// either leaves a reply, which the loop writes without blocking (within the request time) before
// it closes the connection, or takes the connection to answer later itself.
#pragma once

#include "platform/desktop/core/desktop_socket.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace desktop {

struct ServedRequest {
    std::vector<unsigned char> header;
    std::vector<unsigned char> payload;
    Fd connection;                     // the handler may move it out to answer later
    std::vector<unsigned char> reply;  // else the bytes written back before the connection closes
};

struct RequestProtocol {
    size_t headerSize = 0;
    // The payload length a header declares; empty when the header is not acceptable.
    std::function<std::optional<size_t>(const unsigned char* header)> payloadLength;
};

struct RequestServerOptions {
    uid_t allowedUid = 0;                                     // the only user served
    std::chrono::milliseconds requestTime{1000};              // for the request, and for the reply
    size_t maxConnections = 256;                              // open at once (see ServeRequests)
    std::function<void(ServedRequest&)> handler;              // runs on the loop's thread
    std::function<void()> refused;                            // a connection refused or dropped
};

// The most connections taken from the listen queue in one pass of the loop, so that a program
// connecting in a loop cannot keep the loop from serving the connections it has: after that many,
// the connections that are ready are served before more are taken.
constexpr int kMaxAcceptsPerPass = 64;

// Serves `listener` (a listening socket) until `wake` (an eventfd or pipe) becomes readable. The
// listener is switched to non-blocking mode. Returns when woken or when polling fails.
//
// At most maxConnections are open at once. A new caller is never turned away for want of room: when
// the table is full, the connection that goes is the oldest of the process holding the most (the
// newcomer counted with its own), so a program that holds idle connections or reconnects in a loop
// only ever displaces its own, and every other program's caller is served within its own bound.
void ServeRequests(int listener, int wake, const RequestProtocol& protocol, const RequestServerOptions& options);

} // namespace desktop
