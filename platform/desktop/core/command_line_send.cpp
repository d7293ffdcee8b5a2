/*
 * Turns typed numbers into message parameters and carries out one send. ParseSignedArgument strips
 * a minus and reuses the unsigned parser, then fits the magnitude into int64_t; SendOutgoing
 * chooses a data-block or plain message send from the `data` flag; OutcomeText gives the single
 * printed line.
 */
#include "platform/desktop/core/command_line_send.h"

#include <limits>

namespace desktop {

std::optional<uint64_t> ParseUnsignedArgument(std::string_view text)
{
    unsigned base = 10;
    // Size above 2, so a bare "0x" stays decimal and is rejected at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return std::nullopt;
        // Checked before multiplying: base 10 and digit 6 allow at most (2^64-1-6)/10, and
        // anything above would wrap.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

std::optional<int64_t> ParseSignedArgument(std::string_view text)
{
    // A minus may precede "0x", so "-0x10" gives -16.
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    const std::optional<uint64_t> magnitude = ParseUnsignedArgument(text);
    if (!magnitude)
        return std::nullopt;
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
    if (negative) {
        // The negative side reaches one further: magnitude kMax+1 maps to INT64_MIN, which
        // negating an int64_t could not produce without overflow.
        if (*magnitude > kMax + 1)
            return std::nullopt;
        return *magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min() : -int64_t(*magnitude);
    }
    if (*magnitude > kMax)
        return std::nullopt;
    return int64_t(*magnitude);
}

SendOutcome SendOutgoing(const DesktopWindow& window, const OutgoingMessage& out, std::chrono::milliseconds bound)
{
    // With `data` set, message, wParam and lParam are not sent.
    if (out.data)
        return SendDataToWindow(window.endpoint, out.dataKind, out.text.data(), out.text.size(), bound);
    return SendToWindow(window.endpoint, out.message, out.wParam, out.lParam, bound);
}

std::string OutcomeText(const SendOutcome& outcome)
{
    switch (outcome.status) {
    case SendStatus::Completed:
        return "completed " + std::to_string(outcome.result);
    case SendStatus::TimedOut:
        return "timedout";
    case SendStatus::Failed:
        // Failed falls through to the shared "failed" line, as would any status not listed.
        break;
    }
    return "failed";
}

}  // namespace desktop
