// Another program that sends one message to a findable window, for the tests in which a window must
// be reached from outside its own process.
// Usage: qrvx_test_sender <title> <message> <wParam> <lParam> [<bound ms>]   sends and waits
//        qrvx_test_sender <title> data <kind> <text> [<bound ms>]           sends a data block
// Prints "completed <result>", "failed" or "timedout" and exits 0; exits 1 when no window has the
// title, 2 on bad arguments.
#include "platform/desktop/core/command_line_send.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    using namespace desktop;
    if (argc < 5 || argc > 6)
        return kExitUsage;
    OutgoingMessage out;
    out.data = std::string(argv[2]) == "data";
    std::optional<uint64_t> message, wParam, kind, bound(5000);
    std::optional<int64_t> lParam;
    if (out.data) {
        kind = ParseUnsignedArgument(argv[3]);
        out.text = argv[4];
    } else {
        message = ParseUnsignedArgument(argv[2]);
        wParam = ParseUnsignedArgument(argv[3]);
        lParam = ParseSignedArgument(argv[4]);
    }
    if (argc > 5)
        bound = ParseUnsignedArgument(argv[5]);
    if (out.data ? !kind : (!message || *message > UINT32_MAX || !wParam || !lParam))
        return kExitUsage;
    if (!bound || *bound > 3600000)
        return kExitUsage;
    if (out.data) {
        out.dataKind = *kind;
    } else {
        out.message = uint32_t(*message);
        out.wParam = *wParam;
        out.lParam = *lParam;
    }
    const auto window = FindWindowByTitle(argv[1]);
    if (!window) {
        std::printf("no window\n");
        return kExitNoWindow;
    }
    std::printf("%s\n", OutcomeText(SendOutgoing(*window, out, std::chrono::milliseconds(*bound))).c_str());
    return kExitSent;
}
