// Hand-made star records and blank images for the star-collection tests.
#pragma once

#include "engine/image/image_header.h"
#include "engine/measure/image_analyzer.h"

#include <vector>

namespace analysistest {

inline StarRecord Star(double x, double y, double fwhm)
{
    StarRecord s{};
    s.x = x;
    s.y = y;
    s.fwhm = fwhm;
    s.peak = 20000;
    s.background = 1000;
    return s;
}

// A cleared 16-bit image of the given size; the collection reads only its size, the map and the
// marks draw into it.
inline ImagePtr Blank(int width, int height, int channels = 1) { return ImagePtr(NewImage16(width, height, channels)); }

}  // namespace analysistest
