#include "engine/image/image_operations.h"
#include "engine/image/interpolation.h"
#include "engine/measure/image_analyzer.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

using testsupport::MakeStarField;
using testsupport::StarFieldParams;
using testsupport::TrueStar;

namespace {

constexpr double kFwhmPerSigma = 2.3548200450309493;

ImagePtr OneStar(double x, double y, double fwhm, double peak = 20000, int size = 64, bool noise = false)
{
    StarFieldParams params;
    params.width = params.height = size;
    params.background = 1000;
    params.noise = noise;
    params.stars = {TrueStar{x, y, peak, fwhm}};
    return std::move(MakeStarField(params).image);
}

// A Gaussian with different widths along x and y, centred at (cx, cy), sampled at pixel centres.
ImagePtr EllipticalStar(double cx, double cy, double sigmaX, double sigmaY)
{
    ImagePtr img(NewImage16(64, 64, 1));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double dx = (x - cx) / sigmaX, dy = (y - cy) / sigmaY;
            Row16(img.get(), y, 0)[x] = static_cast<uint16_t>(1000 + 20000 * std::exp(-0.5 * (dx * dx + dy * dy)));
        }
    return img;
}

}  // namespace

// FWHM of round Gaussian stars, directly and through the sigma-1 smoothing with its width removed.
TEST(MeasureFwhm, RecoversGaussianWidths)
{
    for (double sigma : {1.5, 2.0, 3.0, 4.0}) {
        const double truth = sigma * kFwhmPerSigma;
        ImagePtr img = OneStar(32.3, 31.6, truth);
        ImageAnalyzer a;
        const Rect box{22, 22, 42, 42};
        double x, y, fwhm, aspect, peak, bg;
        ASSERT_TRUE(a.MeasureFwhm(img.get(), &box, &x, &y, &fwhm, &aspect, &peak, &bg, 10, true, nullptr, 0.0f));
        // Unsmoothed, the width includes the pixel's own width (variance 1/12).
        EXPECT_NEAR(fwhm / (std::sqrt(sigma * sigma + 1.0 / 12) * kFwhmPerSigma), 1.0, 0.02) << sigma;
        EXPECT_LT(aspect, 3.0) << sigma;
        EXPECT_NEAR(x, 32.3, 0.1);
        EXPECT_NEAR(y, 31.6, 0.1);
        EXPECT_NEAR(peak, 21000, 1000);
        EXPECT_GT(bg, 1000);
        EXPECT_LT(bg, 1100);

        ImagePtr smooth(GaussianSmooth(img.get()));
        ASSERT_TRUE(a.MeasureFwhm(smooth.get(), &box, &x, &y, &fwhm, &aspect, &peak, &bg, 10, true, img.get(),
                                  kSmoothingSigma));
        EXPECT_NEAR(fwhm / truth, 1.0, 0.02) << sigma;
        // The peak comes from the unsmoothed image.
        EXPECT_NEAR(peak, SampleImage(img.get(), x, y, 0), 1e-9);
    }
}

TEST(MeasureFwhm, MedianOfEvenFanAndAspectFromExtremeWidths)
{
    ImagePtr img = EllipticalStar(31.7, 32.2, 3.0, 2.0);
    ImageAnalyzer a;
    const Rect box{20, 20, 44, 44};
    double widths[10], x = 0, y = 0, peak, bg = 0;
    ASSERT_TRUE(a.RadialWidths(img.get(), &box, &x, &y, widths, 10, &peak, &bg, true));
    for (double w : widths)
        EXPECT_EQ(w * 512, std::floor(w * 512));  // multiples of 1/512 pixel
    EXPECT_NEAR(widths[0], 3.0 * kFwhmPerSigma, 0.1);  // direction 0 lies along x
    EXPECT_NEAR(widths[5], 2.0 * kFwhmPerSigma, 0.1);  // direction 5 along y
    std::vector<double> sorted(widths, widths + 10);
    std::sort(sorted.begin(), sorted.end());

    double mx, my, fwhm, aspect, p2, bg2;
    ASSERT_TRUE(a.MeasureFwhm(img.get(), &box, &mx, &my, &fwhm, &aspect, &p2, &bg2, 10, true, nullptr, 0.0f));
    const double median = (sorted[4] + sorted[5]) / 2;
    EXPECT_DOUBLE_EQ(fwhm, median * 0.4246609001440004 * 2.354820045031);
    EXPECT_NEAR(aspect, (sorted[9] - sorted[0]) / sorted[0] * 100, 1e-3);
    EXPECT_NEAR(aspect, 50, 3);
}

