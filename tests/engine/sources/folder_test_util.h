// Temporary folders and files for the folder-source tests.
#pragma once

#include "tests/support/star_field.h"

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace sourcetest
