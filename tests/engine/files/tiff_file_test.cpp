// TIFF reading and writing. Good fixtures are written with libtiff directly; broken ones are built
// byte by byte, so that each states exactly what is wrong with it.
#include "engine/files/fits_file.h"
#include "engine/files/header_cards.h"
#include "engine/files/image_loading.h"
#include "engine/files/tiff_file.h"
#include "engine/image/user_messages.h"
#include "tests/support/star_field.h"
#include "tests/support/saved_file_checks.h"
#include "tests/support/shown_messages.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/resource.h>

using testsupport::TempDir;

namespace {

// Messages captured through the support hook; tests clear it before a load and compare it
// afterwards.
std::vector<std::string>& g_shown = testsupport::ShownMessages();

// The fixture comes from the support base, which also supplies the temporary directory `dir` used
// by every test here.
class TiffTest : public testsupport::ShownMessagesTest {};

// A strip TIFF written by libtiff: width x height, samples interleaved, one row per strip.
void WriteTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t bits, uint16_t samples,
               const std::vector<uint8_t>& data, uint16_t compression = COMPRESSION_NONE)
{
    // ASSERT_TRUE in a void helper only returns from the helper, so a failed open or write ends
    // the helper, not the calling test.
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // One row per strip means each TIFFWriteScanline call below fills exactly one strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
    // Two or four samples are declared as grey or RGB plus one unassociated alpha sample, so
    // libtiff accepts the sample count for the photometric type.
    if (samples == 2 || samples == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // Row size in bytes comes from the data. For example, 3 x 2 16-bit grey is 12 bytes, giving 6
    // bytes per row.
    const size_t row = data.size() / height;
    for (uint32_t y = 0; y < height; ++y)
        ASSERT_EQ(TIFFWriteScanline(t, const_cast<uint8_t*>(data.data() + y * row), y, 0), 1);
    TIFFClose(t);
}

// Turns each int into one byte, for 8-bit and 24-bit sample data written byte by byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// Copies typed values in the machine's byte order, which is the order TIFFWriteScanline takes
// samples in.
template <class T>
std::vector<uint8_t> Native(std::initializer_list<T> v)
{
    std::vector<uint8_t> out(v.size() * sizeof(T));
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
}

// Concatenates the rows of plane `c` top to bottom into one vector of width x height samples, so
// whole planes compare with one EXPECT_EQ.
std::vector<uint16_t> Plane(const ImageHeader* img, int c)
{
    std::vector<uint16_t> out;
    for (int y = 0; y < img->height; ++y)
        out.insert(out.end(), Row16(img, y, c), Row16(img, y, c) + img->width);
    return out;
}

// A little-endian TIFF built from its tags: (tag, type, values) with values stored in the entry when
// they fit and after the directory otherwise, then `data` at the offset the entries name as "DATA".
struct RawTiff {
    // `type` is a TIFF field type: 3 is SHORT with 2 bytes per value, and 4 is LONG with 4 bytes
    // per value.
    struct Entry {
        uint16_t tag, type;
        std::vector<uint32_t> values;
    };
    std::vector<Entry> entries;
    void Short(uint16_t tag, std::vector<uint32_t> v) { entries.push_back({tag, 3, std::move(v)}); }
    void Long(uint16_t tag, std::vector<uint32_t> v) { entries.push_back({tag, 4, std::move(v)}); }

    // `dataOffsetTags`: tags whose single value is replaced by the offset of `data`.
    std::string Build(const std::string& data, std::vector<uint16_t> dataOffsetTags = {273, 324}) const
    {
        // TIFF directories list entries in ascending tag order; sorting a copy lets cases add or
        // replace tags in any order.
        std::vector<Entry> sorted = entries;
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        // A directory is a 2-byte entry count, 12 bytes per entry and a 4-byte next-directory
        // offset. Grey's 9 entries give 2 + 108 + 4 = 114 bytes, so out-of-line values start at 8
        // + 114 = 122.
        const uint32_t ifdSize = 2 + 12 * uint32_t(sorted.size()) + 4;
        uint32_t extra = 8 + ifdSize;
        // Little-endian header: "II", magic 42, then the first directory offset, which is 8, right
        // after these 8 bytes.
        std::string out = std::string("II\x2a\x00", 4);
        auto put = [](std::string& s, uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                s += char((v >> (8 * i)) & 0xFF);
        };
        put(out, 8, 4);
        std::string tail;
        uint32_t extraSize = 0;
        // A first pass sums the bytes of out-of-line values, so the offset of `data` is known
        // before any entry is written.
        for (const Entry& e : sorted)
            if (e.values.size() * (e.type == 3 ? 2 : 4) > 4)
                extraSize += uint32_t(e.values.size()) * (e.type == 3 ? 2 : 4);
        const uint32_t dataOffset = extra + extraSize;
        put(out, uint32_t(sorted.size()), 2);
        for (const Entry& e : sorted) {
            const int size = e.type == 3 ? 2 : 4;
            put(out, e.tag, 2);
            put(out, e.type, 2);
            put(out, uint32_t(e.values.size()), 4);
            std::vector<uint32_t> values = e.values;
            // Offset tags store positions relative to `data`, and dataOffset is added here. For
            // example, the planar case's strips {0, 2, 4} become dataOffset, dataOffset + 2 and
            // dataOffset + 4.
            if (std::find(dataOffsetTags.begin(), dataOffsetTags.end(), e.tag) != dataOffsetTags.end())
                for (uint32_t& v : values)
                    v += dataOffset;
            // Values that fit in 4 bytes are stored in the entry and padded with zeros; one SHORT
            // 8 becomes 08 00 00 00.
            if (values.size() * size <= 4) {
                std::string inline_;
                for (uint32_t v : values)
                    put(inline_, v, size);
                inline_.resize(4, '\0');
                out += inline_;
            } else {
                // Otherwise the entry holds the offset of its values in `tail`, and `extra` moves
                // past them for the next out-of-line entry.
                put(out, extra, 4);
                for (uint32_t v : values)
                    put(tail, v, size);
                extra += uint32_t(values.size()) * size;
            }
        }
        // A next-directory offset of 0 ends the directory chain after this one directory.
        put(out, 0, 4);
        return out + tail + data;
    }
};

// A grey 8-bit strip file of 4 x 2 with the given changes; strip offsets are relative to the data.
RawTiff Grey(uint32_t width = 4, uint32_t height = 2)
{
    // The tags are width (256), length (257), 8 bits (258), no compression (259 = 1), min-is-black
    // (262 = 1), one strip at data offset 0 (273), one sample (277), all rows in one strip (278)
    // and width x height bytes (279).
    RawTiff t;
    t.Long(256, {width});
    t.Long(257, {height});
    t.Short(258, {8});
    t.Short(259, {1});
    t.Short(262, {1});
    t.Long(273, {0});
    t.Short(277, {1});
    t.Long(278, {height});
    t.Long(279, {width * height});
    return t;
}

// Sets the values of entries with `tag`; when the tag is absent, nothing is added.
void Replace(RawTiff& t, uint16_t tag, std::vector<uint32_t> values)
{
    for (auto& e : t.entries)
        if (e.tag == tag)
            e.values = std::move(values);
}

void Remove(RawTiff& t, uint16_t tag)
{
    // Erases every entry with `tag`.
    t.entries.erase(std::remove_if(t.entries.begin(), t.entries.end(), [&](auto& e) { return e.tag == tag; }),
                    t.entries.end());
}

}  // namespace

