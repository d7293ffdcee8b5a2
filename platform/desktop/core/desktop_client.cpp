#include "platform/desktop/core/desktop_client.h"

#include "platform/desktop/core/desktop_socket.h"

#include <dirent.h>
#include <poll.h>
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

enum class QueryResult { Answered, Dead, NoAnswer };

QueryResult Query(const std::string& endpoint, WindowDescription* out)
{
    Fd fd;
    const ConnectResult c = ConnectEndpoint(endpoint, &fd);
    if (c == ConnectResult::Dead)
        return QueryResult::Dead;
    if (c != ConnectResult::Connected)
        return QueryResult::NoAnswer;
    const auto deadline = Clock::now() + kQueryTime;
    FrameHeader request;
    request.type = FrameType::InfoRequest;
    request.callId = NextCallId();
    if (!WriteFrame(fd.Get(), request, nullptr, deadline))
        return QueryResult::NoAnswer;
    FrameHeader reply;
    std::vector<unsigned char> payload;
    if (!ReadFrame(fd.Get(), &reply, &payload, deadline) || reply.type != FrameType::InfoReply ||
        reply.callId != request.callId)
        return QueryResult::NoAnswer;
    std::optional<WindowDescription> d = DecodeDescription(payload.data(), payload.size());
    if (!d)
        return QueryResult::NoAnswer;
    *out = std::move(*d);
    return QueryResult::Answered;
}

SendOutcome SendFrameAndWait(const std::string& endpoint, FrameHeader request, const void* payload,
                             std::chrono::milliseconds bound)
{
    SendOutcome outcome;
    const auto deadline = Clock::now() + bound;
    Fd fd;
    if (ConnectEndpoint(endpoint, &fd) != ConnectResult::Connected)
        return outcome;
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
    for (const std::string& path : EndpointPathsNewestFirst()) {
        DesktopWindow w;
        switch (Query(path, &w.description)) {
        case QueryResult::Answered:
            w.endpoint = path;
            windows.push_back(std::move(w));
            break;
        case QueryResult::Dead:
            unlink(path.c_str());
            break;
        case QueryResult::NoAnswer:
            break;
        }
    }
    return windows;
}

std::optional<DesktopWindow> FindWindowByTitle(std::string_view title)
{
    for (const std::string& path : EndpointPathsNewestFirst()) {
        DesktopWindow w;
        switch (Query(path, &w.description)) {
        case QueryResult::Answered:
            if (w.description.title == title) {
                w.endpoint = path;
                return w;
            }
            break;
        case QueryResult::Dead:
            unlink(path.c_str());
            break;
        case QueryResult::NoAnswer:
            break;
        }
    }
    return std::nullopt;
}

std::optional<WindowDescription> QueryWindow(const std::string& endpoint)
{
    WindowDescription d;
    if (Query(endpoint, &d) != QueryResult::Answered)
        return std::nullopt;
    return d;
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
    Fd fd;
    if (ConnectEndpoint(endpoint, &fd) != ConnectResult::Connected)
        return false;
    FrameHeader request;
    request.type = FrameType::Post;
    request.callId = NextCallId();
    request.message = message;
    request.wParam = wParam;
    request.lParam = lParam;
    return WriteFrame(fd.Get(), request, nullptr, Clock::now() + kQueryTime);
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
                             std::chrono::milliseconds bound)
{
    if (size > kMaxPayload || (size && !data))
        return {};
    FrameHeader request;
    request.type = FrameType::CopyData;
    request.message = kCopyDataMessage;
    request.dataKind = dataKind;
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
