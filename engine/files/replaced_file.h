// Saving over an existing file: the writers write under a fresh name beside the file and rename the
// result into place once it is complete, so a failed save never damages the file it was to replace.
// A save changes the file's contents and nothing else (links stay links, permission bits stay), and
// it never replaces what the user may not write: a write-protected file, a folder, a device.
//
// A file in a folder that allows no new files is not saved over: the only way would be to write
// into the file itself, and a write that fails half way (a full disk, a lost drive) would leave
// neither the old contents nor the new. The save fails and says why.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// Why a save failed: the step it failed in ("check", "create", "write", "replace") and a sentence
// for the user that names the file and the cause.
struct SaveFailure {
    std::string step;
    std::string reason;
};

// The file a save to `path` replaces: symbolic links are followed (also to a target that does not
// exist yet), so that the link stays a link and its target gets the new contents. A relative link is
// taken from the link's own folder. Links that lead round in a circle give `path` itself.
std::string ReplacedFile(const std::string& path);

// The permission bits the new file gets: the replaced file's own, or those an ordinary new file
// gets under the current umask when there is none.
mode_t ReplacementMode(const std::string& target);

// The new file of one save to `path`. Construction checks what is there and creates the new file
// under a fresh name beside the replaced one; the writer then writes it through fd() or Write(),
// and Commit() puts it in place. Until Commit() succeeds the file at `path` is untouched, and the
// new file is removed when the object goes.
class FileReplacement {
public:
    explicit FileReplacement(const std::string& path);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // False once anything has failed; failure() then says what.
    bool ok() const { return failure_.step.empty(); }
    const SaveFailure& failure() const { return failure_; }

    // The new file, open for reading and writing; -1 when it could not be made.
    int fd() const { return fd_; }
    // Writes all bytes at the current position; false (and the failure set) on an error.
    bool Write(const void* data, size_t size);
    // Records a failed write to fd() by another writer (a library), with its error number; the
    // first failure recorded is the one reported. Returns false.
    bool WriteFailed(int err);
    // Records a failure that is not a file error (out of memory in a library), in its own words.
    bool Failed(const std::string& step, const std::string& cause);
    // Flushes the new file to the disk, closes it and renames it over the replaced file. False (and
    // the failure set) when any of that fails or an earlier step had failed.
    bool Commit();

private:
    std::string Unchanged() const;

    std::string path_;    // as the user named it
    std::string target_;  // the file replaced (links followed)
    std::string temp_;
    bool existed_ = false;
    int fd_ = -1;
    SaveFailure failure_;
};
