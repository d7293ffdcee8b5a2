#include "engine/measure/engine_hooks.h"
#include "engine/measure/image_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

StarRecord Star(double x, double y, double fwhm, uint16_t peak = 10000, double aspect = 10)
{
    StarRecord s{};
    s.x = x;
    s.y = y;
    s.fwhm = fwhm;
    s.peak = peak;
    s.aspect = aspect;
    s.background = 1000;
    return s;
}

// n stars on a grid over a w x h frame.
std::vector<StarRecord> Grid(int n, int w, int h, double fwhm)
{
    std::vector<StarRecord> stars;
    const int side = int(std::ceil(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i)
        stars.push_back(Star(w * (i % side + 0.5) / side, h * (i / side + 0.5) / side, fwhm));
    return stars;
}

ImagePtr Frame(int w, int h)
{
    return ImagePtr(CreateImageHeader(1, 0, 16, "GRAY", "GRAY", 1, 0, 8, w, h, nullptr, nullptr, nullptr, nullptr));
}

bool Contains(const std::vector<StarRecord>& stars, int count, double x, double y)
{
    for (int i = 0; i < count; ++i)
        if (stars[i].x == x && stars[i].y == y)
            return true;
    return false;
}

}  // namespace

TEST(MedianFWHM, SaturationAndSmallWidths)
{
    struct Case {
        const char* name;
        int total, saturated;
        int expect;
    };
    const Case cases[] = {
        {"all saturated", 10, 10, 10},
        {"most saturated", 8, 6, 8},    // 2 unsaturated, not more than 8 / 4
        {"enough unsaturated", 8, 5, 3},
        {"30 of 100", 100, 30, 70},
    };
    ImageAnalyzer a;
    for (const Case& c : cases) {
        std::vector<StarRecord> stars;
        for (int i = 0; i < c.total; ++i)
            stars.push_back(Star(i, i, 2.0 + 0.01 * i, i < c.saturated ? 45000 + i : 44999));
        int count = c.total;
        EXPECT_EQ(a.medianFWHM(stars.data(), &count), c.expect) << c.name;
        EXPECT_EQ(count, c.expect) << c.name;
        if (c.expect < c.total) {
            for (int i = 0; i < count; ++i)
                EXPECT_LT(stars[i].peak, 45000) << c.name;
        }
        for (int i = 1; i < count; ++i)
            EXPECT_GE(stars[i - 1].fwhm, stars[i].fwhm) << c.name;
    }

    std::vector<StarRecord> stars = {Star(1, 1, 3.0), Star(2, 2, 0.45), Star(3, 3, 0.5), Star(4, 4, 2.0)};
    int count = 4;
    EXPECT_EQ(a.medianFWHM(stars.data(), &count), 3);
    EXPECT_EQ(stars[2].fwhm, 0.5);
    count = 0;
    EXPECT_EQ(a.medianFWHM(stars.data(), &count), 0);
}

TEST(MedianBlocks, LongestSmoothRun)
{
    ImagePtr frame = Frame(700, 700);
    ImageAnalyzer a;

    // 30 stars falling smoothly by 1 %: one run of stars 1 .. 29; the first star never belongs to a run.
    std::vector<StarRecord> smooth = Grid(30, 700, 700, 0);
    for (int i = 0; i < 30; ++i)
        smooth[i].fwhm = 4.0 * std::pow(0.99, i);
    int count = 30;
    EXPECT_EQ(a.medianBlocks(frame.get(), smooth.data(), &count), 29);
    EXPECT_DOUBLE_EQ(smooth[0].fwhm, 4.0 * 0.99);

    // 20 stars skip the run search.
    std::vector<StarRecord> twenty(smooth.begin(), smooth.begin() + 20);
    for (int i = 0; i < 20; ++i)
        twenty[i].fwhm = 4.0 * std::pow(0.99, i);
    count = 20;
    EXPECT_EQ(a.medianBlocks(frame.get(), twenty.data(), &count), 20);

    // A jump of more than 2 % ends a run, and the star after the jump still belongs to it: runs
    // 1 .. 10 and 11 .. 24; the longer second run is kept (its stars are all 14, so the tiles pass).
    std::vector<StarRecord> jump = Grid(25, 700, 700, 0);
    for (int i = 0; i < 25; ++i)
        jump[i].fwhm = i < 10 ? 6.0 * std::pow(0.99, i) : 3.0 * std::pow(0.99, i - 10);
    count = 25;
    EXPECT_EQ(a.medianBlocks(frame.get(), jump.data(), &count), 14);
    EXPECT_DOUBLE_EQ(jump[0].fwhm, 3.0 * 0.99);

    // Equal widths: every star ends a flat run of one, so no run is longer than 5 and nothing changes.
    std::vector<StarRecord> flat = Grid(25, 700, 700, 2.5);
    count = 25;
    EXPECT_EQ(a.medianBlocks(frame.get(), flat.data(), &count), 25);
}

