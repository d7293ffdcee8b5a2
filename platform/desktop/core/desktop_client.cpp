#include "platform/desktop/core/desktop_client.h"

#include "platform/desktop/core/desktop_socket.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

namespace desktop {

namespace {

// How long a window may take to describe itself or to accept a posted message.
constexpr auto kQueryTime = std::chrono::milliseconds(2000);
// How often a waiting send lets the pump run.
constexpr auto kPumpSlice = std::chrono::milliseconds(5);

std::mutex g_pumpLock;
std::shared_ptr<std::function<void()>> g_pump;

uint64_t NextCallId()
{
    static std::atomic<uint64_t> counter{0};
    // The process id in the high half keeps ids apart between programs.
    return (uint64_t(uint32_t(getpid())) << 32) | (++counter & 0xFFFFFFFFu);
}

std::vector<std::string> EndpointPathsNewestFirst()
{
    std::vector<std::string> names;
    const std::string dir = DesktopDirectory();
    // Only a folder of this user's own, checked each time: another user's folder is never listed.
    if (!CheckEndpointFolder(dir))
        return names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        const std::string_view name(e->d_name);
        if (name.size() > 5 && name.substr(name.size() - 5) == ".sock")
            names.emplace_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), std::greater<>());
    for (auto& n : names)
        n = dir + "/" + n;
    return names;
}

// NoAnswer: refused or answered wrongly; Late: still silent when the bound ran out.
enum class QueryResult { Pending, Answered, Dead, NoAnswer, Late };

// One window being asked for its description.
struct Probe {
    std::string path;
    Fd fd;
    uint64_t callId = 0;
    std::vector<unsigned char> received;
    std::optional<FrameHeader> reply;
    QueryResult result = QueryResult::Pending;
    WindowDescription description;
};

// Connects and sends the question; false while the window's queue is full.
bool StartProbe(Probe& p)
{
    switch (TryConnectEndpoint(p.path, &p.fd)) {
    case ConnectAttempt::Busy:
        return false;
    case ConnectAttempt::Dead:
        p.result = QueryResult::Dead;
        return true;
    case ConnectAttempt::Failed:
        p.result = QueryResult::NoAnswer;
        return true;
    case ConnectAttempt::Connected:
        break;
    }
    FrameHeader request;
    request.type = FrameType::InfoRequest;
    request.callId = p.callId = NextCallId();
    // The question fits an empty socket buffer: it is written at once or not at all.
    if (!WriteFrame(p.fd.Get(), request, nullptr, Clock::now()))
        p.result = QueryResult::NoAnswer;
    return true;
}

// Takes what has arrived of the answer.
void ReadProbe(Probe& p)
{
    unsigned char buffer[64 * 1024];
    for (;;) {
        size_t want = sizeof buffer;
        if (!p.reply)
            want = kFrameHeaderSize - p.received.size();
        else
            want = std::min(want, size_t(p.reply->payloadLength) - p.received.size());
        const ssize_t n = want ? recv(p.fd.Get(), buffer, want, MSG_DONTWAIT) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            p.result = QueryResult::NoAnswer;
            return;
        }
        p.received.insert(p.received.end(), buffer, buffer + n);
        if (!p.reply && p.received.size() == kFrameHeaderSize) {
            p.reply = DecodeHeader(p.received.data());
            p.received.clear();
            if (!p.reply || p.reply->type != FrameType::InfoReply || p.reply->callId != p.callId) {
                p.result = QueryResult::NoAnswer;
                return;
            }
        }
        if (p.reply && p.received.size() == p.reply->payloadLength) {
            std::optional<WindowDescription> d = DecodeDescription(p.received.data(), p.received.size());
            p.result = d ? QueryResult::Answered : QueryResult::NoAnswer;
            if (d)
                p.description = std::move(*d);
            p.fd.Reset();
            return;
        }
    }
}

