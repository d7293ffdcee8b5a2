// Whole-image figures: FWHM, aspect ratio, background and star count from the detected and
// filtered stars; a contrast-to-noise figure from flat 3 x 3 patches; the centre and bright/dark
// offset of a defocused star (donut).
#include "engine/image/image_operations.h"
#include "engine/image/interpolation.h"
#include "engine/image/numeric_helpers.h"
#include "engine/measure/engine_hooks.h"
#include "engine/measure/image_analyzer.h"
#include "engine/measure/star_search.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// An aspect ratio as the 16-bit whole percent the median works on: truncated, within 0..65535.
uint16_t AspectToU16(double aspect)
{
    if (!(aspect < 65535.0))
        return 65535;  // also NaN
    if (!(aspect > 0.0))
        return 0;
    return static_cast<uint16_t>(aspect);
}

}  // namespace

Rect ImageAnalyzer::MeasureArea(int width, int height)
{
    return (width > 400 && height > 400) ? Rect{1, 1, width - 1, height - 1} : Rect{0, 0, width, height};
}

bool ImageAnalyzer::MeasureImage(const ImageHeader* image, double* fwhm, double* aspect, float* background, int* count,
                                 StarSearch* search)
{
    if (!image || !image->imageData)
        return false;
    ImagePtr grey;
    const ImageHeader* img = image;
    if (image->nChannels >= 2) {
        grey.reset(ToGrayscale(image));
        if (!grey)
            throw std::bad_alloc();
        img = grey.get();
    }
    Rect area = MeasureArea(img->width, img->height);

    int n = 3000;
    StarRecord* raw = nullptr;
    const Rect searched = area;
    const bool found = extractStars(img, &n, &raw, 30, &area, true, background, nullptr);
    std::unique_ptr<StarRecord[]> stars(found ? raw : nullptr);
    if (search) {
        *search = StarSearch{};
        search->image = image;
        search->width = image->width;
        search->height = image->height;
        search->area = searched;
        search->wanted = 3000;
        search->maxWidth = 30;
        search->refill = true;
        search->snThreshold = snThreshold;
        search->kernel = GetInterpolationKernel();
        search->found = found;
        if (found && n > 0)
            search->stars.assign(stars.get(), stars.get() + n);
    }
    if (!found) {
        *count = 0;
        return false;
    }
    if (n == 0) {
        *count = 0;
        return false;
    }
    medianFWHM(stars.get(), &n);
    medianBlocks(img, stars.get(), &n);
    *count = n;
    if (n == 0)
        return false;

    double sum = 0;
    if (n > 10) {
        const int half = n / 2;
        for (int i = n - half; i < n; ++i)
            sum += stars[i].fwhm;
        *fwhm = sum / half;
    } else {
        for (int i = 0; i < n; ++i)
            sum += stars[i].fwhm;
        *fwhm = sum / n;
    }

    std::vector<uint16_t> aspects(n);
    for (int i = 0; i < n; ++i)
        aspects[i] = AspectToU16(stars[i].aspect);
    *aspect = Median16(0, static_cast<unsigned>(n), aspects.data());
    return *fwhm > 0.5;
}