TEST(FilterStarsByTiles, OutliersAgainstTileMedians)
{
    ImagePtr frame = Frame(350, 350);  // base tiles of 50 x 50
    ImageAnalyzer a;
    std::vector<StarRecord> stars;
    for (int i = 0; i < 15; ++i)
        stars.push_back(Star(5 + 3 * i, 10, 3.0));
    stars.push_back(Star(10, 20, 1.9));        // below 0.7 x 3.0 = 2.1
    stars.push_back(Star(20, 20, 2.2));
    stars.push_back(Star(30, 20, 3.8));
    stars.push_back(Star(40, 20, 4.0));        // above 1.3 x 3.0 = 3.9
    stars.push_back(Star(10, 30, 3.0, 10000, 36));  // above max(1.8 x 10, 10 + 25) = 35
    stars.push_back(Star(20, 30, 3.0, 10000, 35));
    stars.push_back(Star(50, 50, 3.0, 10000, 80));  // on the tile corner: judged by this tile too
    int count = int(stars.size());
    EXPECT_EQ(a.FilterStarsByTiles(frame.get(), stars.data(), &count), 18);
    EXPECT_FALSE(Contains(stars, count, 10, 20));
    EXPECT_FALSE(Contains(stars, count, 40, 20));
    EXPECT_FALSE(Contains(stars, count, 10, 30));
    EXPECT_FALSE(Contains(stars, count, 50, 50));
    EXPECT_TRUE(Contains(stars, count, 20, 20));
    EXPECT_TRUE(Contains(stars, count, 30, 20));
    EXPECT_TRUE(Contains(stars, count, 20, 30));

    // 14 stars pass unchanged.
    std::vector<StarRecord> few(stars.begin(), stars.begin() + 13);
    few.push_back(Star(12, 12, 9.0));
    count = 14;
    EXPECT_EQ(a.FilterStarsByTiles(frame.get(), few.data(), &count), 14);
    EXPECT_EQ(few[13].fwhm, 9.0);
}

// A tile with fewer than 5 stars grows by 10 % until it holds 5: the pair (3.0, 6.0) alone would
// have median 4.5 and lose both stars; with the three neighbours just outside the base tile the
// median is 3.0 and only the 6.0 star goes.
TEST(FilterStarsByTiles, SparseTileGrows)
{
    ImagePtr frame = Frame(700, 700);  // base tiles of 100 x 100
    ImageAnalyzer a;
    std::vector<StarRecord> stars = {Star(50, 50, 3.0), Star(60, 60, 6.0), Star(105, 50, 3.0), Star(105, 60, 3.0),
                                     Star(50, 105, 3.0)};
    for (int i = 0; i < 10; ++i)
        stars.push_back(Star(600 + i, 600 + i, 3.0));
    int count = int(stars.size());
    EXPECT_EQ(a.FilterStarsByTiles(frame.get(), stars.data(), &count), 14);
    EXPECT_TRUE(Contains(stars, count, 50, 50));
    EXPECT_FALSE(Contains(stars, count, 60, 60));
}

// A tile of six stars, three of FWHM 2.4 and three of 3.6: its median is the mean of the two middle
// values, 3.0, so the limits are 2.1 and 3.9 and all six stay (the upper middle, 3.6, would put the
// lower limit at 2.52; the lower middle, 2.4, the upper limit at 3.12). Aspects 10 and 40 likewise:
// median 25, limit 50.
TEST(FilterStarsByTiles, EvenTileTakesTheMeanOfTheMiddleValues)
{
    ImagePtr frame = Frame(350, 350);  // base tiles of 50 x 50
    ImageAnalyzer a;
    std::vector<StarRecord> stars;
    for (int i = 0; i < 3; ++i) {
        stars.push_back(Star(10 + 10 * i, 10, 2.4, 10000, 10));
        stars.push_back(Star(10 + 10 * i, 30, 3.6, 10000, 40));
    }
    for (int i = 0; i < 10; ++i)
        stars.push_back(Star(300 + 2 * i, 300, 3.0));
    int count = int(stars.size());
    EXPECT_EQ(a.FilterStarsByTiles(frame.get(), stars.data(), &count), 16);
}
