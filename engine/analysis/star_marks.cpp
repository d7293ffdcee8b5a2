// Star marks: a full-scale circle around every collected star.
#include "engine/analysis/curvature_model.h"
#include "engine/analysis/star_coll.h"

#include <cstdint>

void StarColl::MarkStars(ImageHeader* image)
{
    // Draws only on 16-bit images, and only while the position and FWHM arrays are still held.
    if (!image || !image->imageData || image->depth != kDepth16U || !offsetX || !offsetY || !starFwhm)
        return;
    const int w = image->width, h = image->height;
    const int halfW = w / 2, halfH = h / 2;
    auto plot = [&](int x, int y) { Row16(image, y, 0)[x] = 65535; };

    for (int i = 0; i < starCount; ++i) {
        // Positions come back from the offsets with this image's half size, so the image must have
        // the stars' source size.
        const int cx = TruncToInt(halfW + offsetX[i]);
        const int cy = TruncToInt(halfH + offsetY[i]);
        // Rounds 2 FWHM to the nearest pixel: FWHM 2.3 gives radius 5.
        const int r = TruncToInt(2 * starFwhm[i] + 0.5);
        // Only circles wholly inside the image (in 64 bits, so huge radii cannot wrap).
        if (!(int64_t(cx) - r > 0 && int64_t(cx) + r < w && int64_t(cy) - r > 0 && int64_t(cy) + r < h))
            continue;
        // Midpoint circle.
        int x = 0, y = r, d = 3 - 2 * r;
        // Each step plots the eight symmetric points of one octant; d decides whether y steps
        // inward.
        while (x <= y) {
            plot(cx + x, cy + y);
            plot(cx - x, cy + y);
            plot(cx + x, cy - y);
            plot(cx - x, cy - y);
            plot(cx + y, cy + x);
            plot(cx - y, cy + x);
            plot(cx + y, cy - x);
            plot(cx - y, cy - x);
            if (d < 0) {
                d += 4 * x + 6;
            } else {
                d += 4 * (x - y) + 10;
                --y;
            }
            ++x;
        }
    }
}
