#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>
#include <new>
#include <algorithm>
#include <vector>

#include "engine/image/image_operations.h"
#include "engine/image/parallel_rows.h"
#include "engine/image/saturating_cast.h"

// The normal density with standard deviation 1 at offsets -5 .. 5, in single precision.
const float kGaussianTaps[11] = {
    1.48671995e-06f, 0.000133830006f, 0.00443184795f, 0.0539909676f, 0.241970733f, 0.398942292f,
    0.241970733f,    0.0539909676f,   0.00443184795f, 0.000133830006f, 1.48671995e-06f,
};

namespace {

typedef float Float8 __attribute__((vector_size(32)));
// The same, for loads and stores at any float address.
typedef float Float8Unaligned __attribute__((vector_size(32), aligned(4), may_alias));

constexpr int kLanes = 8;
constexpr int kBlock = 8;  // vectors per block: independent sums that hide the add latency
static_assert(kBlock * kLanes == 64, "CorrelateBlock is written out for 64 outputs");

// Sums of a block of kBlock x 8 outputs: lane l of vector v is
// sum over k of taps[k] * src(k)[v * 8 + l], starting from 0 and adding the float products in tap
// order, exactly as the plain scalar loop does. Processors with 256-bit vectors run a vector in
// one instruction, others in two.
template <typename Source>
__attribute__((always_inline)) inline void CorrelateBlock(float* __restrict out, Source src, const float* taps,
                                                          int n)
{
    Float8 a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {};
    for (int k = 0; k < n; ++k) {
        const Float8 t = {taps[k], taps[k], taps[k], taps[k], taps[k], taps[k], taps[k], taps[k]};
        const float* p = src(k);
        a0 += t * *reinterpret_cast<const Float8Unaligned*>(p);
        a1 += t * *reinterpret_cast<const Float8Unaligned*>(p + 8);
        a2 += t * *reinterpret_cast<const Float8Unaligned*>(p + 16);
        a3 += t * *reinterpret_cast<const Float8Unaligned*>(p + 24);
        a4 += t * *reinterpret_cast<const Float8Unaligned*>(p + 32);
        a5 += t * *reinterpret_cast<const Float8Unaligned*>(p + 40);
        a6 += t * *reinterpret_cast<const Float8Unaligned*>(p + 48);
        a7 += t * *reinterpret_cast<const Float8Unaligned*>(p + 56);
    }
    *reinterpret_cast<Float8Unaligned*>(out) = a0;
    *reinterpret_cast<Float8Unaligned*>(out + 8) = a1;
    *reinterpret_cast<Float8Unaligned*>(out + 16) = a2;
    *reinterpret_cast<Float8Unaligned*>(out + 24) = a3;
    *reinterpret_cast<Float8Unaligned*>(out + 32) = a4;
    *reinterpret_cast<Float8Unaligned*>(out + 40) = a5;
    *reinterpret_cast<Float8Unaligned*>(out + 48) = a6;
    *reinterpret_cast<Float8Unaligned*>(out + 56) = a7;
}

// out[i] = sum over k < n of taps[k] * in[i + k], for i < count.
__attribute__((target_clones("avx2", "default"))) void CorrelateRow(float* __restrict out,
                                                                   const float* __restrict in, const float* taps,
                                                                   int n, int64_t count)
{
    int64_t i = 0;
    for (; i + kBlock * kLanes <= count; i += kBlock * kLanes)
        CorrelateBlock(out + i, [in, i](int k) { return in + i + k; }, taps, n);
    for (; i < count; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < n; ++k)
            sum += taps[k] * in[i + k];
        out[i] = sum;
    }
}

// The same down the columns: out[x] = sum over k of taps[k] * rows[k][x], for x < count.
__attribute__((target_clones("avx2", "default"))) void CorrelateColumns(float* __restrict out,
                                                                       const float* const* rows, const float* taps,
                                                                       int n, int64_t count)
{
    int64_t x = 0;
    for (; x + kBlock * kLanes <= count; x += kBlock * kLanes)
        CorrelateBlock(out + x, [rows, x](int k) { return rows[k] + x; }, taps, n);
    for (; x < count; ++x) {
        float sum = 0.0f;
        for (int k = 0; k < n; ++k)
            sum += taps[k] * rows[k][x];
        out[x] = sum;
    }
}

typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef float F32x8 __attribute__((vector_size(32)));