// Asks every window of `paths` at the same time, all within one bound, so that a stopped window
// costs the others nothing. Stops early once `settled` says the answers so far decide the question.
std::vector<Probe> QueryAll(const std::vector<std::string>& paths,
                            const std::function<bool(const std::vector<Probe>&)>& settled)
{
    const auto deadline = Clock::now() + kQueryTime;
    std::vector<Probe> probes(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        probes[i].path = paths[i];
    std::vector<size_t> connecting(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        connecting[i] = i;
    std::vector<pollfd> fds;
    std::vector<size_t> polled;
    int pauseMs = 1;
    for (;;) {
        std::vector<size_t> still;
        for (size_t i : connecting)
            if (!StartProbe(probes[i]))
                still.push_back(i);
        connecting.swap(still);
        if (settled && settled(probes))
            break;
        fds.clear();
        polled.clear();
        for (size_t i = 0; i < probes.size(); ++i) {
            if (probes[i].result == QueryResult::Pending && probes[i].fd.Valid()) {
                fds.push_back({probes[i].fd.Get(), POLLIN, 0});
                polled.push_back(i);
            }
        }
        if (fds.empty() && connecting.empty())
            break;
        const int left = MillisecondsLeft(deadline);
        if (left <= 0)
            break;
        // Windows whose queue was full are tried again after a short pause.
        const int wait = connecting.empty() ? left : std::min(left, pauseMs);
        if (!connecting.empty())
            pauseMs = std::min(pauseMs * 2, 20);
        const int n = poll(fds.data(), fds.size(), wait);
        if (n < 0 && errno != EINTR)
            break;
        for (size_t k = 0; n > 0 && k < fds.size(); ++k)
            if (fds[k].revents)
                ReadProbe(probes[polled[k]]);
    }
    for (Probe& p : probes) {
        if (p.result == QueryResult::Pending)
            p.result = QueryResult::Late;
        p.fd.Reset();
    }
    return probes;
}

// Endpoints whose program has gone are removed (only in the checked folder the listing came from).
void RemoveDead(const std::vector<Probe>& probes)
{
    for (const Probe& p : probes)
        if (p.result == QueryResult::Dead)
            unlink(p.path.c_str());
}

SendOutcome SendFrameAndWait(const std::string& endpoint, FrameHeader request, const void* payload,
                             std::chrono::milliseconds bound)
{
    SendOutcome outcome;
    const auto deadline = Clock::now() + bound;
    Fd fd;
    switch (ConnectEndpoint(endpoint, &fd, deadline)) {
    case ConnectResult::Connected:
        break;
    case ConnectResult::Failed:
        // A window whose queue stayed full for the whole bound has not answered in time.
        if (Clock::now() >= deadline)
            outcome.status = SendStatus::TimedOut;
        return outcome;
    case ConnectResult::Dead:
        return outcome;
    }
    request.callId = NextCallId();
    if (!WriteFrame(fd.Get(), request, payload, deadline)) {
        if (Clock::now() >= deadline)
            outcome.status = SendStatus::TimedOut;
        return outcome;
    }
    // Wait for this call's completion, letting the thread's messages flow meanwhile.
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            outcome.status = SendStatus::TimedOut;
            return outcome;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                          std::chrono::milliseconds(1);
        std::shared_ptr<std::function<void()>> pump;
        {
            std::lock_guard<std::mutex> lock(g_pumpLock);
            pump = g_pump;
        }
        const auto slice = pump ? std::min<std::chrono::milliseconds>(left, kPumpSlice) : left;
        pollfd p{fd.Get(), POLLIN, 0};
        const int n = poll(&p, 1, int(std::min<long long>(slice.count(), 60000)));
        if (n < 0 && errno != EINTR)
            return outcome;
        if (n > 0)
            break;
        if (pump)
            (*pump)();
    }
    FrameHeader reply;
    std::vector<unsigned char> bytes;
    // The reply is already arriving; a short grace covers its remaining bytes.
    if (!ReadFrame(fd.Get(), &reply, &bytes, std::max(deadline, Clock::now() + std::chrono::milliseconds(100))) ||
        reply.type != FrameType::Reply || reply.callId != request.callId)
        return outcome;
    outcome.status = SendStatus::Completed;
    outcome.result = reply.lParam;
    return outcome;
}

} // namespace

