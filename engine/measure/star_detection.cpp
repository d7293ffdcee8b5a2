// Star detection: a scan for local maxima that look like stars, then a measurement of each
// candidate in order of brightness, then the overlap rule with refill.
#include "engine/image/image_operations.h"
#include "engine/image/numeric_helpers.h"
#include "engine/image/saturating_cast.h"
#include "engine/measure/engine_hooks.h"
#include "engine/measure/image_analyzer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

namespace {

constexpr size_t kMaxCandidates = 1000000;

// The smoothed copy of an image, made on other threads while the caller goes on (its workers call
// no hook and change no setting), or here when no thread can be had or the plain smoothing is
// asked for. What is not taken is waited for and freed.
class SmoothingAhead {
public:
    SmoothingAhead(const ImageHeader* image, bool plain)
    {
        if (!plain) {
            try {
                pending_ = std::async(std::launch::async, [image] { return GaussianSmooth(image); });
                return;
            } catch (const std::system_error&) {
                // no thread to be had: smoothed here
            }
        }
        ready_.reset(plain ? GaussianSmoothPlain(image) : GaussianSmooth(image));
    }
    ~SmoothingAhead()
    {
        if (pending_.valid()) {
            try {
                ImagePtr(pending_.get());
            } catch (...) {
            }
        }
    }
    SmoothingAhead(const SmoothingAhead&) = delete;
    SmoothingAhead& operator=(const SmoothingAhead&) = delete;

    // The smoothed copy (null when it could not be made), waiting for it.
    ImagePtr Take()
    {
        if (pending_.valid())
            ready_.reset(pending_.get());
        return std::move(ready_);
    }

private:
    std::future<ImageHeader*> pending_;
    ImagePtr ready_;
};

// Sets the rectangle [left, right) x [top, bottom), clamped to the image, to 0 in plane 0.
void ZeroRect(ImageHeader* img, int left, int top, int right, int bottom)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, img->width);
    bottom = std::min(bottom, img->height);
    if (right <= left || bottom <= top)
        return;
    for (int y = top; y < bottom; ++y)
        std::memset(Row16(img, y, 0) + left, 0, size_t(right - left) * 2);
}

// The scan copy: plane 0 of the input as the candidate scan sees it, with the surroundings of every
// examined candidate cleared. While row y is scanned, reads reach at most `back` rows above it and
// clearings that can still matter at most `ahead` rows below it, so only a ring of rows around y is
// kept, copied from the input as the scan advances; clearings of rows that have left the ring can
// no longer be read. A ring as tall as the image is a plain full copy.
class ScanCopy {
public:
    ScanCopy(const ImageHeader* source, int ringRows, int firstRow, int ahead)
        : source_(source), width_(source->width), height_(source->height),
          rows_(std::clamp(ringRows, 1, source->height)), ahead_(ahead), next_(std::max(firstRow, 0)),
          ring_(size_t(rows_) * size_t(width_))
    {
    }

    // Makes rows up to y + ahead (within the image) resident.
    void Advance(int y)
    {
        const int last = std::min(height_ - 1, y + ahead_);
        for (; next_ <= last; ++next_)
            std::memcpy(Row(next_), Row16(source_, next_, 0), size_t(width_) * 2);
    }

    uint16_t* Row(int y) { return ring_.data() + size_t(y % rows_) * size_t(width_); }

    // Sets [left, right) x [top, bottom), clamped to the image, to 0 in the resident rows.
    void Zero(int left, int top, int right, int bottom)
    {
        left = std::max(left, 0);
        right = std::min(right, width_);
        top = std::max({top, 0, next_ - rows_});
        bottom = std::min(bottom, next_);
        if (right <= left)
            return;
        for (int y = top; y < bottom; ++y)
            std::memset(Row(y) + left, 0, size_t(right - left) * 2);
    }

private:
    const ImageHeader* source_;
    int width_, height_, rows_, ahead_;
    int next_;  // first row not yet copied
    std::vector<uint16_t> ring_;
};

bool g_plainScan = false;

// (int)(1.1 x n), kept within int for the largest counts a caller can ask for.
int TenPercentMore(int n)
{
    return TruncToInt(1.1 * n);
}

}  // namespace

