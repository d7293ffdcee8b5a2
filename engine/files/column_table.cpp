/*
 * Describes each table column of an image record and turns a record into that column's cell text,
 * sort value, number or time, for the list and for the charts. The two tables hold rows of title,
 * column id, width units and alignment, each table ended by a row with id -1. The list functions
 * take the window's arcsecond switch. The chart functions take a record pointer and apply the
 * plate scale on their own terms. Each comparator sorts by one of three kinds of column: text
 * columns compare case-insensitively, the date column compares times, and value columns compare
 * numbers.
 */
#include "engine/files/column_table.h"

#include "engine/files/local_time.h"
#include "engine/image/c_number.h"
#include "engine/image/saturating_cast.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>

// Rows are in display order, not id order, and no row has id 2, 8 or 21. The -1 row ends every
// walk over the table, so FindColumnStruct stops there.
const ColumnInfo g_ColumnTable[kColumnCount + 1] = {
    {"Image File", 9, 3, 0},
    {"FWHM", 3, 1, 1},
    {"Aspect (%)", 4, 1, 1},
    {"Background (adu)", 5, 1, 1},
    {"Scale (\"/px)", 1, 1, 1},
    {"Folder", 10, 1, 0},
    {"Full Path", 0, 3, 0},
    {"Focal Length (mm)", 11, 1, 1},
    {"Pixel Size (um)", 12, 1, 1},
    {"Gain (e-/adu)", 7, 1, 1},
    {"Contrast Ratio", 13, 1, 1},
    {"Stars Used", 6, 1, 1},
    {"Altitude", 14, 1, 1},
    {"Date & Time", 15, 2, 1},
    {"Curvature", 19, 1, 1},
    {"Collimation", 16, 1, 1},
    {"Tilt in X", 17, 1, 1},
    {"Tilt in Y", 18, 1, 1},
    {"Air Mass", 20, 1, 1},
    {"Exposure", 22, 1, 1},
    {"Bin Mode", 23, 1, 1},
    {"Temperature", 24, 1, 1},
    {"", -1, 0, 0},
};

// The list table without its three text rows (ids 9, 10 and 0), which gives 22 - 3 = 19 rows
// before the -1 end row.
const ColumnInfo g_ChartColumnTable[kChartColumnCount + 1] = {
    {"FWHM", 3, 1, 1},
    {"Aspect (%)", 4, 1, 1},
    {"Background (adu)", 5, 1, 1},
    {"Scale (\"/px)", 1, 1, 1},
    {"Focal Length (mm)", 11, 1, 1},
    {"Pixel Size (um)", 12, 1, 1},
    {"Gain (e-/adu)", 7, 1, 1},
    {"Contrast Ratio", 13, 1, 1},
    {"Stars Used", 6, 1, 1},
    {"Altitude", 14, 1, 1},
    {"Date & Time", 15, 2, 1},
    {"Curvature", 19, 1, 1},
    {"Collimation", 16, 1, 1},
    {"Tilt in X", 17, 1, 1},
    {"Tilt in Y", 18, 1, 1},
    {"Air Mass", 20, 1, 1},
    {"Exposure", 22, 1, 1},
    {"Bin Mode", 23, 1, 1},
    {"Temperature", 24, 1, 1},
    {"", -1, 0, 0},
};

// Seven ids followed by the -1 end marker, and each id has a row in g_ColumnTable.
const int kDefaultColumns[8] = {9, 3, 4, 5, 13, 14, 15, -1};

// Starts at 0, which is the Full Path text column.
int g_SortColumnId = 0;

// Linear search up to the end row. For example, id 3 gives index 1 and id 2 gives -1.
int FindColumnStruct(int columnId)
{
    for (int i = 0; g_ColumnTable[i].columnId >= 0; ++i)
        if (g_ColumnTable[i].columnId == columnId)
            return i;
    return -1;
}

