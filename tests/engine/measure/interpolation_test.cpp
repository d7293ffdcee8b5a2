/*
 * Tests the interpolation kernels, the fixed-point lookup table built from the selected kernel,
 * and the samplers and resampler that read it. The selection is program-wide, so each test that
 * changes it holds a KernelGuard. PlainTapSum recomputes a sample tap by tap from the current
 * table. Away from the border, SampleImage and SampleImageFixed must equal it exactly; nearer the
 * border they return the integer-position sample, and outside the image 0. ResampleImage must
 * leave the selection as it was and give the same image whatever is selected, even while another
 * thread keeps switching it.
 */
#include "engine/image/interpolation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

// Restores the program-wide kernel after a test.
class KernelGuard {
public:
    // Saving in the constructor and restoring in the destructor puts the selection back even when
    // a failed ASSERT leaves the test early.
    KernelGuard() : saved_(GetInterpolationKernel()) {}
    ~KernelGuard() { SetInterpolationKernel(saved_); }

private:
    int saved_;
};

// A fixed seed gives the same image on every run; & 0xFFFF keeps the low 16 bits of each 32-bit
// draw, so every sample value can occur.
ImagePtr RandomImage(int w, int h, uint32_t seed, int channels = 1)
{
    ImagePtr img(NewImage16(w, h, channels));
    std::mt19937 rng(seed);
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Row16(img.get(), y, c)[x] = static_cast<uint16_t>(rng() & 0xFFFF);
    return img;
}

// Straight transcription of the tap sum, one tap at a time, for comparison with the fast samplers.
int64_t PlainTapSum(const ImageHeader* img, int plane, int ix, int iy, int offX, int offY)
{
    const int r = InterpolationKernels[GetInterpolationKernel()].radius;
    // The tap window covers 2r samples per axis, from s = r - 1 before the integer position to r
    // after it; for r = 5 that is ix - 4 to ix + 5.
    const int s = r - 1;
    const int32_t* table = KernelLookupTable();
    int64_t sum = 0;
    for (int j = 0; j < 2 * r; ++j)
        for (int i = 0; i < 2 * r; ++i) {
            // offX + 65536 i is the signed distance of tap i from the sample point in 1/65536
            // pixel, and abs folds it onto the table's non-negative arguments: with s = 4 and
            // fraction 0.25, offX = -278528 and tap 4 (pixel ix) reads index 16384.
            const int64_t wx = table[std::abs(offX + 65536 * i)];
            const int64_t wy = table[std::abs(offY + 65536 * j)];
            // Each weight carries a factor 16384, so the sum is scaled by 16384 squared, 2^28 =
            // 268435456, which the callers divide out.
            sum += wx * wy * Row16(img, iy - s + j, plane)[ix - s + i];
        }
    return sum;
}

}  // namespace

