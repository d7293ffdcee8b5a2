/*
 * Computes the line chart's geometry and label text without painting. ChartLayout turns a
 * ChartLayoutInput and a measuring callback into the plot rectangle, title row and combined Y
 * extremes; ComputeYRange widens those extremes into the drawn range; ChartYLabels and
 * ChartXLabelIndexes pick thinned label positions; ChartSeriesPoints maps values by index to
 * pixels. Callers use them in that order, as the range needs the layout's extremes and the labels
 * and points need the range and plot. Value-to-pixel conversions go through ToPixel, whose clamp
 * keeps huge or NaN values from overflowing int.
 */
#include "views/chart/chart_layout.h"

#include <QFontMetrics>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

// Pixel coordinates are kept well inside int, whatever the values.
constexpr double kPixelLimit = 1e7;
// The Y-label loop takes at most this many steps (a sound range needs about 15).
constexpr int kMaxLabelSteps = 100;

int ToPixel(double v)
{
    // v == v is false only for NaN, which maps to 0 instead of an undefined conversion to int.
    if (!(v == v))
        return 0;
    // Truncates toward zero, then clamps: 2.9 gives 2, -2.9 gives -2, 1e20 gives 10000000.
    return int(std::clamp(std::trunc(v), -kPixelLimit, kPixelLimit));
}

// True when `format` holds exactly one floating-point conversion (and otherwise only "%%").
bool OneFloatConversion(const std::string& format)
{
    // Walks each % as printf reads it: flags, width, precision, an optional l, then the conversion
    // letter.
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        ++i;
        // "%%" prints a percent sign and is not a conversion.
        if (i < format.size() && format[i] == '%')
            continue;
        // strchr also matches the string's terminating NUL, so an embedded NUL byte is excluded
        // explicitly.
        while (i < format.size() && std::strchr("-+ #0", format[i]) && format[i] != '\0')
            ++i;
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])))
            ++i;
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])))
                ++i;
        }
        if (i < format.size() && format[i] == 'l')
            ++i;
        // Any other conversion, a * width or a format ending after % rejects the whole text, so
        // snprintf only gets formats taking one double: "%0.2lf" passes, "0.lf" has no conversion
        // and fails.
        if (i >= format.size() || !std::strchr("fFeEgG", format[i]) || format[i] == '\0')
            return false;
        ++conversions;
    }
    return conversions == 1;
}

// Keeps one decimal toward zero: 2.37 gives about 2.3 and -2.37 about -2.3.
double Trunc1(double v) { return std::trunc(v * 10) * 0.1; }

// The bottom label and every m-th above it, with m the smallest stride at which no two kept labels
// (rows falling upwards) lie closer than labelHeight + 1; the bottom label alone when none does.
std::vector<ChartYLabel> ThinYLabels(std::vector<ChartYLabel> labels, int labelHeight)
{
    const size_t n = labels.size();
    // Labels come in rising value, so rows fall with i and labels[i - m].y - labels[i].y is the
    // gap; the int64 subtraction cannot overflow.
    const auto apart = [&](size_t m) {
        for (size_t i = m; i < n; i += m)
            if (int64_t(labels[i - m].y) - labels[i].y < int64_t(labelHeight) + 1)
                return false;
        return true;
    };
    size_t m = 1;
    // Example: rows 100, 90, 80, 70 with labelHeight 13 need gaps of 14; stride 1 leaves 10,
    // stride 2 leaves 20, so 100 and 80 are kept. Reaching m = n keeps the bottom label alone.
    while (m < n && !apart(m))
        ++m;
    size_t kept = 0;
    for (size_t i = 0; i < n; i += m)
        labels[kept++] = labels[i];
    labels.resize(kept);
    return labels;
}

}  // namespace

ChartMeasure FontMeasure(const QFontMetrics& metrics)
{
    // metrics is captured by value, so the measure can be used after the caller's QFontMetrics is
    // gone.
    return [metrics](const QString& text) { return QSize(metrics.horizontalAdvance(text), metrics.height()); };
}

std::string FormatChartValue(const std::string& format, double value)
{
    if (!OneFloatConversion(format))
        return format;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The first call only measures; the second writes n characters plus the terminator, which
    // resize then drops. A negative n gives empty text.
    const int n = std::snprintf(nullptr, 0, format.c_str(), value);
    if (n < 0)
        return std::string();
    std::string text(size_t(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), value);
#pragma GCC diagnostic pop
    text.resize(size_t(n));
    return text;
}

