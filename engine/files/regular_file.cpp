/*
 * Opens image files only when they are regular files, checking the descriptor itself rather than
 * the name, and gives libraries a /proc name for a descriptor already open.
 */
#include "engine/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenRegularFile(const std::string& path, int64_t* size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // O_NONBLOCK is only needed so the open cannot wait on a FIFO; it is cleared so later reads
    // block as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    if (size)
        *size = int64_t(st.st_size);
    return fd;
}

bool IsSpecialFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
