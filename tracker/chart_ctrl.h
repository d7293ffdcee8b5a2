// The tracker's history chart (control 1006): a dark panel on the dialog's right half that shows the
// star's profile or the recent history of one measured value.
#pragma once

#include <QRgb>
#include <QWidget>

#include <array>

namespace tracker {

class CChartCtrl : public QWidget {
public:
    explicit CChartCtrl(QWidget* parent);

    void SetSeriesColor(int series, QRgb colour);
    QRgb SeriesColor(int series) const;
    // Empties series 0..2 / the whole chart.
    void ResetSeries(int series);
    void Clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<QRgb, 3> colours_{};
};

}  // namespace tracker
