#include "engine/image/numeric_helpers.h"

#include <cstdint>
#include <utility>

namespace {

// The k-th smallest of n samples (0 <= k < n), in place: Hoare-partition selection with the
// current values[k] as pivot.
int SelectRank(uint16_t* values, int64_t n, int64_t k)
{
    int64_t l = 0, r = n - 1;
    while (l < r) {
        const uint16_t pivot = values[k];
        int64_t i = l, j = r;
        do {
            while (values[i] < pivot)
                ++i;
            while (pivot < values[j])
                --j;
            if (i <= j) {
                std::swap(values[i], values[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j < k)
            l = i;
        if (k < i)
            r = j;
    }
    return values[k];
}

// The samples of 0-based ranks k and k + 1 (k + 1 < n), by two 256-bin histogram passes:
// the high byte first, then the low byte among the samples with that high byte.
// Reads the samples without reordering them.
int HistogramRank(const uint16_t* values, int64_t n, int64_t k)
{
    int64_t hist[256] = {};
    for (int64_t s = 0; s < n; ++s)
        ++hist[values[s] >> 8];
    const int64_t target = k + 1;
    int64_t sum = 0;
    int h = -1;
    while (sum < target && h < 255)
        sum += hist[++h];
    sum -= hist[h];
    for (int64_t& c : hist)
        c = 0;
    for (int64_t s = 0; s < n; ++s)
        if ((values[s] >> 8) == h)
            ++hist[values[s] & 0xFF];
    int l = -1;
    while (sum < target && l < 255)
        sum += hist[++l];
    return h * 256 + l;
}

// Ranks k and k + 1 of the n samples from a full 16-bit histogram (one pass, no reordering).
std::pair<int, int> HistogramRankPair(const uint16_t* values, int64_t n, int64_t k)
{
    static thread_local uint32_t hist[65536];
    for (uint32_t& c : hist)
        c = 0;
    for (int64_t s = 0; s < n; ++s)
        ++hist[values[s]];
    int64_t below = 0;
    int v = 0;
    while (below + hist[v] <= k)
        below += hist[v++];
    int lower = v;
    if (below + hist[v] <= k + 1) {
        ++v;
        while (hist[v] == 0)
            ++v;
    }
    return {lower, v};
}

constexpr int64_t kSelectionLimit = 25;
// Counts up to which a 32-bit histogram cell cannot overflow.
constexpr int64_t kHistogramPairLimit = int64_t(UINT32_MAX);

}  // namespace

int MedianHistogram16(const uint16_t* values, int n)
{
    if (n <= 0 || !values)
        return 0;
    return HistogramRank(values, n, n / 2);
}

int Median16(int k, unsigned n, uint16_t* values)
{
    const int64_t count = n;
    if (count == 0 || !values || k < 0 || k >= count)
        return 0;
    if (k == 0) {
        if (count % 2 == 0) {
            if (count == 2)
                return (values[0] + values[1]) / 2;
            const int64_t mid = count / 2 - 1;
            // Large even counts: both middle samples from one histogram pass instead of two
            // selections; the ranks, and so the result, are the same.
            if (count > kSelectionLimit && count <= kHistogramPairLimit) {
                const auto [lo, hi] = HistogramRankPair(values, count, mid);
                return (lo + hi) / 2;
            }
            const int lo = SelectRank(values, count, mid);
            const int hi = SelectRank(values, count, mid + 1);
            return (lo + hi) / 2;
        }
        if (count > kSelectionLimit)
            return HistogramRank(values, count, count / 2);
        return SelectRank(values, count, count / 2);
    }
    return SelectRank(values, count, k);
}
