// The tracker's star measurement and detection on synthetic stars of known FWHM and on small
// hand-made images.
#include "engine/image/interpolation.h"
#include "engine/image/numeric_helpers.h"
#include "tests/support/star_field.h"
#include "tracker/core/tracker_analyzer.h"
#include "tracker/core/tracker_cycle.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tracker;
using testsupport::MakeStarField;
using testsupport::StarFieldParams;
using testsupport::TrueStar;

namespace {

// The kernel and the square-root table are process-wide, so they are set up once for the whole
// suite. Each test still gets its own ImageAnalyzer.
class TrackerMeasurementTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SetInterpolationKernel(3);
        BuildSqrtTable();
    }
    ImageAnalyzer analyzer;
};

// Returns a new 16-bit image with every pixel set to level, written row by row through Row16.
ImagePtr Flat(int width, int height, uint16_t level)
{
    ImagePtr image(NewImage16(width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            Row16(image.get(), y)[x] = level;
    return image;
}

// Each star sits off the pixel grid at (100.3, 99.6), so both the sub-pixel centre and the width
// are checked. The 20 passed to MeasureFwhm is the same limit the wider-star test exceeds.
TEST_F(TrackerMeasurementTest, FwhmOfSyntheticStarsWithinThreePercent)
{
    for (double fwhm : {3.0, 4.5, 7.0}) {
        StarFieldParams params;
        params.width = params.height = 200;
        params.stars.push_back({100.3, 99.6, 20000, fwhm});
        const auto field = MakeStarField(params);
        const Rect box{85, 85, 115, 115};
        double x, y, f, aspect, peak, background;
        // MeasureFwhm reports failure by returning false, so its outputs are only read after it
        // succeeds.
        ASSERT_TRUE(analyzer.MeasureFwhm(field.image.get(), &box, &x, &y, &f, &aspect, &peak, &background, 20, true))
            << fwhm;
        EXPECT_NEAR(f, fwhm, 0.03 * fwhm);
        EXPECT_NEAR(x, 100.3, 0.1);
        EXPECT_NEAR(y, 99.6, 0.1);
        EXPECT_LT(aspect, 10.0);
    }
}

// A random field of 120 stars of FWHM 4 with peaks from 4000 to 30000. The star the cycle picks
// must lie horizontally inside the search area and come with a non-empty box.
TEST_F(TrackerMeasurementTest, TheCycleMeasuresAStarOfAFieldWithinThreePercent)
{
    StarFieldParams params;
    params.width = 900;
    params.height = 700;
    params.count = 120;
    params.fwhmModel = {0, 0, 0, 4.0, 0, 0};
    params.minPeak = 4000;
    params.maxPeak = 30000;
    const auto field = MakeStarField(params);
    // Passing no subframe and fast off gives the default search area for a 900×700 image.
    const Rect area = ChooseSearchArea(900, 700, nullptr, false);
    const MeasuredStar star = FindTrackedStar(analyzer, field.image.get(), area, 500);
    ASSERT_TRUE(star.found);
    EXPECT_NEAR(star.fwhm, 4.0, 0.12);
    EXPECT_GE(star.x, area.left);
    EXPECT_LT(star.x, area.right);
    EXPECT_FALSE(star.box.IsEmpty());
}

// Of the stars left after the width filter, sorted widest first, the cycle measures the one at half
// the count: of four stars of widths 5.0, 4.4, 3.6 and 3.0 the one of 3.6, whatever their brightness.
TEST_F(TrackerMeasurementTest, TheCycleMeasuresTheStarOfMiddleWidth)
{
    StarFieldParams params;
    params.width = 640;
    params.height = 360;
    params.stars = {{100.3, 90.6, 12000, 3.0}, {250.7, 260.2, 20000, 3.6}, {420.1, 120.4, 9000, 4.4},
                    {560.5, 280.8, 16000, 5.0}};
    const auto field = MakeStarField(params);
    // The star found is at (250.7, 260.2), the brightest of the four stars but also the one of
    // middle width. So the choice is checked to within 0.3 pixel together with its FWHM.
    const MeasuredStar star = FindTrackedStar(analyzer, field.image.get(), ChooseSearchArea(640, 360, nullptr, false), 500);
    ASSERT_TRUE(star.found);
    EXPECT_NEAR(star.x, 250.7, 0.3);
    EXPECT_NEAR(star.y, 260.2, 0.3);
    EXPECT_NEAR(star.fwhm, 3.6, 0.03 * 3.6);
}

TEST_F(TrackerMeasurementTest, AStarWiderThanTwentyPixelsCannotBeLocated)
{
    StarFieldParams params;
    params.width = params.height = 300;
    params.noise = false;
    // Noise is off, so the refusal below comes only from the FWHM of 26 exceeding the limit of 20,
    // even inside a 61-pixel box.
    params.stars.push_back({150, 150, 20000, 26});
    const auto field = MakeStarField(params);
    const Rect box{120, 120, 180, 180};
    double x, y, f, aspect, peak, background;
    EXPECT_FALSE(analyzer.MeasureFwhm(field.image.get(), &box, &x, &y, &f, &aspect, &peak, &background, 20, true));
}

TEST_F(TrackerMeasurementTest, SmallOperationsOnHandMadeImages)
{
    // Background of the samples 10, 10, 10, 50: median 10, mean 20, (20 + 60) / 5.
    ImagePtr four = Flat(2, 2, 10);
    Row16(four.get(), 1)[1] = 50;
    EXPECT_EQ(analyzer.EstimateBackground(four.get(), 1, 1, 0.6), 16);

    // Two equal brightest samples: the later one in scan order.
    ImagePtr flat = Flat(20, 10, 100);
    // The two equal 900 pixels are at (15, 2), earlier in scan order, and (3, 7), later. A search
    // of the whole image must return (3, 7).
    Row16(flat.get(), 2)[15] = 900;
    Row16(flat.get(), 7)[3] = 900;
    uint16_t peak = 0;
    int x = -1, y = -1;
    ASSERT_TRUE(analyzer.FindBrightestPixel(flat.get(), &peak, &x, &y, nullptr));
    EXPECT_EQ(peak, 900);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 7);
    // The rectangle reaches past the left and top edges and covers only rows 0 to 4. It is clipped
    // rather than refused, which leaves only (15, 2) inside.
    const Rect top{-5, -5, 100, 5};
    ASSERT_TRUE(analyzer.FindBrightestPixel(flat.get(), &peak, &x, &y, &top));
    EXPECT_EQ(x, 15);
    EXPECT_EQ(y, 2);
    // A null image makes the search return false.
    EXPECT_FALSE(analyzer.FindBrightestPixel(nullptr, &peak, &x, &y, nullptr));

    // The half-flux radius refuses FWHMs outside 0.5 .. 30.
    StarFieldParams params;
    params.width = params.height = 100;
    params.stars.push_back({50, 50, 20000, 4});
    const auto field = MakeStarField(params);
    // MeasureHfd takes the centre, FWHM and background by pointer. It returns 0 for 31, just above
    // the range, and for 0.4, just below it.
    for (double fwhm : {31.0, 0.4}) {
        double cx = 50, cy = 50, f = fwhm, bg = 1000;
        const Rect box{40, 40, 60, 60};
        EXPECT_EQ(analyzer.MeasureHfd(field.image.get(), &box, &cx, &cy, &f, &bg), 0.0) << fwhm;
    }
    // A Gaussian's half flux lies within sigma sqrt(2 ln 2) = FWHM / 2.
    double cx = 50, cy = 50, f = 4, bg = 1000;
    const Rect box{40, 40, 60, 60};
    EXPECT_NEAR(analyzer.MeasureHfd(field.image.get(), &box, &cx, &cy, &f, &bg), 2.0, 0.1);
}

TEST_F(TrackerMeasurementTest, MedianFwhmDropsSaturatedFaintAndNarrowStars)
{
    // Ten ordinary stars of FWHM 3.0 with peaks just above 20000 and background 1000. The last
    // four records test each rule of the filter.
    std::vector<TrackerStarRecord> stars;
    for (int i = 0; i < 10; ++i)
        stars.push_back({10.0 * i, 5, uint16_t(20000 + i), 3.0, 1000, 20000 + i});
    stars.push_back({200, 5, 50000, 3.5, 1000, 50000});   // saturated: dropped
    stars.push_back({210, 5, 49999, 3.6, 1000, 49999});   // just below: kept
    stars.push_back({220, 5, 1200, 3.7, 1000, 1200});     // 200 above 1000 < 10 x 31: dropped
    stars.push_back({230, 5, 20000, 1.29, 1000, 20000});  // too narrow: cut
    int count = int(stars.size());
    // medianFWHM returns the number kept and also writes it back to count: 14 records less 3
    // dropped leaves 11. The list then begins with the widest survivor, 3.6. Its brightness is
    // (49999 − 1000) / 1001, which is 48 in integer division.
    EXPECT_EQ(analyzer.medianFWHM(stars.data(), &count), 11);
    EXPECT_EQ(count, 11);
    EXPECT_EQ(stars[0].fwhm, 3.6);
    EXPECT_EQ(stars[0].brightness, (49999 - 1000) / 1001);
    // Every kept record has an FWHM of at least 1.3, which is why 1.29 is cut.
    for (int i = 0; i < count; ++i)
        EXPECT_GE(stars[i].fwhm, 1.3);

    // When most stars are saturated they are kept.
    std::vector<TrackerStarRecord> bright(4, TrackerStarRecord{5, 5, 60000, 3.0, 1000, 60000});
    bright.push_back({9, 9, 20000, 3.0, 1000, 20000});
    count = 5;
    EXPECT_EQ(analyzer.medianFWHM(bright.data(), &count), 5);
}

TEST_F(TrackerMeasurementTest, DetectionRejectsHotPixelsAndFlatTopsAndStopsAtTheBudget)
{
    // A hot pixel with raised neighbours and a star with a flat saturated top give no candidate.
    ImagePtr image = Flat(120, 120, 1000);
    // A 9000 centre with neighbours only 100 above the background of 1000 forms the hot pixel.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            Row16(image.get(), 40 + dy)[40 + dx] = dx == 0 && dy == 0 ? 9000 : 1100;
    // A 3×3 block at 65535 inside a 7×7 block of 30000 forms the flat saturated top.
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
            Row16(image.get(), 80 + dy)[80 + dx] = std::abs(dx) <= 1 && std::abs(dy) <= 1 ? 65535 : 30000;
    // count carries the candidate budget in and the number of stars out. With no candidate, the
    // call returns false and count becomes 0.
    int count = 100;
    TrackerStarRecord* raw = nullptr;
    const Rect all{0, 0, 120, 120};
    EXPECT_FALSE(analyzer.extractStars(image.get(), &count, &raw, 20, &all));
    EXPECT_EQ(count, 0);

    // A budget of 3 ends the scan after three candidates (the top star and its flanks).
    StarFieldParams params;
    params.width = 400;
    params.height = 400;
    // Five stars on a diagonal 70 pixels apart, from (60, 40) to (340, 320). Only the first two
    // lie above y = 120, so a budget of 3 keeps the scan among them.
    for (int j = 0; j < 5; ++j)
        params.stars.push_back({60.0 + 70 * j, 40.0 + 70 * j, 15000, 3.5});
    const auto field = MakeStarField(params);
    const Rect area{0, 0, 400, 400};
    count = 3;
    ASSERT_TRUE(analyzer.extractStars(field.image.get(), &count, &raw, 20, &area));
    // extractStars allocates the list and hands it over through raw. The array unique_ptr frees
    // it, and the later reset frees the first list before taking the second.
    std::unique_ptr<TrackerStarRecord[]> list(raw);
    ASSERT_GE(count, 1);
    EXPECT_LT(count, 3);
    for (int i = 0; i < count; ++i)
        EXPECT_LT(list[i].y, 120.0);
    // A budget far beyond the stars finds them all.
    count = 1000000;
    ASSERT_TRUE(analyzer.extractStars(field.image.get(), &count, &raw, 20, &area));
    list.reset(raw);
    EXPECT_EQ(count, 5);
}

TEST_F(TrackerMeasurementTest, SearchAreas)
{
    struct Case {
        int width, height;
        bool hasSubframe;
        Subframe subframe;
        bool fast;
        Rect expected;
    };
    // 400×600 is used whole. For 401×401 the margin is 401/5 = 80 when fast is off and 401/4 = 100
    // when it is on. A subframe inside the image is used as given. A full-image subframe is
    // trimmed by 200 and 160, and one over the edge is clipped to 1000×800. A subframe wholly
    // outside, or whose right edge is past the int range, gives the whole image.
    const Case cases[] = {
        {400, 600, false, {}, false, {0, 0, 400, 600}},
        {401, 401, false, {}, false, {80, 80, 321, 321}},
        {401, 401, false, {}, true, {100, 100, 301, 301}},
        {1000, 800, true, {10, 20, 110, 220}, false, {10, 20, 110, 220}},
        {1000, 800, true, {0, 0, 1000, 800}, false, {200, 160, 800, 640}},
        {1000, 800, true, {900, 700, 1100, 900}, false, {900, 700, 1000, 800}},
        {1000, 800, true, {2000, 2000, 2100, 2100}, false, {0, 0, 1000, 800}},
        {1000, 800, true, {2147483000, 10, 2147483000 + int64_t(2000), 20}, false, {0, 0, 1000, 800}},
    };
    for (const Case& c : cases) {
        const Rect r = ChooseSearchArea(c.width, c.height, c.hasSubframe ? &c.subframe : nullptr, c.fast);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST_F(TrackerMeasurementTest, SecondValueTexts)
{
    // 2.5 at scale 1.5 shows as 3.75 with the arcsecond mark. Scale 0 leaves 2.50 in pixels.
    EXPECT_EQ(ScaledText(2.5, ShownScaleOf(1.5)), "3.75 \"");
    EXPECT_EQ(ScaledText(2.5, ShownScaleOf(0)), "2.50 pix");

    ImagePtr empty = Flat(500, 500, 1000);
    // In the flat image no star is found. The 4000 pixel outside the area must not be what the
    // peak option reports.
    Row16(empty.get(), 5)[5] = 4000;     // outside the area
    Row16(empty.get(), 250)[250] = 1234;  // inside
    const Rect area = ChooseSearchArea(500, 500, nullptr, false);
    const MeasuredStar none = FindTrackedStar(analyzer, empty.get(), area, 500);
    EXPECT_FALSE(none.found);

    MeasuredStar star;
    star.found = true;
    star.x = 12.26;
    star.y = 7.5;
    star.peak = 812.9;
    star.aspect = 12.2;
    RecentFwhm recent;
    recent.Push(2.0);
    recent.Push(3.0);
    SecondValueInput in;
    in.area = &area;
    in.recent = &recent;
    in.chartValue = 1.234;
    struct Case {
        int option;
        const MeasuredStar* star;
        const char* expected;
    };
    // Without a star, the peak option shows the brightest pixel inside the area, 1234. With a star
    // it shows 812 for a peak of 812.9. The centroid shows one decimal, 12.26 giving 12.3. With
    // two recent values, the three-value average shows dashes. An option at kDisplayOptionCount
    // shows N/A.
    const Case cases[] = {
        {kShowPeak, &none, "1234 a"},     {kShowPeak, &star, "812 a"},         {kShowAspect, &star, "13 %"},
        {kShowAspect, &none, "N/A"},      {kShowCentroid, &star, "12.3,7.5"}, {kShowFlux, &none, "N/A"},
        {kShowHfd, &none, "N/A"},         {kShowAverage3, &star, "---- ----"}, {kShowChartValue, &none, "1.23"},
        {kDisplayOptionCount, &star, "N/A"},
    };
    for (const Case& c : cases) {
        in.option = c.option;
        in.star = c.star;
        EXPECT_EQ(SecondValueText(analyzer, empty.get(), in, kBusyValue), c.expected) << c.option;
    }
    // A third recent value gives the mean (2+3+4)/3 = 3, which at scale 2 shows as 6.00 with the
    // arcsecond mark.
    recent.Push(4.0);
    in.option = kShowAverage3;
    in.shown = ShownScaleOf(2.0);
    EXPECT_EQ(SecondValueText(analyzer, empty.get(), in, kBusyValue), "6.00 \"");
}

}  // namespace
