// Measurement of one star: thresholded centroid, widths at half maximum along a fan of directions,
// FWHM and aspect ratio with the smoothing removed, the adaptive wrapper, the mean excess of a box
// and the sort comparators.
#include "engine/image/image_operations.h"
#include "engine/image/interpolation.h"
#include "engine/image/numeric_helpers.h"
#include "engine/image/saturating_cast.h"
#include "engine/measure/direction_fan.h"
#include "engine/measure/image_analyzer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

// kSigmaToFwhm is the reciprocal, so a width with nothing removed maps back to itself.
constexpr double kWidthToSigma = 0.4246609001440004;  // 1 / (2 sqrt(2 ln 2))
constexpr double kSigmaToFwhm = 2.354820045031;

// The level is truncated to a sample and used as an index into g_SqrtTable; FindCentroid puts its
// threshold 4 such values above the background.
int NoiseOf(double level)
{
    return g_SqrtTable[TruncToSample(level)];
}

// Walks from the centroid along (sx, sy) until the interpolated profile falls to the half level v.
// The first sample sits at the centroid itself (step 0), so the last sample above v is known even
// for a star only one step wide. False when the walk takes `limit` samples without reaching v,
// takes none, or meets the image limits first.
bool WalkToHalfLevel(const ImageHeader* image, double x, double y, double sx, double sy, int limit, double v,
                     double* crossX, double* crossY)
{
    const int w = image->width, h = image->height;
    double px = x, py = y;
    double lastX = 0, lastY = 0, lastP = 0;
    bool haveLast = false;
    for (int taken = 0; taken < limit; ++taken) {
        // Stopping one pixel inside the edges keeps every interpolated sample inside the image.
        if (!(1 < px && px < w - 1 && 1 < py && py < h - 1))
            return false;
        const double p = SampleImage(image, px, py, 0);
        if (p <= v) {
            if (!haveLast)
                return false;
            // Linear interpolation between the last sample above v and the first at or below it.
            // Example: lastP = 100, p = 60, v = 80 gives t = 0.5, the midpoint.
            const double t = (lastP - v) / (lastP - p);
            *crossX = lastX + t * (px - lastX);
            *crossY = lastY + t * (py - lastY);
            return true;
        }
        lastX = px;
        lastY = py;
        lastP = p;
        haveLast = true;
        px += sx;
        py += sy;
    }
    return false;
}

}  // namespace

// The n angles cover half a circle in steps of pi / n, enough because each direction is walked
// both ways. The table is cached per thread and rebuilt only when n changes, so a returned
// reference holds until the same thread asks for another n.
const DirectionFan& FanDirections(int n)
{
    thread_local DirectionFan fan;
    if (fan.size != n) {
        for (int i = 0; i < n; ++i) {
            const double angle = i * std::numbers::pi / n;
            fan.sine[i] = std::sin(angle);
            fan.cosine[i] = std::cos(angle);
        }
        fan.size = n;
    }
    return fan;
}

// Samples above the threshold weigh by their excess over it. The box is clamped to the image, but
// results are relative to the unclamped box corner. With no sample above the threshold the box
// centre is returned and the call still succeeds.
bool ImageAnalyzer::FindCentroid(const ImageHeader* image, const Rect* box, double* x, double* y, double* background)
{
    if (!image || !image->imageData || !box)
        return false;
    const int w = image->width, h = image->height;
    const int left = std::clamp(box->left, 0, w), right = std::clamp(box->right, 0, w);
    const int top = std::clamp(box->top, 0, h), bottom = std::clamp(box->bottom, 0, h);

    if (*background <= 0) {
        // A missing background is estimated over the box grown by half its size on each side, and
        // stored truncated to 16 bits.
        const int growX = (box->right - box->left) / 2, growY = (box->bottom - box->top) / 2;
        Rect wide{left - growX, top - growY, right + growX, bottom + growY};
        *background = static_cast<uint16_t>(BackgroundLevel(image, wide));
    }
    const double bg = *background;
    const double threshold = static_cast<int>(bg + 4 * NoiseOf(bg));

    // Example: left 10, right 20 starts cx at 15.5.
    double cx = left + (right - left + 1) / 2.0;
    double cy = top + (bottom - top + 1) / 2.0;

    // The weights do not depend on the centre, so their sums are taken once (exactly, in integers)
    // and each pass only re-evaluates the correction.
    double sw = 0, swx = 0, swy = 0;
    for (int j = top; j < bottom; ++j) {
        const uint16_t* row = Row16(image, j, 0);
        int64_t rw = 0, rwx = 0;
        for (int i = left; i < right; ++i) {
            const int64_t wgt = int64_t(row[i]) - static_cast<int64_t>(threshold);
            if (wgt > 0) {
                rw += wgt;
                rwx += wgt * i;
            }
        }
        sw += double(rw);
        swx += double(rwx);
        swy += double(rw) * j;
    }
    if (sw > 0) {
        for (int pass = 0; pass < 5; ++pass) {
            // dx equals swx / sw - cx, so the first pass lands on the weighted mean and the second
            // finds almost nothing to move and stops the loop.
            const double dx = (swx - cx * sw) / sw;
            const double dy = (swy - cy * sw) / sw;
            cx += dx;
            cy += dy;
            if (std::fabs(dx) < 0.01 && std::fabs(dy) < 0.01)
                break;
        }
    }
    *x = cx - box->left;
    *y = cy - box->top;
    return true;
}

