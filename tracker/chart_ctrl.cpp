/*
 * A three-series line chart widget. AddValue appends values and tracks each series' finite minimum
 * and maximum; colours, names, number formats and x labels are set separately. Draw does all the
 * painting: it passes sizes, formats and ranges to ChartLayout and ComputeYRange, then paints the
 * background, title, frame, x grid lines, y labels, series lines and legend, recording what it
 * drew in drawn_. paintEvent draws on screen and Render draws onto an image of any size. In
 * history mode the y range only widens across draws, tracked in keptMax_ and keptMin_ until Clear.
 */
#include "tracker/chart_ctrl.h"

#include "views/chart/chart_layout.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QLine>

#include <algorithm>
#include <cmath>

namespace tracker {

namespace {

// Default colours for series 0 to 2, restored by each Clear.
constexpr QRgb kDefaultColours[3] = {qRgb(0xC0, 0, 0), qRgb(0, 0xC0, 0), qRgb(0, 0xC0, 0xC0)};
constexpr QRgb kBack = qRgb(64, 64, 64);
constexpr QRgb kText = qRgb(0xC8, 0xC8, 0xC8);

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

CChartCtrl::CChartCtrl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    Clear();
    // Clear does not touch historyMode_, so the mode set here survives later clears.
    historyMode_ = false;
}

void CChartCtrl::ResetSeries(int series)
{
    // Series outside 0 to 2 are ignored here and in each per-series setter below.
    if (series < 0 || series > 2)
        return;
    data_[size_t(series)].clear();
    // shrink_to_fit releases the memory as well as the values.
    data_[size_t(series)].shrink_to_fit();
    formats_[size_t(series)] = "0.lf";
    // Min and max restart from kChartNoMin and kChartNoMax; AddValue then folds each finite value
    // in with std::min and std::max.
    min_[size_t(series)] = kChartNoMin;
    max_[size_t(series)] = kChartNoMax;
}

void CChartCtrl::AddValue(int series, double value)
{
    if (series < 0 || series > 2)
        return;
    std::vector<double>& d = data_[size_t(series)];
    // Capacity grows by 50 values at a time; for example, at 100 values with capacity 100, room is
    // made for 150.
    if (d.size() == d.capacity())
        d.reserve(d.size() + 50);
    d.push_back(value);
    // Non-finite values are still stored, so they keep their x position, but they leave min and
    // max unchanged.
    if (std::isfinite(value)) {
        min_[size_t(series)] = std::min(min_[size_t(series)], value);
        max_[size_t(series)] = std::max(max_[size_t(series)], value);
    }
}

void CChartCtrl::AddXLabel(double position, double value, int kind, QRgb colour)
{
    // Only kind 1 is kept; labels beyond kMaxXLabels and non-finite positions are dropped without
    // notice.
    if (kind != 1 || labelCount_ >= kMaxXLabels || !std::isfinite(position))
        return;
    // The position is truncated toward zero, so 12.7 becomes 12.
    labelPositions_[size_t(labelCount_)] = std::trunc(position);
    labelValues_[size_t(labelCount_)] = value;
    labelColours_[size_t(labelCount_)] = colour;
    ++labelCount_;
}

void CChartCtrl::ClearXLabels(int flag)
{
    if (flag == 1)
        labelCount_ = 0;
}

void CChartCtrl::Clear()
{
    for (int s = 0; s < 3; ++s)
        ResetSeries(s);
    yStep_ = 0;
    labelCount_ = 0;
    // The kept extremes start beyond any plotted value, so the first history-mode draw takes the
    // computed range as it is.
    keptMax_ = -1e40;
    keptMin_ = 1e40;
    for (int s = 0; s < 3; ++s)
        colours_[size_t(s)] = kDefaultColours[s];
    update();
}

void CChartCtrl::SetSeriesColor(int series, QRgb colour)
{
    if (series >= 0 && series < 3)
        colours_[size_t(series)] = colour;
}

QRgb CChartCtrl::SeriesColor(int series) const
{
    return series >= 0 && series < 3 ? colours_[size_t(series)] : 0;
}

void CChartCtrl::SetSeriesName(int series, const std::string& name)
{
    if (series >= 0 && series < 3)
        names_[size_t(series)] = name;
}

void CChartCtrl::SetFormat(int series, const std::string& format)
{
    if (series >= 0 && series < 3)
        formats_[size_t(series)] = format;
}

void CChartCtrl::Draw(QPainter& painter, int width, int height)
{
    drawn_ = Drawn{};
    const int k = ChartLineWeight(width, height);
    drawn_.k = k;
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    // Font size grows with line weight: k = 1 gives 7 points and k = 2 gives 13.
    font.setPointSizeF((60.0 * k + 10) / 10);
    painter.setFont(font);
    // Text is measured for the device being painted, so the layout fits either the widget or the
    // rendered image.
    const QFontMetrics metrics(font, painter.device());
    const ChartMeasure measure = FontMeasure(metrics);

    ChartLayoutInput in;
    in.client = ChartRect{0, 0, width, height};
    in.title = Text(title_);
    for (int s = 0; s < 3; ++s) {
        in.formats[s] = formats_[size_t(s)];
        in.seriesNames[s] = Text(names_[size_t(s)]);
        in.seriesMin[s] = min_[size_t(s)];
        in.seriesMax[s] = max_[size_t(s)];
        in.seriesCount[s] = SeriesCount(s);
    }
    const ChartLayoutResult layout = ChartLayout(in, measure);
    const ChartRect plot = layout.plot;
    drawn_.plotLeft = plot.left;
    drawn_.plotTop = plot.top;
    drawn_.plotRight = plot.right;
    drawn_.plotBottom = plot.bottom;

    painter.fillRect(0, 0, width, height, QColor(kBack));
    painter.setPen(QColor(kText));
    if (!title_.empty()) {
        const ChartRect& t = layout.title;
        painter.drawText(QRect(t.left, t.top, t.Width(), t.Height()), Qt::AlignCenter | Qt::TextSingleLine, in.title,
                         &drawn_.title);
    }
    const ChartRect frame = ChartFrame(plot);
    // QRect's two-corner form includes the far corner, so 1 is taken off right and bottom.
    drawn_.frame = QRect(QPoint(frame.left, frame.top), QPoint(frame.right - 1, frame.bottom - 1));
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(drawn_.frame);
    // Nothing fits inside a plot narrower or lower than one pixel.
    if (plot.Width() < 1 || plot.Height() < 1)
        return;

    // A positive xCount_ fixes the number of x positions. Otherwise the longest series decides;
    // for example, series of 40, 55 and 0 values give 55.
    int n = xCount_;
    if (n <= 0)
        for (int s = 0; s < 3; ++s)
            n = std::max(n, SeriesCount(s));
    double maxY = layout.maxY, minY = layout.minY;
    ChartYRange range = ComputeYRange(minY, maxY, yStep_, ChartBottomRule::ZeroWhenPositiveAndBelowStep);
    // History mode widens the range to everything kept so far and stores the result, so the y axis
    // never shrinks between draws. An invalid range leaves the kept values alone.
    if (historyMode_ && range.valid) {
        range.top = std::max(range.top, keptMax_);
        range.bottom = std::min(range.bottom, keptMin_);
        keptMax_ = range.top;
        keptMin_ = range.bottom;
    }
    drawn_.top = range.top;
    drawn_.bottom = range.bottom;
    drawn_.plotted = range.valid;
    drawn_.pointStep = ChartPointStep(n, plot.Width());

    // Grid lines take the colour of the first x label.
    const QColor grid(labelCount_ > 0 ? QColor(labelColours_[0]) : QColor(Qt::darkGreen));
    if (n > 0)
        for (int i = 0; i < labelCount_; ++i) {
            // Positions map linearly onto the plot width: position 30 with n = 60 in a 400-pixel
            // plot gives x = left + 200.
            const int x = plot.left + int(labelPositions_[size_t(i)] * plot.Width() / n);
            painter.setPen(QPen(grid, 1));
            painter.drawLine(x, plot.bottom, x, plot.top);
        }

    const int h = metrics.height();
    // Y labels are drawn only when series 0 has a format, and every label uses that format.
    if (!formats_[0].empty())
        for (const ChartYLabel& label : ChartYLabels(range, yStep_, plot, ChartLabelRule::Tolmix, h)) {
            const QString text = Text(FormatChartValue(formats_[0], label.value));
            painter.setPen(QColor(kText));
            painter.drawText(QRect(0, label.y - h / 2, plot.left - 4, h), Qt::AlignRight | Qt::AlignVCenter, text);
            painter.setPen(QPen(Qt::white, 1));
            painter.drawLine(plot.left - 3, label.y, plot.left + 1, label.y);
            if (labelCount_ > 0) {
                painter.setPen(QPen(grid, 1));
                painter.drawLine(plot.left, label.y, plot.right - 1, label.y);
            }
        }

    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int s = 0; s < 3; ++s) {
        if (data_[size_t(s)].empty())
            continue;
        const std::vector<ChartPoint> points = ChartSeriesPoints(data_[size_t(s)], n, range, plot);
        drawn_.points[s] = int(points.size());
        // Stroked segment by segment: a wide pen on one long zigzag polyline is slow to fill.
        std::vector<QLine> segments;
        segments.reserve(points.size());
        for (size_t i = 1; i < points.size(); ++i)
            segments.emplace_back(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
        painter.setPen(QPen(QColor(colours_[size_t(s)]), ChartPenWidth(k), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        // One point yields no segment, so it is drawn as a point; an empty list draws nothing.
        if (!segments.empty())
            painter.drawLines(segments.data(), int(segments.size()));
        else if (points.size() == 1)
            painter.drawPoint(points[0].x, points[0].y);
    }

    int x = plot.left;
    // The legend sits on the bottom text line, starting at the plot's left edge.
    const int legendTop = height - metrics.height() - 1;
    for (int s = 0; s < 3; ++s) {
        if (names_[size_t(s)].empty())
            continue;
        const QString text = Text(names_[size_t(s)]);
        painter.setPen(QColor(colours_[size_t(s)]));
        painter.drawText(QPoint(x, legendTop + metrics.ascent()), text);
        // Series 0 is followed by a 5-pixel gap and later series by 10 pixels.
        x += metrics.horizontalAdvance(text) + (s == 0 ? 5 : 10);
    }
}

QImage CChartCtrl::Render(int width, int height)
{
    // A negative size means the widget's own width or height.
    if (width < 0)
        width = this->width();
    if (height < 0)
        height = this->height();
    // The image is kept at least 1 × 1 so QImage stays valid, while Draw still receives the
    // requested size, which may be zero.
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    QPainter painter(&image);
    Draw(painter, width, height);
    return image;
}

void CChartCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Draw(painter, width(), height());
}

void CChartCtrl::mousePressEvent(QMouseEvent* event)
{
    // Left and right clicks are consumed and call onClick when it is set; other buttons go to
    // QWidget.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        event->accept();
        if (onClick)
            onClick();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace tracker
