// Camera raw files: small DNG files written with libtiff (a 2 x 2 colour-filter pattern and a linear
// raw file), decoded by LibRaw; a fake decoder reaches the branches no small file can.
#include "engine/files/image_loading.h"
#include "engine/files/raw_file.h"
#include "engine/image/user_messages.h"
#include "tests/support/image_files.h"
#include "tests/support/star_field.h"
#include "tests/support/shown_messages.h"

#include <gtest/gtest.h>
#include <libraw/libraw.h>
#include <tiffio.h>

#include <fstream>
#include <sys/stat.h>

using testsupport::TempDir;

namespace {

// A reference to the shared list that shown messages are appended to. Each check clears it first,
// so it holds only that load's messages.
std::vector<std::string>& g_shown = testsupport::ShownMessages();

// The dir used by these tests comes from the base fixture.
class RawTest : public testsupport::ShownMessagesTest {};

// A ramp that differs in every pixel and colour.
uint16_t Ramp(int x, int y, int c) { return uint16_t(2000 + 300 * x + 700 * y + 5000 * c); }

// An ASSERT inside a helper ends only the helper, so a failed write does not stop the calling test
// by itself. The LibRaw checks that follow catch the missing file.
void WriteDng(const std::string& path, uint32_t width, uint32_t height, bool linear, uint16_t orientation)
{
    ASSERT_TRUE(testsupport::WriteDng(path, width, height, linear, orientation, Ramp));
}

// The decoder's own final image, for comparison: width, height and interleaved RGB.
struct Decoded {
    // at indexes interleaved RGB as (y * width + x) * 3 + c. For example, (31, 21, 2) in a 64-wide
    // image is (21 * 64 + 31) * 3 + 2 = 4127.
    int width = 0, height = 0;
    std::vector<uint16_t> rgb;
    uint16_t at(int x, int y, int c) const { return rgb[(size_t(y) * width + x) * 3 + c]; }
};

// Runs LibRaw's full pipeline on the file with camera white balance, raw colour space, linear
// interpolation, gamma 1, no auto brightening and 16-bit output, giving reference pixels to
// compare LoadRAW against.
Decoded DecodeDirectly(const std::string& path)
{
    Decoded d;
    auto raw = std::make_unique<LibRaw>(0);
    auto& p = raw->imgdata.params;
    p.use_camera_wb = 1;
    p.output_color = 0;
    p.user_qual = 0;
    p.output_bps = 16;
    p.gamm[0] = p.gamm[1] = 1;
    p.no_auto_bright = 1;
    // EXPECT keeps going after a failed step. If no memory image results, d stays 0 x 0 and the
    // size assertions in the caller fail.
    EXPECT_EQ(raw->open_file(path.c_str()), LIBRAW_SUCCESS);
    EXPECT_EQ(raw->unpack(), LIBRAW_SUCCESS);
    EXPECT_EQ(raw->dcraw_process(), LIBRAW_SUCCESS);
    int rc = 0;
    libraw_processed_image_t* img = raw->dcraw_make_mem_image(&rc);
    if (!img)
        return d;
    d.width = img->width;
    d.height = img->height;
    const auto* data = reinterpret_cast<const uint16_t*>(img->data);
    d.rgb.assign(data, data + size_t(d.width) * d.height * 3);
    // The LibRaw buffer is freed once its pixels are copied into d.
    LibRaw::dcraw_clear_mem(img);
    return d;
}

}  // namespace

