// SBIG files: header lines and values, raw and compressed rows, and files that are not what they say.
// Fixtures are written by a small SBIG writer of the tests' own.
#include "engine/files/header_cards.h"
#include "engine/files/image_loading.h"
#include "engine/files/sbig_file.h"
#include "engine/image/user_messages.h"
#include "tests/support/image_files.h"
#include "tests/support/star_field.h"
#include "tests/support/shown_messages.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>

using namespace testsupport;

namespace {

// Writes SBIG files with the tests' SbigHeader, SbigRawRow and SbigCompressedRow helpers and reads
// them back with LoadSBIG or LoadImageFile. It checks header lines kept in g_HeaderCards, row
// decoding with a pedestal and 16-bit wrap, scale and meta values at their unit limits, DATE and
// TIME as local time, and malformed files that must fail with one message. SizeLines builds the
// version, width and height lines each fixture needs and closes them with End, without which the
// reader fails. SetUp fixes TZ to UTC so expected times are plain epoch seconds; the local-time
// test overrides it.
std::vector<std::string> SizeLines(int width, int height, const std::vector<std::string>& more = {})
{
    std::vector<std::string> lines = {"File_version = 3", "Width = " + std::to_string(width),
                                      "Height = " + std::to_string(height)};
    lines.insert(lines.end(), more.begin(), more.end());
    lines.push_back("End");
    return lines;
}

// A copy of the decoded row lets EXPECT_EQ compare whole rows and print them on failure.
std::vector<uint16_t> Row(const ImageHeader* img, int y)
{
    return std::vector<uint16_t>(Row16(img, y), Row16(img, y) + img->width);
}

class SbigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    // A local receives the scale when the caller passes none; meta is passed through as given,
    // null included.
    ImagePtr Load(const std::string& name, double* scale = nullptr, ImageMeta* meta = nullptr)
    {
        double s = 0;
        return ImagePtr(LoadSBIG(dir.file(name), scale ? scale : &s, meta));
    }
    TempDir dir;
};

}  // namespace

TEST_F(SbigTest, HeaderLinesAreKeptAndCounted)
{
    std::vector<std::string> lines = {"File_version = 3", "Width = 2", "Height = 1"};
    for (int i = 3; i < 19; ++i)
        lines.push_back("Note" + std::to_string(i) + " = x");
    lines.push_back("End");
    ASSERT_EQ(lines.size(), 20u);
    // Nineteen lines plus End: every one is kept in order and counted, 20 in all.
    WriteSbigFile(dir.file("a.st7"), SbigHeader("ST-7 Compressed Image", lines), SbigRawRow({1, 2}));
    ImagePtr img = Load("a.st7");
    ASSERT_TRUE(img);
    EXPECT_EQ(g_HeaderCardCount, 20);
    EXPECT_EQ(g_HeaderCards[0], "File_version = 3");
    EXPECT_EQ(g_HeaderCards[3], "Note3 = x");
    EXPECT_EQ(g_HeaderCards[19], "End");

    // Without a width the image is not read, but the header is already there.
    WriteSbigFile(dir.file("b.st7"), SbigHeader("ST-7 Image", {"Height = 1", "Focal_length = 12", "End"}), SbigRawRow({1}));
    // Set to 99 first, to show that the failing load still replaces the count with the three lines
    // it read.
    g_HeaderCardCount = 99;
    EXPECT_FALSE(Load("b.st7"));
    EXPECT_EQ(g_HeaderCardCount, 3);
    EXPECT_EQ(g_HeaderCards[1], "Focal_length = 12");

    // "Image" at the very start of the first line is not the SBIG mark.
    WriteSbigFile(dir.file("c.st7"), SbigHeader("Image ST-7", SizeLines(1, 1)), SbigRawRow({1}));
    EXPECT_FALSE(Load("c.st7"));
}