ChartLayoutResult ChartLayout(const ChartLayoutInput& in, const ChartMeasure& measure)
{
    ChartLayoutResult out;
    // Series 0's extremes always count, even when empty; the others count only when they hold
    // values.
    out.maxY = in.seriesMax[0];
    out.minY = in.seriesMin[0];
    for (int s = 1; s < 3; ++s) {
        if (in.seriesCount[s] > 0) {
            out.maxY = std::max(out.maxY, in.seriesMax[s]);
            out.minY = std::min(out.minY, in.seriesMin[s]);
        }
    }

    ChartRect plot = in.client;
    // The title row starts zero high at the client's top.
    out.title = {in.client.left, in.client.top, in.client.right, in.client.top};
    if (in.title.isEmpty()) {
        // Without a title the plot starts 10 pixels below the client's top.
        plot.top += 10;
    } else {
        // The line and a pixel, which also takes a line drawn a pixel taller than it was measured.
        out.title.bottom += measure(in.title).height() + 1;
        // The frame lies kChartFrameMargin outside the plot, so it starts at the title row's
        // bottom.
        plot.top = out.title.bottom + kChartFrameMargin;
    }

    // A row is one line of "0.00" plus a pixel: a 16-pixel line reserves 17.
    const int rowHeight = measure(QStringLiteral("0.00")).height() + 1;
    if (!in.formats[1].empty())
        plot.bottom -= rowHeight;
    // X labels and legend share one bottom row, reserved once whichever of them is present.
    bool legendRow = !in.xFormat.empty();
    for (const QString& name : in.seriesNames)
        legendRow = legendRow || !name.isEmpty();
    if (legendRow)
        plot.bottom -= rowHeight;

    // The longer of two label texts (the first when equally long) is the one measured.
    auto longer = [](const std::string& a, const std::string& b) { return b.size() > a.size() ? b : a; };
    // Characters, not pixels, choose the text measured: with "%0.2lf", extremes -12.5 and 3
    // measure "-12.50"; 4 more pixels leave room for the ticks.
    if (!in.formats[0].empty()) {
        const std::string text =
            longer(FormatChartValue(in.formats[0], out.maxY), FormatChartValue(in.formats[0], out.minY));
        plot.left += measure(QString::fromStdString(text)).width() + 4;
    }
    if (!in.formats[2].empty()) {
        const std::string text = longer(FormatChartValue(in.formats[2], in.seriesMax[2]),
                                        FormatChartValue(in.formats[2], in.seriesMin[2]));
        // Series 2's labels at the right use series 2's own extremes, not the combined ones.
        plot.right -= measure(QString::fromStdString(text)).width() + 1;
    }
    out.plot = plot;
    return out;
}

int ChartLineWeight(int width, int height)
{
    // 640 by 420 gives min(3, 2) + 1 = 3; 200 by 900 gives 1, as 200 is not wider than 200.
    if (width > 200 && height > 200)
        return std::min(width / 200, height / 200) + 1;
    return 1;
}

ChartYRange ComputeYRange(double minY, double maxY, double yStep, ChartBottomRule rule)
{
    ChartYRange range;
    // Empty data keep min 1e99 above max -1e99 and so give an invalid range, with no labels and no
    // points.
    if (!std::isfinite(minY) || !std::isfinite(maxY) || !std::isfinite(yStep) || minY > maxY)
        return range;
    range.top = maxY + yStep;
    range.bottom = minY - yStep;
    // Example with step 0.2: min 0.3 gives bottom 0.1, kept; min 0.1 gives -0.1, raised to 0. The
    // other rule sets 0 for min 0.1 too, as 0.1 is below the step, but leaves min 0 at -0.2.
    if (rule == ChartBottomRule::NotBelowZeroWhenNonNegative) {
        if (minY >= 0 && range.bottom < 0)
            range.bottom = 0;
    } else if (minY > 0 && minY < yStep) {
        range.bottom = 0;
    }
    // Equal extremes with step 0, such as 5 and 5, become 5 to 6; where adding 1 is lost, as at
    // 1e20, the top gets 1e20 x 1e-9 instead.
    if (!(range.top > range.bottom))
        range.top = range.bottom + 1;
    if (!(range.top > range.bottom))
        range.top = range.bottom + std::fabs(range.bottom) * 1e-9;
    // The widened ends can still overflow to infinity, which leaves the range invalid.
    range.valid = std::isfinite(range.top) && std::isfinite(range.bottom) && range.top > range.bottom;
    return range;
}

