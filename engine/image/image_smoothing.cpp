#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

#include "engine/image/image_operations.h"

// The normal density with standard deviation 1 at offsets -5 .. 5, in single precision.
const float kGaussianTaps[11] = {
    1.48671995e-06f, 0.000133830006f, 0.00443184795f, 0.0539909676f, 0.241970733f, 0.398942292f,
    0.241970733f,    0.0539909676f,   0.00443184795f, 0.000133830006f, 1.48671995e-06f,
};

namespace {

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// acc[i] += tap * in[i] for i < count. Each lane is one float multiply and one float add, in
// the same order as the scalar sum, so the result is bit for bit that of the plain loop.
void MultiplyAdd(float* __restrict acc, const float* __restrict in, float tap, int64_t count)
{
    const Float4 t = {tap, tap, tap, tap};
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        Store4(acc + i, Load4(acc + i) + t * Load4(in + i));
        Store4(acc + i + 4, Load4(acc + i + 4) + t * Load4(in + i + 4));
    }
    for (; i < count; ++i)
        acc[i] += tap * in[i];
}

// trunc(sum + 0.5) as a sample; sums outside the sample range (possible with arbitrary taps)
// are clamped, and a NaN sum gives 0.
inline uint16_t RoundToSample(float sum)
{
    const double v = double(sum) + 0.5;
    if (!(v >= 0.0))
        return 0;
    if (v >= 65535.0)
        return 65535;
    return uint16_t(v);
}

}  // namespace

// Separable convolution of plane 0. The horizontal pass writes float columns h .. width - h - 2
// (h = n / 2; for odd n) of every row and leaves the others 0; the vertical pass then writes rows
// h .. height - h - 2 of a clone of the source. Rows outside that band and the other planes keep
// the source samples; columns outside the band, within it, become 0.
ImageHeader* ConvolveSeparable(const ImageHeader* image, const float* taps, int n)
{
    if (!image || !image->imageData || image->depth != kDepth16U || !taps || n < 1)
        return nullptr;
    const int64_t w = image->width, h = image->height;
    const int64_t half = n / 2;

    // The intermediate image: only plane 0 is convolved, so one float plane holds it.
    ImageHeader* fimg = CreateImageHeader(1, 0, kDepth32F, "GRAY", "GRAY", 1, 0, 8, image->width,
                                          image->height, nullptr, nullptr, nullptr, nullptr);
    if (!fimg)
        return nullptr;
    AllocateImageFP(fimg, 1, 0.0f);
    if (!fimg->imageData) {
        FreeImageAll(fimg);
        return nullptr;
    }
    ImageHeader* out = CloneImage(image);
    if (!out) {
        FreeImageAll(fimg);
        return nullptr;
    }

    const int64_t columns = w - n;  // outputs per row: 0 <= j < width - n
    if (columns > 0) {
        std::vector<float> in(static_cast<size_t>(w));
        for (int64_t y = 0; y < h; ++y) {
            const uint16_t* src = Row16(image, int(y));
            for (int64_t x = 0; x < w; ++x)
                in[x] = float(src[x]);
            float* dst = RowF(fimg, int(y)) + half;
            for (int k = 0; k < n; ++k)
                MultiplyAdd(dst, in.data() + k, taps[k], columns);
        }
    }

    const int64_t rows = h - n;  // outputs per column: 0 <= j < height - n
    if (rows > 0) {
        std::vector<float> acc(static_cast<size_t>(w));
        for (int64_t j = 0; j < rows; ++j) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int k = 0; k < n; ++k)
                MultiplyAdd(acc.data(), RowF(fimg, int(j + k)), taps[k], w);
            uint16_t* dst = Row16(out, int(half + j));
            for (int64_t x = 0; x < w; ++x)
                dst[x] = RoundToSample(acc[x]);
        }
    }
    FreeImageAll(fimg);
    return out;
}

ImageHeader* GaussianSmooth(const ImageHeader* image)
{
    return ConvolveSeparable(image, kGaussianTaps, 11);
}
