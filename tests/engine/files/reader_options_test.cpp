// The other program's reader options: its own header table, libtiff's own words, the caller's meta
// values kept, no file-time fallback and DATE and TIME read by the user's locale.
#include "engine/files/fits_file.h"
#include "engine/files/header_cards.h"
#include "engine/files/image_loading.h"
#include "engine/files/sbig_file.h"
#include "engine/files/tiff_file.h"
#include "engine/image/user_messages.h"
#include "tests/support/image_files.h"
#include "tests/support/star_field.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>

using namespace testsupport;

namespace {

// Runs the loaders once with a TrackerTable's ReaderOptions and once with the engine's defaults,
// and checks where the two differ. Under the tracker options, header lines go to the table's own
// array and count, and g_HeaderCardCount is left alone. SBIG DATE is read in the LC_TIME locale,
// caller meta survives a TIFF load, no file-time fallback is taken, and libtiff's own messages
// reach the user; FITS scale, extension and DATE-OBS rules also differ. Record collects every user
// message as a Shown pair. SetUp installs Record as the hook after fixing TZ to UTC, and TearDown
// restores the previous hook and the C time locale.
struct Shown {
    std::string caption, text;
    bool operator==(const Shown&) const = default;
};
// Cleared in SetUp and before each load in the FITS test, so each comparison sees only the
// messages of one call.
std::vector<Shown> g_shown;
void Record(const std::string& caption, const std::string& text, UserMessageKind)
{
    g_shown.push_back({caption, text});
}

// options points into this object's own lines and count, so a copy would still write into the
// original; the table must outlive every load that is given its options.
struct TrackerTable {
    std::string lines[kMaxHeaderCards];
    int count = 0;
    ReaderOptions options;
    TrackerTable()
    {
        // The loader writes the header lines into these kMaxHeaderCards slots and their number
        // into count.
        options.headerCards = lines;
        options.headerCardCount = &count;
        options.reportCriticalErrors = false;
        options.fitsScaleKeywords = false;
        options.fitsHduTypeDecides = false;
        // false: a DATE-OBS that cannot be used gives 2000-01-01 00:00:01 rather than the unknown
        // time, as the last FITS case expects.
        options.unusableDateObsIsUnknown = false;
        options.sbigDate = SbigDateRule::UserLocale;
        options.tiffErrors = TiffErrorReport::Library;
        options.rawCameraColour = false;
        options.clearMeta = false;
        // With no fallback, a file without a time leaves observationTime as the caller had it: 0
        // in a fresh ImageMeta, 1234 when the caller set that.
        options.fileTimeFallback = false;
    }
};

class ReaderOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // UTC0 makes the expected epoch seconds below independent of the machine's zone.
        setenv("TZ", "UTC0", 1);
        tzset();
        g_shown.clear();
        previous_ = SetUserMessageHook(Record);
    }
    void TearDown() override
    {
        SetUserMessageHook(previous_);
        // The first test switches LC_TIME to de_DE; resetting it here keeps later tests in the C
        // locale even when an assertion ended that test early.
        std::setlocale(LC_TIME, "C");
    }
    TempDir dir;

private:
    UserMessageHook previous_ = nullptr;
};

}  // namespace

TEST_F(ReaderOptionsTest, OwnHeaderTableAndLocaleDates)
{
    WriteSbigFile(dir.file("a.st7"),
                  SbigHeader("ST-7 Image", {"Width = 1", "Height = 1", "Date = 14.06.2005", "Time = 21:03:45", "End"}),
                  SbigRawRow({5}));
    // Set beforehand so the final check shows that a load with the tracker options leaves the
    // global count untouched.
    g_HeaderCardCount = 7;
    TrackerTable tracker;
    ASSERT_TRUE(std::setlocale(LC_TIME, "de_DE.UTF-8")) << "locale de_DE.UTF-8 is not installed";
    double scale = 0;
    ImageMeta meta;
    int count = 0;
    std::vector<std::string> lines;
    // The five lines, Width through End, reach both the caller's vector and count and the
    // tracker's own table.
    ImagePtr img(LoadImageFile(dir.file("a.st7"), &scale, &meta, &lines, &count, tracker.options));
    ASSERT_TRUE(img);
    EXPECT_EQ(meta.observationTime, 1118783025);  // 2005-06-14 21:03:45, day.month.year in this locale
    EXPECT_EQ(count, 5);
    EXPECT_EQ(tracker.count, 5);
    EXPECT_EQ(lines[4], "End");
    EXPECT_EQ(tracker.lines[2], "Date = 14.06.2005");
    EXPECT_EQ(g_HeaderCardCount, 7);

    // The engine reads the same text as month/day/year: no 14th month.
    ASSERT_TRUE(ImagePtr(LoadSBIG(dir.file("a.st7"), &scale, &meta)));
    EXPECT_EQ(meta.observationTime, 946684801);  // 2000-01-01 00:00:01
}

