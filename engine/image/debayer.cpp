#include <cstdint>

#include "engine/image/image_operations.h"

// A 2 x 2 box mean over plane 0, so that a colour sensor's mosaic reads as one grey level per
// pixel. The last row and column have no neighbours below or to the right and stay as they were.
ImageHeader* DeBayer(const ImageHeader* image)
{
    if (!image || !image->imageData || image->depth != kDepth16U)
        return nullptr;
    ImageHeader* out = CloneImage(image);
    if (!out)
        return nullptr;
    const int w = image->width;
    for (int y = 0; y + 1 < image->height; ++y) {
        const uint16_t* r0 = Row16(image, y);
        const uint16_t* r1 = Row16(image, y + 1);
        uint16_t* o = Row16(out, y);
        for (int x = 0; x + 1 < w; ++x)
            o[x] = uint16_t((r0[x] + r0[x + 1] + r1[x] + r1[x + 1]) / 4);
    }
    return out;
}