namespace {

typedef double Double4 __attribute__((vector_size(32)));
typedef double Double4Unaligned __attribute__((vector_size(32), aligned(8), may_alias));
typedef int64_t Mask4 __attribute__((vector_size(32)));
typedef int64_t Mask4Unaligned __attribute__((vector_size(32), aligned(8), may_alias));

// The figures of one row of 3 x 3 patches (rows: the three sample rows as doubles from the column
// left of the first patch): var[i] is patch i's variance, its squared deviations from its mean
// summed over the nine samples in reading order (up-left .. down-right) and divided by 9, exactly
// as the per-patch formula does. A patch counts as background when flatBackground[i] (flat, centre
// below the limit) and its variance is not 0; its mean and variance are then added to bgMeanSum
// and bgVarSum, else +0.0 is: a sum of non-negative values that starts at +0.0 is left unchanged,
// to the bit, by adding +0.0, so the sums take every patch in reading order without a test, each
// on its own chain. Adds the row's background patches to nb. Four patches at a time, each lane
// with the scalar operations in the same order.
__attribute__((target_clones("avx2", "default"))) void PatchFigures(
    const double* const rows[3], int n, const double* __restrict mean, const int64_t* __restrict flatBackground,
    double* __restrict var, double& bgMeanSum, double& bgVarSum, int64_t& nb)
{
    double meanSum = bgMeanSum, varSum = bgVarSum;
    const double ninth = 0.1111111111111111;
    const double* __restrict a = rows[0] + 1;
    const double* __restrict b = rows[1] + 1;
    const double* __restrict c = rows[2] + 1;
    const Double4 zero = {0, 0, 0, 0};
    Mask4 count = {0, 0, 0, 0};
    int i = 0;
#define QRVX_LOAD4(p) (*reinterpret_cast<const Double4Unaligned*>(p))
    for (; i + 4 <= n; i += 4) {
        const Double4 m = QRVX_LOAD4(mean + i);
        const Double4 d0 = QRVX_LOAD4(a + i - 1) - m, d1 = QRVX_LOAD4(a + i) - m, d2 = QRVX_LOAD4(a + i + 1) - m;
        const Double4 d3 = QRVX_LOAD4(b + i - 1) - m, d4 = QRVX_LOAD4(b + i) - m, d5 = QRVX_LOAD4(b + i + 1) - m;
        const Double4 d6 = QRVX_LOAD4(c + i - 1) - m, d7 = QRVX_LOAD4(c + i) - m, d8 = QRVX_LOAD4(c + i + 1) - m;
        Double4 sq = zero;
        sq += d0 * d0;
        sq += d1 * d1;
        sq += d2 * d2;
        sq += d3 * d3;
        sq += d4 * d4;
        sq += d5 * d5;
        sq += d6 * d6;
        sq += d7 * d7;
        sq += d8 * d8;
        const Double4 v = sq * ninth;
        *reinterpret_cast<Double4Unaligned*>(var + i) = v;
        const Mask4 isBg = *reinterpret_cast<const Mask4Unaligned*>(flatBackground + i) & (v != zero);
        const Double4 bm = (Double4)((Mask4)m & isBg), bv = (Double4)((Mask4)v & isBg);
        // The sums take the four patches one after the other; the next patches' figures are
        // worked out while these adds wait on each other.
        meanSum += bm[0];
        meanSum += bm[1];
        meanSum += bm[2];
        meanSum += bm[3];
        varSum += bv[0];
        varSum += bv[1];
        varSum += bv[2];
        varSum += bv[3];
        count -= isBg;  // the masks are -1 where true
    }
#undef QRVX_LOAD4
    int64_t bgs = count[0] + count[1] + count[2] + count[3];
    for (; i < n; ++i) {
        const double m = mean[i];
        const double d0 = a[i - 1] - m, d1 = a[i] - m, d2 = a[i + 1] - m;
        const double d3 = b[i - 1] - m, d4 = b[i] - m, d5 = b[i + 1] - m;
        const double d6 = c[i - 1] - m, d7 = c[i] - m, d8 = c[i + 1] - m;
        double sq = 0.0;
        sq += d0 * d0;
        sq += d1 * d1;
        sq += d2 * d2;
        sq += d3 * d3;
        sq += d4 * d4;
        sq += d5 * d5;
        sq += d6 * d6;
        sq += d7 * d7;
        sq += d8 * d8;
        const double v = sq * ninth;
        var[i] = v;
        const bool isBg = flatBackground[i] != 0 && v != 0.0;
        meanSum += isBg ? m : 0.0;
        varSum += isBg ? v : 0.0;
        bgs += isBg;
    }
    nb += bgs;
    bgMeanSum = meanSum;
    bgVarSum = varSum;
}

// n samples as doubles (exact), so that each sample is converted once rather than once for each
// of the nine patches it belongs to.
__attribute__((optimize("tree-vectorize"), target_clones("avx2", "default"))) void SamplesToDouble(
    const uint16_t* __restrict in, int n, double* __restrict out)
{
    for (int i = 0; i < n; ++i)
        out[i] = double(in[i]);
}

// Per column x0 .. x0 + n - 1 of three rows: the smallest, the largest and the sum of its three
// samples.
__attribute__((optimize("tree-vectorize"), target_clones("avx2", "default"))) void ColumnExtremes(
    const uint16_t* const rows[3], int x0, int n, uint16_t* __restrict lo, uint16_t* __restrict hi,
    int32_t* __restrict sum)
{
    const uint16_t* __restrict a = rows[0] + x0;
    const uint16_t* __restrict b = rows[1] + x0;
    const uint16_t* __restrict c = rows[2] + x0;
    for (int i = 0; i < n; ++i) {
        lo[i] = std::min(a[i], std::min(b[i], c[i]));
        hi[i] = std::max(a[i], std::max(b[i], c[i]));
        sum[i] = int32_t(a[i]) + int32_t(b[i]) + int32_t(c[i]);
    }
}

// Per patch i (columns i .. i + 2 of the column figures, centre sample c = centre[i]): flat when
// each of its samples lies within 20 noise units of the centre, and the mean of its nine samples.
// The noise of c is floor(sqrt(c)) (the noise table), so with d the farthest sample's distance
// from c and k = ceil(d / 20), d <= 20 floor(sqrt(c)) exactly when k <= floor(sqrt(c)), that is
// when k * k <= c: no table lookup, so that the compiler can run several patches per instruction.
// flatBackground[i]: -1 for a flat patch whose centre lies below limit, else 0. Returns how many
// flat patches have their centre from limit up and below saturation (signal, when their variance
// is not 0 and their mean lies below saturation).
__attribute__((optimize("tree-vectorize"), target_clones("avx2", "default"))) int FlatPatches(
    const uint16_t* __restrict centre, int n, const uint16_t* __restrict lo, const uint16_t* __restrict hi,
    const int32_t* __restrict sum, int32_t limit, int32_t saturation, uint8_t* __restrict flat,
    int64_t* __restrict flatBackground, double* __restrict mean)
{
    for (int i = 0; i < n; ++i)
        mean[i] = double(sum[i] + sum[i + 1] + sum[i + 2]) * 0.1111111111111111;
    int32_t signal = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t c = centre[i];
        const int32_t mn = std::min(lo[i], std::min(lo[i + 1], lo[i + 2]));
        const int32_t mx = std::max(hi[i], std::max(hi[i + 1], hi[i + 2]));
        const int32_t d = std::max(c - mn, mx - c);  // mn <= c <= mx: the patch holds c
        const int32_t k = (d + 19) / 20;
        const int32_t f = k * k <= c;
        flat[i] = uint8_t(f);
        flatBackground[i] = -int64_t(f & (c < limit));
        signal += f & (c >= limit) & (c < saturation);
    }
    return signal;
}

}  // namespace

