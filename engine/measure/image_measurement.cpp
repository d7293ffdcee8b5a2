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
#include <immintrin.h>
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
typedef int16_t Short4Unaligned __attribute__((vector_size(8), aligned(2), may_alias));
typedef double Double2 __attribute__((vector_size(16)));
typedef double Double2Unaligned __attribute__((vector_size(16), aligned(8), may_alias));

// The figures of one row of 3 x 3 patches (rows: the three sample rows as doubles from the column
// left of the first patch): var[i] is patch i's variance, its squared deviations from its mean
// summed over the nine samples in reading order (up-left .. down-right) and divided by 9, exactly
// as the per-patch formula does (the formula's sum starts at +0.0, and +0.0 plus a square, never
// -0.0, is that square). A patch counts as background when bgFlag[i] (flat, centre below the
// limit) and its variance is not 0: bgMean[i] and bgVar[i] get its mean and variance, else +0.0.
// Meanwhile the previous row's prevMean and prevVar are added to bgMeanSum and bgVarSum, every
// patch in reading order, each sum on its own chain: a sum of non-negative values that starts at
// +0.0 is left unchanged, to the bit, by adding +0.0. The adds do not wait for this row's figures,
// so they run beside them. Adds the row's background patches to nb. Four patches at a time, each
// lane with the scalar operations in the same order.
#define QRVX_PATCH_FIGURES(NAME, DIFF, FLAGS)                                                                    \
void NAME(const double* const rows[3], int n, const double* __restrict mean,                                     \
          const int16_t* __restrict bgFlag, double* __restrict var, double* __restrict bgPairs,                  \
          const double* __restrict prevPairs, double& bgMeanSum, double& bgVarSum, int64_t& nb)                  \
{                                                                                                                \
    Double2 sums = {bgMeanSum, bgVarSum};                                                                        \
    const double ninth = 0.1111111111111111;                                                                     \
    const double* __restrict a = rows[0] + 1;                                                                    \
    const double* __restrict b = rows[1] + 1;                                                                    \
    const double* __restrict c = rows[2] + 1;                                                                    \
    const Double4 zero = {0, 0, 0, 0};                                                                           \
    Mask4 count = {0, 0, 0, 0};                                                                                  \
    int i = 0;                                                                                                   \
    for (; i + 4 <= n; i += 4) {                                                                                 \
        sums += *reinterpret_cast<const Double2Unaligned*>(prevPairs + 2 * i);                                   \
        sums += *reinterpret_cast<const Double2Unaligned*>(prevPairs + 2 * i + 4);                               \
        sums += *reinterpret_cast<const Double2Unaligned*>(prevPairs + 2 * i + 2);                               \
        sums += *reinterpret_cast<const Double2Unaligned*>(prevPairs + 2 * i + 6);                               \
        const Double4 m = QRVX_LOAD4(mean + i);                                                                  \
        const Double4 d0 = DIFF(QRVX_LOAD4(a + i - 1), m), d1 = DIFF(QRVX_LOAD4(a + i), m);                      \
        const Double4 d2 = DIFF(QRVX_LOAD4(a + i + 1), m), d3 = DIFF(QRVX_LOAD4(b + i - 1), m);                  \
        const Double4 d4 = DIFF(QRVX_LOAD4(b + i), m), d5 = DIFF(QRVX_LOAD4(b + i + 1), m);                      \
        const Double4 d6 = DIFF(QRVX_LOAD4(c + i - 1), m), d7 = DIFF(QRVX_LOAD4(c + i), m);                      \
        const Double4 d8 = DIFF(QRVX_LOAD4(c + i + 1), m);                                                       \
        Double4 sq = d0 * d0; /* the same as +0.0 + d0 * d0: a square is never -0.0 */                           \
        sq += d1 * d1;                                                                                           \
        sq += d2 * d2;                                                                                           \
        sq += d3 * d3;                                                                                           \
        sq += d4 * d4;                                                                                           \
        sq += d5 * d5;                                                                                           \
        sq += d6 * d6;                                                                                           \
        sq += d7 * d7;                                                                                           \
        sq += d8 * d8;                                                                                           \
        const Double4 v = sq * ninth;                                                                            \
        *reinterpret_cast<Double4Unaligned*>(var + i) = v;                                                       \
        const Mask4 isBg = FLAGS(bgFlag + i) & (v != zero);                                                      \
        const Double4 bm = (Double4)((Mask4)m & isBg), bv = (Double4)((Mask4)v & isBg);                          \
        /* pairs (mean, variance) of patches 0 and 2, then of 1 and 3 */                                         \
        *reinterpret_cast<Double4Unaligned*>(bgPairs + 2 * i) = __builtin_shufflevector(bm, bv, 0, 4, 2, 6);     \
        *reinterpret_cast<Double4Unaligned*>(bgPairs + 2 * i + 4) = __builtin_shufflevector(bm, bv, 1, 5, 3, 7); \
        count -= isBg; /* the masks are -1 where true */                                                         \
    }                                                                                                            \
    int64_t bgs = count[0] + count[1] + count[2] + count[3];                                                     \
    for (; i < n; ++i) {                                                                                         \
        sums += *reinterpret_cast<const Double2Unaligned*>(prevPairs + 2 * i);                                   \
        const double m = mean[i];                                                                                \
        const double d0 = a[i - 1] - m, d1 = a[i] - m, d2 = a[i + 1] - m;                                        \
        const double d3 = b[i - 1] - m, d4 = b[i] - m, d5 = b[i + 1] - m;                                        \
        const double d6 = c[i - 1] - m, d7 = c[i] - m, d8 = c[i + 1] - m;                                        \
        double sq = d0 * d0;                                                                                     \
        sq += d1 * d1;                                                                                           \
        sq += d2 * d2;                                                                                           \
        sq += d3 * d3;                                                                                           \
        sq += d4 * d4;                                                                                           \
        sq += d5 * d5;                                                                                           \
        sq += d6 * d6;                                                                                           \
        sq += d7 * d7;                                                                                           \
        sq += d8 * d8;                                                                                           \
        const double v = sq * ninth;                                                                             \
        var[i] = v;                                                                                              \
        const bool isBg = bgFlag[i] != 0 && v != 0.0;                                                            \
        bgPairs[2 * i] = isBg ? m : 0.0;                                                                         \
        bgPairs[2 * i + 1] = isBg ? v : 0.0;                                                                     \
        bgs += isBg;                                                                                             \
    }                                                                                                            \
    nb += bgs;                                                                                                   \
    bgMeanSum = sums[0];                                                                                         \
    bgVarSum = sums[1];                                                                                          \
}

