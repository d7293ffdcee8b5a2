// Checks shared by the tests of the writers that save over existing files.
#pragma once

#include "engine/files/replaced_file.h"

#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

namespace testsupport {

// Saving must change a file's contents and nothing else: a symbolic link (relative, absolute, a
// chain, or one whose target does not exist yet) stays a link and its target gets the contents; the
// permission bits of the file replaced are kept; no temporary file is left. `save(path)` saves to
// path and returns whether it succeeded; `written(path)` tells whether path holds what save writes.
// Reports through gtest expectations.
void ExpectSaveKeepsLinksAndModes(const std::function<bool(const std::string&)>& save,
                                  const std::function<bool(const std::string&)>& written);

// While it lives, the process acts as an ordinary user for the file system: when the tests run as
// root (which may write any file and create files in any folder), its effective user and group
// become "nobody", so that permission bits bite; otherwise nothing changes. Restored when it goes;
// if root cannot be taken back the process aborts, since every later test would run as nobody.
class OrdinaryUser {
public:
    OrdinaryUser();
    ~OrdinaryUser();
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;
    // The user the files are made for: "nobody" under root, else the user running the tests.
    static uid_t Uid();
    static gid_t Gid();

private:
    bool switched_ = false;
};

// While it lives, no file grows past `bytes`, as on a full disk: a write past it fails with EFBIG
// instead of raising SIGXFSZ. The limit and the signal's handler are restored when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    bool set_ = false;
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// How a save is attempted: as is, as the ordinary user, or on a disk that takes no more than 100
// bytes per file.
enum class As { Anyone, User, FullDisk };
void RunAs(As as, const std::function<void()>& act);

// A folder set read-only while it lives, writable again when it goes (so that it can be removed).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    std::string path_;
};

// A folder `path` (made here, mode `mode`) that belongs to the ordinary user above; every folder
// above it must let that user through (the test's temporary folder is opened for that).
void MakeUserFolder(const std::string& path, mode_t mode);

// A file at `path` that belongs to the ordinary user, holding `text`, with mode `mode`.
void MakeUserFile(const std::string& path, const std::string& text, mode_t mode);

// The whole contents of a file; "<none>" when it cannot be read.
std::string Contents(const std::string& path);

// What a failed save must do: fail, say in which step and why (the reason names the file), leave the
// file that was there as it was and leave no temporary file behind. Run for every case where the
// save cannot be done: a missing folder, a folder in place of the file, a file the user may not
// write, a writable file in a folder that allows no new files, a new file in such a folder, and a
// disk that takes no more (a file-size limit). `save(path, failure)` saves to path.
void ExpectFailedSavesSayWhyAndKeepTheFile(const std::function<bool(const std::string&, SaveFailure*)>& save);

}  // namespace testsupport