TEST_F(ReaderOptionsTest, MetaKeptAndNoFileTime)
{
    // Only the four-byte little-endian TIFF signature, with no directory after it.
    std::ofstream(dir.file("b.tif"), std::ios::binary) << "II*\0";  // no directory
    ImagePtr grey(NewImage16(2, 2));
    // SaveTIFF returns 1 on success; this 2 x 2 grey image carries no focal length, time or
    // altitude.
    ASSERT_EQ(SaveTIFF(dir.file("c.tif"), false, grey.get()), 1);
    TrackerTable tracker;
    ImageMeta meta;
    meta.focalLength = 1000;
    meta.observationTime = 1234;
    meta.altitude = 45;
    double scale = 0;
    // clearMeta is false, so fields the TIFF does not set keep the caller's values, while
    // focalLength comes back as 0 from this load.
    ImagePtr img(LoadImageFile(dir.file("c.tif"), &scale, &meta, nullptr, nullptr, tracker.options));
    ASSERT_TRUE(img);
    EXPECT_EQ(meta.focalLength, 0);
    EXPECT_EQ(meta.observationTime, 1234);
    EXPECT_EQ(meta.altitude, 45);

    ImageMeta fresh;
    // Same tracker options on an empty ImageMeta: the file gives no time and none is taken from
    // the file system.
    ASSERT_TRUE(ImagePtr(LoadImageFile(dir.file("c.tif"), &scale, &fresh, nullptr, nullptr, tracker.options)));
    EXPECT_EQ(fresh.observationTime, 0);  // no file-time fallback
    ASSERT_TRUE(ImagePtr(LoadImageFile(dir.file("c.tif"), &scale, &fresh)));
    EXPECT_GT(fresh.observationTime, 1700000000);  // the engine takes the file's time
}

TEST_F(ReaderOptionsTest, TiffErrorsInTheLibrarysWords)
{
    const std::string path = dir.file("not.tif");
    // Plain text with no TIFF byte-order mark, so libtiff cannot open it.
    std::ofstream(path) << "this is not a TIFF file at all";
    TrackerTable tracker;
    // With TiffErrorReport::Library two messages appear: libtiff's own text captioned with the
    // path, then the loader's uncaptioned "Cannot load file".
    EXPECT_FALSE(ImagePtr(LoadTIFF(path, tracker.options)));
    ASSERT_EQ(g_shown.size(), 2u);
    EXPECT_EQ(g_shown[0].caption, path);  // libtiff names this fault's module by the file
    EXPECT_NE(g_shown[0].text.find("Not a TIFF"), std::string::npos) << g_shown[0].text;
    EXPECT_EQ(g_shown[1], (Shown{"", "Cannot load file: " + path}));

    g_shown.clear();
    EXPECT_FALSE(ImagePtr(LoadTIFF(path)));  // the engine: silent
    EXPECT_TRUE(g_shown.empty());
}

