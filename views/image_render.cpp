/*
 * Turns an image into what the view shows. ComputeDisplayRange picks a display minimum and range,
 * and BuildDisplayLut maps each of the 65536 sample values to a level 0..255 with them.
 * BuildColourTable turns those levels into packed pixel colours, false colour for maps and grey
 * otherwise. RenderImageArea then reads the image row by row through these tables into a 24-bit
 * buffer at a zoom code: n >= 1 repeats each sample n times, n <= 0 takes every (2 - n)th sample.
 * The rest are small helpers for sizes, titles, automatic zoom, statistics lines and a star tool
 * tip.
 */
#include "views/image_render.h"

#include "engine/image/c_number.h"
#include "engine/image/image_header.h"
#include "engine/image/image_operations.h"
#include "engine/measure/image_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void NonZeroMinMax(const ImageHeader* image, float* min, float* max)
{
    float lo = 0, hi = 0;
    MinMax(image, &lo, &hi, nullptr, nullptr, 1);
    // An image without a non-zero sample has no range: 0 and 0 rather than the empty answer.
    if (lo > hi)
        lo = hi = 0;
    *min = lo;
    *max = hi;
}

// The cases are tried in order: the map defaults when either is positive, then the image defaults
// when either is positive, then a map's own data, the log stretch, and finally percentiles. Only
// the last three go through the limits below; defaults are taken as they are.
DisplayRange ComputeDisplayRange(const DisplayRangeInput& in)
{
    DisplayRange out;
    float min = 0, range = 0;
    bool limits = true, lastLimitOnly = false;
    // Map defaults are multiplied by 3276.8, so a default minimum of 2 gives 6553.6, which is
    // stored as displayMin 6553.
    if (in.isMap && (in.defaultMapDisplayMin > 0 || in.defaultMapDisplayRange > 0)) {
        min = float(in.defaultMapDisplayMin * 3276.8);
        range = float(in.defaultMapDisplayRange * 3276.8);
        limits = false;
    } else if (!in.isMap && (in.defaultDisplayMin > 0 || in.defaultDisplayRange > 0)) {
        min = float(in.defaultDisplayMin);
        range = float(in.defaultDisplayRange);
        limits = false;
    } else if (in.isMap) {
        float max = 0;
        NonZeroMinMax(in.displayCopy, &min, &max);
        out.mapMin = min;
        out.mapMax = max;
        out.mapRangeSet = true;
        range = max - min;
        // e widens or narrows the range in bands: e <= 1 triples it, e <= 2 multiplies it by 1.5,
        // e >= 5 takes two thirds, and between 2 and 5 or at e = 0 it is unchanged.
        const float e = std::sqrt(max * max - min * min) * 0.00030518044f;
        if (e > 0) {
            if (e <= 1)
                range *= 3;
            else if (e <= 2)
                range *= 1.5f;
            else if (e >= 5)
                range *= 2.0f / 3.0f;
        }
        // Lowering the minimum can make it negative; the limits below then raise it back to 0.
        min = min - 163.8375f;
    } else if (in.logStretch) {
        float lo = 0, hi = 0;
        MinMax(in.displayCopy, &lo, &hi, nullptr, nullptr, 0);
        out.mapMin = lo;
        out.mapMax = hi;
        out.mapRangeSet = true;
        min = 0;
        range = 65535;
        // The log table spans the whole 0..65535 itself, so only the top limit is applied here.
        lastLimitOnly = true;
    } else {
        // The 1st percentile of the image and the 99th of the display copy; the low level is
        // passed along to the second call.
        min = float(PercentileLevel(in.image, 1, 0));
        range = float(PercentileLevel(in.displayCopy, 99, int(min))) - min;
    }
    if (limits) {
        if (!lastLimitOnly) {
            // Equal values, such as both 0, show the full range 0..65535.
            if (min == range) {
                min = 0;
                range = 65535;
            } else {
                if (min < 0)
                    min = 0;
                if (range <= 0)
                    range = 65535 - min;
            }
        }
        // For example, min 60000 and range 10000 exceed the top, so the range becomes 5535.
        if (min + range > 65535)
            range = 65535 - min;
    }
    out.displayMin = int(min);
    out.displayRange = int(range);
    return out;
}

