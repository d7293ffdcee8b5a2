// The measurement of one tracker cycle after the image has been fetched: where to look, which star
// to measure (with the brightest-pixel fallbacks), and the texts of the two value boxes. The main
// dialog fetches the image, decides the scale, and passes the results on to its boxes and chart.
#pragma once

#include "engine/image/image_header.h"
#include "engine/image/rect.h"
#include "tracker/core/tracker_analyzer.h"

#include <cstdint>
#include <string>

namespace tracker {

// A camera's subframe as the camera software reports it: left, top, right, bottom, wide enough that
// left + width never overflows.
struct Subframe {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    bool IsEmpty() const { return right <= left || bottom <= top; }
};

// The search area: the subframe clipped to the image when one is given and it is narrower or shorter
// than the image; otherwise a central area on images above 400 x 400 (a fifth cut from each side, a
// quarter in fast mode), else the whole image. An empty result becomes the whole image.
Rect ChooseSearchArea(int width, int height, const Subframe* subframe, bool fastMode);

// The star of one cycle. box: the star's box when a star of the list was measured, else all 0.
struct MeasuredStar {
    bool found = false;
    double x = 0, y = 0, fwhm = 0, aspect = 0, peak = 0, background = 0;
    Rect box{0, 0, 0, 0};
};

constexpr int kTrackerMaxWidth = 20;
// A measurement counts only above this FWHM.
constexpr double kMinTrackedFwhm = 1.3;

// Finds stars in area (at most `budget` candidates), cleans the list and measures the middle star
// of it (the next ones when that fails); falls back to the brightest pixel of the area.
MeasuredStar FindTrackedStar(ImageAnalyzer& analyzer, const ImageHeader* image, const Rect& area, int budget);

// How values are shown: arcseconds (factor = scale, unit blank and double quote) when the scale is
// above 0.001, else pixels (factor 1, " pix").
struct ShownScale {
    double factor = 1.0;
    const char* unit = " pix";
};
ShownScale ShownScaleOf(double scale);

// "%0.2lf%s" of value x factor and unit.
std::string ScaledText(double value, const ShownScale& shown);

// The last three FWHM values in pixels.
struct RecentFwhm {
    double values[3] = {0, 0, 0};
    int count = 0;
    void Push(double fwhm);
};

// What the second box can show.
enum DisplayOption { kShowHfd, kShowPeak, kShowFlux, kShowAverage3, kShowAspect, kShowCentroid, kShowChartValue,
                     kShowChartAverage, kDisplayOptionCount };

struct SecondValueInput {
    int option = kShowHfd;
    const MeasuredStar* star = nullptr;
    const Rect* area = nullptr;
    double hfdRadius = -1;  // measured for the chart already; -1 when not
    const RecentFwhm* recent = nullptr;
    ShownScale shown;
    double chartValue = 0, chartAverage = 0;
};

inline constexpr char kNoValue[] = "N/A";
inline constexpr char kBusyValue[] = "---- ----";
inline constexpr char kNoImage[] = "no image";

// The text of the second box; `current` is what it shows before (kept by the three-value mean until
// three values are known).
std::string SecondValueText(ImageAnalyzer& analyzer, const ImageHeader* image, const SecondValueInput& in,
                            const std::string& current);

}  // namespace tracker