namespace {

// A 2 x 1 FITS image (BITPIX 16, unsigned through BZERO) with extra cards, optionally followed by a
// 2 x 1 image extension or a table extension.
enum class Second { None, Image, Table };
// cfitsio routines do nothing once status is nonzero, so the single check after closing covers
// every step. USHORT_IMG is stored as BITPIX 16 with BZERO 32768, so 100 and 200 read back
// unsigned. The extra cards follow the image's own header lines.
void WriteFits2(const std::string& path, const std::vector<std::string>& cards, Second second)
{
    int status = 0;
    fitsfile* f = nullptr;
    fits_create_diskfile(&f, path.c_str(), &status);
    long axes[2] = {2, 1};
    fits_create_img(f, USHORT_IMG, 2, axes, &status);
    for (const std::string& c : cards)
        fits_write_record(f, c.c_str(), &status);
    unsigned short primary[2] = {100, 200};
    long first[2] = {1, 1};
    fits_write_pix(f, TUSHORT, first, 2, primary, &status);
    if (second == Second::Image) {
        fits_create_img(f, USHORT_IMG, 2, axes, &status);
        unsigned short ext[2] = {300, 400};
        fits_write_pix(f, TUSHORT, first, 2, ext, &status);
    } else if (second == Second::Table) {
        char* names[] = {const_cast<char*>("X")};
        char* forms[] = {const_cast<char*>("1J")};
        // Zero rows and one 32-bit integer column named X in an extension named STARS: a table HDU
        // with no image data.
        fits_create_tbl(f, BINARY_TBL, 0, 1, names, forms, nullptr, "STARS", &status);
    }
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
}

}  // namespace

// The tracker's FITS rules beside the engine's, file by file.
TEST_F(ReaderOptionsTest, TrackerFitsRules)
{
    TrackerTable tracker;
    struct Case {
        const char* name;
        std::vector<std::string> cards;
        Second second;
        double engineScale, trackerScale;
        int engineFirst, trackerFirst;  // first sample; -1: no image
        int64_t engineTime, trackerTime;
    };
    const int64_t unknown = 31536001;   // 1971-01-01 00:00:01 (TZ UTC)
    const int64_t unusable = 946684801;  // 2000-01-01 00:00:01
    // XPIXELSZ 9 with FOCALLEN 1000 gives the engine 9 × 206.2648 / 1000 = 1.8564, while the
    // tracker gives -1. PLTSCALE 100 with XPIXSZ 9 gives the engine 100 × 9 / 1000 = 0.9. With an
    // image extension, the tracker reads the extension's 300 and the engine reads the primary's
    // 100.
    const Case cases[] = {
        {"XPIXELSZ", {"XPIXELSZ= 9", "FOCALLEN= 1000"}, Second::None, 1.8563832562238671, -1, 100, 100, unknown,
         unknown},
        {"PLTSCALE only", {"XPIXSZ  = 9", "PLTSCALE= 100"}, Second::None, 0.9, -1, 100, 100, unknown, unknown},
        {"image extension", {}, Second::Image, -1, -1, 100, 300, unknown, unknown},
        // The extension rule takes an image extension only: the primary's image is read.
        {"table extension", {}, Second::Table, -1, -1, 100, 100, unknown, unknown},
        {"DATE-OBS before 1970", {"DATE-OBS= '1969-12-31T00:00:00'"}, Second::None, -1, -1, 100, 100, unknown,
         unusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("t.fits");
        // fits_create_diskfile fails on an existing file, so each case first removes the previous
        // one.
        std::remove(path.c_str());
        WriteFits2(path, c.cards, c.second);
        // Each file is loaded twice, first with the engine defaults and then with the tracker
        // options.
        for (bool isTracker : {false, true}) {
            double scale = 0;
            ImageMeta meta;
            g_shown.clear();
            ImagePtr img(isTracker ? LoadImageFile(path, &scale, &meta, nullptr, nullptr, tracker.options)
                                   : LoadImageFile(path, &scale, &meta));
            const int first = isTracker ? c.trackerFirst : c.engineFirst;
            // A negative expected first sample means the load must fail and show only the
            // unrecognized-format message.
            if (first < 0) {
                EXPECT_FALSE(img) << isTracker;
                EXPECT_EQ(g_shown, (std::vector<Shown>{{"", "Urecognized file format: " + path}}));
                continue;
            }
            ASSERT_TRUE(img) << isTracker;
            EXPECT_EQ(Row16(img.get(), 0)[0], first) << isTracker;
            EXPECT_DOUBLE_EQ(scale, isTracker ? c.trackerScale : c.engineScale) << isTracker;
            if (isTracker) {  // the engine's loader takes a file time instead of "unknown"
                EXPECT_EQ(meta.observationTime, c.trackerTime);
            } else if (c.engineTime != unknown) {
                EXPECT_EQ(meta.observationTime, c.engineTime);
            }
        }
    }
}
