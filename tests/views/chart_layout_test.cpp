// The charts' geometry as plain functions: the plot rectangle from measured texts, the Y range and
// its labels, the point thinning, the X labels and the line weight, with a fixed-width text measure
// so that every expected value is a literal.
#include "views/chart/chart_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Every character 7 pixels wide, every line 12 high.
QSize FixedMeasure(const QString& text) { return QSize(7 * int(text.size()), 12); }

TEST(ChartLayoutTest, PlotRectangleFollowsTitleRowsAndLabelWidths)
{
    struct Case {
        const char* what;
        const char* title;
        const char* formats[3];
        const char* name0;
        const char* xFormat;
        ChartRect plot;
    };
    // Values 2.0 to 3.0 in series 0; series 2 from -10 to 250.
    const Case cases[] = {
        {"bare", "", {"", "", ""}, "", "", {0, 10, 400, 300}},
        // The title's line and a pixel, then the frame's two pixels above the plot.
        {"title row", "Title", {"", "", ""}, "", "", {0, 15, 400, 300}},
        {"format 1 row", "", {"", "x", ""}, "", "", {0, 10, 400, 287}},
        {"X-label row", "", {"", "", ""}, "", "%0.f", {0, 10, 400, 287}},
        {"legend row", "", {"", "", ""}, "FWHM", "", {0, 10, 400, 287}},
        {"both rows", "", {"", "0.lf", ""}, "", "%0.f", {0, 10, 400, 274}},
        // The extremes span all series holding values: "250.00" (6 characters, as long as "-10.00").
        {"Y labels", "", {"%0.2lf", "", ""}, "", "", {46, 10, 400, 300}},
        // Series 2's own extremes: "250.0".
        {"right labels", "", {"", "", "%0.1lf"}, "", "", {0, 10, 364, 300}},
        // A format without a conversion is measured as it stands.
        {"reset formats", "", {"0.lf", "0.lf", "0.lf"}, "", "", {32, 10, 371, 287}},
    };
    for (const Case& c : cases) {
        ChartLayoutInput in;
        in.client = {0, 0, 400, 300};
        in.title = QString::fromLatin1(c.title);
        for (int s = 0; s < 3; ++s)
            in.formats[s] = c.formats[s];
        in.seriesNames[0] = QString::fromLatin1(c.name0);
        in.xFormat = c.xFormat;
        in.seriesMin[0] = 2.0;
        in.seriesMax[0] = 3.0;
        in.seriesCount[0] = 11;
        in.seriesMin[2] = -10;
        in.seriesMax[2] = 250;
        in.seriesCount[2] = 2;
        const ChartLayoutResult out = ChartLayout(in, FixedMeasure);
        EXPECT_EQ(out.plot, c.plot) << c.what << ": " << out.plot.left << "," << out.plot.top << ","
                                    << out.plot.right << "," << out.plot.bottom;
        const ChartRect title{0, 0, 400, *c.title ? 13 : 0};
        EXPECT_EQ(out.title, title) << c.what;
        EXPECT_LE(out.title.bottom, ChartFrame(out.plot).top) << c.what;  // bottom is exclusive
        EXPECT_EQ(out.maxY, 250) << c.what;
        EXPECT_EQ(out.minY, -10) << c.what;
    }
}

TEST(ChartLayoutTest, EmptySeriesOtherThanTheFirstDoNotWidenTheLabels)
{
    ChartLayoutInput in;
    in.client = {0, 0, 300, 200};
    in.formats[0] = "%0.lf";
    in.seriesMin[0] = 1;
    in.seriesMax[0] = 9;
    in.seriesCount[0] = 3;
    const ChartLayoutResult out = ChartLayout(in, FixedMeasure);
    EXPECT_EQ(out.maxY, 9);
    EXPECT_EQ(out.minY, 1);
    EXPECT_EQ(out.plot.left, 7 + 4);
}

