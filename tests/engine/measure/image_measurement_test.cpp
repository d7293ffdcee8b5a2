#include "engine/files/image_loading.h"
#include "engine/image/image_operations.h"
#include "engine/image/numeric_helpers.h"
#include "engine/measure/engine_hooks.h"
#include "engine/measure/image_analyzer.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using testsupport::MakeStarField;
using testsupport::StarFieldParams;
using testsupport::TrueStar;

namespace {

ImagePtr StarsWithWidths(int n, uint32_t seed)
{
    StarFieldParams params;
    params.width = params.height = 500;
    params.seed = seed;
    for (int i = 0; i < n; ++i)
        params.stars.push_back(TrueStar{60.0 + 90 * (i % 5), 60.0 + 90 * (i / 5), 8000.0 + 1500 * i, 2.5 + 0.25 * i});
    return std::move(MakeStarField(params).image);
}

}  // namespace

// The FWHM is the mean of the smaller half of the widths when more than 10 stars remain, else the
// mean of all; the aspect ratio is the median of the truncated ratios.
TEST(MeasureImage, FigureFromFilteredStars)
{
    for (int n : {8, 11}) {
        ImagePtr img = StarsWithWidths(n, 3);
        ImageAnalyzer a;
        a.snThreshold = 10;
        double fwhm = -1, aspect = -1;
        float background = -1;
        int count = -1;
        ASSERT_TRUE(a.MeasureImage(img.get(), &fwhm, &aspect, &background, &count));
        ASSERT_EQ(count, n);
        EXPECT_NEAR(background, 1000, 5);

        // The same stars, by hand.
        int m = 3000;
        StarRecord* raw = nullptr;
        Rect area{1, 1, 499, 499};
        ASSERT_TRUE(a.extractStars(img.get(), &m, &raw, 30, &area, true, nullptr, nullptr));
        std::unique_ptr<StarRecord[]> stars(raw);
        ASSERT_EQ(m, n);
        std::vector<double> widths;
        std::vector<uint16_t> aspects;
        for (int i = 0; i < m; ++i) {
            widths.push_back(stars[i].fwhm);
            aspects.push_back(static_cast<uint16_t>(stars[i].aspect));
        }
        std::sort(widths.begin(), widths.end());
        const int used = n > 10 ? n / 2 : n;
        double sum = 0;
        for (int i = 0; i < used; ++i)
            sum += widths[i];
        EXPECT_NEAR(fwhm, sum / used, 1e-12) << n;
        std::sort(aspects.begin(), aspects.end());
        const int middle = (n & 1) ? aspects[n / 2] : (aspects[n / 2 - 1] + aspects[n / 2]) / 2;
        EXPECT_EQ(aspect, middle) << n;
    }
}

// More than 400 pixels in both directions: the outermost rows and columns are left out. The
// background (written even when no star is found) shows which rectangle was examined.
TEST(MeasureImage, AreaLeavesOutBorderOfLargeImages)
{
    struct Case {
        int width, height;
        bool firstRow;  // mark the first row, else the last column
        float background;
    };
    const Case cases[] = {{400, 600, true, 501}, {400, 600, false, 501}, {401, 401, true, 0}, {401, 401, false, 0}};
    for (const Case& c : cases) {
        ImagePtr img(NewImage16(c.width, c.height, 1));
        FillImage(img.get(), 0);
        for (int i = 0; i < std::max(c.width, c.height); ++i) {
            if (c.firstRow && i < c.width)
                Row16(img.get(), 0, 0)[i] = 500;
            if (!c.firstRow && i < c.height)
                Row16(img.get(), i, 0)[c.width - 1] = 500;
        }
        ImageAnalyzer a;
        a.snThreshold = 10;
        double fwhm, aspect;
        float background = -1;
        int count = -1;
        EXPECT_FALSE(a.MeasureImage(img.get(), &fwhm, &aspect, &background, &count));
        EXPECT_EQ(background, c.background) << c.width << "x" << c.height << " " << c.firstRow;
        EXPECT_EQ(count, 0);
    }
}

