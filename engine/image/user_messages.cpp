/*
 * Routes each user message to one of three places: the innermost UserMessageCapture of the raising
 * thread, the registered post function when the raiser is not the queue's thread, or the installed
 * hook (standard error without one) on the current thread. Captures chain through a thread-local
 * pointer, so they must end in reverse order of creation on their own thread.
 */
#include "engine/image/user_messages.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

void WriteToStderr(const std::string& caption, const std::string& text, UserMessageKind)
{
    std::fprintf(stderr, "%s: %s\n", caption.empty() ? "Quarvex" : caption.c_str(), text.c_str());
}

std::atomic<UserMessageHook> g_userMessageHook{nullptr};

thread_local UserMessageCapture* t_capture = nullptr;

struct MessageQueue {
    std::mutex lock;
    std::thread::id thread;
    UserMessagePost post = nullptr;
};

MessageQueue& Queue()
{
    static MessageQueue queue;
    return queue;
}

void ShowHere(const std::string& caption, const std::string& text, UserMessageKind kind)
{
    // The hook is loaded once, so a hook swapped meanwhile is either used whole or not at all.
    const UserMessageHook hook = g_userMessageHook.load();
    (hook ? hook : WriteToStderr)(caption, text, kind);
}

}  // namespace

UserMessageHook SetUserMessageHook(UserMessageHook hook)
{
    return g_userMessageHook.exchange(hook);
}

void SetUserMessageQueue(UserMessagePost post)
{
    MessageQueue& q = Queue();
    std::lock_guard<std::mutex> hold(q.lock);
    q.thread = std::this_thread::get_id();
    q.post = post;
}

void ShowUserMessage(const std::string& caption, const std::string& text, UserMessageKind kind)
{
    if (t_capture) {
        t_capture->Keep(caption, text, kind);
        return;
    }
    // The post function is copied under the lock and called after it is released, so posting never
    // holds the queue lock; on the queue's own thread the message is shown directly.
    UserMessagePost post = nullptr;
    {
        MessageQueue& q = Queue();
        std::lock_guard<std::mutex> hold(q.lock);
        if (q.post && q.thread != std::this_thread::get_id())
            post = q.post;
    }
    if (post) {
        // caption and text are captured by value because the raising thread does not wait, and its
        // strings may be gone when the call runs.
        post([caption, text, kind] { ShowHere(caption, text, kind); });
        return;
    }
    ShowHere(caption, text, kind);
}

std::string CriticalErrorText(const std::string& operation, const std::string& step, const std::string& detail)
{
    std::string text = "Critical error has occurred in: " + operation + "\n" + step;
    if (!detail.empty())
        text += "\n" + detail;
    return text;
}

void ReportCriticalError(const std::string& operation, const std::string& step, const std::string& detail)
{
    ShowUserMessage("Quarvex Error", CriticalErrorText(operation, step, detail), UserMessageKind::Error);
}

UserMessageCapture::UserMessageCapture() : outer_(t_capture) { t_capture = this; }

UserMessageCapture::~UserMessageCapture() { t_capture = outer_; }

std::vector<UserMessageCapture::Message> UserMessageCapture::Take()
{
    std::vector<Message> out;
    out.swap(messages_);
    return out;
}

void UserMessageCapture::Keep(const std::string& caption, const std::string& text, UserMessageKind kind)
{
    messages_.push_back(Message{caption, text, kind});
}

void ShowUserMessages(const std::vector<UserMessageCapture::Message>& messages)
{
    for (const UserMessageCapture::Message& m : messages)
        ShowUserMessage(m.caption, m.text, m.kind);
}
