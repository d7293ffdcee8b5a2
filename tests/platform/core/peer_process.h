// Other programs for the tests that cross processes: a forked child that serves something and says
// when it is ready, can be stopped (SIGSTOP) like a hung program, and is always killed and reaped at
// the end; and connections that sit idle, or fill a listener's queue as callers of a stopped
// program do.
#pragma once

#include "platform/desktop/core/desktop_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peertest {

class PeerProcess {
public:
    // Runs body(ready) in a child; the body calls ready() once it serves, and the child then waits
    // to be killed.
    explicit PeerProcess(const std::function<void(const std::function<void()>& ready)>& body)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int out = fds[1];
            body([out] {
                const char c = 1;
                if (write(out, &c, 1) != 1)
                    _exit(3);
            });
            for (;;)
                pause();
        }
        close(fds[1]);
        ready_ = fds[0];
    }
    ~PeerProcess()
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            done_ = true;
        }
        wake_.notify_all();
        if (watchdog_.joinable())
            watchdog_.join();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (ready_ >= 0)
            close(ready_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool WaitReady(std::chrono::milliseconds bound)
    {
        pollfd p{ready_, POLLIN, 0};
        char c = 0;
        return pid_ > 0 && poll(&p, 1, int(bound.count())) == 1 && read(ready_, &c, 1) == 1;
    }
    // Stops the child and waits until it is stopped.
    bool Stop()
    {
        int status = 0;
        return kill(pid_, SIGSTOP) == 0 && waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    }
    void Continue() { kill(pid_, SIGCONT); }
    // Kills the child unless KillAfter is called again, or the test ends, within `after`: a caller
    // that waits without a bound would otherwise hang the whole test program, and killing the child
    // makes such a wait fail. Each call sets a new time from now, so a test that calls it before
    // each of its waits gives every wait its own allowance, however long the test takes on a busy
    // machine.
    void KillAfter(std::chrono::milliseconds after)
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            killAt_ = std::chrono::steady_clock::now() + after;
        }
        wake_.notify_all();
        if (watchdog_.joinable())
            return;
        watchdog_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(lock_);
            while (!done_) {
                const auto at = killAt_;
                if (wake_.wait_until(lock, at, [&] { return done_ || killAt_ != at; }))
                    continue;
                killed_ = true;
                kill(pid_, SIGKILL);
                return;
            }
        });
    }
    // Empty while the child runs or is stopped; once it has ended, how it ended (and whether the
    // watchdog of KillAfter ended it). The child is left to be reaped at the end.
    std::string Ended()
    {
        siginfo_t info{};
        if (pid_ <= 0 || waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            return {};
        std::lock_guard<std::mutex> lock(lock_);
        return std::string(info.si_code == CLD_EXITED ? "exited with " : "killed by signal ") +
               std::to_string(info.si_status) + (killed_ ? ", by the watchdog" : "");
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    bool killed_ = false;
    std::chrono::steady_clock::time_point killAt_;
    std::thread watchdog_;
};

// Opens up to `count` connections to the socket at `path` that send nothing. Stops early when the
// listener's queue is full; *queueFull tells whether it was.
inline std::vector<desktop::Fd> IdleConnections(const std::string& path, size_t count, bool* queueFull = nullptr)
{
    std::vector<desktop::Fd> open;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (queueFull)
        *queueFull = false;
    while (open.size() < count) {
        desktop::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (queueFull)
                *queueFull = errno == EAGAIN;
            break;
        }
        open.push_back(std::move(fd));
    }
    return open;
}

// For a forked child of a program with threads: opens up to `count` connections to the socket at
// `path` that send nothing, using no allocation (another thread may have held the allocator's lock
// at the fork). A full listen queue is tried again for up to ten seconds, so a server that takes
// its connections slowly on a busy machine still gets them all. Returns how many are open; they
// stay open until the child ends.
inline size_t HoldIdleConnections(const char* path, size_t count)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    size_t open = 0;
    int fd = -1;
    for (int retries = 0; open < count && retries < 10000;) {
        if (fd < 0)
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            fd = -1;
            ++open;
            continue;
        }
        if (errno != EAGAIN)
            break;
        ++retries;
        poll(nullptr, 0, 1);
    }
    return open;
}

// For a forked child of a program with threads: a program that floods a listener. It keeps `hold`
// connections to the socket at `path` open (at most 1024), sending nothing, and replaces each one
// the listener closes with a new one at once, for `seconds` at most. ready() is called once `hold`
// connections have been opened. No allocation (see HoldIdleConnections).
inline void FloodConnections(const char* path, size_t hold, int seconds, const std::function<void()>& ready)
{
    static pollfd ring[1024];
    if (hold == 0 || hold > 1024)
        return;
    for (size_t i = 0; i < hold; ++i)
        ring[i] = {-1, POLLIN, 0};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool readySent = false;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= seconds)
            return;
        // Every closed place is opened again (a full listen queue is tried again at once).
        size_t open = 0;
        for (size_t i = 0; i < hold; ++i) {
            if (ring[i].fd < 0) {
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (fd < 0)
                    return;
                if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                    close(fd);
                    if (errno != EAGAIN)
                        return;
                    continue;
                }
                ring[i].fd = fd;
            }
            ++open;
        }
        if (open == hold && !readySent) {
            readySent = true;
            ready();
        }
        if (poll(ring, hold, 1) <= 0)
            continue;
        for (size_t i = 0; i < hold; ++i) {
            if (ring[i].fd >= 0 && ring[i].revents) {
                close(ring[i].fd);
                ring[i].fd = -1;
            }
        }
    }
}

// Milliseconds since `start`.
inline long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace peertest
