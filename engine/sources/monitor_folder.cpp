/*
 * Tracks which regular files of one folder are new since monitoring began, so the caller can take
 * them and later delete them. Begin stores every file's stamp in before_ and clears taken_.
 * IsNewFile and NewestIsNew compare a current stamp with before_ and taken_, and MarkTaken records
 * the version that was taken. DeleteMeasured removes a file only when it is not the version seen
 * at Begin, still matches the version that was read, and passes one exclusive-open probe. All
 * lookups use the bare name that NameIn cuts from a path, so files in subfolders or elsewhere are
 * ignored.
 */
#include "engine/sources/monitor_folder.h"

#include "engine/sources/exclusive_open.h"
#include "engine/sources/folder_listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

FileStamp StampOf(const std::string& path)
{
    FileStamp stamp;
    struct stat st {};
    // A missing file, a failed stat or a non-regular entry returns the default stamp with exists
    // false, which IsNewFile and DeleteMeasured reject.
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return stamp;
    stamp.exists = true;
    stamp.inode = uint64_t(st.st_ino);
    stamp.size = int64_t(st.st_size);
    // Seconds and nanoseconds are merged into one count, e.g. 5 s and 250 ns give 5000000250.
    stamp.mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

void MonitorFolder::Begin(const std::string& folder)
{
    folder_ = folder;
    // Both maps are cleared even when the listing below fails, and an empty before_ makes every
    // later file count as new.
    before_.clear();
    taken_.clear();
    if (folder_.empty())
        return;
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder_, entries))
        return;
    for (const FolderEntry& e : entries) {
        if (e.isFile)
            before_[e.name] = StampOf(FolderEntryPath(folder_, e.name));
    }
}

std::string MonitorFolder::NameIn(const std::string& path) const
{
    // The folder as a prefix, with its separator also when the setting lacks it.
    const std::string prefix = FolderEntryPath(folder_, "");
    // The strict size test rejects the folder path itself, so a name has at least one character;
    // e.g. folder "/img" and path "/img/a.fit" give "a.fit".
    if (folder_.empty() || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return {};
    std::string name = path.substr(prefix.size());
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        return {};
    return name;
}

bool MonitorFolder::IsNewFile(const std::string& path, const FileStamp& stamp) const
{
    const std::string name = NameIn(path);
    if (name.empty() || !stamp.exists)
        return false;
    // A file stays old only while its inode, size and mtime all equal those seen at Begin;
    // rewriting it makes it new again.
    if (auto it = before_.find(name); it != before_.end() && it->second == stamp)
        return false;
    if (auto it = taken_.find(name); it != taken_.end() && it->second == stamp)
        return false;
    return true;
}

bool MonitorFolder::NewestIsNew(const std::string& folder, std::string* newestPath, FileStamp* newestStamp) const
{
    if (folder.empty() || folder != folder_)
        return false;
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, entries))
        return false;
    const FolderEntry* newest = nullptr;
    for (const FolderEntry& e : entries) {
        // The choice uses the listing's lastWriteTime, and on a tie the first entry listed is
        // kept.
        if (e.isFile && (!newest || e.lastWriteTime > newest->lastWriteTime))
            newest = &e;
    }
    if (!newest)
        return false;
    const std::string path = FolderEntryPath(folder, newest->name);
    const FileStamp stamp = StampOf(path);
    // The outputs are filled even when the result is false.
    if (newestPath)
        *newestPath = path;
    if (newestStamp)
        *newestStamp = stamp;
    return IsNewFile(path, stamp);
}

void MonitorFolder::MarkTaken(const std::string& path, const FileStamp& stamp)
{
    const std::string name = NameIn(path);
    if (!name.empty())
        taken_[name] = stamp;
}

bool MonitorFolder::DeleteMeasured(const std::string& path, const FileStamp& readStamp)
{
    const std::string name = NameIn(path);
    if (name.empty() || !readStamp.exists)
        return false;
    if (auto it = before_.find(name); it != before_.end() && it->second == readStamp)
        return false;  // there before monitoring began
    if (!(StampOf(path) == readStamp))
        return false;  // rewritten since it was read
    // A writer that has the file open again: keep it. One probe, no waiting.
    if (!WaitForExclusiveOpen(path, ExclusiveOpenTiming{500, 0}))
        return false;
    if (unlink(path.c_str()) != 0)
        return false;
    // Dropping the name means a later file of the same name is judged only against before_.
    taken_.erase(name);
    return true;
}
