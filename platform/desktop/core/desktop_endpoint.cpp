/*
 * Publishes one window as a listening Unix socket and serves it on a background thread. Create
 * builds the shared State, binds the socket under a staging name, renames it into place and starts
 * Run, which hands the listener and an eventfd to ServeRequests; each complete request comes back
 * to Handle. Handle answers info requests itself under the State lock and wraps posted, sent and
 * data-block messages into tasks for the dispatcher, which run the handler and write any reply.
 * The setters, Handle and the destructor share State; tasks hold it only weakly, and the
 * destructor clears alive and signals the eventfd before joining the thread.
 */
#include "platform/desktop/core/desktop_endpoint.h"

#include "platform/desktop/core/desktop_socket.h"
#include "platform/desktop/core/request_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace desktop {

namespace {

// How long a connected peer may take to deliver its request, and a reply to go out.
constexpr auto kRequestTime = std::chrono::milliseconds(1000);

// Truncates to the first max bytes and returns shorter strings whole, so titles and child texts
// stay within the bounds DecodeDescription enforces on the receiving side.
std::string ClampBytes(const std::string& s, size_t max)
{
    return s.size() <= max ? s : s.substr(0, max);
}

// A new window id: the creation time in nanoseconds, kept strictly increasing within the program.
uint64_t NewWindowId()
{
    static std::atomic<uint64_t> last{0};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Nanoseconds since the epoch: for example 2 s and 5 ns gives 2000000005.
    uint64_t id = uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    uint64_t seen = last.load();
    // Raises id past the last one handed out: if the clock reads 1000 but 1005 was last given, id
    // becomes 1006. A failed compare_exchange_weak reloads seen with the newer value, so the check
    // repeats until this id is stored.
    do {
        if (id <= seen)
            id = seen + 1;
    } while (!last.compare_exchange_weak(seen, id));
    return id;
}

std::string SocketNameOf(uint64_t id)
{
    // serial separates names this process makes for the same id, and the pid keeps names of
    // different processes apart.
    static std::atomic<unsigned> serial{0};
    char name[96];
    // The zero-padded id (a time) first, so that names sort from oldest to newest.
    std::snprintf(name, sizeof name, "%020llu-%d-%u.sock", (unsigned long long)id, int(getpid()),
                  serial.fetch_add(1));
    return name;
}

} // namespace

// Defaults to the effective user, so the receive thread's peer check admits only this process's
// user unless a caller sets another.
Endpoint::Options::Options() : allowedUid(geteuid()) {}

// Shared by the Endpoint, the receive thread (through Run and Handle) and, weakly, each queued
// task; lock guards description only, while refused and alive are atomics touched from several
// threads.
struct Endpoint::State {
    std::mutex lock;
    WindowDescription description;
    Handler handler;
    Dispatcher dispatcher;
    uid_t allowedUid = 0;
    std::string path;
    uint64_t id = 0;
    Fd listener;
    Fd wake; // eventfd that stops the receive thread
    std::thread thread;
    std::atomic<bool> alive{true};
    std::atomic<uint64_t> refused{0};
};