#define QRVX_LOAD4(p) (*reinterpret_cast<const Double4Unaligned*>(p))
#define QRVX_SUBTRACT(x, m) ((x) - (m))
#define QRVX_WIDEN_FLAGS(p) __builtin_convertvector(*reinterpret_cast<const Short4Unaligned*>(p), Mask4)
__attribute__((target_clones("avx2", "default"))) QRVX_PATCH_FIGURES(PatchFigures, QRVX_SUBTRACT, QRVX_WIDEN_FLAGS)

// The same on a processor with fused multiply-add: x - m as x * 1 - m rounded once, which is the
// same value to the bit, taken by the multiply units, so that the add units, which the nine adds
// of each patch and the two sums keep busy, have less to do. No other operation may be fused (a
// fused d * d + sq would change the figures): fp-contract is off here.
#define QRVX_FUSED_SUBTRACT(x, m) ((Double4)_mm256_fmsub_pd((__m256d)(x), _mm256_set1_pd(1.0), (__m256d)(m)))
#define QRVX_WIDEN_FLAGS_AVX2(p) ((Mask4)_mm256_cvtepi16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))))
__attribute__((target("avx2,fma"), optimize("fp-contract=off")))
QRVX_PATCH_FIGURES(PatchFiguresFused, QRVX_FUSED_SUBTRACT, QRVX_WIDEN_FLAGS_AVX2)
#undef QRVX_FUSED_SUBTRACT
#undef QRVX_WIDEN_FLAGS_AVX2
#undef QRVX_WIDEN_FLAGS
#undef QRVX_SUBTRACT
#undef QRVX_LOAD4
#undef QRVX_PATCH_FIGURES