double ImageAnalyzer::ContrastToNoise(const ImageHeader* image, unsigned level, const Rect* area)
{
    if (!image || !image->imageData)
        return 0.0;
    const int width = image->width, height = image->height;
    // The patches reach one pixel beyond the area, which must therefore keep one pixel from the edge.
    Rect r = area ? *area : Rect{1, 1, width - 1, height - 1};
    r.left = std::max(r.left, 1);
    r.top = std::max(r.top, 1);
    r.right = std::min(r.right, width - 1);
    r.bottom = std::min(r.bottom, height - 1);
    if (r.left >= r.right || r.top >= r.bottom)
        return 0.0;

    const int saturation = GetSaturationLevel();
    const unsigned lv = std::min(level, 65535u);
    const int64_t limit = int64_t(level) + 20 * int64_t(g_SqrtTable[lv]);

    // Per row: the column minimum, maximum and sum of the three rows for columns left-1 .. right, so
    // that each patch's flatness test and sum take three columns instead of nine samples.
    const int n = r.right - r.left;
    const size_t columns = static_cast<size_t>(n);
    std::vector<uint16_t> colMin(columns + 2), colMax(columns + 2);
    std::vector<int32_t> colSum(columns + 2);
    std::vector<double> mean(columns), var(columns);
    std::vector<uint8_t> flat(columns);
    std::vector<int64_t> flatBackground(columns);
    // The three rows of the patches as doubles, columns left-1 .. right, kept as a ring: each row
    // is converted once.
    std::vector<double> rowRing(3 * (columns + 2));
    auto ringRow = [&](int y) { return rowRing.data() + size_t((y % 3 + 3) % 3) * (columns + 2); };
    for (int y = r.top - 1; y < r.top + 1; ++y)
        SamplesToDouble(Row16(image, y, 0) + r.left - 1, n + 2, ringRow(y));
    // A limit beyond every sample makes every patch background, as it does compared in 64 bits.
    const int32_t limit32 = int32_t(std::min<int64_t>(limit, 65536));

    double bgMean = 0, bgVar = 0, sigMean = 0, sigVar = 0;
    int64_t nb = 0, ns = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        const uint16_t* const rows[3] = {Row16(image, y - 1, 0), Row16(image, y, 0), Row16(image, y + 1, 0)};
        const uint16_t* centre = rows[1] + r.left;
        ColumnExtremes(rows, r.left - 1, n + 2, colMin.data(), colMax.data(), colSum.data());
        const int candidates = FlatPatches(centre, n, colMin.data(), colMax.data(), colSum.data(), limit32,
                                           saturation, flat.data(), flatBackground.data(), mean.data());
        SamplesToDouble(rows[2] + r.left - 1, n + 2, ringRow(y + 1));
        const double* const rowsD[3] = {ringRow(y - 1), ringRow(y), ringRow(y + 1)};
        PatchFigures(rowsD, n, mean.data(), flatBackground.data(), var.data(), bgMean, bgVar, nb);
        if (candidates == 0)
            continue;
        // Signal patches (rare: the flat cores of bright stars) on their own chains.
        for (int i = 0; i < n; ++i) {
            const double v = var[i], m = mean[i];
            const int c = centre[i];
            if (flat[i] && v != 0 && c >= limit32 && c < saturation && m < saturation) {
                sigMean += m;
                sigVar += v;
                ++ns;
            }
        }
    }
    if (nb < 1 || ns < 1)
        return 0.0;
    return (sigMean / ns - bgMean / nb) / std::sqrt(0.5 * (bgVar + sigVar) / double(nb + ns));
}