TEST(MeasureImage, FlatAndColourImages)
{
    ImageAnalyzer a;
    a.snThreshold = 10;
    double fwhm, aspect;
    float background;
    int count;
    ImagePtr flat(NewImage16(300, 300, 1));
    FillImage(flat.get(), 1200);
    EXPECT_FALSE(a.MeasureImage(flat.get(), &fwhm, &aspect, &background, &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(background, 1201);

    // A colour frame whose red plane dominates is measured on that plane alone.
    ImagePtr grey = StarsWithWidths(6, 4);
    ImagePtr colour(NewImage16(500, 500, 3));
    FillImage(colour.get(), 20);
    for (int y = 0; y < 500; ++y)
        std::copy_n(Row16(grey.get(), y, 0), 500, Row16(colour.get(), y, 0));
    double greyFwhm, greyAspect;
    int greyCount;
    ASSERT_TRUE(a.MeasureImage(grey.get(), &greyFwhm, &greyAspect, &background, &greyCount));
    ASSERT_TRUE(a.MeasureImage(colour.get(), &fwhm, &aspect, &background, &count));
    EXPECT_EQ(fwhm, greyFwhm);
    EXPECT_EQ(count, greyCount);
}

// Checkerboards make flat patches of known mean and variance: a patch centred on c with the other
// value o holds 5 x c and 4 x o, mean (5c + 4o) / 9, variance 20 (c - o)^2 / 81.
TEST(ContrastToNoise, FlatPatchesOfBackgroundAndSignal)
{
    const int w = 40, h = 20;
    ImagePtr img(NewImage16(w, h, 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool odd = (x + y) & 1;
            Row16(img.get(), y, 0)[x] = x < 20 ? (odd ? 101 : 100) : (odd ? 1002 : 1000);
        }
    ImageAnalyzer a;
    // Level 100: background limit 100 + 20 x 10 = 300. Patches straddling the step are not flat.
    double bSum = 0, bVar = 0, sSum = 0, sVar = 0;
    int nb = 0, ns = 0;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            if (x == 19 || x == 20)
                continue;
            const bool odd = (x + y) & 1;
            const double c = x < 20 ? (odd ? 101 : 100) : (odd ? 1002 : 1000);
            const double o = x < 20 ? (odd ? 100 : 101) : (odd ? 1000 : 1002);
            const double mean = (5 * c + 4 * o) / 9, var = 20 * (c - o) * (c - o) / 81;
            if (x < 20) {
                bSum += mean;
                bVar += var;
                ++nb;
            } else {
                sSum += mean;
                sVar += var;
                ++ns;
            }
        }
    const double expect = (sSum / ns - bSum / nb) / std::sqrt(0.5 * (bVar + sVar) / (nb + ns));
    EXPECT_NEAR(a.ContrastToNoise(img.get(), 100, nullptr), expect, 1e-9 * expect);

    // Background only (the area keeps to the left half), equal samples (variance 0), null image.
    Rect left{1, 1, 18, h - 1};
    EXPECT_EQ(a.ContrastToNoise(img.get(), 100, &left), 0.0);
    ImagePtr flat(NewImage16(w, h, 1));
    FillImage(flat.get(), 5000);
    EXPECT_EQ(a.ContrastToNoise(flat.get(), 100, nullptr), 0.0);
    EXPECT_EQ(a.ContrastToNoise(nullptr, 100, nullptr), 0.0);
    // Patches at or above the saturation level are not signal.
    SetSaturationLevel(1000);
    EXPECT_EQ(a.ContrastToNoise(img.get(), 100, nullptr), 0.0);
    SetSaturationLevel(kDefaultSaturationLevel);
}

// The figure straight from its definition, patch by patch: the row-wise form must give the same
// double to the last bit.
double PlainContrastToNoise(const ImageHeader* image, unsigned level, Rect r)
{
    const int64_t limit = int64_t(level) + 20 * int64_t(g_SqrtTable[std::min(level, 65535u)]);
    const int saturation = GetSaturationLevel();
    double bgMean = 0, bgVar = 0, sigMean = 0, sigVar = 0;
    int64_t nb = 0, ns = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            int v[9], k = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    v[k++] = Row16(image, y + dy, 0)[x + dx];
            const int c = v[4], spread = 20 * g_SqrtTable[c];
            bool flat = true;
            int sum = 0;
            for (int s : v) {
                flat = flat && s >= c - spread && s <= c + spread;
                sum += s;
            }
            if (!flat)
                continue;
            const double b = sum * 0.1111111111111111;
            double sq = 0;
            for (int s : v)
                sq += (s - b) * (s - b);
            const double var = sq * 0.1111111111111111;
            if (var == 0)
                continue;
            if (c < limit) {
                bgMean += b, bgVar += var, ++nb;
            } else if (c < saturation && b < saturation) {
                sigMean += b, sigVar += var, ++ns;
            }
        }
    if (nb < 1 || ns < 1)
        return 0.0;
    return (sigMean / ns - bgMean / nb) / std::sqrt(0.5 * (bgVar + sigVar) / double(nb + ns));
}

TEST(ContrastToNoise, RowWiseFormMatchesThePlainDefinitionExactly)
{
    BuildSqrtTable();
    for (uint32_t seed : {1u, 2u, 3u}) {
        testsupport::StarFieldParams params;
        params.width = 301;
        params.height = 203;
        params.count = 25;
        params.margin = 5;
        params.fwhmModel = {0, 0, 0, 12.0, 0, 0};  // broad stars: their cores form flat signal patches
        params.background = 800;
        params.readNoise = seed * 3.0;
        params.maxPeak = 60000;  // some stars saturate
        params.seed = seed;
        testsupport::StarField field = testsupport::MakeStarField(params);
        ImageAnalyzer a;
        const Rect whole{1, 1, params.width - 1, params.height - 1};
        const Rect part{7, 3, 150, 90};
        const double plain = PlainContrastToNoise(field.image.get(), 800, whole);
        EXPECT_GT(plain, 0.0);
        EXPECT_EQ(a.ContrastToNoise(field.image.get(), 800, nullptr), plain);
        EXPECT_EQ(a.ContrastToNoise(field.image.get(), 800, &part), PlainContrastToNoise(field.image.get(), 800, part));
    }
}

// Patches on the edge of flatness: around levels next to perfect squares, samples lie exactly 20
// noise units from the level, one unit closer or one unit farther.
TEST(ContrastToNoise, PatchesAtTheFlatnessLimitMatchThePlainDefinition)
{
    const int w = 250, h = 120;
    ImagePtr img(NewImage16(w, h, 1));
    std::mt19937 rng(5);
    const int bases[] = {99, 100, 400, 2499, 2500};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int base = bases[x / 50];
            const int spread = 20 * g_SqrtTable[base];
            const int offsets[] = {0, 0, 0, spread - 1, spread, spread + 1};
            Row16(img.get(), y, 0)[x] = uint16_t(base + offsets[rng() % 6]);
        }
    ImageAnalyzer a;
    const Rect whole{1, 1, w - 1, h - 1};
    for (const unsigned level : {100u, 400u}) {
        const double plain = PlainContrastToNoise(img.get(), level, whole);
        EXPECT_NE(plain, 0.0) << level;
        EXPECT_EQ(a.ContrastToNoise(img.get(), level, nullptr), plain) << level;
    }
}

