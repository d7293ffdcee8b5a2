// The tracker's measurement of one star: centroid, located centroid, half-maximum widths, FWHM and
// aspect, the adaptive wrapper, local background, brightest pixel and mean excess.
#include "engine/image/image_operations.h"
#include "engine/image/interpolation.h"
#include "engine/image/numeric_helpers.h"
#include "engine/measure/direction_fan.h"
#include "engine/measure/image_analyzer.h"
#include "tracker/core/tracker_analyzer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace tracker {

namespace {

// Multiplies a width into the half side of the square box that MeasureStarAdaptive and
// EstimateBackground build around a star.
constexpr double kBoxFactor = 1.6985138004246285;
// LocateStar fails when the mean width passes this; a walk longer than kWalkCap on one side already
// makes it fail, so the walks stop there.
constexpr double kMaxLocateWidth = 20.0;
constexpr double kWalkCap = 2 * kMaxLocateWidth + 1;

// Every measurement below reads 16-bit samples through Row16 or SampleImage, so an image of any
// other depth, or one with no data or no size, is refused here.
bool Usable(const ImageHeader* image)
{
    return image && image->imageData && image->depth == kDepth16U && image->width > 0 && image->height > 0;
}

// Walks from (x, y) by (sx, sy) while inside the image limits; stops at the first position whose
// sample is at or below v. False when `limit` samples stay above v.
bool WalkOut(const ImageHeader* image, double x, double y, double sx, double sy, int limit, double v, double* endX,
             double* endY)
{
    const int w = image->width, h = image->height;
    double px = x, py = y;
    for (int taken = 0; taken < limit; ++taken) {
        // A position on or past the one-pixel margin also ends the walk, so a star near the edge
        // still gives a width, cut off at the margin.
        if (!(1 < px && px < w - 1 && 1 < py && py < h - 1) || SampleImage(image, px, py, 0) <= v) {
            *endX = px;
            *endY = py;
            return true;
        }
        px += sx;
        py += sy;
    }
    // The star still stands above v after `limit` steps; RadialWidths then rejects the whole
    // measurement.
    return false;
}

// Widths sorted ascending: the median (mean of the two middle ones for an even count).
double MedianWidth(const double* w, int n)
{
    // n must be at least 1. With 9 widths this gives w[4]; with 10 it gives (w[4] + w[5]) / 2.
    return (n & 1) ? w[n / 2] : (w[n / 2 - 1] + w[n / 2]) / 2;
}

// (w_hi - w[1]) / w[1] x 100 with w_hi the second largest (the largest below 6 directions).
double AspectOf(const double* w, int n)
{
    // w[1] is the second smallest width; fewer than two widths, or a w[1] of zero, gives no
    // aspect.
    if (n < 2 || !(w[1] > 0))
        return 0;
    // With 10 sorted widths, w[1] = 4 and w[8] = 5, the aspect is (5 - 4) / 4 x 100 = 25. From 6
    // directions on, the extreme width at each end is left out.
    const double high = n < 6 ? w[n - 1] : w[n - 2];
    const double aspect = (high - w[1]) / w[1] * 100;
    return aspect < 0 ? 0 : aspect;
}

}  // namespace

// Each pixel above the background counts with its excess over it. *background is read and written:
// zero or less asks for it to be measured from the box grown by half its size on each side, and a
// positive value is used as given. The result is relative to the box's own corner, not to the
// clamped one.
bool ImageAnalyzer::FindCentroid(const ImageHeader* image, const Rect* box, double* x, double* y,
                                 double* background)
{
    if (!Usable(image) || !box)
        return false;
    const int w = image->width, h = image->height;
    const int left = std::clamp(box->left, 0, w), right = std::clamp(box->right, 0, w);
    const int top = std::clamp(box->top, 0, h), bottom = std::clamp(box->bottom, 0, h);
    if (*background <= 0) {
        // A 20 x 20 box grows by 10 on each side, so the background is taken from a 60 x 60 area.
        const int growX = (box->right - box->left) / 2, growY = (box->bottom - box->top) / 2;
        Rect wide{left - growX, top - growY, right + growX, bottom + growY};
        *background = static_cast<uint16_t>(BackgroundLevel(image, wide));
    }
    const double bg = *background;
    double sw = 0, swx = 0, swy = 0;
    for (int j = top; j < bottom; ++j) {
        const uint16_t* row = Row16(image, j);
        // Each row is summed first, so the row's total weight is multiplied by j once instead of
        // once per pixel.
        double rw = 0, rwx = 0;
        for (int i = left; i < right; ++i) {
            const double wgt = row[i] - bg;
            if (wgt > 0) {
                rw += wgt;
                rwx += wgt * i;
            }
        }
        sw += rw;
        swx += rwx;
        swy += rw * j;
    }
    // With no pixel above the background the box centre is given, and the call still succeeds;
    // integer division puts it at 7 for a box 15 wide.
    if (sw > 0) {
        *x = swx / sw - box->left;
        *y = swy / sw - box->top;
    } else {
        *x = (box->right - box->left) / 2;
        *y = (box->bottom - box->top) / 2;
    }
    return true;
}

