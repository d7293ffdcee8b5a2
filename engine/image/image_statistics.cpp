#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/image/image_operations.h"
#include "engine/image/numeric_helpers.h"
#include "engine/image/parallel_rows.h"

namespace {

bool HasSamples16(const ImageHeader* image)
{
    return image && image->imageData && image->depth == kDepth16U && image->width > 0 && image->height > 0 &&
           image->nChannels > 0;
}

// The rectangle clipped to the image (may come out empty).
Rect ClipToImage(const Rect& r, const ImageHeader* image)
{
    return Rect{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, image->width),
                std::min(r.bottom, image->height)};
}

int Log2(int v)
{
    int s = 0;
    while ((1 << s) < v)
        ++s;
    return s;
}

}  // namespace

void Histogram(const ImageHeader* image, uint32_t* const* histograms, int bins, int channel, const Rect* rect)
{
    if (!histograms || bins < 1 || bins > 65536 || 65536 % bins != 0)
        return;
    const bool perPlane = channel < 0;
    const int planes = (image && perPlane) ? std::max(image->nChannels, 1) : 1;
    for (int k = 0; k < planes; ++k)
        std::fill_n(histograms[k], bins, 0u);
    if (!HasSamples16(image) || channel >= image->nChannels)
        return;
    const Rect area = ClipToImage(rect ? *rect : Rect{0, 0, image->width, image->height}, image);
    if (area.IsEmpty())
        return;
    // Bin widths are powers of two: the bin of a sample is a shift of it.
    const int shift = Log2(65536 / bins);
    for (int k = 0; k < planes; ++k) {
        const int plane = perPlane ? k : channel;
        uint32_t* h = histograms[k];
        for (int y = area.top; y < area.bottom; ++y) {
            const uint16_t* row = Row16(image, y, plane);
            for (int x = area.left; x < area.right; ++x)
                ++h[row[x] >> shift];
        }
    }
}

double PercentileLevel(const ImageHeader* image, float percent, int lowCut)
{
    if (!HasSamples16(image))
        return 0.0;
    std::vector<uint32_t> count(65536);
    uint32_t* histogram = count.data();
    Histogram(image, &histogram, 65536, 0, nullptr);
    int64_t total = int64_t(image->width) * image->height;
    int i = 0;
    while (i < 65535 && count[i] == 0)
        ++i;
    int j = 65535;
    while (j > i && count[j] == 0)
        --j;
    while (i < lowCut && i < j) {
        total -= count[i];
        ++i;
    }
    // Negative, NaN or huge products give no usable count: treat them as 0 or as everything.
    const double wanted = double(total) * double(percent) * 0.01;
    int64_t target = 0;
    if (wanted >= double(total))
        target = total;
    else if (wanted > 0.0)
        target = int64_t(wanted);
    int64_t sum = 0;
    while (sum < target && i < j) {
        sum += count[i + 1];
        ++i;
    }
    return double(i);
}

namespace {

// Below this many samples per band a thread costs more than it saves.
constexpr int64_t kMinBandSamples = 1 << 18;

// The smallest and largest of n samples (zeros left out of the smallest when skipZero; they change
// neither the largest nor the sum) folded into lo and hi, and their sum. Written so that the
// compiler runs several samples per instruction.
__attribute__((optimize("tree-vectorize"), target_clones("avx2", "default"))) void RowExtremes(
    const uint16_t* __restrict row, int n, bool skipZero, int& lo, int& hi, uint64_t& sum)
{
    uint16_t l = 65535, h = 0;
    uint64_t s = 0;
    if (skipZero) {
        for (int x = 0; x < n; ++x) {
            const uint16_t v = row[x];
            l = std::min(l, v == 0 ? uint16_t(65535) : v);
            h = std::max(h, v);
            s += v;
        }
    } else {
        for (int x = 0; x < n; ++x) {
            const uint16_t v = row[x];
            l = std::min(l, v);
            h = std::max(h, v);
            s += v;
        }
    }
    // A row of skipped zeros leaves l at 65535, which never lowers lo.
    lo = std::min(lo, int(l));
    hi = std::max(hi, int(h));
    sum = s;
}

}  // namespace

