// The focus tracker's star finder and measurer. The tracker measures one star at a time on the
// unsmoothed camera image, so it carries its own forms of the engine's detection and measurement:
// a centroid that re-measures the star's size and local background before its final pass
// (LocateStar), half-maximum widths without interpolation, the plain median width as FWHM, an
// optional refinement by a two-dimensional Gaussian fit and a half-flux radius. It reuses the
// engine's samplers, medians, least-squares fits and noise table unchanged.
//
//   tracker_star_measurement.cpp  FindCentroid, LocateStar, RadialWidths, MeasureFwhm,
//                                 MeasureStarAdaptive, EstimateBackground, FindBrightestPixel,
//                                 MeanExcess
//   gaussian_fit.cpp              FitGaussian
//   half_flux.cpp                 MeasureHfd
//   tracker_star_detection.cpp    extractStars, medianFWHM
//
// Failures are reported only through results. No Qt, no user interface.
#pragma once

#include "engine/image/image_header.h"
#include "engine/image/rect.h"

#include <cstdint>

namespace tracker {

// One measured star of the tracker (no aspect field).
struct TrackerStarRecord {
    double x;             // centroid in pixels
    double y;
    uint16_t peak;        // interpolated sample at the centroid, truncated
    double fwhm;          // median width in pixels
    uint16_t background;  // local background, truncated
    int64_t brightness;   // the peak when made; the relative brightness after medianFWHM
};

// Samples at or above this level only mark a star as saturated in the Gaussian fit.
constexpr int kFitSaturation = 45001;
// Stars at or above this peak are taken as saturated by medianFWHM.
constexpr int kListSaturation = 50000;

class ImageAnalyzer {
public:
    // Weighted centroid inside box (weights sample - background for the samples above it), relative
    // to the box's left and top as passed. background <= 0 in: computed around the box. A box with
    // no sample above the background gives half its size. False only for a null image or box.
    bool FindCentroid(const ImageHeader* image, const Rect* box, double* x, double* y, double* background);
    // Centroid after a first measure of the star's half-maximum size and local background; relative
    // to the box passed in. False when the mean half-maximum width exceeds 20 pixels.
    bool LocateStar(const ImageHeader* image, const Rect* box, double* x, double* y, double* background);
    // Widths at half maximum along `directions` (1 .. 360) directions through the centroid
    // (x = y = 0 in: located inside box). A walk stops at the first sample at or below the half
    // level or at the image limits; a direction fails only when a walk runs 30 pixels.
    bool RadialWidths(const ImageHeader* image, const Rect* box, double* x, double* y, double* widths,
                      int directions, double* peak, double* background, bool fine);
    // FWHM (median width) and aspect ratio (percent) of the star in box; fine: refined by the
    // Gaussian fit and a second walk at 0.05-pixel steps.
    bool MeasureFwhm(const ImageHeader* image, const Rect* box, double* x, double* y, double* fwhm, double* aspect,
                     double* peak, double* background, int directions, bool fine);
    // MeasureFwhm with growing boxes around (x, y); box out: a display box around the star.
    bool MeasureStarAdaptive(const ImageHeader* image, int x, int y, Rect* box, double* peak, double* fwhm,
                             double* background);
    // Refines the centroid (and, for a saturated star, the width) by a Gaussian fit of the star's
    // samples; true also when nothing changed. False when the centroid lies at the image border.
    bool FitGaussian(const ImageHeader* image, double* x, double* y, double* width);
    // Half-flux radius in pixels around (x, y) (measured first in box when fwhm <= 0); 0 when it
    // cannot be measured.
    double MeasureHfd(const ImageHeader* image, const Rect* box, double* x, double* y, double* fwhm,
                      double* background);
    // (2 median + 3 mean) / 5 of the samples around (x, y) in a box sized by width; 0 when empty.
    uint16_t EstimateBackground(const ImageHeader* image, int x, int y, double width);
    // The largest sample of area (null: the whole image) over every plane; of equal samples the
    // last in scan order. False only for a null image.
    bool FindBrightestPixel(const ImageHeader* image, uint16_t* peak, int* x, int* y, const Rect* area);
    // Mean of (sample - level) over the samples above level in the box of half-size `half`.
    uint16_t MeanExcess(const ImageHeader* image, int x, int y, int half, unsigned level, unsigned* count);

    // Candidate stars of area, measured and cleaned of overlaps. count in: the budget (also ends
    // the scan); out: the stars kept. stars receives a new array (delete[]) when the result is
    // true. False (count 0) for a null image or when no candidate was found.
    bool extractStars(const ImageHeader* image, int* count, TrackerStarRecord** stars, int maxWidth,
                      const Rect* area);
    // Drops saturated and faint stars and FWHMs below 1.3; returns the new count (also in count).
    int medianFWHM(TrackerStarRecord* stars, int* count);
};

// qsort comparator: brightness descending.
int CompareStarBrightness(const void* a, const void* b);

// One point of the half-flux grid.
struct HalfFluxSample {
    int32_t distance;  // from the centroid, in 1/256 pixel
    uint16_t value;    // sample above the background
};
// qsort comparator of half-flux samples: distance ascending.
int CompareSampleDistance(const void* a, const void* b);

}  // namespace tracker
