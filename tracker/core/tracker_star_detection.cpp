// The tracker's star detection: a scan of the unsmoothed image for local maxima with strict peak
// tests that stops once the budget of candidates is reached, a measurement of each candidate with
// the tracker's MeasureFwhm, and the overlap rule; then the list filter medianFWHM.
#include "engine/image/image_operations.h"
#include "engine/image/numeric_helpers.h"
#include "engine/measure/image_analyzer.h"
#include "tracker/core/tracker_analyzer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tracker {

namespace {

// The scan copy: the part of plane 0 that the scan of one area reads, in which every examined
// candidate's surroundings are cleared. Coordinates are the image's.
class ScanCopy {
public:
    ScanCopy(const ImageHeader* image, const Rect& area, int margin)
        : left_(std::max(area.left - margin, 0)), top_(std::max(area.top - margin, 0)),
          right_(std::min(area.right + margin, image->width)), bottom_(std::min(area.bottom + margin, image->height)),
          stride_(right_ - left_), data_(size_t(stride_) * size_t(bottom_ - top_))
    {
        for (int y = top_; y < bottom_; ++y)
            std::memcpy(&data_[size_t(y - top_) * stride_], Row16(image, y) + left_, size_t(stride_) * 2);
    }
    // The sample at (x, y); 0 outside the copied part.
    int At(int x, int y) const
    {
        if (x < left_ || x >= right_ || y < top_ || y >= bottom_)
            return 0;
        return data_[size_t(y - top_) * stride_ + size_t(x - left_)];
    }
    // Row y (inside the copied part) from column Left() on.
    const uint16_t* RowFrom(int y) const { return &data_[size_t(y - top_) * stride_]; }
    int Left() const { return left_; }
    // Sets [left, right) x [top, bottom) to 0, clamped to the copied part.
    void Zero(int left, int top, int right, int bottom)
    {
        left = std::max(left, left_);
        top = std::max(top, top_);
        right = std::min(right, right_);
        bottom = std::min(bottom, bottom_);
        for (int y = top; y < bottom && left < right; ++y)
            std::memset(&data_[size_t(y - top_) * stride_ + size_t(left - left_)], 0, size_t(right - left) * 2);
    }

private:
    int left_, top_, right_, bottom_;
    int stride_;
    std::vector<uint16_t> data_;
};

}  // namespace

