/*
 * Turns one fetched image into the tracker's cycle results. ChooseSearchArea picks the rectangle
 * to search. FindTrackedStar runs extractStars and medianFWHM over it and measures one star
 * through MeasureIn, falling back to the brightest pixel. SecondValueText formats the second box
 * from such a MeasuredStar, a RecentFwhm history and a ShownScale, and treats a star whose found
 * flag is false like a null pointer.
 */
#include "tracker/core/tracker_cycle.h"

#include "engine/image/c_number.h"
#include "engine/image/image_operations.h"
#include "engine/image/saturating_cast.h"

#include <algorithm>
#include <memory>

namespace tracker {

Rect ChooseSearchArea(int width, int height, const Subframe* subframe, bool fastMode)
{
    const Rect whole{0, 0, width, height};
    if (subframe) {
        // Clamping happens in 64-bit before narrowing to int, so far-off sides become 0 or the
        // image size; e.g. width 1000 with left -50, right 1200 gives 0 and 1000.
        const Rect clipped{int(std::clamp<int64_t>(subframe->left, 0, width)),
                           int(std::clamp<int64_t>(subframe->top, 0, height)),
                           int(std::clamp<int64_t>(subframe->right, 0, width)),
                           int(std::clamp<int64_t>(subframe->bottom, 0, height))};
        // The test uses the unclipped extents, so a subframe as large as the image or larger falls
        // through to the central rule; an inverted subframe has negative extents, counts as
        // smaller, and its empty clip returns the whole image.
        const bool smaller = subframe->right - subframe->left < width || subframe->bottom - subframe->top < height;
        if (smaller)
            return clipped.IsEmpty() ? whole : clipped;
    }
    // Both sides must exceed 400; e.g. 1000 x 800 gives {200,160,800,640} normally and
    // {250,200,750,600} in fast mode.
    if (width > 400 && height > 400) {
        const int d = fastMode ? 4 : 5;
        const Rect central{width / d, height / d, width - width / d, height - height / d};
        return central.IsEmpty() ? whole : central;
    }
    return whole;
}

namespace {

// MeasureFwhm with 20 directions and the refinement; a success counts above the smallest FWHM.
bool MeasureIn(ImageAnalyzer& analyzer, const ImageHeader* image, const Rect& box, MeasuredStar& star)
{
    double x, y, fwhm, aspect, peak, background;
    // The star is written only on success, so on failure the caller's MeasuredStar keeps its
    // earlier fields; the negated comparison also rejects a NaN FWHM.
    if (!analyzer.MeasureFwhm(image, &box, &x, &y, &fwhm, &aspect, &peak, &background, 20, true) ||
        !(fwhm > kMinTrackedFwhm))
        return false;
    star.found = true;
    star.x = x;
    star.y = y;
    star.fwhm = fwhm;
    star.aspect = aspect;
    star.peak = peak;
    star.background = background;
    return true;
}

}  // namespace

MeasuredStar FindTrackedStar(ImageAnalyzer& analyzer, const ImageHeader* image, const Rect& area, int budget)
{
    MeasuredStar star;
    if (!image || !image->imageData)
        return star;
    const int width = image->width, height = image->height;
    // count goes in as the candidate budget and comes back as the number of stars in the list.
    int count = budget;
    TrackerStarRecord* raw = nullptr;
    Rect scan = area;
    const bool found = analyzer.extractStars(image, &count, &raw, kTrackerMaxWidth, &scan);
    std::unique_ptr<TrackerStarRecord[]> list(raw);
    // A scan that succeeded but kept no star returns not-found at once; only a failed scan reaches
    // the adaptive path below.
    if (found && count == 0)
        return star;
    uint16_t brightest = 0;
    int bx = 0, by = 0;
    if (found) {
        // medianFWHM leaves the list sorted by descending FWHM with kept entries of at least 1.3,
        // so starting at kept / 2 tries the median-width star first, then narrower ones; e.g. kept
        // 5 tries indices 2, 3, 4.
        const int kept = analyzer.medianFWHM(list.get(), &count);
        for (int i = kept / 2;; ++i) {
            const TrackerStarRecord& s = list[i];
            // The box is the centre plus and minus the rounded FWHM, clipped to the image; e.g. x
            // 100.3, y 50.8, FWHM 3.6 gives e 4 and box {96,46,104,54}.
            const int e = static_cast<int>(s.fwhm + 0.5);
            const Rect box{static_cast<int>(std::max(s.x - e, 0.0)), static_cast<int>(std::max(s.y - e, 0.0)),
                           static_cast<int>(std::min(double(width), s.x + e)),
                           static_cast<int>(std::min(double(height), s.y + e))};
            if (MeasureIn(analyzer, image, box, star)) {
                star.box = box;
                return star;
            }
            if (i >= kept - 1)
                break;
        }
        // When no listed star measures, a box one pixel around the brightest pixel of area is
        // tried; box stays all 0 on this path.
        analyzer.FindBrightestPixel(image, &brightest, &bx, &by, &area);
        MeasureIn(analyzer, image, Rect{bx - 1, by - 1, bx + 1, by + 1}, star);
        return star;
    }
    analyzer.FindBrightestPixel(image, &brightest, &bx, &by, &area);
    Rect display;
    double peak, fwhm, background;
    if (!analyzer.MeasureStarAdaptive(image, bx, by, &display, &peak, &fwhm, &background))
        return star;
    // The adaptive FWHM sizes the box; e.g. pixel (200,150) and FWHM 5 give c 6 and box
    // {194,144,206,156}.
    const double c = 1.2 * fwhm;
    MeasureIn(analyzer, image,
              Rect{TruncToInt(bx - c), TruncToInt(by - c), TruncToInt(bx + c), TruncToInt(by + c)}, star);
    return star;
}

ShownScale ShownScaleOf(double scale)
{
    // Any scale at or below 0.001, including 0 or a negative one, keeps the defaults: factor 1 and
    // " pix".
    if (scale > 0.001)
        return ShownScale{scale, " \""};
    return ShownScale{};
}

std::string ScaledText(double value, const ShownScale& shown)
{
    // e.g. value 2.5 with factor 1.8 gives "4.50" followed by the unit.
    return CFormat("%0.2lf%s", value * shown.factor, shown.unit);
}

void RecentFwhm::Push(double fwhm)
{
    // values[2] always holds the newest value; e.g. pushes 2, 3, 4, 5 leave {3,4,5}, and count
    // stops at 3.
    values[0] = values[1];
    values[1] = values[2];
    values[2] = fwhm;
    count = std::min(count + 1, 3);
}

std::string SecondValueText(ImageAnalyzer& analyzer, const ImageHeader* image, const SecondValueInput& in,
                            const std::string& current)
{
    const MeasuredStar* star = in.star && in.star->found ? in.star : nullptr;
    switch (in.option) {
    case kShowHfd: {
        if (!star)
            return kNoValue;
        // A non-negative hfdRadius from the caller is used as is; a negative one triggers
        // MeasureHfd on local copies, so the star is left unchanged.
        double radius = in.hfdRadius;
        if (radius < 0) {
            Rect box = star->box;
            double x = star->x, y = star->y, fwhm = star->fwhm, background = star->background;
            radius = analyzer.MeasureHfd(image, &box, &x, &y, &fwhm, &background);
        }
        // The box shows the diameter, twice the radius.
        return radius > 0.001 ? ScaledText(2 * radius, in.shown) : kNoValue;
    }
    case kShowPeak: {
        if (star)
            return CFormat("%d a", TruncToInt(star->peak));
        // Without a star, peak falls back to the maximum that MinMax reports over in.area.
        float maximum = 0;
        MinMax(image, nullptr, &maximum, nullptr, in.area, 0);
        return CFormat("%d a", TruncToInt(maximum));
    }
    case kShowFlux: {
        if (!star)
            return kNoValue;
        unsigned count = 0;
        const int flux = analyzer.MeanExcess(image, TruncToInt(star->x), TruncToInt(star->y), TruncToInt(star->fwhm),
                                             unsigned(TruncToInt(star->background)), &count);
        return CFormat("%d a/p", flux);
    }
    case kShowAverage3:
        // e.g. 3, 4, 5 shows 4.00 in the shown unit; before three pushes the box keeps `current`.
        if (in.recent && in.recent->count == 3)
            return ScaledText((in.recent->values[0] + in.recent->values[1] + in.recent->values[2]) * 0.3333333333333333,
                              in.shown);
        return current;
    case kShowAspect:
        return star ? CFormat("%0.lf %%", star->aspect + 0.5) : kNoValue;
    case kShowCentroid:
        return star ? CFormat("%0.1lf,%0.1lf", star->x, star->y) : kNoValue;
    case kShowChartValue:
        return CFormat("%0.2lf", in.chartValue);
    case kShowChartAverage:
        return CFormat("%0.2lf", in.chartAverage);
    default:
        return kNoValue;
    }
}

}  // namespace tracker