TEST(InterpolationKernels, ValuesAtKnownPoints)
{
    struct Case {
        double (*k)(double);
        double x, expect;
    };
    const Case cases[] = {
        {KernelMitchell, 0, 8.0 / 9.0},  {KernelMitchell, 1, 1.0 / 18.0}, {KernelMitchell, 2, 0},
        {KernelCubic, 0, 1},             {KernelCubic, 1, 0},             {KernelCubic, 1.5, -0.09375},
        {KernelCubic, 2.5, 0},           {KernelSpline16, 0, 1},          {KernelSpline16, 1, 0},
        {KernelSpline16, -0.5, 0.575},   {KernelBlackmanSinc, 0, 1},      {KernelBlackmanSinc, 1, 0},
        {KernelBlackmanSinc, 5, 0},      {KernelSpline36, 0, 1},          {KernelSpline36, 3, 0},
        {KernelCubicA1, 0, 1},           {KernelCubicA1, 1.5, -0.125},    {KernelCubicA1, 2, 0},
        {KernelKaiserSinc, 0, 1},        {KernelKaiserSinc, 3, 0},        {KernelKaiserSinc, 10.5, 0},
        {KernelLinear, 0.25, 0.75},      {KernelLinear, -1, 0},           {KernelNearest, 0, 1},
        {KernelNearest, 1e-9, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.k(c.x), c.expect, 1e-12) << c.x;
    // Blackman window passes zero at 4.5 and rises slightly again before the cut at 5.
    EXPECT_NE(KernelBlackmanSinc(4.75), 0.0);
    // A&S 9.8.1 / 9.8.2 on both sides of the switch at 3.75.
    EXPECT_NEAR(BesselI0(0), 1.0, 1e-12);
    EXPECT_NEAR(BesselI0(1), 1.2660658777, 2e-7);
    EXPECT_NEAR(BesselI0(9), 1093.588354511, 1093.6 * 2e-7);
}

TEST(InterpolationKernels, TableEntriesRoundHalfUpAndTruncateTowardZero)
{
    KernelGuard guard;
    struct Case {
        int kernel;
        int size;
    };
    // Each size is a whole number of pixels in steps of 1/65536 plus one entry; kernel 8's table
    // ends at one pixel, so the 1.5-pixel index is skipped for it.
    const Case cases[] = {{0, 3 * 65536 + 1}, {3, 6 * 65536 + 1}, {6, 11 * 65536 + 1}, {7, 2 * 65536 + 1},
                          {8, 65536 + 1}};
    for (const Case& c : cases) {
        SetInterpolationKernel(c.kernel);
        ASSERT_EQ(KernelLookupTableSize(), c.size);
        const int32_t* t = KernelLookupTable();
        for (int i : {0, 1, 12345, 65536, 65536 + 32768, c.size - 1}) {
            if (i >= c.size)
                continue;
            const double v = InterpolationKernels[c.kernel].kernel(i / 65536.0) * 16384;
            // The entry is the kernel value times 16384 plus 0.5, cast to int32_t: positive values
            // round half up, while the cast truncates negative ones toward zero, as the -1535 case
            // shows.
            EXPECT_EQ(t[i], static_cast<int32_t>(v + 0.5)) << c.kernel << " " << i;
        }
    }
    SetInterpolationKernel(1);
    // Cubic -0.75 at 1.5 is -0.09375: -1536 + 0.5 truncates to -1535.
    EXPECT_EQ(KernelLookupTable()[65536 + 32768], -1535);
    EXPECT_EQ(GetInterpolationKernel(), 1);
}

TEST(SampleImage, KernelAndBorderRules)
{
    KernelGuard guard;
    ImagePtr img(NewImage16(20, 20, 1));
    // Sample (x, y) holds 100 x + y, so an integer-position result reads back as its coordinates:
    // 307 is column 3, row 7.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            Row16(img.get(), y, 0)[x] = static_cast<uint16_t>(100 * x + y);
    Row16(img.get(), 10, 0)[10] = 100;
    Row16(img.get(), 10, 0)[11] = 200;

    SetInterpolationKernel(8);
    EXPECT_EQ(SampleImage(img.get(), 3.9, 7.2, 0), 307);
    SetInterpolationKernel(7);
    EXPECT_EQ(SampleImage(img.get(), 10.5, 10, 0), 150);
    EXPECT_EQ(SampleImageFixed(img.get(), 10 * 256 + 128, 10 * 256, 0), 150);
    // Truncation toward zero, and outside the image 0.
    SetInterpolationKernel(3);
    // -0.5 truncates to column 0 and reads 2, while -1.5 truncates to -1, outside the image.
    EXPECT_EQ(SampleImage(img.get(), -0.5, 2, 0), 2);
    EXPECT_EQ(SampleImage(img.get(), -1.5, 2, 0), 0);
    EXPECT_EQ(SampleImage(img.get(), 20.0, 2, 0), 0);
    EXPECT_EQ(SampleImage(img.get(), NAN, 2, 0), 0);
    EXPECT_EQ(SampleImage(img.get(), 1e300, 2, 0), 0);
    // Closer to the border than radius 5: the integer-position sample, not an interpolated value.
    EXPECT_EQ(SampleImage(img.get(), 4.7, 8.5, 0), 408);
    EXPECT_EQ(SampleImage(img.get(), 15.5, 8.5, 0), 1508);
    EXPECT_NE(SampleImage(img.get(), 14.5, 8.5, 0), 1408);
    EXPECT_EQ(SampleImageFixed(img.get(), 4 * 256 + 200, 8 * 256, 0), 408);
    EXPECT_EQ(SampleImage(nullptr, 5, 5, 0), 0);
    EXPECT_EQ(SampleImage(img.get(), 5, 5, 1), 0);
}

TEST(SampleImage, BlackmanStepOvershootIsClamped)
{
    KernelGuard guard;
    SetInterpolationKernel(3);
    ImagePtr img(NewImage16(30, 30, 1));
    // A step from 0 to 65535 at column 15; samples near it must hit both the upper clamp right of
    // the step and the lower clamp left of it.
    for (int y = 0; y < 30; ++y)
        for (int x = 15; x < 30; ++x)
            Row16(img.get(), y, 0)[x] = 65535;
    bool clampedHigh = false, clampedLow = false;
    for (double x = 10; x < 20; x += 0.1) {
        const double v = SampleImage(img.get(), x, 15, 0);
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 65535.0);
        clampedHigh |= v == 65535.0 && x > 15.3;
        clampedLow |= v == 0.0 && x > 11 && x < 14;
        const int f = SampleImageFixed(img.get(), static_cast<int>(x * 256), 15 * 256, 0);
        EXPECT_GE(f, 0);
        EXPECT_LE(f, 65535);
    }
    EXPECT_TRUE(clampedHigh);
    EXPECT_TRUE(clampedLow);
}