void SetPlainCandidateScan(bool plain)
{
    g_plainScan = plain;
}

bool ImageAnalyzer::extractStars(const ImageHeader* image, int* count, StarRecord** stars, int maxWidth, Rect* area,
                                 bool refill, float* backgroundOut, ProgressControl* progress)
{
    if (!image || !image->imageData || image->depth != kDepth16U || !count || !stars)
        return false;
    const int width = image->width, height = image->height;
    const int saturation = GetSaturationLevel();
    if (progress) {
        progress->SetRange(0, static_cast<uint16_t>(2 * height));
        progress->SetPos(0);
    }

    // The smoothed copy is read only when the candidates are measured: it is made while the
    // background is found and the candidates are scanned for, which read the image itself.
    SmoothingAhead smoothing(image, plainSmoothing);

    Rect rect = area ? *area : Rect{width / 10, height / 10, width - width / 10, height - height / 10};
    const int bg = static_cast<uint16_t>(SafeBackgroundLevel(image, rect));
    if (backgroundOut)
        *backgroundOut = static_cast<float>(bg);
    const int noise = g_SqrtTable[bg];
    const int nu = static_cast<int>(1.5 * noise);
    const int nu2 = 2 * nu;

    // ---- Candidate scan ------------------------------------------------------------------------
    // Rows read around the scanned row: the extent walks and the candidate box reach maxWidth + 3
    // rows up; clearings reach 3 x maxWidth + 6 rows down.
    const int reach = std::clamp(maxWidth, 0, std::max(width, height));  // no walk goes further
    const int back = reach + 8, ahead = 3 * reach + 12;
    const int firstRow = rect.top + 5;
    const int ringRows = g_plainScan ? height : back + ahead + 2;
    ScanCopy sc(image, ringRows, firstRow - back, ahead);
    std::vector<StarCandidate> candidates;
    candidates.reserve(500);
    bool full = false;
    for (int y = firstRow; y < rect.bottom - 5 && !full; ++y) {
        if (progress)
            progress->SetPos(y);
        sc.Advance(y);
        const uint16_t* row = sc.Row(y);
        const uint16_t* up = sc.Row(y - 1);
        const uint16_t* dn = sc.Row(y + 1);
        const uint16_t* up2 = sc.Row(y - 2);
        const uint16_t* dn2 = sc.Row(y + 2);
        const uint16_t* up3 = sc.Row(y - 3);
        const uint16_t* dn3 = sc.Row(y + 3);
        const uint16_t* up4 = sc.Row(y - 4);
        const uint16_t* dn4 = sc.Row(y + 4);
        // Cheapest necessary condition first: the ring level is never below the background, so
        // a sample not above bg + 2 nu cannot pass. Clearing only lowers samples, so a run of 32
        // that fails now cannot pass later either.
        const int floorLevel = bg + nu2;
        if (floorLevel >= 65535)
            continue;
        const uint16_t floor16 = static_cast<uint16_t>(floorLevel);
        const int xEnd = rect.right - 5;
        for (int x = rect.left + 5; x < xEnd; ++x) {
            while (!g_plainScan && x + 32 <= xEnd) {
                uint16_t highest = 0;
                for (int i = 0; i < 32; ++i)
                    highest = std::max(highest, row[x + i]);
                if (highest > floor16)
                    break;
                x += 32;
            }
            if (x >= xEnd)
                break;
            const int p = row[x];
            if (p <= floorLevel)
                continue;
            const int m = (int(up3[x - 1]) + up4[x] + dn4[x] + dn3[x + 1] + row[x - 4] + row[x + 4]) / 6;
            const int level = std::max(m, bg);
            if (p <= level + nu2)
                continue;
            const int edgeLevel = level + nu2, diagLevel = level + nu;
            const int e = (row[x - 1] > edgeLevel) + (row[x + 1] > edgeLevel) + (up[x] > edgeLevel) +
                          (dn[x] > edgeLevel) + (up[x - 1] > diagLevel) + (up[x + 1] > diagLevel) +
                          (dn[x - 1] > diagLevel) + (dn[x + 1] > diagLevel);
            if (e < 5)
                continue;
            const int drop = p - nu2;
            const int d = (drop >= row[x - 1]) + (drop >= row[x + 1]) + (drop >= up[x]) + (drop >= dn[x]) +
                          (drop >= up[x - 1]) + (drop >= up[x + 1]) + (drop >= dn[x - 1]) + (drop >= dn[x + 1]);
            if (d < 4)
                continue;
            const int s = (row[x + 1] >= row[x + 2] + nu2) + (row[x - 1] >= row[x - 2] + nu2) +
                          (dn[x] >= dn2[x] + nu2) + (up[x] >= up2[x] + nu2) + (dn[x + 1] >= dn2[x + 1] + nu2) +
                          (up[x + 1] >= up2[x + 1] + nu2) + (dn[x - 1] >= dn2[x - 1] + nu2) +
                          (up[x - 1] >= up2[x - 1] + nu2);
            if (s < 4)
                continue;
            // Signal to noise; a zero noise makes the ratio infinite, and p > bg here.
            if (nu > 0 && !(double(p - bg) / nu > snThreshold))
                continue;
            if (nu == 0 && !(std::numeric_limits<double>::infinity() > snThreshold))
                continue;

            // Extent above half maximum, walked on the scan copy.
            const int half = std::max(bg + (p - bg) / 2, bg);
            int L = x - 1, R = x + 1, T = y - 1, B = y + 1;
            for (int k = 0; L > 0 && row[L] > half && k <= maxWidth; ++k)
                --L;
            for (int k = 0; R < width && row[R] > half && k <= maxWidth; ++k)
                ++R;
            for (int k = 0; T > 0 && sc.Row(T)[x] > half && k <= maxWidth; ++k)
                --T;
            for (int k = 0; B < height && sc.Row(B)[x] > half && k <= maxWidth; ++k)
                ++B;
            const int hz = R - L, vt = B - T;
            const int extent = std::max(hz, vt);

            const int hb = extent / 2;
            const int bl = std::max(x - hb - 1, 0), br = std::min(x + hb + 1, width);
            const int bt = std::max(y - hb - 1, 0), bb = std::min(y + hb + 1, height);
            if (extent >= maxWidth || p >= saturation) {
                sc.Zero(bl, bt, br, bb);
                continue;
            }

            // Mean of the non-zero samples on the box border (corners counted twice).
            int64_t sum = 0;
            int n = 0;
            for (int j = bt; j < bb; ++j) {
                const uint16_t* r = sc.Row(j);
                if (r[bl]) { sum += r[bl]; ++n; }
                if (r[br - 1]) { sum += r[br - 1]; ++n; }
            }
            {
                const uint16_t* rt = sc.Row(bt);
                const uint16_t* rb = sc.Row(bb - 1);
                for (int i = bl; i < br; ++i) {
                    if (rt[i]) { sum += rt[i]; ++n; }
                    if (rb[i]) { sum += rb[i]; ++n; }
                }
            }
            if (n == 0)
                n = 1;
            const int borderMean = static_cast<int>(sum / n);
            if (borderMean == 0) {
                sc.Zero(x - (3 * hz) / 2, y - (3 * vt) / 2, x + (3 * hz) / 2, y + (3 * vt) / 2);
                continue;
            }

            unsigned excessCount;
            StarCandidate c;
            c.x = x;
            c.y = y;
            c.extent = extent;
            c.borderMean = borderMean;
            c.brightness = MeanExcess(image, x, y, extent, static_cast<unsigned>(borderMean), &excessCount);
            candidates.push_back(c);

            sc.Zero(TruncToInt(x - 1.5 * hz - 1), TruncToInt(y - 1.5 * vt - 1),
                    TruncToInt(x + 1.5 * hz + 1), TruncToInt(y + 1.5 * vt + 1));
            if (candidates.size() >= kMaxCandidates) {
                full = true;
                break;
            }
        }
    }

    // ---- After the scan ------------------------------------------------------------------------
    ImagePtr smooth = smoothing.Take();
    if (!smooth)
        throw std::bad_alloc();
    const int wanted = *count;
    int total = wanted;
    const int ncand = static_cast<int>(candidates.size());
    if (wanted < 0)
        total = ncand;
    if (ncand == 0) {
        if (progress)
            progress->SetPos(0);
        *count = 0;
        return false;
    }
    std::qsort(candidates.data(), candidates.size(), sizeof(StarCandidate), CompareCandidates);

    // The budget is (int)(1.1 x count) stars; more stars than candidates can never be accepted, so
    // the array needs no more places than that, however large a count is asked for.
    const int room = TenPercentMore(total);
    const int capacity = std::min(room, ncand + ncand / 10 + 1);
    std::unique_ptr<StarRecord[]> list(new StarRecord[std::max(capacity, 0)]);
    int budget = room;
    int pos = height;
    int step = 5 * (height / ncand);
    if (step == 0)
        step = 5;

    ImageHeader* meas = smooth.get();
    int next = 0;     // next candidate to measure
    int filled = 0;   // records in the list

    auto measurePass = [&]() {
        while (next < ncand && budget > 0) {
            const int index = next++;
            if (progress && index % 8 == 0) {
                progress->SetPos(pos);
                pos += step;
            }
            const StarCandidate& c = candidates[index];
            if (c.x >= 5 && c.y >= 5 && c.x <= width - 5 && c.y <= height - 5) {
                try {
                    const int e = std::max(c.extent, 1);
                    const Rect box{std::max(c.x - e, 0), std::max(c.y - e, 0), std::min(c.x + e, width),
                                   std::min(c.y + e, height)};
                    double x, y, fwhm, aspect, peak, background;
                    const bool ok = MeasureFwhm(meas, &box, &x, &y, &fwhm, &aspect, &peak, &background, 10, true,
                                                image, kSmoothingSigma);
                    bool accept = ok && fwhm >= 0.8 && fwhm < maxWidth && x > 3 && x < width - 3 && y > 3 &&
                                  y < height - 3;
                    if (accept) {
                        // Plain noise here (no factor 1.5); a zero noise gives an infinite ratio.
                        const double signal = peak - background;
                        const int localNoise = g_SqrtTable[TruncToSample(background)];
                        const double ratio = localNoise > 0 ? signal / localNoise
                                             : signal > 0   ? std::numeric_limits<double>::infinity()
                                             : signal < 0   ? -std::numeric_limits<double>::infinity()
                                                            : std::numeric_limits<double>::quiet_NaN();
                        accept = ratio > snThreshold;
                    }
                    if (accept && filled < capacity) {
                        StarRecord& s = list[filled++];
                        s.x = x;
                        s.y = y;
                        s.fwhm = fwhm;
                        s.aspect = aspect;
                        s.peak = static_cast<uint16_t>(peak);
                        s.background = static_cast<uint16_t>(background);
                        s.brightness = c.brightness;
                        ZeroRect(meas, TruncToInt(x - 1.5 * fwhm - 1), TruncToInt(y - 1.5 * fwhm - 1),
                                 TruncToInt(x + 1.5 * fwhm + 1), TruncToInt(y + 1.5 * fwhm + 1));
                        --budget;
                    }
                } catch (const std::bad_alloc&) {
                    throw;
                } catch (const std::exception&) {
                    // This candidate is dropped; the others are still measured.
                }
            }
            if (budget % 16 == 0)
                RunMessagePump();
        }
    };

    // Sorts by distance from the origin, farthest first, and keeps a star only when it lies farther
    // than the sum of the two FWHMs from the last kept star. Returns the number kept.
    auto overlapRule = [&]() {
        if (filled == 0)
            return 0;
        std::qsort(list.get(), filled, sizeof(StarRecord), CompareStarRadius);
        int kept = 1;
        for (int i = 1; i < filled; ++i) {
            const StarRecord& last = list[kept - 1];
            const StarRecord& s = list[i];
            const double dx = s.x - last.x, dy = s.y - last.y;
            const double minDistance = s.fwhm + last.fwhm;
            if (dx * dx + dy * dy > minDistance * minDistance)
                list[kept++] = s;
        }
        return kept;
    };

    measurePass();
    int kept = overlapRule();
    filled = kept;
    while (kept < wanted && next < ncand && refill) {
        budget = std::min(TenPercentMore(wanted - kept), room - kept);
        if (budget <= 0)
            break;
        measurePass();
        kept = overlapRule();
        filled = kept;
    }

    if (progress)
        progress->SetPos(0);
    *count = kept;
    *stars = list.release();
    return true;
}