TEST_F(RawTest, ColourFilterFileDropsTheBorder)
{
    const std::string path = dir.file("cfa.dng");
    WriteDng(path, 64, 48, false, 1);
    const Decoded d = DecodeDirectly(path);
    ASSERT_EQ(d.width, 64);
    ASSERT_EQ(d.height, 48);
    ImagePtr img(LoadRAW(path));
    ASSERT_TRUE(img) << (g_shown.empty() ? "" : g_shown[0]);
    ASSERT_EQ(img->nChannels, 3);
    ASSERT_EQ(img->width, 64);
    ASSERT_EQ(img->height, 48);
    for (int c = 0; c < 3; ++c) {
        // Image pixel (x, y) is decoded pixel (x + 1, y + 1): (0, 0) maps to (1, 1), (30, 20) to
        // (31, 21) and (61, 45) to (62, 46).
        EXPECT_EQ(Row16(img.get(), 0, c)[0], d.at(1, 1, c)) << c;
        EXPECT_EQ(Row16(img.get(), 20, c)[30], d.at(31, 21, c)) << c;
        EXPECT_EQ(Row16(img.get(), 45, c)[61], d.at(62, 46, c)) << c;
        // With the one-pixel border dropped on every side, only 62 x 46 pixels remain, and the
        // last two columns and rows stay zero while the image keeps its 64 x 48 size.
        for (int y = 0; y < 48; ++y)
            for (int x = 62; x < 64; ++x)
                ASSERT_EQ(Row16(img.get(), y, c)[x], 0) << x << "," << y;
        for (int y = 46; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(Row16(img.get(), y, c)[x], 0) << x << "," << y;
    }
    // A nonzero first pixel keeps the comparisons above from passing on zeros alone.
    EXPECT_GT(Row16(img.get(), 0, 0)[0], 0);
    EXPECT_TRUE(g_shown.empty());
}

// The pixels that ".badpixels" beside the raw file lists are repaired from their neighbours of the
// same colour before the colours are interpolated; a file elsewhere, or none, changes nothing.
TEST_F(RawTest, BadPixelListBesideTheFileRepairsItsPixels)
{
    // Flat, with one hot red pixel at column 20, row 10.
    const std::string path = dir.file("hot.dng");
    // Every pixel is 4000 except 60000 at (20, 10). The lambda ignores the colour index.
    ASSERT_TRUE(testsupport::WriteDng(path, 64, 48, false, 1,
                                      [](int x, int y, int) { return uint16_t(x == 20 && y == 10 ? 60000 : 4000); }));
    ImagePtr before(LoadRAW(path));
    ASSERT_TRUE(before);
    const uint16_t hot = Row16(before.get(), 9, 0)[19];  // image (x, y) is decoded (x + 1, y + 1)
    const uint16_t flat = Row16(before.get(), 30, 0)[40];
    // A hot pixel more than four times the flat level lets the repair be told apart from no
    // repair.
    ASSERT_GT(hot, flat * 4);

    // A list in a different folder must leave the pixel hot.
    ASSERT_EQ(mkdir(dir.file("other").c_str(), 0700), 0);
    std::ofstream(dir.file("other/.badpixels")) << "20 10 0\n";
    EXPECT_EQ(Row16(ImagePtr(LoadRAW(path)).get(), 9, 0)[19], hot);

    // The list holds a comment line, an entry with row 5000 (outside the 48 rows, which must be
    // skipped without failing) and a trailing comment on the real entry.
    std::ofstream(dir.file(".badpixels")) << "# column row time\n 5 5000 0\n20 10 0  # hot\n";
    ImagePtr after(LoadRAW(path));
    ASSERT_TRUE(after);
    EXPECT_EQ(Row16(after.get(), 9, 0)[19], Row16(after.get(), 30, 0)[40]);
    EXPECT_TRUE(g_shown.empty());
}

TEST_F(RawTest, LinearFileKeepsEveryPixelAndPortraitTurns)
{
    const std::string path = dir.file("linear.dng");
    WriteDng(path, 64, 48, true, 1);
    const Decoded d = DecodeDirectly(path);
    ImagePtr img(LoadRAW(path));
    ASSERT_TRUE(img) << (g_shown.empty() ? "" : g_shown[0]);
    ASSERT_EQ(img->width, 64);
    ASSERT_EQ(img->height, 48);
    for (int c = 0; c < 3; ++c) {
        // A linear file keeps every pixel unshifted: (0, 0) and (63, 47) match the decoder, and
        // the last pixel is not zero.
        EXPECT_EQ(Row16(img.get(), 0, c)[0], d.at(0, 0, c));
        EXPECT_EQ(Row16(img.get(), 47, c)[63], d.at(63, 47, c));
        EXPECT_NE(Row16(img.get(), 47, c)[63], 0);
    }

    for (bool linear : {false, true}) {
        const std::string portrait = dir.file(linear ? "p-linear.dng" : "p-cfa.dng");
        // Orientation 6 is a quarter turn, so both kinds come back 48 wide and 64 high.
        WriteDng(portrait, 64, 48, linear, 6);
        ImagePtr turned(LoadRAW(portrait));
        ASSERT_TRUE(turned) << linear;
        EXPECT_EQ(turned->width, 48) << linear;
        EXPECT_EQ(turned->height, 64) << linear;
    }
}

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Sets the inline value of a SHORT or LONG entry of the first directory of a little-endian TIFF.
void PatchTag(std::string& file, uint16_t tag, uint32_t value)
{
    // Little-endian reads: u16 joins two bytes and u32 joins two u16 values.
    auto u16 = [&](size_t at) { return uint32_t(uint8_t(file[at]) | uint8_t(file[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Bytes 4 to 7 give the first directory's offset, whose first two bytes count its 12-byte
    // entries: tag, type, count, then the value at offset 8. Type 3 (SHORT) stores 2 bytes and
    // anything else 4 here.
    const size_t ifd = u32(4);
    const uint32_t n = u16(ifd);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (u16(e) != tag)
            continue;
        const int bytes = u16(e + 2) == 3 ? 2 : 4;
        for (int b = 0; b < bytes; ++b)
            file[e + 8 + b] = char((value >> (8 * b)) & 0xFF);
        return;
    }
    // Reached only when the directory has no such tag; FAIL ends this helper and marks the test
    // failed.
    FAIL() << "tag " << tag << " not found";
}

}  // namespace

// Files the raw reader cannot read: one message each, no image, nothing allocated for sizes the file
// only claims.
TEST_F(RawTest, MalformedFiles)
{
    const std::string good = dir.file("good.dng");
    WriteDng(good, 64, 48, false, 1);
    const std::string dng = ReadAll(good);
    std::string huge = dng;
    // Tags 256 and 257 are the TIFF width and height. The file now claims 60000 x 60000 pixels
    // without the data for them, which must be refused before any allocation of that size.
    PatchTag(huge, 256, 60000);
    PatchTag(huge, 257, 60000);
    // Fixed pseudo-random bytes, the same on every run.
    std::string random(5000, '\0');
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = char((i * 2654435761u) >> 13);

    struct Case {
        const char* name;
        const char* file;  // null: write nothing
        std::string contents;
        std::string message;  // %s stands for the path
    };
    const Case cases[] = {
        {"missing", nullptr, "", "Cannot open file %s"},
        {"empty", "empty.dng", "", "Urecognized file format: %s"},
        {"random", "random.cr2", random, "Urecognized file format: %s"},
        {"a JPEG", "photo.jpg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9", 22),
         "Urecognized file format: %s"},
        {"truncated DNG", "cut.dng", dng.substr(0, dng.size() / 2), "Urecognized file format: %s"},
        {"DNG of 60000 x 60000", "huge.dng", huge, "%s: Out of memory in ImageHeader()\n"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.file ? c.file : "missing.nef");
        if (c.file)
            std::ofstream(path, std::ios::binary) << c.contents;
        std::string expected = c.message;
        // The real path replaces %s, giving the exact text expected.
        expected.replace(expected.find("%s"), 2, path);
        // LoadRAW and LoadImageFile must each show exactly one message, and the same one.
        g_shown.clear();
        EXPECT_FALSE(ImagePtr(LoadRAW(path))) << c.name;
        EXPECT_EQ(g_shown, std::vector<std::string>{expected}) << c.name;
        g_shown.clear();
        double scale;
        EXPECT_FALSE(ImagePtr(LoadImageFile(path, &scale))) << c.name;
        EXPECT_EQ(g_shown, std::vector<std::string>{expected}) << c.name;
    }
    g_shown.clear();
    // A folder with a raw suffix fails at opening, with no newline in the message.
    mkdir(dir.file("folder.dng").c_str(), 0700);
    EXPECT_FALSE(ImagePtr(LoadRAW(dir.file("folder.dng"))));
    EXPECT_EQ(g_shown, std::vector<std::string>{"Cannot open file " + dir.file("folder.dng")});
}

namespace {

// A decoder that reports what the test tells it to.
class FakeDecoder : public RawDecoder {
public:
    // Tests set these fields to choose what each step reports. The defaults give a 4 x 3 image
    // with every value 9.
    Status identify = Status::Ok, decode = Status::Ok;
    bool foveon = false, image = true;
    int64_t width = 4, height = 3;
    std::vector<uint16_t> rgb = std::vector<uint16_t>(4 * 3 * 3, 9);

    Status Identify(int, const std::string&, std::string& reason) override
    {
        // The reason is always filled in, but it should be shown only when the status is a
        // failure.
        reason = "Unsupported file format or not RAW file";
        return identify;
    }
    void FinalSize(int64_t& w, int64_t& h) const override
    {
        w = width;
        h = height;
    }
    bool IsFoveon() const override { return foveon; }
    Status Decode(std::string& reason) override
    {
        reason = "Corrupt data near 0x1234";
        return decode;
    }
    // Without a colour filter, no border is dropped and no shift applies, as checked at the end.
    bool ColourFilter() const override { return false; }
    const uint16_t* FinalImage(int& w, int& h) override
    {
        w = int(width);
        h = int(height);
        return image ? rgb.data() : nullptr;
    }
};

}  // namespace

TEST_F(RawTest, DecoderFailuresAreShownWhole)
{
    // Long paths are not cut.
    std::string path = dir.path();
    // Twelve 100-character folders push the path past 1200 characters, so each message must carry
    // the full path.
    for (int i = 0; i < 12; ++i) {
        path += "/" + std::string(100, char('a' + i));
        mkdir(path.c_str(), 0700);
    }
    path += "/frame.orf";
    std::ofstream(path) << "x";
    ASSERT_GT(path.size(), 1200u);
    using S = RawDecoder::Status;
    struct Case {
        const char* name;
        void (*setup)(FakeDecoder&);
        std::string message;
    };
    const Case cases[] = {
        {"Foveon", [](FakeDecoder& d) { d.foveon = true; }, "Foveon files are not supported: " + path},
        {"out of memory while identifying", [](FakeDecoder& d) { d.identify = S::OutOfMemory; },
         path + ": Out of memory in Image Memory\n"},
        {"out of memory while decoding", [](FakeDecoder& d) { d.decode = S::OutOfMemory; },
         path + ": Out of memory in Image Memory\n"},
        {"decoder failure", [](FakeDecoder& d) { d.decode = S::Failed; }, path + ": Corrupt data near 0x1234"},
        {"sizes beyond the record", [](FakeDecoder& d) { d.width = d.height = 1 << 20; },
         path + ": Out of memory in ImageHeader()\n"},
        {"no final image", [](FakeDecoder& d) { d.image = false; }, path + ": Out of memory in ImageHeader()\n"},
    };
    for (const Case& c : cases) {
        FakeDecoder decoder;
        c.setup(decoder);
        g_shown.clear();
        // The overload with a decoder uses the fake instead of LibRaw, so the file's single byte
        // is never decoded.
        EXPECT_FALSE(ImagePtr(LoadRAW(path, decoder))) << c.name;
        EXPECT_EQ(g_shown, std::vector<std::string>{c.message}) << c.name;
    }
    FakeDecoder fine;
    ImagePtr img(LoadRAW(path, fine));
    ASSERT_TRUE(img);
    // Pixel (3, 2) of channel 2 is the last of the 36 values, and it keeps its place and value 9.
    EXPECT_EQ(Row16(img.get(), 2, 2)[3], 9);  // no colour filter: every pixel in its own place
}
