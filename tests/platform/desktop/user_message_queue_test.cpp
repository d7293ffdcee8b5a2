#include "platform/desktop/user_message_queue.h"

#include "engine/image/user_messages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

std::string g_text;
QThread* g_thread = nullptr;

void Record(const std::string&, const std::string& text, UserMessageKind)
{
    g_text = text;
    g_thread = QThread::currentThread();
}

}  // namespace

// A message from a worker thread reaches the hook on the user-interface thread through its event loop.
TEST(UserMessageQueue, WorkerMessagesAreShownOnTheUserInterfaceThread)
{
    const UserMessageHook previous = SetUserMessageHook(&Record);
    QueueUserMessagesToThisThread();
    std::thread worker([] { ShowUserMessage("", "loaded on a worker"); });
    worker.join();
    EXPECT_EQ(g_text, "");  // not shown on the worker
    QDeadlineTimer deadline(5000);
    while (g_text.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(g_text, "loaded on a worker");
    EXPECT_EQ(g_thread, QCoreApplication::instance()->thread());
    SetUserMessageQueue(nullptr);
    SetUserMessageHook(previous);
}
