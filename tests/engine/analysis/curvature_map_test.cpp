// The curvature map and the star marks.
#include "engine/analysis/star_coll.h"

#include "engine/analysis/curvature_model.h"

#include "star_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

using analysistest::Blank;
using analysistest::Star;

namespace {

uint16_t At(const ImageHeader* img, int x, int y, int plane = 0) { return Row16(img, y, plane)[x]; }

// A collection whose stars span the FWHM range [lo, hi].
void FillRange(StarColl& coll, const ImageHeader* image, double lo, double hi)
{
    const std::vector<StarRecord> recs = {Star(10, 10, lo), Star(20, 20, hi)};
    coll.AddStars(image, recs.data(), 2);
}

TEST(CurvatureMapTest, MapHoldsTheModelFwhmLimitedToTheStarsRange)
{
    // 256 x 64: halves 128 and 32. v = 3 + dx / 128 runs from 2 to 4 across the chip, limited to
    // the stars' range [2.5, 3.5].
    auto image = Blank(256, 64);
    StarColl coll;
    FillRange(coll, image.get(), 2.5, 3.5);
    const double c[6] = {1.0 / 128, 0, 0, 3.0, 0, 0};
    EXPECT_EQ(coll.DrawMap(image.get(), c, 0), image.get());

    struct Case {
        int x;
        uint16_t sample;
    };
    const Case cases[] = {
        {0, 8190},     // 2.0 limited to 2.5
        {64, 8190},    // exactly 2.5
        {96, 9009},    // 2.75 x 3276
        {128, 9828},   // 3.0
        {160, 10647},  // 3.25
        {255, 11466},  // 3.9921875 limited to 3.5
    };
    for (const Case& k : cases)
        for (int y : {0, 31, 63})
            EXPECT_EQ(At(image.get(), k.x, y), k.sample) << k.x << ", " << y;
    // The map also places the model centre from the tilt terms.
    EXPECT_NEAR(coll.centreX, 128 + 30000.0 / 128, 1e-9);
}

TEST(CurvatureMapTest, MapNeverShowsLessThanTheSmallestStar)
{
    // The model predicts 1.2 px while the stars range from 2.0 to 5.0: 2.0 x 3276, never 3931.
    auto image = Blank(40, 30);
    StarColl coll;
    FillRange(coll, image.get(), 2.0, 5.0);
    const double c[6] = {0, 0, 0, 1.2, 0, 0};
    coll.DrawMap(image.get(), c, 0);
    EXPECT_EQ(At(image.get(), 20, 15), 6552);
    EXPECT_EQ(At(image.get(), 0, 0), 6552);
}

TEST(CurvatureMapTest, MapSamplesTruncateAndSaturate)
{
    struct Case {
        double lo, hi, c3;
        uint16_t sample;
    };
    const Case cases[] = {
        {2.0, 25.0, 20.0, 65520},  // 3276, not 3276.8, per pixel
        {2.0, 30.0, 21.0, 65535},  // 68796 limited
        {-5.0, 30.0, -1.0, 0},     // negative values become 0
        {2.0, 30.0, NAN, 0},       // a value that is not a number becomes 0
        {1e99, -1e99, 3.0, 0},     // no stars: the range limits leave -1e99
    };
    for (const Case& k : cases) {
        auto image = Blank(8, 8);
        StarColl coll;
        if (k.lo < k.hi)
            FillRange(coll, Blank(100, 100).get(), k.lo, k.hi);
        const double c[6] = {0, 0, 0, k.c3, 0, 0};
        coll.DrawMap(image.get(), c, 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(At(image.get(), x, y), k.sample) << k.c3;
    }
}

TEST(CurvatureMapTest, MapFillsEveryPlaneAlikeAndFollowsTheCurvatureTerms)
{
    auto image = Blank(61, 41, 3);  // halves 30 and 20
    StarColl coll;
    FillRange(coll, image.get(), 1.0, 20.0);
    // v = 2 + r^3 / 1024 + dx^2 / 64 + dy^2 / 32, all exact in binary.
    const double c[6] = {0, 0, 1.0 / 1024, 2.0, 1.0 / 64, 1.0 / 32};
    coll.DrawMap(image.get(), c, 0);
    struct Case {
        int x, y;
        double v;
    };
    const Case cases[] = {
        {30, 20, 2.0},
        {38, 20, 2.0 + 512.0 / 1024 + 1.0},    // dx 8
        {30, 12, 2.0 + 512.0 / 1024 + 2.0},    // dy -8
        {26, 23, 2.0 + 125.0 / 1024 + 0.25 + 9.0 / 32},  // dx -4, dy 3: r = 5
    };
    for (const Case& k : cases)
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_EQ(At(image.get(), k.x, k.y, plane), uint16_t(k.v * 3276)) << k.x << ", " << k.y;
}

TEST(CurvatureMapTest, MapEqualsThePlainFormulaAtEverySample)
{
    // Tilted and curved models over odd and even sizes, with values below, inside and above the
    // stars' range, against the model formula sample by sample.
    struct Case {
        int w, h;
        double c[6];
        double lo, hi;
    };
    const Case cases[] = {
        {333, 217, {2.1e-3, -1.7e-3, 3.3e-7, 3.1, 2.5e-5, 1.9e-5}, 2.9, 4.4},
        {256, 200, {-1e-2, 4e-3, -1e-6, 2.0, 1e-4, -3e-5}, 0.5, 19.9},
        {101, 77, {0, 0, 1e-4, 1.0, 0, 0}, 1.0, 25.0},  // samples beyond 65535 saturate
        {1201, 903, {3e-4, -2e-4, 2e-9, 3.5, 4e-7, 5e-7}, 2.8, 5.5},  // rows in bands on several threads
    };
    for (const Case& k : cases) {
        auto image = Blank(k.w, k.h);
        StarColl coll;
        coll.minFwhm = k.lo;
        coll.maxFwhm = k.hi;
        coll.DrawMap(image.get(), k.c, 0);
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < k.w; ++x) {
                double v = CurvatureModelValue(k.c, x - k.w / 2, y - k.h / 2);
                if (v < k.lo)
                    v = k.lo;
                if (v > k.hi)
                    v = k.hi;
                ASSERT_EQ(At(image.get(), x, y), TruncToSample(v * 3276)) << x << ", " << y;
            }
    }
}

TEST(CurvatureMapTest, MapOfNoImageIsNothing)
{
    StarColl coll;
    const double c[6] = {0, 0, 0, 3, 0, 0};
    EXPECT_EQ(coll.DrawMap(nullptr, c, 0), nullptr);
    EXPECT_EQ(coll.DrawMap(nullptr, c, 2), nullptr);
}

// The points of the midpoint circle of radius 6 in the first octant, worked by hand:
// d = -9, -3, 7, 1, 3 at x = 0 .. 4.
const std::pair<int, int> kOctant6[] = {{0, 6}, {1, 6}, {2, 6}, {3, 5}, {4, 4}};

std::set<std::pair<int, int>> Circle(int cx, int cy)
{
    std::set<std::pair<int, int>> points;
    for (auto [a, b] : kOctant6)
        for (int sa : {-1, 1})
            for (int sb : {-1, 1}) {
                points.insert({cx + sa * a, cy + sb * b});
                points.insert({cx + sb * b, cy + sa * a});
            }
    return points;
}

std::set<std::pair<int, int>> Marked(const ImageHeader* img, int plane = 0)
{
    std::set<std::pair<int, int>> points;
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x)
            if (At(img, x, y, plane) == 65535)
                points.insert({x, y});
            else
                EXPECT_EQ(At(img, x, y, plane), 0);
    return points;
}

