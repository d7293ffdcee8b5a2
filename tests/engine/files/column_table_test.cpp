// Cell texts, sort values and comparisons of the list's columns and of the charts.
#include "engine/files/column_table.h"
#include "engine/files/image_meta.h"
#include "engine/files/local_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

namespace {

// Pins the time zone to UTC and LC_TIME to the C locale for each test, so date texts come out in
// one English form with no zone shift. TearDown restores the previous LC_TIME setting.
class PinnedTimeAndLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        // A nullptr query changes nothing. The name is copied before the next call can replace it.
        const char* old = std::setlocale(LC_TIME, nullptr);
        // A null answer falls back to "C", so TearDown always has a name to restore.
        savedLocale_ = old ? old : "C";
        std::setlocale(LC_TIME, "C");
    }
    void TearDown() override { std::setlocale(LC_TIME, savedLocale_.c_str()); }

private:
    std::string savedLocale_;
};

// One cell to check: what the record holds, the column id, the arcseconds switch and the text
// expected.
struct TextCase {
    const char* what;
    std::function<void(ImageProp&)> set;
    int id;
    bool inArcsecs;
    std::string text;
};

}  // namespace

using ColumnTexts = PinnedTimeAndLocale;

TEST_F(ColumnTexts, CellTextOfEveryColumn)
{
    // Worked examples: FWHM 3 px at 2 "/px gives 6.00"; an aspect of 87.6 rounds to 88; altitude
    // 45.5 becomes 45 degrees 30 minutes; an altitude of 1e12 saturates each field of the angle.
    // The air mass at altitude 90 is 1.00 and at 0 is 40.00, while ids 8 and 99 give no text.
    const TextCase cases[] = {
        {"path", [](ImageProp& p) { p.fullPath = "/a/b.fit"; }, 0, true, "/a/b.fit"},
        {"name", [](ImageProp& p) { p.fileName = "b.fit"; }, 9, true, "b.fit"},
        {"folder", [](ImageProp& p) { p.folder = "/a/"; }, 10, true, "/a/"},
        {"scale", [](ImageProp& p) { p.scale = 1.8563832f; }, 1, true, "1.86"},
        {"header scale", [](ImageProp& p) { p.headerScale = 2.5f; }, 2, true, "2.50"},
        {"fwhm arcsec", [](ImageProp& p) { p.fwhm = 3; p.scale = 2; }, 3, true, "6.00\""},
        {"fwhm px by switch", [](ImageProp& p) { p.fwhm = 3; p.scale = 2; }, 3, false, "3.00px"},
        {"fwhm px no scale", [](ImageProp& p) { p.fwhm = 3; }, 3, true, "3.00px"},
        {"aspect", [](ImageProp& p) { p.aspect = 87.6f; }, 4, true, "88"},
        {"aspect zero", [](ImageProp& p) { p.aspect = 0; }, 4, true, "0"},
        {"background", [](ImageProp& p) { p.background = -12; }, 5, true, "-12"},
        {"stars", [](ImageProp& p) { p.starCount = 4000000000u; }, 6, true, "4000000000"},
        {"gain zero", [](ImageProp& p) { p.gain = 0; }, 7, true, "0.00"},
        {"focal length", [](ImageProp& p) { p.focalLength = 626.855f; }, 11, true, "627"},
        {"pixel size", [](ImageProp& p) { p.pixelSize = 3.76f; }, 12, true, "3.76"},
        {"contrast", [](ImageProp& p) { p.contrast = 12.345f; }, 13, true, "12.35"},
        {"altitude", [](ImageProp& p) { p.altitude = 45.5f; }, 14, true, "+45\xC2\xBA 30' 00\""},
        {"altitude low", [](ImageProp& p) { p.altitude = 5.25f; }, 14, true, "+5\xC2\xBA 15' 00\""},
        {"altitude of a broken header", [](ImageProp& p) { p.altitude = 1e12f; }, 14, true,
         "+2147483647\xC2\xBA 2147483647' 2147483647\""},
        {"date", [](ImageProp& p) { p.dateTime = LocalCalendarTime(2005, 6, 14, 21, 3, 45); }, 15, true,
         "Tue Jun 14 21:03:45 2005"},
        {"collimation px", [](ImageProp& p) { p.collimation = 12; }, 16, true, "12.0px"},
        {"collimation arcsec", [](ImageProp& p) { p.collimation = 12; p.scale = 2; }, 16, true, "24.0\""},
        {"tilt x", [](ImageProp& p) { p.tiltX = -1.25f; p.scale = 2; }, 17, false, "-1.2px"},
        {"tilt y", [](ImageProp& p) { p.tiltY = 0; p.scale = 2; }, 18, true, "0.0\""},
        {"curvature", [](ImageProp& p) { p.curvature = 0; }, 19, true, "0.0"},
        {"air mass 90", [](ImageProp& p) { p.altitude = 90; }, 20, true, "1.00"},
        {"air mass 30", [](ImageProp& p) { p.altitude = 30; }, 21, true, "2.00"},
        {"air mass 0", [](ImageProp& p) { p.altitude = 0; }, 20, true, "40.00"},
        {"exposure", [](ImageProp& p) { p.exposure = 6; }, 22, true, "6.000"},
        {"binning", [](ImageProp& p) { p.binning = 2; }, 23, true, "2"},
        {"temperature", [](ImageProp& p) { p.temperature = 99.9f; }, 24, true, "99.9"},
        {"temperature neg", [](ImageProp& p) { p.temperature = -10; }, 24, true, "-10.0"},
        {"needs redraw", [](ImageProp&) {}, 8, true, ""},
        {"unknown id", [](ImageProp&) {}, 99, true, ""},
    };
    // A new record per case, so every field the case does not set keeps its default.
    for (const TextCase& c : cases) {
        ImageProp p;
        c.set(p);
        EXPECT_EQ(ItemString(p, c.id, c.inArcsecs), c.text) << c.what;
    }
}