// A position of exactly (0, 0) asks for a centroid in box, converted to image coordinates; any
// other position is taken as given. The half level lies midway between the background and the peak
// sampled at the centre, and one failed direction fails the whole call.
bool ImageAnalyzer::RadialWidths(const ImageHeader* image, const Rect* box, double* x, double* y, double* widths,
                                 int directions, double* peak, double* background, bool fine)
{
    if (!image || !image->imageData || directions < 1 || directions > 360)
        return false;
    // Fine steps need a known background on entry; one found later by FindCentroid does not switch
    // them on.
    const bool fineMode = fine && *background > 0.001;
    const double stepLength = fineMode ? 0.05 : 0.5;

    if (*x == 0.0 && *y == 0.0) {
        if (!box || !FindCentroid(image, box, x, y, background))
            return false;
        *x += box->left;
        *y += box->top;
    }
    const int w = image->width, h = image->height;
    if (!(1 <= *x && 1 <= *y && *x + 1 < w && *y + 1 < h))
        return false;

    *peak = SampleImage(image, *x, *y, 0);
    const double v = *background + (*peak - *background) * 0.5;
    const DirectionFan& dirs = FanDirections(directions);
    for (int i = 0; i < directions; ++i) {
        const double dx = stepLength * dirs.cosine[i];
        const double dy = stepLength * dirs.sine[i];
        // The walk may cover 30 pixels along its larger axis. Example: coarse step, angle 0: dx =
        // 0.5 gives 60 samples; fine steps give 600.
        const int limit = static_cast<int>(30 / std::max(std::fabs(dx), std::fabs(dy)));
        double ax, ay, bx, by;
        if (!WalkToHalfLevel(image, *x, *y, dx, -dy, limit, v, &ax, &ay))
            return false;
        if (!WalkToHalfLevel(image, *x, *y, -dx, dy, limit, v, &bx, &by))
            return false;
        const double d2 = (ax - bx) * (ax - bx) + (ay - by) * (ay - by);
        // The squared distance is scaled by 512 squared to an int for ISqrt, and the root is
        // scaled back by 1/512.
        const double scaled = d2 * 262144 + 0.5;
        if (!(scaled < 2147483647.0))
            return false;  // cannot happen within the 30-pixel walks; keeps the conversion defined
        widths[i] = ISqrt(static_cast<int>(scaled)) * 0.001953125;
    }
    return true;
}

// Zeroing x, y and background first means RadialWidths always finds a centroid in box and
// estimates the background, so it always takes the coarse 0.5 step. Widths of Gaussian profiles
// add in quadrature, so the smoothing sigma squared is subtracted before widths are compared.
bool ImageAnalyzer::MeasureFwhm(const ImageHeader* image, const Rect* box, double* x, double* y, double* fwhm,
                                double* aspect, double* peak, double* background, int directions, bool fine,
                                const ImageHeader* peakImage, float kernelSigma)
{
    *x = *y = *fwhm = *aspect = *background = 0;
    const float k2 = kernelSigma * kernelSigma;
    std::array<double, 360> widths;
    if (!RadialWidths(image, box, x, y, widths.data(), directions, peak, background, fine))
        return false;
    const int n = directions;
    std::qsort(widths.data(), n, sizeof(double), CompareDoubles);

    const double sigmaMax = widths[n - 1] * kWidthToSigma;
    const float sigmaMin = static_cast<float>(widths[0] * kWidthToSigma);
    // The aspect is the spread of the narrowest and widest corrected sigmas as a percentage of the
    // narrowest. Example: with no smoothing, widths 3 and 4 give 33.3.
    const float maxExcess = static_cast<float>(sigmaMax * sigmaMax - k2);
    const double minExcess = double(sigmaMin) * sigmaMin - k2;
    if (maxExcess < 0 || minExcess < 0)
        return false;
    const double num = std::sqrt(double(maxExcess)) - std::sqrt(minExcess);
    const double den = std::sqrt(minExcess);
    if (den > 0)
        *aspect = num / den * 100;
    else
        *aspect = num > 0 ? kMaxAspect : 0;  // smallest width exactly at the smoothing width
    if (*aspect > kMaxAspect)
        *aspect = kMaxAspect;

    const double median = (n & 1) ? widths[n / 2] : (widths[n / 2 - 1] + widths[n / 2]) / 2;
    const double sigma = median * kWidthToSigma;
    if (peakImage)
        *peak = SampleImage(peakImage, *x, *y, 0);
    // Example: median width 3.0 and kernel sigma 1: sigma 1.274, squared 1.623, excess 0.623,
    // giving FWHM 0.789 * 2.355 = 1.858. A narrower median than the kernel fails, after peak has
    // already been resampled from peakImage.
    const double excess = sigma * sigma - k2;
    if (excess < 0)
        return false;
    *fwhm = std::sqrt(excess) * kSigmaToFwhm;
    return true;
}