// Example: altitude 90 gives z 0 and c 1, so the denominator is just above 1 and the air mass is
// about 1.
bool RozenbergAirMass(double altitude, double& airMass)
{
    const double z = 90 - altitude;
    const double c = std::cos(z * 0.017453292);
    const double denominator = c + 0.025 * std::exp(-11 * c);
    // Written as a negated comparison so that a NaN denominator also fails, because every
    // comparison with NaN is false.
    if (!(std::fabs(denominator) > 0.0001))
        return false;
    airMass = 1 / denominator;
    return true;
}

// Below an altitude of about -6.08 the base of pow is negative with a non-integer exponent, so the
// result is NaN and the guard returns false.
bool KastenYoungAirMass(double altitude, double& airMass)
{
    const double z = 90 - altitude;
    const double denominator = std::cos(z * 0.017453292) + 0.50572 * std::pow(96.07995 - z, -1.6364);
    if (!(std::fabs(denominator) > 0.0001))
        return false;
    airMass = 1 / denominator;
    return true;
}

namespace {

// Degrees, minutes and seconds, each truncated toward zero; the degree sign is U+00BA. The altitude
// comes from an image header: a value beyond any sky saturates instead of overflowing.
std::string AltitudeText(float altitude)
{
    // Example: 45.5 gives d 45, m 30 and s 0. For -10.25, m truncates to -15 and prints with its
    // sign.
    const double a = altitude;
    const int d = TruncToInt(a);
    const int m = TruncToInt((a - d) * 60);
    const int s = TruncToInt(a * 3600 - d * 3600.0 - m * 60.0);
    return CFormat("%+02d\xC2\xBA %02d' %02d\"", d, m, s);
}

// The stored time shifted back by the zone's bias and shown with the locale's date and time.
std::string DateText(int64_t t)
{
    // When the shifted time cannot be converted the result is empty text. strftime returns 0 when
    // the buffer is too small, which also gives empty text.
    const std::time_t shown = std::time_t(t - TimeZoneBias());
    std::tm tm{};
    if (!localtime_r(&shown, &tm))
        return std::string();
    char buffer[256];
    size_t n = std::strftime(buffer, sizeof buffer, "%c", &tm);
    return std::string(buffer, n);
}

// Offsets in pixels (collimation, tilts) in arcseconds when the scale is known.
std::string OffsetText(float value, float scale, bool inArcsecs)
{
    // A scale of 0 or less keeps pixels even when arcseconds are asked for.
    if (inArcsecs && scale > 0)
        return CFormat("%0.1f\"", double(value * scale));
    return CFormat("%0.1fpx", double(value));
}

std::string UpperCase(std::string s)
{
    // The cast to unsigned char keeps bytes above 127 inside toupper's defined range.
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// These are Full Path, Image File and Folder in the tables.
bool IsTextColumn(int id) { return id == 0 || id == 9 || id == 10; }

// Ids 1, 2, 8, 15 and 21 are not in these ranges, so both comparators treat them as equal unless
// they handle the id before this test.
bool IsValueColumn(int id)
{
    return (id >= 3 && id <= 7) || (id >= 11 && id <= 14) || (id >= 16 && id <= 20) || (id >= 22 && id <= 24);
}

template <typename T>
int CompareNumbers(T a, T b)
{
    // A NaN on either side gives 0, because neither comparison holds.
    return a > b ? 1 : a < b ? -1 : 0;
}

}  // namespace

// Empty text marks an unknown value, and each case has its own unknown test (above 0, at least 0,
// non-zero, or a kProp sentinel). Example: fwhm 2.5, scale 1.2 and inArcsecs give "3.00\"".
std::string ItemString(const ImageProp& p, int id, bool inArcsecs)
{
    switch (id) {
    case 0:
        return p.fullPath;
    case 1:
        return p.scale > 0 ? CFormat("%0.2f", double(p.scale)) : std::string();
    case 2:
        return p.headerScale > 0 ? CFormat("%0.2f", double(p.headerScale)) : std::string();
    case 3:
        if (!(p.fwhm > 0))
            return std::string();
        if (inArcsecs && p.scale > 0)
            return CFormat("%0.2f\"", double(p.fwhm * p.scale));
        return CFormat("%0.2fpx", double(p.fwhm));
    case 4:
        // The precision 0 rounds to a whole number, so 45.6 gives "46".
        return p.aspect >= 0 ? CFormat("%0.f", double(p.aspect)) : std::string();
    case 5:
        return p.background != 0 ? CFormat("%d", p.background) : std::string();
    case 6:
        return p.starCount != 0 ? CFormat("%u", p.starCount) : std::string();
    case 7:
        return p.gain >= 0 ? CFormat("%0.2f", double(p.gain)) : std::string();
    case 9:
        return p.fileName;
    case 10:
        return p.folder;
    case 11:
        return p.focalLength > 0 ? CFormat("%.f", double(p.focalLength)) : std::string();
    case 12:
        return p.pixelSize > 0 ? CFormat("%0.2f", double(p.pixelSize)) : std::string();
    case 13:
        return p.contrast > 0 ? CFormat("%0.2f", double(p.contrast)) : std::string();
    case 14:
        return p.altitude > kPropNoAltitude ? AltitudeText(p.altitude) : std::string();
    case 15:
        return p.dateTime > UnknownObservationTime() ? DateText(p.dateTime) : std::string();
    case 16:
        return p.collimation >= 0 ? OffsetText(p.collimation, p.scale, inArcsecs) : std::string();
    case 17:
        // Tilts may be negative, so the unknown case is the kPropNoTilt sentinel and above.
        return p.tiltX < kPropNoTilt ? OffsetText(p.tiltX, p.scale, inArcsecs) : std::string();
    case 18:
        return p.tiltY < kPropNoTilt ? OffsetText(p.tiltY, p.scale, inArcsecs) : std::string();
    case 19:
        return p.curvature >= 0 ? CFormat("%0.1f", double(p.curvature)) : std::string();
    case 20:
    // Ids 20 and 21 both show Rozenberg's air mass.
    case 21: {
        double airMass;
        if (p.altitude > kPropNoAltitude && RozenbergAirMass(p.altitude, airMass))
            return CFormat("%0.2lf", airMass);
        return std::string();
    }
    case 22:
        return p.exposure != 0 ? CFormat("%0.3lf", double(p.exposure)) : std::string();
    case 23:
        return p.binning != 0 ? CFormat("%0.lf", double(p.binning)) : std::string();
    case 24:
        return p.temperature != kPropNoTemperature ? CFormat("%0.1lf", double(p.temperature)) : std::string();
    default:
        return std::string();
    }
}

// Sort value for the list. Most cases return the stored field without an unknown test, and an id
// with no case gives -1.
float ItemValue(const ImageProp& p, int id, bool inArcsecs)
{
    switch (id) {
    case 1:
        return p.scale;
    case 2:
        return p.headerScale;
    case 3:
        // The FWHM is converted only above a scale of 0.01, a stricter test than the text's scale
        // > 0.
        return inArcsecs && p.scale > 0.01f ? p.fwhm * p.scale : p.fwhm;
    case 4:
        return p.aspect;
    case 5:
        // A negative background wraps to a large unsigned value before the float conversion.
        return float(uint32_t(p.background));
    case 6:
        return float(p.starCount);
    case 7:
        return p.gain;
    case 8:
        return p.needsRedraw ? 1.0f : 0.0f;
    case 11:
        return p.focalLength;
    case 12:
        return p.pixelSize;
    case 13:
        return p.contrast;
    case 14:
        // Altitudes below the horizon sort as 0.
        return p.altitude > -1e-8f ? p.altitude : 0.0f;
    case 16:
        // Scaled whether or not inArcsecs is set.
        return p.collimation * p.scale;
    case 17:
        return p.tiltX;
    case 18:
        return p.tiltY;
    case 19:
        return p.curvature;
    case 20:
    case 21: {
        double airMass;
        if (p.altitude > kPropNoAltitude && RozenbergAirMass(p.altitude, airMass))
            return float(airMass);
        return 0.0f;
    }
    case 22:
        return p.exposure > 0 ? p.exposure : 0.0f;
    case 23:
        return p.binning;
    case 24:
        return p.temperature < kPropNoTemperature ? p.temperature : 0.0f;
    default:
        return -1.0f;
    }
}

// Uses the same unknown tests as ItemString, so a cell that ItemString leaves empty for that
// reason gives nullopt. Text ids 0, 9 and 10 fall to the default.
std::optional<double> ItemNumber(const ImageProp& p, int id, bool inArcsecs)
{
    // Offsets and the FWHM in arcseconds exactly when their texts are.
    const auto shown = [&](float pixels) { return inArcsecs && p.scale > 0 ? double(pixels * p.scale) : double(pixels); };
    switch (id) {
    case 1:
        return p.scale > 0 ? std::optional<double>(p.scale) : std::nullopt;
    case 2:
        return p.headerScale > 0 ? std::optional<double>(p.headerScale) : std::nullopt;
    case 3:
        return p.fwhm > 0 ? std::optional<double>(shown(p.fwhm)) : std::nullopt;
    case 4:
        return p.aspect >= 0 ? std::optional<double>(p.aspect) : std::nullopt;
    case 5:
        return p.background != 0 ? std::optional<double>(p.background) : std::nullopt;
    case 6:
        return p.starCount != 0 ? std::optional<double>(p.starCount) : std::nullopt;
    case 7:
        return p.gain >= 0 ? std::optional<double>(p.gain) : std::nullopt;
    case 11:
        return p.focalLength > 0 ? std::optional<double>(p.focalLength) : std::nullopt;
    case 12:
        return p.pixelSize > 0 ? std::optional<double>(p.pixelSize) : std::nullopt;
    case 13:
        return p.contrast > 0 ? std::optional<double>(p.contrast) : std::nullopt;
    case 14:
        return p.altitude > kPropNoAltitude ? std::optional<double>(p.altitude) : std::nullopt;
    case 15:
        return p.dateTime > UnknownObservationTime() ? std::optional<double>(double(p.dateTime)) : std::nullopt;
    case 16:
        return p.collimation >= 0 ? std::optional<double>(shown(p.collimation)) : std::nullopt;
    case 17:
        return p.tiltX < kPropNoTilt ? std::optional<double>(shown(p.tiltX)) : std::nullopt;
    case 18:
        return p.tiltY < kPropNoTilt ? std::optional<double>(shown(p.tiltY)) : std::nullopt;
    case 19:
        return p.curvature >= 0 ? std::optional<double>(p.curvature) : std::nullopt;
    case 20:
    case 21: {
        double airMass;
        if (p.altitude > kPropNoAltitude && RozenbergAirMass(p.altitude, airMass))
            return airMass;
        return std::nullopt;
    }
    case 22:
        return p.exposure != 0 ? std::optional<double>(p.exposure) : std::nullopt;
    case 23:
        return p.binning != 0 ? std::optional<double>(p.binning) : std::nullopt;
    case 24:
        return p.temperature != kPropNoTemperature ? std::optional<double>(p.temperature) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// Only the date column carries a time, and every other id gives UnusableDateTime().
int64_t ItemDate(const ImageProp& p, int id) { return id == 15 ? p.dateTime : UnusableDateTime(); }

// Text is uppercased on both sides and the result of compare is reduced to -1, 0 or 1 by Sign.
// Value columns compare ItemValue results, so the FWHM order follows inArcsecs.
int CompareItems(const ImageProp& a, const ImageProp& b, int id, bool inArcsecs)
{
    if (IsTextColumn(id))
        return Sign(UpperCase(ItemString(a, id, inArcsecs)).compare(UpperCase(ItemString(b, id, inArcsecs))));
    if (id == 15)
        return CompareNumbers(ItemDate(a, id), ItemDate(b, id));
    if (IsValueColumn(id))
        return CompareNumbers(ItemValue(a, id, inArcsecs), ItemValue(b, id, inArcsecs));
    return 0;
}

// A null record, an id outside 1 to 24, the text ids, the date id and id 21 all give -1. Otherwise
// the plate scale is applied without a switch. Example: fwhm 2 and scale 1.5 give 3.
double GetColumnValue(const ImageProp* p, int id)
{
    if (!p || id < 1 || id > 24 || id == 9 || id == 10 || id == 15 || id == 21)
        return -1;
    switch (id) {
    case 3:
        return p->scale > 0.01f ? p->fwhm * p->scale : p->fwhm;
    case 16:
        // Collimation must be above 0 here but only at least 0 in the text, so 0 and unknown
        // values both give 0.
        return p->collimation > 0 ? p->collimation * p->scale : 0.0f;
    case 17:
        return p->tiltX < kPropNoTilt ? p->tiltX * p->scale : 0.0f;
    case 18:
        return p->tiltY < kPropNoTilt ? p->tiltY * p->scale : 0.0f;
    case 19:
        return p->curvature > 0 ? p->curvature : 0.0f;
    default:
        return ItemValue(*p, id, false);
    }
}

// The chart's cell text. The FWHM is in arcseconds whenever the scale is above 0, offsets are
// printed as value times scale without a unit, and air mass uses Kasten and Young. Other ids go to
// ItemString with the switch off.
std::string GetColumnText(const ImageProp* p, int id)
{
    if (!p)
        return std::string();
    switch (id) {
    case 3:
        if (!(p->fwhm > 0))
            return std::string();
        if (p->scale > 0)
            return CFormat("%0.2f\"", double(p->fwhm * p->scale));
        return CFormat("%0.2fpx", double(p->fwhm));
    case 16:
        return p->collimation >= 0 ? CFormat("%0.1f", double(p->collimation * p->scale)) : std::string();
    case 17:
        return p->tiltX < kPropNoTilt ? CFormat("%0.1f", double(p->tiltX * p->scale)) : std::string();
    case 18:
        return p->tiltY < kPropNoTilt ? CFormat("%0.1f", double(p->tiltY * p->scale)) : std::string();
    case 20: {
        double airMass;
        if (p->altitude > kPropNoAltitude && KastenYoungAirMass(p->altitude, airMass))
            return CFormat("%0.2lf", airMass);
        return std::string();
    }
    case 21:
        return std::string();
    default:
        return ItemString(*p, id, false);
    }
}

// -1 for a null record, otherwise the same as ItemDate.
int64_t GetColumnTime(const ImageProp* p, int id)
{
    if (!p)
        return -1;
    return id == 15 ? p->dateTime : UnusableDateTime();
}

// g_SortColumnId is read at every call, so it must be set before a sort starts and stay unchanged
// until the sort ends.
int CompareByColumn(const ImageProp& a, const ImageProp& b)
{
    return CompareByColumn(a, b, g_SortColumnId);
}

// Same dispatch as CompareItems but through the chart getters. Text ids still compare the
// ItemString text, by way of GetColumnText.
int CompareByColumn(const ImageProp& a, const ImageProp& b, int id)
{
    if (IsTextColumn(id))
        return Sign(UpperCase(GetColumnText(&a, id)).compare(UpperCase(GetColumnText(&b, id))));
    if (id == 15)
        return CompareNumbers(GetColumnTime(&a, id), GetColumnTime(&b, id));
    if (IsValueColumn(id))
        return CompareNumbers(GetColumnValue(&a, id), GetColumnValue(&b, id));
    return 0;
}
