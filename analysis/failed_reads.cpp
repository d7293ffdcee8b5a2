#include "analysis/failed_reads.h"

#include <sys/stat.h>

FailedReads::Stamp FailedReads::StampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool FailedReads::Unchanged(const std::string& path) const
{
    const auto it = stamps_.find(path);
    return it != stamps_.end() && it->second == StampOf(path);
}

void FailedReads::Remember(const std::string& path) { stamps_[path] = StampOf(path); }