// n samples as doubles (exact), so that each sample is converted once rather than once for each
// of the nine patches it belongs to.
__attribute__((optimize("tree-vectorize"), target_clones("avx2", "default"))) void SamplesToDouble(
    const uint16_t* __restrict in, int n, double* __restrict out)
{
    for (int i = 0; i < n; ++i)
        out[i] = double(in[i]);
}

// Per column x0 .. x0 + n - 1 of three rows: the smallest, the largest and the sum of its three
// samples, and the last row's sample as a double (the ring's next row, converted while it is read).
__attribute__((optimize("tree-vectorize"), target_clones("avx2", "default"))) void ColumnExtremes(
    const uint16_t* const rows[3], int x0, int n, uint16_t* __restrict lo, uint16_t* __restrict hi,
    int32_t* __restrict sum, double* __restrict lastAsDouble)
{
    const uint16_t* __restrict a = rows[0] + x0;
    const uint16_t* __restrict b = rows[1] + x0;
    const uint16_t* __restrict c = rows[2] + x0;
    for (int i = 0; i < n; ++i) {
        lo[i] = std::min(a[i], std::min(b[i], c[i]));
        hi[i] = std::max(a[i], std::max(b[i], c[i]));
        sum[i] = int32_t(a[i]) + int32_t(b[i]) + int32_t(c[i]);
        lastAsDouble[i] = double(c[i]);
    }
}

