// One folder's entries in a fixed order: by name without regard to case (ASCII letters), names that
// differ only in case by their bytes, so that scans and ties are repeatable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FolderEntry {
    std::string name;
    bool isFolder = false;      // folders (and links to them) are skipped by the image sources
    bool isFile = false;        // regular file, or a name whose kind cannot be read (a dangling link)
    int64_t lastWriteTime = 0;  // modification time, nanoseconds since the epoch (0 when unknown)
};

// Lists `folder` without "." and "..". False when the folder cannot be listed.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// The path of entry `name` of `folder`. Folders are kept with a trailing '/', but a folder text
// from a hand-edited setting may lack it; the separator is then added, so that a name never joins
// the folder's last component.
std::string FolderEntryPath(const std::string& folder, const std::string& name);

// The order of ListFolder: true when a comes before b.
bool FolderNameLess(const std::string& a, const std::string& b);
