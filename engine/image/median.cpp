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

// The sample of 0-based rank k (k < n), by two 256-bin histogram passes: the high byte first,
// then the low byte among the samples with that high byte. Reads the samples without reordering
// them. Each pass counts into four interleaved histograms so that runs of equal bytes do not
// wait on one counter.
int HistogramRank(const uint16_t* values, int64_t n, int64_t k)
{
    int64_t hist[4][257] = {};
    int64_t s = 0;
    for (; s + 4 <= n; s += 4) {
        ++hist[0][values[s] >> 8];
        ++hist[1][values[s + 1] >> 8];
        ++hist[2][values[s + 2] >> 8];
        ++hist[3][values[s + 3] >> 8];
    }
    for (; s < n; ++s)
        ++hist[0][values[s] >> 8];
    auto bin = [&hist](int b) { return hist[0][b] + hist[1][b] + hist[2][b] + hist[3][b]; };
    const int64_t target = k + 1;
    int64_t sum = 0;
    int h = -1;
    while (sum < target && h < 255)
        sum += bin(++h);
    sum -= bin(h);

    // Samples of another high byte count into the spare bin 256.
    for (auto& part : hist)
        for (int64_t& c : part)
            c = 0;
    auto lowBin = [h](uint16_t v) { return (v >> 8) == h ? (v & 0xFF) : 256; };
    for (s = 0; s + 4 <= n; s += 4) {
        ++hist[0][lowBin(values[s])];
        ++hist[1][lowBin(values[s + 1])];
        ++hist[2][lowBin(values[s + 2])];
        ++hist[3][lowBin(values[s + 3])];
    }
    for (; s < n; ++s)
        ++hist[0][lowBin(values[s])];
    int l = -1;
    while (sum < target && l < 255)
        sum += bin(++l);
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

// Odd counts above this take the two-pass histogram instead of selection.
constexpr int64_t kSelectionLimit = 25;
// Counts above this take one full 16-bit histogram (clearing it costs less than the passes it
// saves), up to the count that a 32-bit cell can hold.
constexpr int64_t kFullHistogramFrom = 65536;
constexpr int64_t kFullHistogramLimit = int64_t(UINT32_MAX);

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
    if (k != 0)
        return SelectRank(values, count, k);
    // Very large counts: the middle sample(s) from one pass over a full 16-bit histogram. The
    // ranks, and so the result, are those that selection or the two-pass histogram would find.
    if (count > kFullHistogramFrom && count <= kFullHistogramLimit) {
        const auto [lo, hi] = HistogramRankPair(values, count, (count - 1) / 2);
        return count % 2 ? lo : (lo + hi) / 2;
    }
    if (count % 2 == 0) {
        if (count == 2)
            return (values[0] + values[1]) / 2;
        const int64_t mid = count / 2 - 1;
        const int lo = SelectRank(values, count, mid);
        const int hi = SelectRank(values, count, mid + 1);
        return (lo + hi) / 2;
    }
    if (count > kSelectionLimit)
        return HistogramRank(values, count, count / 2);
    return SelectRank(values, count, count / 2);
}