bool ImageAnalyzer::extractStars(const ImageHeader* image, int* count, TrackerStarRecord** stars, int maxWidth,
                                 const Rect* area)
{
    if (!image || !image->imageData || image->depth != kDepth16U || !count || !stars)
        return false;
    const int budgetIn = *count;
    *count = 0;
    if (budgetIn <= 0)
        return false;
    const int width = image->width, height = image->height;
    Rect rect = area ? *area : Rect{width / 10, height / 10, width - width / 10, height - height / 10};
    const int bg = static_cast<uint16_t>(SafeBackgroundLevel(image, rect));
    const int noise = g_SqrtTable[bg];
    const int reach = std::clamp(maxWidth, 0, std::max(width, height));
    ScanCopy sc(image, rect, reach + 4);

    std::vector<StarCandidate> candidates;
    candidates.reserve(100);
    const size_t budget = size_t(budgetIn);
    // A sample at or below this level cannot be a candidate.
    const int floor = std::max(noise, bg + noise);
    for (int y = rect.top + 2; y < rect.bottom - 2 && candidates.size() < budget; ++y) {
        const uint16_t* row = sc.RowFrom(y);
        const int left = sc.Left();
        for (int x = rect.left + 2; x < rect.right - 2 && candidates.size() < budget; ++x) {
            const int p = row[x - left];
            if (p <= floor)
                continue;
            static constexpr int kInner[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
            static constexpr int kOuter[8][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}, {1, 2}, {1, -2}, {-1, 2}, {-1, -2}};
            bool peak = true;
            for (int k = 0; k < 8 && peak; ++k) {
                const int n = sc.At(x + kInner[k][0], y + kInner[k][1]);
                peak = p >= n + noise && n >= sc.At(x + kOuter[k][0], y + kOuter[k][1]);
            }
            if (!peak)
                continue;

            // Extent above half maximum.
            const int half = std::max(bg + (p - bg) / 2, bg);
            int L = x - 1, R = x + 1, T = y - 1, B = y + 1;
            for (int k = 0; L > 0 && sc.At(L, y) > half && k <= maxWidth; ++k)
                --L;
            for (int k = 0; R < width && sc.At(R, y) > half && k <= maxWidth; ++k)
                ++R;
            for (int k = 0; T > 0 && sc.At(x, T) > half && k <= maxWidth; ++k)
                --T;
            for (int k = 0; B < height && sc.At(x, B) > half && k <= maxWidth; ++k)
                ++B;
            const int hz = R - L, vt = B - T;
            const int extent = std::max(hz, vt);
            const int hb = extent / 2;
            const int bl = std::max(x - hb - 1, 0), br = std::min(x + hb + 1, width);
            const int bt = std::max(y - hb - 1, 0), bb = std::min(y + hb + 1, height);
            if (extent >= maxWidth) {
                sc.Zero(bl, bt, br, bb);
                continue;
            }

            // Mean of the non-zero samples on the box border (corners counted twice).
            int64_t sum = 0;
            int n = 0;
            auto add = [&](int v) {
                if (v) {
                    sum += v;
                    ++n;
                }
            };
            for (int j = bt; j < bb; ++j) {
                add(sc.At(bl, j));
                add(sc.At(br - 1, j));
            }
            for (int i = bl; i < br; ++i) {
                add(sc.At(i, bt));
                add(sc.At(i, bb - 1));
            }
            const int borderMean = static_cast<int>(sum / std::max(n, 1));
            if (borderMean == 0) {
                sc.Zero(x - (3 * hz) / 2, y - (3 * vt) / 2, x + (3 * hz) / 2, y + (3 * vt) / 2);
                continue;
            }
            // An elongated blob: only its centre is cleared.
            if (std::max(hz, vt) > 2 * std::min(hz, vt)) {
                sc.Zero(x - 1, y - 1, x + 1, y + 1);
                continue;
            }

            unsigned k = 0;
            const int b = MeanExcess(image, x, y, extent, static_cast<unsigned>(borderMean), &k);
            const int nb = g_SqrtTable[borderMean];
            if (b > 5 * nb && p - borderMean > 10 * nb &&
                int64_t(b) * k - borderMean - p > 5 * int64_t(p - borderMean)) {
                StarCandidate c;
                c.x = x;
                c.y = y;
                c.brightness = static_cast<uint16_t>(b);
                c.extent = extent;
                c.borderMean = borderMean;
                candidates.push_back(c);
            }
            sc.Zero(std::max(x - extent / 2 - 1, 0), std::max(y - extent / 2 - 1, 0),
                    std::min(x + extent / 2 + 1, width), std::min(y + extent / 2 + 1, height));
        }
    }
    if (candidates.empty())
        return false;
    std::qsort(candidates.data(), candidates.size(), sizeof(StarCandidate), CompareCandidates);

    // Never more stars than candidates, whatever the budget.
    const int room = static_cast<int>(std::min(budget, candidates.size()));
    std::unique_ptr<TrackerStarRecord[]> list(new TrackerStarRecord[size_t(room)]);
    int filled = 0;
    for (const StarCandidate& c : candidates) {
        if (filled >= room)
            break;
        if (c.x < 5 || c.y < 5 || c.x > width - 5 || c.y > height - 5)
            continue;
        const int e = c.extent;
        const Rect box{std::max(c.x - e, 0), std::max(c.y - e, 0), std::min(c.x + e, width), std::min(c.y + e, height)};
        double x, y, fwhm, aspect, peak, background;
        if (MeasureFwhm(image, &box, &x, &y, &fwhm, &aspect, &peak, &background, 5, true) && fwhm > 1.4 &&
            fwhm < maxWidth && x > 3 && x < width - 3 && y > 3 && y < height - 3) {
            TrackerStarRecord& s = list[filled++];
            s.x = x;
            s.y = y;
            s.fwhm = fwhm;
            s.peak = static_cast<uint16_t>(peak);
            s.background = static_cast<uint16_t>(background);
            s.brightness = s.peak;
        }
    }

    // Farthest from the origin first; a star is kept only when it lies clearly apart from the last
    // kept one (squared distance above four times the sum of the two FWHMs).
    int kept = 0;
    if (filled > 0) {
        std::sort(list.get(), list.get() + filled, [](const TrackerStarRecord& p, const TrackerStarRecord& q) {
            return p.x * p.x + p.y * p.y > q.x * q.x + q.y * q.y;
        });
        kept = 1;
        for (int i = 1; i < filled; ++i) {
            const TrackerStarRecord& last = list[kept - 1];
            const TrackerStarRecord& s = list[i];
            const double dx = s.x - last.x, dy = s.y - last.y;
            if (dx * dx + dy * dy > 4 * (s.fwhm + last.fwhm))
                list[kept++] = s;
        }
    }
    *count = kept;
    *stars = list.release();
    return true;
}

int ImageAnalyzer::medianFWHM(TrackerStarRecord* stars, int* count)
{
    const int n = *count;
    if (n <= 0 || !stars)
        return 0;
    std::qsort(stars, size_t(n), sizeof(TrackerStarRecord), CompareStarBrightness);
    int saturated = 0;
    while (saturated < n && stars[saturated].peak >= kListSaturation)
        ++saturated;
    if (n - saturated > n / 4)
        for (int i = 0; i < saturated; ++i)
            stars[i].fwhm = 0;
    for (int i = 0; i < n; ++i) {
        TrackerStarRecord& s = stars[i];
        const int excess = int(s.peak) - int(s.background);
        s.brightness = excess / (int(s.background) + 1);
        if (excess < 10 * g_SqrtTable[s.background])
            s.fwhm = 0;
    }
    std::sort(stars, stars + n, [](const TrackerStarRecord& p, const TrackerStarRecord& q) { return p.fwhm > q.fwhm; });
    int kept = 0;
    while (kept < n && stars[kept].fwhm >= 1.3)
        ++kept;
    *count = kept;
    return kept;
}

}  // namespace tracker
