/*
 * Turns measurements into chart data. For each chart type, a measurement adds one value to a
 * fixed-capacity history buffer, which drops its oldest value when full. ComputeHistorySeries
 * turns that buffer into a raw series and a moving-average series, or into seeing estimates over
 * 15-value windows. Two separate helpers cover the X-label positions and, straight from the image,
 * the star's X-Y profile.
 */
#include "tracker/core/chart_history.h"

#include "engine/image/c_number.h"
#include "engine/image/interpolation.h"

#include <algorithm>
#include <cmath>

namespace tracker {

// The profile type (0) and any unknown type fall to the FWHM style.
HistoryStyle StyleOf(int chartType)
{
    switch (chartType) {
    case kChartPeak:
        return {"Peak", 100, "%0.lf"};
    case kChartHfd:
        return {"H F D", 0.1, "%0.2lf"};
    case kChartAspect:
        return {"Aspect Ratio", 2, "%0.lf"};
    case kChartCentroid:
        return {"Centroid", 0.5, "%0.1lf"};
    case kChartSeeing:
        return {"Seeing", 0.1, "%0.2lf"};
    case kChartFwhm:
    default:
        return {"F W H M", 0.1, "%0.2lf"};
    }
}

// FWHM and seeing both record FWHM times scale, for example 2.5 px at 1.2 arcsec/px gives 3.0; the
// seeing chart derives its estimate later. With hfdRadius -1 the HFD value comes out as -2 times
// the scale.
double HistoryValue(int chartType, const ChartMeasurement& m, double refX, double refY)
{
    switch (chartType) {
    case kChartPeak:
        return m.peak;
    case kChartHfd:
        return 2 * m.hfdRadius * m.scale;
    case kChartAspect:
        return m.aspect;
    case kChartCentroid:
        return m.scale * std::hypot(m.x - refX, m.y - refY);
    case kChartFwhm:
    case kChartSeeing:
    default:
        return m.fwhm * m.scale;
    }
}

bool AppendHistory(std::vector<double>& history, int& count, int capacity, double value)
{
    if (!std::isfinite(value) || capacity < 1)
        return false;
    // The first call grows the buffer to capacity, filled with zeros; the buffer is never shrunk
    // here.
    if (int(history.size()) < capacity)
        history.resize(size_t(capacity), 0.0);
    count = std::clamp(count, 0, capacity);
    // When full, every value moves one slot toward the front and the oldest is overwritten. With
    // capacity 3 holding a, b, c, appending d leaves b, c, d and count 3.
    if (count == capacity) {
        std::move(history.begin() + 1, history.begin() + count, history.begin());
        --count;
    }
    history[size_t(count++)] = value;
    return true;
}

// Reads exactly 15 values starting at the pointer.
double SeeingEstimate(const double* values)
{
    double mean = 0;
    for (int i = 0; i < 15; ++i)
        mean += values[i];
    mean /= 15;
    double v = 0;
    for (int i = 0; i < 15; ++i)
        v += (values[i] - mean) * (values[i] - mean);
    v /= 15;
    const double inner = std::pow(v * 8.461594166714891e-8 * 2.793296089385475, 0.6) * std::pow(280000.0, 0.2) * 0.98;
    return std::pow(inner, 1.2) * 206264.8123918399;
}

HistorySeries ComputeHistorySeries(const std::vector<double>& history, int count, int chartType, bool realTime,
                                   bool movingAverage, int size)
{
    HistorySeries out;
    count = std::clamp(count, 0, int(history.size()));
    if (chartType == kChartSeeing) {
        // With count 20, i runs 0..4: five estimates, the last over values 4..18. A count of 15 or
        // less gives no estimate, and hasSeeing stays false.
        for (int i = 0; i < count - 15; ++i) {
            const double seeing = SeeingEstimate(&history[size_t(i)]);
            out.raw.push_back(seeing);
            out.chartAverage = out.lastSeeing = seeing;
            out.hasSeeing = true;
        }
        return out;
    }
    // Clamped to at least 1, so a size of 0 never divides by zero.
    const int m = std::max(size, 1);
    double s = 0;
    for (int i = 0; i < count; ++i) {
        if (realTime || !movingAverage)
            out.raw.push_back(history[size_t(i)]);
        if (!movingAverage)
            continue;
        // The first m averages grow from one value; after that the sum slides. With m 3 and values
        // 1, 2, 3, 4 the averages are 1, 1.5, 2, 3. chartAverage is set only from i = m on, so it
        // ends at 3 here and stays 0 when count is m or less.
        if (i < m) {
            s += history[size_t(i)];
            out.average.push_back(s / (i + 1));
        } else {
            s += history[size_t(i)] - history[size_t(i - m)];
            out.average.push_back(s / m);
            out.chartAverage = s / m;
        }
    }
    return out;
}

std::vector<int> HistoryXLabels(int n)
{
    std::vector<int> positions;
    // n 35 gives step 3 and positions 0, 3, …, 27; any n below 10 gives step 0 and no labels.
    const int step = n / 10;
    if (step < 1)
        return positions;
    for (int p = 0; p < n && positions.size() < 10; p += step)
        positions.push_back(p);
    return positions;
}

ProfileSeries XYProfile(const ImageHeader* image, const ChartMeasurement& m)
{
    ProfileSeries out;
    // Accepts only an FWHM in (0, 1000], which keeps the sampling loops finite.
    if (!image || !image->imageData || !std::isfinite(m.fwhm) || !(m.fwhm > 0) || m.fwhm > 1000)
        return out;
    const double u = 1.4 * m.fwhm;
    const double cx = m.x, cy = m.y;
    bool peakDrawn = false;
    for (int k = 0;; ++k) {
        // Each position is computed from k rather than summed, so rounding does not build up. An
        // FWHM of 2 spans 5.6 pixels, about 112 samples.
        const double x = cx - u + k * 0.05;
        if (!(x < cx + u))
            break;
        out.series[0].push_back(SampleImage(image, x, cy, 0));
        // Only the first sample within 0.05 of the centre takes the peak, so series 2 stays as
        // long as series 0 and holds one spike.
        if (!peakDrawn && std::fabs(x - cx) <= 0.05) {
            out.series[2].push_back(m.peak);
            peakDrawn = true;
        } else {
            out.series[2].push_back(m.background);
        }
    }
    for (int k = 0;; ++k) {
        const double y = cy - u + k * 0.05;
        if (!(y < cy + u))
            break;
        out.series[1].push_back(SampleImage(image, cx, y, 0));
    }
    return out;
}

SeriesNames ChartSeriesNames(const ChartMeasurement& m)
{
    SeriesNames n;
    n.names[0] = CFormat("FWHM=%0.2lf", m.fwhm * m.scale);
    n.names[1] = CFormat("Aspect=%0.lf", m.aspect + 0.5);
    n.names[2] = CFormat("Peak %0.lf @(%0.1lf,%0.1lf)", m.peak, m.x, m.y);
    return n;
}

}  // namespace tracker
