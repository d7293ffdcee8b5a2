#include "engine/image/user_messages.h"

#include <cstdio>

namespace {

void WriteToStderr(const std::string& caption, const std::string& text, UserMessageKind)
{
    std::fprintf(stderr, "%s: %s\n", caption.empty() ? "Quarvex" : caption.c_str(), text.c_str());
}

UserMessageHook g_userMessageHook = nullptr;

}  // namespace

UserMessageHook SetUserMessageHook(UserMessageHook hook)
{
    UserMessageHook previous = g_userMessageHook;
    g_userMessageHook = hook;
    return previous;
}

void ShowUserMessage(const std::string& caption, const std::string& text, UserMessageKind kind)
{
    (g_userMessageHook ? g_userMessageHook : WriteToStderr)(caption, text, kind);
}

void ReportCriticalError(const std::string& operation, const std::string& step, const std::string& detail)
{
    std::string text = "Critical error has occurred in: " + operation + "\n" + step;
    if (!detail.empty())
        text += "\n" + detail;
    ShowUserMessage("Quarvex Error", text, UserMessageKind::Error);
}