TEST(ChartLayoutTest, YRangeAndLabels)
{
    struct Case {
        const char* what;
        double minY, maxY, step;
        ChartBottomRule bottomRule;
        ChartLabelRule labelRule;
        double bottom, top;
        std::vector<double> labels;
    };
    const auto q = ChartBottomRule::NotBelowZeroWhenNonNegative;
    const auto t = ChartBottomRule::ZeroWhenPositiveAndBelowStep;
    const Case cases[] = {
        // B 1.8, T 3.2, J 0.28, label step 0.2.
        {"FWHM 2..3", 2.0, 3.0, 0.2, q, ChartLabelRule::Quarvex, 1.8, 3.2, {1.8, 2.0, 2.2, 2.4, 2.6, 2.8, 3.0, 3.2}},
        {"bottom kept at 0", 0.05, 0.5, 0.2, q, ChartLabelRule::Quarvex, 0, 0.7, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}},
        {"zero data keep 0", 0, 4, 0.5, q, ChartLabelRule::Quarvex, 0, 4.5, {0, 0.9, 1.8, 2.7, 3.6, 4.5}},
        {"negative data go below", -1, 4, 5, q, ChartLabelRule::Quarvex, -6, 9, {-6, -3, 0, 3, 6, 9}},
        {"tracker bottom 0", 0.03, 0.47, 0.1, t, ChartLabelRule::Tolmix, 0, 0.57, {0, 0.1, 0.2, 0.3, 0.4, 0.5}},
        // (Labels not compared where the last one falls on the end of the range.)
        {"tracker zero stays below", 0, 1, 0.1, t, ChartLabelRule::Tolmix, -0.1, 1.1, {}},
        // No span at all: widened by 1.
        {"one value", 5, 5, 0, q, ChartLabelRule::Quarvex, 5, 6, {}},
    };
    const ChartRect plot{0, 0, 100, 140};
    for (const Case& c : cases) {
        const ChartYRange range = ComputeYRange(c.minY, c.maxY, c.step, c.bottomRule);
        ASSERT_TRUE(range.valid) << c.what;
        EXPECT_NEAR(range.bottom, c.bottom, 1e-12) << c.what;
        EXPECT_NEAR(range.top, c.top, 1e-12) << c.what;
        const std::vector<ChartYLabel> labels = ChartYLabels(range, c.step, plot, c.labelRule, 12);
        if (c.labels.empty()) {
            EXPECT_GE(labels.size(), 5u) << c.what;
            continue;
        }
        ASSERT_EQ(labels.size(), c.labels.size()) << c.what;
        for (size_t i = 0; i < labels.size(); ++i)
            EXPECT_NEAR(labels[i].value, c.labels[i], 1e-9) << c.what << " label " << i;
    }
}

TEST(ChartLayoutTest, LabelRowsOfTheFwhmExample)
{
    const ChartYRange range = ComputeYRange(2.0, 3.0, 0.2, ChartBottomRule::NotBelowZeroWhenNonNegative);
    const std::vector<ChartYLabel> labels = ChartYLabels(range, 0.2, ChartRect{40, 20, 340, 160}, ChartLabelRule::Quarvex, 12);
    ASSERT_EQ(labels.size(), 8u);
    // 140 rows for 1.4: 20 rows per 0.2 (truncated), from the bottom row 160 up to the top row 20.
    const int rows[] = {160, 140, 120, 100, 80, 60, 40, 20};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(labels[i].y, rows[i], 1) << i;
    EXPECT_EQ(labels.front().y, 160);
}

