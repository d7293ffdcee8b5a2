#include "engine/image/numeric_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The median as the definition reads: the middle sample of the sorted values, or the mean of the
// two middle samples rounded down.
int SortedMedian(std::vector<uint16_t> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    if (n % 2 == 1)
        return v[n / 2];
    return (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<uint16_t> RandomSamples(std::mt19937& rng, size_t n, int maxValue)
{
    std::uniform_int_distribution<int> d(0, maxValue);
    std::vector<uint16_t> v(n);
    for (auto& s : v)
        s = uint16_t(d(rng));
    return v;
}

}  // namespace

TEST(Median16, SmallCases)
{
    const struct {
        int k;
        std::vector<uint16_t> values;
        int expected;
    } cases[] = {
        {0, {7, 10}, 8},
        {0, {1, 9, 3, 4}, 3},
        {0, {5, 1, 4, 2, 3}, 3},
        {3, {50, 40, 30, 20, 10}, 40},
        {0, {42}, 42},
        {0, {65535, 65535}, 65535},
        {0, {65535, 65534, 65535, 65534}, 65534},
    };
    for (auto c : cases)
        EXPECT_EQ(Median16(c.k, unsigned(c.values.size()), c.values.data()), c.expected);
}

TEST(Median16, NoSamplesOrRankOutsideReadsNothing)
{
    EXPECT_EQ(Median16(0, 0, nullptr), 0);
    uint16_t three[3] = {4, 5, 6};
    EXPECT_EQ(Median16(3, 3, three), 0);
    EXPECT_EQ(Median16(-1, 3, three), 0);
    EXPECT_EQ(MedianHistogram16(nullptr, 0), 0);
}

// Random tables of every size up to 60 and some large ones, odd and even, narrow and full value
// ranges (many ties), against sorting; ranks against the sorted table as well.
TEST(Median16, AgreesWithSorting)
{
    std::mt19937 rng(12345);
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= 60; ++n)
        sizes.push_back(n);
    for (size_t n : {255u, 256u, 1000u, 1001u, 65537u, 100000u})
        sizes.push_back(n);
    for (size_t n : sizes) {
        for (int maxValue : {3, 300, 65535}) {
            auto v = RandomSamples(rng, n, maxValue);
            auto sorted = v;
            std::sort(sorted.begin(), sorted.end());
            auto work = v;
            ASSERT_EQ(Median16(0, unsigned(n), work.data()), SortedMedian(v)) << "n=" << n << " max=" << maxValue;
            if (n % 2 == 1) {
                ASSERT_EQ(MedianHistogram16(v.data(), int(n)), sorted[n / 2]) << n;
            }
            for (size_t k : {size_t(1), n / 3, n - 1}) {
                if (k == 0 || k >= n)
                    continue;
                work = v;
                ASSERT_EQ(Median16(int(k), unsigned(n), work.data()), sorted[k]) << "n=" << n << " k=" << k;
            }
        }
    }
}

TEST(MedianHistogram16, KeepsTheSamplesAndCrossesHighBytes)
{
    const uint16_t values[] = {0x0100, 0x00FF, 0x0101};
    EXPECT_EQ(MedianHistogram16(values, 3), 0x0100);
    EXPECT_EQ(values[0], 0x0100);
    EXPECT_EQ(values[1], 0x00FF);
}
