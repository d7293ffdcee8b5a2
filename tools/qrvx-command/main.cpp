// qrvx-command: runs one of Quarvex's commands from a shell by sending its id to Quarvex's main
// window, as a menu item runs it. Some commands stand in no menu; this is how a user reaches them.
#include "platform/desktop/core/command_line_send.h"
#include "platform/desktop/messages.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char kUsage[] =
    "Usage: qrvx-command [--title TITLE] [--wait SECONDS] COMMAND-ID\n"
    "Sends the command COMMAND-ID to Quarvex's main window, which runs it as a menu item would (on the\n"
    "marked images of its list), and waits up to SECONDS (10 by default) for it to finish; a command\n"
    "that opens a dialog goes on after that. The window is the newest one titled \"Quarvex <version>\"\n"
    "of this user, or the one titled TITLE.\n"
    "Commands that no menu offers:\n"
    "  32883  optical workbench (aberrations, point-spread image, Strehl ratio) of the marked images\n"
    "  32880  wavefront map of the marked images       32881  point-spread map of the marked images\n"
    "  32918  create a field flattener from the marked images\n"
    "  32903  load a field flattener (*.cff)\n"
    "  32910  flatten each marked image in a correction dialog\n"
    "  32905  defocused-star (donut) analysis of each marked image\n"
    "  32911  flat-frame analysis of the marked flat frames\n"
    "  32913  send the marked images' path, FWHM and aspect to the window \"QRVXS:Link\"\n"
    "Prints what became of the command, and exits with:\n"
    "  0  \"completed 0\": Quarvex ran the command\n"
    "  1  \"no window: ...\": no Quarvex window is there, or \"no answer: ...\": a window that may be\n"
    "     Quarvex's does not answer (its program is stopped or not responding); nothing was sent\n"
    "  2  the arguments are not understood\n"
    "  3  \"not run: ...\": Quarvex did not run the command (it has no such command, or one of its commands,\n"
    "     dialogs or message boxes is still open), or \"failed: ...\": it went away before it answered\n"
    "  4  \"timedout: ...\": no answer within SECONDS; the command may still be running in Quarvex (a dialog\n"
    "     of it may be open), or Quarvex has stopped answering\n";

// Exit codes besides desktop::kExitNoWindow and desktop::kExitUsage.
constexpr int kExitTaken = 0;
constexpr int kExitNotRun = 3;
constexpr int kExitNoAnswer = 4;

// "Quarvex " and a version of digits and dots: the main window (not "Quarvex Viewer - ..." and the
// other windows of the program).
bool IsMainWindowTitle(std::string_view title)
{
    constexpr std::string_view prefix = "Quarvex ";
    if (title.substr(0, prefix.size()) != prefix || title.size() == prefix.size())
        return false;
    const std::string_view version = title.substr(prefix.size());
    if (version.front() < '0' || version.front() > '9')
        return false;
    return version.find_first_not_of("0123456789.") == std::string_view::npos;
}

int Usage(const char* problem)
{
    if (problem)
        std::fprintf(stderr, "qrvx-command: %s\n", problem);
    std::fputs(kUsage, problem ? stderr : stdout);
    return desktop::kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace desktop;
    const char* title = nullptr;
    uint64_t waitSeconds = 10;
    std::optional<uint64_t> id;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(nullptr);
            return 0;
        }
        if ((arg == "--title" || arg == "--wait") && i + 1 < argc) {
            const char* value = argv[++i];
            if (arg == "--title") {
                title = value;
                continue;
            }
            const std::optional<uint64_t> seconds = ParseUnsignedArgument(value);
            if (!seconds || *seconds > 3600)
                return Usage("--wait takes a number of seconds up to 3600");
            waitSeconds = *seconds;
            continue;
        }
        if (id || arg.substr(0, 1) == "-")
            return Usage(("unexpected argument: " + std::string(arg)).c_str());
        id = ParseUnsignedArgument(arg);
        // The id stands in the low word of the message's wParam.
        if (!id || *id == 0 || *id > 0xFFFF)
            return Usage(("not a command id (1 to 65535): " + std::string(arg)).c_str());
    }
    if (!id)
        return Usage("no command id given");

    // A window that does not answer the question for its title may be the one looked for (a
    // stopped Quarvex): that is not the same as none being there.
    bool unanswered = false;
    const std::optional<DesktopWindow> window =
        title ? FindWindowByTitle(title, &unanswered) : FindWindowWhere(IsMainWindowTitle, &unanswered);
    if (!window) {
        // A window that does not answer shows no title: it may be Quarvex's, or another program's.
        if (unanswered)
            std::printf("no answer: a window that may be %s does not answer (its program is stopped or not "
                        "responding); the command was not sent\n",
                        title ? title : "Quarvex's");
        else
            std::printf("no window: %s\n", title ? title : "Quarvex is not running");
        return kExitNoWindow;
    }
    OutgoingMessage out;
    out.message = WM_COMMAND;
    out.wParam = *id;
    const SendOutcome outcome = SendOutgoing(*window, out, std::chrono::seconds(waitSeconds));
    switch (outcome.status) {
    case SendStatus::Completed:
        if (outcome.result == kCommandNotRun) {
            std::printf("not run: Quarvex did not run command %u (it has no such command, or one of its commands, "
                        "dialogs or message boxes is still open)\n",
                        unsigned(*id));
            return kExitNotRun;
        }
        std::printf("%s\n", OutcomeText(outcome).c_str());
        return kExitTaken;
    case SendStatus::TimedOut:
        std::printf("timedout: no answer within %u s: the command may still be running in Quarvex (a dialog of it "
                    "may be open), or Quarvex has stopped answering\n",
                    unsigned(waitSeconds));
        return kExitNoAnswer;
    case SendStatus::Failed:
        break;
    }
    std::printf("failed: the window went away or refused the message before it answered; the command did not "
                "finish\n");
    return kExitNotRun;
}