TEST_F(TiffTest, DepthsAndColour)
{
    struct Case {
        const char* name;
        uint16_t bits, samples, compression;
        std::vector<uint8_t> data;  // w x h pixels
        std::vector<std::vector<uint16_t>> planes;
        uint32_t w = 2, h = 1;
    };
    // 8-bit samples scale by 256 (255 becomes 65280). 24-bit samples keep their first two bytes
    // (12 34 56 becomes 0x1234). 32-bit samples keep their top 16 bits (70000 becomes 1,
    // 0xFFFF0000 becomes 65535). 16-bit samples pass through as they are.
    const Case cases[] = {
        {"8-bit grey", 8, 1, COMPRESSION_NONE, Bytes({255, 1}), {{65280, 256}}},
        {"16-bit grey", 16, 1, COMPRESSION_NONE, Native<uint16_t>({65535, 1234}), {{65535, 1234}}},
        {"16-bit grey, LZW", 16, 1, COMPRESSION_LZW, Native<uint16_t>({4321, 7}), {{4321, 7}}},
        {"24-bit grey", 24, 1, COMPRESSION_NONE, Bytes({0x12, 0x34, 0x56, 0xff, 0xfe, 0x01}), {{0x1234, 0xfffe}}},
        {"32-bit grey", 32, 1, COMPRESSION_NONE, Native<uint32_t>({70000, 4294967295u}), {{1, 65535}}},
        {"8-bit RGB", 8, 3, COMPRESSION_NONE, Bytes({10, 20, 30, 255, 0, 1}), {{2560, 65280}, {5120, 0}, {7680, 256}}},
        {"16-bit RGB, LZW", 16, 3, COMPRESSION_LZW, Native<uint16_t>({1, 2, 3, 60000, 50000, 40000}),
         {{1, 60000}, {2, 50000}, {3, 40000}}},
        {"32-bit RGB", 32, 3, COMPRESSION_NONE, Native<uint32_t>({65536, 131072, 196608, 0, 65535, 4294901760u}),
         {{1, 0}, {2, 0}, {3, 65535}}},
        // More than one row: each lands in its own row, top first.
        {"16-bit grey, 3 x 2", 16, 1, COMPRESSION_NONE, Native<uint16_t>({1, 2, 3, 4, 5, 6}), {{1, 2, 3, 4, 5, 6}}, 3, 2},
        {"8-bit RGB, 3 x 2", 8, 3, COMPRESSION_NONE, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}),
         {{256, 1024, 1792, 2560, 3328, 4096}, {512, 1280, 2048, 2816, 3584, 4352}, {768, 1536, 2304, 3072, 3840, 4608}},
         3, 2},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("d.tif");
        WriteTiff(path, c.w, c.h, c.bits, c.samples, c.data, c.compression);
        ImagePtr img(LoadTIFF(path));
        ASSERT_TRUE(img) << c.name;
        ASSERT_EQ(img->width, int(c.w)) << c.name;
        ASSERT_EQ(img->height, int(c.h)) << c.name;
        ASSERT_EQ(img->nChannels, int(c.planes.size())) << c.name;
        // The colour model is the 3 characters "RGB" for three samples and otherwise the 4
        // characters "GRAY".
        EXPECT_EQ(std::string(img->colorModel, c.samples == 3 ? 3 : 4), c.samples == 3 ? "RGB" : "GRAY");
        for (size_t p = 0; p < c.planes.size(); ++p)
            EXPECT_EQ(Plane(img.get(), int(p)), c.planes[p]) << c.name << " plane " << p;
    }
    EXPECT_TRUE(g_shown.empty());
}

