// Unix-socket plumbing shared by the endpoints and their callers: the endpoint folder, connecting,
// whole-frame reads and writes with a deadline, and the peer's user id.
#pragma once

#include "platform/desktop/core/desktop_frame.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

using Clock = std::chrono::steady_clock;

// The folder of the endpoints: $QRVX_DESKTOP_DIR, else $XDG_RUNTIME_DIR/lindvarn-desktop, else
// /tmp/lindvarn-desktop-<uid>.
std::string DesktopDirectory();

// Creates the endpoint folder when missing and makes sure it is a real folder of this user with
// mode 0700 (tightening the mode of our own folder; refusing one that belongs to someone else or is
// a symbolic link). Returns false, with a reason in *error, when it cannot be used.
bool PrepareDesktopDirectory(std::string* error);

// Whether `dir` may hold endpoints this user talks to: a real folder (not a link) of this user with
// mode 0700. Checked on every use, not only when the folder is made: a folder that another user made
// first, or that was opened up since, is never listed or connected in. False, with a reason in
// *error, otherwise.
bool CheckEndpointFolder(const std::string& dir, std::string* error = nullptr);

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = other.Release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset();

private:
    int fd_ = -1;
};

enum class ConnectResult { Connected, Dead, Failed };
// Connects to the endpoint socket at path before `deadline`, never waiting past it (a listener whose
// queue is full, because its program is stopped or flooded, is retried until then). Dead: the socket
// file exists but nobody listens on it. Failed also when the socket's folder fails
// CheckEndpointFolder, or when the listening program runs as another user than `expectedUid` (by
// default this process's user): a window is only ever talked to within one user's programs.
ConnectResult ConnectEndpoint(const std::string& path, Fd* out, Clock::time_point deadline,
                              std::optional<uid_t> expectedUid = std::nullopt);

// The socket address of `path`. A path longer than a socket address holds (a deep runtime folder)
// is reached through an open descriptor of its folder, /proc/self/fd/N/<name>; *folder keeps that
// descriptor open while the address is used. False when even that does not fit.
bool SocketAddressOf(const std::string& path, sockaddr_un* address, Fd* folder);

// One connection attempt that does not wait: Busy when the listener's queue is full (try again).
enum class ConnectAttempt { Connected, Dead, Failed, Busy };
ConnectAttempt TryConnectEndpoint(const std::string& path, Fd* out, std::optional<uid_t> expectedUid = std::nullopt);

// Milliseconds from now to the deadline as a poll timeout: 0 once it has passed, rounded up, at most
// one minute.
int MillisecondsLeft(Clock::time_point deadline);
// Writes size bytes completely before the deadline (no SIGPIPE). False on timeout or error.
bool WriteAll(int fd, const unsigned char* data, size_t size, Clock::time_point deadline);
// Writes a header and payload completely (no SIGPIPE). False on any failure.
bool WriteFrame(int fd, const FrameHeader& header, const void* payload, Clock::time_point deadline);
// Reads exactly size bytes before the deadline; false on timeout, end of stream or error.
bool ReadFull(int fd, void* buffer, size_t size, Clock::time_point deadline);
// Reads and checks one frame header and its payload before the deadline.
bool ReadFrame(int fd, FrameHeader* header, std::vector<unsigned char>* payload, Clock::time_point deadline);

// The process, user and group at the other end of a connected Unix socket.
std::optional<ucred> PeerCredentials(int fd);
// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> PeerUid(int fd);
// Whether a peer may talk to a window of this user: only the same user may.
inline bool PeerAllowed(std::optional<uid_t> peer, uid_t allowed) { return peer && *peer == allowed; }

} // namespace desktop