TEST_F(ColumnTexts, DateTextShiftsByTheZonesBias)
{
    // One hour east with daylight saving: the stored local reading is shown two hours later.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // tzset rereads TZ, so the new zone takes effect before the texts are made.
    tzset();
    ImageProp p;
    p.dateTime = LocalCalendarTime(2005, 6, 14, 21, 3, 45);
    EXPECT_EQ(ItemString(p, 15, true), "Tue Jun 14 23:03:45 2005");
    // January is shifted by two hours as well, so the shift does not follow the season of the
    // stored date.
    p.dateTime = LocalCalendarTime(2005, 1, 14, 21, 3, 45);
    EXPECT_EQ(ItemString(p, 15, true), "Fri Jan 14 23:03:45 2005");
    // A record whose time is unknown shows an empty cell in any zone.
    p.dateTime = UnknownObservationTime();
    EXPECT_EQ(ItemString(p, 15, true), "");
    // Back to UTC so later steps in the fixture see the pinned zone.
    setenv("TZ", "UTC0", 1);
    tzset();
}

TEST_F(ColumnTexts, FreshRecordShowsOnlyItsPaths)
{
    ImageProp p;
    p.fullPath = "/x/y.fit";
    p.fileName = "y.fit";
    p.folder = "/x/";
    // Ids 0 to 24 cover every list column. For a record holding nothing else, only the three path
    // columns show text.
    for (int id = 0; id <= 24; ++id) {
        const std::string text = ItemString(p, id, true);
        if (id == 0 || id == 9 || id == 10) {
            EXPECT_FALSE(text.empty()) << id;
        } else {
            EXPECT_EQ(text, "") << id;
        }
    }
    // The chart shows nothing either, and a missing record gives empty text and -1.
    for (int id = 1; id <= 24; ++id) {
        // The chart texts run from 1 to 24. Ids 9 and 10 are left out of this loop.
        if (id != 9 && id != 10) {
            EXPECT_EQ(GetColumnText(&p, id), "") << id;
        }
    }
    // A null record is accepted and gives empty text, and -1 as value and as time.
    EXPECT_EQ(GetColumnText(nullptr, 9), "");
    EXPECT_EQ(GetColumnValue(nullptr, 3), -1);
    EXPECT_EQ(GetColumnTime(nullptr, 15), -1);
}

TEST(ColumnValues, SortValuesAndSentinels)
{
    // A default record: columns whose field is unset sort as 0, and the redraw flag sorts as 1.
    ImageProp p;
    EXPECT_FLOAT_EQ(ItemValue(p, 20, true), 0);   // altitude not set: air mass 0
    EXPECT_FLOAT_EQ(ItemValue(p, 14, true), 0);   // altitude not set
    EXPECT_FLOAT_EQ(ItemValue(p, 24, true), 0);   // temperature 100 = not set
    EXPECT_FLOAT_EQ(ItemValue(p, 8, true), 1);    // needs redraw
    // Text and date columns, and ids outside 0 .. 24, have no numeric value and sort as -1.
    for (int id : {0, 9, 10, 15, 25, -1})
        EXPECT_FLOAT_EQ(ItemValue(p, id, true), -1) << id;
    p.fwhm = 3;
    p.scale = 0.01f;  // not above 0.01: pixels
    EXPECT_FLOAT_EQ(ItemValue(p, 3, true), 3);
    p.scale = 2;
    // With a scale of 2 the sort value is in arcseconds (3 x 2 = 6). Switching arcseconds off
    // keeps pixels.
    EXPECT_FLOAT_EQ(ItemValue(p, 3, true), 6);
    EXPECT_FLOAT_EQ(ItemValue(p, 3, false), 3);
    p.background = -1;
    EXPECT_FLOAT_EQ(ItemValue(p, 5, true), 4294967295.0f);  // read as unsigned
    // Negative altitude and exposure sort as 0, like unset ones.
    p.altitude = -5;
    EXPECT_FLOAT_EQ(ItemValue(p, 14, true), 0);
    p.exposure = -3;
    EXPECT_FLOAT_EQ(ItemValue(p, 22, true), 0);
    // ItemDate gives the stored time only for the date column, and a fixed unusable value for any
    // other id.
    EXPECT_EQ(ItemDate(p, 15), p.dateTime);
    EXPECT_EQ(ItemDate(p, 14), UnusableDateTime());
}

