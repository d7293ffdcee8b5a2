// One message sent to another program's window from a command-line program (tools/qrvx-command and
// the tests' sender): numbers read as they are typed, the send with its bound, and the line and exit
// code that report how it went.
#pragma once

#include "platform/desktop/core/desktop_client.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// Exit codes of such a program.
constexpr int kExitSent = 0;      // the message went out; the printed line tells how it ended
constexpr int kExitNoWindow = 1;  // no window has the title
constexpr int kExitUsage = 2;     // the arguments are not understood

// A whole number as typed: decimal digits, or hexadecimal ones after "0x"; a leading minus only for
// the signed form. Nothing else (no blanks, no trailing text, nothing out of range).
std::optional<uint64_t> ParseUnsignedArgument(std::string_view text);
std::optional<int64_t> ParseSignedArgument(std::string_view text);

// What to send: a message with its two parameters, or (data set) a data block of `dataKind`.
struct OutgoingMessage {
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    bool data = false;
    uint64_t dataKind = 0;
    std::string text;
};

// Sends to the window and waits at most `bound` for its answer; the line to print: "completed
// <result>", "failed" (the window is gone or refused it) or "timedout" (it is still at it).
SendOutcome SendOutgoing(const DesktopWindow& window, const OutgoingMessage& out, std::chrono::milliseconds bound);
std::string OutcomeText(const SendOutcome& outcome);

}  // namespace desktop
