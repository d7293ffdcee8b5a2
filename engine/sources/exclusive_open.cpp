#include "engine/sources/exclusive_open.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> g_leaseProbe{true};

// A lease that another process breaks (by opening the file for writing while the probe holds it)
// raises SIGIO, whose default action would end the program. Ignore it unless the program handles it.
void IgnoreLeaseBreakSignal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO)) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGIO, &ignore, nullptr);
        }
    });
}

int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

struct Sample {
    int64_t size = -1;
    int64_t mtime = 0;
    bool operator==(const Sample&) const = default;
};

enum class LeaseAnswer { NoWriter, Writer, Refused };

LeaseAnswer ProbeLease(int fd)
{
    if (!g_leaseProbe.load()) return LeaseAnswer::Refused;
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        return LeaseAnswer::NoWriter;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return LeaseAnswer::Writer;
    return LeaseAnswer::Refused;  // EACCES (not the owner), EINVAL (file system without leases) ...
}

}  // namespace

void SetLeaseProbeEnabled(bool enabled) { g_leaseProbe.store(enabled); }

FileReadiness ProbeFileReadiness(const std::string& path, int settleMs)
{
    IgnoreLeaseBreakSignal();
    // Non-blocking: neither a FIFO without writer nor another holder's lease makes the open wait.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == EWOULDBLOCK || errno == EAGAIN ? FileReadiness::Held : FileReadiness::Unreadable;
    struct stat st {};
    FileReadiness answer = FileReadiness::Unreadable;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        switch (ProbeLease(fd)) {
        case LeaseAnswer::NoWriter:
            answer = FileReadiness::Ready;
            break;
        case LeaseAnswer::Writer:
            answer = FileReadiness::Held;
            break;
        case LeaseAnswer::Refused: {
            timespec clock {};
            clock_gettime(CLOCK_REALTIME, &clock);
            const bool settled = Nanoseconds(clock) - Nanoseconds(st.st_mtim) >= int64_t(settleMs) * 1000000;
            answer = settled ? FileReadiness::Ready : FileReadiness::Held;
            break;
        }
        }
    }
    close(fd);
    return answer;
}

bool WaitForExclusiveOpen(const std::string& path, const ExclusiveOpenTiming& timing)
{
    IgnoreLeaseBreakSignal();
    const auto start = std::chrono::steady_clock::now();
    Sample previous;
    bool havePrevious = false;
    for (;;) {
        // Non-blocking: an open that would wait for another holder's lease reports EWOULDBLOCK instead.
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            if (errno != EWOULDBLOCK && errno != EAGAIN) return false;
        } else {
            struct stat st {};
            if (fstat(fd, &st) != 0) {
                close(fd);
                return false;
            }
            bool ready = false;
            const LeaseAnswer lease = ProbeLease(fd);
            if (lease == LeaseAnswer::NoWriter) {
                ready = true;
            } else if (lease == LeaseAnswer::Refused) {
                // Fallback: the file is finished when it has not changed during one pause, seen
                // either from its modification time or from two samples one pause apart.
                const Sample now{int64_t(st.st_size), Nanoseconds(st.st_mtim)};
                timespec clock {};
                clock_gettime(CLOCK_REALTIME, &clock);
                const int64_t age = Nanoseconds(clock) - now.mtime;
                ready = (havePrevious && now == previous) || age >= int64_t(timing.pauseMs) * 1000000;
                previous = now;
                havePrevious = true;
            }
            close(fd);
            if (ready) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timing.pauseMs));
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timing.limitMs)) return false;
    }
}
