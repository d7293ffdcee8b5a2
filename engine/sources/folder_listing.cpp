/*
 * Reads one folder's entries with their kind and modification time from stat, then sorts them with
 * FolderNameLess, so that two listings of the same unchanged folder come in the same order.
 * FolderEntryPath builds each entry's path both for that stat and for callers.
 */
#include "engine/sources/folder_listing.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace {

// Only ASCII A-Z are lowered; every other byte, UTF-8 bytes included, is compared as it stands, so
// the order does not depend on the locale.
unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

bool FolderNameLess(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = Lower(static_cast<unsigned char>(a[i]));
        const unsigned char cb = Lower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    // Equal up to the shorter length: the shorter name comes first, as "ab" before "ABC".
    if (a.size() != b.size()) return a.size() < b.size();
    // Same length and same letters apart from case: the raw bytes decide, so "ABC" comes before
    // "abc" because 'A' is 65 and 'a' is 97.
    return a < b;
}

std::string FolderEntryPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries)
{
    entries.clear();
    // An empty folder text lists the current folder, to match FolderEntryPath, which then gives
    // the bare name.
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) return false;
    while (const dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = name;
        struct stat st {};
        // stat follows links, so a link to a folder counts as a folder and a link to a file counts
        // as a file.
        if (stat(FolderEntryPath(folder, name).c_str(), &st) == 0) {
            entry.isFolder = S_ISDIR(st.st_mode);
            entry.isFile = S_ISREG(st.st_mode);
            entry.lastWriteTime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        } else {
            // A name that cannot be examined (a dangling link, a file removed meanwhile) is listed as a
            // file: opening it fails later, as for any file that cannot be opened.
            entry.isFile = true;
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return FolderNameLess(a.name, b.name); });
    return true;
}
