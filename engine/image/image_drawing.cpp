/*
 * Draws into 16-bit images. DrawImageLine steps a Bresenham-style line with integer error terms
 * and sets each in-range pixel it visits through PutImagePixel. StampText asks the shared text
 * renderer for a coverage mask and copies it, clipped to the image, onto up to three planes.
 */
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/image/image_operations.h"

void DrawImageLine(ImageHeader* image, int x0, int y0, int x1, int y1, const uint16_t values[])
{
    if (!image || !image->imageData || !values)
        return;
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    // The longer axis takes one step per point, and the shorter one steps whenever err is
    // non-negative; 64-bit deltas keep extreme int endpoints from overflowing.
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const int64_t count = xMajor ? std::llabs(dx) : std::llabs(dy);
    const int64_t minorDelta = xMajor ? std::llabs(dy) : std::llabs(dx);
    const int64_t stepX = dx > 0 ? 1 : -1, stepY = dy > 0 ? 1 : -1;
    int64_t x = x0, y = y0;
    int64_t err = 2 * minorDelta - count;
    for (int64_t i = 0; i < count; ++i) {
        // Points outside the image are skipped, so a line may start or end off the image.
        if (x >= 0 && x < image->width && y >= 0 && y < image->height)
            PutImagePixel(image, int(x), int(y), values);
        while (err >= 0) {
            if (xMajor)
                y += stepY;
            else
                x += stepX;
            err -= 2 * count;
        }
        err += 2 * minorDelta;
        if (xMajor)
            x += stepX;
        else
            y += stepY;
    }
}

void StampText(ImageHeader* image, const char* text, int x, int y, ColorRef colour, const TextFont& font)
{
    if (!image || !image->imageData || image->depth != kDepth16U || !text)
        return;
    TextRenderer* renderer = GetTextRenderer();
    if (!renderer)
        return;
    TextMask mask;
    if (!renderer->RenderText(text, font, mask))
        return;
    // The mask must hold width x height coverage bytes, one per pixel, before any row is read.
    if (mask.width <= 0 || mask.height <= 0 ||
        int64_t(mask.coverage.size()) < int64_t(mask.width) * mask.height)
        return;
    const uint16_t ink[3] = {uint16_t(ColorRefRed(colour) * 256), uint16_t(ColorRefGreen(colour) * 256),
                             uint16_t(ColorRefBlue(colour) * 256)};
    const int planes = image->nChannels > 1 ? std::min(image->nChannels, 3) : 1;
    for (int64_t by = 0; by < mask.height; ++by) {
        const int64_t iy = int64_t(y) + by;
        if (iy < 0 || iy >= image->height)
            continue;
        const uint8_t* cov = mask.coverage.data() + by * mask.width;
        for (int c = 0; c < planes; ++c) {
            uint16_t* row = Row16(image, int(iy), c);
            for (int64_t bx = 0; bx < mask.width; ++bx) {
                const int64_t ix = int64_t(x) + bx;
                if (ix >= 0 && ix < image->width)
                    row[ix] = cov[bx] ? ink[c] : uint16_t(0);
            }
        }
    }
}
