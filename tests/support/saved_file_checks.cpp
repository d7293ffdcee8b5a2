/*
 * Provides shared gtest checks for writers that save over existing files, plus scoped helpers that
 * change the process's effective user, file-size limit or folder mode until they are destroyed.
 * ExpectSaveKeepsLinksAndModes builds plain files and symlinks in a TempDir, calls the given save
 * on each, then checks link texts, target contents, modes and the number of directory entries.
 * ExpectFailedSavesSayWhyAndKeepTheFile builds a folder tree owned by the ordinary user, runs each
 * failing case through RunAs, and compares the SaveFailure step and reason and what is left on
 * disk. Files are made and chowned before any switch away from root.
 */
#include "tests/support/saved_file_checks.h"

#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

bool IsLinkTo(const std::string& link, const std::string& target)
{
    std::error_code ec;
    // read_symlink gives the link's stored text, not a resolved path, so a relative link must
    // still read exactly "link1" or "sub/target".
    return std::filesystem::is_symlink(link, ec) && std::filesystem::read_symlink(link, ec).string() == target;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    // Keeps the permission, setuid, setgid and sticky bits. mode_t(-1) on a failed stat can never
    // equal an expected mode, so a missing file fails the check.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

void Old(const std::string& path, mode_t mode)
{
    std::ofstream(path) << "old contents\n";
    // chmod after writing gives the exact mode whatever the umask.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

}  // namespace

void ExpectSaveKeepsLinksAndModes(const std::function<bool(const std::string&)>& save,
                                  const std::function<bool(const std::string&)>& written)
{
    TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));

    const std::string plain = dir.file("plain");
    Old(plain, 0600);
    EXPECT_TRUE(save(plain));
    EXPECT_TRUE(written(plain));
    EXPECT_EQ(ModeOf(plain), mode_t(0600));

    // A chain of relative links into the subfolder.
    Old(dir.file("sub/target"), 0640);
    ASSERT_EQ(::symlink("sub/target", dir.file("link1").c_str()), 0);
    ASSERT_EQ(::symlink("link1", dir.file("link2").c_str()), 0);
    EXPECT_TRUE(save(dir.file("link2")));
    // Saving through link2 must leave both links in the chain as links with their text unchanged,
    // and put the contents in the final target.
    EXPECT_TRUE(IsLinkTo(dir.file("link2"), "link1"));
    EXPECT_TRUE(IsLinkTo(dir.file("link1"), "sub/target"));
    EXPECT_TRUE(written(dir.file("sub/target")));
    EXPECT_EQ(ModeOf(dir.file("sub/target")), mode_t(0640));

    // An absolute link, and a link whose target is not there yet.
    Old(dir.file("sub/absolute"), 0604);
    ASSERT_EQ(::symlink(dir.file("sub/absolute").c_str(), dir.file("abs").c_str()), 0);
    EXPECT_TRUE(save(dir.file("abs")));
    EXPECT_TRUE(IsLinkTo(dir.file("abs"), dir.file("sub/absolute")));
    EXPECT_TRUE(written(dir.file("sub/absolute")));
    EXPECT_EQ(ModeOf(dir.file("sub/absolute")), mode_t(0604));

    ASSERT_EQ(::symlink("sub/fresh", dir.file("dangling").c_str()), 0);
    EXPECT_TRUE(save(dir.file("dangling")));
    EXPECT_TRUE(IsLinkTo(dir.file("dangling"), "sub/fresh"));
    EXPECT_TRUE(written(dir.file("sub/fresh")));
    // The umask can only be read by setting it, so it is set to 0 and put straight back. For
    // example, a mask of 022 means the fresh file is expected as 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(ModeOf(dir.file("sub/fresh")), mode_t(0666 & ~mask));

    // Nothing else was made.
    auto count = [](const std::string& folder) {
        return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
    };
    // Any temporary file the save left beside its target would raise these counts.
    EXPECT_EQ(count(dir.path()), 6);  // sub, plain, link1, link2, abs, dangling
    // target, absolute and fresh.
    EXPECT_EQ(count(dir.file("sub")), 3);
}

OrdinaryUser::OrdinaryUser()
{
    // Only root needs the switch; for anyone else the permission bits already apply.
    if (geteuid() != 0)
        return;
    // The group goes first, because once the effective user is no longer root the process may not
    // change its group.
    if (::setegid(Gid()) != 0 || ::seteuid(Uid()) != 0) {
        ADD_FAILURE() << "cannot act as an ordinary user";
        ::seteuid(0);
        ::setegid(0);
        return;
    }
    switched_ = true;
}

OrdinaryUser::~OrdinaryUser()
{
    // The reverse order: root must be the effective user again before setegid(0) is allowed.
    if (switched_ && (::seteuid(0) != 0 || ::setegid(0) != 0)) {
        std::fputs("cannot act as root again\n", stderr);
        std::abort();
    }
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) {
        ADD_FAILURE() << "cannot read the file-size limit";
        return;
    }
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    // The old handler is kept for the destructor.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous_;
    // The soft limit may not exceed the hard limit, so the requested size is capped there.
    small.rlim_cur = std::min(bytes, previous_.rlim_max);
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
        ADD_FAILURE() << "cannot set the file-size limit";
    // Set even when setrlimit failed, so that the destructor still restores the signal handler.
    set_ = true;
}

