/*
 * Turns the six aberration boxes into a 41-entry term mask and back, reads numbers from header
 * lines, tests and derives paths, and does the two steps of one refresh. CorrectedImage makes the
 * picture, either copied or passed through the flattener with the flattener's own coefficients and
 * term flags. MeasureCorrectedImage then fits the curvature model to that picture. The functions
 * share no state.
 */
#include "views/correction_work.h"

#include "engine/analysis/star_coll.h"
#include "engine/image/image_operations.h"
#include "engine/measure/engine_hooks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

void GetTermMask(const CorrectionFlags& flags, int mask[41])
{
    // Entry 0 is never cleared, so it stays 1 whatever the flags. With only coma unchecked,
    // entries 6, 7, 17 and 18 become 0.
    std::fill(mask, mask + 41, 1);
    auto clear = [mask](std::initializer_list<int> entries) {
        for (int e : entries)
            mask[e] = 0;
    };
    if (!flags.tiltX)
        clear({1});
    if (!flags.tiltY)
        clear({2});
    if (!flags.astigmatism)
        clear({4, 5, 11, 12});
    if (!flags.coma)
        clear({6, 7, 17, 18});
    if (!flags.spherical)
        clear({8, 19});
    // Clearing 9 to 40 also covers the entries above 8 that the astigmatism, coma and spherical
    // boxes clear.
    if (!flags.higherOrder)
        std::fill(mask + 9, mask + 41, 0);
}

CorrectionFlags SetTermMask(const int mask[41])
{
    CorrectionFlags f;
    // Each of these six entries is cleared by one box alone, so SetTermMask(GetTermMask(f)) gives
    // back f.
    f.tiltX = mask[1] != 0;
    f.tiltY = mask[2] != 0;
    f.astigmatism = mask[4] != 0;
    f.coma = mask[6] != 0;
    f.spherical = mask[8] != 0;
    f.higherOrder = mask[9] != 0;
    return f;
}

double GetHeaderValue(const std::string* lines, int count, const std::string& key, double factor)
{
    for (int i = 0; lines && i < count; ++i) {
        const std::string& line = lines[i];
        if (line.size() < key.size())
            continue;
        const bool same = std::equal(key.begin(), key.end(), line.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
        const size_t eq = line.find('=');
        if (!same || eq == std::string::npos)
            continue;
        // Decimal text as the C locale reads it, whatever the user's locale.
        const char* p = line.c_str() + eq + 1;
        const char* end = line.c_str() + line.size();
        while (p < end && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        // from_chars takes no leading '+', so one is skipped.
        if (p < end && *p == '+')
            ++p;
        double v = 0;
        // from_chars reads the longest number at the front, so text after it is ignored. Text with
        // no number at its front gives 0.
        if (std::from_chars(p, end, v).ec != std::errc())
            v = 0;
        return v * factor;
    }
    return -1;
}

bool IsTiffPath(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == "tiff" || tail == ".tif";
}

std::string FlattenedTitle(const std::string& path)
{
    const size_t dot = path.rfind('.');
    // For "m31.fts" this gives "m31-qrvxFF.fit".
    return (dot == std::string::npos ? path : path.substr(0, dot)) + "-qrvxFF.fit";
}

// --- The work of one refresh -------------------------------------------------------------------

const char* const kFlattenerHistoryLine = " = HISTORY Quarvex Field Flattener";

ImagePtr CorrectedImage(const ImageHeader* image, StarColl* flattener, double power, ProgressControl* progress)
{
    if (!image)
        return nullptr;
    if (!flattener)
        return ImagePtr(CloneImage(image));
    // The power is a percentage and is passed on as a fraction: 100 becomes 1.0.
    return ImagePtr(flattener->ApplyFlattener(image, flattener->flattenerCoeffs, power * 0.01, false,
                                              flattener->termFlags, progress));
}

CorrectionMeasurement MeasureCorrectedImage(const ImageHeader* image, float snThreshold, ProgressControl* progress)
{
    CorrectionMeasurement m;
    if (!image)
        return m;
    StarColl coll;
    coll.snThreshold = snThreshold + 0.1f;
    // With no star found, the record stays unfitted.
    if (coll.AddImage(image, progress) < 1)
        return m;
    // The unique_ptr frees the returned array on every path out of the function.
    std::unique_ptr<double[]> c(coll.ComputeMatrix(nullptr));
    if (!c)
        return m;
    // The centre is read only after Recentre has run with the fitted coefficients.
    coll.Recentre(image, c.get());
    m.fitted = true;
    std::copy(c.get(), c.get() + 6, m.coeffs);
    m.axisX = int(coll.centreX);
    m.axisY = int(coll.centreY);
    m.starCount = coll.starCount;
    // Both ends are scaled by the same factor: a model minimum of 2 becomes 6553.5.
    m.mapMin = float(coll.modelMin * 3276.75);
    m.mapMax = float(coll.modelMax * 3276.75);
    return m;
}
