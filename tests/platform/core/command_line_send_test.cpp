// Numbers typed on the command line of the programs that send to another program's window.
#include "platform/desktop/core/command_line_send.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

// The unsigned parser refuses any sign, while the signed one takes a leading '-' before decimal or
// 0x hex. Spaces, '+', exponents, trailing characters and values out of range give nullopt rather
// than a partial or wrapped number.
TEST(CommandLineSendTest, NumbersAreTakenWholeOrNotAtAll)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> asUnsigned;
        std::optional<int64_t> asSigned;
    };
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const Case cases[] = {
        {"32883", 32883, 32883},
        {"0x8091", 0x8091, 0x8091},
        {"0XfF", 255, 255},
        {"0", 0, 0},
        {"-5", std::nullopt, -5},
        {"-0x10", std::nullopt, -16},
        {"18446744073709551615", UINT64_MAX, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"-9223372036854775808", std::nullopt, kMin},
        {"-9223372036854775809", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"0x", std::nullopt, std::nullopt},
        {"12ab", std::nullopt, std::nullopt},
        {" 12", std::nullopt, std::nullopt},
        {"+12", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The text is printed in quotes so that the empty and leading-space cases are visible in a
        // failure.
        EXPECT_EQ(desktop::ParseUnsignedArgument(c.text), c.asUnsigned) << '"' << c.text << '"';
        EXPECT_EQ(desktop::ParseSignedArgument(c.text), c.asSigned) << '"' << c.text << '"';
    }
}

}  // namespace