TEST(StarMarksTest, CircleOfTwiceTheFwhmAroundEachStar)
{
    auto image = Blank(101, 80, 3);  // halves 50 and 40
    StarColl coll;
    // FWHM 3.0: radius round(6.0) = 6; FWHM 2.8: round(5.6) = 6 as well.
    const std::vector<StarRecord> recs = {Star(30.7, 20.2, 3.0), Star(70.2, 55.9, 2.8)};
    coll.AddStars(image.get(), recs.data(), 2);
    coll.MarkStars(image.get());

    auto expected = Circle(30, 20);
    auto second = Circle(70, 55);
    expected.insert(second.begin(), second.end());
    EXPECT_EQ(expected.size(), 64u);
    EXPECT_EQ(Marked(image.get()), expected);
    // Only the first plane is marked.
    EXPECT_TRUE(Marked(image.get(), 1).empty());
    EXPECT_TRUE(Marked(image.get(), 2).empty());
}

TEST(StarMarksTest, CirclesThatWouldLeaveTheImageAreSkipped)
{
    const int w = 60, h = 50;
    struct Case {
        double x, y;
        bool drawn;
    };
    const Case cases[] = {
        {5, 25, false},           // 5 px from the left border, radius 6
        {6, 25, false},           // cx - r = 0 is not inside
        {7, 25, true},
        {w - 7, 25, true},        // cx + r = 59 < 60
        {w - 6, 25, false},
        {30, 6, false},
        {30, 7, true},
        {30, h - 6.5, true},      // cy truncates to 43: 43 + 6 = 49 < 50
        {30, h - 6, false},
    };
    for (const Case& k : cases) {
        auto image = Blank(w, h);
        StarColl coll;
        const StarRecord rec = Star(k.x, k.y, 3.0);
        coll.AddStars(image.get(), &rec, 1);
        ASSERT_EQ(coll.starCount, 1) << k.x << ", " << k.y;
        coll.MarkStars(image.get());
        EXPECT_EQ(Marked(image.get()).size(), k.drawn ? 32u : 0u) << k.x << ", " << k.y;
    }
}

}  // namespace
