#include "engine/image/interpolation.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------------------------
// Kernels

double KernelMitchell(double x)
{
    const double b = 1.0 / 3.0, c = 1.0 / 3.0;
    const double a = std::fabs(x);
    if (a < 1)
        return ((12 - 9 * b - 6 * c) * a * a * a + (-18 + 12 * b + 6 * c) * a * a + (6 - 2 * b)) / 6;
    if (a <= 2)
        return ((-b - 6 * c) * a * a * a + (6 * b + 30 * c) * a * a + (-12 * b - 48 * c) * a + (8 * b + 24 * c)) / 6;
    return 0;
}

double KernelCubic(double x)
{
    const double a = std::fabs(x);
    if (a < 1)
        return 1.25 * a * a * a - 2.25 * a * a + 1;
    if (a <= 2)
        return -0.75 * a * a * a + 3.75 * a * a - 6 * a + 3;
    return 0;
}

double KernelSpline16(double x)
{
    const double a = std::fabs(x);
    if (a < 1)
        return a * a * a - 1.8 * a * a - 0.2 * a + 1;
    if (a <= 2) {
        const double c = a - 1;
        return -c * c * c / 3 + 0.8 * c * c - (7.0 / 15.0) * c;
    }
    return 0;
}

double KernelBlackmanSinc(double x)
{
    if (x == 0)
        return 1;
    if (std::fabs(x) < 5) {
        const double pi = std::numbers::pi;
        const double window = 0.42 + 0.5 * std::cos(2 * pi * x / 9) + 0.08 * std::cos(4 * pi * x / 9);
        return window * std::sin(pi * x) / (pi * x);
    }
    return 0;
}

double KernelSpline36(double x)
{
    const double a = std::fabs(x);
    if (a < 1)
        return (13.0 / 11.0) * a * a * a - (453.0 / 209.0) * a * a - (3.0 / 209.0) * a + 1;
    if (a < 2) {
        const double c = a - 1;
        return -(6.0 / 11.0) * c * c * c + (270.0 / 209.0) * c * c - (156.0 / 209.0) * c;
    }
    if (a < 3) {
        const double c = a - 2;
        return (1.0 / 11.0) * c * c * c - (45.0 / 209.0) * c * c + (26.0 / 209.0) * c;
    }
    return 0;
}

double KernelCubicA1(double x)
{
    const double a = std::fabs(x);
    if (a < 1)
        return 1 - 2 * a * a + a * a * a;
    if (a < 2)
        return 4 - 8 * a + 5 * a * a - a * a * a;
    return 0;
}

double BesselI0(double x)
{
    const double ax = std::fabs(x);
    if (ax < 3.75) {
        double t = x / 3.75;
        t *= t;
        return 1.0 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
    }
    const double t = 3.75 / ax;
    return std::exp(ax) / std::sqrt(ax) *
           (0.39894228 + t * (0.01328592 + t * (0.00225319 + t * (-0.00157565 + t * (0.00916281 +
            t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377))))))));
}

double KernelKaiserSinc(double x)
{
    if (x == 0)
        return 1;
    if (std::fabs(x) <= 10) {
        const double pi = std::numbers::pi;
        const double r = x / 10;
        return BesselI0(9 * std::sqrt(1 - r * r)) / BesselI0(9) * std::sin(pi * x) / (pi * x);
    }
    return 0;
}

double KernelLinear(double x)
{
    const double a = std::fabs(x);
    return a <= 1 ? 1 - a : 0;
}

double KernelNearest(double x)
{
    return x == 0 ? 1 : 0;
}

const InterpolationKernel InterpolationKernels[kInterpolationKernelCount] = {
    {KernelMitchell, 2},  {KernelCubic, 2},      {KernelSpline16, 2},
    {KernelBlackmanSinc, 5}, {KernelSpline36, 6}, {KernelCubicA1, 2},
    {KernelKaiserSinc, 10}, {KernelLinear, 1},   {KernelNearest, 0},
};

