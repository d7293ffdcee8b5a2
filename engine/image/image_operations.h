// Whole-image operations shared by measurement, views and commands: statistics, derived images
// (grey conversion, dark subtraction, 2 x 2 box filter for colour sensors, separable smoothing)
// and drawing into images. All work on planar unsigned 16-bit images; images they return belong
// to the caller (free with ReleaseImage).
#pragma once

#include <cstdint>

#include "engine/image/image_header.h"
#include "engine/image/rect.h"
#include "engine/image/text_renderer.h"

// Fills histograms of bins 32-bit counts (cleared first). channel -1: histograms[k] for each plane
// k; channel c >= 0: histograms[0] from plane c. A sample v falls into bin v / (65536 / bins);
// bins must divide 65536. rect null: the whole plane; a given rectangle is clipped to the image.
void Histogram(const ImageHeader* image, uint32_t* const* histograms, int bins, int channel,
               const Rect* rect);

// The level (0 .. 65535) below which percent of plane 0's samples lie, after dropping the samples
// below lowCut.
double PercentileLevel(const ImageHeader* image, float percent, int lowCut);

// Minimum, maximum and mean over all planes of the rectangle (null or empty: the whole image).
// With skipZero, zero samples are left out of min, max and sum; the mean divides by the area of
// one plane. Any output pointer may be null.
void MinMax(const ImageHeader* image, float* min, float* max, float* mean, const Rect* rect, int skipZero);

// Background level of plane 0 inside rect: max(median, minimum) + 1 of the non-zero samples, or
// 65536 when there are none. An empty rectangle is first enlarged by 5 pixels on every side; the
// rectangle is then clamped to the image, and the caller sees the rectangle that was examined.
int BackgroundLevel(const ImageHeader* image, Rect& rect);
// BackgroundLevel, or 0 for a null image.
int SafeBackgroundLevel(const ImageHeader* image, Rect& rect);

// Intensity-weighted centre of plane 0 in whole pixels. Writes nothing for a null image; an
// all-zero plane gives the image centre (width / 2, height / 2).
void ImageCentroid(const ImageHeader* image, int* x, int* y);

// A new one-plane image: a clone of a grey image; of a colour image the plane whose mean exceeds
// five times each other plane's mean, else the average of the three planes. Null when out of memory.
ImageHeader* ToGrayscale(const ImageHeader* image);

// out := max(a - b, 0) sample by sample. 1 when done; 0 (nothing written) unless a and b have the
// same size and plane count and out has a's size and plane count.
int SubtractImage(const ImageHeader* a, const ImageHeader* b, ImageHeader* out);

// Separable convolution of plane 0 with n float taps: a horizontal pass into float rows, then a
// vertical pass rounded to samples (trunc(sum + 0.5), clamped to 0 .. 65535). In plane 0, rows
// n/2 .. height - n/2 - 2 are replaced and, within them, columns outside n/2 .. width - n/2 - 2
// become 0 (odd n); every other row and plane keeps the source. Null when out of memory or n < 1.
ImageHeader* ConvolveSeparable(const ImageHeader* image, const float* taps, int n);
// The 11-tap normal kernel (standard deviation 1) used for smoothing.
extern const float kGaussianTaps[11];
ImageHeader* GaussianSmooth(const ImageHeader* image);
// The same convolutions worked out sample by sample on the calling thread, without vectors: the
// plain form the fast one is compared with, for results (equal to the last bit) and for speed.
ImageHeader* ConvolveSeparablePlain(const ImageHeader* image, const float* taps, int n);
ImageHeader* GaussianSmoothPlain(const ImageHeader* image);

// Clone whose plane 0 holds the 2 x 2 box mean (down and right) of the source's plane 0; the last
// row and column keep the source samples. Null when out of memory.
ImageHeader* DeBayer(const ImageHeader* image);

// Bresenham line from (x0, y0) up to but not including (x1, y1); every plane gets values[plane].
// Points outside the image are skipped.
void DrawImageLine(ImageHeader* image, int x0, int y0, int x1, int y1, const uint16_t values[]);

// Draws text with its top-left corner at (x, y) in colour on an opaque black box: plane 0 gets
// red x 256, planes 1 and 2 (if present) green x 256 and blue x 256. Uses the installed
// TextRenderer; draws nothing when none is installed or rendering fails.
void StampText(ImageHeader* image, const char* text, int x, int y, ColorRef colour, const TextFont& font);

// Sort comparator for doubles, ascending (qsort form): 1 when *a > *b, -1 when *a < *b, else 0.
int CompareDoubles(const void* a, const void* b);