// The fast samplers must give exactly the tap-by-tap sum, for every kernel, on random images.
TEST(SampleImage, FastPathsMatchPlainSum)
{
    KernelGuard guard;
    ImagePtr img = RandomImage(40, 37, 7, 2);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> ux(0, 40), uy(0, 37);
    for (int k = 0; k < kInterpolationKernelCount; ++k) {
        SetInterpolationKernel(k);
        const int r = InterpolationKernels[k].radius;
        for (int n = 0; n < 300; ++n) {
            const double x = ux(rng), y = uy(rng);
            const int plane = n & 1;
            const int ix = int(x), iy = int(y);
            const bool interior = r > 0 && ix >= r && ix + r < 40 && iy >= r && iy + r < 37;
            double expect;
            int expectFixed;
            const int x256 = int(x * 256), y256 = int(y * 256);
            const int fx = x256 / 256, fy = y256 / 256;
            const bool interiorFixed = r > 0 && fx >= r && fx + r < 40 && fy >= r && fy + r < 37;
            if (interior) {
                const int s = r - 1;
                const int64_t sum = PlainTapSum(img.get(), plane, ix, iy, int((-s - (x - ix)) * 65536),
                                                int((-s - (y - iy)) * 65536));
                expect = std::clamp(double(sum) / 268435456.0, 0.0, 65535.0);
            } else {
                expect = Row16(img.get(), iy, plane)[ix];
            }
            if (interiorFixed) {
                const int s = r - 1;
                // The fraction in 1/256 pixel times 256 gives the same 1/65536 units as the double
                // path's offset.
                const int64_t sum = PlainTapSum(img.get(), plane, fx, fy, -(256 * s + (x256 & 255)) * 256,
                                                -(256 * s + (y256 & 255)) * 256);
                // Adding 2^27 before the integer division by 2^28 rounds non-negative sums to
                // nearest; the clamp then keeps the result in sample range.
                expectFixed = int(std::clamp<int64_t>((sum + (1 << 27)) / (1 << 28), 0, 65535));
            } else {
                expectFixed = Row16(img.get(), fy, plane)[fx];
            }
            ASSERT_EQ(SampleImage(img.get(), x, y, plane), expect) << k << " " << x << " " << y;
            ASSERT_EQ(SampleImageFixed(img.get(), x256, y256, plane), expectFixed) << k << " " << x << " " << y;
        }
    }
}

