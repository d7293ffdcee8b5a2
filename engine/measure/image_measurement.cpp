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
    const int width = img->width, height = img->height;
    Rect area = (width > 400 && height > 400) ? Rect{1, 1, width - 1, height - 1} : Rect{0, 0, width, height};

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

// One row of 3 x 3 patches centred on row[x0 .. x0 + n - 1]: the patch's sum of squared deviations
// from its mean, summed over the nine samples in reading order (up-left .. down-right), exactly as the
// per-patch formula does. Laid out as nine passes over the row so that the compiler can run several
// patches per instruction; every patch still sees the same operations in the same order.
__attribute__((optimize("tree-vectorize"), target_clones("avx2", "default"))) void PatchSquareSums(const uint16_t* const rows[3], int x0, int n,
                                                                   const double* mean, double* sq)
{
    for (int i = 0; i < n; ++i)
        sq[i] = 0.0;
    for (int dy = 0; dy < 3; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const uint16_t* src = rows[dy] + x0 + dx;
            for (int i = 0; i < n; ++i) {
                const double d = double(src[i]) - mean[i];
                sq[i] += d * d;
            }
        }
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
    std::vector<int> colMin(columns + 2), colMax(columns + 2), colSum(columns + 2);
    std::vector<double> mean(columns), sq(columns);
    std::vector<uint8_t> flat(columns);

    double bgMean = 0, bgVar = 0, sigMean = 0, sigVar = 0;
    int64_t nb = 0, ns = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        const uint16_t* const rows[3] = {Row16(image, y - 1, 0), Row16(image, y, 0), Row16(image, y + 1, 0)};
        const uint16_t* row = rows[1];
        for (int i = 0; i < n + 2; ++i) {
            const int x = r.left - 1 + i;
            const int a = rows[0][x], b = row[x], c = rows[2][x];
            colMin[i] = std::min(a, std::min(b, c));
            colMax[i] = std::max(a, std::max(b, c));
            colSum[i] = a + b + c;
        }
        for (int i = 0; i < n; ++i) {
            const int c = row[r.left + i];
            const int spread = 20 * g_SqrtTable[c];
            const int mn = std::min(colMin[i], std::min(colMin[i + 1], colMin[i + 2]));
            const int mx = std::max(colMax[i], std::max(colMax[i + 1], colMax[i + 2]));
            // A patch is flat when each of its samples lies within 20 noise units of the centre.
            flat[i] = mn >= c - spread && mx <= c + spread;
            mean[i] = (colSum[i] + colSum[i + 1] + colSum[i + 2]) * 0.1111111111111111;
        }
        PatchSquareSums(rows, r.left, n, mean.data(), sq.data());
        for (int i = 0; i < n; ++i) {
            if (!flat[i])
                continue;
            const double var = sq[i] * 0.1111111111111111;
            if (var == 0)
                continue;
            const int c = row[r.left + i];
            const double b = mean[i];
            if (c < limit) {
                bgMean += b;
                bgVar += var;
                ++nb;
            } else if (c < saturation && b < saturation) {
                sigMean += b;
                sigVar += var;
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
