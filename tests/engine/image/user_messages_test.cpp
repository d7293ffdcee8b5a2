// User messages raised on a thread other than the one that shows them are handed to its queue.
#include "engine/image/user_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> g_shown;
std::vector<std::thread::id> g_shownOn;
std::vector<std::function<void()>> g_posted;

void Record(const std::string&, const std::string& text, UserMessageKind)
{
    g_shown.push_back(text);
    g_shownOn.push_back(std::this_thread::get_id());
}

void Post(std::function<void()> call) { g_posted.push_back(std::move(call)); }

}  // namespace

TEST(UserMessages, AnotherThreadsMessageIsQueuedAndShownWhereTheQueueRuns)
{
    const UserMessageHook previous = SetUserMessageHook(&Record);
    SetUserMessageQueue(&Post);
    ShowUserMessage("", "here");
    std::thread worker([] { ShowUserMessage("", "from a worker"); });
    worker.join();
    EXPECT_EQ(g_shown, (std::vector<std::string>{"here"}));
    ASSERT_EQ(g_posted.size(), 1u);
    g_posted[0]();  // the queue runs it on this thread
    EXPECT_EQ(g_shown, (std::vector<std::string>{"here", "from a worker"}));
    EXPECT_EQ(g_shownOn[1], std::this_thread::get_id());

    // Without a queue a message is shown where it is raised.
    SetUserMessageQueue(nullptr);
    std::thread direct([] { ShowUserMessage("", "direct"); });
    direct.join();
    EXPECT_EQ(g_shown.back(), "direct");
    EXPECT_NE(g_shownOn.back(), std::this_thread::get_id());
    EXPECT_EQ(g_posted.size(), 1u);
    SetUserMessageHook(previous);
}