TEST_F(TiffTest, LoadImageFileReadsTiffWithoutHeaderLines)
{
    // Preset to nonzero so the check below shows that a TIFF load resets the header card count to
    // 0.
    g_HeaderCardCount = 40;
    WriteTiff(dir.file("a.tiff"), 2, 1, 8, 1, Bytes({1, 2}));
    ImageMeta meta;
    // Nonzero presets show that the TIFF path resets the meta fields to 0 while leaving `scale`
    // untouched.
    meta.focalLength = meta.pixelSize = meta.gain = 9;
    double scale = 7;
    int count = -1;
    ImagePtr img(LoadImageFile(dir.file("a.tiff"), &scale, &meta, nullptr, &count));
    ASSERT_TRUE(img);
    EXPECT_EQ(Plane(img.get(), 0), (std::vector<uint16_t>{256, 512}));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(g_HeaderCardCount, 0);
    EXPECT_EQ(scale, 7);  // only FITS and SBIG files give a scale
    EXPECT_EQ(meta.focalLength, 0);

    // Only names ending in .tif or .tiff go to the TIFF reader.
    WriteTiff(dir.file("a.png"), 2, 1, 8, 1, Bytes({1, 2}));
    EXPECT_FALSE(ImagePtr(LoadImageFile(dir.file("a.png"), &scale)));
    EXPECT_EQ(g_shown, std::vector<std::string>{"Urecognized file format: " + dir.file("a.png")});
}

