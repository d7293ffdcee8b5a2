/*
 * Per-pixel conversions of 16-bit images. ToGrayscale makes a new one-plane image from a grey or
 * colour image, and SubtractImage writes the clamped difference of two like-shaped images into a
 * third that the caller supplies. Both read and write each plane row by row through Row16, and
 * both refuse images that are not 16-bit or lack pixel data, giving null or 0.
 */
#include <cstdint>

#include "engine/image/image_operations.h"

ImageHeader* ToGrayscale(const ImageHeader* image)
{
    if (!image || !image->imageData || image->depth != kDepth16U)
        return nullptr;
    if (image->nChannels == 1)
        return CloneImage(image);
    if (image->nChannels < 3)
        return nullptr;  // neither grey nor colour: there are no three planes to choose from

    // Planar layout (data order 1) with 8-byte row alignment, filled with 0 by the allocation
    // below.
    ImageHeader* grey = CreateImageHeader(1, image->alphaChannel, kDepth16U, "GRAY", "GRAY", 1, 0, 8,
                                          image->width, image->height, nullptr, nullptr, nullptr, nullptr);
    if (!grey)
        return nullptr;
    AllocateImage(grey, 1, 0);
    if (!grey->imageData) {
        FreeImageAll(grey);
        return nullptr;
    }
    const int w = image->width, h = image->height;
    int64_t sums[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < h; ++y) {
            const uint16_t* row = Row16(image, y, c);
            int64_t s = 0;
            for (int x = 0; x < w; ++x)
                s += row[x];
            sums[c] += s;
        }
    }
    // A plane whose mean exceeds five times each other plane's mean is taken alone. Means of 1000,
    // 100 and 150 pick plane 0 (1000 > 500 and > 750), while 1000, 300 and 150 give the average of
    // all three.
    const int64_t pixels = int64_t(w) * h;
    const int64_t m0 = sums[0] / pixels, m1 = sums[1] / pixels, m2 = sums[2] / pixels;
    int plane = -1;  // -1: the average of the three planes
    if (m0 > 5 * m1 && m0 > 5 * m2)
        plane = 0;
    else if (m1 > 5 * m0 && m1 > 5 * m2)
        plane = 1;
    else if (m2 > 5 * m0 && m2 > 5 * m1)
        plane = 2;

    for (int y = 0; y < h; ++y) {
        uint16_t* out = Row16(grey, y);
        if (plane >= 0) {
            const uint16_t* in = Row16(image, y, plane);
            for (int x = 0; x < w; ++x)
                out[x] = in[x];
        } else {
            const uint16_t* p0 = Row16(image, y, 0);
            const uint16_t* p1 = Row16(image, y, 1);
            const uint16_t* p2 = Row16(image, y, 2);
            for (int x = 0; x < w; ++x)
                out[x] = uint16_t((p0[x] + p1[x] + p2[x]) / 3);
        }
    }
    return grey;
}

int SubtractImage(const ImageHeader* a, const ImageHeader* b, ImageHeader* out)
{
    if (!a || !b || !out || !a->imageData || !b->imageData || !out->imageData)
        return 0;
    if (a->width != b->width || a->height != b->height || a->nChannels != b->nChannels ||
        out->nChannels != a->nChannels)
        return 0;
    // The output is written row by row through its own row step, so it must have a's size too.
    if (out->width != a->width || out->height != a->height)
        return 0;
    if (a->depth != kDepth16U || b->depth != kDepth16U || out->depth != kDepth16U)
        return 0;
    const int w = a->width;
    for (int c = 0; c < a->nChannels; ++c) {
        for (int y = 0; y < a->height; ++y) {
            const uint16_t* pa = Row16(a, y, c);
            const uint16_t* pb = Row16(b, y, c);
            uint16_t* po = Row16(out, y, c);
            // A difference below zero clamps to 0, e.g. 100 - 300 gives 0.
            for (int x = 0; x < w; ++x)
                po[x] = pa[x] > pb[x] ? uint16_t(pa[x] - pb[x]) : uint16_t(0);
        }
    }
    return 1;
}