// Per patch i (columns i .. i + 2 of the column figures, centre sample c = centre[i]): flat when
// each of its samples lies within 20 noise units of the centre, and the mean of its nine samples.
// The noise of c is floor(sqrt(c)) (the noise table), so with d the farthest sample's distance
// from c and k = ceil(d / 20), d <= 20 floor(sqrt(c)) exactly when k <= floor(sqrt(c)), that is
// when k <= 255 and k * k <= c: no table lookup, and all in 16 bits, so that the compiler runs
// sixteen patches per instruction. bgFlag[i]: -1 for a flat patch whose centre lies below the
// limit (c <= bgTop, and anyBg), else 0. candidate[i]: 1 for a flat patch whose centre lies from
// the limit up and below saturation (c <= sigTop, and anySig): signal, when its variance is not 0
// and its mean lies below saturation. Returns how many candidates the row has.
__attribute__((optimize("tree-vectorize"), target_clones("avx2", "default"))) int FlatPatches(
    const uint16_t* __restrict centre, int n, const uint16_t* __restrict lo, const uint16_t* __restrict hi,
    const int32_t* __restrict sum, uint16_t bgTop, uint16_t anyBg, uint16_t sigTop, uint16_t anySig,
    uint8_t* __restrict candidate, int16_t* __restrict bgFlag, double* __restrict mean)
{
    for (int i = 0; i < n; ++i)
        mean[i] = double(sum[i] + sum[i + 1] + sum[i + 2]) * 0.1111111111111111;
    uint16_t signal = 0;
    int total = 0;
    for (int i0 = 0; i0 < n; i0 += 32768) {
        const int i1 = std::min(n, i0 + 32768);
        signal = 0;
        for (int i = i0; i < i1; ++i) {
            const uint16_t c = centre[i];
            const uint16_t mn = std::min(lo[i], std::min(lo[i + 1], lo[i + 2]));
            const uint16_t mx = std::max(hi[i], std::max(hi[i + 1], hi[i + 2]));
            const uint16_t d = std::max(uint16_t(c - mn), uint16_t(mx - c));
            const uint16_t q = d / 20;
            const uint16_t k = uint16_t(q + (uint16_t(q * 20) != d));
            const uint16_t km = std::min(k, uint16_t(255));
            const uint16_t f = uint16_t((k == km) & (uint16_t(km * km) <= c));
            const uint16_t bg = uint16_t(f & (c <= bgTop) & anyBg);
            bgFlag[i] = int16_t(-bg);
            const uint16_t sig = uint16_t(f & ((c > bgTop) | uint16_t(!anyBg)) & (c <= sigTop) & anySig);
            candidate[i] = uint8_t(sig);
            signal = uint16_t(signal + sig);
        }
        total += signal;
    }
    return total;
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
    std::vector<uint8_t> candidate(columns + 8);
    std::vector<int16_t> bgFlag(columns);
    // Background means and variances of this row and the previous one (+0.0 before the first row).
    std::vector<double> bgBuf(4 * columns, 0.0);
    double* bgCur = bgBuf.data();
    double* bgPrev = bgBuf.data() + 2 * columns;
    // The three rows of the patches as doubles, columns left-1 .. right, kept as a ring: each row
    // is converted once.
    std::vector<double> rowRing(3 * (columns + 2));
    auto ringRow = [&](int y) { return rowRing.data() + size_t((y % 3 + 3) % 3) * (columns + 2); };
    for (int y = r.top - 1; y < r.top + 1; ++y)
        SamplesToDouble(Row16(image, y, 0) + r.left - 1, n + 2, ringRow(y));
    // The limit and saturation as the largest 16-bit sample below them (a limit beyond every sample
    // makes every patch background, as it does compared in 64 bits); none below a limit of 0.
    const uint16_t anyBg = limit > 0, bgTop = uint16_t(std::clamp<int64_t>(limit - 1, 0, 65535));
    const uint16_t anySig = saturation > 0, sigTop = uint16_t(std::clamp<int64_t>(int64_t(saturation) - 1, 0, 65535));

    static const bool fused = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    double bgMean = 0, bgVar = 0, sigMean = 0, sigVar = 0;
    int64_t nb = 0, ns = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        const uint16_t* const rows[3] = {Row16(image, y - 1, 0), Row16(image, y, 0), Row16(image, y + 1, 0)};
        const uint16_t* centre = rows[1] + r.left;
        ColumnExtremes(rows, r.left - 1, n + 2, colMin.data(), colMax.data(), colSum.data(), ringRow(y + 1));
        const int candidates = FlatPatches(centre, n, colMin.data(), colMax.data(), colSum.data(), bgTop, anyBg,
                                           sigTop, anySig, candidate.data(), bgFlag.data(), mean.data());
        const double* const rowsD[3] = {ringRow(y - 1), ringRow(y), ringRow(y + 1)};
        (fused ? PatchFiguresFused : PatchFigures)(rowsD, n, mean.data(), bgFlag.data(), var.data(), bgCur, bgPrev,
                                                   bgMean, bgVar, nb);
        std::swap(bgCur, bgPrev);
        if (candidates == 0)
            continue;
        // Signal patches (rare: the flat cores of bright stars) on their own chains; eight patches
        // without a candidate are passed over at once (the flags beyond the row are 0).
        double rowMean = sigMean, rowVar = sigVar;  // in registers across the row
        for (int i0 = 0; i0 < n; i0 += 8) {
            uint64_t word;
            std::memcpy(&word, candidate.data() + i0, 8);
            if (word == 0)
                continue;
            for (int i = i0; i < std::min(n, i0 + 8); ++i) {
                const double v = var[i], m = mean[i];
                if (candidate[i] && v != 0 && m < saturation) {
                    rowMean += m;
                    rowVar += v;
                    ++ns;
                }
            }
        }
        sigMean = rowMean;
        sigVar = rowVar;
    }
    // The last row's background figures (each row's are added during the next row's pass).
    const int n4 = n & ~3;
    for (int i = 0; i < n; ++i) {
        // Four patches at a time are stored as the pairs of patches 0, 2, 1, 3.
        const int at = i < n4 ? 2 * (i & ~3) + (i & 1) * 4 + (i & 2) : 2 * i;
        bgMean += bgPrev[at];
        bgVar += bgPrev[at + 1];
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
