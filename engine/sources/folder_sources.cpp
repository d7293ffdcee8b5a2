/*
 * Takes images from a folder in two ways. NextFolderImage walks one listing, kept in the caller's
 * handle across calls, and hands on one ready file per call. FindNewestImage lists the folder
 * afresh, picks the newest file, waits until its writer is done and loads it.
 */
#include "engine/sources/folder_sources.h"

#include "engine/files/image_loading.h"
#include "engine/sources/folder_listing.h"
#include "engine/image/user_messages.h"

#include <vector>

struct FolderFind {
    std::vector<FolderEntry> entries;
    size_t next = 0;  // index of the entry to look at next
};

void FolderFindDeleter::operator()(FolderFind* find) const { delete find; }

bool NextFolderImage(const std::string& folder, std::string& path, FolderFindHandle& find,
                     const ExclusiveOpenTiming& timing, std::vector<std::string>* held)
{
    // The path is cleared first, so that a step that finds no usable file never leaves the caller
    // holding the previous file as if it were the next one.
    path.clear();
    // The listing is made once per walk. A file that appears later is seen only by the next walk,
    // after the handle has gone back to null.
    if (!find) {
        FolderFindHandle fresh(new FolderFind);
        if (!ListFolder(folder, fresh->entries)) {
            ShowUserMessage("", "Invalid path specified for images: " + folder, UserMessageKind::Error);
            return false;
        }
        find = std::move(fresh);
    }
    while (find->next < find->entries.size()) {
        // The index moves on before the probe, so an entry that is held or unreadable is not
        // looked at again in this walk.
        const FolderEntry& entry = find->entries[find->next++];
        if (!entry.isFile)
            continue;
        const std::string candidate = FolderEntryPath(folder, entry.name);
        const FileReadiness readiness = ProbeFileReadiness(candidate, timing.pauseMs);
        if (readiness == FileReadiness::Ready) {
            path = candidate;
            return true;
        }
        if (readiness == FileReadiness::Held && held)
            held->push_back(candidate);
    }
    // The walk has ended: the handle becomes null and the path is empty while the result is still
    // true, which tells this case apart from a folder that cannot be listed.
    find.reset();
    return true;
}

ImageHeader* FindNewestImage(const std::string& folder, double* scale, ImageMeta* meta, std::string* path,
                             const ExclusiveOpenTiming& timing, const ReaderOptions& options)
{
    if (path) path->clear();
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, entries)) {
        ShowUserMessage("", "Invalid path specified for real-time images: " + folder, UserMessageKind::Error);
        return nullptr;
    }
    const FolderEntry* newest = nullptr;
    int64_t newestTime = 0;
    for (const FolderEntry& e : entries) {
        if (!e.isFile) continue;
        // The first file is taken whatever its time. After that only a strictly later time
        // replaces it, so of equal times the earliest in the listing order wins.
        if (!newest || e.lastWriteTime > newestTime) {
            newest = &e;
            newestTime = e.lastWriteTime;
        }
    }
    // No file in the folder gives null without any message.
    if (!newest) return nullptr;
    const std::string candidate = FolderEntryPath(folder, newest->name);
    // This can wait up to timing.limitMs. On failure the result is null and `path` stays empty.
    if (!WaitForExclusiveOpen(candidate, timing)) return nullptr;
    // `path` is set before loading, so the caller learns the file's name even when it does not
    // load as an image.
    if (path) *path = candidate;
    return LoadImageFile(candidate, scale, meta, nullptr, nullptr, options);
}
