// What each measurement draws on the chart: the star's X-Y profile, or one more history point with
// its moving average or seeing estimate. The values come from tracker/core/chart_history.h.
#include "tracker/chart_ctrl.h"
#include "tracker/core/chart_history.h"
#include "tracker/tolmix_dlg.h"

namespace tracker {

namespace {

// Colour of the x-axis labels in history mode.
constexpr QRgb kGridColour = qRgb(0, 0x80, 0);

ChartMeasurement MeasurementOf(double fwhm, double scale, double background, double x, double y, double aspect,
                               double peak, double hfdRadius)
{
    ChartMeasurement m;
    m.fwhm = fwhm;
    m.scale = scale;
    m.background = background;
    m.x = x;
    m.y = y;
    m.aspect = aspect;
    m.peak = peak;
    m.hfdRadius = hfdRadius;
    return m;
}

// Series 0 to 2 take their names from ChartSeriesNames.
void SetNames(CChartCtrl& chart, const ChartMeasurement& m)
{
    const SeriesNames names = ChartSeriesNames(m);
    for (int s = 0; s < 3; ++s)
        chart.SetSeriesName(s, names.names[s]);
}

}  // namespace

// Nothing changes while the chart is paused. Any type other than the profile adds a history point.
// The profile redraws all three series from the image and sets chartValue and chartAverage to 0.
void CTolmixDlg::UpdateChart(const ImageHeader* image, const Rect&, double fwhm, double scale, double background,
                             double x, double y, double aspect, double peak, double hfdRadius)
{
    if (chartPaused)
        return;
    if (chartType != kChartProfile) {
        AddChartPoint(image, fwhm, scale, background, x, y, aspect, peak, hfdRadius);
        return;
    }
    const ChartMeasurement m = MeasurementOf(fwhm, scale, background, x, y, aspect, peak, hfdRadius);
    chartValue = chartAverage = 0;
    chart_->SetHistoryMode(false);
    for (int s = 0; s < 3; ++s)
        chart_->ResetSeries(s);
    chart_->SetYStep(50);
    chart_->SetXCount(0);
    chart_->SetTitle("X-Y PROFILE");
    SetNames(*chart_, m);
    chart_->SetFormat(0, "%0.lf");
    const ProfileSeries profile = XYProfile(image, m);
    for (int s = 0; s < 3; ++s)
        for (double v : profile.series[s])
            chart_->AddValue(s, v);
    chart_->update();
}

void CTolmixDlg::AddChartPoint(const ImageHeader*, double fwhm, double scale, double background, double x, double y,
                               double aspect, double peak, double hfdRadius)
{
    const ChartMeasurement m = MeasurementOf(fwhm, scale, background, x, y, aspect, peak, hfdRadius);
    // The first point of a centroid chart fixes the reference given to HistoryValue for it and
    // every later point, until historyCount is zero again.
    if (chartType == kChartCentroid && historyCount == 0) {
        centroidRefX = x;
        centroidRefY = y;
    }
    const double value = HistoryValue(chartType, m, centroidRefX, centroidRefY);
    // A value that cannot be drawn is not kept.
    if (!AppendHistory(history, historyCount, g_ChartPoints, value))
        return;
    // Every point rebuilds the whole chart from the history: raw values go to series 0 and the
    // moving average to series 1.
    for (int s = 0; s < 3; ++s)
        chart_->ResetSeries(s);
    chart_->SetHistoryMode(true);
    chart_->ClearXLabels(1);
    for (int position : HistoryXLabels(g_ChartPoints))
        chart_->AddXLabel(position, position, 1, kGridColour);
    chart_->SetXCount(g_ChartPoints);
    SetNames(*chart_, m);
    const HistoryStyle style = StyleOf(chartType);
    chart_->SetFormat(0, style.yFormat);
    chart_->SetTitle(style.title);
    chart_->SetYStep(style.yStep);
    // Starts as the new value; a series that gives a seeing estimate replaces it with the last
    // one.
    chartValue = value;
    chartAverage = 0;
    const HistorySeries series =
        ComputeHistorySeries(history, historyCount, chartType, chartRealTime != 0, chartMovingAverage != 0,
                             movingAverageSize);
    for (double v : series.raw)
        chart_->AddValue(0, v);
    for (double v : series.average)
        chart_->AddValue(1, v);
    chartAverage = series.chartAverage;
    if (series.hasSeeing)
        chartValue = series.lastSeeing;
    chart_->update();
}

// Restores the series colours, empties the history, then runs a measurement cycle at once, so for
// a centroid chart that cycle's point becomes the new reference.
void CTolmixDlg::ClearChart()
{
    chart_->Clear();
    chart_->SetSeriesColor(0, qRgb(0xFF, 0xFF, 0xFF));
    chart_->SetSeriesColor(1, qRgb(0, 0xFF, 0xFF));
    chart_->SetSeriesColor(2, qRgb(0, 0xFF, 0));
    chart_->update();
    historyCount = 0;
    OnGetFwhm();
}

}  // namespace tracker
