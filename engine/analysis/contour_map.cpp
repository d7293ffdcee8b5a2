#include "engine/analysis/contour_map.h"

#include "engine/image/image_operations.h"
#include "engine/image/saturating_cast.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Label placement: a segment's midpoint must lie more than kNearEdge pixels from the left and top
// edges and at least kFarEdge from the right and bottom ones.
constexpr int kNearEdge = 10;
constexpr int kFarEdge = 50;
// Labels are drawn this far up and left of their point.
constexpr int kLabelOffset = 10;
constexpr int64_t kNoCandidate = 2147483647;

// The CONREC case of a triangle from the signs (-1, 0, +1, offset by 1) of its corner, the cell
// centre and the next corner. 0: no line; 1..3: along an edge (1: corner-centre, 2: centre-next,
// 3: next-corner); 4..6: from a vertex to the opposite side (4: corner to centre-next, 5: centre to
// next-corner, 6: next to corner-centre); 7..9: between two sides (7: corner-centre and
// centre-next, 8: centre-next and next-corner, 9: next-corner and corner-centre).
constexpr int kCase[3][3][3] = {
    {{0, 0, 8}, {0, 2, 5}, {7, 6, 9}},
    {{0, 3, 4}, {1, 3, 1}, {4, 3, 0}},
    {{9, 6, 7}, {5, 2, 0}, {8, 0, 0}},
};

struct Candidate {
    int64_t measure = kNoCandidate;
    int x = 0, y = 0;
};

struct Labels {
    std::vector<Candidate> diagonal, antiDiagonal;
};

class ContourDrawer {
public:
    ContourDrawer(ImageHeader* out, const std::vector<double>& z, Labels& labels)
        : out_(out), z_(z), labels_(labels), values_(size_t(std::max(out->nChannels, 1)), 0)
    {
        values_[0] = 65535;
        w_ = out->width;
        h_ = out->height;
    }

    int topLevel = 0;

    // The segments of level k in the cell with top-left corner (x, y) and corner values d1 (x, y),
    // d2 (x + 1, y), d3 (x + 1, y + 1), d4 (x, y + 1).
    void Cell(int x, int y, int k, double d1, double d2, double d3, double d4)
    {
        const double zk = z_[size_t(k)];
        double h[5], xh[5], yh[5];
        int sh[5];
        h[1] = d1 - zk;
        h[2] = d2 - zk;
        h[3] = d3 - zk;
        h[4] = d4 - zk;
        h[0] = 0.25 * (h[1] + h[2] + h[3] + h[4]);
        xh[0] = x + 0.5;
        yh[0] = y + 0.5;
        xh[1] = x;
        yh[1] = y;
        xh[2] = x + 1;
        yh[2] = y;
        xh[3] = x + 1;
        yh[3] = y + 1;
        xh[4] = x;
        yh[4] = y + 1;
        for (int m = 0; m < 5; ++m)
            sh[m] = int(h[m] > 0) - int(h[m] < 0);

        auto xsect = [&](int p1, int p2) { return (h[p2] * xh[p1] - h[p1] * xh[p2]) / (h[p2] - h[p1]); };
        auto ysect = [&](int p1, int p2) { return (h[p2] * yh[p1] - h[p1] * yh[p2]) / (h[p2] - h[p1]); };

        for (int m = 1; m <= 4; ++m) {
            const int m1 = m, m2 = 0, m3 = m == 4 ? 1 : m + 1;
            double x1, y1, x2, y2;
            switch (kCase[sh[m1] + 1][sh[m2] + 1][sh[m3] + 1]) {
            case 1:
                x1 = xh[m1], y1 = yh[m1], x2 = xh[m2], y2 = yh[m2];
                break;
            case 2:
                x1 = xh[m2], y1 = yh[m2], x2 = xh[m3], y2 = yh[m3];
                break;
            case 3:
                x1 = xh[m3], y1 = yh[m3], x2 = xh[m1], y2 = yh[m1];
                break;
            case 4:
                x1 = xh[m1], y1 = yh[m1], x2 = xsect(m2, m3), y2 = ysect(m2, m3);
                break;
            case 5:
                x1 = xh[m2], y1 = yh[m2], x2 = xsect(m3, m1), y2 = ysect(m3, m1);
                break;
            case 6:
                x1 = xh[m3], y1 = yh[m3], x2 = xsect(m1, m2), y2 = ysect(m1, m2);
                break;
            case 7:
                x1 = xsect(m1, m2), y1 = ysect(m1, m2), x2 = xsect(m2, m3), y2 = ysect(m2, m3);
                break;
            case 8:
                x1 = xsect(m2, m3), y1 = ysect(m2, m3), x2 = xsect(m3, m1), y2 = ysect(m3, m1);
                break;
            case 9:
                x1 = xsect(m3, m1), y1 = ysect(m3, m1), x2 = xsect(m1, m2), y2 = ysect(m1, m2);
                break;
            default:
                continue;
            }
            Segment(k, x1, y1, x2, y2);
        }
    }

private:
    void Segment(int k, double x1, double y1, double x2, double y2)
    {
        topLevel = std::max(topLevel, k);
        const int px1 = TruncToInt(x1 + 0.5), py1 = TruncToInt(y1 + 0.5);
        const int px2 = TruncToInt(x2 + 0.5), py2 = TruncToInt(y2 + 0.5);
        if (std::abs(px2 - px1) <= 1 && std::abs(py2 - py1) <= 1) {
            // A segment inside one cell: the line up to (not including) its end is its first
            // pixel, or nothing when both ends round to one pixel.
            if ((px1 != px2 || py1 != py2) && px1 >= 0 && px1 < w_ && py1 >= 0 && py1 < h_)
                for (size_t c = 0; c < values_.size(); ++c)
                    Row16(out_, py1, int(c))[px1] = values_[c];
        } else {
            DrawImageLine(out_, px1, py1, px2, py2, values_.data());
        }

        const int mx = TruncToInt((x1 + x2) / 2), my = TruncToInt((y1 + y2) / 2);
        if (!(mx > kNearEdge && mx <= w_ - kFarEdge && my > kNearEdge && my <= h_ - kFarEdge))
            return;
        const int64_t W = w_, H = h_;
        const int halfW = w_ / 2, halfH = h_ / 2;
        const bool odd = (k & 1) != 0;

        Candidate& main = labels_.diagonal[size_t(k)];
        const int64_t d1 = std::llabs(my * W - mx * H);
        const bool lowerRight = my >= halfH && mx >= halfW, upperLeft = my <= halfH && mx <= halfW;
        if (d1 < main.measure && (odd ? lowerRight : upperLeft))
            main = Candidate{d1, mx, my};

        Candidate& anti = labels_.antiDiagonal[size_t(k)];
        const int64_t d2 = std::llabs(W * (H - my) - mx * H);
        const bool upperRight = my <= halfH && mx >= halfW, lowerLeft = my >= halfH && mx <= halfW;
        if (d2 < anti.measure && (odd ? lowerLeft : upperRight))
            anti = Candidate{d2, mx, my};
    }

