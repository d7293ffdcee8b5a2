// Another program that sends one message to a findable window, for the tests in which a window must
// be reached from outside its own process.
// Usage: qrvx_test_sender <title> <message> <wParam> <lParam> [<bound ms>]   sends and waits
//        qrvx_test_sender <title> data <kind> <text> [<bound ms>]           sends a data block
// Prints "completed <result>", "failed" or "timedout" and exits 0; exits 1 when no window has the
// title, 2 on bad arguments.
#include "platform/desktop/core/desktop_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    const auto window = desktop::FindWindowByTitle(argv[1]);
    if (!window) {
        std::printf("no window\n");
        return 1;
    }
    const std::chrono::milliseconds bound(argc > 5 ? std::atol(argv[5]) : 5000);
    desktop::SendOutcome outcome;
    if (std::strcmp(argv[2], "data") == 0) {
        const std::string text = argv[4];
        outcome = desktop::SendDataToWindow(window->endpoint, std::strtoull(argv[3], nullptr, 0), text.data(),
                                            text.size(), bound);
    } else {
        outcome = desktop::SendToWindow(window->endpoint, uint32_t(std::strtoul(argv[2], nullptr, 0)),
                                        std::strtoull(argv[3], nullptr, 0), std::strtoll(argv[4], nullptr, 0), bound);
    }
    switch (outcome.status) {
    case desktop::SendStatus::Completed:
        std::printf("completed %lld\n", (long long)outcome.result);
        break;
    case desktop::SendStatus::Failed:
        std::printf("failed\n");
        break;
    case desktop::SendStatus::TimedOut:
        std::printf("timedout\n");
        break;
    }
    return 0;
}
