/*
 * Gathers the stars measured in one or more images of the same size into the collection's five
 * parallel arrays, and checks how they cover the field. AddImage checks the image size. It then
 * searches a grey copy of a colour image, or takes over a matching earlier search, filters the
 * list with medianFWHM and medianBlocks, and hands it to AddStars. AddStars keeps the stars inside
 * a 3-pixel margin, stores their offsets from the image centre and widens the FWHM range. The
 * first successful AddImage fixes width and height, which later images must match and
 * ValidateStars falls back on.
 */
#include "engine/analysis/star_coll.h"

#include "engine/analysis/curvature_model.h"
#include "engine/image/user_messages.h"
#include "engine/image/image_operations.h"
#include "engine/measure/star_search.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>

namespace {

// Stars closer than this to any image border are not kept.
constexpr double kBorderMargin = 3.0;

// extractStars parameters of the collection: as many stars as the image measurement asks for.
constexpr int kWantedStars = 3000;
// Widest star the search accepts; Matches is given it too, so a taken-over search must have used
// the same limit.
constexpr int kMaxStarWidth = 30;

// Grid of the coverage check.
constexpr int kGridCells = 7;

// Returns newCount entries holding the first oldCount entries of old (none when old is null); the
// rest are left for the caller to fill, so oldCount must not exceed newCount.
template <typename T>
std::unique_ptr<T[]> GrowCopy(const std::unique_ptr<T[]>& old, int oldCount, int64_t newCount)
{
    std::unique_ptr<T[]> grown(new T[newCount]);
    if (old)
        std::copy(old.get(), old.get() + oldCount, grown.get());
    return grown;
}

}  // namespace

StarColl::StarColl() { std::fill(std::begin(termFlags), std::end(termFlags), 1); }

StarColl::~StarColl() = default;

int StarColl::AddImage(const ImageHeader* image, ProgressControl* progress, const StarSearch* search)
{
    const char* step = "Enter";
    ImagePtr grey;
    std::unique_ptr<StarRecord[]> list;
    try {
        lastError.clear();
        // The size is checked only once the collection has one; e.g. a 4000 x 2999 image after
        // 4000 x 3000 ones is refused before any search.
        if (image && width != 0 && height != 0 && (width != image->width || height != image->height)) {
            lastError = "Images must have the same dimensions";
            return -1;
        }

        ImageAnalyzer analyzer;
        analyzer.snThreshold = snThreshold;
        const ImageHeader* source = image;
        // A colour image is searched through its grey copy, owned by grey; the original image
        // still goes to Matches and AddStars.
        if (image && image->nChannels > 1) {
            grey.reset(ToGrayscale(image));
            source = grey.get();
        }

        step = "extractStars";
        int count = kWantedStars;
        StarRecord* found = nullptr;
        bool ok = false;
        if (source) {
            Rect area{1, 1, source->width - 1, source->height - 1};
            if (search && search->Matches(image, area, kWantedStars, kMaxStarWidth, true, snThreshold)) {
                // The same search has been made: its list is taken over.
                ok = search->found;
                count = int(search->stars.size());
                if (ok) {
                    // At least one record is allocated, so a successful search with no stars still
                    // yields an array; its count of 0 then fails below.
                    found = new StarRecord[search->stars.empty() ? 1 : search->stars.size()];
                    std::copy(search->stars.begin(), search->stars.end(), found);
                }
            } else {
                ok = analyzer.extractStars(source, &count, &found, kMaxStarWidth, &area, true, nullptr, progress);
            }
        }
        // On success list takes the records, so every later return or exception releases them.
        list.reset(ok ? found : nullptr);
        if (!ok || count <= 0) {
            lastError = "No stars found";
            return -1;
        }

        step = "medianFWHM";
        // Both filters take count by address; the count left after them is what AddStars receives.
        analyzer.medianFWHM(list.get(), &count);
        step = "medianBlocks";
        analyzer.medianBlocks(source, list.get(), &count);

        step = "addStars";
        if (count > 0)
            AddStars(image, list.get(), count);
        if (width == 0 || height == 0) {
            width = image->width;
            height = image->height;
        }

        step = "deAlloc";
        list.reset();
        grey.reset();
        return 1;
    } catch (const std::exception& e) {
        ReportCriticalError("StarColl::AddImage", step, e.what());
    } catch (...) {
        ReportCriticalError("StarColl::AddImage", step);
    }
    // The grey copy and the star list are released with their owners; stars added before the
    // failure stay.
    return 1;
}