void MinMax(const ImageHeader* image, float* min, float* max, float* mean, const Rect* rect, int skipZero)
{
    if (!HasSamples16(image))
        return;
    Rect area{0, 0, image->width, image->height};
    if (rect && !rect->IsEmpty())
        area = ClipToImage(*rect, image);
    int lo = 65535, hi = 0;
    double sum = 0.0;
    if (!area.IsEmpty()) {
        // The rows' extremes and sums in bands of rows on several threads; the row sums are then
        // added here in the order of the rows, so the mean is that of a single pass.
        const int64_t rows = int64_t(area.Height()) * image->nChannels;
        std::vector<uint64_t> rowSums(static_cast<size_t>(rows));
        const int bands =
            int(std::clamp<int64_t>(rows * area.Width() / kMinBandSamples, 1, RowWorkerCount()));
        std::vector<int> bandLo(size_t(bands), 65535), bandHi(size_t(bands), 0);
        ForRowBands(0, rows, bands, [&](int b, int64_t r0, int64_t r1) {
            int l = 65535, h = 0;
            for (int64_t r = r0; r < r1; ++r) {
                const int c = int(r / area.Height()), y = area.top + int(r % area.Height());
                RowExtremes(Row16(image, y, c) + area.left, area.Width(), skipZero != 0, l, h, rowSums[size_t(r)]);
            }
            bandLo[size_t(b)] = l;
            bandHi[size_t(b)] = h;
        });
        lo = *std::min_element(bandLo.begin(), bandLo.end());
        hi = *std::max_element(bandHi.begin(), bandHi.end());
        for (const uint64_t rowSum : rowSums)
            sum += double(rowSum);
    }
    const double area1 = area.IsEmpty() ? 0.0 : double(area.Width()) * double(area.Height());
    if (min)
        *min = float(lo);
    if (max)
        *max = float(hi);
    if (mean)
        *mean = area1 > 0.0 ? float(sum / area1) : 0.0f;
}

namespace {

// Median16 of the non-zero samples by counting: the ranks (and so the median) equal those a
// selection over a copy of the samples finds, without copying large rectangles.
int MedianOfCounts(const uint32_t* hist, int64_t n)
{
    auto rank = [hist](int64_t k) {
        int64_t below = 0;
        int v = 0;
        while (below + hist[v] <= k)
            below += hist[v++];
        return v;
    };
    if (n % 2 == 1)
        return rank(n / 2);
    return (rank(n / 2 - 1) + rank(n / 2)) / 2;
}

// Above this many samples a counting pass beats copying and selecting.
constexpr int64_t kCopyLimit = 16384;

}  // namespace

int BackgroundLevel(const ImageHeader* image, Rect& rect)
{
    if (!HasSamples16(image))
        return 0;
    if (rect.IsEmpty()) {
        rect.left -= 5;
        rect.top -= 5;
        rect.right += 5;
        rect.bottom += 5;
    }
    rect.left = std::clamp(rect.left, 0, image->width - 1);
    rect.top = std::clamp(rect.top, 0, image->height - 1);
    rect.right = std::clamp(rect.right, 0, image->width);
    rect.bottom = std::clamp(rect.bottom, 0, image->height);
    if (rect.IsEmpty())
        return 65536;

    const int64_t area = int64_t(rect.Width()) * rect.Height();
    int med, lowest;
    if (area <= kCopyLimit) {
        std::vector<uint16_t> samples;
        samples.reserve(size_t(area));
        for (int y = rect.top; y < rect.bottom; ++y) {
            const uint16_t* row = Row16(image, y);
            for (int x = rect.left; x < rect.right; ++x)
                if (row[x] != 0)
                    samples.push_back(row[x]);
        }
        if (samples.empty())
            return 65536;
        lowest = *std::min_element(samples.begin(), samples.end());
        med = Median16(0, unsigned(samples.size()), samples.data());
    } else {
        std::vector<uint32_t> hist(65536);
        for (int y = rect.top; y < rect.bottom; ++y) {
            const uint16_t* row = Row16(image, y);
            for (int x = rect.left; x < rect.right; ++x)
                ++hist[row[x]];
        }
        hist[0] = 0;
        int64_t n = 0;
        lowest = -1;
        for (int v = 1; v < 65536; ++v) {
            if (hist[v] != 0 && lowest < 0)
                lowest = v;
            n += hist[v];
        }
        if (n == 0)
            return 65536;
        med = MedianOfCounts(hist.data(), n);
    }
    return std::max(med, lowest) + 1;
}

int SafeBackgroundLevel(const ImageHeader* image, Rect& rect)
{
    if (!image)
        return 0;
    return BackgroundLevel(image, rect);
}

void ImageCentroid(const ImageHeader* image, int* x, int* y)
{
    if (!HasSamples16(image))
        return;
    const int64_t w = image->width, h = image->height;
    // 128-bit totals: x-weighted sums of a very wide image can exceed 64 bits.
    __int128 s = 0, sx = 0, sy = 0;
    for (int64_t row = 0; row < h; ++row) {
        const uint16_t* p = Row16(image, int(row));
        int64_t rowSum = 0;
        __int128 rowX = 0;
        for (int64_t col = 0; col < w; ++col) {
            rowSum += p[col];
            rowX += col * p[col];
        }
        s += rowSum;
        sx += rowX;
        sy += __int128(row) * rowSum;
    }
    const int64_t cx = w / 2, cy = h / 2;
    if (s == 0) {
        if (x)
            *x = int(cx);
        if (y)
            *y = int(cy);
        return;
    }
    sx -= __int128(cx) * s;
    sy -= __int128(cy) * s;
    if (x)
        *x = int(cx + int64_t(sx / s));
    if (y)
        *y = int(cy + int64_t(sy / s));
}

int CompareDoubles(const void* a, const void* b)
{
    const double da = *static_cast<const double*>(a);
    const double db = *static_cast<const double*>(b);
    if (da > db)
        return 1;
    if (da < db)
        return -1;
    return 0;
}
