// The tracker's chart control drawn into images: size factor, history range, point thinning, the
// bottom rule, label limits and plots too small to draw in.
#include "tracker/chart_ctrl.h"

#include "tests/support_qt/text_recorder.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using tracker::CChartCtrl;

namespace {

int PlotWidth(const CChartCtrl& c)
{
    return c.LastDrawn().plotRight - c.LastDrawn().plotLeft;
}

TEST(ChartCtrlTest, SizeFactorFollowsTheControl)
{
    CChartCtrl chart;
    chart.AddValue(0, 1);
    chart.AddValue(0, 2);
    chart.Render(150, 300);
    EXPECT_EQ(chart.LastDrawn().k, 1);
    chart.Render(450, 650);
    EXPECT_EQ(chart.LastDrawn().k, 3);
    chart.Render(201, 199);
    EXPECT_EQ(chart.LastDrawn().k, 1);
}

TEST(ChartCtrlTest, TitlesClearTheFrameAtEverySize)
{
    // At the font this platform gives the chart, the title's text lies inside the control and above
    // the frame's top line.
    const char* const titles[] = {"X-Y PROFILE", "F W H M", "Seeing", "Aspect Ratio", "Peak"};
    const QSize sizes[] = {{150, 120}, {305, 240}, {450, 650}, {900, 700}};
    CChartCtrl chart;
    chart.SetFormat(0, "%0.2lf");
    chart.SetSeriesName(0, "FWHM");
    for (double v : {2.0, 3.5, 2.5})
        chart.AddValue(0, v);
    for (const char* title : titles)
        for (const QSize& size : sizes) {
            SCOPED_TRACE(std::string(title) + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            chart.SetTitle(title);
            chart.Render(size.width(), size.height());
            const QRect text = chart.LastDrawn().title, frame = chart.LastDrawn().frame;
            ASSERT_FALSE(text.isEmpty());
            EXPECT_GE(text.top(), 0);
            EXPECT_LT(text.bottom(), frame.top()) << "text " << text.bottom() << ", frame " << frame.top();
        }
}

TEST(ChartCtrlTest, HistoryModeKeepsTheWidestRangeUntilCleared)
{
    CChartCtrl chart;
    chart.SetHistoryMode(true);
    chart.SetYStep(0.1);
    for (double v : {2.0, 3.0})
        chart.AddValue(0, v);
    chart.Render(300, 200);
    const double top = chart.LastDrawn().top, bottom = chart.LastDrawn().bottom;
    EXPECT_NEAR(top, 3.1, 1e-12);
    EXPECT_NEAR(bottom, 1.9, 1e-12);
    chart.ResetSeries(0);
    for (double v : {2.4, 2.6})
        chart.AddValue(0, v);
    chart.Render(300, 200);
    EXPECT_EQ(chart.LastDrawn().top, top);
    EXPECT_EQ(chart.LastDrawn().bottom, bottom);
    chart.Clear();
    chart.SetYStep(0.1);
    for (double v : {2.4, 2.6})
        chart.AddValue(0, v);
    chart.Render(300, 200);
    EXPECT_NEAR(chart.LastDrawn().top, 2.7, 1e-12);
    // Without history mode the range follows the data.
    chart.SetHistoryMode(false);
    chart.ResetSeries(0);
    chart.AddValue(0, 5);
    chart.AddValue(0, 6);
    chart.Render(300, 200);
    EXPECT_NEAR(chart.LastDrawn().bottom, 4.9, 1e-12);
}

TEST(ChartCtrlTest, EverySecondPointOfFiveHundredOnA250PixelPlot)
{
    CChartCtrl chart;
    for (int i = 0; i < 500; ++i)
        chart.AddValue(0, std::sin(i * 0.1));
    chart.SetXCount(500);
    int width = 300;
    chart.Render(width, 200);
    width += 250 - PlotWidth(chart);
    chart.Render(width, 200);
    ASSERT_EQ(PlotWidth(chart), 250);
    EXPECT_EQ(chart.LastDrawn().pointStep, 2);
    EXPECT_EQ(chart.LastDrawn().points[0], 250);
}

TEST(ChartCtrlTest, APositiveMinimumNearerToZeroThanTheStepGivesBottomZero)
{
    CChartCtrl chart;
    chart.SetYStep(0.1);
    chart.AddValue(0, 0.03);
    chart.AddValue(0, 0.5);
    chart.Render(300, 200);
    EXPECT_EQ(chart.LastDrawn().bottom, 0.0);
    EXPECT_NEAR(chart.LastDrawn().top, 0.6, 1e-12);
}

TEST(ChartCtrlTest, LabelsAndDegenerateRangesStayWithinBounds)
{
    CChartCtrl chart;
    for (int i = 0; i < 15; ++i)
        chart.AddXLabel(i * 3.7, i, 1, qRgb(0, 128, 0));
    chart.AddXLabel(1, 1, 2, 0);  // another kind: not stored
    EXPECT_EQ(chart.XLabelCount(), CChartCtrl::kMaxXLabels);
    EXPECT_EQ(chart.XLabelPosition(1), 3.0);  // stored truncated
    chart.ClearXLabels(1);
    EXPECT_EQ(chart.XLabelCount(), 0);

    // A flat series: the range is widened, the points lie inside the plot.
    chart.AddValue(0, 4);
    chart.AddValue(0, 4);
    chart.SetYStep(0);
    const QImage image = chart.Render(200, 150);
    const auto& d = chart.LastDrawn();
    EXPECT_GT(d.top, d.bottom);
    EXPECT_EQ(d.points[0], 2);
    EXPECT_FALSE(image.isNull());

    // A control too small for a plot draws its frame only.
    chart.Render(12, 8);
    EXPECT_EQ(chart.LastDrawn().points[0], 0);
    // Values that are not finite are not drawn.
    chart.ResetSeries(0);
    chart.AddValue(0, std::nan(""));
    chart.AddValue(0, 1);
    chart.Render(200, 150);
    EXPECT_EQ(chart.LastDrawn().points[0], 1);
}

// The Y labels as drawn, at small and large sizes and over the history charts' ranges: no label's
// line runs into the next one's, and where two lines fit there are at least two labels.
TEST(ChartCtrlTest, YLabelsNeverRunIntoEachOther)
{
    const std::vector<testsupport::ChartValues> ranges = {
        {"%0.2lf", 0.1, {3.1, 4.5, 8.2}},  // FWHM
        {"%0.2lf", 0.1, {2.0, 2.1}},
        {"%0.lf", 100, {1200, 30000, 64000}},  // peak
        {"%0.1lf", 0.5, {-3.5, 2.5}},          // centroid
    };
    const std::vector<QSize> sizes = {{320, 180}, {320, 160}, {150, 120}, {200, 90}, {305, 240}, {450, 650}};
    CChartCtrl chart;
    testsupport::ExpectClearYLabelsAtEverySize(ranges, sizes, [&](const testsupport::ChartValues& r, QPaintDevice& device) {
        chart.Clear();
        chart.SetTitle("F W H M");
        chart.SetSeriesName(0, "FWHM");
        chart.SetFormat(0, r.format);
        chart.SetYStep(r.step);
        for (double v : r.values)
            chart.AddValue(0, v);
        QPainter painter(&device);
        chart.Draw(painter, device.width(), device.height());
        const CChartCtrl::Drawn& drawn = chart.LastDrawn();
        return testsupport::PlotEdges{drawn.plotLeft, drawn.plotTop, drawn.plotBottom};
    });
}

}  // namespace
