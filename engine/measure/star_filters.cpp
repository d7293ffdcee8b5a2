// Star list filters: saturated and tiny stars, the longest run of smoothly varying FWHMs, and
// tile-by-tile outliers in FWHM and aspect ratio. Each works in place: a rejected star gets FWHM 0,
// the list is sorted by FWHM descending and the count is cut at the first rejected star.
#include "engine/image/image_operations.h"
#include "engine/measure/engine_hooks.h"
#include "engine/measure/image_analyzer.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// CompareStarFwhm puts larger FWHM first, so stars set to FWHM 0 fall behind every positive one
// and the counting loops after each sort stop at the first of them.
void SortByFwhm(StarRecord* stars, int n)
{
    std::qsort(stars, n, sizeof(StarRecord), CompareStarFwhm);
}

// Middle value for odd n, mean of the two middle values for even n (sorts values).
double MedianOf(double* values, int n)
{
    std::qsort(values, n, sizeof(double), CompareDoubles);
    return (n & 1) ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

// Sorting by peak, brightest first, gathers the saturated stars in a prefix that is counted and
// rejected only when enough unsaturated stars remain. The FWHM sort then cuts the list at the
// first star under 0.5, so stars already that narrow go too. A count of 0 or less returns 0 and
// leaves *count as it was.
int ImageAnalyzer::medianFWHM(StarRecord* stars, int* count)
{
    const int n = *count;
    if (n <= 0)
        return 0;
    const int saturation = GetSaturationLevel();
    std::qsort(stars, n, sizeof(StarRecord), CompareStarPeak);
    int saturated = 0;
    // Example: n = 20 with 16 saturated leaves 4 unsaturated, not more than 20 / 4 = 5, so the 16
    // stay; with 10 saturated, 10 > 5 and the saturated ones get FWHM 0.
    while (saturated < n && stars[saturated].peak >= saturation)
        ++saturated;
    // An image where most stars are saturated is still measured with them.
    if (n - saturated > n / 4)
        for (int i = 0; i < saturated; ++i)
            stars[i].fwhm = 0;
    SortByFwhm(stars, n);
    int kept = 0;
    while (kept < n && stars[kept].fwhm >= 0.5)
        ++kept;
    *count = kept;
    return kept;
}

// Expects the list sorted by FWHM descending, the order medianFWHM leaves, and keeps only the
// longest run of neighbours whose widths fall in small steps. Lists of 20 stars or fewer go
// straight to the tile filter.
int ImageAnalyzer::medianBlocks(const ImageHeader* image, StarRecord* stars, int* count)
{
    const int n = *count;
    if (n > 20) {
        int runEnd = 0;      // star that ended the previous run
        int bestFirst = 0, bestLast = -1, bestLength = 0;
        double largest = 0;  // largest step since the current run began
        for (int i = 1; i < n; ++i) {
            const double e = stars[i].fwhm;
            if (e == 0)
                break;
            const double diff = stars[i - 1].fwhm - e;
            largest = std::max(largest, diff);
            // A run closes on a tiny step while no step since it began reached 0.005, on a drop of
            // at least 2% of the current width, at a width of 1.0 or less, or at the last star.
            // Example: 3.00, 2.98, 2.90: 0.02 is under 0.0596 and continues; 0.08 is not under
            // 0.058 and closes the run.
            const bool flat = diff < 0.005 && largest < 0.005;
            if (flat || diff >= 0.02 * e || e <= 1.0 || i == n - 1) {
                // The run covers stars runEnd + 1 to i, so the star that closed the previous run
                // is outside it, and star 0 never lies in a kept run. A run closing at a width of
                // 1.0 or less replaces the best whatever its length.
                const int length = i - runEnd;
                if (length > bestLength || e <= 1.0) {
                    bestLength = length;
                    bestFirst = runEnd + 1;
                    bestLast = i;
                }
                if (e <= 0.9)
                    break;
                runEnd = i;
                largest = 0;
            }
        }
        // Best runs of 5 stars or fewer leave the list unchanged; otherwise the cut at 1.0 also
        // drops a closing star narrower than 1.0.
        if (bestLength > 5) {
            for (int i = 0; i < n; ++i)
                if (i < bestFirst || i > bestLast)
                    stars[i].fwhm = 0;
            SortByFwhm(stars, n);
            int kept = 0;
            while (kept < n && stars[kept].fwhm >= 1.0)
                ++kept;
            *count = kept;
        }
    }
    return FilterStarsByTiles(image, stars, count);
}

// Tiles are a seventh of each side, at least 50 pixels. Stars zeroed in earlier tiles are left out
// of later medians. With 14 stars or fewer, or no image, nothing changes and n is returned without
// touching *count.
int ImageAnalyzer::FilterStarsByTiles(const ImageHeader* image, StarRecord* stars, int* count)
{
    const int n = *count;
    if (n <= 14 || !image)
        return n;
    const int width = image->width, height = image->height;
    const int tw0 = std::max(width / 7, 50), th0 = std::max(height / 7, 50);
    constexpr int kTileStars = 500;
    std::array<double, kTileStars> fwhms, aspects;

    for (int y0 = 0; y0 < height; y0 += th0) {
        int tw = tw0, th = th0;
        // tw carries from one tile to the next within a row, and x0 advances by the window width
        // the previous tile ended with.
        for (int x0 = 0; x0 < width; x0 += tw) {
            auto inside = [&](const StarRecord& s) {
                return s.x >= x0 && s.x <= x0 + tw && s.y >= y0 && s.y <= y0 + th;
            };
            int found = 0;
            auto collect = [&]() {
                found = 0;
                for (int i = 0; i < n && found < kTileStars; ++i)
                    if (inside(stars[i]) && stars[i].fwhm > 0.01) {
                        fwhms[found] = stars[i].fwhm;
                        aspects[found] = stars[i].aspect;
                        ++found;
                    }
            };
            collect();
            for (;;) {
                // Only a window that has grown is shrunk, by 10% while it holds more than 15
                // stars; one with fewer than 5 grows by 10% while it ends short of both the right
                // and bottom edges.
                if (found > 15 && tw > tw0 && th > th0) {
                    const int sw = static_cast<int>(0.9 * tw), sh = static_cast<int>(0.9 * th);
                    // inside reads tw and th by reference, so after this reset the medians come
                    // from the larger window while rejection covers only the base tile.
                    if (sw < tw0 || sh < th0) {
                        tw = tw0;
                        th = th0;
                        break;  // judged with the stars already collected
                    }
                    tw = sw;
                    th = sh;
                    collect();
                } else if (found < 5 && x0 + tw < width && y0 + th < height) {
                    tw = static_cast<int>(1.1 * tw);
                    th = static_cast<int>(1.1 * th);
                    collect();
                } else {
                    break;
                }
            }
            if (found <= 1)
                continue;
            const double m = MedianOf(fwhms.data(), found);
            const double t = MedianOf(aspects.data(), found);
            // Example: m = 4 gives low = max(0.5, min(2.8, 3.5)) = 2.8 and high = max(5.2, 4.5) =
            // 5.2; an aspect median of 20 gives a limit of max(36, 45) = 45.
            const double low = std::max(0.5, std::min(0.7 * m, m - 0.5));
            const double high = std::max(1.3 * m, m + 0.5);
            const double aspectLimit = std::max(1.8 * t, t + 25);
            for (int i = 0; i < n; ++i) {
                StarRecord& s = stars[i];
                if (inside(s) && (s.fwhm < low || s.fwhm > high || s.aspect > aspectLimit))
                    s.fwhm = 0;
            }
        }
    }
    SortByFwhm(stars, n);
    int kept = 0;
    while (kept < n && stars[kept].fwhm > 0.01)
        ++kept;
    *count = kept;
    return kept;
}
