#include "analysis/file_transfer.h"

#include "engine/files/file_descriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int SystemRenameNoReplace(const char* from, const char* to)
{
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

RenameNoReplaceFunction g_rename = &SystemRenameNoReplace;

int CopyContents(int in, int out, const struct stat& st)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        if (const int err = WriteAll(out, buffer.data(), size_t(n)))
            return err;
    }
    if (::fchmod(out, st.st_mode & 07777) != 0)
        return errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0)
        return errno;
    return 0;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int CopyFileNoReplace(const std::string& source, const std::string& destination)
{
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (in.get() < 0)
        return errno;
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
    if (out.get() < 0)
        return errno;
    int err = CopyContents(in.get(), out.get(), st);
    const int closeErr = out.Close();
    if (!err)
        err = closeErr;
    if (err)
        ::unlink(destination.c_str());
    return err;
}

int MoveFileNoReplace(const std::string& source, const std::string& destination)
{
    if (g_rename(source.c_str(), destination.c_str()) == 0)
        return 0;
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        // A file system without a refusing rename: a second name for the file, then the old one goes.
        if (::link(source.c_str(), destination.c_str()) == 0) {
            if (::unlink(source.c_str()) == 0)
                return 0;
            err = errno;
            ::unlink(destination.c_str());
            return err;
        }
        err = errno;
        if (err != EPERM && err != ENOTSUP && err != EXDEV)
            return err;
    } else if (err != EXDEV) {
        return err;
    }
    if (const int copyErr = CopyFileNoReplace(source, destination))
        return copyErr;
    if (::unlink(source.c_str()) != 0) {
        err = errno;
        ::unlink(destination.c_str());
        return err;
    }
    return 0;
}

std::string GetSystemErrorText(int code)
{
    if (code == 0)
        return std::string();
    char buffer[256];
    const std::string text = ::strerror_r(code, buffer, sizeof buffer);
    if (text.rfind("Unknown error", 0) == 0)
        return std::string();
    return text;
}

void SetRenameNoReplace(RenameNoReplaceFunction function) { g_rename = function ? function : &SystemRenameNoReplace; }
