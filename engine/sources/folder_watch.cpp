#include "engine/sources/folder_watch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kWaitMs = 1000;   // longest wait before the stop request is looked at again
constexpr int kPauseMs = 100;   // pause after each message, so that a burst gives few messages
constexpr int kRenameHalfMs = 10;  // how long the second half of a rename is waited for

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
// or renamed inside the watched folder do not count). What the events were goes into `seen`; the
// first half of a rename (IN_MOVED_FROM) waits in `movedFrom` under its cookie for the second half.
bool DrainEvents(int fd, uint32_t mask, FolderChanges& seen, std::map<uint32_t, std::string>& movedFrom)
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
            at += ssize_t(sizeof(inotify_event)) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {  // events were lost: report a change
                fileName = true;
                seen.names = true;
                continue;
            }
            if (!(e->mask & mask) || (e->mask & IN_ISDIR))
                continue;
            fileName = true;
            std::string name = e->len ? std::string(e->name) : std::string();
            if (e->mask & IN_MOVED_FROM) {
                movedFrom[e->cookie] = std::move(name);
            } else if (e->mask & IN_MOVED_TO) {
                const auto from = movedFrom.find(e->cookie);
                if (from != movedFrom.end()) {
                    seen.renamed.emplace_back(std::move(from->second), std::move(name));
                    movedFrom.erase(from);
                } else {
                    seen.names = true;  // moved in from elsewhere
                }
            } else if (e->mask & IN_CLOSE_WRITE) {
                seen.AddClosed(name);
            } else {
                seen.names = true;  // created or deleted
            }
        }
    }
    return fileName;
}

}  // namespace

void FolderChanges::AddClosed(const std::string& name)
{
    if (std::find(closed.begin(), closed.end(), name) == closed.end())
        closed.push_back(name);
}

void FolderChanges::Merge(const FolderChanges& later)
{
    names = names || later.names;
    for (const std::string& name : later.closed)
        AddClosed(name);
    renamed.insert(renamed.end(), later.renamed.begin(), later.renamed.end());
}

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
    TakeChanges();  // what the last watcher saw is of no use to the next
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
    const bool keep = owner->events_ == FolderWatchEvents::NamesAndClosedWrites;
    while (owner->stop_.load() == 0) {
        pollfd p{notifyFd, POLLIN, 0};
        const int ready = poll(&p, 1, kWaitMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0 || !(p.revents & POLLIN)) continue;
        FolderChanges seen;
        std::map<uint32_t, std::string> movedFrom;
        if (!DrainEvents(notifyFd, EventMask(owner->events_), seen, movedFrom)) continue;
        if (keep && !movedFrom.empty()) {
            // The two halves of a rename are queued one after the other, but a read can fall between
            // them: a short look for the second half. A half left alone moved a file out.
            pollfd again{notifyFd, POLLIN, 0};
            if (poll(&again, 1, kRenameHalfMs) > 0)
                DrainEvents(notifyFd, EventMask(owner->events_), seen, movedFrom);
            if (!movedFrom.empty())
                seen.names = true;
        }
        owner->Tell(seen);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    }
}

void FolderWatch::Tell(const FolderChanges& seen)
{
    std::lock_guard<std::mutex> lock(changesMutex_);
    if (events_ == FolderWatchEvents::NamesAndClosedWrites)
        changes_.Merge(seen);
    if (post_) post_();
}

FolderChanges FolderWatch::TakeChanges(const std::function<void()>& dropPosts)
{
    std::lock_guard<std::mutex> lock(changesMutex_);
    if (dropPosts) dropPosts();
    return std::exchange(changes_, FolderChanges());
}