TEST(ColumnValues, ChartVariants)
{
    ImageProp p;
    p.altitude = 30;
    // The chart's air mass uses a different formula from the list's "2.00" at the same altitude,
    // and its second air mass column has no text.
    EXPECT_EQ(GetColumnText(&p, 20), "1.99");  // Kasten and Young
    EXPECT_EQ(GetColumnText(&p, 21), "");
    EXPECT_NEAR(GetColumnValue(&p, 20), 2.0, 0.005);  // Rozenberg
    p.altitude = 0;
    // At the horizon the chart gives 37.92 where the list gave 40.00.
    EXPECT_EQ(GetColumnText(&p, 20), "37.92");
    p.fwhm = 3;
    p.scale = 2;
    EXPECT_EQ(GetColumnText(&p, 3), "6.00\"");
    p.collimation = 12;
    // The chart's collimation text is in arcseconds (12 x 2) but carries no unit mark.
    EXPECT_EQ(GetColumnText(&p, 16), "24.0");
    EXPECT_DOUBLE_EQ(GetColumnValue(&p, 16), 24);
    p.collimation = 0;
    EXPECT_DOUBLE_EQ(GetColumnValue(&p, 16), 0);
    p.tiltX = 1.5f;
    // Tilt of 1.5 px at 2 "/px.
    EXPECT_EQ(GetColumnText(&p, 17), "3.0");
    EXPECT_DOUBLE_EQ(GetColumnValue(&p, 17), 3);
    EXPECT_DOUBLE_EQ(GetColumnValue(&p, 18), 0);  // no tilt
    EXPECT_DOUBLE_EQ(GetColumnValue(&p, 19), 0);  // curvature -1
    // Non-numeric and unknown ids give -1. So does id 21, which does have a list value.
    for (int id : {9, 10, 15, 21, 0, 25})
        EXPECT_DOUBLE_EQ(GetColumnValue(&p, id), -1) << id;
}

TEST(ColumnCompare, ByTextValueAndTime)
{
    ImageProp a, b;
    a.fileName = "a.fit";
    b.fileName = "A.FIT";
    // Names compare without regard to case, and the result is -1, 0 or 1.
    EXPECT_EQ(CompareItems(a, b, 9, true), 0);  // case ignored
    b.fileName = "b.fit";
    EXPECT_EQ(CompareItems(a, b, 9, true), -1);
    EXPECT_EQ(CompareItems(b, a, 9, true), 1);
    // Rows without a known time come first.
    b.dateTime = LocalCalendarTime(2020, 1, 1, 0, 0, 0);
    // a has no time set, so it sorts before b.
    EXPECT_EQ(CompareItems(a, b, 15, true), -1);
    // Scale, header scale, redraw flag and the second air mass compare equal.
    a.scale = 1;
    b.scale = 2;
    // These ids give 0 even though the two scales differ, and so do unknown ids.
    for (int id : {1, 2, 8, 21, -1, 30})
        EXPECT_EQ(CompareItems(a, b, id, true), 0) << id;
    a.fwhm = 2;
    b.fwhm = 1.5f;
    EXPECT_EQ(CompareItems(a, b, 3, false), 1);
    EXPECT_EQ(CompareItems(a, b, 3, true), -1);  // in arcseconds: 2 x 1 against 1.5 x 2

    // Charts order copies by g_SortColumnId, records without an exposure first.
    ImageProp records[3];
    records[0].exposure = 30;
    records[1].exposure = 0;
    records[2].exposure = 5;
    // CompareByColumn reads the global g_SortColumnId, so it must be set before sorting. It stays
    // set for later tests.
    g_SortColumnId = 22;
    std::stable_sort(std::begin(records), std::end(records),
                     [](const ImageProp& x, const ImageProp& y) { return CompareByColumn(x, y) < 0; });
    EXPECT_EQ(records[0].exposure, 0);
    EXPECT_EQ(records[1].exposure, 5);
    EXPECT_EQ(records[2].exposure, 30);
}