TEST_F(TiffTest, SaveTIFFTagsAndRoundTrip)
{
    for (int planes : {1, 3})
        for (bool lzw : {false, true}) {
            ImagePtr src(NewImage16(5, 3, planes));
            for (int c = 0; c < planes; ++c)
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < 5; ++x)
                        Row16(src.get(), y, c)[x] = uint16_t(c * 20000 + y * 1000 + x * 7 + (x == 4 ? 40000 : 0));
            const std::string path = dir.file("s.tif");
            ASSERT_EQ(SaveTIFF(path, lzw, src.get(), "2.1.0"), 1);

            // The file is reopened with libtiff itself so the tags written by SaveTIFF are checked
            // independently of LoadTIFF.
            TIFF* t = TIFFOpen(path.c_str(), "r");
            ASSERT_TRUE(t);
            uint32_t w = 0, h = 0, rows = 0;
            uint16_t bits = 0, spp = 0, orient = 0, planar = 0, photo = 0, comp = 0, unit = 0;
            float xres = 0, yres = 0;
            char* software = nullptr;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
            TIFFGetField(t, TIFFTAG_SOFTWARE, &software);
            TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
            TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
            TIFFGetField(t, TIFFTAG_ORIENTATION, &orient);
            TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
            TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
            TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
            TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
            TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
            TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
            TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
            EXPECT_EQ(w, 5u);
            EXPECT_EQ(h, 3u);
            EXPECT_STREQ(software, "Quarvex 2.1.0");
            EXPECT_EQ(bits, 16);
            EXPECT_EQ(spp, planes);
            EXPECT_EQ(orient, 1);
            EXPECT_EQ(planar, 1);
            // Photometric 1 is min-is-black and 2 is RGB; compression 5 is LZW and 1 is none;
            // resolution unit 2 is inches.
            EXPECT_EQ(photo, planes == 1 ? 1 : 2);
            EXPECT_EQ(comp, lzw ? 5 : 1);
            EXPECT_EQ(rows, 1u);
            EXPECT_EQ(xres, 72.0f);
            EXPECT_EQ(yres, 72.0f);
            EXPECT_EQ(unit, 2);
            if (planes == 3) {  // interleaved R, G, B
                std::vector<uint16_t> row(15);
                // Row 1 holds 5 pixels x 3 samples interleaved, so entries 0 to 2 are pixel 0's R,
                // G and B.
                ASSERT_EQ(TIFFReadScanline(t, row.data(), 1, 0), 1);
                EXPECT_EQ(row[0], 1000);
                EXPECT_EQ(row[1], 21000);
                EXPECT_EQ(row[2], 41000);
            }
            TIFFClose(t);

            // Round trip: every plane read back by LoadTIFF must equal the source plane for both
            // compressions.
            ImagePtr back(LoadTIFF(path));
            ASSERT_TRUE(back);
            for (int c = 0; c < planes; ++c)
                EXPECT_EQ(Plane(back.get(), c), Plane(src.get(), c)) << planes << lzw;
        }
}

// A save that cannot be done fails with its step and reason, shows nothing itself, and leaves the
// file that was there as it was: both image writers.
TEST_F(TiffTest, FailedSavesSayWhyAndKeepTheFile)
{
    ImagePtr big(NewImage16(400, 400, 3));
    {
        SCOPED_TRACE("SaveTIFF");
        testsupport::ExpectFailedSavesSayWhyAndKeepTheFile([&](const std::string& path, SaveFailure* failure) {
            return SaveTIFF(path, false, big.get(), {}, failure) == 1;
        });
    }
    {
        SCOPED_TRACE("SaveFITS");
        testsupport::ExpectFailedSavesSayWhyAndKeepTheFile([&](const std::string& path, SaveFailure* failure) {
            return SaveFITS(path, big.get(), -1, nullptr, failure) == 1;
        });
    }
    EXPECT_TRUE(g_shown.empty());

    // A two-plane image is neither grey nor RGB; SaveTIFF refuses it at the "check" step before
    // any file is created.
    ImagePtr two(NewImage16(4, 4, 2));
    SaveFailure failure;
    EXPECT_EQ(SaveTIFF(dir.file("two.tif"), false, two.get(), {}, &failure), 0);
    EXPECT_EQ(failure.step, "check");
    EXPECT_FALSE(std::filesystem::exists(dir.file("two.tif")));
}

