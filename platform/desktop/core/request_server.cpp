/*
 * Runs a single-threaded poll loop that accepts connections on a listening socket, reads one
 * header-plus-payload request from each, hands the finished request to the handler and writes back
 * any reply it leaves. Each open connection is a Connection record in a list. Every pass rebuilds
 * the pollfd array with the wake descriptor at index 0, the listener at 1 and one entry per
 * connection, and keeps the matching list iterators so results map back by index. ReadSome and
 * WriteSome move bytes without blocking and answer Continue, Done or Drop. Victim picks the
 * connection to evict when the table is full, and a closing sweep removes whatever overstays its
 * deadline.
 */
#include "platform/desktop/core/request_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <map>

namespace desktop {

namespace {

// The most bytes taken from one connection in one turn, so that a large payload does not starve
// the other connections.
constexpr size_t kReadChunk = 64 * 1024;

// One accepted socket and its request state: header fills to headerSize first, then payloadLength
// is set from it and payload grows up to that length; once reply is set the connection only
// writes.
struct Connection {
    Fd fd;
    pid_t peer = 0;                  // the connecting process
    uint64_t serial = 0;             // order of acceptance: lower is older
    // Set at acceptance and set again when a reply starts; the sweep at the end of each pass
    // removes the connection once this is reached.
    Clock::time_point deadline;
    std::vector<unsigned char> header;
    std::optional<size_t> payloadLength;
    std::vector<unsigned char> payload;
    std::vector<unsigned char> reply;  // non-empty: the reply is being written
    // How many bytes of reply have been sent so far.
    size_t written = 0;
};

enum class Step { Continue, Done, Drop };

// Makes at most four reads per call, so one busy connection yields to the others in the same pass.
// Returns Done only when the payload reaches its declared length, Drop on peer close, a rejected
// header or a hard socket error, and Continue otherwise.
Step ReadSome(Connection& c, const RequestProtocol& protocol)
{
    for (int turn = 0; turn < 4; ++turn) {
        unsigned char* into;
        size_t want;
        if (!c.payloadLength) {
            const size_t at = c.header.size();
            // The header is grown to full size for recv and shrunk back afterwards, so its size
            // always equals the bytes actually received.
            c.header.resize(protocol.headerSize);
            into = c.header.data() + at;
            want = protocol.headerSize - at;
            const ssize_t n = recv(c.fd.Get(), into, want, MSG_DONTWAIT);
            c.header.resize(at + (n > 0 ? size_t(n) : 0));
            if (n == 0)
                return Step::Drop;
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Step::Continue : Step::Drop;
            if (c.header.size() < protocol.headerSize)
                continue;
            // With headerSize 8, reads of 5 and then 3 bytes bring the size to 8, and only then is
            // the protocol asked for the length.
            c.payloadLength = protocol.payloadLength(c.header.data());
            if (!c.payloadLength)
                return Step::Drop;
        } else {
            const size_t at = c.payload.size();
            // Each read is capped at kReadChunk: a declared length of 200000 bytes arrives in
            // reads of 65536, 65536, 65536 and 3392 bytes.
            want = std::min(kReadChunk, *c.payloadLength - at);
            c.payload.resize(at + want);
            const ssize_t n = recv(c.fd.Get(), c.payload.data() + at, want, MSG_DONTWAIT);
            c.payload.resize(at + (n > 0 ? size_t(n) : 0));
            if (n == 0)
                return Step::Drop;
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Step::Continue : Step::Drop;
        }
        // A declared length of zero finishes here right after the header, with no payload read.
        if (c.payloadLength && c.payload.size() == *c.payloadLength)
            return Step::Done;
    }
    return Step::Continue;
}

// Sends the rest of the reply until it is all written (Done), the socket would block (Continue),
// or send fails or returns 0 (Drop); MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
Step WriteSome(Connection& c)
{
    while (c.written < c.reply.size()) {
        const ssize_t n =
            send(c.fd.Get(), c.reply.data() + c.written, c.reply.size() - c.written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.written += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Step::Continue;
        return Step::Drop;
    }
    return Step::Done;
}

// Makes room for a connection of `peer` in a full table: the oldest connection of the process that
// holds the most (the newcomer's own process included, counting the newcomer), so that a program
// that floods the server only ever displaces its own connections, and a caller of another program
// always gets in. Between processes holding equally many, the connection that has waited longest
// goes. Returns the connection to drop.
std::list<Connection>::iterator Victim(std::list<Connection>& connections, pid_t peer)
{
    std::map<pid_t, size_t> held;
    for (const Connection& c : connections)
        ++held[c.peer];
    // Example: A holds 3 and B holds 2; a newcomer from B makes both 3, and the older of their
    // oldest connections goes.
    ++held[peer];
    size_t most = 0;
    for (const auto& [pid, count] : held)
        most = std::max(most, count);
    auto victim = connections.end();
    for (auto it = connections.begin(); it != connections.end(); ++it)
        if (held[it->peer] == most && (victim == connections.end() || it->serial < victim->serial))
            victim = it;
    // End comes back only for an empty list, since any listed process holds at least 1, never
    // fewer than a newcomer counted alone.
    return victim;
}

} // namespace

void ServeRequests(int listener, int wake, const RequestProtocol& protocol, const RequestServerOptions& options)
{
    // Non-blocking so the accept batch ends with EAGAIN instead of waiting on an empty queue; a
    // failed F_GETFL leaves the mode as it was.
    const int flags = fcntl(listener, F_GETFL);
    if (flags >= 0)
        fcntl(listener, F_SETFL, flags | O_NONBLOCK);
    auto refused = [&options] {
        if (options.refused)
            options.refused();
    };
    std::list<Connection> connections;
    uint64_t nextSerial = 0;
    std::vector<pollfd> fds;
    // polled[i] is the connection behind fds[i + 2]; erasing from a std::list keeps the other
    // saved iterators valid, so records can be dropped while this pass's results are walked.
    std::vector<std::list<Connection>::iterator> polled;
    for (;;) {
        fds.clear();
        polled.clear();
        fds.push_back({wake, POLLIN, 0});
        fds.push_back({listener, POLLIN, 0});
        Clock::time_point soonest = Clock::time_point::max();
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            // A connection with a reply waits only to write, any other only to read.
            fds.push_back({it->fd.Get(), short(it->reply.empty() ? POLLIN : POLLOUT), 0});
            polled.push_back(it);
            soonest = std::min(soonest, it->deadline);
        }
        // With no connections the loop sleeps until the wake or the listener fires; otherwise it
        // wakes at the nearest deadline so the sweep runs on time.
        const int timeout = connections.empty() ? -1 : MillisecondsLeft(soonest);
        const int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR)
            return;
        // Any event on the wake descriptor ends the loop before other work.
        if (n > 0 && fds[0].revents)
            return;