// Takes a first centroid, measures the star's extent at half maximum along the two axes, rejects
// it when the mean extent passes kMaxLocateWidth, re-estimates the background from that width,
// then takes a second centroid in a box of 1.5 times the larger extent on each side. The result
// stays relative to the corner of the box passed in.
bool ImageAnalyzer::LocateStar(const ImageHeader* image, const Rect* box, double* x, double* y, double* background)
{
    double rx, ry;
    if (!FindCentroid(image, box, &rx, &ry, background))
        return false;
    const int w = image->width, h = image->height;
    const double cx = box->left + rx, cy = box->top + ry;
    const double peak = SampleImage(image, cx, cy, 0);
    // Halfway between background and peak: a background of 1000 and a peak of 3000 give 2000.
    const double level = *background + (peak - *background) * 0.5;

    // Moves in 0.1 pixel steps until it leaves the image, reaches a sample at or below the level,
    // or has gone kWalkCap from the start. It returns the coordinate along the axis it moved on.
    auto walk = [&](double px, double py, double sx, double sy, auto inside) {
        const double startX = px, startY = py;
        while (inside(px, py) && SampleImage(image, px, py, 0) > level &&
               std::fabs(px - startX) + std::fabs(py - startY) < kWalkCap) {
            px += sx;
            py += sy;
        }
        return sx != 0 ? px : py;
    };
    const double right = walk(cx, cy, 0.1, 0, [&](double px, double) { return px < w; });
    const double leftEnd = walk(cx, cy, -0.1, 0, [](double px, double) { return px > 0; });
    const double down = walk(cx, cy, 0, 0.1, [&](double, double py) { return py < h; });
    const double up = walk(cx, cy, 0, -0.1, [](double, double py) { return py > 0; });
    const double widthX = right - leftEnd, widthY = down - up;

    // Extents of 6 and 8 give m = 12, so the next box reaches 12 pixels from the centroid on every
    // side, clamped to the image.
    const double m = 1.5 * std::max(widthX, widthY);
    const Rect next{static_cast<int>(std::max(cx - m, 0.0)), static_cast<int>(std::max(cy - m, 0.0)),
                    std::min(w, static_cast<int>(cx + m)), std::min(h, static_cast<int>(cy + m))};
    const double mean = (widthX + widthY) / 2;
    if (mean > kMaxLocateWidth)
        return false;
    *background = EstimateBackground(image, static_cast<int>(cx + 0.5), static_cast<int>(cy + 0.5), mean);
    double nx, ny;
    if (!FindCentroid(image, &next, &nx, &ny, background))
        return false;
    *x = next.left + nx - box->left;
    *y = next.top + ny - box->top;
    return true;
}