std::unique_ptr<Endpoint> Endpoint::Create(const std::string& title, Handler handler, Dispatcher dispatcher,
                                           std::string* error, Options options)
{
    if (!PrepareDesktopDirectory(error))
        return nullptr;
    // Held by shared_ptr so queued tasks can outlive the Endpoint through weak references and find
    // it gone.
    auto state = std::make_shared<State>();
    state->description.title = ClampBytes(title, kMaxTitleBytes);
    state->handler = std::move(handler);
    state->dispatcher = std::move(dispatcher);
    state->allowedUid = options.allowedUid;
    state->id = NewWindowId();
    // The id leads the socket name, which is how Id() matches the file name.
    state->path = DesktopDirectory() + "/" + SocketNameOf(state->id);

    // The socket listens under a staging name first and then takes its real name in one rename, so a
    // finder never meets a socket file without a listener and takes the window for dead.
    const std::string staging = state->path + ".new";
    sockaddr_un addr{};
    Fd folder;
    // folder keeps any /proc/self/fd route to a long folder open until bind has used the address.
    if (!SocketAddressOf(staging, &addr, &folder)) {
        if (error)
            *error = "cannot address a socket in the desktop folder " + DesktopDirectory();
        return nullptr;
    }
    state->listener = Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The destructor writes to this eventfd to wake the receive thread out of its wait.
    state->wake = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->listener.Valid() || !state->wake.Valid() ||
        bind(state->listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (error)
            *error = std::string("cannot create the window socket: ") + std::strerror(errno);
        return nullptr;
    }
    // Backlog of 64 pending connections; once full, connecting peers see EAGAIN and
    // ConnectEndpoint retries them. The rename comes only after listen succeeds, so the real name
    // always names a listening socket.
    if (listen(state->listener.Get(), 64) != 0 || rename(staging.c_str(), state->path.c_str()) != 0) {
        if (error)
            *error = std::string("cannot listen: ") + std::strerror(errno);
        // Only the staging name can exist here, since the rename either failed or was never
        // reached.
        unlink(staging.c_str());
        return nullptr;
    }
    std::unique_ptr<Endpoint> endpoint(new Endpoint());
    endpoint->state_ = state;
    // The thread gets a raw pointer; the destructor joins it before the Endpoint is freed, and Run
    // keeps its own shared_ptr to State.
    state->thread = std::thread([ep = endpoint.get()] { ep->Run(); });
    return endpoint;
}

Endpoint::~Endpoint()
{
    // Cleared first so tasks still queued in the dispatcher see the window as withdrawn, skip the
    // handler and drop their connections.
    state_->alive = false;
    // Removing the name first means new finders stop reaching this window while the thread winds
    // down.
    unlink(state_->path.c_str());
    const uint64_t one = 1;
    // Wakes the receive thread so ServeRequests can return and the join below completes.
    if (write(state_->wake.Get(), &one, sizeof one) < 0) {
        // The eventfd cannot be full after one write; nothing else to do.
    }
    if (state_->thread.joinable())
        state_->thread.join();
    // Closed only after the join, so the thread never polls a closed or reused descriptor.
    state_->listener.Reset();
}

void Endpoint::SetTitle(const std::string& title)
{
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->description.title = ClampBytes(title, kMaxTitleBytes);
}

void Endpoint::SetChildText(const std::string& name, const std::string& text)
{
    // Clamped before taking the lock to keep the locked section short; two names sharing their
    // first kMaxChildNameBytes bytes address the same child.
    const std::string n = ClampBytes(name, kMaxChildNameBytes);
    const std::string t = ClampBytes(text, kMaxChildTextBytes);
    std::lock_guard<std::mutex> lock(state_->lock);
    // Linear search: an existing name is updated in place and keeps its position.
    for (auto& child : state_->description.children) {
        if (child.first == n) {
            child.second = t;
            return;
        }
    }
    // A new name past kMaxChildren is dropped without notice.
    if (state_->description.children.size() < kMaxChildren)
        state_->description.children.emplace_back(n, t);
}

const std::string& Endpoint::Path() const
{
    return state_->path;
}

uint64_t Endpoint::Id() const
{
    return state_->id;
}

uint64_t Endpoint::RefusedCount() const
{
    return state_->refused;
}