void BuildDisplayLut(uint8_t lut[65536], int displayMin, int displayRange, int gamma, bool logStretch, float mapMin,
                     float mapMax)
{
    // R keeps a zero range from dividing by zero.
    const int R = displayRange != 0 ? displayRange : 1;
    if (logStretch) {
        // The log of (sample - mapMin + 1) is scaled toward 0..65535. The +1 in the denominator
        // keeps the top slightly below 65535, and this value then passes through displayMin and
        // displayRange like a sample.
        const double denom = std::log(double(mapMax) - mapMin + 1) + 1;
        for (int i = 0; i < 65536; ++i) {
            const double v = std::max(double(i) - mapMin, 0.0);
            const double t = std::log(v + 1) / denom * 65535;
            const double level = (t - displayMin) * 256 / R;
            lut[i] = uint8_t(std::clamp(level, 0.0, 255.0));
        }
        return;
    }
    // Gamma 0 and 1000 are moved to 1 and 999 because (1 - o) * o would otherwise be zero.
    const int g = gamma == 0 ? 1 : gamma == 1000 ? 999 : gamma;
    const double o = g * 0.001;
    const int v = int((128 - 255 * o) / ((1 - o) * o));
    const int c = 255 - v;
    for (int i = 0; i < 65536; ++i) {
        // Linear level: with min 1000 and range 2000, sample 2000 gives 1000 * 256 / 2000 = 128.
        int level = std::clamp(int((int64_t(i) - displayMin) * 256 / R), 0, 255);
        // Gamma 500 leaves levels linear. Otherwise a quadratic curve is applied; for gamma 250, v
        // = 342 and c = -87, so level 128 becomes 85 - 43 = 42.
        if (gamma != 500)
            level = std::clamp((((level * v) / 256) * level) / 256 + (level * c) / 256, 0, 255);
        lut[i] = uint8_t(level);
    }
}