// Each of the `directions` widths from the fan is the distance between the ends of two opposite
// walks out to the half-maximum level. When *x and *y are both zero, LocateStar finds the star in
// box and the result is moved into image coordinates; otherwise they are taken as image
// coordinates. widths must hold `directions` values.
bool ImageAnalyzer::RadialWidths(const ImageHeader* image, const Rect* box, double* x, double* y, double* widths,
                                 int directions, double* peak, double* background, bool fine)
{
    if (!Usable(image) || directions < 1 || directions > 360)
        return false;
    // The 0.05 pixel step is used only when fine is set and a background above 0.001 is already
    // known.
    const double stepLength = fine && *background > 0.001 ? 0.05 : 0.5;
    if (*x == 0.0 && *y == 0.0) {
        if (!box || !LocateStar(image, box, x, y, background))
            return false;
        *x += box->left;
        *y += box->top;
    }
    const int w = image->width, h = image->height;
    if (!(1 <= *x && 1 <= *y && *x + 1 < w && *y + 1 < h))
        return false;
    *peak = SampleImage(image, *x, *y, 0);
    const double v = *background + (*peak - *background) * 0.5;
    const DirectionFan& fan = FanDirections(directions);
    for (int i = 0; i < directions; ++i) {
        const double dx = stepLength * fan.cosine[i], dy = stepLength * fan.sine[i];
        // The walk covers 30 pixels along its main axis: a 0.5 step straight along x gives 60
        // steps.
        const int limit = static_cast<int>(30 / std::max(std::fabs(dx), std::fabs(dy)));
        double ax, ay, bx, by;
        if (!WalkOut(image, *x, *y, dx, -dy, limit, v, &ax, &ay) || !WalkOut(image, *x, *y, -dx, dy, limit, v, &bx, &by))
            return false;
        const double d2 = (ax - bx) * (ax - bx) + (ay - by) * (ay - by);
        // 262144 is 512 squared and 0.001953125 is 1/512, so the root of the scaled value is
        // divided back to pixels and the width keeps a resolution of 1/512 pixel.
        widths[i] = ISqrt(static_cast<int>(d2 * 262144 + 0.5)) * 0.001953125;
    }
    return true;
}

// Because the background is zeroed here and RadialWidths picks its step before LocateStar measures
// the background, the first pass always steps 0.5 pixel. A fine pass runs only when FitGaussian
// succeeds: it measures the widths again from the fitted position, and then fits once more. The
// median width becomes the FWHM.
bool ImageAnalyzer::MeasureFwhm(const ImageHeader* image, const Rect* box, double* x, double* y, double* fwhm,
                                double* aspect, double* peak, double* background, int directions, bool fine)
{
    *x = *y = *fwhm = *aspect = *background = 0;
    if (directions < 1 || directions > 360)
        return false;
    // Sized for the largest count that is accepted.
    std::array<double, 360> widths;
    if (!RadialWidths(image, box, x, y, widths.data(), directions, peak, background, fine))
        return false;
    const int n = directions;
    std::sort(widths.begin(), widths.begin() + n);
    *fwhm = MedianWidth(widths.data(), n);
    *aspect = AspectOf(widths.data(), n);
    // Kept so the first pass can be restored when the fine pass ends at a FWHM of 1 or less.
    const double firstX = *x, firstY = *y, firstFwhm = *fwhm, firstAspect = *aspect, firstPeak = *peak;

    if (fine && FitGaussian(image, x, y, fwhm)) {
        if (!RadialWidths(image, box, x, y, widths.data(), directions, peak, background, true))
            return false;
        std::sort(widths.begin(), widths.begin() + n);
        *fwhm = MedianWidth(widths.data(), n);
        *aspect = AspectOf(widths.data(), n);
        FitGaussian(image, x, y, fwhm);
    }
    // A fine FWHM of 0.9 after a first-pass FWHM of 2.3 gives the first-pass position, FWHM,
    // aspect and peak; a first-pass FWHM below 1 (or NaN) fails.
    if (*fwhm <= 1.0) {
        if (!(firstFwhm >= 1.0))
            return false;
        *x = firstX;
        *y = firstY;
        *fwhm = firstFwhm;
        *aspect = firstAspect;
        *peak = firstPeak;
    }
    return true;
}