std::vector<ChartYLabel> ChartYLabels(const ChartYRange& range, double yStep, const ChartRect& plot,
                                      ChartLabelRule rule, int labelHeight)
{
    std::vector<ChartYLabel> labels;
    if (!range.valid || plot.Height() < 1)
        return labels;
    // Under ChartLabelRule::Quarvex, a range 0 to 2.4 gives J = 0.48 and step trunc(4.8) x 0.1 =
    // 0.4; the other rule steps by 0.48.
    const double b = Trunc1(range.bottom);
    double t = Trunc1(range.top);
    if (t <= b)
        t = b + 1;
    const double j = (t - b) * 0.2;
    double step = j;
    if (rule == ChartLabelRule::Quarvex) {
        step = Trunc1(j);
        // A tiny range, such as 0 to 0.004, truncates J = 0.0008 to 0, so J itself is kept as the
        // step.
        if (std::fabs(step) < 0.001)
            step = j;
    }
    const double end = rule == ChartLabelRule::Quarvex ? range.top + yStep : range.top;
    if (!(step > 0) || !std::isfinite(step))
        return labels;
    const double span = range.top - range.bottom;
    double v = range.bottom;
    for (int n = 0; n < kMaxLabelSteps && v <= end; ++n) {
        // Rows count up from the plot's bottom, so range.bottom lands on plot.bottom and range.top
        // on plot.top; values up to end that lie above the top are dropped by the check below.
        const double r = std::trunc((v - range.bottom) / span * plot.Height());
        const double y = plot.bottom - r;
        if (y >= plot.top && y <= plot.bottom)
            labels.push_back({v, ToPixel(y)});
        const double next = v + step;
        // Stops when the step is too small to change v at its magnitude; kMaxLabelSteps bounds the
        // loop otherwise.
        if (!(next > v))
            break;
        v = next;
    }
    return ThinYLabels(std::move(labels), labelHeight);
}

int ChartPointStep(int n, int plotWidth)
{
    // A plot without width draws only point 0, with a step of n.
    if (plotWidth < 1)
        return std::max(n, 1);
    // 5000 points over 400 pixels give step 12; 300 points give 1.
    return std::max(n / plotWidth, 1);
}

ChartPoint ChartPointAt(int i, int n, double value, const ChartYRange& range, const ChartRect& plot)
{
    // Points fall back to the plot's bottom-left corner when n is 0 or the range is invalid.
    ChartPoint p{i, plot.left, plot.bottom};
    if (n > 0)
        p.x = plot.left + ToPixel(double(i) / n * plot.Width());
    if (range.valid)
        p.y = plot.bottom - ToPixel((value - range.bottom) / (range.top - range.bottom) * plot.Height());
    return p;
}

std::vector<ChartPoint> ChartSeriesPoints(const std::vector<double>& values, int n, const ChartYRange& range,
                                          const ChartRect& plot)
{
    std::vector<ChartPoint> points;
    if (!range.valid)
        return points;
    const int step = ChartPointStep(n, plot.Width());
    // Stops at the shorter of n and the series' own length, so a shorter series ends early on the
    // shared axis.
    const int count = std::min(n, int(std::min<size_t>(values.size(), size_t(INT32_MAX))));
    points.reserve(size_t(count / step + 1));
    for (int i = 0; i < count; i += step) {
        if (std::isfinite(values[size_t(i)]))
            points.push_back(ChartPointAt(i, n, values[size_t(i)], range, plot));
        // Stops before i += step would overflow int.
        if (i > INT32_MAX - step)
            break;
    }
    return points;
}

std::vector<int> ChartXLabelIndexes(int count, int plotWidth, int widestLabel)
{
    std::vector<int> indexes;
    if (count <= 0)
        return indexes;
    // Each label's box is its widest text plus 10; at least 1 avoids a division by zero.
    const int w = std::max(widestLabel + 10, 1);
    int fit = plotWidth / w;
    if (fit < 1)
        fit = 1;
    // Example: 100 labels, width 400, widest 30 give w 40, fit 10 and step 11, so 0, 11, ..., 88
    // and then 99; 99 lies at 396 and 88 at 352, 44 apart, so both stay.
    const int step = count / fit + 1;
    for (int j = 0;; j += step) {
        // j < 0 catches an overflow of j += step.
        if (j >= count - 1 || j < 0) {
            indexes.push_back(count - 1);
            break;
        }
        indexes.push_back(j);
    }
    // The stepped labels lie at least w apart; the last one may land nearer to the one before it,
    // whose text it would then cover: that one gives way (the end of the axis keeps its label).
    const auto offset = [&](int j) { return int(int64_t(plotWidth) * j / count); };
    // Repeats, so the last label can push out several earlier ones in turn.
    while (indexes.size() > 1 && offset(indexes.back()) - offset(indexes[indexes.size() - 2]) < w)
        indexes.erase(indexes.end() - 2);
    return indexes;
}

int ChartXLabelX(int j, int count, const ChartRect& plot)
{
    // A count of 0 would divide by zero; the plot's left edge is returned instead.
    if (count <= 0)
        return plot.left;
    // The int64 product keeps wide plots with many labels from overflowing.
    return plot.left + int(int64_t(plot.Width()) * j / count);
}