// ---------------------------------------------------------------------------------------------
// Program-wide kernel state

namespace {

// One immutable lookup table per kernel, built on first use and kept for the life of the program:
// a sampler that holds a table can never see it change or disappear, whatever another thread
// selects meanwhile.
struct KernelTable {
    std::vector<int32_t> entries;
    int radius = 0;
};

struct KernelTables {
    std::once_flag once[kInterpolationKernelCount];
    KernelTable table[kInterpolationKernelCount];
};

KernelTables& Tables()
{
    static KernelTables tables;
    return tables;
}

const KernelTable& TableOf(int index)
{
    KernelTables& t = Tables();
    std::call_once(t.once[index], [&t, index] {
        const InterpolationKernel& k = InterpolationKernels[index];
        const int n = (k.radius + 1) * 65536 + 1;
        std::vector<int32_t> entries(n);
        for (int i = 0; i < n; ++i) {
            const double v = k.kernel(i / 65536.0) * 16384;
            entries[i] = static_cast<int32_t>(v + 0.5);  // truncation toward zero, as the table has always held
        }
        t.table[index].entries = std::move(entries);
        t.table[index].radius = k.radius;
    });
    return t.table[index];
}

// The program-wide selection (1 until a program selects another).
std::atomic<int> g_kernelIndex{1};

// The table of the current selection, read once.
const KernelTable& CurrentTable()
{
    return TableOf(g_kernelIndex.load(std::memory_order_acquire));
}

}  // namespace

// The weights of one kernel by sub-pixel phase, for samplers that multiply 16-bit samples by 16-bit
// weights eight at a time. A sample at fraction f of a pixel reads the 2R taps from column
// ix - (R - 1) on with phase p = (offset from SampleWith) = -(R - 1) x 65536 - offX, 0 .. 65536.
// Each phase holds `vectors` groups of 8 weights: group v covers columns 8v .. 8v + 7 of the taps,
// the last group columns 2R - 8 .. 2R - 1 with zero weights for the columns an earlier group has.
// Kept only for kernels whose sums stay exact that way (2R >= 8, every weight within 16 bits, and
// the sum of |weights| of every phase at most 65535, so that any partial sum of weight x (sample -
// 32768) fits 32 bits); otherwise vectors is 0.
struct KernelPhases {
    std::vector<int16_t> weights;  // 65537 x vectors x 8
    std::vector<int32_t> sums;     // the sum of a phase's weights
    int where[20] = {};            // where tap i's weight lies in its phase's groups
    int vectors = 0;
};

namespace {

constexpr int kPhases = 65537;

const KernelPhases& PhasesOf(int index)
{
    static std::once_flag once[kInterpolationKernelCount];
    static KernelPhases phases[kInterpolationKernelCount];
    std::call_once(once[index], [index] {
        const KernelTable& k = TableOf(index);
        const int n = 2 * k.radius, s = k.radius - 1;
        if (n < 8 || n > 20)
            return;
        const int nv = (n + 7) / 8;
        KernelPhases ph;
        for (int i = 0; i < n; ++i)
            ph.where[i] = i < 8 * (nv - 1) ? i : 8 * (nv - 1) + i - (n - 8);
        ph.weights.assign(size_t(kPhases) * nv * 8, 0);
        ph.sums.assign(kPhases, 0);
        for (int p = 0; p < kPhases; ++p) {
            int64_t spread = 0, sum = 0;
            for (int i = 0; i < n; ++i) {
                const int32_t w = k.entries[size_t(std::abs(65536 * (i - s) - p))];
                if (w < -32767 || w > 32767)
                    return;
                spread += std::abs(w);
                sum += w;
                ph.weights[size_t(p) * nv * 8 + size_t(ph.where[i])] = int16_t(w);
            }
            if (spread > 65535)
                return;
            ph.sums[size_t(p)] = int32_t(sum);
        }
        ph.vectors = nv;
        phases[index] = std::move(ph);
    });
    return phases[index];
}

}  // namespace