TEST_F(SbigTest, RowsDecodeWithPedestalAndWrap)
{
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string row;
        std::vector<uint16_t> expected;
    };
    // 100, then +5, then 0x80 with the absolute 1000, then -3.
    const std::string compressed = std::string("\x07\x00", 2) + std::string("\x64\x00", 2) + "\x05" +
                                   std::string("\x80\xe8\x03", 3) + "\xfd";
    // The pedestal is added to each sample: -100 turns 100, 105, 1000, 997 into 0, 5, 900, 897,
    // and +10 on 65530 saturates at 65535. The steps from 2 to 65533 and from 65534 to 0 must
    // decode by 16-bit wrap-around.
    const Case cases[] = {
        {"compressed", {}, compressed, {100, 105, 1000, 997}},
        {"compressed, pedestal -100", {"Pedestal = -100"}, compressed, {0, 5, 900, 897}},
        {"raw, pedestal 10 saturates", {"Pedestal = 10"}, SbigRawRow({0, 1000, 65530, 65535}), {10, 1010, 65535, 65535}},
        {"delta below zero wraps", {}, SbigCompressedRow({2, 65533, 65534, 0}), {2, 65533, 65534, 0}},
        {"compressed row stored raw when not shorter", {}, SbigCompressedRow({0, 30000, 60000, 10}), {0, 30000, 60000, 10}},
        {"pedestal beyond int saturates", {"Pedestal = -1e30"}, SbigRawRow({65535, 1, 2, 3}), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The header says Compressed even for raw rows, so each row's own bytes, not the header
        // text, decide how the row is decoded.
        WriteSbigFile(dir.file("r.st7"), SbigHeader("ST-7 Compressed Image", SizeLines(4, 1, c.extra)), c.row);
        ImagePtr img = Load("r.st7");
        ASSERT_TRUE(img) << c.name;
        EXPECT_EQ(Row(img.get(), 0), c.expected) << c.name;
    }
}

