#include "engine/sources/exclusive_open.h"
#include "engine/sources/folder_listing.h"
#include "engine/sources/folder_sources.h"

#include "engine/image/user_messages.h"
#include "tests/engine/sources/folder_test_util.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

using sourcetest::OpenDescriptors;
using sourcetest::SetWriteTime;
using sourcetest::TempFolder;

namespace {

const ExclusiveOpenTiming kQuick{20, 400};

std::vector<std::string> g_messages;
void RecordMessage(const std::string&, const std::string& text, UserMessageKind kind)
{
    g_messages.push_back((kind == UserMessageKind::Error ? "error: " : "info: ") + text);
}

class FolderSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_messages.clear();
        previous_ = SetUserMessageHook(&RecordMessage);
    }
    void TearDown() override
    {
        SetUserMessageHook(previous_);
        SetLeaseProbeEnabled(true);
    }
    UserMessageHook previous_ = nullptr;
};

// Every path that NextFolderImage gives for a whole walk, "" for steps without a path.
std::vector<std::string> Walk(const std::string& folder)
{
    std::vector<std::string> paths;
    FolderFindHandle find;
    std::string path;
    do {
        EXPECT_TRUE(NextFolderImage(folder, path, find, kQuick));
        paths.push_back(path);
    } while (find && paths.size() < 100);
    return paths;
}

