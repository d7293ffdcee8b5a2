// The tracker's chart contents as plain functions from values to values: what one measurement adds
// to the history of each chart type, the moving average, the seeing estimate from the scatter of the
// last 15 FWHM values, the X labels of the history, and the star's X-Y profile. The chart control
// only paints what these return.
#pragma once

#include "engine/image/image_header.h"

#include <string>
#include <vector>

namespace tracker {

enum ChartType { kChartProfile, kChartFwhm, kChartPeak, kChartHfd, kChartAspect, kChartCentroid, kChartSeeing,
                 kChartTypeCount };

// One measurement as the cycle hands it to the chart.
struct ChartMeasurement {
    double fwhm = 0;        // pixels
    double scale = 1;       // arcseconds per pixel, 1 without a usable scale
    double background = 0;
    double x = 0, y = 0;    // centroid
    double aspect = 0;      // percent
    double peak = 0;
    double hfdRadius = -1;  // pixels; -1 when not measured
};

// Title, Y step and Y label format of a history chart type (1..6).
struct HistoryStyle {
    const char* title;
    double yStep;
    const char* yFormat;
};
HistoryStyle StyleOf(int chartType);

// The value a measurement adds to the history of chartType (1..6); the centroid chart measures from
// (refX, refY).
double HistoryValue(int chartType, const ChartMeasurement& m, double refX, double refY);

// Appends value to history (capacity values, oldest first), dropping the oldest when full. A value
// that is not finite is not appended (false).
bool AppendHistory(std::vector<double>& history, int& count, int capacity, double value);

// The series drawn from the history and the values shown with it.
struct HistorySeries {
    std::vector<double> raw;      // series 0: the values (types 1-5) or the seeing estimates (type 6)
    std::vector<double> average;  // series 1: the moving average (types 1-5)
    double chartAverage = 0;      // the last full-window average, or the last seeing estimate; 0 when none
    double lastSeeing = 0;        // type 6: the last estimate (0 when none)
    bool hasSeeing = false;
};
// Types 1-5: series 0 holds the values unless real time is off while the average is on; with the
// average on, series 1 holds the mean of the last `size` values (fewer at the start). Type 6: one
// seeing estimate for each window of 15 values that has a successor. Only stored values are read,
// whatever `size` holds.
HistorySeries ComputeHistorySeries(const std::vector<double>& history, int count, int chartType, bool realTime,
                                   bool movingAverage, int size);

// The seeing estimate in arcseconds from 15 FWHM values: from their population variance.
double SeeingEstimate(const double* values15);

// Positions of the history's X labels: 0, n / 10, 2 n / 10, ... below n (at most 10; none below 10).
std::vector<int> HistoryXLabels(int n);

// The star's X-Y profile: series 0 along the row through the centroid and series 1 along the column,
// both from c - 1.4 FWHM to below c + 1.4 FWHM in 0.05-pixel steps; series 2 the peak at the centre
// and the background elsewhere along the row.
struct ProfileSeries {
    std::vector<double> series[3];
};
ProfileSeries XYProfile(const ImageHeader* image, const ChartMeasurement& m);

// The legend texts of the three series.
struct SeriesNames {
    std::string names[3];
};
SeriesNames ChartSeriesNames(const ChartMeasurement& m);

}  // namespace tracker