// Tries squares of half side 5, 10, 15 and 20 around (x, y); the first that measures with a FWHM
// of at least 0.1 wins. The returned box is centred on the star: a FWHM of 3 and a centre at 100
// give r of about 5.1, left int(94.9) = 94 and right int(106.1) = 106.
bool ImageAnalyzer::MeasureStarAdaptive(const ImageHeader* image, int x, int y, Rect* box, double* peak,
                                        double* fwhm, double* background)
{
    if (!Usable(image))
        return false;
    for (int half : {5, 10, 15, 20}) {
        const Rect search{x - half, y - half, x + half, y + half};
        double cx, cy, f, a, p, bg;
        if (MeasureFwhm(image, &search, &cx, &cy, &f, &a, &p, &bg, 10, true) && f >= 0.1) {
            *peak = p;
            *fwhm = f;
            *background = bg;
            const double r = f * kBoxFactor;
            box->left = static_cast<int>(std::max(cx - r, 0.0));
            box->top = static_cast<int>(std::max(cy - r, 0.0));
            box->right = static_cast<int>(std::min(double(image->width), cx + r + 1));
            box->bottom = static_cast<int>(std::min(double(image->height), cy + r + 1));
            return true;
        }
    }
    return false;
}

// The box half side is the width times kBoxFactor, rounded. A negative, NaN or oversized width, a
// zero width or a box that lies off the image gives 0. The result weighs median and mean 2 : 3 in
// integer arithmetic: a median of 1000 and a mean of 1100 give (2000 + 3300) / 5 = 1060.
uint16_t ImageAnalyzer::EstimateBackground(const ImageHeader* image, int x, int y, double width)
{
    if (!Usable(image) || !(width >= 0) || width > image->width + image->height)
        return 0;
    const int c = static_cast<int>(width * kBoxFactor + 0.5);
    const int left = std::max(x - c, 0), right = std::min(x + c, image->width);
    const int top = std::max(y - c, 0), bottom = std::min(y + c, image->height);
    if (right <= left || bottom <= top)
        return 0;
    std::vector<uint16_t> samples;
    samples.reserve(size_t(right - left) * size_t(bottom - top));
    int64_t sum = 0;
    for (int j = top; j < bottom; ++j) {
        const uint16_t* row = Row16(image, j);
        for (int i = left; i < right; ++i) {
            samples.push_back(row[i]);
            sum += row[i];
        }
    }
    const int64_t mean = sum / int64_t(samples.size());
    const int median = Median16(0, unsigned(samples.size()), samples.data());
    return static_cast<uint16_t>((2 * median + 3 * mean) / 5);
}

// A null image fails. An image with no data or of another depth succeeds with peak 0 at (0, 0), as
// does an empty area. Because of >=, the last maximum in scan order wins, through all channels.
bool ImageAnalyzer::FindBrightestPixel(const ImageHeader* image, uint16_t* peak, int* x, int* y, const Rect* area)
{
    if (!image)
        return false;
    *peak = 0;
    *x = *y = 0;
    if (!image->imageData || image->depth != kDepth16U)
        return true;
    Rect r = area ? *area : Rect{0, 0, image->width, image->height};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, image->width);
    r.bottom = std::min(r.bottom, image->height);
    uint16_t best = 0;
    for (int c = 0; c < image->nChannels; ++c)
        for (int j = r.top; j < r.bottom; ++j) {
            const uint16_t* row = Row16(image, j, c);
            for (int i = r.left; i < r.right; ++i)
                if (row[i] >= best) {
                    best = row[i];
                    *x = i;
                    *y = j;
                }
        }
    *peak = best;
    return true;
}

// A new ::ImageAnalyzer from the global namespace does the work; nothing of this object is used.
uint16_t ImageAnalyzer::MeanExcess(const ImageHeader* image, int x, int y, int half, unsigned level, unsigned* count)
{
    ::ImageAnalyzer engine;
    return engine.MeanExcess(image, x, y, half, level, count);
}

// qsort comparator for brightest first. The values are compared rather than subtracted, so a large
// difference cannot overflow the int result.
int CompareStarBrightness(const void* a, const void* b)
{
    const int64_t p = static_cast<const TrackerStarRecord*>(a)->brightness;
    const int64_t q = static_cast<const TrackerStarRecord*>(b)->brightness;
    return p < q ? 1 : p > q ? -1 : 0;
}

// qsort comparator for the nearest sample first.
int CompareSampleDistance(const void* a, const void* b)
{
    const int32_t p = static_cast<const HalfFluxSample*>(a)->distance;
    const int32_t q = static_cast<const HalfFluxSample*>(b)->distance;
    return p > q ? 1 : p < q ? -1 : 0;
}

}  // namespace tracker