TEST(MeasureFwhm, Failures)
{
    ImageAnalyzer a;
    double x, y, fwhm, aspect, peak, bg;
    // A centroid less than one pixel from the edge.
    {
        ImagePtr img = OneStar(0.5, 30, 3.0);
        double cx = 0.5, cy = 30, widths[10], p, b = 1000;
        EXPECT_FALSE(a.RadialWidths(img.get(), nullptr, &cx, &cy, widths, 10, &p, &b, false));
    }
    // A disc that stays above half maximum for more than 30 pixels.
    {
        ImagePtr img(NewImage16(160, 160, 1));
        FillImage(img.get(), 1000);
        for (int yy = 0; yy < 160; ++yy)
            for (int xx = 0; xx < 160; ++xx)
                if (std::hypot(xx - 80, yy - 80) < 35)
                    Row16(img.get(), yy, 0)[xx] = 20000;
        const Rect box{40, 40, 120, 120};
        EXPECT_FALSE(a.MeasureFwhm(img.get(), &box, &x, &y, &fwhm, &aspect, &peak, &bg, 10, true, nullptr, 0.0f));
    }
    // A star narrower than the smoothing kernel along one axis fails even though its median width
    // is wider than the kernel.
    {
        ImagePtr img = EllipticalStar(32, 32, 6.0, 0.8);
        const Rect box{12, 12, 52, 52};
        ASSERT_TRUE(a.MeasureFwhm(img.get(), &box, &x, &y, &fwhm, &aspect, &peak, &bg, 10, true, nullptr, 0.0f));
        EXPECT_GT(fwhm, kSmoothingSigma * kFwhmPerSigma);
        EXPECT_FALSE(a.MeasureFwhm(img.get(), &box, &x, &y, &fwhm, &aspect, &peak, &bg, 10, true, nullptr,
                                   kSmoothingSigma));
    }
    EXPECT_FALSE(a.MeasureFwhm(nullptr, nullptr, &x, &y, &fwhm, &aspect, &peak, &bg, 10, true, nullptr, 0.0f));
}

// The aspect ratio divides by the smallest width with the kernel removed; a kernel equal to that
// width must give a bounded, finite ratio, never infinity or NaN.
TEST(MeasureFwhm, AspectStaysFiniteWhenSmallestWidthMeetsKernel)
{
    ImagePtr img = EllipticalStar(32, 32, 3.0, 1.5);
    ImageAnalyzer a;
    const Rect box{16, 16, 48, 48};
    double widths[10], cx = 0, cy = 0, p, b = 0;
    ASSERT_TRUE(a.RadialWidths(img.get(), &box, &cx, &cy, widths, 10, &p, &b, false));
    const double smallest = *std::min_element(widths, widths + 10);
    float sigma = static_cast<float>(smallest * 0.4246609001440004);
    int clamped = 0;
    for (int step = 0; step < 8; ++step, sigma = std::nextafter(sigma, 0.0f)) {
        double x, y, fwhm, aspect, peak, bg;
        if (a.MeasureFwhm(img.get(), &box, &x, &y, &fwhm, &aspect, &peak, &bg, 10, true, nullptr, sigma)) {
            EXPECT_TRUE(std::isfinite(aspect));
            EXPECT_GE(aspect, 0.0);
            EXPECT_LE(aspect, kMaxAspect);
            clamped += aspect == kMaxAspect;
        }
    }
    EXPECT_GT(clamped, 0);
}

TEST(FindCentroid, WeightedMeanAboveThresholdRelativeToBoxAsPassed)
{
    ImagePtr img(NewImage16(20, 20, 1));
    FillImage(img.get(), 100);
    Row16(img.get(), 5, 0)[4] = 300;  // threshold 100 + 4 x 10 = 140: weights 160 and 60
    Row16(img.get(), 5, 0)[6] = 200;
    ImageAnalyzer a;
    double x, y, bg = 100;
    Rect box{-2, 1, 10, 10};  // clamped to left 0 for the sums, result relative to -2
    ASSERT_TRUE(a.FindCentroid(img.get(), &box, &x, &y, &bg));
    EXPECT_NEAR(x + box.left, (4 * 160 + 6 * 60) / 220.0, 1e-12);
    EXPECT_NEAR(y + box.top, 5.0, 1e-12);
    EXPECT_EQ(bg, 100);

    // Background computed from the box inflated by half its size; nothing above threshold: the
    // start point (box centre with the clamped bounds) is the result.
    FillImage(img.get(), 100);
    bg = 0;
    Rect flat{2, 2, 9, 12};
    ASSERT_TRUE(a.FindCentroid(img.get(), &flat, &x, &y, &bg));
    EXPECT_EQ(bg, 101);
    EXPECT_DOUBLE_EQ(x, 4.0);  // 2 + 8 / 2 relative to 2
    EXPECT_DOUBLE_EQ(y, 5.5);  // 2 + 11 / 2 relative to 2
    EXPECT_FALSE(a.FindCentroid(nullptr, &flat, &x, &y, &bg));
}

