// The history chart's values as plain functions: history, moving average, seeing, X labels, profile.
#include "engine/image/interpolation.h"
#include "tests/support/star_field.h"
#include "tracker/core/chart_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tracker;

namespace {

// Clears count before appending so that the caller's counter matches the returned vector. Every
// value goes in with a capacity of 50, so fewer than 50 values are all kept in order.
std::vector<double> History(std::initializer_list<double> values, int& count)
{
    std::vector<double> h;
    count = 0;
    for (double v : values)
        AppendHistory(h, count, 50, v);
    return h;
}

// Appending 0 to 50 into a capacity of 50 drops the oldest value. That leaves 1 at index 0 and 50
// at index 49, while count stays at the capacity.
TEST(ChartHistoryTest, AFullHistoryDropsTheOldestAndRefusesValuesThatCannotBeDrawn)
{
    std::vector<double> h;
    int count = 0;
    for (int i = 0; i < 51; ++i)
        ASSERT_TRUE(AppendHistory(h, count, 50, i));
    EXPECT_EQ(count, 50);
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[49], 50);
    // NaN and infinity both return false and change neither count nor the last stored value, as
    // the checks after them show.
    EXPECT_FALSE(AppendHistory(h, count, 50, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(AppendHistory(h, count, 50, std::numeric_limits<double>::infinity()));
    EXPECT_EQ(count, 50);
    EXPECT_EQ(h[49], 50);

    // With 50 points the labels fall on every fifth index from 0 to 45. With 5000 points there are
    // still ten labels, and with 5 points there are none.
    EXPECT_EQ(HistoryXLabels(50), (std::vector<int>{0, 5, 10, 15, 20, 25, 30, 35, 40, 45}));
    EXPECT_EQ(HistoryXLabels(5000).size(), 10u);
    EXPECT_TRUE(HistoryXLabels(5).empty());
}

TEST(ChartHistoryTest, MovingAverageAndRealTime)
{
    int count = 0;
    const std::vector<double> h = History({1, 2, 3, 4}, count);
    // The last argument is the moving-average size 3. The average is a trailing mean over at most
    // three values: 1, (1+2)/2 = 1.5, (1+2+3)/3 = 2, (2+3+4)/3 = 3.
    HistorySeries s = ComputeHistorySeries(h, count, kChartFwhm, true, true, 3);
    EXPECT_EQ(s.raw, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(s.average, (std::vector<double>{1, 1.5, 2, 3}));
    // Here chartAverage is the last average, 3. Passing a count of 3 for the four stored values
    // gives 0 instead.
    EXPECT_EQ(s.chartAverage, 3);
    EXPECT_EQ(ComputeHistorySeries(h, 3, kChartFwhm, true, true, 3).chartAverage, 0);

    s = ComputeHistorySeries(h, count, kChartPeak, false, true, 3);  // only the average
    EXPECT_TRUE(s.raw.empty());
    EXPECT_EQ(s.average.size(), 4u);
    s = ComputeHistorySeries(h, count, kChartPeak, false, false, 3);  // both off: the values
    EXPECT_EQ(s.raw.size(), 4u);
    EXPECT_TRUE(s.average.empty());

    // Whatever the size holds, only stored values are read.
    for (int size : {0, -5, 1000}) {
        // Sizes of zero, negative or far above the count each still give one average per stored
        // value.
        s = ComputeHistorySeries(h, count, kChartFwhm, true, true, size);
        EXPECT_EQ(s.average.size(), 4u) << size;
    }
    // A count above the vector's length still yields no more raw values than the vector holds.
    EXPECT_EQ(ComputeHistorySeries(h, 1000, kChartFwhm, true, true, 3).raw.size(), h.size());
}

TEST(ChartHistoryTest, ValuesOfTheChartTypes)
{
    ChartMeasurement m;
    m.fwhm = 2.5;
    m.scale = 2;
    m.x = 13;
    m.y = 24;
    m.peak = 812;
    m.aspect = 7;
    m.hfdRadius = 1.25;
    // FWHM 2.5 at scale 2 gives 5.0, and the HFD radius 1.25 gives 5.0 as the diameter 2.5 times
    // 2. Peak and aspect come back unscaled.
    EXPECT_EQ(HistoryValue(kChartFwhm, m, 0, 0), 5.0);
    EXPECT_EQ(HistoryValue(kChartPeak, m, 0, 0), 812.0);
    EXPECT_EQ(HistoryValue(kChartHfd, m, 0, 0), 5.0);
    EXPECT_EQ(HistoryValue(kChartAspect, m, 0, 0), 7.0);
    // The centroid value is the scaled distance from the given point: an offset of (3, 4) has
    // length 5, and times scale 2 that is 10.
    EXPECT_EQ(HistoryValue(kChartCentroid, m, 10, 20), 10.0);  // 3 right, 4 down, scale 2
    EXPECT_EQ(HistoryValue(kChartCentroid, m, 13, 24), 0.0);
    EXPECT_STREQ(StyleOf(kChartCentroid).yFormat, "%0.1lf");
    EXPECT_EQ(StyleOf(kChartPeak).yStep, 100);
    // The FWHM name carries two decimals of the scaled value. The peak name shows the peak with no
    // decimals and the position with one.
    const SeriesNames names = ChartSeriesNames(m);
    EXPECT_EQ(names.names[0], "FWHM=5.00");
    EXPECT_EQ(names.names[1], "Aspect=8");
    EXPECT_EQ(names.names[2], "Peak 812 @(13.0,24.0)");
}

TEST(ChartHistoryTest, SeeingNeedsSixteenValues)
{
    std::vector<double> h;
    int count = 0;
    // Fifteen values give no seeing point and a chartAverage of 0.
    for (int i = 1; i <= 15; ++i)
        AppendHistory(h, count, 50, i);
    HistorySeries s = ComputeHistorySeries(h, count, kChartSeeing, true, true, 3);
    EXPECT_TRUE(s.raw.empty());
    EXPECT_EQ(s.chartAverage, 0);
    // The sixteenth value produces exactly one seeing point, and chartAverage takes that single
    // value.
    AppendHistory(h, count, 50, 100);
    s = ComputeHistorySeries(h, count, kChartSeeing, true, true, 3);
    ASSERT_EQ(s.raw.size(), 1u);
    EXPECT_NEAR(s.raw[0], 569.314492707561, 1e-9);  // values 1..15: variance 18.67
    EXPECT_EQ(s.chartAverage, s.raw[0]);

    const std::vector<double> same(15, 2.5);
    // SeeingEstimate reads fifteen values from the pointer, and fifteen equal values estimate 0.
    EXPECT_EQ(SeeingEstimate(same.data()), 0.0);
}

TEST(ChartHistoryTest, ProfileOfAStar)
{
    // The interpolation kernel is a global setting, so it is chosen before the profile is sampled.
    SetInterpolationKernel(3);
    testsupport::StarFieldParams params;
    params.width = params.height = 60;
    params.noise = false;
    params.stars.push_back({30, 30, 10000, 2.0});
    const auto field = testsupport::MakeStarField(params);
    ChartMeasurement m;
    m.fwhm = 2;
    m.x = 30;
    m.y = 30;
    m.peak = 11000;
    m.background = 1000;
    // Each of the three series has 112 samples. The third holds the peak 11000 exactly once, and
    // sample 56 of the first is the star's centre.
    const ProfileSeries p = XYProfile(field.image.get(), m);
    EXPECT_EQ(p.series[0].size(), 112u);
    EXPECT_EQ(p.series[1].size(), 112u);
    ASSERT_EQ(p.series[2].size(), 112u);
    EXPECT_EQ(std::count(p.series[2].begin(), p.series[2].end(), 11000.0), 1);
    EXPECT_GT(p.series[0][56], 9000);  // the centre of a pixel-integrated star
    EXPECT_LT(p.series[0][0], 2000);
}

}  // namespace
