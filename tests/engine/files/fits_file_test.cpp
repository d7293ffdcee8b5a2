// FITS reading and writing: fixtures are written with the FITS library directly, so that the reader is
// checked against files it did not write itself.
#include "engine/files/fits_file.h"

#include "engine/image/user_messages.h"
#include "tests/support/star_field.h"
#include "tests/support/shown_messages.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// One HDU of a fixture: stored (unscaled) sample values and literal extra cards.
struct Hdu {
    // BITPIX of the HDU, 16 unless set.
    int bitpix = 16;
    // An empty axis list writes a header with no data, as for the empty primaries below.
    std::vector<long> axes;
    std::vector<double> raw;
    // Written verbatim after the library's own cards, so each must already be a full card text
    // such as "BZERO   = 32768".
    std::vector<std::string> cards;
};

// Builds a file with the FITS library one HDU at a time in the order given; the first becomes the
// primary.
void WriteFitsFile(const std::string& path, const std::vector<Hdu>& hdus)
{
    int status = 0;
    fitsfile* f = nullptr;
    // The diskfile form takes the path literally, without the library's extended file-name syntax.
    fits_create_diskfile(&f, path.c_str(), &status);
    ASSERT_EQ(status, 0) << path;
    for (const Hdu& h : hdus) {
        std::vector<long> axes = h.axes;
        fits_create_img(f, h.bitpix, int(axes.size()), axes.data(), &status);
        for (const std::string& c : h.cards)
            fits_write_record(f, c.c_str(), &status);
        // Cards come before the data, so a BZERO or BSCALE card sits in the header that the data
        // belongs to.
        if (!h.raw.empty()) {
            // Turns off the library's own scaling. Otherwise the BZERO and BSCALE cards just
            // written would be applied to the data; this way raw holds the stored integers.
            fits_set_bscale(f, 1.0, 0.0, &status);  // the values are written as stored
            // Pixel coordinates are 1-based, so the first pixel is (1, 1, ...).
            std::vector<long> first(axes.size(), 1);
            // A copy, because fits_write_pix takes a non-const buffer.
            std::vector<double> data = h.raw;
            fits_write_pix(f, TDOUBLE, first.data(), LONGLONG(data.size()), data.data(), &status);
        }
    }
    // Each library call leaves a nonzero status as it is, so this one assert reports the first
    // error of any step.
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << path;
}

// Flattens one plane row by row, taking width samples per row so any row padding is left out.
std::vector<uint16_t> Samples(const ImageHeader* img, int plane = 0)
{
    std::vector<uint16_t> out;
    for (int y = 0; y < img->height; ++y)
        out.insert(out.end(), Row16(img, y, plane), Row16(img, y, plane) + img->width);
    return out;
}

// LoadFITS always gets a place to write the scale, a local one when the caller passes none.
ImagePtr Load(const std::string& path, double* scale = nullptr, ImageMeta* meta = nullptr)
{
    double s = 0;
    return ImagePtr(LoadFITS(path, scale ? scale : &s, meta));
}

// Cards of a FITS file's primary header as the library reads them.
std::vector<std::string> RawCards(const std::string& path)
{
    // n from fits_get_hdrspace is the number of keyword records present. Records are numbered from
    // 1.
    std::vector<std::string> out;
    int status = 0, n = 0, more = 0;
    fitsfile* f = nullptr;
    fits_open_diskfile(&f, path.c_str(), READONLY, &status);
    fits_get_hdrspace(f, &n, &more, &status);
    char card[FLEN_CARD];
    // Reads the records in order and ends after the first read that sets status.
    for (int i = 1; i <= n && status == 0; ++i) {
        fits_read_record(f, i, card, &status);
        out.push_back(card);
    }
    fits_close_file(f, &status);
    return out;
}

int CountKey(const std::vector<std::string>& cards, const std::string& key)
{
    int n = 0;
    for (const std::string& c : cards) {
        // The keyword is the card's first eight columns with trailing blanks removed. An all-blank
        // field becomes empty, because npos + 1 wraps to 0.
        std::string k = c.substr(0, 8);
        k.erase(k.find_last_not_of(' ') + 1);
        n += k == key;
    }
    return n;
}

// Collects the messages the engine shows.
std::vector<std::string>& g_messages = testsupport::ShownMessages();

class FitsTest : public testsupport::ShownMessagesTest {};

}  // namespace

TEST_F(FitsTest, SixteenBitOffsetsPedestalAndClamping)
{
    struct Case {
        const char* name;
        std::vector<std::string> cards;
        std::vector<double> raw;  // 2 x 2, stored values
        std::vector<uint16_t> expected;
    };
    // Signed data with no BZERO is shifted by 32768, so -32768 gives 0 and 32767 gives 65535. With
    // PEDESTAL -100, stored 0 gives 32668, and stored -32768 wraps from 0 to 65436. In the applied
    // case 100 - 32768 becomes 0. With BSCALE 3, -15 clamps to 0 and 90000 clamps to 65535. The
    // lower-case keyword counts, since without it -5 would become 32763.
    const Case cases[] = {
        {"signed, no BZERO", {}, {-32768, 32767, 0, -1}, {0, 65535, 32768, 32767}},
        {"signed, PEDESTAL wraps", {"PEDESTAL= -100"}, {-32768, 32767, 0, 100}, {65436, 65435, 32668, 32768}},
        // Unsigned data whose pedestal would go negative in the second row: read again without it.
        {"unsigned, PEDESTAL restart", {"BZERO   = 32768", "PEDESTAL= -100"},
         {200 - 32768., 300 - 32768., 0 - 32768., 99 - 32768.}, {200, 300, 0, 99}},
        {"unsigned, PEDESTAL applied", {"BZERO   = 32768", "PEDESTAL= -100"},
         {100 - 32768., 200 - 32768., 32767, 150 - 32768.}, {0, 100, 65435, 50}},
        {"explicit BZERO 0 clamps", {"BSCALE  = 3", "BZERO   = 0"}, {-5, 30000, 100, 0}, {0, 65535, 300, 0}},
        {"lower-case bzero keyword", {"bzero   = 0."}, {-5, 7, 0, 1}, {0, 7, 0, 1}},
    };
    for (const Case& c : cases) {
        // Each case rewrites the same path, removing the old file first.
        const std::string path = dir.file("s16.fits");
        std::remove(path.c_str());
        WriteFitsFile(path, {{16, {2, 2}, c.raw, c.cards}});
        ImagePtr img = Load(path);
        ASSERT_TRUE(img) << c.name;
        EXPECT_EQ(img->nChannels, 1);
        // Compared as one vector of four samples in row order.
        EXPECT_EQ(Samples(img.get()), c.expected) << c.name;
    }
}

