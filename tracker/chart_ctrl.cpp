#include "tracker/chart_ctrl.h"

#include <QPainter>

namespace tracker {

CChartCtrl::CChartCtrl(QWidget* parent) : QWidget(parent) {}

void CChartCtrl::SetSeriesColor(int series, QRgb colour)
{
    if (series >= 0 && series < int(colours_.size()))
        colours_[size_t(series)] = colour;
}

QRgb CChartCtrl::SeriesColor(int series) const
{
    return series >= 0 && series < int(colours_.size()) ? colours_[size_t(series)] : 0;
}

void CChartCtrl::ResetSeries(int) { update(); }

void CChartCtrl::Clear() { update(); }

void CChartCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

}  // namespace tracker