int GetInterpolationKernel()
{
    return g_kernelIndex.load(std::memory_order_acquire);
}

void SetInterpolationKernel(int index)
{
    if (index < 0 || index >= kInterpolationKernelCount)
        return;  // an index outside the table would read past it
    TableOf(index);  // built before anyone can select it
    g_kernelIndex.store(index, std::memory_order_release);
}

void BuildKernelTable()
{
    CurrentTable();
}

const int32_t* KernelLookupTable()
{
    return CurrentTable().entries.data();
}

int KernelLookupTableSize()
{
    return static_cast<int>(CurrentTable().entries.size());
}

// ---------------------------------------------------------------------------------------------
// Sampling

namespace {

// The 2R x 2R weights of one sample: wx[i] x wy[j] weighs the sample at column x0 + i, row y0 + j.
template <int R>
struct Taps {
    int32_t wx[2 * R], wy[2 * R];
    bool narrow;  // every partial row sum fits 32 bits
};

template <int R>
void LoadTaps(const int32_t* table, int offX, int offY, Taps<R>& t)
{
    int64_t spread = 0;  // sum of |wx|: bounds a row's partial sum
    for (int i = 0; i < 2 * R; ++i) {
        t.wx[i] = table[std::abs(offX + 65536 * i)];
        t.wy[i] = table[std::abs(offY + 65536 * i)];
        spread += std::abs(int64_t(t.wx[i]));
    }
    t.narrow = spread * 65535 <= INT32_MAX;
}

// Sum over the taps starting at column x0, row y0 of wx[i] x wy[j] x sample, exact in 64-bit
// integers (so summing row by row gives the same value as tap by tap).
template <int R>
int64_t SumTaps(const Taps<R>& t, const ImageHeader* img, int plane, int x0, int y0)
{
    constexpr int n = 2 * R;
    int64_t sum = 0;
    if (t.narrow) {
        // Every partial row sum fits 32 bits, so the row sums are exact in int32 as well.
        for (int j = 0; j < n; ++j) {
            if (t.wy[j] == 0)
                continue;
            const uint16_t* row = Row16(img, y0 + j, plane) + x0;
            int32_t rowSum = 0;
            for (int i = 0; i < n; ++i)
                rowSum += t.wx[i] * int32_t(row[i]);
            sum += int64_t(rowSum) * t.wy[j];
        }
        return sum;
    }
    for (int j = 0; j < n; ++j) {
        if (t.wy[j] == 0)
            continue;
        const uint16_t* row = Row16(img, y0 + j, plane) + x0;
        int64_t rowSum = 0;
        for (int i = 0; i < n; ++i)
            rowSum += int64_t(t.wx[i]) * row[i];
        sum += rowSum * t.wy[j];
    }
    return sum;
}

template <int R>
int64_t TapSum(const ImageHeader* img, int plane, int x0, int y0, int offX, int offY, const int32_t* table)
{
    Taps<R> t;
    LoadTaps<R>(table, offX, offY, t);
    return SumTaps<R>(t, img, plane, x0, y0);
}

int64_t TapSumAny(int r, const ImageHeader* img, int plane, int x0, int y0, int offX, int offY, const int32_t* table)
{
    switch (r) {
    case 1: return TapSum<1>(img, plane, x0, y0, offX, offY, table);
    case 2: return TapSum<2>(img, plane, x0, y0, offX, offY, table);
    case 5: return TapSum<5>(img, plane, x0, y0, offX, offY, table);
    case 6: return TapSum<6>(img, plane, x0, y0, offX, offY, table);
    case 10: return TapSum<10>(img, plane, x0, y0, offX, offY, table);
    default: break;
    }
    // Any other radius (none of the nine kernels has one, but the table allows it).
    const int n = 2 * r;
    std::vector<int32_t> wx(n), wy(n);
    for (int i = 0; i < n; ++i) {
        wx[i] = table[std::abs(offX + 65536 * i)];
        wy[i] = table[std::abs(offY + 65536 * i)];
    }
    int64_t sum = 0;
    for (int j = 0; j < n; ++j) {
        const uint16_t* row = Row16(img, y0 + j, plane) + x0;
        int64_t rowSum = 0;
        for (int i = 0; i < n; ++i)
            rowSum += int64_t(wx[i]) * row[i];
        sum += rowSum * wy[j];
    }
    return sum;
}

bool Usable(const ImageHeader* img, int plane)
{
    return img && img->imageData && img->depth == kDepth16U && plane >= 0 && plane < img->nChannels;
}

// The sample at the truncated position, or 0 outside the image.
int BorderSample(const ImageHeader* img, int ix, int iy, int plane)
{
    if (ix >= 0 && ix < img->width && iy >= 0 && iy < img->height)
        return Row16(img, iy, plane)[ix];
    return 0;
}

}  // namespace

