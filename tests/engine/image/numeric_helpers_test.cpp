#include "engine/image/numeric_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>

// The floor of a square root changes only at perfect squares: checking both sides of every square
// k^2 - 1 and k^2 that an int holds (k up to 46340) is as strong as walking all 2^31 inputs.
TEST(ISqrt, ExactFloorOnBothSidesOfEveryPerfectSquare)
{
    int mismatches = 0;
    for (int64_t k = 1; k <= 46340; ++k) {
        const int square = int(k * k);
        if (ISqrt(square) != k && ++mismatches <= 5)
            ADD_FAILURE() << "ISqrt(" << square << ") = " << ISqrt(square) << ", expected " << k;
        if (ISqrt(square - 1) != k - 1 && ++mismatches <= 5)
            ADD_FAILURE() << "ISqrt(" << square - 1 << ") = " << ISqrt(square - 1) << ", expected " << k - 1;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(ISqrt(0), 0);
    EXPECT_EQ(ISqrt(2147395600), 46340);  // the largest square an int holds
    EXPECT_EQ(ISqrt(INT32_MAX), 46340);
}

TEST(ISqrt, NegativeArgumentsGiveMinusOne)
{
    for (int x : {-1, -5, -65536, INT32_MIN})
        EXPECT_EQ(ISqrt(x), -1) << x;
}

// Nothing in this program builds the table: it is complete from the start.
TEST(SqrtTable, HoldsTheIntegerRoots)
{
    const struct { int index; int root; } cases[] = {
        {0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {255, 15}, {256, 16}, {65535, 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(g_SqrtTable[c.index], c.root) << c.index;
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(g_SqrtTable[i], ISqrt(i)) << i;
}
