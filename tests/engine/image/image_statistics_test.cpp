#include "engine/image/image_operations.h"
#include "engine/image/numeric_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace {

ImagePtr Filled(int w, int h, int planes, uint16_t value)
{
    ImagePtr img(NewImage16(w, h, planes));
    FillImage(img.get(), value);
    return img;
}

ImagePtr RandomImage(std::mt19937& rng, int w, int h, int maxValue, double zeroShare = 0.0, int planes = 1)
{
    ImagePtr img(NewImage16(w, h, planes));
    std::uniform_int_distribution<int> d(1, maxValue);
    std::bernoulli_distribution zero(zeroShare);
    for (int c = 0; c < planes; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Row16(img.get(), y, c)[x] = zero(rng) ? 0 : uint16_t(d(rng));
    return img;
}

// The background level as defined: median (Median16) of a copy of the non-zero samples.
int ReferenceBackground(const ImageHeader* img, const Rect& r)
{
    std::vector<uint16_t> v;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (uint16_t s = Row16(img, y)[x])
                v.push_back(s);
    if (v.empty())
        return 65536;
    const int lowest = *std::min_element(v.begin(), v.end());
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const int med = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return std::max(med, lowest) + 1;
}

}  // namespace

TEST(Histogram, BinWidthsPlanesAndRectangle)
{
    ImagePtr img(NewImage16(4, 2, 3));
    const uint16_t row0[4] = {0, 255, 256, 65535};
    const uint16_t row1[4] = {1023, 1024, 4, 3};
    for (int c = 0; c < 3; ++c)
        for (int x = 0; x < 4; ++x) {
            Row16(img.get(), 0, c)[x] = uint16_t(row0[x] + (c == 2 && x == 0 ? 512 : 0));
            Row16(img.get(), 1, c)[x] = row1[x];
        }
    std::vector<uint32_t> h256(256, 7), h64k(65536, 7);
    uint32_t* one[1] = {h256.data()};
    Histogram(img.get(), one, 256, 0, nullptr);
    EXPECT_EQ(h256[0], 4u);   // 0, 255, 4, 3
    EXPECT_EQ(h256[1], 1u);   // 256
    EXPECT_EQ(h256[3], 1u);   // 1023
    EXPECT_EQ(h256[4], 1u);   // 1024
    EXPECT_EQ(h256[255], 1u); // 65535

    uint32_t* fine[1] = {h64k.data()};
    const Rect r{1, 0, 3, 2};
    Histogram(img.get(), fine, 65536, 2, &r);
    EXPECT_EQ(h64k[255] + h64k[256] + h64k[1024] + h64k[4], 4u);
    EXPECT_EQ(h64k[512], 0u);  // plane 2's sample at x = 0 lies outside the rectangle

    std::vector<std::vector<uint32_t>> planes(3, std::vector<uint32_t>(16, 9));
    uint32_t* three[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    Histogram(img.get(), three, 16, -1, nullptr);
    for (int c = 0; c < 3; ++c) {
        uint32_t total = 0;
        for (uint32_t n : planes[c])
            total += n;
        EXPECT_EQ(total, 8u) << c;
        EXPECT_EQ(planes[c][15], 1u) << c;
    }
    EXPECT_EQ(planes[0][0], 7u);
    EXPECT_EQ(planes[2][0], 7u);  // 512 still falls into the first of 16 bins
}

TEST(PercentileLevel, Cases)
{
    auto constant = Filled(10, 10, 1, 1000);
    for (float p : {0.0f, 1.0f, 50.0f, 99.0f, 100.0f})
        EXPECT_EQ(PercentileLevel(constant.get(), p, 0), 1000.0) << p;

    // Half 10, half 20: the sum starts with the count of bin 11 and reaches the target only at 20.
    ImagePtr halves(NewImage16(10, 10, 1));
    for (int y = 0; y < 10; ++y)
        std::fill_n(Row16(halves.get(), y), 10, uint16_t(y < 5 ? 10 : 20));
    EXPECT_EQ(PercentileLevel(halves.get(), 50.0f, 0), 20.0);
    EXPECT_EQ(PercentileLevel(halves.get(), 0.0f, 0), 10.0);
    // lowCut above every sample: i climbs to the last non-empty bin.
    EXPECT_EQ(PercentileLevel(halves.get(), 1.0f, 30000), 20.0);
    // lowCut 15 drops the tens and the search starts at 15: a target of 0 samples stops there,
    // a target of 25 of the remaining 50 samples reaches 20.
    EXPECT_EQ(PercentileLevel(halves.get(), 1.0f, 15), 15.0);
    EXPECT_EQ(PercentileLevel(halves.get(), 50.0f, 15), 20.0);

    // A ramp 0..99: target trunc(100 x 37 x 0.01) = 37 samples counted from bin 1 onwards.
    ImagePtr ramp(NewImage16(100, 1, 1));
    for (int x = 0; x < 100; ++x)
        Row16(ramp.get(), 0)[x] = uint16_t(x);
    EXPECT_EQ(PercentileLevel(ramp.get(), 37.0f, 0), 37.0);
    EXPECT_EQ(PercentileLevel(ramp.get(), 37.0f, 50), 68.0);  // 50 samples left, target 18
    // Percentages that give no count are taken as 0 and as everything.
    EXPECT_EQ(PercentileLevel(ramp.get(), -5.0f, 0), 0.0);
    EXPECT_EQ(PercentileLevel(ramp.get(), std::numeric_limits<float>::quiet_NaN(), 0), 0.0);
    EXPECT_EQ(PercentileLevel(ramp.get(), 1e30f, 0), 99.0);
}

TEST(MinMax, Cases)
{
    float lo = -1, hi = -1, mean = -1;
    ImagePtr img(NewImage16(4, 2, 1));
    const uint16_t samples[8] = {900, 5, 0, 7, 0, 100, 8, 0};
    for (int i = 0; i < 8; ++i)
        Row16(img.get(), i / 4)[i % 4] = samples[i];
    MinMax(img.get(), &lo, &hi, &mean, nullptr, 1);
    EXPECT_EQ(lo, 5.0f);
    EXPECT_EQ(hi, 900.0f);  // the first sample is the brightest
    EXPECT_FLOAT_EQ(mean, 1020.0f / 8.0f);  // divided by the whole area, zeros included
    MinMax(img.get(), &lo, &hi, &mean, nullptr, 0);
    EXPECT_EQ(lo, 0.0f);

    const Rect r{1, 1, 10, 10};  // clipped to the image: samples 100, 8, 0
    MinMax(img.get(), &lo, &hi, &mean, &r, 1);
    EXPECT_EQ(lo, 8.0f);
    EXPECT_EQ(hi, 100.0f);
    EXPECT_FLOAT_EQ(mean, 108.0f / 3.0f);

    auto constant = Filled(5, 5, 3, 500);
    MinMax(constant.get(), &lo, &hi, &mean, nullptr, 1);
    EXPECT_EQ(lo, 500.0f);
    EXPECT_EQ(hi, 500.0f);
    EXPECT_EQ(mean, 1500.0f);  // three planes over the area of one

    auto zero = Filled(5, 5, 1, 0);
    MinMax(zero.get(), &lo, &hi, &mean, nullptr, 1);
    EXPECT_EQ(lo, 65535.0f);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(mean, 0.0f);
}

TEST(MinMax, MatchesThePlainLoopOnLongRows)
{
    // Rows long enough for the several-at-a-time form, with zeros, full-scale samples and a
    // rectangle that starts and ends off the vector boundaries; the large two-plane image is
    // split into bands of rows on several threads.
    std::mt19937 rng(17);
    const struct {
        int w, h, planes;
    } shapes[] = {{1013, 37, 1}, {1013, 700, 2}};
    for (const auto& shape : shapes)
        for (double zeros : {0.0, 0.3, 0.999}) {
            ImagePtr img = RandomImage(rng, shape.w, shape.h, 65535, zeros, shape.planes);
            Row16(img.get(), 5)[700] = 65535;
            const Rect inner{3, 2, 1000, shape.h - 7};
            for (const Rect* rect : {static_cast<const Rect*>(nullptr), &inner}) {
                for (int skip : {0, 1}) {
                    const Rect a = rect ? *rect : Rect{0, 0, shape.w, shape.h};
                    int lo = 65535, hi = 0;
                    double sum = 0;
                    for (int c = 0; c < shape.planes; ++c)
                        for (int y = a.top; y < a.bottom; ++y) {
                            uint64_t rowSum = 0;
                            for (int x = a.left; x < a.right; ++x) {
                                const int v = Row16(img.get(), y, c)[x];
                                if (v == 0 && skip)
                                    continue;
                                lo = std::min(lo, v);
                                hi = std::max(hi, v);
                                rowSum += uint64_t(v);
                            }
                            sum += double(rowSum);
                        }
                    float l = -1, h = -1, mean = -1;
                    MinMax(img.get(), &l, &h, &mean, rect, skip);
                    EXPECT_EQ(l, float(lo)) << shape.h << " " << zeros << " " << skip;
                    EXPECT_EQ(h, float(hi)) << shape.h << " " << zeros << " " << skip;
                    EXPECT_EQ(mean, float(sum / (double(a.Width()) * a.Height())))
                        << shape.h << " " << zeros << " " << skip;
                }
            }
        }
}

TEST(BackgroundLevel, RectangleRulesAndResults)
{
    auto img = Filled(200, 150, 1, 0);
    struct Case {
        Rect in;
        Rect examined;
    } cases[] = {
        {{100, 100, 100, 100}, {95, 95, 105, 105}},  // empty: enlarged by 5 on every side
        {{0, 0, 0, 0}, {0, 0, 5, 5}},                  // enlarged, then clamped at the corner
        {{-20, -3, 500, 400}, {0, 0, 200, 150}},       // clamped to the image
        {{250, 10, 300, 20}, {199, 10, 200, 20}},      // left limited to width - 1
        {{10, 20, 5, 30}, {5, 15, 10, 35}},            // right < left is empty too
    };
    for (auto c : cases) {
        Rect r = c.in;
        EXPECT_EQ(BackgroundLevel(img.get(), r), 65536);  // only zeros
        EXPECT_EQ(r.left, c.examined.left);
        EXPECT_EQ(r.top, c.examined.top);
        EXPECT_EQ(r.right, c.examined.right);
        EXPECT_EQ(r.bottom, c.examined.bottom);
    }

    const uint16_t samples[5] = {0, 7, 9, 9, 20};
    for (int x = 0; x < 5; ++x)
        Row16(img.get(), 40)[60 + x] = samples[x];
    Rect r{60, 40, 65, 41};
    EXPECT_EQ(BackgroundLevel(img.get(), r), 10);

    Rect any{0, 0, 10, 10};
    EXPECT_EQ(SafeBackgroundLevel(nullptr, any), 0);
    EXPECT_EQ(SafeBackgroundLevel(img.get(), r), 10);
}

// Small rectangles are copied and selected, large ones counted: both against the definition.
TEST(BackgroundLevel, AgreesWithSortedMedianOnRandomImages)
{
    std::mt19937 rng(99);
    for (int trial = 0; trial < 12; ++trial) {
        const int maxValue = trial % 3 == 0 ? 5 : (trial % 3 == 1 ? 2000 : 65535);
        auto img = RandomImage(rng, 300, 250, maxValue, trial % 2 ? 0.3 : 0.0);
        const Rect rects[] = {{0, 0, 300, 250}, {3, 7, 290, 201}, {10, 10, 17, 13}, {50, 60, 51, 61},
                              {0, 0, 128, 128}, {0, 0, 128, 129}};
        for (Rect r : rects) {
            Rect work = r;
            EXPECT_EQ(BackgroundLevel(img.get(), work), ReferenceBackground(img.get(), r))
                << trial << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        }
    }
}

TEST(ImageCentroid, WeightedCentreAndZeroImage)
{
    auto img = Filled(11, 8, 1, 0);
    int x = -1, y = -1;
    ImageCentroid(img.get(), &x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 4);

    Row16(img.get(), 1)[9] = 300;
    Row16(img.get(), 6)[2] = 100;
    // Sx = (4 x 300 - 3 x 100) = 900, S = 400: x = 5 + 2; Sy = (-3 x 300 + 2 x 100) = -700: y = 4 - 1.
    ImageCentroid(img.get(), &x, &y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 3);

    x = y = 123;
    ImageCentroid(nullptr, &x, &y);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 123);
}

TEST(CompareDoubles, SortsAscending)
{
    double v[] = {3.5, -1.0, 2.0, 2.0, -7.25};
    std::qsort(v, 5, sizeof(double), CompareDoubles);
    EXPECT_TRUE(std::is_sorted(std::begin(v), std::end(v)));
    const double a = 1.0, b = 2.0;
    EXPECT_EQ(CompareDoubles(&a, &b), -1);
    EXPECT_EQ(CompareDoubles(&b, &a), 1);
    EXPECT_EQ(CompareDoubles(&a, &a), 0);
}