TEST_F(SbigTest, RoundTripOfRawAndCompressedRows)
{
    const int w = 37, h = 5;
    std::vector<std::vector<uint16_t>> rows(h, std::vector<uint16_t>(w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rows[y][x] = uint16_t(y * 9973 + (x % 7 == 6 ? x * 1500 : x * 3));  // small and large steps
    std::string raw, packed;
    for (const auto& r : rows) {
        raw += SbigRawRow(r);
        packed += SbigCompressedRow(r);
    }
    // Rows may mix both encodings in one file.
    std::string mixed = SbigRawRow(rows[0]) + SbigCompressedRow(rows[1]) + SbigRawRow(rows[2]) + SbigCompressedRow(rows[3]) +
                        SbigCompressedRow(rows[4]);
    // The same five rows in raw, compressed and mixed encodings must decode identically.
    for (const std::string& data : {raw, packed, mixed}) {
        WriteSbigFile(dir.file("t.st7"), SbigHeader("ST-8 Image", SizeLines(w, h)), data);
        ImagePtr img = Load("t.st7");
        ASSERT_TRUE(img);
        ASSERT_EQ(img->width, w);
        ASSERT_EQ(img->height, h);
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(Row(img.get(), y), rows[y]) << "row " << y;
    }
}

TEST_F(SbigTest, ScaleAndHeaderValues)
{
    // 0.009 is below 0.1, so it is read as millimetres, 9 µm; 0.5 is below 10, so it is read as
    // metres, 500 mm. The scale is 9 × 206.2648 / 500 = 3.7128. '+45 30 00' is 45° 30', which is
    // 45.5. Date is month/day/year in the C locale.
    WriteSbigFile(dir.file("s.st7"),
              SbigHeader("ST-7 Image", SizeLines(1, 1, {"X_pixel_size = 0.009", "Focal_length = 0.5", "E_GAIN = 2.5",
                                                     "CENTALT = '+45 30 00'", "Date = 06/14/2005",
                                                     "Time = 21:03:45"})),
              SbigRawRow({7}));
    double scale = 0;
    ImageMeta meta;
    ASSERT_TRUE(Load("s.st7", &scale, &meta));
    EXPECT_NEAR(scale, 3.71276651, 1e-6);
    EXPECT_FLOAT_EQ(float(meta.pixelSize), 9);
    EXPECT_FLOAT_EQ(float(meta.focalLength), 500);
    EXPECT_FLOAT_EQ(float(meta.gain), 2.5);
    EXPECT_DOUBLE_EQ(meta.altitude, 45.5);
    EXPECT_EQ(meta.observationTime, 1118783025);  // 2005-06-14 21:03:45 in UTC

    // No size in metres and no focal length: no scale; DATE-OBS wins over DATE and TIME.
    WriteSbigFile(dir.file("u.st7"),
              SbigHeader("ST-7 Image", SizeLines(1, 1, {"X_pixel_size = 9", "DATE-OBS = '2005-06-14T00:00:00'",
                                                     "Date = 01/01/2010", "Time = 00:00:00"})),
              SbigRawRow({7}));
    // meta is reused from the first load, so the altitude check shows that the second load resets
    // a field the file does not give.
    ASSERT_TRUE(Load("u.st7", &scale, &meta));
    EXPECT_EQ(scale, -1);
    // 2005-06-14 00:00:00 UTC, taken from DATE-OBS and not from the 2010 Date line.
    EXPECT_EQ(meta.observationTime, 1118707200);
    EXPECT_EQ(meta.altitude, -1e8);
}

// Every key of the header under each of its names, with the unit conversions on both sides of their
// limits: a pixel size below 0.1 is in millimetres, a focal length below 10 in metres, and either at
// 0.00001 or less gives no scale. The pedestal is truncated toward zero.
TEST_F(SbigTest, HeaderKeysAndUnitLimits)
{
    // 206264.8 arcseconds per radian divided by 1000, so micrometres over millimetres give
    // arcseconds per pixel.
    constexpr double kArcsecPerRadian = 206.26480624709635;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        double pixel, focal;  // as the meta holds them
        double scale;         // -1 none
        double gain, altitude;
        uint16_t sample;      // 100 stored, plus the pedestal
    };
    // A key given twice takes its last value, and an absent gain reads 0. FOCALLEN 0.00002 is
    // below 10, so it is read as metres and becomes 0.02 mm. 0.000005 is kept unconverted and
    // gives no scale.
    const Case cases[] = {
        {"FITS names", {"XPIXSZ = 9", "FOCALLEN = 500", "EGAIN = 1.5", "OBJCTALT = 30"}, 9, 500, 9 * kArcsecPerRadian / 500,
         1.5, 30, 100},
        {"long names, any case", {"x_pixel_size = 6", "focal_length = 400", "e-gain = 0.25"}, 6, 400,
         6 * kArcsecPerRadian / 400, 0.25, kNoAltitude, 100},
        {"a later line wins", {"XPIXSZ = 9", "Focal_length = 100", "FOCALLEN = 500", "E_GAIN = 2", "EGAIN = 3"}, 9, 500,
         9 * kArcsecPerRadian / 500, 3, kNoAltitude, 100},
        {"pixel size just below 0.1 is millimetres", {"XPIXSZ = 0.0995", "FOCALLEN = 500"}, 99.5, 500,
         99.5 * kArcsecPerRadian / 500, 0, kNoAltitude, 100},
        {"pixel size 0.1 is micrometres", {"XPIXSZ = 0.1", "FOCALLEN = 500"}, 0.1, 500, 0.1 * kArcsecPerRadian / 500, 0,
         kNoAltitude, 100},
        {"focal length just below 10 is metres", {"XPIXSZ = 9", "FOCALLEN = 9.75"}, 9, 9750, 9 * kArcsecPerRadian / 9750,
         0, kNoAltitude, 100},
        {"focal length 10 is millimetres", {"XPIXSZ = 9", "FOCALLEN = 10"}, 9, 10, 9 * kArcsecPerRadian / 10, 0,
         kNoAltitude, 100},
        {"focal length just above 0.00001", {"XPIXSZ = 9", "FOCALLEN = 0.00002"}, 9, 0.02, 9 * kArcsecPerRadian / 0.02, 0,
         kNoAltitude, 100},
        {"focal length below 0.00001: no scale", {"XPIXSZ = 9", "FOCALLEN = 0.000005"}, 9, 0.000005, -1, 0, kNoAltitude,
         100},
        {"no pixel size: no scale", {"FOCALLEN = 500"}, 0, 500, -1, 0, kNoAltitude, 100},
        {"pedestal -2.7 is -2", {"Pedestal = -2.7"}, 0, 0, -1, 0, kNoAltitude, 98},
        {"pedestal 2.7 is 2", {"Pedestal = 2.7"}, 0, 0, -1, 0, kNoAltitude, 102},
    };
    for (const Case& c : cases) {
        WriteSbigFile(dir.file("k.st7"), SbigHeader("ST-7 Image", SizeLines(1, 1, c.lines)), SbigRawRow({100}));
        double scale = 0;
        ImageMeta meta;
        ImagePtr img = Load("k.st7", &scale, &meta);
        ASSERT_TRUE(img) << c.name;
        // With an expected 0 the tolerance is 0 too, so an absent size or focal length must read
        // exactly 0.
        EXPECT_NEAR(meta.pixelSize, c.pixel, c.pixel * 1e-6) << c.name;
        EXPECT_NEAR(meta.focalLength, c.focal, c.focal * 1e-6) << c.name;
        if (c.scale < 0) {
            EXPECT_EQ(scale, -1) << c.name;
        } else {
            EXPECT_NEAR(scale, c.scale, c.scale * 1e-6) << c.name;
        }
        EXPECT_FLOAT_EQ(float(meta.gain), float(c.gain)) << c.name;
        EXPECT_DOUBLE_EQ(meta.altitude, c.altitude) << c.name;
        EXPECT_EQ(Row16(img.get(), 0)[0], c.sample) << c.name;
    }
}

// DATE and TIME are local time in TZ: unusable dates give 2000-01-01 00:00:01, the hour skipped in
// spring is standard time, the hour passed twice in autumn is its first occurrence.
TEST_F(SbigTest, DateAndTimeAreLocalTime)
{
    // UTC+1, with summer time UTC+2 from 02:00 on the last Sunday of March to 03:00 on the last
    // Sunday of October. LC_TIME C makes dates month/day/year.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    std::setlocale(LC_TIME, "C");
    struct Case {
        const char* date;
        const char* time;
        int64_t expected;  // seconds since 1970 UTC
    };
    // 21:03:45 local in June is 19:03:45 UTC. The fallback 2000-01-01 00:00:01 local is 3600 s
    // before its UTC value 946684801.
    const Case cases[] = {
        {"06/14/2005", "21:03:45", 1118775825},  // summer: UTC + 2
        {"01/14/2005", "21:03:45", 1105733025},  // winter: UTC + 1
        {"2005-06-14", "21:03:45", 946681201},   // not month/day/year: 2000-01-01 00:00:01 local
        {"02/30/2005", "12:00:00", 946681201},   // no such day
        {"06/14/2005", "25:00:00", 946681201},
        {"06/14/1969", "12:00:00", 946681201},
        {"03/27/2005", "02:30:00", 1111887000},  // skipped hour: 02:30 standard time = 01:30 UTC
        {"10/30/2005", "02:30:00", 1130632200},  // repeated hour: the first, 02:30 summer time = 00:30 UTC
    };
    for (const Case& c : cases) {
        WriteSbigFile(dir.file("d.st7"),
                  SbigHeader("ST-7 Image", SizeLines(1, 1, {std::string("Date = ") + c.date,
                                                         std::string("Time = ") + c.time})),
                  SbigRawRow({7}));
        double scale;
        ImageMeta meta;
        ASSERT_TRUE(Load("d.st7", &scale, &meta)) << c.date;
        EXPECT_EQ(meta.observationTime, c.expected) << c.date << " " << c.time;
    }
}

namespace {

// The list that testsupport::RecordShownMessage appends to, cleared before each LoadImageFile call
// below.
std::vector<std::string>& g_shown = testsupport::ShownMessages();

}  // namespace

// Broken files end with no image and nothing read or allocated beyond the file; LoadImageFile then
// shows what the last reader says about them.
TEST_F(SbigTest, MalformedFiles)
{
    const std::string head = "ST-7 Compressed Image";
    std::vector<std::string> many;
    // 1024 Note lines plus End make the 1025 lines that must fail.
    for (int i = 0; i < 1024; ++i)
        many.push_back("Note = x");
    many.push_back("End");
    struct Case {
        const char* name;
        std::string file;
    };
    // Sizes that are 0, negative, beyond what the file's bytes hold, or past int must fail. "short
    // row" pads the header with 0x1a to 2048 bytes, then gives a second row of two samples where
    // four are due. "0x80 last" ends a five-byte compressed row on the escape, with no value after
    // it.
    const Case cases[] = {
        {"truncated header", SbigHeader(head, {"Width = 4", "Hei"}).substr(0, 30)},
        {"no End", SbigHeader(head, {"Width = 1", "Height = 1"})},
        {"1025 lines", SbigHeader(head, many)},
        {"size 0", SbigHeader(head, SizeLines(0, 1)) + std::string(2048, '\x1a') + SbigRawRow({})},
        {"negative size", SbigHeader(head, SizeLines(-5, 1))},
        {"100000 x 100000 in a small file", SbigHeader(head, SizeLines(100000, 100000)) + std::string(4000, '\0')},
        {"30000 x 30000 in 3 KB", SbigHeader(head, SizeLines(30000, 30000)) + std::string(3000, '\x1a')},
        {"size beyond int", SbigHeader(head, SizeLines(2147483647, 2147483647)) + std::string(3000, '\x1a')},
        {"short row", SbigHeader(head, SizeLines(4, 2)) + std::string(2048 - SbigHeader(head, SizeLines(4, 2)).size(), '\x1a') +
                          SbigRawRow({1, 2, 3, 4}) + SbigRawRow({1, 2})},
        {"0x80 last", SbigHeader(head, SizeLines(4, 2)) + std::string(2048 - SbigHeader(head, SizeLines(4, 2)).size(), '\x1a') +
                          SbigCompressedRow({1, 2, 3, 4}) + std::string("\x05\x00\x01\x00\x01\x01\x80", 7)},
        {"a 1 MB line", SbigHeader(head, {"Width = 1", "Height = 1", "Note = " + std::string(1 << 20, 'x'), "End"})},
        {"a 1 MB first line", std::string(1 << 20, 'x') + " Image\n\r"},
    };
    // Installed for this loop only, and the previous hook is restored after it.
    auto previous = SetUserMessageHook(testsupport::RecordShownMessage);
    for (const Case& c : cases) {
        const std::string path = dir.file("m.st7");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
        double scale;
        // Called directly with a null meta, the reader must return no image.
        EXPECT_FALSE(ImagePtr(LoadSBIG(path, &scale, nullptr))) << c.name;
        g_shown.clear();
        // Through LoadImageFile the failure shows exactly one message, the unrecognized-format
        // text with the path.
        EXPECT_FALSE(ImagePtr(LoadImageFile(path, &scale))) << c.name;
        EXPECT_EQ(g_shown, std::vector<std::string>{"Urecognized file format: " + path}) << c.name;
    }
    SetUserMessageHook(previous);
}

TEST_F(SbigTest, LoadImageFileReadsSbigWithItsHeader)
{
    // The .sbig name still reaches the SBIG reader. The caller's lines and count get File_version,
    // Width, Height, Exposure and End.
    WriteSbigFile(dir.file("l.sbig"), SbigHeader("ST-7 Image", SizeLines(2, 1, {"Exposure = 1500"})), SbigRawRow({3, 4}));
    double scale = 0;
    std::vector<std::string> lines;
    int count = 0;
    ImagePtr img(LoadImageFile(dir.file("l.sbig"), &scale, nullptr, &lines, &count));
    ASSERT_TRUE(img);
    EXPECT_EQ(Row(img.get(), 0), (std::vector<uint16_t>{3, 4}));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(lines[3], "Exposure = 1500");
}
