#include "engine/sources/folder_watch.h"

#include "tests/engine/sources/folder_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <string>
#include <vector>

using sourcetest::OpenDescriptor;
using sourcetest::OpenDescriptors;
using sourcetest::TempFolder;

namespace {

// Counts the watcher's posts and lets a test wait for them with a bound instead of sleeping. Each
// post also notes whether the marker file existed when it was made: a test proves that nothing
// else posted by making the marker after the changes that must not post, waiting for the marker's
// post, and finding that every post saw the marker.
class PostCounter {
public:
    explicit PostCounter(std::string marker = {}) : marker_(std::move(marker)) {}
    FolderWatch::PostFunction Function()
    {
        return [this] {
            const bool markerSeen = !marker_.empty() && std::filesystem::exists(marker_);
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
            sawMarker_.push_back(markerSeen);
            changed_.notify_all();
        };
    }
    // Waits until more than `seen` posts have arrived or `ms` have passed; returns the count.
    int WaitBeyond(int seen, int ms = 3000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count_ > seen; });
        return count_;
    }
    // Waits (with a bound) for a post made after the marker existed; then returns, for every post
    // so far, whether it saw the marker.
    std::vector<bool> WaitForMarkerPost(int ms = 3000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            return std::find(sawMarker_.begin(), sawMarker_.end(), true) != sawMarker_.end();
        });
        return sawMarker_;
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::string marker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    std::vector<bool> sawMarker_;
};

