// Quarvex's chart control painted into images: point squares where the layout puts them, hit tests
// and tips, and charts that must not break on odd sizes or values.
#include "views/chart/chart_ctrl.h"

#include "tests/support_qt/text_recorder.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

QImage Render(CChartCtrl& chart, int w, int h)
{
    // The image is kept at least 1 by 1 so the painter always has a device, while DrawItem still
    // gets the requested rectangle, even 0 by 0; DrawItem fills plotRect, titleRect, hitRects and
    // hitIndices, which the tests read afterwards.
    QImage image(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    chart.DrawItem(painter, QRect(0, 0, w, h));
    return image;
}

void FillFwhm(CChartCtrl& chart)
{
    // Clear comes first so an earlier fill's values do not pile up in seriesData.
    chart.Clear();
    chart.title = QStringLiteral("FWHM vs. Date & Time");
    chart.seriesFormats[0] = "%0.2lf";
    chart.xFormat = "%0.f";
    // A step of 0.2 over values 2.0 to 3.0 gives the Y range 1.8 to 3.2, one step beyond each
    // extreme, which the point positions below rely on.
    chart.SetYStep(0.2);
    const double values[] = {2.0, 2.5, 3.0};
    for (int i = 0; i < 3; ++i) {
        chart.AddValue(0, values[i]);
        // The call with -1 supplies the X value that pairs with each point: 1, 2 and 3.
        chart.AddValue(-1, i + 1);
    }
}

TEST(ChartCtrlTest, ClearAndResetKeepTheSystemDefaults)
{
    CChartCtrl chart;
    EXPECT_EQ(chart.seriesFormats[1], "0.lf");
    EXPECT_EQ(chart.xFormat, "0.lf");
    EXPECT_EQ(chart.seriesMin[0], 1e99);
    EXPECT_EQ(chart.seriesMax[2], -1e99);
    EXPECT_EQ(chart.seriesColours[2], QColor(0, 192, 192));
    chart.AddValue(1, 4);
    // The NaN is stored, so the size is 3, but it changes neither the minimum -2 nor the maximum
    // 4.
    chart.AddValue(1, std::nan(""));
    chart.AddValue(1, -2);
    EXPECT_EQ(chart.seriesData[1].size(), 3u);
    EXPECT_EQ(chart.seriesMin[1], -2);
    EXPECT_EQ(chart.seriesMax[1], 4);
    chart.AddValue(7, 1);  // no such series
    // ResetSeries empties series 1 and puts its maximum back to the -1e99 it starts with.
    chart.ResetSeries(1);
    EXPECT_TRUE(chart.seriesData[1].empty());
    EXPECT_EQ(chart.seriesMax[1], -1e99);
}

TEST(ChartCtrlTest, TheTitleClearsTheFrameAtThePlatformFont)
{
    CChartCtrl chart;
    FillFwhm(chart);
    for (const char* title : {"FWHM vs. Date & Time", "Aspect Ratio vs. Temperature (gyp)"})
        for (const QSize size : {QSize(200, 150), QSize(400, 300), QSize(900, 600)}) {
            SCOPED_TRACE(std::string(title) + " at " + std::to_string(size.width()));
            chart.title = QString::fromLatin1(title);
            // Each render lays the chart out again at this size, so titleRect and plotRect are
            // read only after it.
            Render(chart, size.width(), size.height());
            const int frameTop = ChartFrame(chart.plotRect).top;
            ASSERT_FALSE(chart.titleRect.isEmpty());
            EXPECT_GE(chart.titleRect.top(), 0);
            // The title's last row must lie strictly above the frame's top row.
            EXPECT_LT(chart.titleRect.bottom(), frameTop) << "text " << chart.titleRect.bottom() << ", frame " << frameTop;
        }
}

TEST(ChartCtrlTest, PointsGetSquaresInTheirColourAndHitEntries)
{
    CChartCtrl chart;
    FillFwhm(chart);
    const QImage image = Render(chart, 400, 300);
    // There is one hit square per drawn point; hitIndices gives each square's index in the data.
    ASSERT_EQ(chart.hitRects.size(), 3u);
    EXPECT_EQ(chart.hitIndices, (std::vector<int>{0, 1, 2}));
    const ChartRect& plot = chart.plotRect;
    // Points by index: 0, 1/3 and 2/3 of the plot width; 2.0 and 3.0 of the range 1.8 .. 3.2.
    EXPECT_EQ(chart.hitRects[0].left + 3, plot.left);
    EXPECT_EQ(chart.hitRects[1].left + 3, plot.left + plot.Width() / 3);
    // Each square is 7 pixels wide with the point 3 pixels in, so left + 3 is the point's x. The
    // width is split by index: 0, 1/3 and 2/3.
    EXPECT_EQ(chart.hitRects[2].left + 3, plot.left + int(2.0 / 3 * plot.Width()));
    // Value 2.0 is 0.2 above the bottom 1.8 of a span of 1.4, so it is 0.2 / 1.4 of the height up,
    // truncated; the 1e-9 keeps the truncation from falling a row short through rounding.
    EXPECT_EQ(chart.hitRects[0].top + 3, plot.bottom - int(0.2 / 1.4 * plot.Height() + 1e-9));
    const QColor red(192, 0, 0);
    for (const ChartRect& r : chart.hitRects) {
        EXPECT_EQ(r.Width(), 7);
        EXPECT_EQ(r.Height(), 7);
        // The right and bottom edges are exclusive, hence the - 1 on the corners sampled.
        EXPECT_EQ(image.pixelColor(r.left, r.top), red);
        EXPECT_EQ(image.pixelColor(r.right - 1, r.bottom - 1), red);
        EXPECT_EQ(image.pixelColor(r.left, r.bottom - 1), red);
    }
    // The frame, 2 pixels outside the plot, is black; the face outside it is not white.
    EXPECT_EQ(image.pixelColor(plot.left - 2, plot.top + 5), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(plot.right + 1, plot.top + 5), QColor(Qt::black));
    // The corner is not white, so the chart paints its own face over the white image.
    EXPECT_NE(image.pixelColor(1, 1), QColor(Qt::white));

    const ChartRect& middle = chart.hitRects[1];
    EXPECT_EQ(chart.HitTestClient(QPoint(middle.left + 3, middle.top + 3)), 1);
    // The right edge is exclusive, so it misses, and a point of the plot away from every square
    // gives -1.
    EXPECT_EQ(chart.HitTestClient(QPoint(middle.right, middle.top)), -1);
    EXPECT_EQ(chart.HitTestClient(QPoint(plot.left + 5, plot.top)), -1);
}

TEST(ChartCtrlTest, TipNamesThePointUnderTheCursorAndNothingElsewhere)
{
    CChartCtrl chart;
    FillFwhm(chart);
    chart.resize(400, 300);
    // The widget must be shown and laid out before mapToGlobal and tooltip events mean anything;
    // Render then fills hitRects.
    chart.show();
    Render(chart, 400, 300);
    chart.pointTip = [](int index) {
        // Index 2 gets 100 characters, to show the tip being cut to 79.
        return index == 2 ? QString(100, QLatin1Char('x')) : QStringLiteral("2.50, 2  [b.fit]");
    };
    const ChartRect& r1 = chart.hitRects[1];
    const QPoint p1(r1.left + 3, r1.top + 3);
    QHelpEvent over(QEvent::ToolTip, p1, chart.mapToGlobal(p1));
    QApplication::sendEvent(&chart, &over);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("2.50, 2  [b.fit]"));

    // The tip's text holds at most 79 characters.
    const ChartRect& r2 = chart.hitRects[2];
    // Any pixel of the square counts as a hit, not just its centre.
    const QPoint p2(r2.left + 1, r2.top + 1);
    QHelpEvent overLong(QEvent::ToolTip, p2, chart.mapToGlobal(p2));
    QApplication::sendEvent(&chart, &overLong);
    EXPECT_EQ(QToolTip::text(), QString(79, QLatin1Char('x')));

    const QPoint away(chart.plotRect.left + 1, chart.plotRect.top + 1);
    QHelpEvent off(QEvent::ToolTip, away, chart.mapToGlobal(away));
    QApplication::sendEvent(&chart, &off);
    // The tip is polled for up to 5000 ms until it is no longer visible.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
}