TEST(ChartLayoutTest, OddValuesGiveNoLabelsOrBoundedLabelsNeverAHang)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ChartRect plot{0, 0, 200, 100};
    EXPECT_FALSE(ComputeYRange(kChartNoMin, kChartNoMax, 0.2, ChartBottomRule::NotBelowZeroWhenNonNegative).valid);
    EXPECT_FALSE(ComputeYRange(nan, 3, 0.2, ChartBottomRule::NotBelowZeroWhenNonNegative).valid);
    EXPECT_FALSE(ComputeYRange(1, inf, 0.2, ChartBottomRule::NotBelowZeroWhenNonNegative).valid);

    // A focal length of 1e30 on every record: a range that 1 cannot widen, labels still bounded.
    const ChartYRange huge = ComputeYRange(1e30, 1e30, 0.2, ChartBottomRule::NotBelowZeroWhenNonNegative);
    ASSERT_TRUE(huge.valid);
    EXPECT_GT(huge.top, huge.bottom);
    EXPECT_LE(ChartYLabels(huge, 0.2, plot, ChartLabelRule::Quarvex, 12).size(), 100u);
    // From -1 (no value) to a float's largest value.
    const ChartYRange wide = ComputeYRange(-1, 3.4e38, 0.2, ChartBottomRule::NotBelowZeroWhenNonNegative);
    ASSERT_TRUE(wide.valid);
    const std::vector<ChartYLabel> labels = ChartYLabels(wide, 0.2, plot, ChartLabelRule::Quarvex, 12);
    EXPECT_FALSE(labels.empty());
    EXPECT_LE(labels.size(), 100u);
    const ChartPoint top = ChartPointAt(0, 1, 3.4e38, wide, plot);
    EXPECT_EQ(top.y, 0);
    // A plot without rows gives no labels.
    EXPECT_TRUE(ChartYLabels(wide, 0.2, ChartRect{0, 50, 200, 50}, ChartLabelRule::Quarvex, 12).empty());
}

TEST(ChartLayoutTest, PointsAreSpacedByIndexAndThinnedToThePlotWidth)
{
    std::vector<double> values(1000);
    for (int i = 0; i < 1000; ++i)
        values[size_t(i)] = i % 10;
    const ChartRect plot{50, 10, 550, 210};
    const ChartYRange range = ComputeYRange(0, 9, 0.5, ChartBottomRule::NotBelowZeroWhenNonNegative);
    const std::vector<ChartPoint> points = ChartSeriesPoints(values, 1000, range, plot);
    ASSERT_EQ(points.size(), 500u);
    EXPECT_EQ(points[0].index, 0);
    EXPECT_EQ(points[1].index, 2);
    EXPECT_EQ(points[499].index, 998);
    EXPECT_EQ(points[0].x, 50);
    EXPECT_EQ(points[1].x, 51);
    EXPECT_EQ(points[0].y, 210);     // value 0 at the bottom
    EXPECT_EQ(points[1].y, 210 - 42);  // value 2 of 9.5: trunc(2 / 9.5 x 200) = 42

    // A series shorter than n stops at its own end; non-finite values leave a gap.
    const std::vector<double> few{1, std::nan(""), 3};
    const std::vector<ChartPoint> shortPoints = ChartSeriesPoints(few, 10, range, plot);
    ASSERT_EQ(shortPoints.size(), 2u);
    EXPECT_EQ(shortPoints[1].index, 2);
    EXPECT_EQ(shortPoints[1].x, 50 + 100);

    EXPECT_EQ(ChartPointStep(1000, 500), 2);
    EXPECT_EQ(ChartPointStep(499, 500), 1);
    EXPECT_EQ(ChartPointStep(10, 0), 10);
    EXPECT_EQ(ChartHitSquare(ChartPoint{0, 10, 20}), (ChartRect{7, 17, 14, 24}));
}

