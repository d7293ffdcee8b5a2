// ImageAnalyzer: the engine's star finder and measurer. Built on the stack for one operation; the
// caller sets snThreshold before detecting stars. Its methods are spread over files by concept:
//   star_detection.cpp     extractStars
//   star_measurement.cpp   FindCentroid, RadialWidths, MeasureFwhm, MeasureStarAdaptive, MeanExcess,
//                          the sort comparators
//   star_filters.cpp       medianFWHM, medianBlocks, FilterStarsByTiles
//   image_measurement.cpp  MeasureImage, ContrastToNoise, AnalyzeDonut
// Failures are reported only through results; nothing is shown to the user. Star arrays handed out
// are allocated with new[] and freed by the caller with delete[].
#pragma once

#include "engine/image/image_header.h"
#include "engine/image/rect.h"

#include <cstdint>

class ProgressControl;
struct StarSearch;

// One measured star.
struct StarRecord {
    double x;             // centroid column, 0 = left edge
    double y;             // centroid row, 0 = top row
    uint16_t peak;        // unsmoothed sample at the centroid (interpolated), truncated
    double fwhm;          // full width at half maximum in pixels, smoothing removed
    double aspect;        // elongation in percent (0 = round)
    uint16_t background;  // local background, truncated
    int64_t brightness;   // mean excess over the surroundings, from the detection candidate
};

// A detection candidate (internal to extractStars, exposed for the comparator).
struct StarCandidate {
    int32_t x, y;         // local maximum (wider than 16 bits, so frames over 65535 pixels keep their positions)
    uint32_t brightness;  // mean excess above the border mean (low 16 bits only)
    int32_t extent;       // larger of the horizontal and vertical extents above half maximum
    int32_t borderMean;   // mean of the non-zero samples on the border of the candidate's box
};

// The smoothing applied before measuring (sigma 1 pixel) widens a star as a Gaussian of this sigma.
constexpr float kSmoothingSigma = 1.0545526f;

// Largest aspect ratio (percent) a measurement reports. Two widths of which the smaller is just at
// the smoothing width would otherwise give an unbounded or infinite ratio.
constexpr double kMaxAspect = 65535.0;

class ImageAnalyzer {
public:
    ImageAnalyzer() = default;
    virtual ~ImageAnalyzer() = default;

    float snThreshold = 0.0f;  // detection threshold in noise units; set by the caller
    // The detection smooths with the plain, one-thread form of the smoothing (same samples, for
    // comparing results and speed); off by default.
    bool plainSmoothing = false;

    // --- Star detection -------------------------------------------------------------------------
    // Finds and measures the stars of plane 0. count: in the number wanted (negative: all
    // candidates), out the number returned. stars receives a new array (room for more than count)
    // when the result is true. area null: the image without a 10 % margin on each side.
    bool extractStars(const ImageHeader* image, int* count, StarRecord** stars, int maxWidth, Rect* area,
                      bool refill, float* backgroundOut, ProgressControl* progress);

    // --- Star measurement primitives ------------------------------------------------------------
    // Thresholded centroid inside box, relative to the box's left and top as passed. background in:
    // the level to use, or <= 0 to compute it; out: the level used. False only for a null image.
    bool FindCentroid(const ImageHeader* image, const Rect* box, double* x, double* y, double* background);
    // Full widths at half maximum along `directions` directions through the centroid (x = y = 0 in:
    // find it inside box). widths must hold `directions` values (1 .. 360).
    bool RadialWidths(const ImageHeader* image, const Rect* box, double* x, double* y, double* widths,
                      int directions, double* peak, double* background, bool fine);
    // FWHM and aspect ratio of the star in box with the smoothing kernelSigma removed; peak from
    // peakImage when given.
    bool MeasureFwhm(const ImageHeader* image, const Rect* box, double* x, double* y, double* fwhm, double* aspect,
                     double* peak, double* background, int directions, bool fine, const ImageHeader* peakImage,
                     float kernelSigma);
    // Measures the star near (x, y) with growing boxes; box out: a display box around it.
    bool MeasureStarAdaptive(const ImageHeader* image, int x, int y, Rect* box, double* peak, double* fwhm,
                             double* background);
    // Mean of (sample - level) over the samples above level in the box of half-size `half` around
    // (x, y); level 0: the box's background level. count out: how many samples were above.
    uint16_t MeanExcess(const ImageHeader* image, int x, int y, int half, unsigned level, unsigned* count);

    // --- Star list filters ----------------------------------------------------------------------
    int medianFWHM(StarRecord* stars, int* count);
    int medianBlocks(const ImageHeader* image, StarRecord* stars, int* count);
    int FilterStarsByTiles(const ImageHeader* image, StarRecord* stars, int* count);

    // --- Image measurement ----------------------------------------------------------------------
    // search, when given, receives the star search with its inputs, for StarColl::AddImage to take
    // over (star_search.h).
    bool MeasureImage(const ImageHeader* image, double* fwhm, double* aspect, float* background, int* count,
                      StarSearch* search = nullptr);
    // The area MeasureImage searches in an image of this size (its background level is that of
    // this area): all but a one-pixel border when both sides exceed 400 pixels, else all of it.
    static Rect MeasureArea(int width, int height);
    double ContrastToNoise(const ImageHeader* image, unsigned level, const Rect* area);
    bool AnalyzeDonut(const ImageHeader* image, double* centreX, double* centreY, double* offsetX,
                      double* offsetY);

    // Image statistics and resampling that callers reach through the analyzer; they use no state of
    // it (see engine/image/image_operations.h and engine/image/interpolation.h).
    double PercentileLevel(const ImageHeader* image, float percent, int lowCut);
    int SubtractImage(const ImageHeader* a, const ImageHeader* b, ImageHeader* out);
    void ImageCentroid(const ImageHeader* image, int* x, int* y);
    void MinMax(const ImageHeader* image, float* min, float* max, float* mean, const Rect* rect, int skipZero);
    void Histogram(const ImageHeader* image, uint32_t* const* histograms, int bins, int channel, const Rect* rect);
    ImageHeader* ResampleImage(const ImageHeader* image, double scaleX, double scaleY);
};

// The candidate scan normally keeps only the rows it can still reach as its working copy and skips
// runs of samples that cannot pass its first test. The plain form (a full copy, every sample
// tested) gives the same stars; tests compare the two.
void SetPlainCandidateScan(bool plain);

// qsort comparators: 1 when the left element belongs after the right one, 0 for equal keys.
int CompareCandidates(const void* a, const void* b);      // StarCandidate, brightness descending
int CompareStarBrightness(const void* a, const void* b);  // StarRecord, brightness descending
int CompareStarPeak(const void* a, const void* b);        // StarRecord, peak descending
int CompareStarFwhm(const void* a, const void* b);        // StarRecord, fwhm descending
int CompareStarRadius(const void* a, const void* b);      // StarRecord, x*x + y*y descending
