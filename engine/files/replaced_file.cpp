#include "engine/files/replaced_file.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The same bound the kernel puts on the links of one path.
constexpr int kMaxLinks = 40;

}  // namespace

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

mode_t ReplacementMode(const std::string& target)
{
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
