// The tracker's history chart (control 1006): three Y series against their point index, up to 10
// vertical grid lines, light text on dark grey, a font and pens that grow with the control, and a
// history mode in which the Y range only widens until the chart is cleared. The layout is the one
// both programs' charts share (views/chart/chart_layout.h); the whole area is painted by Draw, which
// also renders into an image for tests.
#pragma once

#include <QRgb>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QImage;
class QPainter;

namespace tracker {

class CChartCtrl : public QWidget {
public:
    static constexpr int kMaxXLabels = 10;

    explicit CChartCtrl(QWidget* parent = nullptr);

    void SetYStep(double step) { yStep_ = step; }
    void SetXCount(int n) { xCount_ = n; }
    // Empties one series (0..2) and resets its format, minimum and maximum.
    void ResetSeries(int series);
    // Appends a value to series 0..2 (others are ignored) and tracks its extremes.
    void AddValue(int series, double value);
    // Stores an X label of kind 1 (others are ignored), at most kMaxXLabels.
    void AddXLabel(double position, double value, int kind, QRgb colour);
    void ClearXLabels(int flag);
    // Empties everything: series, Y step, labels, kept range; the default series colours.
    void Clear();

    void SetSeriesColor(int series, QRgb colour);  // colours as red-green-blue values
    QRgb SeriesColor(int series) const;
    void SetSeriesName(int series, const std::string& name);
    void SetFormat(int series, const std::string& format);
    void SetTitle(const std::string& title) { title_ = title; }
    void SetHistoryMode(bool on) { historyMode_ = on; }
    bool HistoryMode() const { return historyMode_; }

    int SeriesCount(int series) const { return int(data_[size_t(series)].size()); }
    const std::vector<double>& Series(int series) const { return data_[size_t(series)]; }
    int XLabelCount() const { return labelCount_; }
    double XLabelPosition(int i) const { return labelPositions_[size_t(i)]; }

    // What the last Draw used: the size factor, the Y range and the plot rectangle (left, top, right,
    // bottom exclusive), and how many points of each series it drew.
    struct Drawn {
        int k = 1;
        double top = 0, bottom = 0;
        int plotLeft = 0, plotTop = 0, plotRight = 0, plotBottom = 0;
        int pointStep = 1;
        int points[3] = {0, 0, 0};
        bool plotted = false;
        QRect title;  // the title's text as drawn (empty without a title)
        QRect frame;  // the frame's outline
    };
    const Drawn& LastDrawn() const { return drawn_; }

    // Paints the whole control of the given size.
    void Draw(QPainter& painter, int width, int height);
    // The control drawn into an image of its size (or the size given).
    QImage Render(int width = -1, int height = -1);

    // A click (left or right) on the chart: the owner opens its chart menu.
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::array<std::vector<double>, 3> data_;
    std::array<double, 3> min_{}, max_{};
    std::array<std::string, 3> formats_;
    std::array<std::string, 3> names_;
    std::array<QRgb, 3> colours_{};
    std::array<QRgb, kMaxXLabels> labelColours_{};
    std::array<double, kMaxXLabels> labelPositions_{};
    std::array<double, kMaxXLabels> labelValues_{};
    int labelCount_ = 0;
    std::string title_;
    int xCount_ = 0;
    double yStep_ = 0;
    double keptMax_ = -1e40, keptMin_ = 1e40;
    bool historyMode_ = false;
    Drawn drawn_;
};

}  // namespace tracker