// Flat patches whose centres lie one below, at and one above the background limit and the
// saturation level, for levels and saturation levels at the ends of the sample range (a limit of 0
// leaves no background, one beyond 65535 leaves no signal). The row length is not a multiple of 4.
TEST(ContrastToNoise, PatchesAtTheLimitAndAtSaturationMatchThePlainDefinition)
{
    BuildSqrtTable();
    struct Case {
        unsigned level;
        int saturation;
        bool nonZero;
    };
    const Case cases[] = {{1000, 45000, true}, {1000, 3000, true}, {400, 65535, true}, {0, 45000, false},
                          {65535, 45000, false}, {1000, 70000, true}};
    const int w = 203, h = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", saturation " << c.saturation);
        SetSaturationLevel(c.saturation);
        const int limit = int(c.level) + 20 * g_SqrtTable[std::min(c.level, 65535u)];
        const int bases[] = {1000, std::clamp(limit - 1, 0, 65533), std::clamp(c.saturation - 1, 0, 65533), 20000};
        ImagePtr img(NewImage16(w, h, 1));
        std::mt19937 rng(c.level + 7);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Row16(img.get(), y, 0)[x] = uint16_t(bases[std::min(x / 50, 3)] + int(rng() % 3));
        ImageAnalyzer a;
        const double plain = PlainContrastToNoise(img.get(), c.level, Rect{1, 1, w - 1, h - 1});
        EXPECT_EQ(plain != 0.0, c.nonZero);
        EXPECT_EQ(a.ContrastToNoise(img.get(), c.level, nullptr), plain);
    }
    SetSaturationLevel(kDefaultSaturationLevel);
}

