/*
 * Draws the line chart widget. Data arrive through AddValue, ResetSeries and Clear, and each paint
 * calls DrawItem, which hands the series extremes, counts and formats to ChartLayout and the other
 * layout functions, then paints the frame, Y labels, series lines with point squares, legend and X
 * labels. DrawItem rebuilds hitRects and hitIndices on every paint, so HitTest, HitTestClient and
 * the tooltip in event only find points of the last painted picture. X label widths are cached
 * between paints in labelWidths_, keyed by the X values, their format and the font.
 */
#include "views/chart/chart_ctrl.h"

#include <QEvent>
#include <QFont>
#include <QHelpEvent>
#include <QPainter>
#include <QPalette>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

namespace {

// FormatChartValue finds no % conversion in this text, so a series reset to it shows these
// characters as they stand.
constexpr const char* kResetFormat = "0.lf";

// Turns the exclusive right and bottom of a ChartRect into QRect's width and height; used for the
// area a tip belongs to.
QRect ToQRect(const ChartRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// The outline of a rectangle whose right and bottom are exclusive, as a 1-pixel pen draws it.
QRect Outline(int left, int top, int right, int bottom) { return QRect(left, top, right - left - 1, bottom - top - 1); }

}  // namespace

CChartCtrl::CChartCtrl(QWidget* parent) : QWidget(parent)
{
    // DrawItem fills its whole rect with the button colour before drawing, so Qt need not clear
    // the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // Sets the reset formats, empty extremes and default colours, so a chart painted before any
    // data shows only its frame.
    Clear();
}

void CChartCtrl::ResetSeries(int series)
{
    // Series -1 holds the X values and their format only; it has no extremes.
    if (series == -1) {
        xData.clear();
        // shrink_to_fit also releases the memory of a large series, not only its contents.
        xData.shrink_to_fit();
        xFormat = kResetFormat;
        return;
    }
    // Any other index is ignored, keeping the three-element arrays in bounds.
    if (series < 0 || series > 2)
        return;
    seriesData[series].clear();
    seriesData[series].shrink_to_fit();
    seriesFormats[series] = kResetFormat;
    // With min 1e99 and max -1e99, the first finite AddValue sets both extremes through std::min
    // and std::max.
    seriesMin[series] = kChartNoMin;
    seriesMax[series] = kChartNoMax;
}

void CChartCtrl::Clear()
{
    // s starts at -1 so the X values are reset along with the three series.
    for (int s = -1; s < 3; ++s)
        ResetSeries(s);
    yStep = 0;
    seriesColours[0] = QColor(192, 0, 0);
    seriesColours[1] = QColor(0, 192, 0);
    seriesColours[2] = QColor(0, 192, 192);
    // The hit squares are dropped, so HitTest returns -1 until the next paint.
    hitRects.clear();
    hitIndices.clear();
}

void CChartCtrl::AddValue(int series, double value)
{
    if (series == -1) {
        xData.push_back(value);
        return;
    }
    if (series < 0 || series > 2)
        return;
    seriesData[series].push_back(value);
    // NaN and infinities stay in the data, where ChartSeriesPoints skips them, but they never
    // stretch the range.
    if (std::isfinite(value)) {
        seriesMin[series] = std::min(seriesMin[series], value);
        seriesMax[series] = std::max(seriesMax[series], value);
    }
}

int CChartCtrl::HitTestClient(const QPoint& p) const
{
    // The first square in paint order wins: where squares of different points overlap, the earlier
    // series or earlier point is reported.
    for (size_t i = 0; i < hitRects.size(); ++i) {
        if (hitRects[i].Contains(p.x(), p.y()))
            return hitIndices[i];
    }
    return -1;
}

// Screen coordinates are mapped to the widget's own before the search.
int CChartCtrl::HitTest(const QPoint& screenPoint) const { return HitTestClient(mapFromGlobal(screenPoint)); }

void CChartCtrl::DrawItem(QPainter& painter, const QRect& rect)
{
    // An inactive painter gets nothing; save and restore leave the caller's painter state as it
    // was.
    if (!painter.isActive())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // The weight grows with size: a 640 by 420 rect gives min(3, 2) + 1 = 3, and ChartPenWidth(3)
    // = 6 / 5 + 1 = 2.
    const int k = ChartLineWeight(rect.width(), rect.height());
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(13);
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();
    const ChartMeasure measure = FontMeasure(metrics);

    ChartLayoutInput in;
    in.client = {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    in.title = title;
    in.xFormat = xFormat;
    for (int s = 0; s < 3; ++s) {
        in.formats[s] = seriesFormats[s];
        in.seriesNames[s] = seriesNames[s];
        in.seriesMin[s] = seriesMin[s];
        in.seriesMax[s] = seriesMax[s];
        // Counts are clamped to int for the layout.
        in.seriesCount[s] = int(std::min<size_t>(seriesData[s].size(), INT32_MAX));
    }
    // clientRect and plotRect keep this paint's geometry for readers of the control.
    const ChartLayoutResult layout = ChartLayout(in, measure);
    clientRect = in.client;
    plotRect = layout.plot;
    const ChartRect& plot = plotRect;

    const QColor face = palette().color(QPalette::Button);
    painter.fillRect(rect, face);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.setBackground(face);

    // Reset first so it stays empty without a title; drawText writes the bounding rect of the
    // drawn text into it.
    titleRect = QRect();
    if (!title.isEmpty()) {
        const ChartRect& t = layout.title;
        painter.drawText(QRect(t.left, t.top, t.Width(), t.Height()), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                         title, &titleRect);
    }
    const ChartRect frame = ChartFrame(plot);
    painter.drawRect(Outline(frame.left, frame.top, frame.right, frame.bottom));

    hitRects.clear();
    hitIndices.clear();
    // A plot squeezed to nothing shows only background, title and frame, and the hit lists stay
    // empty.
    if (plot.Width() < 1 || plot.Height() < 1) {
        painter.restore();
        return;
    }

    // n is the longest series' length; all series share n index slots, so index i lies at the same
    // x in each.
    int n = 0;
    for (int s = 0; s < 3; ++s)
        n = std::max(n, in.seriesCount[s]);
    const ChartYRange range =
        ComputeYRange(layout.minY, layout.maxY, yStep, ChartBottomRule::NotBelowZeroWhenNonNegative);

    // Y labels appear only when series 0 has a format; each box is one line high, centred on its
    // row, and ends 4 pixels left of the plot, the space ChartLayout added to plot.left.
    if (!seriesFormats[0].empty()) {
        const int h = metrics.height();
        for (const ChartYLabel& label : ChartYLabels(range, yStep, plot, ChartLabelRule::Quarvex, h)) {
            const int left = clientRect.left + 1;
            const QRect box(left, label.y - h / 2, plot.left - 4 - left, h);
            painter.drawText(box, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                             QString::fromStdString(FormatChartValue(seriesFormats[0], label.value)));
            painter.drawLine(plot.left - 3, label.y, plot.left, label.y);
        }
    }

    for (int s = 0; s < 3; ++s) {
        // An empty series draws nothing and adds no hit squares.
        if (seriesData[s].empty())
            continue;
        const std::vector<ChartPoint> points = ChartSeriesPoints(seriesData[s], n, range, plot);
        // One segment per step, each stroked on its own as a line drawn point to point is (a wide
        // polyline of thousands of points would be filled as one self-crossing outline, far slower).
        QPen pen(seriesColours[s], ChartPenWidth(k), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        QVector<QLine> segments;
        segments.reserve(qsizetype(points.size()));
        // Fewer than two points make no segment; a lone point still gets its square below.
        for (size_t i = 1; i < points.size(); ++i)
            segments.append(QLine(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y));
        painter.drawLines(segments);
        // Each square is pushed together with its index, keeping hitRects and hitIndices the same
        // length and aligned.
        for (const ChartPoint& p : points) {
            const ChartRect square = ChartHitSquare(p);
            painter.drawRect(Outline(square.left, square.top, square.right, square.bottom));
            hitRects.push_back(square);
            hitIndices.push_back(p.index);
        }
    }

    painter.setPen(Qt::black);
    // The legend appears only without X labels and when series 0 has a name; names run left to
    // right from the plot's left, each in its series colour, with gaps of 5 and then 10 pixels.
    if (xFormat.empty() && !seriesNames[0].isEmpty()) {
        int x = plot.left;
        const int h = metrics.height();
        const int gaps[3] = {5, 10, 0};
        for (int s = 0; s < 3; ++s) {
            if (seriesNames[s].isEmpty())
                continue;
            painter.setPen(seriesColours[s]);
            painter.drawText(QRect(x, clientRect.bottom - h, metrics.horizontalAdvance(seriesNames[s]) + 1, h),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, seriesNames[s]);
            x += metrics.horizontalAdvance(seriesNames[s]) + gaps[s];
        }
        painter.setPen(Qt::black);
    }

    if (!xFormat.empty() && !xData.empty()) {
        const int count = int(std::min<size_t>(xData.size(), INT32_MAX));
        // The cache key joins the font key with the device's DPI, since one font measures
        // differently on another device.
        const int widest = WidestXLabel(metrics, font.key() + QString::number(painter.device()->logicalDpiX()));
        const int w = widest + 10;
        const int h = metrics.height();
        // Each label sits 10 pixels below the plot in a box w wide, with a tick from 3 pixels
        // inside the plot to 7 below it.
        for (int j : ChartXLabelIndexes(count, plot.Width(), widest)) {
            const int x = ChartXLabelX(j, count, plot);
            painter.drawText(QRect(x - w / 2, plot.bottom + 10, w, h), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                             QString::fromStdString(FormatChartValue(xFormat, xData[size_t(j)])));
            painter.drawLine(x, plot.bottom - 3, x, plot.bottom + 7);
        }
    }
    painter.restore();
}

int CChartCtrl::WidestXLabel(const QFontMetrics& metrics, const QString& fontKey)
{
    // Hashes the raw bytes of the X values; together with the count, format and font key this
    // decides whether the cached width still holds.
    const size_t hash = std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(xData.data()), xData.size() * sizeof(double)));
    LabelWidths& c = labelWidths_;
    // width -1 marks an empty cache, so the first call always measures.
    if (c.width >= 0 && c.valuesHash == hash && c.count == xData.size() && c.format == xFormat && c.fontKey == fontKey)
        return c.width;
    int widest = 0;
    for (double x : xData)
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(FormatChartValue(xFormat, x))));
    // The key and the result are stored together for the next paint.
    c = {hash, xData.size(), xFormat, fontKey, widest};
    return widest;
}

void CChartCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawItem(painter, rect());
}

bool CChartCtrl::event(QEvent* event)
{
    // Without a point under the cursor or a tip callback, the tip is hidden and true is returned,
    // so QWidget::event shows no tooltip of its own.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = HitTestClient(help->pos());
        if (index < 0 || !pointTip) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        QRect square;
        // The same first-match search as HitTestClient, so the square belongs to the index found;
        // Qt hides the tip once the cursor leaves it.
        for (size_t i = 0; i < hitRects.size(); ++i) {
            if (hitRects[i].Contains(help->pos().x(), help->pos().y())) {
                square = ToQRect(hitRects[i]);
                break;
            }
        }
        // The text is cut to kTipChars characters and stays up for kTipMilliseconds.
        QToolTip::showText(help->globalPos(), pointTip(index).left(kTipChars), this, square, kTipMilliseconds);
        return true;
    }
    return QWidget::event(event);
}
