#include "engine/image/image_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// The convolution exactly as defined, pixel by pixel: float products summed in tap order,
// then trunc(sum + 0.5).
std::vector<uint16_t> ReferenceConvolve(const ImageHeader* img, const float* taps, int n)
{
    const int w = img->width, h = img->height, half = n / 2;
    std::vector<float> f(size_t(w) * h, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int j = 0; j < w - n; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < n; ++k)
                sum += taps[k] * Row16(img, y)[j + k];
            f[size_t(y) * w + half + j] = sum;
        }
    std::vector<uint16_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[size_t(y) * w + x] = Row16(img, y)[x];
    for (int x = 0; x < w; ++x)
        for (int j = 0; j < h - n; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < n; ++k)
                sum += taps[k] * f[size_t(j + k) * w + x];
            out[size_t(half + j) * w + x] = uint16_t(std::trunc(sum + 0.5));
        }
    return out;
}

ImagePtr RandomImage(std::mt19937& rng, int w, int h, int planes)
{
    ImagePtr img(NewImage16(w, h, planes));
    std::uniform_int_distribution<int> d(0, 65535);
    for (int c = 0; c < planes; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Row16(img.get(), y, c)[x] = uint16_t(d(rng));
    return img;
}

}  // namespace

TEST(GaussianSmooth, BordersOfA20By20Image)
{
    std::mt19937 rng(3);
    auto img = RandomImage(rng, 20, 20, 3);
    for (int x = 0; x < 20; ++x)
        Row16(img.get(), 9)[x] = 60000;  // a bright row so that the band is visibly smoothed
    ImagePtr out(GaussianSmooth(img.get()));
    ASSERT_TRUE(out);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const uint16_t src = Row16(img.get(), y)[x], got = Row16(out.get(), y)[x];
            if (y < 5 || y > 13)
                EXPECT_EQ(got, src) << x << "," << y;
            else if (x < 5 || x > 13)
                EXPECT_EQ(got, 0) << x << "," << y;
            else
                EXPECT_NE(got, 0) << x << "," << y;
        }
    for (int c = 1; c < 3; ++c)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(Row16(out.get(), y, c)[x], Row16(img.get(), y, c)[x]);
}

TEST(GaussianSmooth, ConstantImageKeepsItsLevel)
{
    for (uint16_t level : {uint16_t(1), uint16_t(1000), uint16_t(65535)}) {
        ImagePtr img(NewImage16(30, 25, 1));
        FillImage(img.get(), level);
        ImagePtr out(GaussianSmooth(img.get()));
        EXPECT_EQ(Row16(out.get(), 10)[10], level);
    }
}

// Both forms of the convolution (the vector one, in bands of rows, and the sample-by-sample one).
using Convolution = ImageHeader* (*)(const ImageHeader*, const float*, int);
const Convolution kForms[] = {ConvolveSeparable, ConvolveSeparablePlain};

// The row-pointer implementation and the plain form against the definition, bit for bit, on random
// images of sizes around the kernel width and with other kernels; the tallest is split into bands
// of rows.
TEST(ConvolveSeparable, MatchesThePlainDefinition)
{
    std::mt19937 rng(2024);
    const float box3[3] = {0.25f, 0.5f, 0.25f};
    const float odd7[7] = {0.01f, 0.1f, 0.2f, 0.38f, 0.2f, 0.1f, 0.01f};
    const struct {
        const float* taps;
        int n;
    } kernels[] = {{kGaussianTaps, 11}, {box3, 3}, {odd7, 7}};
    const int sizes[][2] = {{11, 11}, {12, 12}, {13, 40}, {40, 13}, {37, 29}, {64, 64}, {5, 30}, {131, 17}, {300, 23}, {97, 300}};
    for (const auto& k : kernels)
        for (const auto& s : sizes) {
            auto img = RandomImage(rng, s[0], s[1], 2);
            for (int y = 0; y < 2 * s[1]; ++y)  // row padding of both planes belongs to the image
                for (int b = 2 * s[0]; b < img->widthStep; ++b)
                    img->imageData[y * img->widthStep + b] = char(rng());
            const auto expected = ReferenceConvolve(img.get(), k.taps, k.n);
            for (const Convolution convolve : kForms) {
                ImagePtr out(convolve(img.get(), k.taps, k.n));
                ASSERT_TRUE(out);
                // Everything but plane 0's samples (padding, plane 1) is the source's.
                for (int y = 0; y < 2 * s[1]; ++y)
                    for (int b = (y < s[1] ? 2 * s[0] : 0); b < img->widthStep; ++b)
                        ASSERT_EQ(out->imageData[y * img->widthStep + b], img->imageData[y * img->widthStep + b]);
                for (int y = 0; y < s[1]; ++y)
                    for (int x = 0; x < s[0]; ++x)
                        ASSERT_EQ(Row16(out.get(), y)[x], expected[size_t(y) * s[0] + x])
                            << (convolve == ConvolveSeparable ? "fast" : "plain") << " n=" << k.n << " " << s[0]
                            << "x" << s[1] << " at " << x << "," << y;
            }
        }
}

TEST(ConvolveSeparable, OutOfRangeSumsAreClamped)
{
    // Rows alternate 60000 and 0; with taps {1, -2, 0} row 1 sums to -60000 and row 2 to 120000.
    ImagePtr img(NewImage16(8, 8, 1));
    for (int y = 0; y < 8; ++y)
        std::fill_n(Row16(img.get(), y), 8, uint16_t(y % 2 ? 0 : 60000));
    const float taps[3] = {1.0f, -2.0f, 0.0f};
    ImagePtr out(ConvolveSeparable(img.get(), taps, 3));
    ASSERT_TRUE(out);
    EXPECT_EQ(Row16(out.get(), 1)[3], 0);
    EXPECT_EQ(Row16(out.get(), 2)[3], 65535);
    EXPECT_EQ(ConvolveSeparable(img.get(), taps, 0), nullptr);
}

// Single taps on an image holding every sample value: the rounding of every sum, including
// fractions of exactly one half, sums above the sample range, negative sums and NaN.
TEST(ConvolveSeparable, RoundingOfEverySampleValue)
{
    ImagePtr ramp(NewImage16(256, 258, 1));
    for (int y = 0; y < 258; ++y)
        for (int x = 0; x < 256; ++x)
            Row16(ramp.get(), y)[x] = uint16_t(((y + 255) % 256) * 256 + x);  // rows 1..256 hold 0..65535
    const float singles[] = {0.5f, 0.25f, 0.75f, 1.0f, 1.0001f, 0.9999f, 0.7071f, 3.0f, -1.0f,
                             std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (float t : singles)
        for (const Convolution convolve : kForms) {
            ImagePtr out(convolve(ramp.get(), &t, 1));
            ASSERT_TRUE(out);
            for (int y = 0; y < 257; ++y)
                for (int x = 0; x < 255; ++x) {
                    const float f = t * Row16(ramp.get(), y)[x];
                    const double v = double(t * f) + 0.5;
                    const uint16_t expected = !(v >= 0.0) ? 0 : v >= 65535.0 ? 65535 : uint16_t(v);
                    ASSERT_EQ(Row16(out.get(), y)[x], expected)
                        << "tap " << t << " sample " << Row16(ramp.get(), y)[x];
                }
        }
}
