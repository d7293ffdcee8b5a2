// Copying and moving files in temporary folders: never over an existing file, same file judged by
// identity, times and permissions kept, a partial copy removed, and the cross-file-system move.
#include "analysis/file_transfer.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Binary mode writes the bytes unchanged, so file sizes and contents compare exactly.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// EXPECT rather than ASSERT: a failed stat marks the test failed but still returns the zeroed
// struct.
struct stat Stat(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// A source file with mode 0640 and a modification time of 2001-09-09 01:46:40 UTC.
std::string MakeSource(const TempDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.file(name);
    WriteText(path, text);
    ::chmod(path.c_str(), 0640);
    // The first entry is the access time and the second the modification time. The 500 ns in the
    // second lets the tests check that nanoseconds are kept.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 500}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

// Stands in for the no-replace rename when installed through SetRenameNoReplace. It fails as a
// rename across file systems does, with errno EXDEV and -1, so MoveFileNoReplace must fall back to
// copying.
int FailWithCrossDevice(const char*, const char*)
{
    errno = EXDEV;
    return -1;
}

class FileTransferTest : public ::testing::Test {
protected:
    // Setting the hook back to nullptr after each test keeps an override from reaching the next
    // one.
    void TearDown() override { SetRenameNoReplace(nullptr); }
    TempDir dir;
};

TEST_F(FileTransferTest, SameFileIsJudgedByIdentityNotBySpelling)
{
    const std::string source = MakeSource(dir, "a.fit", "x");
    fs::create_directory(dir.file("sub"));
    fs::create_directory_symlink(dir.path(), dir.file("alias"));
    // The first four checks use other spellings and links of one file: "./", "..", a symlinked
    // folder and a hard link.
    EXPECT_TRUE(SameFile(source, dir.path() + "/./a.fit"));
    EXPECT_TRUE(SameFile(source, dir.file("sub/../a.fit")));
    EXPECT_TRUE(SameFile(source, dir.file("alias/a.fit")));
    ASSERT_EQ(::link(source.c_str(), dir.file("hard.fit").c_str()), 0);
    EXPECT_TRUE(SameFile(source, dir.file("hard.fit")));
    // Another case is another file here.
    WriteText(dir.file("A.FIT"), "x");
    // On a case-sensitive file system A.FIT is a separate file, even with the same content.
    EXPECT_FALSE(SameFile(source, dir.file("A.FIT")));
    // A path that does not exist counts as a different file, not as an error.
    EXPECT_FALSE(SameFile(source, dir.file("missing.fit")));
}

TEST_F(FileTransferTest, CopyKeepsTimesAndPermissionsAndNeverReplaces)
{
    const std::string source = MakeSource(dir, "a.fit", "frame data");
    fs::create_directory(dir.file("out"));
    const std::string copy = dir.file("out/a.fit");
    // The result is 0 on success and an errno value on failure.
    ASSERT_EQ(CopyFileNoReplace(source, copy), 0);
    EXPECT_EQ(ReadText(copy), "frame data");
    const struct stat st = Stat(copy);
    // Masking with 07777 compares only the permission bits, not the file type.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);

    WriteText(copy, "newer work");
    // The existing destination gives EEXIST and keeps its newer content.
    EXPECT_EQ(CopyFileNoReplace(source, copy), EEXIST);
    EXPECT_EQ(ReadText(copy), "newer work");
    EXPECT_EQ(GetSystemErrorText(EEXIST), "File exists");
    // A missing source fails with ENOENT and leaves no empty destination behind.
    EXPECT_EQ(CopyFileNoReplace(dir.file("gone.fit"), dir.file("out/gone.fit")), ENOENT);
    EXPECT_FALSE(fs::exists(dir.file("out/gone.fit")));
    // A folder given as the source fails with EISDIR.
    EXPECT_EQ(CopyFileNoReplace(dir.file("out"), dir.file("out2")), EISDIR);
}

TEST_F(FileTransferTest, CopyThatFailsPartWayLeavesNoPartialFile)
{
    const std::string source = MakeSource(dir, "big.fit", std::string(64 * 1024, 'x'));
    // Writes beyond 16 KiB fail as on a full disk.
    struct rlimit saved {};
    // The current limit is saved so it can be restored right after the copy.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 16 * 1024;
    // Only the soft limit is lowered, to 16 KiB, so the 64 KiB copy fails part way through.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int err = CopyFileNoReplace(source, dir.file("copy.fit"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    // EFBIG is reported, the partial copy is removed, and the source keeps its full 64 KiB.
    EXPECT_EQ(err, EFBIG);
    EXPECT_FALSE(fs::exists(dir.file("copy.fit")));
    EXPECT_EQ(fs::file_size(source), 64u * 1024);
}

TEST_F(FileTransferTest, MoveNeverReplacesAndCrossesFileSystemsByCopying)
{
    fs::create_directory(dir.file("out"));
    const std::string source = MakeSource(dir, "a.fit", "A");
    // Within one file system the move is a rename: the source disappears and the content arrives.
    ASSERT_EQ(MoveFileNoReplace(source, dir.file("out/a.fit")), 0);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(ReadText(dir.file("out/a.fit")), "A");

    const std::string second = MakeSource(dir, "b.fit", "B");
    WriteText(dir.file("out/b.fit"), "kept");
    // A move onto an existing file fails with EEXIST, and both files keep their content.
    EXPECT_EQ(MoveFileNoReplace(second, dir.file("out/b.fit")), EEXIST);
    EXPECT_EQ(ReadText(second), "B");
    EXPECT_EQ(ReadText(dir.file("out/b.fit")), "kept");

    // Another file system: copied with its time, then the source removed.
    SetRenameNoReplace(&FailWithCrossDevice);
    const std::string third = MakeSource(dir, "c.fit", "C");
    ASSERT_EQ(MoveFileNoReplace(third, dir.file("out/c.fit")), 0);
    EXPECT_FALSE(fs::exists(third));
    EXPECT_EQ(ReadText(dir.file("out/c.fit")), "C");
    // The copy keeps the modification time before the source is removed.
    EXPECT_EQ(Stat(dir.file("out/c.fit")).st_mtim.tv_sec, 1000000000);
    // On the copying path, too, an existing destination is never replaced.
    EXPECT_EQ(MoveFileNoReplace(second, dir.file("out/b.fit")), EEXIST);
    EXPECT_EQ(ReadText(second), "B");
    EXPECT_EQ(ReadText(dir.file("out/b.fit")), "kept");
}

TEST_F(FileTransferTest, ErrorTextsOfTheSystem)
{
    EXPECT_EQ(GetSystemErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(GetSystemErrorText(ENOSPC), "No space left on device");
    // Zero and an unknown number both give an empty text rather than a system phrase.
    EXPECT_EQ(GetSystemErrorText(0), "");
    EXPECT_EQ(GetSystemErrorText(99999), "");
}

}  // namespace