FileSizeLimit::~FileSizeLimit()
{
    if (!set_)
        return;
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
}

void RunAs(As as, const std::function<void()>& act)
{
    if (as == As::User) {
        OrdinaryUser user;
        // The switch lasts only for this scope; the destructor restores root after act returns.
        act();
    } else if (as == As::FullDisk) {
        FileSizeLimit full(100);
        act();
    } else {
        act();
    }
}

ReadOnlyFolder::ReadOnlyFolder(std::string path) : path_(std::move(path))
{
    // Root ignores these bits, which is why the cases that rely on them run under As::User.
    EXPECT_EQ(::chmod(path_.c_str(), 0555), 0) << path_;
}

// Writable again, so that TempDir's remove_all can delete the entries inside.
ReadOnlyFolder::~ReadOnlyFolder() { ::chmod(path_.c_str(), 0755); }

// getuid is the real user, which stays 0 while OrdinaryUser has switched, so both calls give 65534
// under root whether or not a switch is active.
uid_t OrdinaryUser::Uid() { return ::getuid() == 0 ? 65534 : ::getuid(); }

gid_t OrdinaryUser::Gid() { return ::getuid() == 0 ? 65534 : ::getgid(); }

void MakeUserFolder(const std::string& path, mode_t mode)
{
    // Made 0700 and then chmod'ed, so the umask cannot change the final mode.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), OrdinaryUser::Uid(), OrdinaryUser::Gid()), 0) << path;
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void MakeUserFile(const std::string& path, const std::string& text, mode_t mode)
{
    // The temporary stream is closed at the end of this statement, before chown and chmod.
    std::ofstream(path) << text;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), OrdinaryUser::Uid(), OrdinaryUser::Gid()), 0) << path;
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Matches Case::original for a path where nothing should exist.
    if (!in)
        return "<none>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void ExpectFailedSavesSayWhyAndKeepTheFile(const std::function<bool(const std::string&, SaveFailure*)>& save)
{
    TempDir dir;
    // The folder made by mkdtemp is 0700, which would stop nobody from reaching anything inside
    // it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the ordinary user passes through
    const std::string user = dir.file("user");
    MakeUserFolder(user, 0755);
    MakeUserFolder(user + "/readonly", 0755);
    const std::string old = "old contents\n";

    struct Case {
        const char* name;
        std::string path;
        As as;
        std::string step, reason;
        std::string original;  // what is at path before and must be there after; "<none>" for nothing
    };
    const std::string missing = user + "/no/such/saved.out", folder = user + "/folder",
                      protectedFile = user + "/protected.out", inReadOnly = user + "/readonly/saved.out",
                      newInReadOnly = user + "/readonly/new.out", full = user + "/full.out";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    MakeUserFile(protectedFile, old, 0444);
    MakeUserFile(inReadOnly, old, 0644);
    MakeUserFile(full, old, 0644);
    // Made read-only only after its files exist. It is declared after dir, so it is destroyed
    // first and the folder is writable again before removal.
    const ReadOnlyFolder readOnly(user + "/readonly");
    const Case cases[] = {
        {"missing folder", missing, As::Anyone, "create",
         "Cannot create " + missing + ": the folder " + user + "/no/such does not exist.", "<none>"},
        {"a folder", folder, As::Anyone, "check", folder + " is a folder.", "<none>"},
        {"write-protected file", protectedFile, As::User, "check",
         "Cannot write " + protectedFile + ": the file is write-protected.", old},
        {"writable file in a read-only folder", inReadOnly, As::User, "create",
         inReadOnly + " was not replaced: its folder allows no new files (Permission denied). A file is saved "
                      "over only by writing a complete new copy beside it, so that a failed save cannot damage "
                      "it. The existing file was not changed.",
         old},
        {"new file in a read-only folder", newInReadOnly, As::User, "create",
         "Cannot create " + newInReadOnly + ": Permission denied.", "<none>"},
        {"full disk", full, As::FullDisk, "write",
         "Cannot write " + full + ": File too large. The existing file was not changed.", old},
    };
    auto entries = [](const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Sorted snapshots taken before the cases run, so that a temporary file left by any case shows
    // up in the final comparison.
    const auto userBefore = entries(user), readOnlyBefore = entries(user + "/readonly");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveFailure failure;
        bool saved = true;
        // saved starts true, so a save that never set it still fails the check.
        RunAs(c.as, [&] { saved = save(c.path, &failure); });
        EXPECT_FALSE(saved);
        EXPECT_EQ(failure.step, c.step);
        EXPECT_EQ(failure.reason, c.reason);
        // There is no file at the folder's path to compare, so the check is that nothing was
        // written into the folder.
        if (c.path == folder)
            EXPECT_TRUE(std::filesystem::is_empty(folder));
        else
            EXPECT_TRUE(Contents(c.path) == c.original) << "the file there was changed";
    }
    struct stat st {};
    ASSERT_EQ(::stat(protectedFile.c_str(), &st), 0);
    // A failed save must not change the mode of the write-protected file.
    EXPECT_EQ(st.st_mode & 07777, mode_t(0444));
    EXPECT_EQ(entries(user), userBefore) << "nothing left behind";
    EXPECT_EQ(entries(user + "/readonly"), readOnlyBefore);
}

}  // namespace testsupport
