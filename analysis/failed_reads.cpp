#include "analysis/failed_reads.h"

#include <sys/stat.h>
#include <ctime>
#include <utility>

FailedReads::Stamp FailedReads::StampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::chrono::nanoseconds FailedReads::ModifiedAgo(const Stamp& stamp)
{
    timespec clock {};
    clock_gettime(CLOCK_REALTIME, &clock);
    return std::chrono::nanoseconds(int64_t(clock.tv_sec) * 1000000000 + clock.tv_nsec - stamp.mtime);
}

bool FailedReads::PassOver(const std::string& path) const
{
    const auto it = entries_.find(path);
    if (it == entries_.end() || !(it->second.stamp == StampOf(path)))
        return false;
    return it->second.reported || Clock::now() - it->second.seen < settle_;
}

bool FailedReads::Settled(const std::string& path) const
{
    const Stamp now = StampOf(path);
    const auto it = entries_.find(path);
    if (it != entries_.end() && it->second.stamp == now && Clock::now() - it->second.seen >= settle_)
        return true;
    if (now.size < 0)
        return true;  // nothing left to wait for
    return ModifiedAgo(now) >= settle_;
}

void FailedReads::Remember(const std::string& path, bool reported)
{
    const Stamp now = StampOf(path);
    Entry& entry = entries_[path];
    // The same version keeps the time it first failed; a new version starts again.
    if (!(entry.stamp == now) || entry.seen == Clock::time_point())
        entry.seen = Clock::now();
    entry.stamp = now;
    entry.reported = reported;
}

void FailedReads::ForgetHeldBack(const std::string& path)
{
    const auto it = entries_.find(path);
    if (it != entries_.end() && !it->second.reported)
        entries_.erase(it);
}

void FailedReads::Rename(const std::string& from, const std::string& to)
{
    if (from == to)
        return;
    entries_.erase(to);
    // A rename changes neither the file's size nor its modification time: the record still holds.
    if (auto node = entries_.extract(from)) {
        node.key() = to;
        entries_.insert(std::move(node));
    }
}

bool FailedReads::HeldBackDue(std::chrono::milliseconds quiet) const
{
    for (const auto& [path, entry] : entries_) {
        if (entry.reported)
            continue;
        const Stamp now = StampOf(path);
        if (now == entry.stamp ? Clock::now() - entry.seen >= settle_ : ModifiedAgo(now) >= quiet)
            return true;
    }
    return false;
}

bool FailedReads::HeldBack() const
{
    for (const auto& [path, entry] : entries_)
        if (!entry.reported)
            return true;
    return false;
}
