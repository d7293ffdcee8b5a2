/*
 * Supplies the folder, addressing, connection and I/O helpers that endpoints and their callers
 * share. DesktopDirectory picks the folder, PrepareDesktopDirectory creates and tightens it, and
 * CheckEndpointFolder runs again on every connection attempt. SocketAddressOf builds the address,
 * falling back to a /proc/self/fd route for long paths; TryConnectEndpoint makes one non-blocking
 * attempt plus a peer-user check, and ConnectEndpoint retries busy listeners until a deadline. The
 * read and write helpers use non-blocking calls and wait through WaitFor, so every transfer stops
 * at its deadline even on a blocking descriptor.
 */
#include "platform/desktop/core/desktop_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace desktop {

void Fd::Reset()
{
    // Closing only non-negative descriptors and then storing -1 makes a second Reset, or the
    // destructor after it, do nothing.
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

std::string DesktopDirectory()
{
    // The first variable wins when non-empty; XDG_RUNTIME_DIR counts only as an absolute path;
    // otherwise a folder under /tmp named with the effective uid.
    if (const char* dir = std::getenv("QRVX_DESKTOP_DIR"); dir && dir[0])
        return dir;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/')
        return std::string(run) + "/lindvarn-desktop";
    return "/tmp/lindvarn-desktop-" + std::to_string(geteuid());
}

bool PrepareDesktopDirectory(std::string* error)
{
    const std::string dir = DesktopDirectory();
    // EEXIST is accepted; whether an existing entry is usable is left to CheckEndpointFolder.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = "the window folder " + dir + " cannot be made: " + std::strerror(errno) +
                     ". Set XDG_RUNTIME_DIR to a folder of your own";
        return false;
    }
    struct stat st;
    // The mode is tightened only on a real directory of this user; lstat does not follow links, so
    // a link is left for CheckEndpointFolder to refuse.
    if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) != 0700)
        chmod(dir.c_str(), 0700);
    // Checked again after the chmod, so a chmod that failed still shows up as an error.
    return CheckEndpointFolder(dir, error);
}

bool CheckEndpointFolder(const std::string& dir, std::string* error)
{
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        if (error)
            *error = "the window folder " + dir + " cannot be examined: " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (error)
            *error = "the window folder " + dir + " is not a folder (a file or a link stands in its place). Remove it, "
                     "or set XDG_RUNTIME_DIR to a folder of your own";
        return false;
    }
    if (st.st_uid != geteuid()) {
        if (error)
            *error = "the window folder " + dir + " belongs to another user (uid " + std::to_string(st.st_uid) +
                     "); windows of this program are neither published nor looked for there. Remove it, or "
                     "set XDG_RUNTIME_DIR to a folder of your own";
        return false;
    }
    // Any bit beyond the owner's rwx fails, and so does a missing owner bit: 0750 and 0500 are
    // both refused. The message prints the mode as three octal digits, such as 755.
    if ((st.st_mode & 0777) != 0700) {
        if (error)
            *error = "the window folder " + dir + " is open to other users (mode " +
                     std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
                     std::to_string(st.st_mode & 7) + ", not 700). Make it private again (chmod 700 " + dir +
                     ") or remove it";
        return false;
    }
    return true;
}

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // A file in the root gives /, a bare name the current folder: /a.sock gives /, a.sock gives a
    // dot.
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool SocketAddressOf(const std::string& path, sockaddr_un* address, Fd* folder)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // An embedded NUL would cut the path short in the address, so it is refused.
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    std::string target = path;
    // sun_path must hold the path and its terminating NUL, hence >=.
    if (target.size() >= sizeof address->sun_path) {
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos)
            return false;
        *folder = Fd(open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder->Valid())
            return false;
        // For example folder descriptor 7 and a path ending /x.sock give /proc/self/fd/7/x.sock.
        target = "/proc/self/fd/" + std::to_string(folder->Get()) + path.substr(slash);
        if (target.size() >= sizeof address->sun_path)
            return false;
    }
    // Copies the terminating NUL too; the size checks above leave room for it.
    std::memcpy(address->sun_path, target.c_str(), target.size() + 1);
    return true;
}

