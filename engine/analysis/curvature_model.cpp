// Fitting the curvature model to the collected stars and placing its centre.
#include "engine/analysis/curvature_model.h"

#include "engine/analysis/fit_conditioning.h"
#include "engine/analysis/star_coll.h"
#include "engine/image/user_messages.h"
#include "engine/image/numeric_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

namespace {

// True when the star positions determine all six terms of the basis (x, y, r^3, 1, x^2, y^2), with
// x and y scaled to the largest offset so that all entries are of one order. Too few stars, stars
// on one line, on one circle about the centre, or all at the centre fail.
bool TermsDetermined(const double* x, const double* y, const double* r3, int n)
{
    if (n < kCurvatureTerms)
        return false;
    double s = 0;
    for (int i = 0; i < n; ++i)
        s = std::max({s, std::fabs(x[i]), std::fabs(y[i])});
    if (!(s > 0) || !std::isfinite(s))
        return false;
    const double inv = 1.0 / s;
    const double inv3 = inv * inv * inv;

    NormalMatrixCheck check(kCurvatureTerms);
    for (int p = 0; p < n; ++p) {
        const double u = x[p] * inv, w = y[p] * inv;
        const double b[kCurvatureTerms] = {u, w, r3[p] * inv3, 1.0, u * u, w * w};
        check.AddRow(b);
    }
    return check.Determined();
}

}  // namespace

double* StarColl::ComputeMatrix(double* rms)
{
    const char* step = "Enter";
    try {
        // After FreeStars the count stays but the stars are gone: nothing to fit.
        if (starCount <= 0 || !offsetX || !offsetY || !starFwhm || !radiusCubed)
            return nullptr;
        if (!TermsDetermined(offsetX.get(), offsetY.get(), radiusCubed.get(), starCount))
            return nullptr;

        std::unique_ptr<double[]> c(
            FitCurvatureSurface(starFwhm.get(), offsetX.get(), offsetY.get(), radiusCubed.get(), starCount));
        if (!c)
            return nullptr;
        for (int i = 0; i < kCurvatureTerms; ++i)
            if (!std::isfinite(c[i]))
                return nullptr;

        double sum = 0;
        for (int i = 0; i < starCount; ++i) {
            const double d = CurvatureModelValue(c.get(), offsetX[i], offsetY[i]) - starFwhm[i];
            sum += d * d;
        }
        const double residual = std::sqrt(sum / starCount);
        if (!std::isfinite(residual))
            return nullptr;
        if (rms)
            *rms = residual;
        return c.release();
    } catch (const std::exception& e) {
        ReportCriticalError("StarColl:ComputeMatrix", step, e.what());
    } catch (...) {
        ReportCriticalError("StarColl:ComputeMatrix", step);
    }
    return nullptr;
}

void StarColl::FindCentre(int w, int h, int* cx, int* cy, const double coeffs[6], double lo, double hi)
{
    const int step = std::max(h / 200, 1);
    const int64_t x0 = *cx, y0 = *cy;
    const int64_t hx = std::min<int64_t>(x0, int64_t(w) - x0);
    const int64_t hy = std::min<int64_t>(y0, int64_t(h) - y0);

    modelMin = 100000;
    modelMax = -1;
    double s = 0, sx = 0, sy = 0;
    for (int64_t yy = y0 - hy; yy <= y0 + hy; yy += step) {
        const double dy = double(yy - y0);
        for (int64_t xx = x0 - hx; xx <= x0 + hx; xx += step) {
            const double dx = double(xx - x0);
            const double v = CurvatureModelValue(coeffs, dx, dy);
            if (lo < v && v < hi) {
                modelMin = std::min(modelMin, v);
                modelMax = std::max(modelMax, v);
                s += 1.0 / v;
                sx += dx / v;
                sy += dy / v;
            }
        }
    }
    // Without a sample strictly inside (lo, hi) the weighted mean does not exist: keep the centre.
    const double mx = sx / s, my = sy / s;
    if (s == 0 || !std::isfinite(mx) || !std::isfinite(my))
        return;
    *cx = TruncToInt(double(x0) - mx + 0.5);
    *cy = TruncToInt(double(y0) - my + 0.5);
}

double StarColl::Recentre(const ImageHeader* image, const double coeffs[6])
{
    const int w = image ? image->width : width;
    const int h = image ? image->height : height;
    int cx = w / 2, cy = h / 2;
    FindCentre(w, h, &cx, &cy, coeffs, minFwhm, maxFwhm);  // only its model range is kept
    centreX = coeffs[0] * 30000 + w / 2;
    centreY = coeffs[1] * 30000 + h / 2;
    return 0.0;
}