TEST(ColumnTable, RowsAndLookups)
{
    // FindColumnStruct returns the row index in g_ColumnTable: id 9 is the first row, id 24 the
    // last, and ids without a list row give -1.
    EXPECT_EQ(FindColumnStruct(9), 0);
    EXPECT_EQ(FindColumnStruct(24), kColumnCount - 1);
    for (int id : {2, 8, 21, -1, 25})
        EXPECT_EQ(FindColumnStruct(id), -1) << id;
    // Both tables end with a row whose id is -1, one past their counted rows.
    EXPECT_EQ(g_ColumnTable[kColumnCount].columnId, -1);
    EXPECT_EQ(g_ChartColumnTable[kChartColumnCount].columnId, -1);
    EXPECT_STREQ(g_ColumnTable[4].title, "Scale (\"/px)");
    // The chart table is the list table without the three path columns.
    int k = 0;
    // Walks the list table in order, skipping the path columns, so the chart table must hold the
    // same rows in the same order.
    for (int i = 0; i < kColumnCount; ++i) {
        const int id = g_ColumnTable[i].columnId;
        if (id == 0 || id == 9 || id == 10)
            continue;
        EXPECT_STREQ(g_ChartColumnTable[k].title, g_ColumnTable[i].title);
        EXPECT_EQ(g_ChartColumnTable[k].columnId, id);
        ++k;
    }
    EXPECT_EQ(k, kChartColumnCount);
}

// Each limit of the sort and chart values from both sides: the FWHM in arcseconds only above a scale
// of 0.01 (the chart's text already above 0); collimation, curvature, altitude and exposure only
// when positive; the temperature only below 100.
TEST(ColumnValues, LimitsFromBothSides)
{
    struct Case {
        const char* what;
        std::function<void(ImageProp&)> set;
        int id;
        bool chart;  // GetColumnValue, else ItemValue with In Arcsecs on
        double value;
    };
    // Worked limits: a scale of 0.02 gives 4 x 0.02 = 0.08 arcseconds, while exactly 0.01 keeps
    // the 4 px. A collimation of 0.5 at 2 "/px gives 1.
    const Case cases[] = {
        {"fwhm, scale 0.01", [](ImageProp& p) { p.fwhm = 4; p.scale = 0.01f; }, 3, false, 4},
        {"fwhm, scale 0.02", [](ImageProp& p) { p.fwhm = 4; p.scale = 0.02f; }, 3, false, 0.08},
        {"chart fwhm, scale 0.01", [](ImageProp& p) { p.fwhm = 4; p.scale = 0.01f; }, 3, true, 4},
        {"chart fwhm, scale 0.02", [](ImageProp& p) { p.fwhm = 4; p.scale = 0.02f; }, 3, true, 0.08},
        {"chart collimation -0.5", [](ImageProp& p) { p.collimation = -0.5f; p.scale = 2; }, 16, true, 0},
        {"chart collimation 0.5", [](ImageProp& p) { p.collimation = 0.5f; p.scale = 2; }, 16, true, 1},
        {"chart curvature -0.25", [](ImageProp& p) { p.curvature = -0.25f; }, 19, true, 0},
        {"chart curvature 0.25", [](ImageProp& p) { p.curvature = 0.25f; }, 19, true, 0.25},
        {"altitude -0.5", [](ImageProp& p) { p.altitude = -0.5f; }, 14, false, 0},
        {"altitude 0.5", [](ImageProp& p) { p.altitude = 0.5f; }, 14, false, 0.5},
        {"exposure -0.001", [](ImageProp& p) { p.exposure = -0.001f; }, 22, false, 0},
        {"exposure 0.001", [](ImageProp& p) { p.exposure = 0.001f; }, 22, false, 0.001},
        {"temperature 100.5", [](ImageProp& p) { p.temperature = 100.5f; }, 24, false, 0},
        {"temperature 99.5", [](ImageProp& p) { p.temperature = 99.5f; }, 24, false, 99.5},
    };
    for (const Case& c : cases) {
        ImageProp p;
        c.set(p);
        // ItemValue returns a float, widened here so both kinds of value compare with one
        // tolerance.
        const double v = c.chart ? GetColumnValue(&p, c.id) : double(ItemValue(p, c.id, true));
        EXPECT_NEAR(v, c.value, 1e-6) << c.what;
    }
    // Between 0 and 0.01 the chart's text is in arcseconds while its value stays in pixels.
    ImageProp p;
    p.fwhm = 4;
    p.scale = 0.005f;
    // 4 x 0.005 = 0.02 arcseconds in the text.
    EXPECT_EQ(GetColumnText(&p, 3), "0.02\"");
    EXPECT_DOUBLE_EQ(GetColumnValue(&p, 3), 4);
    // Only a temperature of exactly 100 is unset.
    p.temperature = 100.5f;
    // 100.5 sorts as 0 in the cases above, yet its text is still shown.
    EXPECT_EQ(ItemString(p, 24, true), "100.5");
}