uint32_t MapLevelColour(int m)
{
    int r, g, b;
    // Three ramps of 85 levels. Blue rises from 32 to 160, then green rises to 160, then red rises
    // to 255, so m = 85 gives (32, 32, 160) and m = 255 gives (255, 160, 160).
    if (m <= 85) {
        r = 32;
        g = 32;
        b = 32 + 128 * m / 85;
    } else if (m <= 170) {
        r = 32;
        g = 32 + 128 * (m - 85) / 85;
        b = 160;
    } else {
        r = 32 + 223 * (m - 170) / 85;
        g = 160;
        b = 160;
    }
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

void BuildColourTable(const uint8_t lut[65536], bool isMap, int contourStep, std::vector<uint32_t>* table)
{
    table->resize(65536);
    for (int i = 0; i < 65536; ++i) {
        if (isMap) {
            // Samples are rounded down to a multiple of the contour step, so with step 1000 every
            // sample from 2000 to 2999 takes lut[2000]'s colour.
            const int v = contourStep != 0 ? (i / contourStep) * contourStep : i;
            (*table)[size_t(i)] = PackRgb(MapLevelColour(lut[std::clamp(v, 0, 65535)]));
        } else {
            // A grey has three equal bytes, so it needs no byte reordering.
            const uint32_t l = lut[i];
            (*table)[size_t(i)] = (l << 16) | (l << 8) | l;
        }
    }
}

QSize ZoomedSize(int width, int height, int zoom)
{
    if (zoom >= 1)
        return {width * zoom, height * zoom};
    // Integer division rounds down: zoom -1 turns 1000x600 into 333x200.
    return {width / (2 - zoom), height / (2 - zoom)};
}

// Code -2 gives 100 / 4 = 25 percent.
int ZoomPercent(int zoom) { return zoom >= 1 ? zoom * 100 : 100 / (2 - zoom); }

namespace {

// Writes the pixel's three bytes with one 4-byte store; the fourth byte belongs to the next pixel
// and is overwritten by it, so the caller writes a row's last pixel with StoreLast.
inline void Store(uchar* out, uint32_t packed) { std::memcpy(out, &packed, 4); }
// Exactly three bytes, so nothing is written past the pixel, where the buffer may end.
inline void StoreLast(uchar* out, uint32_t packed) { std::memcpy(out, &packed, 3); }

}  // namespace

QPoint RenderImageArea(const ImageHeader* image, int zoom, bool oneTable, const uint8_t lut[65536],
                       const std::vector<uint32_t>& colours, uint32_t workspace, QRect area, QImage* dib)
{
    // The area in image coordinates: the first source column and row and the view position the
    // dib's first pixel stands for.
    int left = area.left(), top = area.top();
    // Zoom 3 with area.left 10 snaps left to 9, which is source column 3. Zoom -1 uses step 3, so
    // view column 10 reads source column 30.
    int sx0, sy0, step = 1, repeat = 1;
    if (zoom >= 1) {
        left -= left % zoom;
        top -= top % zoom;
        sx0 = left / zoom;
        sy0 = top / zoom;
        repeat = zoom;
    } else {
        step = 2 - zoom;
        sx0 = left * step;
        sy0 = top * step;
    }
    const int W = image->width, H = image->height;
    // The column count is cut to the dib's width and to the area measured from the snapped left
    // edge.
    const int cols = std::min(dib->width(), area.right() + 1 - left);
    const int rows = std::min(dib->height(), area.bottom() + 1 - top);
    if (cols <= 0 || rows <= 0)
        return {left, top};
    // Per-plane tables are used only when the caller did not ask for one table and the image has
    // three or more planes.
    const bool three = !oneTable && image->nChannels >= 3;
    const uint32_t ws = PackRgb(workspace);
    // Columns on the image: from the first one whose source lies past the last sample, workspace.
    const int inside = zoom >= 1 ? int(std::clamp<int64_t>((int64_t(W) - sx0) * repeat, 0, cols))
                                 : int(std::clamp<int64_t>((int64_t(W) - sx0 + step - 1) / step, 0, cols));
    const size_t rowBytes = size_t(cols) * 3;
    uchar* bits = dib->bits();
    const qsizetype bpl = dib->bytesPerLine();
    for (int ty = 0; ty < rows;) {
        uchar* out = bits + ty * bpl;
        const int64_t sy = zoom >= 1 ? sy0 + ty / repeat : sy0 + int64_t(ty) * step;
        // Target rows showing the same source row: the first is rendered, the others copied.
        int same = zoom >= 1 ? std::min(repeat - ty % repeat, rows - ty) : 1;
        // Rows above or below the image are all workspace.
        if (sy < 0 || sy >= H) {
            for (int tx = 0; tx + 1 < cols; ++tx)
                Store(out + 3 * tx, ws);
            StoreLast(out + 3 * (cols - 1), ws);
        } else {
            const uint16_t* p0 = Row16(image, int(sy), 0);
            const uint16_t* p1 = three ? Row16(image, int(sy), 1) : nullptr;
            const uint16_t* p2 = three ? Row16(image, int(sy), 2) : nullptr;
            auto colourAt = [&](int sx) {
                // Plane 0's level goes in the low byte, where PackRgb puts red.
                if (three)
                    return uint32_t(lut[p0[sx]]) | (uint32_t(lut[p1[sx]]) << 8) | (uint32_t(lut[p2[sx]]) << 16);
                return colours[p0[sx]];
            };
            int tx = 0;
            const int last = cols - 1;
            // The common case at 1:1 with one table indexes the colour table straight from the
            // row.
            if (zoom == 1 && !three) {
                const uint16_t* src = p0 + sx0;
                const uint32_t* table = colours.data();
                // The loops stop before the last column, which StoreLast writes.
                const int n = std::min(inside, last);
                for (; tx < n; ++tx)
                    Store(out + 3 * tx, table[src[tx]]);
            } else if (zoom == 1) {
                const int n = std::min(inside, last);
                for (; tx < n; ++tx) {
                    const int sx = sx0 + tx;
                    Store(out + 3 * tx, uint32_t(lut[p0[sx]]) | (uint32_t(lut[p1[sx]]) << 8) |
                                            (uint32_t(lut[p2[sx]]) << 16));
                }
            } else if (zoom >= 1) {
                for (; tx < std::min(inside, last);) {
                    // One colour is looked up per source sample and stored until the next sample
                    // boundary, at the inside limit or before the last column.
                    const uint32_t c = colourAt(sx0 + tx / repeat);
                    const int end = std::min({tx + repeat - tx % repeat, inside, last});
                    for (; tx < end; ++tx)
                        Store(out + 3 * tx, c);
                }
            } else {
                for (; tx < std::min(inside, last); ++tx)
                    Store(out + 3 * tx, colourAt(sx0 + tx * step));
            }
            // Columns past the image's right edge get workspace.
            for (; tx < last; ++tx)
                Store(out + 3 * tx, ws);
            // The row's last pixel.
            const int sxLast = zoom >= 1 ? sx0 + last / repeat : sx0 + last * step;
            // The last pixel shows the image only when it lies inside and its source column
            // exists.
            StoreLast(out + 3 * last, last < inside && sxLast < W ? colourAt(sxLast) : ws);
        }
        // Copies only the rendered bytes; any padding at the end of each line is left as it was.
        for (int k = 1; k < same; ++k)
            std::memcpy(bits + (ty + k) * bpl, out, rowBytes);
        ty += same;
    }
    // This is the snapped origin, which can lie left of or above the requested area.
    return {left, top};
}

std::string ViewerTitle(bool threeD, const std::string& title, int width, int height, int zoom, bool isMap,
                        int imageCount)
{
    // "3-D " is added for the 3-D view, and the percentage comes from the zoom code.
    std::string s = CFormat("Quarvex %sViewer - %s %dx%d (%d%%)", threeD ? "3-D " : "", title.c_str(), width, height,
                            ZoomPercent(zoom));
    if (isMap)
        s += CFormat("  [%d images]", imageCount);
    return s;
}

int FitZoom(int width, int height, int left, int top, const ScreenMetrics& m)
{
    int chosen = 2;  // nothing fitted
    // Divisors 1 to 10 are tried, and the first window that fits inside the screen minus the
    // caption height on both axes is chosen. For example, a 4000-wide image on a 1920-wide screen
    // first fits at divisor 3, which gives code -1.
    for (int i = 1; i <= 10; ++i) {
        const QSize client = i == 1 ? QSize(width, height) : QSize(width / i, height / i);
        const QSize grown = WindowSizeForClient(client, m);
        if (top + grown.height() < m.screenHeight - m.captionHeight &&
            left + grown.width() < m.screenWidth - m.captionHeight) {
            chosen = 2 - i;
            break;
        }
    }
    // Code -1 (1:3) is used when nothing fits or only a divisor of 4 or more fits.
    if (chosen < -1 || chosen == 2)
        chosen = -1;
    return chosen;
}

std::array<std::string, 7> StatsLines(const StatsInput& in)
{
    // The divisor 3276.8 and the factor f turn map values into the printed figures. The mark
    // follows a different threshold (0.001) than the factor (0.1).
    const double f = in.scale > 0.1 ? in.scale : 1;
    const char* mark = in.scale > 0.001 ? "\"" : "px";
    std::array<std::string, 7> l;
    l[0] = CFormat("Min FWHM:    %5.2f%s", in.mapMin / 3276.8 * f, mark);
    l[1] = CFormat("Max FWHM:    %5.2f%s", in.mapMax / 3276.8 * f, mark);
    const double root = std::sqrt(double(in.mapMax) * in.mapMax - double(in.mapMin) * in.mapMin);
    // The line shows N/A when the minimum is 0.01 or less, or when max < min makes the square root
    // NaN.
    if (in.mapMin > 0.01 && std::isfinite(root))
        l[2] = CFormat("Curvature:  %5.1f%%", root / 3276.75 * 10);
    else
        l[2] = "Curvature:     N/A";
    l[3] = CFormat("Tilt in X:  %+5.1f%s", in.width * in.coeffs[0] * f, mark);
    l[4] = CFormat("Tilt in Y:  %+5.1f%s", in.height * in.coeffs[1] * f, mark);
    // The collimation figure is the distance of the axis from the image centre, where the centre
    // uses integer halves.
    const double dx = in.width / 2 - in.axisX, dy = in.height / 2 - in.axisY;
    l[5] = CFormat("Collimation: %2.1f%s", std::sqrt(dx * dx + dy * dy) * (in.scale > 0.001 ? in.scale : 1), mark);
    l[6] = CFormat("Stars Used: %5d", in.starCount);
    return l;
}

std::string StarTipText(const ImageHeader* copy, int column, int row, double scale)
{
    ImageAnalyzer analyzer;
    Rect box{};
    double peak = 0, fwhm = 0, background = 0, x = 0, y = 0, aspect = 0;
    // Either measurement failing, or a peak that truncates to 0 or less, gives "N/A".
    if (!analyzer.MeasureStarAdaptive(copy, column, row, &box, &peak, &fwhm, &background) ||
        !analyzer.MeasureFwhm(copy, &box, &x, &y, &fwhm, &aspect, &peak, &background, 10, true, copy, 1.0545526f) ||
        int(peak) <= 0)
        return "N/A";
    if (scale <= 0.01)
        return CFormat("FWHM=%0.2lfpx, Aspect=%0.lf%%, Peak=%dadu", fwhm, aspect, int(peak));
    return CFormat("FWHM=%0.2lf\", Aspect=%0.lf%%, Peak=%dadu", fwhm * scale, aspect, int(peak));
}