TEST(ResampleImage, SizesStepsAndKernelRestored)
{
    KernelGuard guard;
    SetInterpolationKernel(3);
    ImagePtr src(NewImage16(101, 101, 3));
    FillImage(src.get(), 1000);

    // With -1 as the second factor the height follows the width: 101 x 0.5 = 50.5 becomes 51 on
    // both axes, and all three planes are kept.
    ImagePtr half(ResampleImage(src.get(), 0.5, -1));
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width, 51);
    EXPECT_EQ(half->height, 51);
    EXPECT_EQ(half->nChannels, 3);
    EXPECT_EQ(GetInterpolationKernel(), 3);
    // Mitchell taps of a flat field sum to 16384 per axis: the interior stays at the level.
    EXPECT_EQ(Row16(half.get(), 25, 2)[25], 1000);

    ImagePtr twice(ResampleImage(src.get(), 2.0, 3.0));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->width, 202);
    EXPECT_EQ(twice->height, 303);
    // Steps of 128 and 85 in 1/256 pixel: the last column (128 + 201 x 128 = 202 x 128) and the
    // last row (128 + 302 x 85 >= 303 x 85) keep 0; the row before is sampled.
    EXPECT_EQ(Row16(twice.get(), 100, 0)[201], 0);
    EXPECT_EQ(Row16(twice.get(), 302, 0)[100], 0);
    EXPECT_EQ(Row16(twice.get(), 301, 0)[100], 1000);
    EXPECT_EQ(Row16(twice.get(), 100, 0)[200], 1000);

    EXPECT_EQ(ResampleImage(nullptr, 1, 1), nullptr);
    EXPECT_EQ(ResampleImage(src.get(), 0, 1), nullptr);
    EXPECT_EQ(GetInterpolationKernel(), 3);
}

// One thread switches the kernel back and forth while another samples and resamples: every sample
// is the value of one of the two kernels, never a mix of a table being replaced, and the resampled
// image never depends on the selection.
TEST(SampleImage, SelectionSwitchedByAnotherThreadNeverMixesKernels)
{
    KernelGuard guard;
    ImagePtr img = RandomImage(64, 64, 11);
    SetInterpolationKernel(3);
    // Reference values under kernels 3 and 6 at one point; they must differ, or a mix could not be
    // told apart from either.
    const double blackman = SampleImage(img.get(), 31.3, 30.7, 0);
    // The reference resample is made under kernel 3; every later resample, under either selection,
    // must match it row for row.
    ImagePtr reference(ResampleImage(img.get(), 0.5, -1));
    SetInterpolationKernel(6);
    const double kaiser = SampleImage(img.get(), 31.3, 30.7, 0);
    ASSERT_NE(blackman, kaiser);

    std::atomic<bool> stop{false};
    std::thread switcher([&] {
        for (int i = 0; !stop.load(); ++i)
            SetInterpolationKernel(i % 2 ? 3 : 6);
    });
    int mixed = 0, resampledDiffers = 0;
    for (int n = 0; n < 20000; ++n) {
        const double v = SampleImage(img.get(), 31.3, 30.7, 0);
        mixed += v != blackman && v != kaiser;
        if (n % 2000 == 0) {
            ImagePtr half(ResampleImage(img.get(), 0.5, -1));
            for (int y = 0; y < half->height; ++y)
                resampledDiffers += !std::equal(Row16(half.get(), y, 0), Row16(half.get(), y, 0) + half->width,
                                                Row16(reference.get(), y, 0));
        }
    }
    // stop must be set before join, or the switcher's loop never ends and join never returns.
    stop = true;
    switcher.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(resampledDiffers, 0);
}
