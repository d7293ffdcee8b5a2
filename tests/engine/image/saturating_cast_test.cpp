/*
 * Checks TruncToInt and TruncToSample against one table of doubles: both truncate toward zero,
 * clamp to the int range or to 0..65535, and map NaN to 0.
 */
#include "engine/image/saturating_cast.h"

#include <gtest/gtest.h>

#include <limits>

TEST(SaturatingCast, TruncatesTowardZeroAndStopsAtTheLimits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        int asInt;
        uint16_t asSample;
    };
    // -1.9 becoming -1 shows truncation rather than flooring; the sample form still clamps it to
    // 0.
    const Case cases[] = {
        {nan, 0, 0},
        {-inf, INT_MIN, 0},
        {-3e9, INT_MIN, 0},
        {-1.9, -1, 0},
        {-0.5, 0, 0},
        {0.999, 0, 0},
        {1.5, 1, 1},
        {65534.999, 65534, 65534},
        {65535.0, 65535, 65535},
        {70000.7, 70000, 65535},
        {2147483646.9, 2147483646, 65535},
        {3e9, INT_MAX, 65535},
        {inf, INT_MAX, 65535},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TruncToInt(c.v), c.asInt) << c.v;
        EXPECT_EQ(TruncToSample(c.v), c.asSample) << c.v;
    }
}
