// Geometry of the line charts of both programs (Quarvex's charts dialog and Tolmix's history
// chart): the plot rectangle left by the title, label rows and measured label widths, the line
// weight, the Y range and its labels, points spaced by index with their hit squares, and the thinned
// X labels. Plain functions from values to values; the controls only paint what these return.
//
// Rectangles are (left, top, right, bottom) with right and bottom exclusive, as the controls' own
// arithmetic expects. Texts are measured through a callback so that the same rules serve any font
// and any paint device (and tests can measure with a fixed-width rule).
#pragma once

#include <QColor>
#include <QSize>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QFontMetrics;

struct ChartRect {
    int left = 0, top = 0, right = 0, bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    friend bool operator==(const ChartRect&, const ChartRect&) = default;
};

// Width and height of one line of text as the chart draws it.
using ChartMeasure = std::function<QSize(const QString&)>;
// The measure of a font on a device: the advance width and the line height.
ChartMeasure FontMeasure(const QFontMetrics& metrics);

// "Empty" series extremes: a series without values keeps these.
constexpr double kChartNoMin = 1e99;
constexpr double kChartNoMax = -1e99;

// What the layout reads of a chart.
struct ChartLayoutInput {
    ChartRect client;
    QString title;
    std::string formats[3];     // 0: Y labels left; 1: a text row reserved at the bottom; 2: labels of series 2 right
    QString seriesNames[3];     // legend texts
    std::string xFormat;        // X label format; empty where the chart has no X labels
    double seriesMin[3] = {kChartNoMin, kChartNoMin, kChartNoMin};
    double seriesMax[3] = {kChartNoMax, kChartNoMax, kChartNoMax};
    int seriesCount[3] = {0, 0, 0};
};

struct ChartLayoutResult {
    ChartRect plot;
    ChartRect title;  // the title's line, above the frame; empty (zero height) without a title
    double maxY = kChartNoMax;  // largest maximum over series 0 and the other series holding values
    double minY = kChartNoMin;  // smallest minimum over the same series
};

// The frame drawn around the plot lies this many pixels outside it on every side.
constexpr int kChartFrameMargin = 2;
// The frame's rectangle: the plot inflated by kChartFrameMargin.
inline ChartRect ChartFrame(const ChartRect& plot)
{
    return {plot.left - kChartFrameMargin, plot.top - kChartFrameMargin, plot.right + kChartFrameMargin,
            plot.bottom + kChartFrameMargin};
}

// The layout: title row, X-label and legend rows, and the widths of the Y labels at the left and of
// series 2's labels at the right. The title row (the title's line and a pixel) lies above the
// frame.
ChartLayoutResult ChartLayout(const ChartLayoutInput& in, const ChartMeasure& measure);

// Line weight k of a control of that size: 1, or min(w / 200, h / 200) + 1 when it is wider and
// taller than 200 pixels; and the width of the series pens, (2k) / 5 + 1.
int ChartLineWeight(int width, int height);
inline int ChartPenWidth(int k) { return (2 * k) / 5 + 1; }

// A value in a chart format ("%0.2lf", "%0.f"): a format with exactly one floating-point conversion
// is applied; any other text (such as the reset format "0.lf") is shown as it stands.
std::string FormatChartValue(const std::string& format, double value);

// The drawn Y range. Bottom rule: Quarvex keeps the bottom at 0 when the data are not negative;
// Tolmix only when the smallest value is positive and nearer to 0 than the step.
enum class ChartBottomRule { NotBelowZeroWhenNonNegative, ZeroWhenPositiveAndBelowStep };
struct ChartYRange {
    double top = 0, bottom = 0;
    // False when nothing can be placed on it (no finite values): no labels and no points.
    bool valid = false;
};
// top = maxY + yStep, bottom = minY - yStep with the bottom rule; a range of zero height is widened
// by 1 (by a relative amount where 1 is lost in the value's magnitude).
ChartYRange ComputeYRange(double minY, double maxY, double yStep, ChartBottomRule rule);

// The Y labels: value and row. Quarvex's step is trunc(J x 10) x 0.1 with J = (T - B) x 0.2 (J itself
// when that is below 0.001) and labels run while v <= top + yStep; Tolmix's step is (T - B) x 0.2
// and labels run while v <= top. Only labels whose row lies inside the plot are returned; the loop
// ends after a bounded number of steps whatever the values.
// Each label is a line labelHeight high centred on its row. Where rows lie closer than the line and
// a pixel (which also takes a line drawn a pixel taller than it was measured), the labels are
// thinned as the X labels are: the bottom one and every m-th above it, with m the smallest stride
// that leaves no two kept labels closer than labelHeight + 1.
enum class ChartLabelRule { Quarvex, Tolmix };
struct ChartYLabel {
    double value;
    int y;
};
std::vector<ChartYLabel> ChartYLabels(const ChartYRange& range, double yStep, const ChartRect& plot,
                                      ChartLabelRule rule, int labelHeight);

// Every step-th point is drawn: n / plot width, at least 1.
int ChartPointStep(int n, int plotWidth);

// The position of point i of n with that value: x = plot left + i / n x width, y = plot bottom -
// (value - bottom) / (top - bottom) x height, both truncated (and kept within a sane pixel range).
struct ChartPoint {
    int index;
    int x, y;
};
ChartPoint ChartPointAt(int i, int n, double value, const ChartYRange& range, const ChartRect& plot);
// The drawn points of one series: i = 0, step, 2 step, ... below n and below the value count;
// values that are not finite are left out.
std::vector<ChartPoint> ChartSeriesPoints(const std::vector<double>& values, int n, const ChartYRange& range,
                                          const ChartRect& plot);
// The 7 x 7 hit square of a point: (x - 3, y - 3) to (x + 4, y + 4).
inline ChartRect ChartHitSquare(const ChartPoint& p) { return {p.x - 3, p.y - 3, p.x + 4, p.y + 4}; }

// The X values labelled: with w the widest label's width plus 10, fit = plot width / w (1 when no
// label fits) and step = count / fit + 1, the indexes 0, step, 2 step, ... and finally count - 1.
// Each label is drawn in a box w wide centred on its x (ChartXLabelX); a label whose box the last
// label's box would overlap is left out, so no two labels cover each other.
std::vector<int> ChartXLabelIndexes(int count, int plotWidth, int widestLabel);
// x of X label j of count: plot left + plot width x j / count (integer arithmetic).
int ChartXLabelX(int j, int count, const ChartRect& plot);
