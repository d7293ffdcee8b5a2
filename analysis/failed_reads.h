// The files that a measuring run without questions could not read, each with the size and
// modification time it had then.
//
// A file that its writer closes half-written and completes later cannot be told from a bad file at
// the moment it fails to read. So a failure is reported only once the file has stopped changing: when
// the file was last modified at least the settle time before the failed read, or when the same
// version already failed to read at least the settle time earlier. Until then the failure is held
// back without a message and the file is read again once it has changed or has stayed unchanged for
// the settle time. A reported file is passed over until it changes, so that a bad file in a watched
// folder is read, and reported, once and not again at every change of the folder. A failure that a
// run with questions told (its reader's message and the question) counts as reported as well.
// A file is forgotten when it has been read. When its row leaves the list, only a failure still held
// back is forgotten: a reported one stays reported, also when the row comes back, until the file
// changes. A file renamed inside the folder takes what is known of it along.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

class FailedReads {
public:
    using Clock = std::chrono::steady_clock;

    explicit FailedReads(std::chrono::milliseconds settle = std::chrono::seconds(5)) : settle_(settle) {}

    // True when a run passes `path` over now: it could not be read before and is the same now, and
    // its failure was reported or has not been held back for the settle time yet.
    bool PassOver(const std::string& path) const;
    // Whether the failure to read `path` is reported now (the file has stopped changing, see above).
    bool Settled(const std::string& path) const;
    // Remembers `path` as it is now, its failure reported (true) or held back (false).
    void Remember(const std::string& path, bool reported);
    // Forgets `path` (it has been read).
    void Forget(const std::string& path) { entries_.erase(path); }
    // Forgets `path` unless its failure was reported (its row left the list).
    void ForgetHeldBack(const std::string& path);
    // The file at `from` now has the name `to`: the record of `from` moves to `to`, replacing what
    // was known of the file that had that name before.
    void Rename(const std::string& from, const std::string& to);
    size_t Count() const { return entries_.size(); }
    // Whether a held-back file is due for another read: it has changed and then not changed for
    // `quiet` (so that a file rewritten again and again is not read at each write), or it has
    // stayed unchanged for the settle time. HeldBack: whether there is any held-back file.
    bool HeldBackDue(std::chrono::milliseconds quiet) const;
    bool HeldBack() const;

private:
    struct Stamp {
        int64_t size = -1;  // -1: the file could not be examined
        int64_t mtime = 0;  // nanoseconds since the epoch
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        Stamp stamp;
        Clock::time_point seen;  // when this version first failed to read
        bool reported = false;
    };
    static Stamp StampOf(const std::string& path);
    // How long ago the file of `stamp` was last modified (a file that is gone: long ago).
    static std::chrono::nanoseconds ModifiedAgo(const Stamp& stamp);

    std::chrono::milliseconds settle_;
    std::map<std::string, Entry> entries_;
};