namespace {

// The tap sum as a sample, clamped to 0 .. 65535.
double SampleValue(int64_t sum)
{
    const double v = static_cast<double>(sum) * (1.0 / 268435456.0);
    if (v < 0)
        return 0;
    if (v > 65535)
        return 65535;
    return v;
}

double SampleWith(const KernelTable& kernel, const ImageHeader* image, double x, double y, int plane)
{
    if (!Usable(image, plane))
        return 0;
    // Positions at or beyond the far edges, at or below -1, or not numbers all truncate to a point
    // outside the image; reject them before the conversion to int.
    if (!(x > -1.0 && y > -1.0 && x < image->width && y < image->height))
        return 0;
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const int32_t* table = kernel.entries.data();
    const int r = kernel.radius;
    if (r == 0)
        return BorderSample(image, ix, iy, plane);
    if (ix < r || ix + r >= image->width || iy < r || iy + r >= image->height)
        return BorderSample(image, ix, iy, plane);
    const int s = r - 1;
    const int offX = static_cast<int>((-s - (x - ix)) * 65536);
    const int offY = static_cast<int>((-s - (y - iy)) * 65536);
    return SampleValue(TapSumAny(r, image, plane, ix - s, iy - s, offX, offY, table));
}

int SampleFixedWith(const KernelTable& kernel, const ImageHeader* image, int x256, int y256, int plane)
{
    if (!Usable(image, plane))
        return 0;
    const int ix = x256 / 256;
    const int iy = y256 / 256;
    const int fx = x256 & 255;
    const int fy = y256 & 255;
    const int32_t* table = kernel.entries.data();
    const int r = kernel.radius;
    if (r == 0 || ix < r || ix + r >= image->width || iy < r || iy + r >= image->height)
        return BorderSample(image, ix, iy, plane);
    const int s = r - 1;
    const int offX = -(256 * s + fx) * 256;
    const int offY = -(256 * s + fy) * 256;
    const int64_t sum = TapSumAny(r, image, plane, ix - s, iy - s, offX, offY, table);
    const int64_t v = (sum + (int64_t(1) << 27)) / (int64_t(1) << 28);
    if (v < 0)
        return 0;
    if (v > 65535)
        return 65535;
    return static_cast<int>(v);
}

}  // namespace

double SampleImage(const ImageHeader* image, double x, double y, int plane)
{
    return SampleWith(CurrentTable(), image, x, y, plane);
}

int SampleImageFixed(const ImageHeader* image, int x256, int y256, int plane)
{
    return SampleFixedWith(CurrentTable(), image, x256, y256, plane);
}

