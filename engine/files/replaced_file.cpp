/*
 * Carries out a save in steps. The constructor follows links to the file replaced, checks that it
 * may be written, and creates a uniquely named file beside it with its permissions. Writers fill
 * that file, and Commit flushes, closes and renames it over the target. The first failure is kept
 * in failure_, and Write and Commit then do nothing. The destructor closes and deletes a new file
 * that was never renamed.
 */
#include "engine/files/replaced_file.h"

#include "engine/files/file_descriptor.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The same bound the kernel puts on the links of one path.
constexpr int kMaxLinks = 40;

// For messages: "pics/a.fits" gives "pics", "/a.fits" gives "/", "a.fits" gives ".".
std::string FolderOf(const std::string& file)
{
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

// The walk ends at the first path that is missing or not a link, so a dangling link yields its
// target. A link's st_size is its target's length, with PATH_MAX when it reports 0. A read that
// fills the whole buffer means the link changed, and path is returned. A relative target joins the
// link's folder: "/a/link" to "x/y" gives "/a/x/y".
std::string ReplacedFile(const std::string& path)
{
    std::string current = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size());
        if (n < 0 || size_t(n) >= buf.size())
            return path;
        const std::string target(buf.data(), size_t(n));
        if (target.empty())
            return path;
        if (target.front() == '/') {
            current = target;
        } else {
            const size_t slash = current.rfind('/');
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
    }
    return path;
}

// umask can only be read by setting it, so it is set and restored; umask 022 gives 0644.
mode_t ReplacementMode(const std::string& target)
{
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Without a file at the target the check is skipped. mkostemp rewrites the X's of temp_ in place.
// The new file sits in the target's folder, so rename replaces the target within one filesystem.
FileReplacement::FileReplacement(const std::string& path) : path_(path), target_(ReplacedFile(path))
{
    // "check": only a file that the user may write is replaced. The rename below would go round
    // the file's own protection (it needs only the folder's), so the file's is asked here.
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        existed_ = true;
        if (S_ISDIR(st.st_mode)) {
            Failed("check", path_ + " is a folder.");
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            Failed("check", path_ + " is not a regular file.");
            return;
        }
        if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
            const int err = errno;
            Failed("check", "Cannot write " + path_ + ": " +
                                (err == EACCES || err == EPERM ? std::string("the file is write-protected.")
                                                               : std::string(std::strerror(err)) + "."));
            return;
        }
    }

    // "create": the new file beside the replaced one, with the replaced file's permissions.
    temp_ = target_ + ".XXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int err = errno;
        // Nothing was created, so the destructor must not unlink this name.
        temp_.clear();
        const std::string folder = FolderOf(target_);
        if (err == ENOENT)
            Failed("create", "Cannot create " + path_ + ": the folder " + folder + " does not exist.");
        else if (err == ENOTDIR)
            Failed("create", "Cannot create " + path_ + ": " + folder + " is not a folder.");
        else if (existed_ && (err == EACCES || err == EPERM || err == EROFS))
            Failed("create", path_ + " was not replaced: its folder allows no new files (" + std::strerror(err) +
                                 "). A file is saved over only by writing a complete new copy beside it, so "
                                 "that a failed save cannot damage it." + Unchanged());
        else
            Failed("create", "Cannot create " + path_ + ": " + std::strerror(err) + ".");
        return;
    }
    // mkostemp creates the file readable and writable by the owner only.
    if (::fchmod(fd_, ReplacementMode(target_)) != 0)
        WriteFailed(errno);
}

FileReplacement::~FileReplacement()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

std::string FileReplacement::Unchanged() const
{
    return existed_ ? " The existing file was not changed." : std::string();
}

// Only the first failure is kept; returning false lets callers write "return Failed(...)".
bool FileReplacement::Failed(const std::string& step, const std::string& cause)
{
    if (ok())
        failure_ = SaveFailure{step, cause};
    return false;
}

bool FileReplacement::WriteFailed(int err)
{
    return Failed("write", "Cannot write " + path_ + ": " + std::strerror(err) + "." + Unchanged());
}

bool FileReplacement::Write(const void* data, size_t size)
{
    if (!ok())
        return false;
    const int err = WriteAll(fd_, data, size);
    return err == 0 || WriteFailed(err);
}

// fsync makes the contents durable before the name points to them. fd_ is cleared before close so
// the destructor never closes it twice. temp_ is cleared after the rename so the destructor leaves
// the replaced file alone.
bool FileReplacement::Commit()
{
    if (!ok())
        return false;
    if (::fsync(fd_) != 0)
        return WriteFailed(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return WriteFailed(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return Failed("replace", "Cannot replace " + path_ + ": " + std::strerror(errno) + "." + Unchanged());
    temp_.clear();
    return true;
}