bool ImageAnalyzer::AnalyzeDonut(const ImageHeader* image, double* centreX, double* centreY, double* offsetX,
                                 double* offsetY)
{
    if (!image || !image->imageData)
        return false;
    const int width = image->width, height = image->height;
    Rect corner{0, 0, 0, 0};  // widened by the level function to the 5 x 5 top-left pixels
    int background = static_cast<uint16_t>(SafeBackgroundLevel(image, corner));
    if (background == 0)
        background = 100;
    const int level = background + 10 * g_SqrtTable[background];

    // Ring edges: per row the first rising crossing from the left and, beyond it, the first
    // falling crossing from the right. Rows without a left crossing give no right one either.
    int64_t n = 0, sumX = 0, sumY = 0;
    for (int y = 1; y <= height - 2; ++y) {
        const uint16_t* row = Row16(image, y, 0);
        int k = -1;
        for (int i = 1; i < width; ++i)
            if (row[i - 1] <= level && level < row[i]) {
                k = i;
                break;
            }
        if (k < 0)
            continue;
        ++n;
        sumX += k;
        sumY += y;
        for (int m = width - 2; m > k; --m)
            if (row[m + 1] <= level && level < row[m]) {
                ++n;
                sumX += m;
                sumY += y;
                break;
            }
    }
    if (n == 0)
        return false;
    // The ring centre is taken in whole pixels (integer division of the sums), like the centroids.
    const int64_t cx = sumX / n, cy = sumY / n;
    const int64_t radius = static_cast<int64_t>(n * 0.15915494309137826);
    const int64_t r2 = radius * radius;

    int64_t nb = 0, bx = 0, by = 0, nd = 0, dx = 0, dy = 0;
    for (int y = 0; y < height; ++y) {
        const uint16_t* row = Row16(image, y, 0);
        const int64_t ddy = (y - cy) * (y - cy);
        if (ddy > r2)
            continue;
        for (int x = 0; x < width; ++x) {
            if ((x - cx) * (x - cx) + ddy > r2)
                continue;
            if (row[x] > level) {
                ++nb;
                bx += x;
                by += y;
            } else {
                ++nd;
                dx += x;
                dy += y;
            }
        }
    }
    if (nb == 0 || nd == 0)
        return false;
    const int64_t brightX = bx / nb, brightY = by / nb, darkX = dx / nd, darkY = dy / nd;
    *centreX = double(brightX);
    *centreY = double(brightY);
    *offsetX = double(brightX - darkX);
    *offsetY = double(brightY - darkY);
    return true;
}