// Broken and unsupported files: no image, nothing read or allocated beyond the file, and the
// messages that LoadImageFile shows for them (the raw reader's comes last for every file that no
// reader accepts).
TEST_F(TiffTest, MalformedFiles)
{
    // Eight bytes of 0x40: cases that load read them as 8-bit grey scaled by 256, giving 0x4000
    // per pixel as checked below.
    const std::string pixels(8, '\x40');
    const std::string only = "Only grayscale and RGB TIFF images are supported";
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> messages;  // before the raw reader's
        bool loads = false;                 // libtiff mends the strip from the file's own size
    };
    std::vector<Case> cases;
    // A bare header whose directory offset 8 points at the end of the file.
    cases.push_back({"header only", std::string("II\x2a\x00\x08\x00\x00\x00", 8), {}});
    {
        RawTiff t = Grey(0, 2);
        cases.push_back({"width 0", t.Build(pixels), {}});
    }
    {
        // Width 2^31 with a byte count of only 8 makes a width x height claim far beyond the 8
        // bytes present.
        RawTiff t = Grey(2147483648u, 2);
        Replace(t, 279, {8});
        cases.push_back({"width 2^31", t.Build(pixels), {}});
    }
    {
        // The claim of 60000 x 60000 = 3.6e9 pixels against 8 bytes in the file must be refused
        // rather than allocated.
        RawTiff t = Grey(60000, 60000);
        Replace(t, 279, {8});
        cases.push_back({"60000 x 60000 in a small file", t.Build(pixels), {}});
    }
    {
        RawTiff t = Grey();
        // Strip offset 4000 relative to the data lies beyond the 8 pixel bytes at the end of the
        // file.
        Replace(t, 273, {4000});
        cases.push_back({"strip past the end", t.Build(pixels), {}});
    }
    {
        RawTiff t = Grey();
        Replace(t, 279, {0});
        cases.push_back({"strip of 0 bytes", t.Build(pixels), {}, true});
    }
    {
        RawTiff t = Grey();
        Replace(t, 279, {100000});
        cases.push_back({"strip longer than the file", t.Build(pixels), {}, true});
    }
    // Depths 0, 1 and 12 get 16 bytes of pixel data, so the file holds more than any of those
    // depths needs.
    for (uint32_t bits : {0u, 1u, 12u}) {
        RawTiff t = Grey();
        Replace(t, 258, {bits});
        cases.push_back({"odd depth", t.Build(pixels + pixels), {}});
    }
    // A 1 x 2 image with 0, 2 or 4 samples: BitsPerSample gets one 8 per sample, the byte count is
    // 2 rows x samples, and 338 marks samples - 1 extra samples as unassociated alpha (2). Only 2
    // and 4 get the grey-and-RGB message.
    for (uint32_t samples : {0u, 2u, 4u}) {
        RawTiff t = Grey(1, 2);
        Replace(t, 277, {samples});
        Replace(t, 258, std::vector<uint32_t>(samples ? samples : 1, 8));
        Replace(t, 279, {2 * (samples ? samples : 1)});
        if (samples)
            t.Short(338, std::vector<uint32_t>(samples - 1, 2));
        cases.push_back({"samples", t.Build(pixels), samples ? std::vector<std::string>{only} : std::vector<std::string>{}});
    }
    // Floating-point samples (1.0 in every sample) are refused with a word, not read as bit patterns.
    for (uint32_t samples : {1u, 3u}) {
        RawTiff t = Grey(1, 2);
        Replace(t, 277, {samples});
        Replace(t, 258, std::vector<uint32_t>(samples, 32));
        Replace(t, 262, {samples == 3 ? 2u : 1u});
        // A 1 x 2 image has 2 pixels of 4-byte samples, so the strip holds 8 bytes per sample.
        Replace(t, 279, {8 * samples});
        // Tag 339 is SampleFormat, and 3 is IEEE floating point.
        t.Short(339, std::vector<uint32_t>(samples, 3));
        std::string ones;
        for (uint32_t i = 0; i < 2 * samples; ++i)
            ones += std::string("\x00\x00\x80\x3f", 4);
        cases.push_back({"float samples", t.Build(ones), {"Floating-point TIFF images are not supported"}});
    }
    {
        RawTiff t = Grey(1, 2);
        Replace(t, 277, {3});
        Replace(t, 258, {8, 8, 8});
        Replace(t, 262, {2});
        // Tag 284 = 2 is separate planes: three 2-byte strips, one per plane, at data offsets 0, 2
        // and 4.
        t.Short(284, {2});
        Replace(t, 273, {0, 2, 4});
        Replace(t, 279, {2, 2, 2});
        cases.push_back({"planar RGB", t.Build(pixels), {}});
    }
    {
        RawTiff t = Grey(16, 16);
        // Strip tags are dropped and tile tags 322 to 325 describe one 16 x 16 tile of 256 bytes;
        // 324 is among Build's default offset tags, so its 0 becomes the data offset.
        Remove(t, 273);
        Remove(t, 278);
        Remove(t, 279);
        t.Long(322, {16});
        t.Long(323, {16});
        t.Long(324, {0});
        t.Long(325, {256});
        cases.push_back({"tiled", t.Build(std::string(256, '\x10')), {}});
    }
    cases.push_back({"a JPEG named .tif", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9", 22), {}});
    {
        // A good LZW file whose first strip is overwritten with codes the table does not have.
        const std::string good = dir.file("good.tif");
        WriteTiff(good, 64, 4, 16, 1, std::vector<uint8_t>(64 * 4 * 2, 7), COMPRESSION_LZW);
        TIFF* t = TIFFOpen(good.c_str(), "r");
        ASSERT_TRUE(t);
        // libtiff finds where the first strip really lies, so only compressed strip data is
        // overwritten and the directory stays intact.
        const uint64_t offset = TIFFGetStrileOffset(t, 0), count = TIFFGetStrileByteCount(t, 0);
        TIFFClose(t);
        std::ifstream in(good, std::ios::binary);
        std::string file((std::istreambuf_iterator<char>(in)), {});
        // The first two bytes of the strip are kept and the rest become 0xff.
        for (uint64_t i = 2; i < count; ++i)
            file[offset + i] = '\xff';
        cases.push_back({"corrupt LZW", file, {}});
    }

    for (const Case& c : cases) {
        const std::string path = dir.file("m.tif");
        // Every case overwrites the same file, truncating it so no bytes of a longer earlier case
        // remain.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
        g_shown.clear();
        // LoadTIFF is called first on its own; its messages must be exactly the case's list.
        ImagePtr img(LoadTIFF(path));
        EXPECT_EQ(g_shown, c.messages) << c.name;
        if (c.loads) {
            ASSERT_TRUE(img) << c.name;
            EXPECT_EQ(Plane(img.get(), 0), std::vector<uint16_t>(8, 0x4000)) << c.name;
            continue;
        }
        EXPECT_FALSE(img) << c.name;
        g_shown.clear();
        double scale;
        // Then LoadImageFile must show the same messages followed by the unrecognized-format line
        // once no reader accepts the file.
        EXPECT_FALSE(ImagePtr(LoadImageFile(path, &scale))) << c.name;
        std::vector<std::string> expected = c.messages;
        expected.push_back("Urecognized file format: " + path);
        EXPECT_EQ(g_shown, expected) << c.name;
    }
}

// Saving over a file changes its contents only: links stay links, modes stay; both image writers.
TEST_F(TiffTest, SavesWriteThroughLinksAndKeepTheFileMode)
{
    ImagePtr image(NewImage16(5, 3, 1));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            Row16(image.get(), y)[x] = uint16_t(y * 100 + x);
    // A reload counts as the same image when it is 5 x 3 and plane 0 matches sample for sample.
    auto same = [&](const ImageHeader* back) {
        return back && back->width == 5 && back->height == 3 && Plane(back, 0) == Plane(image.get(), 0);
    };
    {
        SCOPED_TRACE("SaveTIFF");
        testsupport::ExpectSaveKeepsLinksAndModes(
            [&](const std::string& path) { return SaveTIFF(path, false, image.get()) == 1; },
            [&](const std::string& path) { return same(ImagePtr(LoadTIFF(path)).get()); });
    }
    {
        SCOPED_TRACE("SaveFITS");
        testsupport::ExpectSaveKeepsLinksAndModes(
            [&](const std::string& path) { return SaveFITS(path, image.get(), -1, nullptr) == 1; },
            [&](const std::string& path) {
                double scale = 0;
                return same(ImagePtr(LoadFITS(path, &scale, nullptr)).get());
            });
    }
    EXPECT_TRUE(g_shown.empty());
}