TEST(ChartLayoutTest, XLabelsAreThinnedAndEndOnTheLastValue)
{
    struct Case {
        int count, plotWidth, widest;
        std::vector<int> indexes;
    };
    const Case cases[] = {
        {10, 100, 20, {0, 4, 9}},          // w 30, fit 3, step 4: 8 lies 10 pixels before 9 and gives way
        {9, 100, 20, {0, 4, 8}},           // the last step lands on the end
        {3, 500, 10, {0, 1, 2}},           // all fit
        {14, 300, 20, {0, 2, 4, 6, 8, 10, 13}},  // step 2: 12 lies 21 pixels before 13
        {7, 300, 20, {0, 1, 2, 3, 4, 5, 6}},      // step 1, all 42 or 43 apart
        {5, 10, 50, {4}},                  // wider than the plot: fit 1, step 6; the first would be covered
        {1, 300, 10, {0}},
        {0, 300, 10, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChartXLabelIndexes(c.count, c.plotWidth, c.widest), c.indexes) << c.count << " " << c.plotWidth;
    EXPECT_EQ(ChartXLabelX(9, 10, ChartRect{50, 0, 550, 100}), 500);
    // Many values on a wide plot: the product is taken in 64 bits.
    EXPECT_EQ(ChartXLabelX(2000000, 4000000, ChartRect{0, 0, 3000, 100}), 1500);
}

TEST(ChartLayoutTest, NoTwoXLabelsOverlapAtAnySize)
{
    // Each label is drawn in a box w = widest + 10 wide centred on its x; two boxes overlap when their
    // centres are less than w apart. Every count and plot width of the table, with labels as wide as
    // "6.5" and "12345" are in the charts' fonts.
    for (int widest : {17, 21, 40}) {
        for (int plotWidth : {40, 97, 250, 371, 500, 640, 1003}) {
            for (int count = 1; count <= 120; ++count) {
                SCOPED_TRACE(testing::Message() << count << " values, plot " << plotWidth << ", label " << widest);
                const ChartRect plot{30, 20, 30 + plotWidth, 300};
                const std::vector<int> indexes = ChartXLabelIndexes(count, plotWidth, widest);
                ASSERT_FALSE(indexes.empty());
                EXPECT_EQ(indexes.back(), count - 1) << "the end of the axis is labelled";
                const int w = widest + 10;
                const int fit = std::max(plotWidth / w, 1);
                const int step = count / fit + 1;
                for (size_t i = 0; i < indexes.size(); ++i) {
                    if (i + 1 < indexes.size()) {
                        // The labels are the stepped ones, in order.
                        EXPECT_EQ(indexes[i] % step, 0) << indexes[i];
                        EXPECT_LT(indexes[i], indexes[i + 1]);
                        EXPECT_GE(ChartXLabelX(indexes[i + 1], count, plot) - ChartXLabelX(indexes[i], count, plot), w)
                            << indexes[i] << " and " << indexes[i + 1] << " overlap";
                    }
                }
                // Only a label that the last one would cover is left out.
                std::vector<int> stepped;
                for (int j = 0; j < count - 1; j += step)
                    stepped.push_back(j);
                const size_t kept = indexes.size() - 1;
                ASSERT_LE(kept, stepped.size());
                EXPECT_GE(kept + 1, stepped.size());
                for (size_t i = 0; i < kept; ++i)
                    EXPECT_EQ(indexes[i], stepped[i]);
                if (kept < stepped.size()) {
                    EXPECT_LT(ChartXLabelX(count - 1, count, plot) - ChartXLabelX(stepped.back(), count, plot), w);
                }
            }
        }
    }
}

TEST(ChartLayoutTest, NoTwoYLabelsOverlapAtAnySize)
{
    // Each label is a line h high centred on its row: two overlap when their rows are less than h
    // apart, and the layout keeps a pixel more. Over plot heights, ranges and line heights, the
    // labels kept are the bottom one and every m-th above it, no two closer than h + 1, and no
    // sparser than that needs.
    struct Range {
        double minY, maxY, step;
        ChartBottomRule bottomRule;
        ChartLabelRule labelRule;
    };
    const auto q = ChartBottomRule::NotBelowZeroWhenNonNegative;
    const auto t = ChartBottomRule::ZeroWhenPositiveAndBelowStep;
    const Range ranges[] = {
        {3.1, 8.2, 0.2, q, ChartLabelRule::Quarvex},  // 2.90 to 8.40
        {2.0, 3.0, 0.2, q, ChartLabelRule::Quarvex},   {0.0, 0.06, 0.2, q, ChartLabelRule::Quarvex},
        {-12.5, -3.0, 0.5, q, ChartLabelRule::Quarvex}, {12, 1000, 5, q, ChartLabelRule::Quarvex},
        {1e30, 1e30, 0.2, q, ChartLabelRule::Quarvex},  {3.1, 8.2, 0.1, t, ChartLabelRule::Tolmix},
        {0.03, 0.47, 0.1, t, ChartLabelRule::Tolmix},   {1200, 64000, 100, t, ChartLabelRule::Tolmix},
    };
    for (const Range& r : ranges) {
        const ChartYRange range = ComputeYRange(r.minY, r.maxY, r.step, r.bottomRule);
        ASSERT_TRUE(range.valid);
        for (int height : {1, 20, 41, 72, 96, 130, 300, 700}) {
            const ChartRect plot{40, 20, 300, 20 + height};
            // A line of -1 takes rows that even coincide: nothing is thinned.
            const std::vector<ChartYLabel> all = ChartYLabels(range, r.step, plot, r.labelRule, -1);
            for (int h : {12, 17, 30}) {
                SCOPED_TRACE(testing::Message() << r.minY << " to " << r.maxY << ", plot " << height << ", line " << h);
                const std::vector<ChartYLabel> kept = ChartYLabels(range, r.step, plot, r.labelRule, h);
                ASSERT_EQ(kept.empty(), all.empty());
                if (all.empty())
                    continue;
                EXPECT_EQ(kept[0].y, all[0].y);
                // The stride: where the second label kept stands among all.
                size_t m = all.size();
                for (size_t i = 1; kept.size() > 1 && i < all.size(); ++i)
                    if (all[i].value == kept[1].value) {
                        m = i;
                        break;
                    }
                ASSERT_GE(m, 1u);
                for (size_t i = 0; i < kept.size(); ++i) {
                    ASSERT_LT(i * m, all.size());
                    EXPECT_EQ(kept[i].value, all[i * m].value) << "label " << i << " is not every " << m << "th";
                    if (i > 0) {
                        EXPECT_GE(kept[i - 1].y - kept[i].y, h + 1) << kept[i - 1].value << " and " << kept[i].value;
                    }
                }
                EXPECT_GE(kept.size() * m, all.size()) << "a label is missing at the top";
                // One step less would let two labels run into each other.
                if (m > 1) {
                    bool covered = false;
                    for (size_t i = m - 1; i < all.size(); i += m - 1)
                        covered = covered || all[i - (m - 1)].y - all[i].y < h + 1;
                    EXPECT_TRUE(covered) << "thinned more than needed: every " << m << "th";
                }
            }
        }
    }
}

TEST(ChartLayoutTest, LineWeightAndPenWidth)
{
    struct Case {
        int w, h, k, pen;
    };
    const Case cases[] = {{150, 300, 1, 1}, {200, 400, 1, 1}, {201, 201, 2, 1}, {450, 650, 3, 2}, {1000, 600, 4, 2},
                          {1200, 1200, 7, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(ChartLineWeight(c.w, c.h), c.k) << c.w << "x" << c.h;
        EXPECT_EQ(ChartPenWidth(ChartLineWeight(c.w, c.h)), c.pen) << c.w << "x" << c.h;
    }
}

TEST(ChartLayoutTest, FormatsApplyOneFloatingConversionOnly)
{
    EXPECT_EQ(FormatChartValue("%0.2lf", 2.5), "2.50");
    EXPECT_EQ(FormatChartValue("%0.f", 3.0), "3");
    EXPECT_EQ(FormatChartValue("%0.lf", 12.6), "13");
    EXPECT_EQ(FormatChartValue("%3.1lf%%", 7.25), "7.2%");
    EXPECT_EQ(FormatChartValue("0.lf", 3.0), "0.lf");
    EXPECT_EQ(FormatChartValue("%d", 3.0), "%d");
    EXPECT_EQ(FormatChartValue("%s", 3.0), "%s");
    EXPECT_EQ(FormatChartValue("%f %f", 3.0), "%f %f");
    EXPECT_EQ(FormatChartValue("%0.f", 1e30), "1000000000000000019884624838656");
}

}  // namespace