namespace {

template <int R>
void SamplePlanesWith(const int32_t* table, const ImageHeader* image, int x0, int y0, int offX, int offY, int first,
                      int count, double* out)
{
    Taps<R> t;
    LoadTaps<R>(table, offX, offY, t);
    for (int i = 0; i < count; ++i)
        out[i] = Usable(image, first + i) ? SampleValue(SumTaps<R>(t, image, first + i, x0, y0)) : 0;
}

#if defined(__SSE2__)
// SamplePlanesWith's samples through the phase weights: for each row the taps' weight x (sample -
// 32768) summed by 16-bit multiply-adds into 32-bit lanes, the lanes times the row's weight added
// in doubles, then 32768 x (sum of the column weights) x (sum of the row weights). Every partial
// sum is an integer below 32768 x 65535 x 65535 < 2^53 (below 2^31 in the lanes), so the total is
// the exact tap sum, the same integer as SumTaps gives.
template <int R>
void SamplePlanesPacked(const KernelPhases& ph, const ImageHeader* image, int x0, int y0, int phaseX, int phaseY,
                        int first, int count, double* out)
{
    constexpr int n = 2 * R, nv = (n + 7) / 8;
    const int16_t* gx = ph.weights.data() + size_t(phaseX) * nv * 8;
    const int16_t* gy = ph.weights.data() + size_t(phaseY) * nv * 8;
    __m128i wx[nv];
    for (int v = 0; v < nv; ++v)
        wx[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gx + 8 * v));
    double wy[n];
    for (int j = 0; j < n; ++j)
        wy[j] = gy[ph.where[j]];
    const int64_t bias = int64_t(32768) * ph.sums[size_t(phaseX)] * ph.sums[size_t(phaseY)];
    const __m128i flip = _mm_set1_epi16(int16_t(-32768));
    for (int i = 0; i < count; ++i) {
        if (!Usable(image, first + i)) {
            out[i] = 0;
            continue;
        }
        __m128d acc0 = _mm_setzero_pd(), acc1 = _mm_setzero_pd();
        for (int j = 0; j < n; ++j) {
            const uint16_t* row = Row16(image, y0 + j, first + i) + x0;
            __m128i lanes = _mm_setzero_si128();
            for (int v = 0; v < nv; ++v) {
                const int column = v < nv - 1 ? 8 * v : n - 8;
                const __m128i samples =
                    _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + column)), flip);
                lanes = _mm_add_epi32(lanes, _mm_madd_epi16(samples, wx[v]));
            }
            const __m128d w = _mm_set1_pd(wy[j]);
            acc0 = _mm_add_pd(acc0, _mm_mul_pd(_mm_cvtepi32_pd(lanes), w));
            acc1 = _mm_add_pd(acc1, _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(lanes, 0x4E)), w));
        }
        acc0 = _mm_add_pd(acc0, acc1);
        const double total = _mm_cvtsd_f64(acc0) + _mm_cvtsd_f64(_mm_unpackhi_pd(acc0, acc0));
        out[i] = SampleValue(static_cast<int64_t>(total) + bias);
    }
}
#endif

}  // namespace

KernelSampler::KernelSampler()
{
    const int index = GetInterpolationKernel();  // the selection, read once
    const KernelTable& kernel = TableOf(index);
    table_ = kernel.entries.data();
    radius_ = kernel.radius;
    phases_ = &PhasesOf(index);
}

