// The curvature map: the fitted model rendered as a 16-bit FWHM image.
#include "engine/analysis/curvature_model.h"
#include "engine/analysis/star_coll.h"
#include "engine/image/parallel_rows.h"
#include "engine/image/user_messages.h"

#include <algorithm>

#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <exception>
#include <vector>

namespace {

// Below this many samples per band a thread costs more than it saves.
constexpr int64_t kMinBandSamples = 1 << 18;

// One map sample from the model value: limited to [lo, hi], times 3276, truncated and limited to
// 0 .. 65535 (a value that is not a number gives 0).
inline uint16_t MapSample(double v, double lo, double hi)
{
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    const double sample = v * kMapFwhmScale;
    return !(sample > 0.0) ? uint16_t(0) : (sample >= 65535.0 ? uint16_t(65535) : uint16_t(sample));
}

// One map row: the model at each column from the per-column terms, summed in the order of the
// model formula. Where the processor allows, four samples at a time with the same operations in
// the same order as MapSample.
void MapRow(uint16_t* __restrict out, int w, const double* __restrict termX, const double* __restrict termXX,
            const double* __restrict dx2, double termY, double dy2, double termYY, double c2, double c3, double lo,
            double hi)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128d vTermY = _mm_set1_pd(termY), vDy2 = _mm_set1_pd(dy2), vTermYY = _mm_set1_pd(termYY);
    const __m128d vC2 = _mm_set1_pd(c2), vC3 = _mm_set1_pd(c3), vLo = _mm_set1_pd(lo), vHi = _mm_set1_pd(hi);
    const __m128d scale = _mm_set1_pd(kMapFwhmScale), top = _mm_set1_pd(65535.0), zero = _mm_setzero_pd();
    auto two = [&](int i) {
        const __m128d r2 = _mm_add_pd(_mm_loadu_pd(dx2 + i), vDy2);
        const __m128d r3 = _mm_mul_pd(r2, _mm_sqrt_pd(r2));
        __m128d v = _mm_add_pd(_mm_loadu_pd(termX + i), vTermY);
        v = _mm_add_pd(v, _mm_mul_pd(vC2, r3));
        v = _mm_add_pd(v, vC3);
        v = _mm_add_pd(v, _mm_loadu_pd(termXX + i));
        v = _mm_add_pd(v, vTermYY);
        __m128d below = _mm_cmplt_pd(v, vLo);
        v = _mm_or_pd(_mm_and_pd(below, vLo), _mm_andnot_pd(below, v));
        __m128d above = _mm_cmpgt_pd(v, vHi);
        v = _mm_or_pd(_mm_and_pd(above, vHi), _mm_andnot_pd(above, v));
        __m128d sample = _mm_mul_pd(v, scale);
        sample = _mm_and_pd(_mm_cmpgt_pd(sample, zero), sample);  // not above 0, or NaN: 0
        sample = _mm_min_pd(sample, top);
        return _mm_cvttpd_epi32(sample);  // two samples in the low half
    };
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    for (; x + 4 <= w; x += 4) {
        const __m128i four = _mm_sub_epi32(_mm_unpacklo_epi64(two(x), two(x + 2)), bias);
        // Signed saturation is exact on the biased values; flipping the top bit removes the bias.
        const __m128i packed = _mm_xor_si128(_mm_packs_epi32(four, four), flip);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), packed);
    }
#endif
    for (; x < w; ++x) {
        const double r2 = dx2[x] + dy2;
        out[x] = MapSample(termX[x] + termY + c2 * (r2 * std::sqrt(r2)) + c3 + termXX[x] + termYY, lo, hi);
    }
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
        const double lo = minFwhm, hi = maxFwhm;
        // Every sample is worked out alone, so bands of rows on several threads give the same map.
        const int bands = int(std::clamp<int64_t>(int64_t(h) * w / kMinBandSamples, 1, RowWorkerCount()));
        ForRowBands(0, h, bands, [&](int, int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                const double dy = double(y - halfH);
                const double dy2 = dy * dy;
                const double termY = coeffs[1] * dy;
                const double termYY = coeffs[5] * dy2;
                uint16_t* row = Row16(image, int(y), 0);
                MapRow(row, w, termX.data(), termXX.data(), dx2.data(), termY, dy2, termYY, c2, c3, lo, hi);
                for (int c = 1; c < image->nChannels; ++c)
                    std::memcpy(Row16(image, int(y), c), row, sizeof(uint16_t) * size_t(w));
            }
        });
    } catch (const std::exception& e) {
        ReportCriticalError("DrawMap", "Enter", e.what());
    } catch (...) {
        ReportCriticalError("DrawMap", "Enter");
    }
    return image;
}