TEST_F(FitsTest, PlanesFromCubesAndExtensions)
{
    // The third axis holds the planes: samples 1 .. 4 form plane 0 and 9 .. 12 form plane 2.
    const std::vector<double> cube = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2 x 3
    const std::string rgb = dir.file("cube3.fits");
    WriteFitsFile(rgb, {{16, {2, 2, 3}, cube, {"BZERO   = 0"}}});
    ImagePtr img = Load(rgb);
    ASSERT_TRUE(img);
    // Three planes become an RGB image of three channels.
    EXPECT_EQ(img->nChannels, 3);
    EXPECT_EQ(std::string(img->colorModel, 3), "RGB");
    EXPECT_EQ(Samples(img.get(), 0), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(Samples(img.get(), 2), (std::vector<uint16_t>{9, 10, 11, 12}));

    const std::string two = dir.file("cube2.fits");
    // Two planes do not make a colour image: only the first is kept, as a single channel.
    WriteFitsFile(two, {{16, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, {"BZERO   = 0"}}});
    img = Load(two);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->nChannels, 1);
    EXPECT_EQ(Samples(img.get()), (std::vector<uint16_t>{1, 2, 3, 4}));

    // Empty primary and three image extensions: planes R, G, B from HDUs 2, 3, 4, unsigned data.
    const std::string ext = dir.file("ext.fits");
    // The first HDU has no axes and no data. Each extension after it adds one colour plane.
    WriteFitsFile(ext, {{16, {}, {}, {}},
                        {16, {3, 1}, {-32768, 0, 32767}, {"BZERO   = 32768"}},
                        {16, {3, 1}, {-32758, 10, 32757}, {"BZERO   = 32768"}},
                        {16, {3, 1}, {-32748, 20, 32747}, {"BZERO   = 32768"}}});
    img = Load(ext);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->nChannels, 3);
    EXPECT_EQ(img->width, 3);
    EXPECT_EQ(img->height, 1);
    // BZERO 32768 turns the stored -32768, 0 and 32767 into 0, 32768 and 65535.
    EXPECT_EQ(Samples(img.get(), 0), (std::vector<uint16_t>{0, 32768, 65535}));
    EXPECT_EQ(Samples(img.get(), 1), (std::vector<uint16_t>{10, 32778, 65525}));
    EXPECT_EQ(Samples(img.get(), 2), (std::vector<uint16_t>{20, 32788, 65515}));
}

// A primary header without data before one image extension, plain or tile-compressed, holds its
// image in the extension; a primary with data before an extension is read as before.
TEST_F(FitsTest, ImageInTheOneExtensionAfterAPrimaryWithoutData)
{
    // Stored values under BZERO 32768, in row order of the 3 x 2 image.
    const std::vector<double> unsignedRaw = {-32768, 0, 32767, -32758, 10, 32757};  // 3 x 2, BZERO 32768
    const std::vector<uint16_t> unsignedSamples = {0, 32768, 65535, 10, 32778, 65525};

    const std::string plain = dir.file("plain-ext.fits");
    // A BITPIX 8 primary with no data, but with the optics cards that the reader still takes.
    WriteFitsFile(plain, {{8, {}, {}, {"FOCALLEN= 2000", "XPIXSZ  = 9"}},
                          {16, {3, 2}, unsignedRaw, {"BZERO   = 32768"}}});
    const std::string zeroAxis = dir.file("zero-axis-ext.fits");
    // A primary with two zero-length axes also counts as having no data.
    WriteFitsFile(zeroAxis, {{16, {0, 0}, {}, {}}, {16, {3, 2}, unsignedRaw, {"BZERO   = 32768"}}});
    const std::string floatExt = dir.file("float-ext.fits");
    // The float extension is scaled by its own range, 0 .. 1.
    WriteFitsFile(floatExt, {{16, {}, {}, {}}, {-32, {3, 2}, {0, 0.5, 1, 0.25, 0.75, 1}, {}}});

    // Tile-compressed: the library stores an empty primary and the image in a table extension.
    const std::string compressed = dir.file("compressed.fits");
    {
        int status = 0;
        fitsfile* f = nullptr;
        fits_create_diskfile(&f, compressed.c_str(), &status);
        // RICE_1 compression makes the library store the image in a table extension after an empty
        // primary, hence the two HDUs checked below.
        fits_set_compression_type(f, RICE_1, &status);
        long axes[2] = {3, 2};
        fits_create_img(f, USHORT_IMG, 2, axes, &status);
        const std::vector<uint16_t> values = unsignedSamples;
        long first[2] = {1, 1};
        // fits_write_pix takes a non-const buffer, hence the cast. The values are only read.
        fits_write_pix(f, TUSHORT, first, LONGLONG(values.size()), const_cast<uint16_t*>(values.data()), &status);
        int hdus = 0;
        fits_get_num_hdus(f, &hdus, &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(hdus, 2);
        ASSERT_TRUE(std::ifstream(compressed).good());
    }

    struct Case {
        std::string path;
        std::vector<uint16_t> expected;
    };
    // Float samples: 0.25 x 65535 = 16383.75 rounds to 16384, and 0.75 x 65535 = 49151.25 rounds
    // to 49151.
    const Case cases[] = {
        {plain, unsignedSamples},
        {zeroAxis, unsignedSamples},
        {floatExt, {0, 32768, 65535, 16384, 49151, 65535}},
        {compressed, unsignedSamples},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        double scale = 0;
        ImagePtr img = Load(c.path, &scale);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->nChannels, 1);
        EXPECT_EQ(img->width, 3);
        EXPECT_EQ(img->height, 2);
        EXPECT_EQ(Samples(img.get()), c.expected);
        if (c.path == plain) {
            // Pixel size 9 and focal length 2000 from the data-less primary give about 0.928.
            EXPECT_NEAR(scale, 9 * 206.26480624709635 / 2000, 1e-9);  // the primary's cards
        }
    }
    // None of these layouts makes the engine show a message.
    EXPECT_TRUE(g_messages.empty());

    // A primary that holds an image keeps it, whatever follows.
    const std::string withData = dir.file("primary-and-ext.fits");
    // The primary holds a 2 x 1 image, so the extension after it is not read.
    WriteFitsFile(withData, {{16, {2, 1}, {1, 2}, {"BZERO   = 0"}}, {16, {3, 2}, unsignedRaw, {"BZERO   = 32768"}}});
    ImagePtr img = Load(withData);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 2);
    EXPECT_EQ(Samples(img.get()), (std::vector<uint16_t>{1, 2}));
}

