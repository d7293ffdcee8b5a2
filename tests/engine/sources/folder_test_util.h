// Temporary folders and files for the folder-source tests.
#pragma once

#include "tests/support/star_field.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sourcetest {

// A fresh temporary folder (removed with everything in it at the end) with the helpers these tests use.
class TempFolder : public testsupport::TempDir {
public:
    // The folder as the sources take it: ending with '/'.
    std::string Slash() const { return path() + "/"; }
    std::string Path(const std::string& name) const { return file(name); }

    std::string Write(const std::string& name, const std::string& contents = "data") const
    {
        std::ofstream(Path(name), std::ios::binary) << contents;
        return Path(name);
    }
};

// Sets a file's modification time, in seconds since the epoch.
inline void SetWriteTime(const std::string& path, int64_t seconds, long nanoseconds = 0)
{
    const timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The descriptors this process has open, each with what it refers to (a path, "pipe:[...]",
// "anon_inode:inotify", ...). Counting them before and after shows whether anything leaked.
struct OpenDescriptor {
    int fd;
    std::string target;
};
inline std::vector<OpenDescriptor> OpenDescriptors()
{
    std::vector<OpenDescriptor> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        open.push_back({std::stoi(entry.path().filename().string()), std::filesystem::read_symlink(entry.path(), ec).string()});
    }
    return open;
}

}  // namespace sourcetest
