/*
 * Keeps a download in a new private folder until the caller accepts it. Create makes the folders
 * and opens the file exclusively. Write appends to it and adds each written byte to size_. Finish
 * flushes the file to disk. Discard, or the destructor unless Keep was called, closes the file and
 * removes it and its folder. Create discards any earlier file first, so one object can be reused.
 * IsPlainFileName checks the only name that becomes part of the path.
 */
#include "platform/net/private_download.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Creates `path` and its missing parents with mode 0700; true when it exists as a folder afterwards.
bool MakeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    // Each prefix that ends just before a '/' is made in turn, then the whole path. Starting at 1
    // skips the root of an absolute path, so "/a/b" makes "/a" and then "/a/b".
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        // EEXIST is accepted for folders that already exist. The stat below still rejects a last
        // component that exists but is not a folder.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name[0] == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// With Keep only the descriptor is closed; the path and folder stay on disk.
PrivateDownload::~PrivateDownload()
{
    if (keep_) {
        if (fd_ >= 0)
            ::close(fd_);
        return;
    }
    Discard();
}

bool PrivateDownload::Create(const std::string& base, const std::string& prefix, const std::string& fileName)
{
    Discard();
    if (!IsPlainFileName(fileName) || !MakeFolders(base))
        return false;
    std::string tmpl = base + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(tmpl.begin(), tmpl.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return false;
    folder_ = buffer.data();
    path_ = folder_ + "/" + fileName;
    // O_EXCL with O_NOFOLLOW makes the open fail rather than reuse an existing file or follow a
    // link at that name.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        Discard();
        return false;
    }
    size_ = 0;
    return true;
}

bool PrivateDownload::Write(const char* data, size_t size)
{
    if (fd_ < 0)
        return false;
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
        size_ += n;
    }
    return true;
}

bool PrivateDownload::Finish() { return fd_ >= 0 && ::fsync(fd_) == 0; }

void PrivateDownload::Discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty())
        ::unlink(path_.c_str());
    if (!folder_.empty())
        ::rmdir(folder_.c_str());
    path_.clear();
    folder_.clear();
    size_ = 0;
    keep_ = false;
}