// Samples to floats (exact: every 16-bit value is a float), eight at a time.
void SamplesToFloat(float* __restrict dst, const uint16_t* __restrict src, int64_t count)
{
    int64_t x = 0;
    for (; x + 8 <= count; x += 8) {
        U16x8 v;
        std::memcpy(&v, src + x, sizeof v);
        const F32x8 f = __builtin_convertvector(__builtin_convertvector(v, I32x8), F32x8);
        std::memcpy(dst + x, &f, sizeof f);
    }
    for (; x < count; ++x)
        dst[x] = float(src[x]);
}

// trunc(sum + 0.5) as a sample (the sum widened to double before 0.5 is added); sums outside
// the sample range (possible with arbitrary taps) are clamped, and a NaN sum gives 0.
inline uint16_t RoundToSample(float sum)
{
    return TruncToSample(double(sum) + 0.5);
}

#if defined(__SSE2__)
// Four sums to samples, equal to RoundToSample: a sum s in 0 .. 65535 is exact in double, and so
// is s + 0.5, so trunc(s + 0.5) = trunc(s) + (1 when the fraction s - trunc(s), also exact in
// float, is at least 0.5). Negative and NaN sums become 0, sums from 65535 up 65535.
inline __m128i RoundFour(__m128 s)
{
    s = _mm_and_ps(_mm_cmpge_ps(s, _mm_setzero_ps()), s);
    s = _mm_min_ps(s, _mm_set1_ps(65535.0f));
    const __m128i whole = _mm_cvttps_epi32(s);
    const __m128 fraction = _mm_sub_ps(s, _mm_cvtepi32_ps(whole));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    return _mm_sub_epi32(whole, up);  // the mask is -1 where the sample rounds up
}
#endif

// RoundToSample over a row, eight samples at a time where the processor allows.
void RoundRow(uint16_t* __restrict dst, const float* __restrict sums, int64_t count)
{
    int64_t x = 0;
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    for (; x + 8 <= count; x += 8) {
        const __m128i lo = _mm_sub_epi32(RoundFour(_mm_loadu_ps(sums + x)), bias);
        const __m128i hi = _mm_sub_epi32(RoundFour(_mm_loadu_ps(sums + x + 4)), bias);
        // Signed saturation is exact on the biased values; flipping the top bit removes the bias.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_xor_si128(_mm_packs_epi32(lo, hi), flip));
    }
#endif
    for (; x < count; ++x)
        dst[x] = RoundToSample(sums[x]);
}

}  // namespace

// Separable convolution of plane 0. The horizontal pass gives float columns h .. width - h - 2
// (h = n / 2; for odd n) of every row and 0 in the other columns; the vertical pass then writes
// rows h .. height - h - 2 of a clone of the source. Rows outside that band and the other planes
// keep the source samples; columns outside the band, within it, become 0.
// The float rows are made as the vertical pass needs them and kept in a ring of n rows, so the
// intermediate never occupies more than n rows of memory.
ImageHeader* ConvolveSeparable(const ImageHeader* image, const float* taps, int n)
{
    if (!image || !image->imageData || image->depth != kDepth16U || !taps || n < 1)
        return nullptr;
    const int64_t w = image->width, h = image->height;
    const int64_t half = n / 2;
    const int64_t columns = w - n;  // float outputs per row: 0 <= j < width - n
    const int64_t rows = h - n;     // sample outputs per column: 0 <= j < height - n

    if (rows <= 0)
        return CloneImage(image);

    // Bands of output rows, each with its own float rows, on up to four threads: every output
    // row is computed the same way whichever band it falls in.
    struct Scratch {
        std::unique_ptr<float[]> ring, in, acc;
        std::unique_ptr<const float*[]> window;
    };
    constexpr int64_t kMinBandRows = 64;
    int bands = int(std::clamp<int64_t>(rows / kMinBandRows, 1, RowWorkerCount()));
    std::vector<Scratch> scratch(static_cast<size_t>(bands));
    for (int b = 0; b < bands; ++b) {
        Scratch& s = scratch[size_t(b)];
        s.ring.reset(new (std::nothrow) float[size_t(n) * size_t(w)]());
        s.in.reset(new (std::nothrow) float[size_t(w)]);
        s.acc.reset(new (std::nothrow) float[size_t(w) + 8]);
        s.window.reset(new (std::nothrow) const float*[size_t(n)]);
        if (!s.ring || !s.in || !s.acc || !s.window) {
            if (b == 0)
                return nullptr;
            bands = b;  // fewer bands, with the memory there is
            break;
        }
    }
    // The result is the source with the band rows of plane 0 replaced: everything else (rows
    // above and below the band, row padding, the other planes) is copied, the band is computed.
    ImageHeader* out = CreateImageLike(image);
    if (!out)
        return nullptr;
    const int64_t step = image->widthStep;
    const int64_t bandBegin = half, bandEnd = half + rows;
    std::memcpy(out->imageData, image->imageData, size_t(bandBegin * step));
    std::memcpy(out->imageData + bandEnd * step, image->imageData + bandEnd * step,
                size_t(int64_t(image->imageSize) - bandEnd * step));
    const int64_t pad = step - 2 * w;
    if (pad > 0)
        for (int64_t y = bandBegin; y < bandEnd; ++y)
            std::memcpy(out->imageData + y * step + 2 * w, image->imageData + y * step + 2 * w, size_t(pad));

    ForRowBands(0, rows, bands, [&](int b, int64_t j0, int64_t j1) {
        Scratch& s = scratch[size_t(b)];
        auto slot = [&](int64_t r) { return s.ring.get() + (r % n) * w; };
        // Float row r of the intermediate image (its columns outside the band stay 0).
        auto makeRow = [&](int64_t r) {
            if (columns <= 0)
                return;
            SamplesToFloat(s.in.get(), Row16(image, int(r)), w);
            CorrelateRow(slot(r) + half, s.in.get(), taps, n, columns);
        };
        for (int64_t r = j0; r < j0 + n - 1; ++r)
            makeRow(r);
        for (int64_t j = j0; j < j1; ++j) {
            makeRow(j + n - 1);
            for (int k = 0; k < n; ++k)
                s.window[k] = slot(j + k);
            CorrelateColumns(s.acc.get(), s.window.get(), taps, n, w);
            RoundRow(Row16(out, int(half + j)), s.acc.get(), w);
        }
    });
    return out;
}

