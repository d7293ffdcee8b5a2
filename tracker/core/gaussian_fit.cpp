// Refinement of a star's centroid by a two-dimensional Gaussian fit: a tilt plane is removed from
// the samples above the background, then ln(excess) is fitted by a quadratic in column and row whose
// vertex is the centre. For a saturated star the fit's constant term gives the width.
#include "engine/image/image_operations.h"
#include "engine/image/interpolation.h"
#include "engine/image/numeric_helpers.h"
#include "tracker/core/tracker_analyzer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tracker {

namespace {

// Least-squares coefficients of observations ~ sum c[j] basis[j]; the fit's array is owned here.
std::vector<double> Fit(std::vector<std::vector<double>>& columns)
{
    std::vector<double*> pointers;
    for (auto& c : columns)
        pointers.push_back(c.data());
    const int m = static_cast<int>(columns.size());
    std::unique_ptr<double[]> c(LeastSquaresFit(pointers.data(), m, static_cast<int>(columns[0].size())));
    return std::vector<double>(c.get(), c.get() + (m - 1));
}

}  // namespace

bool ImageAnalyzer::FitGaussian(const ImageHeader* image, double* x, double* y, double* width)
{
    if (!image || !image->imageData || image->depth != kDepth16U)
        return false;
    const int w = image->width, h = image->height;
    const double cx = *x, cy = *y, R = *width;
    if (cx < 1 || cy < 1 || cx + 1 >= w || cy + 1 >= h)
        return false;
    if (!std::isfinite(R) || R < 0 || R > w + h)
        return true;
    Rect square{static_cast<int>(cx - 2.5 * R), static_cast<int>(cy - 2.5 * R), static_cast<int>(cx + 2.5 * R),
                static_cast<int>(cy + 2.5 * R)};
    const double bg = BackgroundLevel(image, square);

    // Samples above the background, inside the image without its outer two columns and rows.
    const int64_t most = static_cast<int64_t>(4 * R * R + 4);
    const int c0 = std::max(static_cast<int>(cx - R - 0.5), 1), c1 = std::min(static_cast<int>(cx + R + 0.5), w - 3);
    const int r0 = std::max(static_cast<int>(cy - R - 0.5), 1), r1 = std::min(static_cast<int>(cy + R + 0.5), h - 3);
    std::vector<double> d, cols, rows, dX, dY;
    bool saturated = false;
    for (int r = r0; r <= r1 && int64_t(d.size()) < most; ++r) {
        const uint16_t* row = Row16(image, r);
        for (int c = c0; c <= c1 && int64_t(d.size()) < most; ++c) {
            const int value = row[c];
            if (value >= kFitSaturation) {
                saturated = true;
                continue;
            }
            const double excess = value - bg;
            if (excess > 0) {
                d.push_back(excess);
                cols.push_back(c);
                rows.push_back(r);
                dX.push_back(c - cx);
                dY.push_back(r - cy);
            }
        }
    }
    const size_t n = d.size();
    if (n <= 3)
        return true;
    const double lowest = *std::min_element(d.begin(), d.end());

    // Tilt stage: p dX + q dY = 1 over the kept samples.
    std::vector<std::vector<double>> tilt{std::vector<double>(n, 1.0), dX, dY};
    const std::vector<double> pq = Fit(tilt);

    // Profile stage over the samples that stay at least 1 above the tilted floor.
    std::vector<std::vector<double>> profile(6);
    for (size_t i = 0; i < n; ++i) {
        const double e = d[i] - (lowest + pq[0] * dX[i] + pq[1] * dY[i]);
        if (e >= 1) {
            profile[0].push_back(std::log(e));
            profile[1].push_back(1.0);
            profile[2].push_back(cols[i]);
            profile[3].push_back(rows[i]);
            profile[4].push_back(cols[i] * cols[i]);
            profile[5].push_back(rows[i] * rows[i]);
        }
    }
    const size_t used = profile[0].size();
    const std::vector<double> k = Fit(profile);
    if (k[3] == 0 || k[4] == 0)
        return true;
    const double xc = -k[1] / (2 * k[3]), yc = -k[2] / (2 * k[4]);
    if (!std::isfinite(xc) || !std::isfinite(yc))
        return true;
    double residuals = 0;
    for (size_t i = 0; i < used; ++i) {
        const double model = k[0] + k[1] * profile[2][i] + k[2] * profile[3][i] + k[3] * profile[4][i] +
                             k[4] * profile[5][i];
        const double r = profile[0][i] - model;
        residuals += r * r;
    }
    if (saturated && SampleImage(image, xc, yc, 0) - bg > 0) {
        const double r2 = xc * xc + yc * yc;
        if (r2 != 0) {
            const double scale = k[0] / r2;
            if (scale < 0)
                *width = 2.354820045 * std::sqrt(-0.5 / scale);
        }
    }
    if (residuals >= 0 && used > 0 && residuals / double(used) <= 0.2) {
        *x = xc;
        *y = yc;
    }
    return true;
}

}  // namespace tracker