TEST(ChartCtrlTest, OddSizesAndValuesPaintWithoutFault)
{
    CChartCtrl chart;
    FillFwhm(chart);
    // 5 by 5 leaves no room for a plot, so no point gets a square; 0 by 0 draws into the 1 by 1
    // image with an empty rectangle.
    Render(chart, 5, 5);  // no room for a plot: frame only
    EXPECT_TRUE(chart.hitRects.empty());
    Render(chart, 0, 0);
    EXPECT_TRUE(chart.hitRects.empty());

    chart.Clear();
    chart.seriesFormats[0] = "%0.2lf";
    chart.xFormat = "%0.1lf";
    chart.SetYStep(0.2);
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {1e30, std::nan(""), -1, inf, 3.4e38};
    for (double v : values) {
        chart.AddValue(0, v);
        chart.AddValue(-1, v);
    }
    // (The labels of 3.4e38 are some 40 characters wide.)
    Render(chart, 900, 200);
    // The NaN at index 1 and the infinity at index 3 get no square; 1e30, -1 and 3.4e38 are still
    // placed.
    EXPECT_EQ(chart.hitIndices, (std::vector<int>{0, 2, 4}));
    for (const ChartRect& r : chart.hitRects) {
        // Even over a range reaching 3.4e38, every point's centre stays between the plot's top and
        // bottom rows.
        EXPECT_GE(r.top + 3, chart.plotRect.top);
        EXPECT_LE(r.top + 3, chart.plotRect.bottom);
    }

    // Every value alike and no step: the range is widened instead of divided by zero.
    chart.Clear();
    chart.seriesFormats[0] = "%0.2lf";
    // No SetYStep follows this Clear; with four equal values the range is widened by 1, so 2.5 is
    // the bottom and its point sits on plot.bottom.
    for (int i = 0; i < 4; ++i)
        chart.AddValue(0, 2.5);
    Render(chart, 300, 200);
    ASSERT_EQ(chart.hitRects.size(), 4u);
    EXPECT_EQ(chart.hitRects[0].top + 3, chart.plotRect.bottom);
}

