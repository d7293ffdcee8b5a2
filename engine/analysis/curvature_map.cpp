// The curvature map: the fitted model rendered as a 16-bit FWHM image.
#include "engine/analysis/curvature_model.h"
#include "engine/analysis/star_coll.h"
#include "engine/image/saturating_cast.h"
#include "engine/image/user_messages.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// One map sample: the model FWHM limited to the stars' range, times 3276, truncated and limited
// to 0 .. 65535 (a value that is not a number gives 0).
inline uint16_t MapSample(double v, double lo, double hi)
{
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return TruncToSample(v * kMapFwhmScale);
}

}  // namespace

ImageHeader* StarColl::DrawMap(ImageHeader* image, const double coeffs[6], int mode)
{
    if (!image)
        return nullptr;
    if (mode == 1)
        return DrawWavefront(image, coeffs, nullptr, true);
    if (mode == 2)
        return DrawPSF(image, coeffs, nullptr, true);

    try {
        Recentre(image, coeffs);
        if (!image->imageData || image->depth != kDepth16U)
            return image;

        const int w = image->width, h = image->height;
        const int halfW = w / 2, halfH = h / 2;
        // The per-column terms, so that each sample costs one square root; the sum keeps the
        // order of the model formula.
        std::vector<double> termX(w), termXX(w), dx2(w);
        for (int x = 0; x < w; ++x) {
            const double dx = x - halfW;
            dx2[x] = dx * dx;
            termX[x] = coeffs[0] * dx;
            termXX[x] = coeffs[4] * dx2[x];
        }
        const double c2 = coeffs[2], c3 = coeffs[3];
        for (int y = 0; y < h; ++y) {
            const double dy = y - halfH;
            const double dy2 = dy * dy;
            const double termY = coeffs[1] * dy;
            const double termYY = coeffs[5] * dy2;
            uint16_t* row = Row16(image, y, 0);
            for (int x = 0; x < w; ++x) {
                const double v = termX[x] + termY + c2 * RadiusCubed(dx2[x] + dy2) + c3 + termXX[x] + termYY;
                row[x] = MapSample(v, minFwhm, maxFwhm);
            }
            for (int c = 1; c < image->nChannels; ++c)
                std::memcpy(Row16(image, y, c), row, sizeof(uint16_t) * size_t(w));
        }
    } catch (const std::exception& e) {
        ReportCriticalError("DrawMap", "Enter", e.what());
    } catch (...) {
        ReportCriticalError("DrawMap", "Enter");
    }
    return image;
}
