// Half-flux radius: the radius around the centroid inside which half of the star's flux above the
// background lies, from a 1/16-pixel grid of interpolated samples.
#include "engine/image/interpolation.h"
#include "tracker/core/tracker_analyzer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tracker {

// Works in fixed point at 1/256 pixel, with a grid step of 16 (1/16 pixel) over plus or minus one
// FWHM. With an FWHM of 3, that is 96 by 96 samples.
double ImageAnalyzer::MeasureHfd(const ImageHeader* image, const Rect* box, double* x, double* y, double* fwhm,
                                 double* background)
{
    if (!image || !image->imageData)
        return 0;
    // When no FWHM is passed in, a four-direction coarse measure fills x, y, fwhm and background
    // through the pointers first.
    if (*fwhm <= 0) {
        double aspect, peak;
        if (!MeasureFwhm(image, box, x, y, fwhm, &aspect, &peak, background, 4, false))
            return 0;
    }
    const double a = *fwhm;
    // Rejects widths above 30, below 0.5 or NaN (the negated test catches NaN), and a non-finite
    // centroid.
    if (!(a <= 30) || a < 0.5 || !std::isfinite(*x) || !std::isfinite(*y))
        return 0;
    const double cx = *x * 256, cy = *y * 256;
    const int y0 = static_cast<int>((*y - a) * 256), y1 = static_cast<int>((*y + a) * 256);
    const int x0 = static_cast<int>((*x - a) * 256), x1 = static_cast<int>((*x + a) * 256);
    std::vector<HalfFluxSample> grid;
    grid.reserve(size_t((y1 - y0) / 16 + 1) * size_t((x1 - x0) / 16 + 1));
    int64_t total = 0;
    for (int Y = y0; Y < y1; Y += 16)
        for (int X = x0; X < x1; X += 16) {
            const int v = SampleImageFixed(image, X, Y, 0);
            int value = static_cast<int>(v - *background);
            if (value < 0)
                value = 0;
            HalfFluxSample s;
            s.value = static_cast<uint16_t>(value);
            s.distance = static_cast<int32_t>(std::sqrt((Y - cy) * (Y - cy) + (X - cx) * (X - cx)));
            total += s.value;
            grid.push_back(s);
        }
    std::sort(grid.begin(), grid.end(), [](const HalfFluxSample& p, const HalfFluxSample& q) {
        return CompareSampleDistance(&p, &q) < 0;
    });
    // The samples are summed nearest first, and the result is the distance of the first sample
    // reached once the sum is at least half the total. A total of 0 returns the nearest sample's
    // distance.
    const int64_t half = total / 2;
    int64_t sum = 0;
    for (const HalfFluxSample& s : grid) {
        if (sum >= half)
            return s.distance / 256.0;
        sum += s.value;
    }
    return 0;
}

}  // namespace tracker