ImageHeader* GaussianSmooth(const ImageHeader* image)
{
    return ConvolveSeparable(image, kGaussianTaps, 11);
}

namespace {

// out[i] = sum over k < n of taps[k] * in[i + k], sample by sample; kept free of vectors so that it
// stays the plain form.
__attribute__((optimize("no-tree-vectorize"))) void PlainHorizontal(float* out, const uint16_t* in,
                                                                   const float* taps, int n, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < n; ++k)
            sum += taps[k] * float(in[i + k]);
        out[i] = sum;
    }
}

// out[x] = the rounded sum over k < n of taps[k] * rows[k][x], sample by sample.
__attribute__((optimize("no-tree-vectorize"))) void PlainVertical(uint16_t* out, const float* const* rows,
                                                                 const float* taps, int n, int64_t count)
{
    for (int64_t x = 0; x < count; ++x) {
        float sum = 0.0f;
        for (int k = 0; k < n; ++k)
            sum += taps[k] * rows[k][x];
        out[x] = RoundToSample(sum);
    }
}

}  // namespace

ImageHeader* ConvolveSeparablePlain(const ImageHeader* image, const float* taps, int n)
{
    if (!image || !image->imageData || image->depth != kDepth16U || !taps || n < 1)
        return nullptr;
    const int64_t w = image->width, h = image->height;
    const int64_t half = n / 2;
    const int64_t columns = w - n, rows = h - n;
    if (rows <= 0)
        return CloneImage(image);
    std::unique_ptr<float[]> ring(new (std::nothrow) float[size_t(n) * size_t(w)]());
    std::unique_ptr<const float*[]> window(new (std::nothrow) const float*[size_t(n)]);
    if (!ring || !window)
        return nullptr;
    ImageHeader* out = CloneImage(image);
    if (!out)
        return nullptr;
    auto slot = [&](int64_t r) { return ring.get() + (r % n) * w; };
    auto makeRow = [&](int64_t r) {
        if (columns > 0)
            PlainHorizontal(slot(r) + half, Row16(image, int(r)), taps, n, columns);
    };
    for (int64_t r = 0; r < n - 1; ++r)
        makeRow(r);
    for (int64_t j = 0; j < rows; ++j) {
        makeRow(j + n - 1);
        for (int k = 0; k < n; ++k)
            window[k] = slot(j + k);
        PlainVertical(Row16(out, int(half + j)), window.get(), taps, n, w);
    }
    return out;
}

ImageHeader* GaussianSmoothPlain(const ImageHeader* image)
{
    return ConvolveSeparablePlain(image, kGaussianTaps, 11);
}