ConnectAttempt TryConnectEndpoint(const std::string& path, Fd* out, std::optional<uid_t> expectedUid)
{
    sockaddr_un addr{};
    Fd folder;
    // The folder is checked on each attempt, so a folder opened up or taken over since publication
    // is never connected into.
    if (!CheckEndpointFolder(FolderOf(path)) || !SocketAddressOf(path, &addr, &folder))
        return ConnectAttempt::Failed;
    // Non-blocking: a full listen queue gives EAGAIN at once instead of waiting for the listener.
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid())
        return ConnectAttempt::Failed;
    for (;;) {
        if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            break;
        if (errno == EINTR)
            continue;
        // EAGAIN means the listener's queue is full; EINPROGRESS is treated the same.
        if (errno == EAGAIN || errno == EINPROGRESS)
            return ConnectAttempt::Busy;
        // ECONNREFUSED: the socket file exists but nothing listens on it.
        return errno == ECONNREFUSED ? ConnectAttempt::Dead : ConnectAttempt::Failed;
    }
    // Runs after connect, on the listener's credentials as the kernel reports them; on a mismatch
    // fd goes out of scope and closes.
    if (!PeerAllowed(PeerUid(fd.Get()), expectedUid.value_or(geteuid())))
        return ConnectAttempt::Failed;
    // Callers wait with poll and deadlines of their own; the descriptor itself blocks as usual.
    const int flags = fcntl(fd.Get(), F_GETFL);
    // Only the flags fcntl read back are rewritten, so O_NONBLOCK alone is cleared.
    if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return ConnectAttempt::Failed;
    *out = std::move(fd);
    return ConnectAttempt::Connected;
}

ConnectResult ConnectEndpoint(const std::string& path, Fd* out, Clock::time_point deadline,
                              std::optional<uid_t> expectedUid)
{
    // A busy listener is tried again after a short pause, growing up to 20 ms, until the deadline.
    int pauseMs = 1;
    for (;;) {
        switch (TryConnectEndpoint(path, out, expectedUid)) {
        case ConnectAttempt::Connected:
            return ConnectResult::Connected;
        case ConnectAttempt::Dead:
            return ConnectResult::Dead;
        case ConnectAttempt::Failed:
            return ConnectResult::Failed;
        case ConnectAttempt::Busy:
            break;
        }
        // Given up only once the deadline has passed, so that the caller can tell a timeout.
        if (Clock::now() >= deadline)
            return ConnectResult::Failed;
        // Pauses run 1, 2, 4, 8, 16, 20, 20 ms, each cut to the time left but never under 1 ms;
        // poll with no descriptors just sleeps.
        poll(nullptr, 0, std::max(1, std::min(pauseMs, MillisecondsLeft(deadline))));
        pauseMs = std::min(pauseMs * 2, 20);
    }
}

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // duration_cast truncates, so 2.7 ms left reads 2 and returns 3: rounding up keeps poll from
    // waking just before the deadline and spinning.
    if (left <= 0)
        return 0;
    return left > 60000 ? 60000 : int(left) + 1;
}

namespace {

bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const int wait = MillisecondsLeft(deadline);
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, wait);
        if (n > 0)
            return true;
        // EINTR re-polls with a fresh timeout; a poll that times out while the clock is still
        // before the deadline is retried too.
        if (n < 0 && errno != EINTR)
            return false;
        if (n == 0 && Clock::now() >= deadline)
            return false;
    }
}

} // namespace

bool WriteAll(int fd, const unsigned char* data, size_t size, Clock::time_point deadline)
{
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE; MSG_DONTWAIT
        // keeps a blocking descriptor from stalling past the deadline.
        const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline))
                return false;
            continue;
        }
        // send returning 0, or any other error, ends the write.
        return false;
    }
    return true;
}

bool WriteFrame(int fd, const FrameHeader& header, const void* payload, Clock::time_point deadline)
{
    unsigned char bytes[kFrameHeaderSize];
    EncodeHeader(header, bytes);
    if (!WriteAll(fd, bytes, sizeof bytes, deadline))
        return false;
    // A frame with no payload never touches payload, which may then be null.
    return header.payloadLength == 0 ||
           WriteAll(fd, static_cast<const unsigned char*>(payload), header.payloadLength, deadline);
}

bool ReadFull(int fd, void* buffer, size_t size, Clock::time_point deadline)
{
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = recv(fd, out + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        // 0 bytes: the peer closed before size bytes arrived.
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (!WaitFor(fd, POLLIN, deadline))
            return false;
    }
    return true;
}

bool ReadFrame(int fd, FrameHeader* header, std::vector<unsigned char>* payload, Clock::time_point deadline)
{
    unsigned char bytes[kFrameHeaderSize];
    if (!ReadFull(fd, bytes, sizeof bytes, deadline))
        return false;
    const std::optional<FrameHeader> h = DecodeHeader(bytes);
    if (!h)
        return false;
    // Sized from the checked header, so the buffer never exceeds kMaxPayload.
    payload->assign(h->payloadLength, 0);
    if (h->payloadLength && !ReadFull(fd, payload->data(), h->payloadLength, deadline))
        return false;
    *header = *h;
    return true;
}

std::optional<ucred> PeerCredentials(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    // A short option length counts as failure too.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return cred;
}

std::optional<uid_t> PeerUid(int fd)
{
    const std::optional<ucred> cred = PeerCredentials(fd);
    if (!cred)
        return std::nullopt;
    return cred->uid;
}

} // namespace desktop