TEST_F(FitsTest, ThirtyTwoBitImagesScaleByMinAndMax)
{
    // Floats 0 .. 1 with a NaN sample: (v - min) / max x 65535, NaN gives 0.
    const std::string fl = dir.file("float.fits");
    // The NaN is the fifth sample. 0.1 x 65535 = 6553.5 rounds to 6554.
    WriteFitsFile(fl, {{-32, {3, 2}, {0.0, 0.25, 0.5, 1.0, NAN, 0.1}, {}}});
    ImagePtr img = Load(fl);
    ASSERT_TRUE(img);
    EXPECT_EQ(Samples(img.get()), (std::vector<uint16_t>{0, 16384, 32768, 65535, 0, 6554}));

    // 32-bit integers beyond 16 bits; the divisor is max, not max - min.
    const std::string in = dir.file("int32.fits");
    // -7 is the minimum and 2000000000 the maximum.
    WriteFitsFile(in, {{32, {3, 1}, {1000000, 2000000000, -7}, {}}});
    img = Load(in);
    ASSERT_TRUE(img);
    const double mn = -7, mx = 2000000000;
    // With min -7, the top sample gives (2e9 + 7) / 2e9 x 65535, a shade above 65535, which still
    // reads as 65535. -7 itself gives 0.
    EXPECT_EQ(Samples(img.get()),
              (std::vector<uint16_t>{uint16_t((1000000 - mn) / mx * 65535 + 0.5), 65535, 0}));

    // A cube: the last plane alone is read and scaled.
    const std::string cube = dir.file("cube32.fits");
    // Planes {5, 9} and {0.5, 1.0}. Only the last is scaled, by its own min 0.5 and max 1, so 1.0
    // gives 0.5 x 65535 = 32767.5, rounded to 32768.
    WriteFitsFile(cube, {{-32, {2, 1, 2}, {5, 9, 0.5, 1.0}, {}}});
    img = Load(cube);
    ASSERT_TRUE(img);
    EXPECT_EQ(Samples(img.get()), (std::vector<uint16_t>{0, 32768}));

    const std::string rgb = dir.file("rgb32.fits");
    WriteFitsFile(rgb, {{-32, {2, 1, 3}, {1, 2, 3, 4, 5, 6}, {}}});
    // Three float planes are refused with a message instead of being read.
    EXPECT_FALSE(Load(rgb));
    EXPECT_EQ(g_messages, std::vector<std::string>{"32-bit RGB files are not supported"});
}

TEST_F(FitsTest, HeaderCardsAndTheirValues)
{
    std::vector<std::string> cards = {"OBJECT  = 'M 31 / core'      / target name", "COMMENT   a comment",
                                      "EGAIN   = 1.5", "DATE-OBS= '2005-06-14T21:03:45'",
                                      "OBJCTALT= '-45 30 36'", "XPIXSZ  = 0.009"};
    // 1100 history cards push the header past the 1024 lines the reader stores.
    for (int i = 0; i < 1100; ++i)
        cards.push_back("HISTORY step " + std::to_string(i));
    // This card comes after all of them and still sets the focal length, which reads back as 2000
    // below.
    cards.push_back("FOCALLEN= 2.0 / metres");  // beyond the stored lines, still taken
    const std::string path = dir.file("cards.fits");
    WriteFitsFile(path, {{16, {2, 1}, {0, 1}, cards}});

    double scale = 0;
    ImageMeta meta;
    ImagePtr img = Load(path, &scale, &meta);
    ASSERT_TRUE(img);
    // Stored lines stop at 1024, however many cards follow.
    EXPECT_EQ(g_HeaderCardCount, 1024);
    // A stored line joins the key and value with " = ", without the padding blanks of the card.
    EXPECT_EQ(g_HeaderCards[0], "SIMPLE = T / file does conform to FITS standard");
    EXPECT_EQ(g_HeaderCards[1], "BITPIX = 16 / number of bits per data pixel");
    // The library's own header takes 8 cards (SIMPLE .. EXTEND and two comments).
    EXPECT_EQ(g_HeaderCards[8], "OBJECT = 'M 31 / core'      / target name");
    // A commentary card has no value indicator. Its stored line starts with an empty key and " =
    // ", then the whole card.
    EXPECT_EQ(g_HeaderCards[9], " = COMMENT   a comment");
    // Index 1023 holds the 1010th history card: 8 library cards and 6 written ones come first, so
    // step 0 sits at index 14.
    EXPECT_EQ(g_HeaderCards[1023], " = HISTORY step 1009");
    EXPECT_NEAR(scale, 9 * 206.26480624709635 / 2000, 1e-12);
    EXPECT_NEAR(scale, 0.92819, 5e-6);
    EXPECT_DOUBLE_EQ(meta.focalLength, 2000);
    // XPIXSZ 0.009 reads back as 9 and FOCALLEN 2.0 as 2000, each multiplied by 1000 once a focal
    // length is present.
    EXPECT_DOUBLE_EQ(meta.pixelSize, 9);
    EXPECT_DOUBLE_EQ(meta.gain, 1.5);
    EXPECT_EQ(meta.observationTime, LocalCalendarTime(2005, 6, 14, 21, 3, 45));
    // '-45 30 36' is -(45 + 30/60 + 36/3600) = -45.51.
    EXPECT_DOUBLE_EQ(meta.altitude, -45.51);

    // Plate scale when there is no focal length; defaults when nothing is known.
    struct Case {
        std::vector<std::string> cards;
        double scale, pixel, focal;
    };
    // PLTSCALE 100 with pixel size 9 gives 100 x 9 / 1000 = 0.9. With 0.009 and a zero focal
    // length, the pixel size stays as given and the scale is 0.0009. A focal length takes
    // precedence over PLTSCALE, and a focal length alone leaves the scale at -1.
    const Case cases[] = {
        {{"PLTSCALE= 100", "XPIXSZ  = 9"}, 0.9, 9, 0},
        {{"pltscale= 100", "xpixelsz= 0.009", "FOCALLEN= 0"}, 0.0009, 0.009, 0},  // no fix-up without a focal length
        {{"FOCALLEN= 1000", "XPIXSZ  = 9", "PLTSCALE= 100"}, 9 * 206.26480624709635 / 1000, 9, 1000},
        {{"FOCALLEN= 1000"}, -1, 0, 1000},
    };
    for (const Case& c : cases) {
        const std::string p = dir.file("scale.fits");
        std::remove(p.c_str());
        WriteFitsFile(p, {{16, {1, 1}, {0}, c.cards}});
        ImageMeta m;
        double s = 0;
        ASSERT_TRUE(Load(p, &s, &m));
        EXPECT_NEAR(s, c.scale, 1e-9) << c.cards[0];
        EXPECT_NEAR(m.pixelSize, c.pixel, 1e-6);
        EXPECT_NEAR(m.focalLength, c.focal, 1e-6);
        // Without their cards, gain, time and altitude keep their defaults: 0, the unknown time
        // and -1e8.
        EXPECT_EQ(m.gain, 0);
        EXPECT_EQ(m.observationTime, UnknownObservationTime());
        EXPECT_EQ(m.altitude, -1e8);
    }
    // The 8 library cards plus FOCALLEN make 9. Lines past that count keep the earlier file's
    // text.
    EXPECT_EQ(g_HeaderCardCount, 9);  // the last file's own count; older lines beyond it stay
    EXPECT_EQ(g_HeaderCards[1023], " = HISTORY step 1009");
}

