#include "engine/sources/folder_watch.h"

#include "tests/engine/sources/folder_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

using sourcetest::TempFolder;

namespace {

// Counts the watcher's posts and lets a test wait for them with a bound instead of sleeping.
class PostCounter {
public:
    FolderWatch::PostFunction Function()
    {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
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
    int Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// How long a test waits to be sure that no post comes: well past the 100 ms pause.
constexpr int kQuietMs = 400;

}  // namespace

TEST(FolderWatch, CreateRenameAndDeletePostButContentsAndSubfoldersDoNot)
{
    TempFolder dir;
    std::filesystem::create_directory(dir.Path("sub"));
    dir.Write("existing.fit");
    PostCounter posts;
    FolderWatch watch(posts.Function());
    EXPECT_EQ(watch.StartFolderWatch(dir.Slash()), 1);
    EXPECT_TRUE(watch.IsRunning());

    // Changes that are not file names of the folder itself.
    dir.Write("existing.fit", "new contents");
    dir.Write("sub/inner.fit");
    std::filesystem::create_directory(dir.Path("another"));
    std::filesystem::remove(dir.Path("another"));
    EXPECT_EQ(posts.WaitBeyond(0, kQuietMs), 0);

    struct Step {
        const char* what;
        void (*act)(const TempFolder&);
    };
    const Step steps[] = {
        {"create", [](const TempFolder& d) { d.Write("new.fit"); }},
        {"rename", [](const TempFolder& d) { std::rename(d.Path("new.fit").c_str(), d.Path("renamed.fit").c_str()); }},
        {"move in", [](const TempFolder& d) { std::rename(d.Path("sub/inner.fit").c_str(), d.Path("in.fit").c_str()); }},
        {"delete", [](const TempFolder& d) { std::filesystem::remove(d.Path("renamed.fit")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past the pause of the last post
        const int before = posts.Count();
        step.act(dir);
        EXPECT_GT(posts.WaitBeyond(before), before);
    }
}

TEST(FolderWatch, ABurstOfChangesGivesFewPosts)
{
    TempFolder dir;
    PostCounter posts;
    FolderWatch watch(posts.Function());
    watch.StartFolderWatch(dir.Slash());
    for (int i = 0; i < 200; ++i) dir.Write("burst" + std::to_string(i) + ".fit");
    EXPECT_GE(posts.WaitBeyond(0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    EXPECT_LT(posts.Count(), 20);
}

TEST(FolderWatch, SwitchingFoldersLeavesOneWatcherAndAnEmptyFolderStopsIt)
{
    TempFolder a, b;
    PostCounter posts;
    FolderWatch watch(posts.Function());
    watch.StartFolderWatch(a.Slash());
    watch.StartFolderWatch(b.Slash());
    EXPECT_EQ(watch.Folder(), b.Slash());
    a.Write("in-a.fit");
    EXPECT_EQ(posts.WaitBeyond(0, kQuietMs), 0);
    b.Write("in-b.fit");
    EXPECT_EQ(posts.WaitBeyond(0), 1);

    const auto start = std::chrono::steady_clock::now();
    watch.StartFolderWatch("");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_FALSE(watch.IsRunning());
    b.Write("after-stop.fit");
    EXPECT_EQ(posts.WaitBeyond(1, kQuietMs), 1);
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