// Windows of half size 5, 10, 15 and 20 are tried in turn, and the first measurement of at least
// 0.1 wins.
bool ImageAnalyzer::MeasureStarAdaptive(const ImageHeader* image, int x, int y, Rect* box, double* peak,
                                        double* fwhm, double* background)
{
    if (!image || !image->imageData)
        return false;
    for (int half : {5, 10, 15, 20}) {
        const Rect search{x - half, y - half, x + half, y + half};
        double cx, cy, f, a, p, bg;
        if (MeasureFwhm(image, &search, &cx, &cy, &f, &a, &p, &bg, 10, true, nullptr, kSmoothingSigma) &&
            f >= 0.1) {
            *peak = p;
            *fwhm = f;
            *background = bg;
            // Example: f = 2 gives r = 4.397; a centre at 100.0 gives a box from 95 to 104 after
            // truncation.
            const double r = f * 1.6985138004246285 + 0.5;
            box->left = static_cast<int>(std::max(cx - r, 0.0));
            box->top = static_cast<int>(std::max(cy - r, 0.0));
            box->right = static_cast<int>(std::min(double(image->width), cx + r));
            box->bottom = static_cast<int>(std::min(double(image->height), cy + r));
            return true;
        }
    }
    return false;
}

// Returns the truncated mean excess over level of the samples above it. Example: 110, 120 and 90
// over 100 give 30 / 2 = 15 with count 2. With none above, 0 and count 0.
uint16_t ImageAnalyzer::MeanExcess(const ImageHeader* image, int x, int y, int half, unsigned level, unsigned* count)
{
    *count = 0;
    if (!image || !image->imageData)
        return 0;
    Rect box{std::max(x - half, 0), std::max(y - half, 0), std::min(x + half, image->width),
             std::min(y + half, image->height)};
    if (level == 0) {
        Rect r = box;
        level = static_cast<uint16_t>(SafeBackgroundLevel(image, r));
    }
    // 64-bit sum: the same as a 32-bit one for every box of up to 65537 samples, and correct beyond.
    uint64_t sum = 0;
    unsigned n = 0;
    for (int j = box.top; j < box.bottom; ++j) {
        const uint16_t* row = Row16(image, j, 0);
        for (int i = box.left; i < box.right; ++i)
            if (row[i] > level) {
                sum += row[i] - level;
                ++n;
            }
    }
    *count = n;
    return n > 0 ? static_cast<uint16_t>(sum / n) : 0;
}


// ---------------------------------------------------------------------------------------------
// Comparators

namespace {
// Returning 1 when a is smaller sends larger values first in qsort. NaN compares equal to
// everything.
template <typename T>
int Descending(T a, T b)
{
    if (a < b)
        return 1;
    if (a > b)
        return -1;
    return 0;
}
}  // namespace

int CompareCandidates(const void* a, const void* b)
{
    return Descending(static_cast<const StarCandidate*>(a)->brightness, static_cast<const StarCandidate*>(b)->brightness);
}

int CompareStarBrightness(const void* a, const void* b)
{
    return Descending(static_cast<const StarRecord*>(a)->brightness, static_cast<const StarRecord*>(b)->brightness);
}

int CompareStarPeak(const void* a, const void* b)
{
    return Descending(static_cast<const StarRecord*>(a)->peak, static_cast<const StarRecord*>(b)->peak);
}

int CompareStarFwhm(const void* a, const void* b)
{
    return Descending(static_cast<const StarRecord*>(a)->fwhm, static_cast<const StarRecord*>(b)->fwhm);
}

// Orders by squared distance from the origin, farthest first.
int CompareStarRadius(const void* a, const void* b)
{
    const StarRecord* p = static_cast<const StarRecord*>(a);
    const StarRecord* q = static_cast<const StarRecord*>(b);
    return Descending(p->x * p->x + p->y * p->y, q->x * q->x + q->y * q->y);
}