// Holds `path` open for writing on its own thread, for `ms` milliseconds or, with kUntilDone, until
// the writer object ends, appending now and then when `append` is set (so that the size-and-time
// fallback sees a file that is still growing).
constexpr int kUntilDone = -1;
class Writer {
public:
    Writer(const std::string& path, int ms, bool append = false)
    {
        fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        thread_ = std::thread([this, ms, append] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (!done_.load() && (ms == kUntilDone || std::chrono::steady_clock::now() < end)) {
                if (append && write(fd_, "x", 1) != 1) break;
                ++writes_;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            close(fd_);
        });
    }
    ~Writer()
    {
        done_ = true;
        thread_.join();
    }
    // True once the writer has written (or, without appending, held the file) at least once; false
    // when that does not happen within a second.
    bool Started() const
    {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (writes_.load() == 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return writes_.load() > 0;
    }

private:
    int fd_ = -1;
    std::atomic<int> writes_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST_F(FolderSources, FolderIsListedByNameWithoutRegardToCaseAndSkipsFolders)
{
    TempFolder dir;
    for (const char* name : {"b.fit", "a.fit", "C.fit", "A.fit", "a10.fit", "a2.fit"}) dir.Write(name);
    std::filesystem::create_directory(dir.Path("B"));
    std::filesystem::create_directory(dir.Path("aa"));
    const std::string f = dir.Slash();
    EXPECT_EQ(Walk(f), (std::vector<std::string>{f + "A.fit", f + "a.fit", f + "a10.fit", f + "a2.fit",
                                                  f + "b.fit", f + "C.fit", ""}));
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(FolderSources, FolderWithoutTrailingSeparatorStillNamesItsOwnFiles)
{
    // A hand-edited setting may drop the trailing '/': "…/frames" + "a.fit" must not become the
    // sibling "…/framesa.fit".
    // Its entries are examined under their own paths too: a folder inside is skipped, and write
    // times decide the newest file.
    TempFolder dir;
    std::filesystem::create_directory(dir.Path("frames"));
    std::filesystem::create_directory(dir.Path("frames/sub"));
    dir.Write("framesa.fit");
    SetWriteTime(dir.Write("frames/a.fit"), 1600000000);
    SetWriteTime(dir.Write("frames/b.fit"), 1700000000);
    const std::string bare = dir.Path("frames");
    EXPECT_EQ(Walk(bare), (std::vector<std::string>{bare + "/a.fit", bare + "/b.fit", ""}));
    std::string path;
    double scale = 0;
    EXPECT_EQ(FindNewestImage(bare, &scale, nullptr, &path, kQuick), nullptr);
    EXPECT_EQ(path, bare + "/b.fit");
}

TEST_F(FolderSources, EmptyFolderAndFolderOfFoldersEndTheWalkAtOnce)
{
    TempFolder empty, folders;
    std::filesystem::create_directory(folders.Path("sub"));
    for (const TempFolder* dir : {&empty, &folders}) {
        FolderFindHandle find;
        std::string path = "left over";
        EXPECT_TRUE(NextFolderImage(dir->Slash(), path, find, kQuick));
        EXPECT_EQ(path, "");
        EXPECT_FALSE(find);

        double scale = 7;
        std::string newest = "left over";
        EXPECT_EQ(FindNewestImage(dir->Slash(), &scale, nullptr, &newest, kQuick), nullptr);
        EXPECT_EQ(newest, "");
    }
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(FolderSources, MissingFolderShowsItsMessage)
{
    TempFolder dir;
    const std::string missing = dir.Path("none") + "/";
    FolderFindHandle find;
    std::string path;
    EXPECT_FALSE(NextFolderImage(missing, path, find, kQuick));
    EXPECT_FALSE(find);
    double scale = 0;
    EXPECT_EQ(FindNewestImage(missing, &scale, nullptr, &path, kQuick), nullptr);
    EXPECT_EQ(g_messages, (std::vector<std::string>{"error: Invalid path specified for images: " + missing,
                                                    "error: Invalid path specified for real-time images: " + missing}));
}

// Entries that cannot be read, and files that a writer still holds, are passed over at once and the
// walk goes on to the files after them; with the lease probe and with the size-and-time fallback.
TEST_F(FolderSources, EntriesThatCannotBeReadNowArePassedOverWithoutWaiting)
{
    for (bool lease : {true, false}) {
        SCOPED_TRACE(lease ? "lease probe" : "size and time");
        SetLeaseProbeEnabled(lease);
        TempFolder dir;
        ASSERT_EQ(0, symlink(dir.Path("gone.fit").c_str(), dir.Path("a.fit").c_str()));  // dangling
        ASSERT_EQ(0, symlink(dir.Path("b.fit").c_str(), dir.Path("b.fit").c_str()));     // loop
        dir.Write("c.fit");
        ASSERT_EQ(0, mkfifo(dir.Path("d.fit").c_str(), 0600));
        dir.Write("e.fit");
        Writer writer(dir.Path("e.fit"), kUntilDone, true);
        ASSERT_TRUE(writer.Started());
        dir.Write("f.fit");
        SetWriteTime(dir.Path("c.fit"), 1600000000);
        SetWriteTime(dir.Path("f.fit"), 1600000000);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Walk(dir.Slash()), (std::vector<std::string>{dir.Path("c.fit"), dir.Path("f.fit"), ""}));
        EXPECT_LT(SecondsSince(start), 1.5);  // the writer holds e.fit until the walk is done
        EXPECT_TRUE(g_messages.empty());
    }
}

// The walk names the files it passed over because a writer held them.
TEST_F(FolderSources, AWalkNamesTheFilesAWriterHeld)
{
    TempFolder dir;
    SetWriteTime(dir.Write("a.fit"), 1600000000);
    const std::string held = dir.Write("b.fit");
    SetWriteTime(dir.Write("c.fit"), 1600000000);
    const int writer = open(held.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::vector<std::string> paths, passedOver;
    FolderFindHandle find;
    std::string path;
    do {
        ASSERT_TRUE(NextFolderImage(dir.Slash(), path, find, kQuick, &passedOver));
        paths.push_back(path);
    } while (find);
    close(writer);
    EXPECT_EQ(paths, (std::vector<std::string>{dir.Path("a.fit"), dir.Path("c.fit"), ""}));
    EXPECT_EQ(passedOver, std::vector<std::string>{held});
}

// Every look at a file closes what it opened: walks, the newest file and the wait over a folder of
// many files, some held by a writer, some free, with entries that cannot be read among them; with
// the lease probe and with the size-and-time fallback. A leak of one descriptor per look would
// end in "too many open files" in a night of frames.
TEST_F(FolderSources, LooksAtManyFilesHeldAndFreeLeaveNoDescriptorOpen)
{
    for (bool lease : {true, false}) {
        SCOPED_TRACE(lease ? "lease probe" : "size and time");
        SetLeaseProbeEnabled(lease);
        TempFolder dir;
        std::vector<int> writers;
        std::vector<std::string> free;
        for (int i = 0; i < 120; ++i) {
            const std::string path = dir.Write("f" + std::to_string(1000 + i) + ".fit");
            if (i % 3 == 0) {
                writers.push_back(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
                ASSERT_GE(writers.back(), 0);
            } else {
                SetWriteTime(path, 1600000000);
                free.push_back(path);
            }
        }
        ASSERT_EQ(0, symlink(dir.Path("gone.fit").c_str(), dir.Path("dangling.fit").c_str()));
        ASSERT_EQ(0, mkfifo(dir.Path("pipe.fit").c_str(), 0600));
        std::filesystem::create_directory(dir.Path("sub"));

        const size_t before = OpenDescriptors().size();
        for (int walk = 0; walk < 3; ++walk) {
            std::vector<std::string> held;
            std::vector<std::string> paths;
            FolderFindHandle find;
            std::string path;
            do {
                ASSERT_TRUE(NextFolderImage(dir.Slash(), path, find, kQuick, &held));
                if (!path.empty())
                    paths.push_back(path);
            } while (find);
            if (lease) {
                EXPECT_EQ(paths, free);
                EXPECT_EQ(held.size(), writers.size());
            }
            for (int i = 0; i < 10; ++i) {
                EXPECT_TRUE(WaitForExclusiveOpen(free[size_t(i)], kQuick));
                EXPECT_EQ(ProbeFileReadiness(dir.Path("pipe.fit")), FileReadiness::Unreadable);
            }
            if (lease) {
                EXPECT_FALSE(WaitForExclusiveOpen(dir.Path("f1000.fit"), {20, 100}));
            }
            double scale = 0;
            std::string newest;
            ImagePtr image(FindNewestImage(dir.Slash(), &scale, nullptr, &newest, {20, 100}));
        }
        EXPECT_EQ(OpenDescriptors().size(), before);
        for (int fd : writers)
            close(fd);
    }
}

TEST_F(FolderSources, LongPathsAreKeptWhole)
{
    TempFolder dir;
    std::string folder = dir.Slash();
    for (int i = 0; i < 6; ++i) {
        folder += std::string(60, char('a' + i)) + "/";
        std::filesystem::create_directory(folder);
    }
    const std::string name = std::string(120, 'z') + ".fit";
    std::ofstream(folder + name) << "data";
    ASSERT_GT((folder + name).size(), 500u);
    EXPECT_EQ(Walk(folder), (std::vector<std::string>{folder + name, ""}));
    std::string newest;
    double scale = 0;
    FindNewestImage(folder, &scale, nullptr, &newest, kQuick);
    EXPECT_EQ(newest, folder + name);
}

TEST_F(FolderSources, NewestFileByWriteTimeAndFirstInOrderOfEqualTimes)
{
    TempFolder dir;
    SetWriteTime(dir.Write("b.fit"), 1700000000);
    SetWriteTime(dir.Write("a.fit"), 1600000000);
    SetWriteTime(dir.Write("c.fit"), 1700000000);
    SetWriteTime(dir.Write("D.fit"), 1650000000, 999999999);
    std::filesystem::create_directory(dir.Path("newer folder"));
    std::string path;
    double scale = 5;
    // The files are not images: no image, but the path of the newest is handed back.
    EXPECT_EQ(FindNewestImage(dir.Slash(), &scale, nullptr, &path, kQuick), nullptr);
    EXPECT_EQ(path, dir.Path("b.fit"));

    SetWriteTime(dir.Path("c.fit"), 1700000000, 1);  // one nanosecond newer
    FindNewestImage(dir.Slash(), &scale, nullptr, &path, kQuick);
    EXPECT_EQ(path, dir.Path("c.fit"));
}

TEST_F(FolderSources, NewestFileHeldByItsWriterIsNotHandedOn)
{
    TempFolder dir;
    SetWriteTime(dir.Write("old.fit"), 1600000000);
    dir.Write("new.fit");
    Writer writer(dir.Path("new.fit"), kUntilDone);
    std::string path = "left over";
    double scale = 0;
    EXPECT_EQ(FindNewestImage(dir.Slash(), &scale, nullptr, &path, kQuick), nullptr);
    EXPECT_EQ(path, "");
}

// The wait returns once the writer closes the file, and gives up at the limit while it does not;
// with the lease probe and with the size-and-time fallback. The pause is the programs' own half
// second: the fallback takes a file that did not change during one pause as finished, and on a busy
// machine the writer thread here can go without a turn for a pause much shorter than that.
TEST_F(FolderSources, WaitEndsWhenTheWriterFinishesOrGivesUpAtTheLimit)
{
    const int pauseMs = ExclusiveOpenTiming().pauseMs;
    for (bool lease : {true, false}) {
        SCOPED_TRACE(lease ? "lease probe" : "size and time");
        SetLeaseProbeEnabled(lease);
        TempFolder dir;
        {
            const std::string path = dir.Write("short.fit");
            const auto start = std::chrono::steady_clock::now();
            Writer writer(path, 400, true);
            ASSERT_TRUE(writer.Started());
            EXPECT_TRUE(WaitForExclusiveOpen(path, {pauseMs, 3000}));
            EXPECT_GE(SecondsSince(start), 0.4);
            EXPECT_LT(SecondsSince(start), 2.5);
        }
        {
            const std::string path = dir.Write("long.fit");
            const auto start = std::chrono::steady_clock::now();
            Writer writer(path, 2000, true);
            ASSERT_TRUE(writer.Started());
            EXPECT_FALSE(WaitForExclusiveOpen(path, {pauseMs, 800}));
            EXPECT_GE(SecondsSince(start), 0.8);
            EXPECT_LT(SecondsSince(start), 1.9);
        }
    }
}

TEST_F(FolderSources, WaitGivesUpAtOnceOnAFileThatCannotBeOpened)
{
    TempFolder dir;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForExclusiveOpen(dir.Path("missing.fit"), {500, 10000}));
    EXPECT_LT(SecondsSince(start), 0.4);
    // A file left alone is ready at once, with either probe.
    const std::string path = dir.Write("done.fit");
    SetWriteTime(path, 1600000000);
    for (bool lease : {true, false}) {
        SetLeaseProbeEnabled(lease);
        const auto again = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitForExclusiveOpen(path, {500, 10000}));
        EXPECT_LT(SecondsSince(again), 0.4);
    }
}

TEST_F(FolderSources, NewestImageIsLoaded)
{
    TempFolder dir;
    SetWriteTime(dir.Write("older.txt", "not an image"), 1600000000);
    const std::string copy = dir.Path("frame.fits");
    testsupport::StarFieldParams params;
    params.width = 256;
    params.height = 200;
    params.count = 3;
    ASSERT_TRUE(testsupport::WriteFits(testsupport::MakeStarField(params).image.get(), copy));
    SetWriteTime(copy, 1700000000);
    double scale = 0;
    ImageMeta meta;
    std::string path;
    ImagePtr image(FindNewestImage(dir.Slash(), &scale, &meta, &path, kQuick));
    ASSERT_TRUE(image);
    EXPECT_EQ(path, copy);
    EXPECT_EQ(image->width, 256);
    EXPECT_EQ(image->nChannels, 1);
}