        // Connections accepted later in this pass are not in polled and are served from the next
        // pass on.
        for (size_t i = 0; n > 0 && i < polled.size(); ++i) {
            if (!fds[i + 2].revents)
                continue;
            Connection& c = *polled[i];
            if (!c.reply.empty()) {
                // A finished or failed write closes the connection without calling refused.
                if (WriteSome(c) != Step::Continue)
                    connections.erase(polled[i]);
                continue;
            }
            const Step step = ReadSome(c, protocol);
            if (step == Step::Drop) {
                refused();
                connections.erase(polled[i]);
                continue;
            }
            if (step != Step::Done)
                continue;
            ServedRequest request;
            request.header = std::move(c.header);
            request.payload = std::move(c.payload);
            // A handler that moves the connection out takes over answering and the record is
            // erased; an empty reply also ends the connection with nothing written.
            request.connection = std::move(c.fd);
            if (options.handler)
                options.handler(request);
            if (!request.connection.Valid() || request.reply.empty()) {
                connections.erase(polled[i]);
                continue;
            }
            c.fd = std::move(request.connection);
            c.reply = std::move(request.reply);
            c.written = 0;
            // The reply gets a full request time of its own, and the first write is tried at once,
            // so a reply that fits the socket buffer finishes here.
            c.deadline = Clock::now() + options.requestTime;
            if (WriteSome(c) != Step::Continue)
                connections.erase(polled[i]);
        }

        if (n > 0 && (fds[1].revents & POLLIN)) {
            // Only successful accepts count; EINTR and ECONNABORTED retry without counting, and
            // any other error, EAGAIN included, ends the batch.
            for (int accepted = 0; accepted < kMaxAcceptsPerPass;) {
                Fd conn(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!conn.Valid()) {
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    break;
                }
                ++accepted;
                // Only programs of the served user.
                const std::optional<ucred> peer = PeerCredentials(conn.Get());
                if (!peer || !PeerAllowed(peer->uid, options.allowedUid)) {
                    refused();
                    continue;
                }
                // No more connections than the bound: a full table makes room at the expense of
                // the process that holds the most.
                if (options.maxConnections == 0) {
                    // A bound of zero refuses every caller, as there is no table to make room in.
                    refused();
                    continue;
                }
                if (connections.size() >= options.maxConnections) {
                    // One connection is evicted per newcomer, so the table stays at the bound; the
                    // evicted one is reported through refused.
                    const auto victim = Victim(connections, peer->pid);
                    if (victim != connections.end()) {
                        refused();
                        connections.erase(victim);
                    }
                }
                Connection c;
                c.fd = std::move(conn);
                c.peer = peer->pid;
                c.serial = nextSerial++;
                c.deadline = Clock::now() + options.requestTime;
                c.header.reserve(protocol.headerSize);
                connections.push_back(std::move(c));
            }
        }

        // Requests that did not arrive, and replies that could not be delivered, in time.
        const auto now = Clock::now();
        // A connection still reading counts as refused when its deadline passes, while one writing
        // a reply is closed without it. A connection accepted in this pass has a deadline ahead of
        // now and stays.
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->deadline <= now) {
                if (it->reply.empty())
                    refused();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
}

} // namespace desktop