TEST(MeanExcess, BoxesAndLevels)
{
    ImagePtr img(NewImage16(10, 10, 1));
    FillImage(img.get(), 50);
    Row16(img.get(), 0, 0)[0] = 90;
    Row16(img.get(), 1, 0)[1] = 70;
    Row16(img.get(), 8, 0)[8] = 1000;
    ImageAnalyzer a;
    unsigned count = 99;
    struct Case {
        int x, y, half;
        unsigned level;
        uint16_t mean;
        unsigned count;
    };
    const Case cases[] = {
        {0, 0, 2, 50, 30, 2},    // box clipped to [0, 2) x [0, 2): excesses 40 and 20
        {5, 5, 2, 50, 0, 0},     // nothing above the level
        {0, 0, 2, 95, 0, 0},
        {9, 9, 3, 0, 949, 1},    // level 0: the box's background level (51)
        {4, 4, 10, 60, 326, 3},  // whole image: (30 + 10 + 940) / 3
    };
    for (const Case& c : cases) {
        EXPECT_EQ(a.MeanExcess(img.get(), c.x, c.y, c.half, c.level, &count), c.mean) << c.x << "," << c.y;
        EXPECT_EQ(count, c.count) << c.x << "," << c.y;
    }
}

TEST(MeasureStarAdaptive, MeasuresStarNearPointAndBoxesIt)
{
    ImagePtr img = OneStar(40.4, 38.7, 4.0, 20000, 96);
    ImageAnalyzer a;
    Rect box{};
    double peak, fwhm, bg;
    ASSERT_TRUE(a.MeasureStarAdaptive(img.get(), 39, 39, &box, &peak, &fwhm, &bg));
    EXPECT_GT(fwhm, 2.0);
    EXPECT_LT(fwhm, 4.0);
    EXPECT_GT(peak, 15000);
    const double r = fwhm * 1.6985138004246285 + 0.5;
    EXPECT_NEAR(box.left, 40.4 - r, 1.1);
    EXPECT_NEAR(box.right, 40.4 + r, 1.1);
    EXPECT_NEAR(box.top, 38.7 - r, 1.1);
    EXPECT_NEAR(box.bottom, 38.7 + r, 1.1);

    ImagePtr flat(NewImage16(64, 64, 1));
    FillImage(flat.get(), 1000);
    EXPECT_FALSE(a.MeasureStarAdaptive(flat.get(), 32, 32, &box, &peak, &fwhm, &bg));
}

TEST(Comparators, SortDescendingAndTieAtZero)
{
    StarCandidate c[4] = {{1, 1, 5, 0, 0}, {2, 2, 70000, 0, 0}, {3, 3, 9, 0, 0}, {4, 4, 9, 0, 0}};
    std::qsort(c, 4, sizeof(StarCandidate), CompareCandidates);
    EXPECT_EQ(c[0].brightness, 70000u);
    EXPECT_EQ(c[3].brightness, 5u);
    EXPECT_EQ(CompareCandidates(&c[1], &c[2]), 0);

    StarRecord s[3] = {};
    s[0] = {1, 1, 100, 2.0, 0, 0, -5};
    s[1] = {3, 4, 300, 1.0, 0, 0, 7};
    s[2] = {0, 2, 200, 3.0, 0, 0, 1};
    auto order = [&](int (*cmp)(const void*, const void*)) {
        StarRecord t[3] = {s[0], s[1], s[2]};
        std::qsort(t, 3, sizeof(StarRecord), cmp);
        return std::vector<uint16_t>{t[0].peak, t[1].peak, t[2].peak};
    };
    EXPECT_EQ(order(CompareStarPeak), (std::vector<uint16_t>{300, 200, 100}));
    EXPECT_EQ(order(CompareStarFwhm), (std::vector<uint16_t>{200, 100, 300}));
    EXPECT_EQ(order(CompareStarRadius), (std::vector<uint16_t>{300, 200, 100}));  // 25, 4, 2
    EXPECT_EQ(order(CompareStarBrightness), (std::vector<uint16_t>{300, 200, 100}));
    EXPECT_EQ(CompareStarFwhm(&s[0], &s[0]), 0);
}