// A real frame at its background and at levels that move patches between background and signal,
// whole and in a strip.
TEST(ContrastToNoise, RealFrameMatchesThePlainDefinitionExactly)
{
    QRVX_REQUIRE_TESTDATA("rasa11-field-931x568.fits");
    BuildSqrtTable();
    double scale = -1;
    ImagePtr frame(LoadImageFile(testsupport::TestDataPath("rasa11-field-931x568.fits"), &scale));
    ASSERT_TRUE(frame);
    Rect corner{0, 0, 200, 200};
    const unsigned background = unsigned(BackgroundLevel(frame.get(), corner));
    ImageAnalyzer a;
    const Rect whole{1, 1, frame->width - 1, frame->height - 1};
    const Rect strip{1, 100, frame->width - 1, 117};
    for (const unsigned level : {background, background * 3 / 4, background / 2}) {
        const double plain = PlainContrastToNoise(frame.get(), level, whole);
        EXPECT_NE(plain, 0.0) << level;
        EXPECT_EQ(a.ContrastToNoise(frame.get(), level, nullptr), plain) << level;
        EXPECT_EQ(a.ContrastToNoise(frame.get(), level, &strip), PlainContrastToNoise(frame.get(), level, strip));
    }
}

TEST(AnalyzeDonut, CentreAndBrightDarkOffset)
{
    const int size = 200;
    auto donut = [&](uint16_t hole) {
        ImagePtr img(NewImage16(size, size, 1));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                uint16_t v = 1000;
                if (std::hypot(x - 100, y - 100) < 40)
                    v = std::hypot(x - 106, y - 100) < 15 ? hole : 5000;
                Row16(img.get(), y, 0)[x] = v;
            }
        return img;
    };
    ImageAnalyzer a;
    double cx, cy, ox, oy;
    ImagePtr img = donut(1000);
    ASSERT_TRUE(a.AnalyzeDonut(img.get(), &cx, &cy, &ox, &oy));
    // The circle of radius N / (2 pi) around the ring centre holds the whole hole; the bright part
    // lies to the left of it.
    EXPECT_NEAR(cx, 97, 2);
    EXPECT_NEAR(cy, 100, 1);
    EXPECT_LT(ox, -5);
    EXPECT_EQ(oy, 0);
    EXPECT_EQ(cx, std::floor(cx));

    ImagePtr filled = donut(5000);
    EXPECT_FALSE(a.AnalyzeDonut(filled.get(), &cx, &cy, &ox, &oy));
    ImagePtr flat(NewImage16(size, size, 1));
    FillImage(flat.get(), 1000);
    EXPECT_FALSE(a.AnalyzeDonut(flat.get(), &cx, &cy, &ox, &oy));
    EXPECT_FALSE(a.AnalyzeDonut(nullptr, &cx, &cy, &ox, &oy));
}
