// Messages that the engine shows to the user go through a hook that the program installs; the engine
// itself has no windows. Without a hook the text goes to standard error. The hook lives with the
// image record so that every engine library can reach it.
#pragma once

#include <functional>
#include <string>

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