std::vector<DesktopWindow> EnumerateWindows()
{
    std::vector<DesktopWindow> windows;
    std::vector<Probe> probes = QueryAll(EndpointPathsNewestFirst(), {});
    RemoveDead(probes);
    for (Probe& p : probes)
        if (p.result == QueryResult::Answered)
            windows.push_back({p.path, std::move(p.description)});
    return windows;
}

std::optional<DesktopWindow> FindWindowWhere(const std::function<bool(std::string_view title)>& matches,
                                             bool* unanswered)
{
    if (unanswered)
        *unanswered = false;
    // The newest window whose title matches: decided once every newer window has answered or failed.
    auto newestMatch = [&matches](const std::vector<Probe>& probes) -> const Probe* {
        for (const Probe& p : probes) {
            if (p.result == QueryResult::Pending)
                return nullptr;
            if (p.result == QueryResult::Answered && matches(p.description.title))
                return &p;
        }
        return nullptr;
    };
    std::vector<Probe> probes = QueryAll(EndpointPathsNewestFirst(), [&](const std::vector<Probe>& probes) {
        return newestMatch(probes) != nullptr;
    });
    RemoveDead(probes);
    for (Probe& p : probes)
        if (p.result == QueryResult::Answered && matches(p.description.title))
            return DesktopWindow{p.path, std::move(p.description)};
    // Not found among the windows that answered; one that stayed silent may be the one looked for.
    if (unanswered)
        for (const Probe& p : probes)
            *unanswered = *unanswered || p.result == QueryResult::Late;
    return std::nullopt;
}

std::optional<DesktopWindow> FindWindowByTitle(std::string_view title, bool* unanswered)
{
    return FindWindowWhere([title](std::string_view t) { return t == title; }, unanswered);
}

std::optional<WindowDescription> QueryWindow(const std::string& endpoint)
{
    std::vector<Probe> probes = QueryAll({endpoint}, {});
    if (probes[0].result != QueryResult::Answered)
        return std::nullopt;
    return std::move(probes[0].description);
}

std::optional<std::string> GetChildText(const std::string& endpoint, std::string_view name)
{
    const std::optional<WindowDescription> d = QueryWindow(endpoint);
    if (!d)
        return std::nullopt;
    for (const auto& [childName, text] : d->children)
        if (childName == name)
            return text;
    return std::nullopt;
}

bool PostToWindow(const std::string& endpoint, uint32_t message, uint64_t wParam, int64_t lParam)
{
    const auto deadline = Clock::now() + kQueryTime;
    Fd fd;
    if (ConnectEndpoint(endpoint, &fd, deadline) != ConnectResult::Connected)
        return false;
    FrameHeader request;
    request.type = FrameType::Post;
    request.callId = NextCallId();
    request.message = message;
    request.wParam = wParam;
    request.lParam = lParam;
    return WriteFrame(fd.Get(), request, nullptr, deadline);
}

SendOutcome SendToWindow(const std::string& endpoint, uint32_t message, uint64_t wParam, int64_t lParam,
                         std::chrono::milliseconds bound)
{
    FrameHeader request;
    request.type = FrameType::Send;
    request.message = message;
    request.wParam = wParam;
    request.lParam = lParam;
    return SendFrameAndWait(endpoint, request, nullptr, bound);
}

SendOutcome SendDataToWindow(const std::string& endpoint, uint64_t dataKind, const void* data, size_t size,
                             std::chrono::milliseconds bound, uint64_t wParam)
{
    if (size > kMaxPayload || (size && !data))
        return {};
    FrameHeader request;
    request.type = FrameType::CopyData;
    request.message = kCopyDataMessage;
    request.dataKind = dataKind;
    request.wParam = wParam;
    request.payloadLength = uint32_t(size);
    return SendFrameAndWait(endpoint, request, data, bound);
}

void SetMessagePumpHook(std::function<void()> pump)
{
    std::lock_guard<std::mutex> lock(g_pumpLock);
    g_pump = pump ? std::make_shared<std::function<void()>>(std::move(pump)) : nullptr;
}

void PumpMessages()
{
    std::shared_ptr<std::function<void()>> pump;
    {
        std::lock_guard<std::mutex> lock(g_pumpLock);
        pump = g_pump;
    }
    if (pump)
        (*pump)();
}

} // namespace desktop