TEST_F(FitsTest, HeaderNumbersIgnoreTheProcessLocale)
{
    const std::string path = dir.file("locale.fits");
    WriteFitsFile(path, {{16, {1, 1}, {0}, {"FOCALLEN= 2.5", "XPIXSZ  = 4.5", "EGAIN   = 0.25"}}});
    // Saved so the locale can be restored right after the load.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Either locale makes the C library expect a decimal comma. A host with neither skips the
    // test.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no decimal-comma locale installed";
    ImageMeta meta;
    ImagePtr img = Load(path, nullptr, &meta);
    // Restored before the asserts, so a failing check cannot leave the process in another locale.
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(img);
    // Under a decimal-comma locale strtod would stop at the point and read 2. 2500 shows that 2.5
    // was read whole and then multiplied by 1000 as above.
    EXPECT_DOUBLE_EQ(meta.focalLength, 2500);
    EXPECT_DOUBLE_EQ(meta.pixelSize, 4.5);
    EXPECT_DOUBLE_EQ(meta.gain, 0.25);
}

TEST_F(FitsTest, FilesThatAreNotFitsGiveNoImage)
{
    const std::string lower = dir.file("lower.fits");
    std::ofstream(lower) << "simple  =                    T\nmore text\n";
    EXPECT_FALSE(Load(lower));
    EXPECT_EQ(g_HeaderCards[0], "simple  =                    T");

    // A binary file without line feeds: only a bounded prefix becomes the first line.
    const std::string binary = dir.file("binary.dat");
    {
        std::ofstream out(binary, std::ios::binary);
        // One mebibyte of 'x' with no line feed.
        const std::string block(1 << 20, 'x');
        out << block;
    }
    EXPECT_FALSE(Load(binary));
    // The first stored line is cut to at most 4096 characters.
    EXPECT_LE(g_HeaderCards[0].size(), 4096u);

    EXPECT_FALSE(Load(dir.file("missing.fits")));

    // Sizes a 16-bit image cannot have: empty, or so large that the byte count would wrap. Only the
    // header is written; the reader must refuse before it reads any data.
    for (const char* size : {"0 10", "65536 32768", "3000000000 2", "-5 10"}) {
        const std::string path = dir.file("size.fits");
        long w = 0, h = 0;
        // Width and height from the size string. 0 x 10 is empty, and 65536 x 32768 x 2 bytes is
        // 2^32, which is 0 in 32-bit arithmetic. 3000000000 does not fit an int, and -5 is
        // negative.
        std::sscanf(size, "%ld %ld", &w, &h);
        std::string header;
        // Each card is padded to 80 characters, and END closes the header.
        for (const std::string& card : {std::string("SIMPLE  =                    T"), std::string("BITPIX  = 16"),
                                        std::string("NAXIS   = 2"), "NAXIS1  = " + std::to_string(w),
                                        "NAXIS2  = " + std::to_string(h), std::string("END")})
            header += card + std::string(80 - card.size(), ' ');
        // One 2880-byte block holds the whole header, and no data follows it.
        header.resize(2880, ' ');
        std::ofstream(path, std::ios::binary) << header;
        EXPECT_FALSE(Load(path)) << size;
    }
}