    ImageHeader* out_;
    const std::vector<double>& z_;
    Labels& labels_;
    std::vector<uint16_t> values_;
    int w_ = 0, h_ = 0;
};

}  // namespace

ImageHeader* DrawContours(const ImageHeader* image, double start, double step, int levels, int* topLevel)
{
    if (topLevel)
        *topLevel = 0;
    if (!image)
        return nullptr;
    ImagePtr out(CloneImage(image));
    if (!out || !out->imageData || out->depth != kDepth16U)
        return out.release();
    const int w = image->width, h = image->height;
    if (levels < 1 || w < 2 || h < 2)
        return out.release();

    std::vector<double> z(static_cast<size_t>(levels));
    for (int k = 0; k < levels; ++k)
        z[size_t(k)] = start + k * step;
    const double zFirst = z.front(), zLast = z.back();
    // Levels that are not ascending numbers are scanned one by one for every cell.
    const bool ascending = step > 0 && std::isfinite(start) && std::isfinite(zLast);

    Labels labels;
    labels.diagonal.resize(size_t(levels));
    labels.antiDiagonal.resize(size_t(levels));
    ContourDrawer drawer(out.get(), z, labels);

    // For ascending levels, the levels a cell crosses follow from two tables over the 16-bit
    // values: the first level at or above its minimum, the last at or below its maximum.
    std::vector<int32_t> firstAtOrAbove, lastAtOrBelow;
    if (ascending) {
        firstAtOrAbove.resize(65536);
        lastAtOrBelow.resize(65536);
        int below = 0, atOrBelow = 0;
        for (int v = 0; v < 65536; ++v) {
            while (below < levels && z[size_t(below)] < v)
                ++below;
            while (atOrBelow < levels && z[size_t(atOrBelow)] <= v)
                ++atOrBelow;
            firstAtOrAbove[size_t(v)] = below;
            lastAtOrBelow[size_t(v)] = atOrBelow - 1;
        }
    }
    std::vector<uint16_t> colMin(static_cast<size_t>(w)), colMax(static_cast<size_t>(w));

    for (int y = h - 2; y >= 0; --y) {
        const uint16_t* r0 = Row16(image, y, 0);
        const uint16_t* r1 = Row16(image, y + 1, 0);
        if (ascending) {
            for (int x = 0; x < w; ++x) {
                colMin[size_t(x)] = std::min(r0[x], r1[x]);
                colMax[size_t(x)] = std::max(r0[x], r1[x]);
            }
            for (int x = 0; x < w - 1; ++x) {
                const uint16_t lo = std::min(colMin[size_t(x)], colMin[size_t(x) + 1]);
                const uint16_t hi = std::max(colMax[size_t(x)], colMax[size_t(x) + 1]);
                const int kFirst = firstAtOrAbove[lo], kLast = lastAtOrBelow[hi];
                for (int k = kFirst; k <= kLast; ++k)
                    drawer.Cell(x, y, k, r0[x], r0[x + 1], r1[x + 1], r1[x]);
            }
            continue;
        }
        for (int x = 0; x < w - 1; ++x) {
            const uint16_t a = r0[x], b = r0[x + 1], c = r1[x + 1], d = r1[x];
            const double dmin = std::min(std::min(a, b), std::min(c, d));
            const double dmax = std::max(std::max(a, b), std::max(c, d));
            if (!(zFirst <= dmax && dmin <= zLast))
                continue;
            for (int k = 0; k < levels; ++k)
                if (dmin <= z[size_t(k)] && z[size_t(k)] <= dmax)
                    drawer.Cell(x, y, k, a, b, c, d);
        }
    }

    const int top = drawer.topLevel;
    const TextFont font = TextFont::FromPointSize("Sans Serif", 180);
    const ColorRef red = MakeColorRef(255, 0, 0);
    for (int k = 0; k < levels; ++k) {
        for (const Candidate* cand : {&labels.diagonal[size_t(k)], &labels.antiDiagonal[size_t(k)]}) {
            if (cand->measure == kNoCandidate)
                continue;
            char text[16];
            std::snprintf(text, sizeof text, "%d%%", top - k + 1);
            StampText(out.get(), text, cand->x - kLabelOffset, cand->y - kLabelOffset, red, font);
        }
    }
    if (topLevel)
        *topLevel = top;
    return out.release();
}
