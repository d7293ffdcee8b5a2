// Quarvex's line chart: up to three Y series plotted by point index, a row of X labels, a title,
// Y labels at the left and a tip per point. The control paints its whole area; DrawItem paints the
// same picture on any device (the widget, or an image in the tests).
#pragma once

#include "views/chart/chart_layout.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QPainter;

class CChartCtrl : public QWidget {
public:
    explicit CChartCtrl(QWidget* parent = nullptr);

    // Members in the system's order.
    QString seriesNames[3];       // legend texts (empty in the charts dialog)
    ChartRect plotRect;           // computed by the layout at each paint
    double seriesMin[3];          // +1e99 when the series is empty
    double seriesMax[3];          // -1e99 when the series is empty
    std::string seriesFormats[3]; // 0: Y labels; 1: reserves a text row at the bottom; 2: series 2's labels
    ChartRect clientRect;         // the rectangle of the last paint
    QColor seriesColours[3];
    std::vector<double> seriesData[3];
    std::vector<double> xData;    // X values, for the X labels
    std::string xFormat;
    QString title;
    QRect titleRect;              // where the last paint put the title's text (empty without one)
    std::vector<ChartRect> hitRects;  // one square per drawn point
    std::vector<int> hitIndices;      // the point index of each square
    double yStep = 0;

    // The text of a point's tip (the charts dialog's GetPointTip); none while unset.
    std::function<QString(int index)> pointTip;

    // Series -1 (the X values) or 0 to 2: values dropped, format "0.lf", extremes reset.
    void ResetSeries(int series);
    // All series, the step, the default colours and the hit squares.
    void Clear();
    // Appends a value to series 0 to 2 (its extremes follow) or, for series -1, an X value. Values
    // that are not finite are kept (as gaps) but never become an extreme.
    void AddValue(int series, double value);
    void SetYStep(double step) { yStep = step; }
    // The index of the first hit square that holds the point (screen coordinates), else -1.
    int HitTest(const QPoint& screenPoint) const;
    int HitTestClient(const QPoint& clientPoint) const;

    // Paints the whole chart into `rect` of the painter's device and rebuilds the hit squares.
    void DrawItem(QPainter& painter, const QRect& rect);

    // The tip shown over a point stays up this long.
    static constexpr int kTipMilliseconds = 60000;
    // The text shown in a tip is at most this many characters.
    static constexpr int kTipChars = 79;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The widest X label in pixels, measured again only when the X values, their format or the
    // font change (thousands of labels take far longer to measure than to draw the chart).
    int WidestXLabel(const QFontMetrics& metrics, const QString& fontKey);
    struct LabelWidths {
        size_t valuesHash = 0;
        size_t count = 0;
        std::string format;
        QString fontKey;
        int width = -1;
    } labelWidths_;
};
