// Messages that the engine shows to the user go through a hook that the program installs; the engine
// itself has no windows. Without a hook the text goes to standard error. The hook lives with the
// image record so that every engine library can reach it.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class UserMessageKind { Information, Error };

// caption empty: the program's own name.
using UserMessageHook = void (*)(const std::string& caption, const std::string& text, UserMessageKind kind);

// Installs the hook; null restores the default. Returns the previous hook. Any thread.
UserMessageHook SetUserMessageHook(UserMessageHook hook);

// The thread that shows messages and how another thread reaches it: the calling thread becomes the
// one that shows them, and a message raised on any other thread is handed to `post`, which runs the
// call later on this thread (the program's event loop); the raising thread does not wait. Null
// removes the queue: every message is then shown on the thread that raises it (the default).
using UserMessagePost = void (*)(std::function<void()> call);
void SetUserMessageQueue(UserMessagePost post);

// An OK message box with the given caption (empty: the program's name).
void ShowUserMessage(const std::string& caption, const std::string& text,
                     UserMessageKind kind = UserMessageKind::Information);

// The error convention of an operation whose body raised an exception: "Critical error has occurred
// in: " + operation + line break + step, captioned "Quarvex Error", error icon. `detail` (the
// exception's own text), when not empty, follows on a new line.
void ReportCriticalError(const std::string& operation, const std::string& step, const std::string& detail = {});
// The text of that message, for callers that show it themselves.
std::string CriticalErrorText(const std::string& operation, const std::string& step, const std::string& detail = {});

// Messages raised on the creating thread while the object lives are kept, in order, instead of
// shown (nested captures: the innermost keeps them). A worker that runs engine code for a row ahead
// keeps its messages so, and the thread that shows messages shows them when it reaches that row.
class UserMessageCapture {
public:
    struct Message {
        std::string caption;
        std::string text;
        UserMessageKind kind = UserMessageKind::Information;
    };

    UserMessageCapture();
    ~UserMessageCapture();
    UserMessageCapture(const UserMessageCapture&) = delete;
    UserMessageCapture& operator=(const UserMessageCapture&) = delete;

    // The messages kept so far, handed out (the capture keeps catching).
    std::vector<Message> Take();
    void Keep(const std::string& caption, const std::string& text, UserMessageKind kind);

private:
    std::vector<Message> messages_;
    UserMessageCapture* outer_;
};

// Shows kept messages in their order.
void ShowUserMessages(const std::vector<UserMessageCapture::Message>& messages);
