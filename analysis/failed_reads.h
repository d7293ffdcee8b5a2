// The files that a measuring run without questions could not read, each with the size and
// modification time it had then. Such a run passes them over until they change, so that a bad file
// in a watched folder is read, and reported, once and not again at every change of the folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class FailedReads {
public:
    // True when `path` could not be read before and its size and modification time are the same now.
    bool Unchanged(const std::string& path) const;
    // Remembers `path` as it is now.
    void Remember(const std::string& path);
    // Forgets `path` (it has been read).
    void Forget(const std::string& path) { stamps_.erase(path); }
    size_t Count() const { return stamps_.size(); }

private:
    struct Stamp {
        int64_t size = -1;  // -1: the file could not be examined
        int64_t mtime = 0;  // nanoseconds since the epoch
        bool operator==(const Stamp&) const = default;
    };
    static Stamp StampOf(const std::string& path);

    std::map<std::string, Stamp> stamps_;
};
