#include "engine/image/numeric_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>

// Every non-negative int against the floor of the square root found by counting up in 64 bits.
TEST(ISqrt, ExactFloorOverTheWholeRange)
{
    int64_t root = 0;
    int64_t mismatches = 0;
    for (int64_t x = 0; x <= INT32_MAX; ++x) {
        while ((root + 1) * (root + 1) <= x)
            ++root;
        if (ISqrt(int(x)) != root && ++mismatches <= 5)
            ADD_FAILURE() << "ISqrt(" << x << ") = " << ISqrt(int(x)) << ", expected " << root;
    }
    EXPECT_EQ(mismatches, 0);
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