TEST_F(FitsTest, SaveWritesUnsignedDataAndTheCorrectionCards)
{
    // 3 x 2 samples holding the 16-bit extremes and the midpoint, in row order.
    ImagePtr img(NewImage16(3, 2));
    const uint16_t values[] = {0, 65535, 32768, 1, 2, 40000};
    for (int i = 0; i < 6; ++i)
        Row16(img.get(), i / 3)[i % 3] = values[i];
    // Brackets, parentheses and '!' are part of the name, not instructions to the library.
    const std::string path = dir.file("flat[1](a)!.fits");
    // A line count of 0 with no lines. SaveFITS returns 1 on success.
    ASSERT_EQ(SaveFITS(path, img.get(), 0, nullptr), 1);

    int status = 0;
    fitsfile* f = nullptr;
    fits_open_diskfile(&f, path.c_str(), READONLY, &status);
    ASSERT_EQ(status, 0);
    // Library scaling off, so raw holds the stored signed values: each sample minus 32768.
    fits_set_bscale(f, 1.0, 0.0, &status);
    short raw[6] = {};
    long first[2] = {1, 1};
    fits_read_pix(f, TSHORT, first, 6, nullptr, raw, nullptr, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(raw[0], -32768);
    EXPECT_EQ(raw[1], 32767);
    EXPECT_EQ(raw[2], 0);

    const std::vector<std::string> cards = RawCards(path);
    // Each of these must appear as an exact card text.
    for (const char* expected : {"BSCALE  =    1.", "BZERO   =    32768.", "BIAS    = 100",
                                 "        = HISTORY= Quarvex Field Flattener Correction"})
        EXPECT_NE(std::find(cards.begin(), cards.end(), expected), cards.end()) << expected;
    // The offset card appears once, not once from the library and again from the engine.
    EXPECT_EQ(CountKey(cards, "BZERO"), 1);

    ImagePtr back = Load(path);
    ASSERT_TRUE(back);
    // Read back through BZERO, the original values return.
    EXPECT_EQ(Samples(back.get()), std::vector<uint16_t>(values, values + 6));

    // Without lines the data's offset is still stated, so other programs read the same values.
    ASSERT_EQ(SaveFITS(path, img.get(), -1, nullptr), 1);
    // With a count of -1 the BZERO card is still written exactly once, and BIAS is not written.
    EXPECT_EQ(CountKey(RawCards(path), "BZERO"), 1);
    EXPECT_EQ(CountKey(RawCards(path), "BIAS"), 0);
}

TEST_F(FitsTest, SaveCopiesHeaderLinesFaithfully)
{
    const std::string source = dir.file("source.fits");
    // Stored -32000 with BZERO 32768 loads as 768 everywhere.
    WriteFitsFile(source, {{16, {4, 3}, std::vector<double>(12, -32000), {"BZERO   = 32768", "BSCALE  = 1",
                            "EXPTIME =                 30.0 / seconds", "OBJECT  = 'M 31 / core' / target",
                            "COMMENT   keep me", "HIERARCH ESO TEL ALT = 45.5"}}});
    ImagePtr img = Load(source);
    ASSERT_TRUE(img);
    // One changed sample shows that the copy holds the image's data and not the source file's.
    Row16(img.get(), 1)[2] = 65535;
    // A snapshot of the lines the load left in the global header table, handed back to SaveFITS.
    const int count = g_HeaderCardCount;
    const std::vector<std::string> lines(g_HeaderCards, g_HeaderCards + count);

    const std::string copy = dir.file("copy.fits");
    ASSERT_EQ(SaveFITS(copy, img.get(), count, lines.data()), 1);
    const std::vector<std::string> cards = RawCards(copy);
    // The copy's layout cards appear once each, so the ones among the given lines are not written
    // twice.
    for (const char* key : {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "BZERO", "BSCALE"})
        EXPECT_EQ(CountKey(cards, key), 1) << key;
    // Commentary cards are neither lost nor doubled.
    EXPECT_EQ(CountKey(cards, "COMMENT"), CountKey(RawCards(source), "COMMENT"));

    int status = 0;
    fitsfile* f = nullptr;
    fits_open_diskfile(&f, copy.c_str(), READONLY, &status);
    double exptime = 0, alt = 0;
    char object[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
    // EXPTIME is still numeric after the copy and keeps its comment.
    fits_read_key(f, TDOUBLE, "EXPTIME", &exptime, comment, &status);  // still a number
    EXPECT_STREQ(comment, "seconds");
    fits_read_key(f, TSTRING, "OBJECT", object, comment, &status);
    // The HIERARCH card is found by its long name, without the HIERARCH word.
    fits_read_key(f, TDOUBLE, "ESO TEL ALT", &alt, nullptr, &status);
    fits_close_file(f, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(exptime, 30.0);
    // The slash inside the quoted value stays part of the value.
    EXPECT_STREQ(object, "M 31 / core");
    EXPECT_EQ(alt, 45.5);

    ImagePtr back = Load(copy);
    ASSERT_TRUE(back);
    EXPECT_EQ(Samples(back.get()), Samples(img.get()));
    // Reading the copy gives as many header lines as reading the source did.
    EXPECT_EQ(g_HeaderCardCount, count);

    // Lines of a text header (not FITS cards): texts become quoted strings, and an "End" line ends nothing.
    const std::string other[] = {"Date = 06/14/2005", "Note = it's / here", "End", "Exposure = 100",
                                 "Observer = Jo"};
    // Five text lines. "End" is among them, and the two lines after it still reach the file.
    ASSERT_EQ(SaveFITS(copy, img.get(), 5, other), 1);
    status = 0;
    fits_open_diskfile(&f, copy.c_str(), READONLY, &status);
    char date[FLEN_VALUE] = "", note[FLEN_VALUE] = "", observer[FLEN_VALUE] = "";
    long exposure = 0;
    fits_read_key(f, TSTRING, "DATE", date, nullptr, &status);
    fits_read_key(f, TSTRING, "NOTE", note, nullptr, &status);
    fits_read_key(f, TLONG, "EXPOSURE", &exposure, nullptr, &status);
    fits_read_key(f, TSTRING, "OBSERVER", observer, nullptr, &status);
    fits_close_file(f, &status);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(date, "06/14/2005");
    // A value holding a quote and a slash is stored whole as a string.
    EXPECT_STREQ(note, "it's / here");
    // A bare number stays numeric.
    EXPECT_EQ(exposure, 100);
    EXPECT_STREQ(observer, "Jo");
}

// A file read from an extension with checksums, saved with its own header lines: the copy states its
// own layout, carries none of the source's checksums and reads back as the same image.
TEST_F(FitsTest, SavedCopyOfAnExtensionWithChecksumsReadsBack)
{
    const std::string source = dir.file("checked.fits");
    // A data-less primary with FOCALLEN, followed by one image extension.
    WriteFitsFile(source, {{16, {}, {}, {"FOCALLEN= 2000"}}, {16, {3, 2}, {1, 2, 3, 4, 5, 6}, {"BZERO   = 32768"}}});
    {
        int status = 0, hdutype = 0;
        fitsfile* f = nullptr;
        fits_open_diskfile(&f, source.c_str(), READWRITE, &status);
        // Writes CHECKSUM and DATASUM into both HDUs.
        for (int hdu = 1; hdu <= 2; ++hdu) {
            fits_movabs_hdu(f, hdu, &hdutype, &status);
            fits_write_chksum(f, &status);
        }
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0);
    }
    ImagePtr img = Load(source);
    ASSERT_TRUE(img);
    // Every loaded line is handed back, yet the copy must hold none of the extension or checksum
    // keys.
    const std::vector<std::string> lines(g_HeaderCards, g_HeaderCards + g_HeaderCardCount);
    // The space in the name is kept as it is.
    const std::string copy = dir.file("checked copy.fits");
    ASSERT_EQ(SaveFITS(copy, img.get(), int(lines.size()), lines.data()), 1);
    const std::vector<std::string> cards = RawCards(copy);
    for (const char* key : {"XTENSION", "PCOUNT", "GCOUNT", "CHECKSUM", "DATASUM"})
        EXPECT_EQ(CountKey(cards, key), 0) << key;
    // The primary's FOCALLEN reaches the copy exactly once.
    EXPECT_EQ(CountKey(cards, "FOCALLEN"), 1);
    ImagePtr back = Load(copy);
    ASSERT_TRUE(back);
    EXPECT_EQ(Samples(back.get()), Samples(img.get()));
}

// The file-system failures are tried with both image writers in tiff_file_test.cpp; here what the
// FITS writer refuses before it writes.
TEST_F(FitsTest, NothingToSaveIsRefusedWithTheReason)
{
    // An image header that carries no pixel data.
    ImagePtr header(CreateImageHeader(1, 0, 16, "GRAY", "GRAY", 1, 0, 8, 10, 10, nullptr, nullptr, nullptr, nullptr));
    SaveFailure failure;
    // Returns 0 and fills failure with the step and a message naming the path.
    EXPECT_EQ(SaveFITS(dir.file("nodata.fits"), header.get(), -1, nullptr, &failure), 0);
    EXPECT_EQ(failure.step, "check");
    EXPECT_EQ(failure.reason, "There is no 16-bit image to save as " + dir.file("nodata.fits") + ".");
    // Refused before the file is created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("nodata.fits")));
}

TEST(FitsValues, ParseAltitudeAndDate)
{
    // The unquoted "+45 30 36" gives 45 + 30/60 + 36/3600 = 45.51. '-00 30 00' keeps its sign
    // although the degrees are 0, and an empty text gives 0.
    const std::pair<const char*, double> altitudes[] = {
        {"'+45 30 00'", 45.5}, {"'-45 30 36'", -45.51}, {"'45.25'", 45.25}, {"+45 30 36", 45.51},
        {"64.2440168079686 / [deg] Altitude", 64.2440168079686},  // an unquoted number keeps its first digit
        {"'-00 30 00'", -0.5}, {"", 0},
    };
    for (const auto& [text, value] : altitudes)
        EXPECT_NEAR(ParseAltitude(text), value, 1e-12) << text;

    // Fractional seconds are dropped, and a date without a time gives midnight.
    EXPECT_EQ(ParseFitsDate("'2005-06-14T21:03:45'"), LocalCalendarTime(2005, 6, 14, 21, 3, 45));
    EXPECT_EQ(ParseFitsDate("'2024-09-13T01:05:23.124000' / start"), LocalCalendarTime(2024, 9, 13, 1, 5, 23));
    EXPECT_EQ(ParseFitsDate("'2005-06-14'"), LocalCalendarTime(2005, 6, 14, 0, 0, 0));
    // A time before the epoch, another date form, month 13, an empty text and a lone quote all
    // give the unknown-time value.
    for (const char* bad : {"'1969-12-31T00:00:00'", "'26/10/92'", "'2005-13-01T00:00:00'", "", "'"})
        EXPECT_EQ(ParseFitsDate(bad), UnknownObservationTime()) << bad;
    EXPECT_EQ(UnknownObservationTime(), LocalCalendarTime(1971, 1, 1, 0, 0, 1));
}

TEST_F(FitsTest, RealFramesLoadWithTheirHeaders)
{
    QRVX_REQUIRE_TESTDATA("ngc-field-256.fits");
    QRVX_REQUIRE_TESTDATA("rasa11-field-931x568.fits");
    // 16-bit with BSCALE 2.92 and BZERO 3713.7: the scaled values, clamped to 16 bits.
    const std::string ngc = TestDataPath("ngc-field-256.fits");
    double scale = 0;
    ImageMeta meta;
    ImagePtr img = Load(ngc, &scale, &meta);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 256);
    EXPECT_EQ(img->height, 256);
    // The file has no focal length or pixel size, so the scale stays -1.
    EXPECT_EQ(scale, -1);
    // Every card of the file is stored, since the count is below the 1024 limit.
    EXPECT_EQ(g_HeaderCardCount, int(RawCards(ngc).size()));
    EXPECT_EQ(g_HeaderCards[18], "BSCALE = 2.92273835509 / Scaling factor: r = f*i + z");
    // Key and value are split at the card's first '=', even when it falls past the usual keyword
    // columns.
    EXPECT_EQ(g_HeaderCards[59], "ESO-LOG 00:00:00> DATE = '1992-10-26'  / Mon Oct 26, 1992");  // split at the first '='
    // Saved with its own lines and read again, the header keeps every line but the layout cards.
    {
        const std::vector<std::string> lines(g_HeaderCards, g_HeaderCards + g_HeaderCardCount);
        const std::string copy = dir.file("ngc copy.fits");
        ASSERT_EQ(SaveFITS(copy, img.get(), int(lines.size()), lines.data()), 1);
        ASSERT_TRUE(Load(copy));
        std::vector<std::string> again(g_HeaderCards, g_HeaderCards + g_HeaderCardCount);
        // The saver writes the layout cards afresh, so they are taken out of both lists before
        // comparing.
        auto layout = [](const std::string& l) {
            for (const char* k : {"SIMPLE ", "BITPIX ", "NAXIS", "EXTEND ", "BZERO ", "BSCALE "})
                if (l.rfind(k, 0) == 0)
                    return true;
            return false;
        };
        std::vector<std::string> expected;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(expected), [&](auto& l) { return !layout(l); });
        std::erase_if(again, layout);
        EXPECT_EQ(again.size(), expected.size());
        // Compares up to the shorter list, so a size mismatch still shows which lines differ.
        for (size_t i = 0; i < std::min(again.size(), expected.size()); ++i)
            EXPECT_EQ(again[i], expected[i]) << i;
    }
    std::vector<double> physical(256 * 256);
    {
        int status = 0;
        fitsfile* f = nullptr;
        fits_open_diskfile(&f, ngc.c_str(), READONLY, &status);
        long first[2] = {1, 1};
        // Read as doubles, the library applies BSCALE and BZERO, giving the physical value that is
        // then clamped to 0 .. 65535.
        fits_read_pix(f, TDOUBLE, first, 256 * 256, nullptr, physical.data(), nullptr, &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0);
    }
    const std::vector<uint16_t> samples = Samples(img.get());
    int saturated = 0;
    for (size_t i = 0; i < physical.size(); ++i) {
        const double expected = std::min(65535.0, std::max(0.0, physical[i]));
        // Within 1, allowing for the reader's own rounding.
        ASSERT_NEAR(samples[i], expected, 1.0) << i;
        saturated += samples[i] == 65535;
    }
    // At least one sample is clamped at the top, so the clamping itself is exercised.
    EXPECT_GT(saturated, 0);

    // Unsigned 16-bit with the usual camera cards.
    img = Load(TestDataPath("rasa11-field-931x568.fits"), &scale, &meta);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 931);
    EXPECT_EQ(img->height, 568);
    EXPECT_EQ(g_HeaderCards[16], "FOCALLEN = 626.855 / [mm]  Focal length");
    EXPECT_NEAR(meta.focalLength, 626.855, 1e-4);
    EXPECT_NEAR(meta.pixelSize, 3.76, 1e-6);
    // 3.76 x 206.2648 / 626.855 is about 1.237.
    EXPECT_NEAR(scale, 3.76 * 206.26480624709635 / 626.855, 1e-6);
    EXPECT_NEAR(meta.altitude, 64.2440168079686, 1e-9);
    EXPECT_EQ(meta.observationTime, LocalCalendarTime(2024, 9, 13, 1, 5, 23));
    const std::vector<std::string> raw = RawCards(TestDataPath("rasa11-field-931x568.fits"));
    EXPECT_EQ(g_HeaderCardCount, int(raw.size()));
    {
        int status = 0;
        fitsfile* f = nullptr;
        const std::string p = TestDataPath("rasa11-field-931x568.fits");
        fits_open_diskfile(&f, p.c_str(), READONLY, &status);
        std::vector<uint16_t> direct(931 * 568);
        long first[2] = {1, 1};
        // Read as unsigned shorts, the library's BZERO handling gives reference values to compare
        // exactly.
        fits_read_pix(f, TUSHORT, first, LONGLONG(direct.size()), nullptr, direct.data(), nullptr, &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(Samples(img.get()), direct);
    }
}

