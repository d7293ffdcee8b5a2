// The image operations that callers reach as methods of ImageAnalyzer; each forwards to the free
// function of the image library.
#include "engine/image/image_operations.h"
#include "engine/image/interpolation.h"
#include "engine/measure/image_analyzer.h"

// The leading :: selects the library's free function; without it the call would name this member
// and recurse.
double ImageAnalyzer::PercentileLevel(const ImageHeader* image, float percent, int lowCut)
{
    return ::PercentileLevel(image, percent, lowCut);
}

int ImageAnalyzer::SubtractImage(const ImageHeader* a, const ImageHeader* b, ImageHeader* out)
{
    return ::SubtractImage(a, b, out);
}

// Results arrive only through x and y; no analyzer state, snThreshold included, takes part.
void ImageAnalyzer::ImageCentroid(const ImageHeader* image, int* x, int* y)
{
    ::ImageCentroid(image, x, y);
}

// rect and skipZero pass through unchanged; any null handling is the library's.
void ImageAnalyzer::MinMax(const ImageHeader* image, float* min, float* max, float* mean, const Rect* rect,
                           int skipZero)
{
    ::MinMax(image, min, max, mean, rect, skipZero);
}

void ImageAnalyzer::Histogram(const ImageHeader* image, uint32_t* const* histograms, int bins, int channel,
                              const Rect* rect)
{
    ::Histogram(image, histograms, bins, channel, rect);
}

// The new image is returned as the library built it; nothing is kept here.
ImageHeader* ImageAnalyzer::ResampleImage(const ImageHeader* image, double scaleX, double scaleY)
{
    return ::ResampleImage(image, scaleX, scaleY);
}