int StarColl::AddStars(const ImageHeader* image, const StarRecord* records, int n)
{
    const char* step = "Enter";
    try {
        if (!image || !records || n < 0)
            n = 0;
        // The sum is taken in 64 bits so it cannot overflow; past INT32_MAX the throw is reported
        // and 0 returned with the collection untouched.
        const int64_t room = int64_t(starCount) + n;
        if (room > INT32_MAX)
            throw std::length_error("too many stars");

        // The new arrays are built completely before they replace the old ones, so a failure
        // leaves the collection as it was.
        auto newX = GrowCopy(offsetX, starCount, room);
        step = "newNY";
        auto newY = GrowCopy(offsetY, starCount, room);
        step = "newVV";
        auto newFwhm = GrowCopy(starFwhm, starCount, room);
        step = "newVV2";
        auto newR3 = GrowCopy(radiusCubed, starCount, room);
        step = "newSTARS";
        auto newStars = GrowCopy(stars, starCount, room);

        step = "compute";
        // New stars are appended after the old ones; the arrays have room for all n, but only the
        // first kept entries are filled.
        int kept = starCount;
        double lo = minFwhm, hi = maxFwhm;
        if (n > 0) {
            const int w = image->width, h = image->height;
            const int halfW = w / 2, halfH = h / 2;
            for (int i = 0; i < n; ++i) {
                const StarRecord& s = records[i];
                // Written as a negated range test so a NaN coordinate is rejected too; with width
                // 100, x must lie in [3, 97).
                if (!(s.x >= kBorderMargin && s.x < w - kBorderMargin && s.y >= kBorderMargin &&
                      s.y < h - kBorderMargin))
                    continue;
                // Offsets use the truncated half size: for width 101 they are measured from x =
                // 50.
                const double dx = s.x - halfW;
                const double dy = s.y - halfH;
                newStars[kept] = s;
                newX[kept] = dx;
                newY[kept] = dy;
                newFwhm[kept] = s.fwhm;
                newR3[kept] = RadiusCubed(dx * dx + dy * dy);
                lo = std::min(lo, s.fwhm);
                hi = std::max(hi, s.fwhm);
                ++kept;
            }
        }

        // Moving unique_ptrs cannot throw, so the five arrays, the count and the range change
        // together.
        offsetX = std::move(newX);
        offsetY = std::move(newY);
        starFwhm = std::move(newFwhm);
        radiusCubed = std::move(newR3);
        stars = std::move(newStars);
        starCount = kept;
        minFwhm = lo;
        maxFwhm = hi;
        return starCount;
    } catch (const std::exception& e) {
        ReportCriticalError("StarColl::AddStars", step, e.what());
    } catch (...) {
        ReportCriticalError("StarColl::AddStars", step);
    }
    return 0;
}

int StarColl::ValidateStars(const ImageHeader* image, unsigned k)
{
    const int w = image ? image->width : width;
    const int h = image ? image->height : height;
    // Images narrower or lower than the grid get one-pixel cells (all in the first cells).
    const int cellW = std::max(w / kGridCells, 1);
    const int cellH = std::max(h / kGridCells, 1);

    int64_t cells[kGridCells][kGridCells] = {};
    if (offsetX && offsetY) {
        for (int i = 0; i < starCount; ++i) {
            // Adding the half size back gives the pixel position; clamping puts stars beyond the
            // grid into the edge cells.
            const int col = std::clamp(TruncToInt(std::floor((w / 2 + offsetX[i]) / cellW)), 0, kGridCells - 1);
            const int row = std::clamp(TruncToInt(std::floor((h / 2 + offsetY[i]) / cellH)), 0, kGridCells - 1);
            ++cells[row][col];
        }
    }
    int sparse = 0;
    for (const auto& row : cells)
        for (int64_t c : row)
            if (c < int64_t(k))
                ++sparse;
    if (sparse == 0)
        return 1;
    // 49 cells times 2 times k: with k = 5, fewer than 490 stars gives 0; with k = 0 no cell is
    // short and 1 was already returned.
    if (int64_t(starCount) < int64_t(kGridCells) * kGridCells * 2 * int64_t(k))
        return 0;
    return -1;
}

void StarColl::FreeStars()
{
    // Only the arrays are released; starCount and the FWHM range keep their values.
    offsetX.reset();
    offsetY.reset();
    starFwhm.reset();
    radiusCubed.reset();
    stars.reset();
}
