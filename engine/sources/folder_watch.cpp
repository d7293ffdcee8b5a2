#include "engine/sources/folder_watch.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kWaitMs = 1000;   // longest wait before the stop request is looked at again
constexpr int kPauseMs = 100;   // pause after each message, so that a burst gives few messages

// File names created, deleted or moved in the folder itself.
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

uint32_t EventMask(FolderWatchEvents events)
{
    return events == FolderWatchEvents::NamesAndClosedWrites ? kNameEvents | IN_CLOSE_WRITE : kNameEvents;
}

class InotifyFd {
public:
    InotifyFd() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~InotifyFd()
    {
        if (fd_ >= 0) close(fd_);
    }
    InotifyFd(const InotifyFd&) = delete;
    InotifyFd& operator=(const InotifyFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads every queued event; true when one of them is one of `mask` for a file (folders made, removed
// or renamed inside the watched folder do not count).
bool DrainEvents(int fd, uint32_t mask)
{
    bool fileName = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;  // EAGAIN: nothing more queued
        }
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((e->mask & mask) && !(e->mask & IN_ISDIR)) fileName = true;
            if (e->mask & IN_Q_OVERFLOW) fileName = true;  // events were lost: report a change
            at += ssize_t(sizeof(inotify_event)) + e->len;
        }
    }
    return fileName;
}

}  // namespace

FolderWatch::FolderWatch(PostFunction post, FolderWatchEvents events) : post_(std::move(post)), events_(events) {}

FolderWatch::~FolderWatch() { Stop(); }

void FolderWatch::Stop()
{
    if (thread_.joinable()) {
        stop_.store(1);
        thread_.join();
    }
}

int FolderWatch::StartFolderWatch(const std::string& folder)
{
    Stop();
    stop_.store(0);
    folder_ = folder;
    if (folder.empty()) return 1;
    // The notification is asked for here, before the thread starts, so that no change made after
    // this call returns can be missed. A folder that cannot be watched starts no thread: no events.
    auto notify = std::make_unique<InotifyFd>();
    if (notify->get() < 0) return 1;
    // IN_ONLYDIR: only a folder (or a link to one) can be watched.
    if (inotify_add_watch(notify->get(), folder_.c_str(), EventMask(events_) | IN_ONLYDIR) < 0) return 1;
    thread_ = std::thread([this, fd = std::move(notify)] { FolderWatchThread(this, fd->get()); });
    return 1;
}

void FolderWatch::FolderWatchThread(FolderWatch* owner, int notifyFd)
{
    while (owner->stop_.load() == 0) {
        pollfd p{notifyFd, POLLIN, 0};
        const int ready = poll(&p, 1, kWaitMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0 || !(p.revents & POLLIN)) continue;
        if (!DrainEvents(notifyFd, EventMask(owner->events_))) continue;
        if (owner->post_) owner->post_();
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    }
}