TEST_F(FitsTest, HeaderDeclaringMoreDataThanTheFileHoldsIsRefusedBeforeAllocating)
{
    // 2,880 header bytes declaring a 12000 x 12000 16-bit image (288 MB) and no data.
    const std::string path = dir.file("short.fits");
    {
        // Six cards padded to 80 characters and the block to 2880, so the file ends right after
        // the header.
        std::string header;
        for (const char* card : {"SIMPLE  =                    T", "BITPIX  =                   16",
                                 "NAXIS   =                    2", "NAXIS1  =                12000",
                                 "NAXIS2  =                12000", "END"})
            header += std::string(card) + std::string(80 - std::strlen(card), ' ');
        header.resize(2880, ' ');
        std::ofstream(path, std::ios::binary) << header;
    }
    // Loaded in a child, whose peak resident size shows what the attempt reserved and touched.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The load runs in a forked child, so its peak resident size is measured apart from the test
    // process.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        rusage before{}, after{};
        // ru_maxrss is the peak resident size, in kilobytes on Linux. The growth between the two
        // calls is what the load touched.
        getrusage(RUSAGE_SELF, &before);
        double scale = 0;
        ImageHeader* image = LoadFITS(path, &scale, nullptr);
        getrusage(RUSAGE_SELF, &after);
        // The second entry is 1 if an image came back and 0 if not.
        const long grownKb[2] = {after.ru_maxrss - before.ru_maxrss, image ? 1 : 0};
        // _exit leaves the child without running the test process's teardown or exit handlers.
        _exit(write(fds[1], grownKb, sizeof grownKb) == ssize_t(sizeof grownKb) ? 0 : 1);
    }
    close(fds[1]);
    long result[2] = {-1, -1};
    const bool got = read(fds[0], result, sizeof result) == ssize_t(sizeof result);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must have written both values and exited with 0.
    ASSERT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(result[1], 0) << "an image from a file without data";
    // Under 64 MB of growth, well short of the 288 MB the header declares.
    EXPECT_LT(result[0], 64 * 1024) << "kB grown while refusing the file";

    // The same image with its data loads; one data byte short, it does not.
    Hdu full;
    // 100 x 10 16-bit samples: 2000 bytes of data, padded to one 2880-byte block.
    full.axes = {100, 10};
    full.raw.assign(1000, 7);
    const std::string whole = dir.file("whole.fits");
    WriteFitsFile(whole, {full});
    EXPECT_TRUE(Load(whole));
    // Dropping the 880 padding bytes leaves the data whole, and the file still loads. One byte
    // fewer does not.
    const auto dataEnd = std::filesystem::file_size(whole) - (2880 - 2000);  // the last block's padding goes
    std::filesystem::resize_file(whole, dataEnd);
    EXPECT_TRUE(Load(whole));
    std::filesystem::resize_file(whole, dataEnd - 1);
    EXPECT_FALSE(Load(whole));
}