// True once every inotify queue of this process is empty, that is once the watcher has read every
// change made so far (five seconds at most). A test that makes its marker only then cannot have the
// marker read together with the changes before it.
bool WatcherHasReadEverything()
{
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool empty = true;
        for (const OpenDescriptor& open : OpenDescriptors()) {
            int queued = 0;
            if (open.target == "anon_inode:inotify" && ioctl(open.fd, FIONREAD, &queued) == 0 && queued > 0)
                empty = false;
        }
        if (empty)
            return true;
        if (std::chrono::steady_clock::now() > bound)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

TEST(FolderWatch, CreateRenameAndDeletePost)
{
    struct Step {
        const char* what;
        void (*before)(const TempFolder&);  // made before the watch starts
        void (*act)(const TempFolder&);
    };
    const Step steps[] = {
        {"create", [](const TempFolder&) {}, [](const TempFolder& d) { d.Write("new.fit"); }},
        {"rename", [](const TempFolder& d) { d.Write("new.fit"); },
         [](const TempFolder& d) { std::rename(d.Path("new.fit").c_str(), d.Path("renamed.fit").c_str()); }},
        {"move in",
         [](const TempFolder& d) {
             std::filesystem::create_directory(d.Path("sub"));
             d.Write("sub/inner.fit");
         },
         [](const TempFolder& d) { std::rename(d.Path("sub/inner.fit").c_str(), d.Path("in.fit").c_str()); }},
        {"delete", [](const TempFolder& d) { d.Write("old.fit"); },
         [](const TempFolder& d) { std::filesystem::remove(d.Path("old.fit")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        TempFolder dir;
        step.before(dir);
        PostCounter posts;
        FolderWatch watch(posts.Function());
        EXPECT_EQ(watch.StartFolderWatch(dir.Slash()), 1);
        EXPECT_TRUE(watch.IsRunning());
        step.act(dir);
        EXPECT_GE(posts.WaitBeyond(0), 1);
    }
}

TEST(FolderWatch, ContentsAndSubfoldersDoNotPost)
{
    TempFolder dir;
    std::filesystem::create_directory(dir.Path("sub"));
    dir.Write("existing.fit");
    PostCounter posts(dir.Path("marker.fit"));
    FolderWatch watch(posts.Function());
    watch.StartFolderWatch(dir.Slash());
    // Changes that are not file names of the folder itself, then the marker.
    dir.Write("existing.fit", "new contents");
    dir.Write("sub/inner.fit");
    std::filesystem::create_directory(dir.Path("another"));
    std::filesystem::remove(dir.Path("another"));
    ASSERT_TRUE(WatcherHasReadEverything());
    dir.Write("marker.fit");
    EXPECT_EQ(posts.WaitForMarkerPost(), std::vector<bool>{true});
}

// A writer's close of a file whose name already existed: only a watcher that asks for closed writes
// posts, and reading a file posts nothing with either; starting and stopping leaves no descriptor.
TEST(FolderWatch, AClosedWritePostsOnlyWhenAskedFor)
{
    const size_t before = OpenDescriptors().size();
    for (FolderWatchEvents events : {FolderWatchEvents::Names, FolderWatchEvents::NamesAndClosedWrites}) {
        const bool closes = events == FolderWatchEvents::NamesAndClosedWrites;
        SCOPED_TRACE(closes ? "names and closed writes" : "names");
        TempFolder dir;
        dir.Write("read.fit");
        const int writer = open(dir.Path("frame.fit").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(writer, 0);
        PostCounter posts(dir.Path("marker.fit"));
        FolderWatch watch(posts.Function(), events);
        watch.StartFolderWatch(dir.Slash());
        EXPECT_EQ(watch.Events(), events);
        {
            std::ifstream in(dir.Path("read.fit"));
            std::string text;
            in >> text;
        }
        ASSERT_TRUE(WatcherHasReadEverything());
        EXPECT_EQ(posts.Count(), 0);
        ASSERT_EQ(write(writer, "data", 4), 4);
        close(writer);
        if (closes) {
            EXPECT_GE(posts.WaitBeyond(0), 1);
        } else {
            ASSERT_TRUE(WatcherHasReadEverything());
            dir.Write("marker.fit");
            EXPECT_EQ(posts.WaitForMarkerPost(), std::vector<bool>{true});
        }
    }
    EXPECT_EQ(OpenDescriptors().size(), before);
}

// A watcher that tells closed writes keeps what it saw: a rename inside the folder as the pair of
// its names, a move in or out and a new or deleted name as a change of names, a file closed twice
// once. A file closed last (the marker) shows when everything before it has been kept.
TEST(FolderWatch, AClosedWritesWatcherKeepsRenamesClosesAndNames)
{
    using Renames = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        void (*act)(const TempFolder&);
        bool names;
        Renames renamed;
        std::vector<std::string> closed;
    };
    const auto closeTwice = [](const TempFolder& d) {
        for (int i = 0; i < 2; ++i) {
            const int fd = open(d.Path("log.txt").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "x", 1), 1);
            close(fd);
        }
    };
    const Case cases[] = {
        {"rename inside", [](const TempFolder& d) { std::rename(d.Path("a.fit").c_str(), d.Path("b.fit").c_str()); },
         false, {{"a.fit", "b.fit"}}, {}},
        {"move out", [](const TempFolder& d) { std::rename(d.Path("a.fit").c_str(), d.Path("sub/a.fit").c_str()); },
         true, {}, {}},
        {"move in", [](const TempFolder& d) { std::rename(d.Path("sub/in.fit").c_str(), d.Path("in.fit").c_str()); },
         true, {}, {}},
        {"delete", [](const TempFolder& d) { std::filesystem::remove(d.Path("a.fit")); }, true, {}, {}},
        {"closed twice", closeTwice, false, {}, {"log.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        std::filesystem::create_directory(dir.Path("sub"));
        for (const char* name : {"a.fit", "sub/in.fit", "log.txt", "marker"})
            dir.Write(name);
        PostCounter posts;
        FolderWatch watch(posts.Function(), FolderWatchEvents::NamesAndClosedWrites);
        watch.StartFolderWatch(dir.Slash());
        c.act(dir);
        ASSERT_TRUE(WatcherHasReadEverything());
        { std::ofstream(dir.Path("marker")) << "x"; }
        FolderChanges seen;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::find(seen.closed.begin(), seen.closed.end(), "marker") == seen.closed.end() &&
               std::chrono::steady_clock::now() < bound) {
            seen.Merge(watch.TakeChanges());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::vector<std::string> closed = c.closed;
        closed.push_back("marker");
        EXPECT_EQ(seen.names, c.names);
        EXPECT_EQ(seen.renamed, c.renamed);
        EXPECT_EQ(seen.closed, closed);
        EXPECT_GE(posts.Count(), 1);
    }
}

TEST(FolderWatch, ABurstOfChangesGivesFewPosts)
{
    TempFolder dir;
    PostCounter posts(dir.Path("marker.fit"));
    FolderWatch watch(posts.Function());
    watch.StartFolderWatch(dir.Slash());
    for (int i = 0; i < 200; ++i) dir.Write("burst" + std::to_string(i) + ".fit");
    dir.Write("marker.fit");
    const std::vector<bool> seen = posts.WaitForMarkerPost();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back());
    EXPECT_LT(seen.size(), 20u);
}

TEST(FolderWatch, SwitchingFoldersLeavesOneWatcherAndAnEmptyFolderStopsIt)
{
    TempFolder a, b;
    PostCounter posts(b.Path("marker.fit"));
    FolderWatch watch(posts.Function());
    watch.StartFolderWatch(a.Slash());
    watch.StartFolderWatch(b.Slash());
    EXPECT_EQ(watch.Folder(), b.Slash());
    a.Write("in-a.fit");  // the first folder is no longer watched
    ASSERT_TRUE(WatcherHasReadEverything());
    b.Write("marker.fit");
    EXPECT_EQ(posts.WaitForMarkerPost(), std::vector<bool>{true});

    const auto start = std::chrono::steady_clock::now();
    watch.StartFolderWatch("");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_FALSE(watch.IsRunning());
    // The watching thread has ended (it is joined before StartFolderWatch returns): nothing can post.
    b.Write("after-stop.fit");
    EXPECT_EQ(posts.Count(), 1);
}

TEST(FolderWatch, AFolderThatCannotBeWatchedStartsNothing)
{
    TempFolder dir;
    PostCounter posts;
    FolderWatch watch(posts.Function());
    watch.StartFolderWatch(dir.Path("missing") + "/");
    EXPECT_FALSE(watch.IsRunning());
    watch.StartFolderWatch(dir.Write("plain.fit") + "/");
    EXPECT_FALSE(watch.IsRunning());
}