void KernelSampler::SamplePlanes(const ImageHeader* image, double x, double y, int first, int count, double* out) const
{
    // The same steps as SampleWith, each done once for all planes.
    if (!image || !image->imageData || image->depth != kDepth16U ||
        !(x > -1.0 && y > -1.0 && x < image->width && y < image->height)) {
        std::fill(out, out + count, 0.0);
        return;
    }
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const int r = radius_;
    if (r == 0 || ix < r || ix + r >= image->width || iy < r || iy + r >= image->height) {
        for (int i = 0; i < count; ++i)
            out[i] = Usable(image, first + i) ? BorderSample(image, ix, iy, first + i) : 0;
        return;
    }
    const int s = r - 1;
    const int offX = static_cast<int>((-s - (x - ix)) * 65536);
    const int offY = static_cast<int>((-s - (y - iy)) * 65536);
    const int x0 = ix - s, y0 = iy - s;
#if defined(__SSE2__)
    const int phaseX = -s * 65536 - offX, phaseY = -s * 65536 - offY;
    if (phases_->vectors > 0 && phaseX >= 0 && phaseX < kPhases && phaseY >= 0 && phaseY < kPhases) {
        switch (r) {
        case 5: return SamplePlanesPacked<5>(*phases_, image, x0, y0, phaseX, phaseY, first, count, out);
        case 6: return SamplePlanesPacked<6>(*phases_, image, x0, y0, phaseX, phaseY, first, count, out);
        case 10: return SamplePlanesPacked<10>(*phases_, image, x0, y0, phaseX, phaseY, first, count, out);
        default: break;
        }
    }
#endif
    switch (r) {
    case 1: return SamplePlanesWith<1>(table_, image, x0, y0, offX, offY, first, count, out);
    case 2: return SamplePlanesWith<2>(table_, image, x0, y0, offX, offY, first, count, out);
    case 5: return SamplePlanesWith<5>(table_, image, x0, y0, offX, offY, first, count, out);
    case 6: return SamplePlanesWith<6>(table_, image, x0, y0, offX, offY, first, count, out);
    case 10: return SamplePlanesWith<10>(table_, image, x0, y0, offX, offY, first, count, out);
    default: break;
    }
    for (int i = 0; i < count; ++i)
        out[i] = Usable(image, first + i) ? SampleValue(TapSumAny(r, image, first + i, x0, y0, offX, offY, table_)) : 0;
}

ImageHeader* ResampleImage(const ImageHeader* image, double scaleX, double scaleY)
{
    if (!image || !image->imageData || image->depth != kDepth16U)
        return nullptr;
    if (scaleY < 0)
        scaleY = scaleX;
    // Factors that are not positive finite numbers, or sizes beyond the record, give no image.
    const double w = image->width * scaleX + 0.5, h = image->height * scaleY + 0.5;
    if (!(scaleX > 0 && scaleY > 0 && w < 2147483647.0 && h < 2147483647.0))
        return nullptr;
    const int nw = static_cast<int>(w);
    const int nh = static_cast<int>(h);
    const double sx = 256 / scaleX + 0.5, sy = 256 / scaleY + 0.5;
    if (!(sx < 2147483647.0 && sy < 2147483647.0))
        return nullptr;
    const int stepX = static_cast<int>(sx);
    const int stepY = static_cast<int>(sy);

    char model[5] = {0}, seq[5] = {0};
    for (int i = 0; i < 4; ++i) {
        model[i] = image->colorModel[i];
        seq[i] = image->channelSeq[i];
    }
    ImageHeader* out = CreateImageHeader(image->nChannels, 0, image->depth, model, seq, 1, 0, 8, nw, nh,
                                         nullptr, nullptr, nullptr, nullptr);
    if (!out)
        return nullptr;
    AllocateImage(out, 1, 0);
    if (!out->imageData) {
        ReleaseImage(out);
        return nullptr;
    }

    // Mitchell-Netravali, whatever the program has selected (the selection is left alone).
    const KernelTable& mitchell = TableOf(0);
    const int64_t limitX = int64_t(stepX) * nw, limitY = int64_t(stepY) * nh;
    for (int c = 0; c < image->nChannels; ++c)
        for (int j = 0; j < nh; ++j) {
            const int64_t py = 128 + int64_t(j) * stepY;
            if (py >= limitY || py > INT32_MAX)
                break;
            uint16_t* row = Row16(out, j, c);
            for (int i = 0; i < nw; ++i) {
                const int64_t px = 128 + int64_t(i) * stepX;
                if (px >= limitX || px > INT32_MAX)
                    break;
                row[i] = static_cast<uint16_t>(SampleFixedWith(mitchell, image, int(px), int(py), c));
            }
        }
    return out;
}