namespace {

std::vector<unsigned char> FrameBytes(const FrameHeader& header, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> bytes(kFrameHeaderSize + payload.size());
    EncodeHeader(header, bytes.data());
    std::copy(payload.begin(), payload.end(), bytes.begin() + kFrameHeaderSize);
    return bytes;
}

// One complete request of a peer of the window's user, on the receive thread.
void Handle(const std::shared_ptr<Endpoint::State>& state, ServedRequest& served)
{
    // Decoded again here for the fields; a header failing the checks counts as refused and gets no
    // reply.
    const std::optional<FrameHeader> decoded = DecodeHeader(served.header.data());
    if (!decoded) {
        ++state->refused;
        return;
    }
    const FrameHeader& request = *decoded;

    switch (request.type) {
    case FrameType::InfoRequest: {
        std::vector<unsigned char> bytes;
        {
            std::lock_guard<std::mutex> lock(state->lock);
            // Encoded under the lock so SetTitle and SetChildText on other threads cannot change
            // the description midway; the reply is built outside the lock.
            bytes = EncodeDescription(state->description);
        }
        FrameHeader reply;
        reply.type = FrameType::InfoReply;
        // The reply echoes the request's callId so the caller can match it.
        reply.callId = request.callId;
        reply.payloadLength = uint32_t(bytes.size());
        served.reply = FrameBytes(reply, bytes);
        return;
    }
    case FrameType::Post:
    case FrameType::Send:
    case FrameType::CopyData:
        break;
    default:
        // Replies are never requests.
        ++state->refused;
        return;
    }

    IncomingMessage msg;
    msg.message = request.message;
    msg.wParam = request.wParam;
    msg.lParam = request.lParam;
    // Send and CopyData wait for a result; Post does not.
    msg.wantsResult = request.type != FrameType::Post;
    msg.isDataBlock = request.type == FrameType::CopyData;
    if (msg.isDataBlock) {
        // A data block's message number is always kCopyDataMessage whatever the header carried,
        // and its payload moves into the message.
        msg.message = kCopyDataMessage;
        msg.dataKind = request.dataKind;
        msg.data = std::move(served.payload);
    }

    const uint64_t callId = request.callId;
    // With no dispatcher or handler nothing would run the message, so sent messages get a Reply
    // with lParam 0 at once and posted ones are dropped.
    if (!state->dispatcher || !state->handler) {
        // A window without a handler knows no message: the answer is 0.
        if (msg.wantsResult) {
            FrameHeader reply;
            reply.type = FrameType::Reply;
            reply.callId = callId;
            served.reply = FrameBytes(reply, {});
        }
        return;
    }

    std::shared_ptr<Fd> replyTo;
    // Moving the connection into a shared Fd lets the task own it: if the task is destroyed
    // without running, the Fd closes and the sender sees the call fail.
    if (msg.wantsResult)
        replyTo = std::make_shared<Fd>(std::move(served.connection));

    // Weak, so a task queued after the Endpoint is gone does not keep State alive.
    std::weak_ptr<Endpoint::State> weak = state;
    auto task = [weak, replyTo, callId, m = std::make_shared<IncomingMessage>(std::move(msg))]() {
        std::shared_ptr<Endpoint::State> s = weak.lock();
        // A window withdrawn meanwhile handles nothing; closing the connection tells the sender.
        if (!s || !s->alive)
            return;
        const int64_t result = s->handler(*m);
        if (replyTo) {
            FrameHeader reply;
            reply.type = FrameType::Reply;
            reply.callId = callId;
            reply.lParam = result;
            // The reply gets its own one-second deadline counted from when the handler returns; a
            // failed write is ignored.
            WriteFrame(replyTo->Get(), reply, nullptr, Clock::now() + kRequestTime);
        }
    };
    state->dispatcher(std::move(task));
}

} // namespace

void Endpoint::Run()
{
    // A local shared_ptr keeps State alive for the lambdas below independently of the Endpoint.
    const std::shared_ptr<State> state = state_;
    RequestProtocol protocol;
    protocol.headerSize = kFrameHeaderSize;
    // Tells the server how many payload bytes follow a header; nullopt for a header DecodeHeader
    // rejects.
    protocol.payloadLength = [](const unsigned char* header) -> std::optional<size_t> {
        const std::optional<FrameHeader> h = DecodeHeader(header);
        if (!h)
            return std::nullopt;
        return size_t(h->payloadLength);
    };
    RequestServerOptions options;
    options.allowedUid = state->allowedUid;
    options.requestTime = kRequestTime;
    // Handle runs on this receive thread for each fully read request.
    options.handler = [state](ServedRequest& served) { Handle(state, served); };
    options.refused = [state] { ++state->refused; };
    ServeRequests(state->listener.Get(), state->wake.Get(), protocol, options);
}

} // namespace desktop
