/*
 * Checks that CAtof, CAtoi and CFormat use a point as the decimal mark while a decimal-comma
 * locale is active, then restores the process locale.
 */
#include "engine/image/c_number.h"

#include <gtest/gtest.h>

#include <clocale>

TEST(CNumber, ParsesAndFormatsAsTheCLocaleWhateverTheProcessLocale)
{
    // A decimal-comma locale, when the machine has one; the C functions must not follow it.
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The name is copied because a later setlocale call may overwrite the string the earlier call
    // returned.
    std::string saved = old ? old : "C";
    bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
    EXPECT_DOUBLE_EQ(CAtof("626.855"), 626.855);
    EXPECT_DOUBLE_EQ(CAtof("  -3.5e2xyz"), -350.0);
    EXPECT_EQ(CAtof("abc"), 0.0);
    EXPECT_EQ(CAtoi(" 42abc"), 42);
    EXPECT_EQ(CAtoi("-7"), -7);
    EXPECT_EQ(CAtoi("x"), 0);
    // Input beyond int range clamps to INT_MAX.
    EXPECT_EQ(CAtoi("99999999999"), INT_MAX);
    EXPECT_EQ(CFormat("%lf", 1.5), "1.500000");
    EXPECT_EQ(CFormat("%d|%.2f", 3, 0.125), "3|0.12");
    std::setlocale(LC_ALL, saved.c_str());
    // The skip is reported only after the checks, so they have still run in the C locale.
    if (!comma)
        GTEST_SKIP() << "no decimal-comma locale installed; parsed in the C locale only";
}
