// Images taken from a plain folder that the camera software (or any program) writes into.
//
// Folders are texts ending with '/', to which file names are appended directly. Both readers wait
// until the writer of a file has finished with it before they hand the file on (exclusive_open.h).
#pragma once

#include "engine/files/image_meta.h"
#include "engine/files/reader_options.h"
#include "engine/image/image_header.h"
#include "engine/sources/exclusive_open.h"

#include <memory>
#include <string>
#include <vector>

// The state of one walk through a folder by NextFolderImage, owned by the caller. Null starts a
// new walk; NextFolderImage resets it to null when the folder has no further file.
struct FolderFind;
struct FolderFindDeleter {
    void operator()(FolderFind* find) const;
};
using FolderFindHandle = std::unique_ptr<FolderFind, FolderFindDeleter>;

// Steps to the next file of `folder` that can be handed on now, never waiting: folders inside it,
// entries that are not readable regular files (dangling links, link loops, FIFOs, files without read
// permission) and files a writer still holds are passed over; a held file is taken by a later walk.
// Returns false only when the folder cannot be listed, after the error message box "Invalid path
// specified for images: " + folder. Otherwise true; `path` is folder + name of the next file, and
// empty when the walk has ended (the handle is then null). Where the read-lease probe is refused, a
// file counts as finished once it is timing.pauseMs old. `held`, when given, receives the path of
// each file passed over because a writer held it, so that the caller can look at it again.
bool NextFolderImage(const std::string& folder, std::string& path, FolderFindHandle& find,
                     const ExclusiveOpenTiming& timing = {}, std::vector<std::string>* held = nullptr);

// Ends a walk early (the handle becomes null).
inline void CloseFolderFind(FolderFindHandle& find) { find.reset(); }

// Loads the newest file of `folder` (greatest modification time; of equal times the first in the
// folder's order). Returns a new image (the caller frees it) or null. When the folder cannot be listed
// the error message box "Invalid path specified for real-time images: " + folder is shown. `path`, when
// given, is set to folder + name when the newest file could be opened (also when it is not a readable
// image) and emptied otherwise; `scale`, `meta` and `options` go to LoadImageFile.
ImageHeader* FindNewestImage(const std::string& folder, double* scale, ImageMeta* meta, std::string* path,
                             const ExclusiveOpenTiming& timing = {},
                             const ReaderOptions& options = EngineReaderOptions());