namespace {

// What one read of a file gives: image, scale, meta, header lines and the messages shown.
struct Read {
    // Owns the loaded image.
    ImagePtr image;
    double scale = 0;
    ImageMeta meta;
    // Sized to kMaxHeaderCards so the reader can fill it through options.headerCards.
    std::vector<std::string> cards = std::vector<std::string>(kMaxHeaderCards);
    int cardCount = 0;
    std::vector<std::string> messages;
};

Read ReadWith(ImageHeader* (*load)(const std::string&, double*, ImageMeta*, const ReaderOptions&),
              const std::string& path)
{
    Read r;
    // Starts from the engine's own options and sends the header lines into this read's storage, so
    // two reads do not overwrite each other.
    ReaderOptions options = EngineReaderOptions();
    options.headerCards = r.cards.data();
    options.headerCardCount = &r.cardCount;
    // Cleared so that r.messages holds only what this load showed.
    g_messages.clear();
    r.image.reset(load(path, &r.scale, &r.meta, options));
    r.messages = g_messages;
    return r;
}

// Compares bit patterns, so two NaNs count as equal and 0 and -0 as different.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The reader and the row-by-row int read give the same image (every byte of the data block, row
// padding included), scale, meta, header lines and messages.
void ExpectSameAsRowByRow(const std::string& path, const std::string& name)
{
    // Both readers on the same file; the row-by-row read is the reference.
    const Read fast = ReadWith(LoadFITS, path);
    const Read ref = ReadWith(LoadFITSRowByRow, path);
    ASSERT_EQ(bool(fast.image), bool(ref.image)) << name;
    if (ref.image) {
        const ImageHeader& a = *fast.image;
        const ImageHeader& b = *ref.image;
        ASSERT_EQ(a.width, b.width) << name;
        ASSERT_EQ(a.height, b.height) << name;
        ASSERT_EQ(a.nChannels, b.nChannels) << name;
        ASSERT_EQ(a.widthStep, b.widthStep) << name;
        ASSERT_EQ(a.imageSize, b.imageSize) << name;
        EXPECT_EQ(std::memcmp(a.colorModel, b.colorModel, 4), 0) << name;
        // imageSize bytes of imageData, row padding included.
        EXPECT_EQ(std::memcmp(a.imageData, b.imageData, size_t(a.imageSize)), 0) << name;
    }
    EXPECT_TRUE(SameBits(fast.scale, ref.scale)) << name;
    EXPECT_TRUE(SameBits(fast.meta.focalLength, ref.meta.focalLength)) << name;
    EXPECT_TRUE(SameBits(fast.meta.pixelSize, ref.meta.pixelSize)) << name;
    EXPECT_TRUE(SameBits(fast.meta.gain, ref.meta.gain)) << name;
    EXPECT_TRUE(SameBits(fast.meta.altitude, ref.meta.altitude)) << name;
    EXPECT_EQ(fast.meta.observationTime, ref.meta.observationTime) << name;
    EXPECT_EQ(fast.cardCount, ref.cardCount) << name;
    // Every one of the kMaxHeaderCards entries is compared, empty ones too.
    EXPECT_EQ(fast.cards, ref.cards) << name;
    EXPECT_EQ(fast.messages, ref.messages) << name;
}

// Stored values for `count` samples of a BITPIX: the type's extremes first, then a spread.
std::vector<double> StoredValues(int bitpix, size_t count)
{
    std::vector<double> lows, highs;
    // Each BITPIX gets its extremes first: the byte range, the short range, the int range, or
    // large and fractional floats with a NaN.
    switch (bitpix) {
    case 8: lows = {0, 255}; break;
    case 16: lows = {-32768, 32767, -1, 0}; break;
    case 32: lows = {-2147483647.0 - 1, 2147483647.0, -1, 0}; break;
    default: lows = {-1e9, 1e9, NAN, 0.5, -0.25}; break;
    }
    std::vector<double> out;
    // A fixed seed, so every run writes the same values.
    uint32_t r = 12345;
    for (size_t i = 0; i < count; ++i) {
        // Linear congruential step modulo 2^32. Bits 8 to 23 of r give a spread of 0 .. 65535.
        r = r * 1103515245u + 12345u;
        const double spread = double((r >> 8) & 0xFFFF);
        // After the extremes, bytes take the spread's low 8 bits, shorts take the spread moved
        // down by 32768, and floats take that divided by 7.
        if (i < lows.size())
            out.push_back(lows[i]);
        else if (bitpix == 8)
            out.push_back(double(int(spread) & 0xFF));
        else if (bitpix == 16)
            out.push_back(spread - 32768);
        else if (bitpix == 32)
            out.push_back((spread - 32768) * 65537);
        else
            out.push_back((spread - 32768) / 7.0);
    }
    return out;
}

}  // namespace

