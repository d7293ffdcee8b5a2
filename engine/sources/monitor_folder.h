// The monitor folder of both programs' generic source: which of its files the program may take and
// delete. The camera software writes its images there; "Monitor Auto Delete" removes
// each image once it has been measured. Only files that appeared after monitoring of the folder
// began are ever deleted, so images that were there before (and any file the program did not
// measure) are kept. The program's own deletion changes the folder too, so with auto delete a
// folder event whose newest file is not a new one is not taken.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// What identifies one version of a file: its inode, size and modification time.
struct FileStamp {
    bool exists = false;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime = 0;  // nanoseconds since the epoch
    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && inode == o.inode && size == o.size && mtime == o.mtime;
    }
};

// The stamp of `path` now (exists false when it cannot be read).
FileStamp StampOf(const std::string& path);

class MonitorFolder {
public:
    // Monitoring of `folder` (normally ending with '/'; a setting may lack it) begins: the files it
    // holds now are remembered as old. An empty folder ends monitoring.
    void Begin(const std::string& folder);
    const std::string& Folder() const { return folder_; }

    // True when `path` is a file of the monitored folder that appeared, or changed, after
    // monitoring began and has not been taken since in the version `stamp`.
    bool IsNewFile(const std::string& path, const FileStamp& stamp) const;
    // True when the newest file of `folder` (FindNewestImage's choice) is a new file as above; its
    // path and stamp go to the outputs when given.
    bool NewestIsNew(const std::string& folder, std::string* path = nullptr, FileStamp* stamp = nullptr) const;
    // Remembers that `path` in the version `stamp` has been taken.
    void MarkTaken(const std::string& path, const FileStamp& stamp);

    // Deletes `path`, measured in the version `readStamp`, when it is a file of the monitored folder
    // that appeared after monitoring began, it is still that version, and no writer holds it.
    // True when the file was deleted.
    bool DeleteMeasured(const std::string& path, const FileStamp& readStamp);

private:
    // The name of `path` inside the monitored folder; empty when it lies elsewhere.
    std::string NameIn(const std::string& path) const;

    std::string folder_;
    std::map<std::string, FileStamp> before_;  // files present when monitoring began
    std::map<std::string, FileStamp> taken_;   // files taken since, by name
};