// The Y labels as drawn, at small and large sizes and over ranges of values: no label's line runs
// into the next one's, and where two lines fit there are at least two labels.
TEST(ChartCtrlTest, YLabelsNeverRunIntoEachOther)
{
    const std::vector<testsupport::ChartValues> ranges = {
        {"%0.2lf", 0.2, {3.1, 4.5, 8.2}},  // FWHM: labels from 2.90
        {"%0.2lf", 0.2, {2.0, 2.5, 3.0}},
        {"%0.2lf", 0.2, {0.02, 0.05}},
        {"%0.lf", 5, {12, 480, 1000}},   // stars used
        {"%0.1lf", 0.5, {-12.5, -3.0}},  // temperature
    };
    const std::vector<QSize> sizes = {{320, 180}, {320, 160}, {150, 120}, {200, 90}, {400, 300}, {700, 400}};
    CChartCtrl chart;
    // For each range and size, the helper hands over a paint device; the chart is refilled and
    // drawn on it, and the plot edges returned tell the helper where the Y labels stand, left of
    // the plot between its top and bottom.
    testsupport::ExpectClearYLabelsAtEverySize(ranges, sizes, [&](const testsupport::ChartValues& r, QPaintDevice& device) {
        chart.Clear();
        chart.title = QStringLiteral("FWHM vs. Date & Time");
        chart.seriesFormats[0] = r.format;
        chart.xFormat = "%0.f";
        chart.SetYStep(r.step);
        for (size_t i = 0; i < r.values.size(); ++i) {
            chart.AddValue(0, r.values[i]);
            chart.AddValue(-1, double(i + 1));
        }
        QPainter painter(&device);
        chart.DrawItem(painter, QRect(0, 0, device.width(), device.height()));
        return testsupport::PlotEdges{chart.plotRect.left, chart.plotRect.top, chart.plotRect.bottom};
    });
}

}  // namespace