TEST_F(FitsTest, StraightSixteenBitReadGivesWhatTheRowByRowIntReadGives)
{
    struct Case {
        const char* name;
        std::vector<Hdu> hdus;
    };
    // Fills an HDU with StoredValues for the product of its axes.
    const auto image = [](int bitpix, std::vector<long> axes, std::vector<std::string> cards) {
        size_t n = 1;
        for (long a : axes)
            n *= size_t(a);
        return Hdu{bitpix, axes, StoredValues(bitpix, n), cards};
    };
    // A data-less primary for the extension cases.
    const Hdu empty{16, {}, {}, {}};
    const std::vector<std::string> unsignedCards = {"BZERO   = 32768"};
    // Covers unsigned and signed shorts, odd offsets, two BZERO cards, pedestals, cubes,
    // extensions, other BITPIX values and the camera cards.
    const Case cases[] = {
        {"unsigned, padded rows", {image(16, {5, 3}, unsignedCards)}},
        {"unsigned, unpadded rows", {image(16, {8, 3}, {"BSCALE  = 1.0", "BZERO   = 32768.0"})}},
        {"signed, no offset card", {image(16, {5, 3}, {})}},
        {"signed, offset card 0", {image(16, {5, 3}, {"BZERO   = 0"})}},
        {"offset card -1", {image(16, {5, 3}, {"BZERO   = -1"})}},
        {"offset 32767.5", {image(16, {5, 3}, {"BZERO   = 32767.5"})}},
        {"scaled", {image(16, {5, 3}, {"BSCALE  = 2", "BZERO   = 32768"})}},
        {"two offset cards", {image(16, {5, 3}, {"BZERO   = 32768", "BZERO   = 0"})}},
        {"unsigned, negative pedestal", {image(16, {5, 3}, {"BZERO   = 32768", "PEDESTAL= -100"})}},
        {"unsigned, positive pedestal", {image(16, {5, 3}, {"BZERO   = 32768", "PEDESTAL= 100"})}},
        {"signed, pedestal", {image(16, {5, 3}, {"PEDESTAL= -100"})}},
        {"unsigned cube of 3 planes", {image(16, {5, 2, 3}, unsignedCards)}},
        {"signed cube of 3 planes", {image(16, {4, 2, 3}, {})}},
        {"unsigned cube of 2 planes", {image(16, {5, 2, 2}, unsignedCards)}},
        {"unsigned, 4 axes", {image(16, {3, 2, 2, 2}, unsignedCards)}},
        {"three unsigned extensions",
         {empty, image(16, {5, 2}, unsignedCards), image(16, {5, 2}, unsignedCards), image(16, {5, 2}, unsignedCards)}},
        {"extensions, one signed",
         {empty, image(16, {5, 2}, unsignedCards), image(16, {5, 2}, {"BZERO   = 0"}), image(16, {5, 2}, {})}},
        {"one extension", {empty, image(16, {5, 2}, unsignedCards)}},
        {"bytes", {image(8, {5, 3}, {})}},
        {"bytes, offset card", {image(8, {5, 3}, {"BZERO   = 0"})}},
        {"32-bit integers", {image(32, {5, 3}, {})}},
        {"floats with NaN", {image(-32, {5, 3}, {})}},
        {"doubles with NaN", {image(-64, {5, 3}, {"BZERO   = 0"})}},
        {"doubles with NaN, no offset card", {image(-64, {5, 3}, {})}},
        {"float RGB", {image(-32, {2, 2, 3}, {})}},
        {"camera cards", {image(16, {5, 3}, {"BZERO   = 32768", "FOCALLEN= 1000", "XPIXSZ  = 3.76", "EGAIN   = 0.5",
                                              "DATE-OBS= '2024-09-13T01:05:23'", "CENTALT = '+45 30 00'"})}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("paths.fits");
        std::remove(path.c_str());
        WriteFitsFile(path, c.hdus);
        // Both readers must agree in every case, refused images included.
        ExpectSameAsRowByRow(path, c.name);
    }

    // Four axes: the first plane of the first cube, read straight or by rows.
    const std::string path = dir.file("axes4.fits");
    // Axes 2 x 1 x 2 x 2: the first plane of the first cube is {-32768, 1}, which BZERO 32768
    // turns into 0 and 32769.
    WriteFitsFile(path, {{16, {2, 1, 2, 2}, {-32768, 1, 2, 3, 4, 5, 6, 7}, unsignedCards}});
    ImagePtr img = Load(path);
    ASSERT_TRUE(img);
    EXPECT_EQ(Samples(img.get()), (std::vector<uint16_t>{0, 32769}));
    WriteFitsFile(dir.file("axes4-signed.fits"), {{16, {2, 1, 2, 2}, {-5, 1, 2, 3, 4, 5, 6, 7}, {"BZERO   = 0"}}});
    // With BZERO 0, the stored -5 clamps to 0.
    img = Load(dir.file("axes4-signed.fits"));
    ASSERT_TRUE(img);
    EXPECT_EQ(Samples(img.get()), (std::vector<uint16_t>{0, 1}));
}

TEST_F(FitsTest, StraightReadOfRealAndWrittenFramesGivesWhatTheRowByRowReadGives)
{
    QRVX_REQUIRE_TESTDATA("ngc-field-256.fits");
    QRVX_REQUIRE_TESTDATA("rasa11-field-931x568.fits");
    ExpectSameAsRowByRow(TestDataPath("ngc-field-256.fits"), "ngc-field-256");
    ExpectSameAsRowByRow(TestDataPath("rasa11-field-931x568.fits"), "rasa11-field-931x568");

    // A star field as Measure All reads them, odd width so that rows are padded.
    StarFieldParams params;
    // A width of 1001 is odd, so 16-bit rows need padding.
    params.width = 1001;
    params.height = 333;
    params.count = 60;
    StarField field = MakeStarField(params);
    const std::string path = dir.file("field.fits");
    ASSERT_TRUE(WriteFits(field.image.get(), path));
    ExpectSameAsRowByRow(path, "star field");
    ImagePtr img = Load(path);
    ASSERT_TRUE(img);
    for (int y = 0; y < img->height; ++y)
        ASSERT_EQ(std::memcmp(Row16(img.get(), y), Row16(field.image.get(), y), size_t(img->width) * 2), 0) << y;

    // The same field tile-compressed, unsigned and signed, in tiles of one row, of 100 x 50 (the
    // last tile row cut short), of 1001 x 70 and as one tile: read a band of tile rows at a time,
    // as one row at a time.
    struct Tiling {
        long width, height;
    };
    // With 333 rows, 100 x 50 tiles leave a last tile row of 33 rows, and 1001 x 70 tiles leave
    // 53.
    for (const Tiling tiling : {Tiling{1001, 1}, Tiling{100, 50}, Tiling{1001, 70}, Tiling{1001, 333}}) {
        for (int type : {USHORT_IMG, SHORT_IMG}) {
            const std::string name = "tiles " + std::to_string(tiling.width) + " x " + std::to_string(tiling.height) +
                                     (type == SHORT_IMG ? ", signed" : ", unsigned");
            const std::string packed = dir.file("field.fits.fz");
            std::remove(packed.c_str());
            int status = 0;
            fitsfile* f = nullptr;
            fits_create_diskfile(&f, packed.c_str(), &status);
            fits_set_compression_type(f, RICE_1, &status);
            long tile[2] = {tiling.width, tiling.height};
            // The tile size is set before the image HDU is created, so it applies to that image.
            fits_set_tile_dim(f, 2, tile, &status);
            long axes[2] = {params.width, params.height};
            fits_create_img(f, type, 2, axes, &status);
            // The compressing writer takes each type in its own C type, the whole image at once.
            std::vector<uint16_t> samples;
            for (int y = 0; y < params.height; ++y)
                samples.insert(samples.end(), Row16(field.image.get(), y), Row16(field.image.get(), y) + params.width);
            // Signed storage holds each sample minus 32768, so 0 becomes -32768 and 65535 becomes
            // 32767.
            std::vector<short> shifted(samples.begin(), samples.end());
            for (size_t i = 0; i < samples.size(); ++i)
                shifted[i] = short(int(samples[i]) - 32768);
            long first[2] = {1, 1};
            if (type == SHORT_IMG)
                fits_write_pix(f, TSHORT, first, LONGLONG(shifted.size()), shifted.data(), &status);
            else
                fits_write_pix(f, TUSHORT, first, LONGLONG(samples.size()), samples.data(), &status);
            fits_close_file(f, &status);
            ASSERT_EQ(status, 0) << name;
            ExpectSameAsRowByRow(packed, name);
        }
    }
}
