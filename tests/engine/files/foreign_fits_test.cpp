// FITS files as other programs write them (images in extensions, tile-compressed with RICE or gzip,
// with checksums) read to the same pixels and header values as the plain file with the same image;
// the same files cut short or damaged are refused at once. The files are written here with the FITS
// library, and with its packing tool when that is installed.
#include "engine/files/fits_file.h"
#include "engine/files/image_loading.h"
#include "engine/files/image_prop.h"
#include "engine/files/local_time.h"
#include "engine/image/numeric_helpers.h"
#include "engine/measure/image_analyzer.h"

#include "tests/support/shown_messages.h"
#include "tests/support/star_field.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;

namespace {

// The sample types of the table: the FITS library's image type codes and a spread of physical
// values over each type's range (the extremes first).
struct SampleType {
    const char* name;
    int imageType;
    int dataType;  // the C type a compressing writer takes for it
    std::vector<double> extremes;
};

const SampleType kTypes[] = {
    {"unsigned 8-bit", BYTE_IMG, TBYTE, {0, 255}},
    {"signed 8-bit", SBYTE_IMG, TSBYTE, {-128, 127}},
    {"signed 16-bit", SHORT_IMG, TSHORT, {-32768, 32767}},
    {"unsigned 16-bit", USHORT_IMG, TUSHORT, {0, 65535}},
    {"signed 32-bit", LONG_IMG, TINT, {-2147483647.0 - 1, 2147483647.0}},
    {"float", FLOAT_IMG, TFLOAT, {-1000.5, 60000.25}},
};

std::vector<double> Values(const SampleType& type, size_t count)
{
    std::vector<double> out = type.extremes;
    const double lo = type.extremes[0], hi = type.extremes[1];
    uint32_t r = 2024;
    while (out.size() < count) {
        r = r * 1103515245u + 12345u;
        const double t = double((r >> 8) & 0xFFFF) / 65535.0;
        out.push_back(type.imageType == FLOAT_IMG ? lo + t * (hi - lo) : std::floor(lo + t * (hi - lo)));
    }
    return out;
}

// Where the image lies: the primary HDU, an image extension after an empty primary, one
// extension per colour plane, or tile-compressed (the library writes an empty primary and a table).
enum class Place { Primary, Extension, ThreeExtensions, Rice, Gzip };
const char* PlaceName(Place p)
{
    static const char* const names[] = {"primary", "extension", "three extensions", "RICE", "gzip"};
    return names[int(p)];
}

// Header cards of a camera frame, written into the image's HDU.
const std::vector<std::string> kCameraCards = {
    "FOCALLEN= 1000.", "XPIXSZ  = 3.76", "EGAIN   = 0.5", "DATE-OBS= '2024-09-13T01:05:23'",
    "CENTALT = '+45 30 00'", "EXPTIME = 30.", "CCD-TEMP= -10.5", "XBINNING= 2"};

// Writes `count` physical values from `first` as the type's own C type (the only one a compressing
// writer takes for every type).
template <class T>
void WriteAs(fitsfile* f, int dataType, long* first, long count, const double* values, int& status)
{
    std::vector<T> v(values, values + count);
    fits_write_pix(f, dataType, first, count, v.data(), &status);
}

void WritePixels(fitsfile* f, const SampleType& type, long* first, long count, const double* values, int& status)
{
    switch (type.dataType) {
    case TBYTE: WriteAs<unsigned char>(f, TBYTE, first, count, values, status); break;
    case TSBYTE: WriteAs<signed char>(f, TSBYTE, first, count, values, status); break;
    case TSHORT: WriteAs<short>(f, TSHORT, first, count, values, status); break;
    case TUSHORT: WriteAs<unsigned short>(f, TUSHORT, first, count, values, status); break;
    case TINT: WriteAs<int>(f, TINT, first, count, values, status); break;
    case TDOUBLE: WriteAs<double>(f, TDOUBLE, first, count, values, status); break;
    default: WriteAs<float>(f, TFLOAT, first, count, values, status); break;
    }
}

void WriteCards(fitsfile* f, const std::vector<std::string>& cards, int& status)
{
    for (const std::string& c : cards)
        fits_write_record(f, c.c_str(), &status);
}

// Writes `values` (physical) as a width x height x planes image of `type` at `place`, with the
// camera cards in the image's HDU (`primaryCards` in an empty primary) and checksums in every HDU.
void WriteImage(const std::string& path, const SampleType& type, Place place, long width, long height, long planes,
                const std::vector<double>& values, const std::vector<std::string>& cards = kCameraCards,
                const std::vector<std::string>& primaryCards = {"OBSERVER= 'someone'"})
{
    std::filesystem::remove(path);
    int status = 0;
    fitsfile* f = nullptr;
    fits_create_diskfile(&f, path.c_str(), &status);
    ASSERT_EQ(status, 0) << path;
    if (place == Place::Rice || place == Place::Gzip)
        fits_set_compression_type(f, place == Place::Rice ? RICE_1 : GZIP_1, &status);
    if (place == Place::Extension || place == Place::ThreeExtensions) {
        fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
        WriteCards(f, primaryCards, status);
        fits_write_chksum(f, &status);
    }
    std::vector<double> data = values;
    if (place == Place::ThreeExtensions) {
        long axes[2] = {width, height};
        for (long k = 0; k < planes; ++k) {
            fits_create_img(f, type.imageType, 2, axes, &status);
            if (k == 0)
                WriteCards(f, cards, status);
            long first[2] = {1, 1};
            WritePixels(f, type, first, width * height, data.data() + k * width * height, status);
            fits_write_chksum(f, &status);
        }
    } else {
        long axes[3] = {width, height, planes};
        fits_create_img(f, type.imageType, planes > 1 ? 3 : 2, axes, &status);
        WriteCards(f, cards, status);
        long first[3] = {1, 1, 1};
        WritePixels(f, type, first, long(data.size()), data.data(), status);
        fits_write_chksum(f, &status);
    }
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << path;
}

// The physical values the FITS library reads from the image of a file (for a quantized float
// image, what its compression kept).
std::vector<double> LibraryValues(const std::string& path, size_t count)
{
    int status = 0, hdus = 0, naxis = 0;
    fitsfile* f = nullptr;
    fits_open_diskfile(&f, path.c_str(), READONLY, &status);
    fits_get_img_dim(f, &naxis, &status);
    fits_get_num_hdus(f, &hdus, &status);
    if (naxis == 0 && hdus > 1)
        fits_movabs_hdu(f, 2, nullptr, &status);
    std::vector<double> out(count);
    long first[3] = {1, 1, 1};
    fits_read_pix(f, TDOUBLE, first, LONGLONG(count), nullptr, out.data(), nullptr, &status);
    fits_close_file(f, &status);
    EXPECT_EQ(status, 0) << path;
    return out;
}

// One load: image, scale, meta, the header lines and the list row's header values.
struct Loaded {
    ImagePtr image;
    double scale = 0;
    ImageMeta meta;
    std::vector<std::string> lines = std::vector<std::string>(kMaxHeaderCards);
    int lineCount = 0;
    ImageProp prop;
};

Loaded Load(const std::string& path, bool hduTypeDecides = true)
{
    Loaded r;
    ReaderOptions options = EngineReaderOptions();
    options.headerCards = r.lines.data();
    options.headerCardCount = &r.lineCount;
    options.fitsHduTypeDecides = hduTypeDecides;
    r.image.reset(LoadFITS(path, &r.scale, &r.meta, options));
    GetImageParams(r.prop, r.lines.data(), r.lineCount);
    return r;
}

void ExpectSamePixels(const ImageHeader* a, const ImageHeader* b, const std::string& what)
{
    ASSERT_EQ(a->width, b->width) << what;
    ASSERT_EQ(a->height, b->height) << what;
    ASSERT_EQ(a->nChannels, b->nChannels) << what;
    for (int k = 0; k < a->nChannels; ++k)
        for (int y = 0; y < a->height; ++y)
            ASSERT_EQ(std::memcmp(Row16(a, y, k), Row16(b, y, k), size_t(a->width) * 2), 0)
                << what << ": plane " << k << " row " << y;
}

void ExpectSameHeaderValues(const Loaded& a, const Loaded& b, const std::string& what)
{
    EXPECT_EQ(a.scale, b.scale) << what;
    EXPECT_EQ(a.meta.focalLength, b.meta.focalLength) << what;
    EXPECT_EQ(a.meta.pixelSize, b.meta.pixelSize) << what;
    EXPECT_EQ(a.meta.gain, b.meta.gain) << what;
    EXPECT_EQ(a.meta.observationTime, b.meta.observationTime) << what;
    EXPECT_EQ(a.meta.altitude, b.meta.altitude) << what;
    EXPECT_EQ(a.prop.scale, b.prop.scale) << what;
    EXPECT_EQ(a.prop.exposure, b.prop.exposure) << what;
    EXPECT_EQ(a.prop.temperature, b.prop.temperature) << what;
    EXPECT_EQ(a.prop.binning, b.prop.binning) << what;
    EXPECT_EQ(a.prop.dateTime, b.prop.dateTime) << what;
    EXPECT_EQ(a.prop.altitude, b.prop.altitude) << what;
    EXPECT_EQ(a.prop.gain, b.prop.gain) << what;
}

// Loads `path` in a child process and waits for it for at most `deadline`: whether the child
// ended in time, whether it got an image, and how much its peak resident size grew (kB).
struct BoundedLoad {
    bool ended = false;
    bool image = false;
    long grownKb = -1;
};
BoundedLoad LoadWithin(const std::string& path, std::chrono::seconds deadline)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        std::string lines[kMaxHeaderCards];
        int count = 0;
        ReaderOptions options = EngineReaderOptions();
        options.headerCards = lines;
        options.headerCardCount = &count;
        double scale = 0;
        ImageHeader* image = LoadFITS(path, &scale, nullptr, options);
        getrusage(RUSAGE_SELF, &after);
        const long result[2] = {image ? 1 : 0, after.ru_maxrss - before.ru_maxrss};
        _exit(write(fds[1], result, sizeof result) == ssize_t(sizeof result) ? 0 : 1);
    }
    close(fds[1]);
    BoundedLoad out;
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        long result[2] = {0, 0};
        if (read(fds[0], result, sizeof result) == ssize_t(sizeof result)) {
            out.ended = true;
            out.image = result[0] != 0;
            out.grownKb = result[1];
        }
    }
    close(fds[0]);
    return out;
}

// Copies `from` cut to `fraction` of its length up to its last non-zero byte (the last block's
// padding, which holds no data, does not count: a file that loses only padding reads whole).
void CutTo(const std::string& from, const std::string& to, double fraction)
{
    std::string bytes;
    {
        std::ifstream in(from, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t used = bytes.find_last_not_of('\0') + 1;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(to, uintmax_t(double(used) * fraction));
}

constexpr auto kDeadline = std::chrono::seconds(20);

class ForeignFitsTest : public ShownMessagesTest {};

}  // namespace

// Every sample type at every place, whole and cut short: whole, the same pixels and header values
// as the plain file holding that image in its primary; cut to 90 % or 50 %, no image, at once.
TEST_F(ForeignFitsTest, EveryTypeAtEveryPlaceReadsAsThePlainFileOrIsRefusedWhenCut)
{
    constexpr long kWidth = 37, kHeight = 23;  // odd sizes: padded rows, tiles of one row
    struct Shape {
        long planes;
        std::vector<Place> places;
    };
    const Shape shapes[] = {
        {1, {Place::Extension, Place::Rice, Place::Gzip}},
        {3, {Place::Extension, Place::ThreeExtensions, Place::Rice, Place::Gzip}},
    };
    int cases = 0;
    for (const SampleType& type : kTypes) {
        for (const Shape& shape : shapes) {
            const std::vector<double> values = Values(type, size_t(kWidth * kHeight * shape.planes));
            for (Place place : shape.places) {
                const std::string name = std::string(type.name) + " x" + std::to_string(shape.planes) + " in " +
                                         PlaceName(place);
                SCOPED_TRACE(name);
                const std::string path = dir.file("foreign.fits");
                WriteImage(path, type, place, kWidth, kHeight, shape.planes, values);
                // The plain original: the same image (as compressed, where that is lossy) in the primary.
                const bool quantized = type.imageType == FLOAT_IMG && (place == Place::Rice || place == Place::Gzip);
                const std::string plain = dir.file("plain.fits");
                WriteImage(plain, type, Place::Primary, kWidth, kHeight, shape.planes,
                           quantized ? LibraryValues(path, values.size()) : values);

                ShownMessages().clear();
                const Loaded original = Load(plain);
                const Loaded read = Load(path);
                EXPECT_EQ(bool(read.image), bool(original.image));
                if (original.image) {
                    ASSERT_TRUE(read.image);
                    ExpectSamePixels(read.image.get(), original.image.get(), name);
                }
                ExpectSameHeaderValues(read, original, name);
                // Read as the tracker reads two HDUs: from the extension whatever the primary's type.
                if (place != Place::ThreeExtensions && original.image) {
                    const Loaded tracker = Load(path, false);
                    ASSERT_TRUE(tracker.image);
                    ExpectSamePixels(tracker.image.get(), original.image.get(), name + ", tracker");
                }
                const std::vector<std::string> shown = ShownMessages();

                for (double fraction : {0.9, 0.5}) {
                    const std::string cut = dir.file("cut.fits");
                    CutTo(path, cut, fraction);
                    const BoundedLoad load = LoadWithin(cut, kDeadline);
                    EXPECT_TRUE(load.ended) << "cut to " << fraction << ": no result within the deadline";
                    EXPECT_FALSE(load.image) << "cut to " << fraction;
                    EXPECT_LT(load.grownKb, 64 * 1024) << "cut to " << fraction;
                }
                EXPECT_EQ(ShownMessages(), shown);  // a refused file says nothing of its own
                ++cases;
            }
        }
    }
    EXPECT_EQ(cases, 42);
}

// The image's HDU gives the header values; a keyword it lacks comes from the primary. The lines
// hold the primary's cards and then the HDU's (a compressed image's as the image it holds).
TEST_F(ForeignFitsTest, HeaderValuesComeFromTheImagesHduWithThePrimarysAsFallback)
{
    const std::vector<std::string> primaryCards = {"FOCALLEN= 500.", "EXPTIME = 10.", "DATE-OBS= '2023-01-02T03:04:05'",
                                                   "CCD-TEMP= -5."};
    const std::vector<std::string> imageCards = {"EXPTIME = 30.", "XPIXSZ  = 3.76", "CCD-TEMP= -20."};
    for (Place place : {Place::Extension, Place::Rice, Place::Gzip}) {
        SCOPED_TRACE(PlaceName(place));
        const std::string path = dir.file("inherit.fits");
        WriteImage(path, kTypes[3], place, 4, 3, 1, std::vector<double>(12, 100), imageCards, primaryCards);
        if (place != Place::Extension) {
            // The compressing writer keeps the primary empty: put the fallback cards there by hand.
            int status = 0;
            fitsfile* f = nullptr;
            fits_open_diskfile(&f, path.c_str(), READWRITE, &status);
            WriteCards(f, primaryCards, status);
            fits_close_file(f, &status);
            ASSERT_EQ(status, 0);
        }
        const Loaded r = Load(path);
        ASSERT_TRUE(r.image);
        EXPECT_EQ(Row16(r.image.get(), 0)[0], 100);
        EXPECT_NEAR(r.scale, 3.76 * 206.26480624709635 / 500, 1e-6);
        EXPECT_EQ(r.meta.observationTime, LocalCalendarTime(2023, 1, 2, 3, 4, 5));
        EXPECT_EQ(r.prop.exposure, 30.0f);
        EXPECT_EQ(r.prop.temperature, -20.0f);
        std::vector<std::string> lines(r.lines.begin(), r.lines.begin() + r.lineCount);
        EXPECT_EQ(lines.front(), "SIMPLE = T / file does conform to FITS standard");
        const auto image = std::find_if(lines.begin() + 1, lines.end(), [](const std::string& l) {
            return l.rfind("XTENSION = 'IMAGE", 0) == 0 || l.rfind("SIMPLE = T", 0) == 0;
        });
        ASSERT_NE(image, lines.end()) << "the image's own header after the primary's";
        EXPECT_NE(std::find(image, lines.end(), "EXPTIME = 30."), lines.end());
        for (const std::string& l : lines)
            EXPECT_NE(l.rfind("ZIMAGE", 0), 0u) << "the table's cards are not the image's: " << l;
    }
}

// A damaged file: a changed byte in the last tile ends the load at once, refused where the tile's
// own stream shows the damage (gzip's check value; checksum cards alone refuse nothing); a gzip
// tile whose stream the table cuts short (its decoder would grow its buffer for ever) is refused
// within the deadline.
TEST_F(ForeignFitsTest, DamagedCompressedFilesAreRefusedAtOnce)
{
    const SampleType& type = kTypes[4];  // signed 32-bit
    const std::vector<double> values = Values(type, 64 * 16);
    for (Place place : {Place::Rice, Place::Gzip}) {
        SCOPED_TRACE(PlaceName(place));
        const std::string path = dir.file("damaged.fits");
        WriteImage(path, type, place, 64, 16, 1, values);
        ASSERT_TRUE(Load(path).image);
        // One byte of the last tile changed.
        std::string bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        const size_t end = bytes.find_last_not_of('\0');
        ASSERT_NE(end, std::string::npos);
        bytes[end - 3] = char(bytes[end - 3] ^ 0x5A);
        std::ofstream(path, std::ios::binary) << bytes;
        const BoundedLoad load = LoadWithin(path, kDeadline);
        EXPECT_TRUE(load.ended);
        if (place == Place::Gzip) {
            EXPECT_FALSE(load.image);
        }
    }

    // Without checksums, the first tile's byte count halved in the table: its gzip stream has no end.
    const std::string path = dir.file("short-tile.fits");
    {
        std::filesystem::remove(path);
        int status = 0;
        fitsfile* f = nullptr;
        fits_create_diskfile(&f, path.c_str(), &status);
        fits_set_compression_type(f, GZIP_1, &status);
        long axes[2] = {64, 16};
        fits_create_img(f, LONG_IMG, 2, axes, &status);
        long first[2] = {1, 1};
        WritePixels(f, type, first, 64 * 16, values.data(), status);
        fits_close_file(f, &status);
        fits_open_diskfile(&f, path.c_str(), READWRITE, &status);
        fits_movabs_hdu(f, 2, nullptr, &status);
        LONGLONG count = 0, offset = 0;
        fits_read_descriptll(f, 1, 1, &count, &offset, &status);
        fits_write_descript(f, 1, 1, long(count / 2), long(offset), &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0);
    }
    const BoundedLoad load = LoadWithin(path, kDeadline);
    EXPECT_TRUE(load.ended) << "no result within the deadline";
    EXPECT_FALSE(load.image);
    EXPECT_LT(load.grownKb, 64 * 1024);
}

// The packing tool's files: the real frame packed with RICE and with gzip gives the same pixels,
// FWHM, scale, date and altitude as the frame itself; a packed 32-bit image cut short is refused.
TEST_F(ForeignFitsTest, PackedFilesOfThePackingTool)
{
    QRVX_REQUIRE_TESTDATA("rasa11-field-931x568.fits");
    ASSERT_EQ(std::system("command -v fpack > /dev/null"), 0) << "fpack is not installed (package libcfitsio-bin)";
    BuildSqrtTable();
    const std::string frame = dir.file("rasa.fits");
    std::filesystem::copy_file(TestDataPath("rasa11-field-931x568.fits"), frame);

    auto measure = [](const std::string& path, double& fwhm, ImageProp& prop) {
        double scale = -1;
        ImageMeta meta;
        int count = 0;
        std::vector<std::string> lines;
        ImagePtr img(LoadImageFile(path, &scale, &meta, &lines, &count));
        if (!img)
            return ImagePtr();
        GetImageParams(prop, lines.data(), count);
        ImageAnalyzer analyzer;
        analyzer.snThreshold = 10;
        double aspect = 0;
        float background = 0;
        int stars = 0;
        EXPECT_TRUE(analyzer.MeasureImage(img.get(), &fwhm, &aspect, &background, &stars)) << path;
        return img;
    };
    double fwhm = 0;
    ImageProp original;
    ImagePtr plain = measure(frame, fwhm, original);
    ASSERT_TRUE(plain);
    EXPECT_GT(original.scale, 1.0f);
    EXPECT_GT(original.altitude, 60.0f);
    for (const char* option : {"", "-g"}) {
        SCOPED_TRACE(option);
        const std::string packed = frame + ".fz";
        std::filesystem::remove(packed);
        ASSERT_EQ(std::system(("fpack " + std::string(option) + " '" + frame + "'").c_str()), 0);
        double packedFwhm = 0;
        ImageProp prop;
        ImagePtr img = measure(packed, packedFwhm, prop);
        ASSERT_TRUE(img);
        ExpectSamePixels(img.get(), plain.get(), packed);
        EXPECT_EQ(packedFwhm, fwhm);
        EXPECT_EQ(prop.scale, original.scale);
        EXPECT_EQ(prop.dateTime, original.dateTime);
        EXPECT_EQ(prop.altitude, original.altitude);
        EXPECT_EQ(prop.exposure, original.exposure);
        EXPECT_EQ(prop.gain, original.gain);
    }

    // A small 32-bit integer image packed with gzip and cut to 90 %: refused at once.
    const std::string small = dir.file("int32.fits");
    WriteImage(small, kTypes[4], Place::Primary, 200, 100, 1, Values(kTypes[4], 200 * 100));
    ASSERT_EQ(std::system(("fpack -g '" + small + "'").c_str()), 0);
    const std::string cut = dir.file("int32-cut.fits.fz");
    CutTo(small + ".fz", cut, 0.9);
    const BoundedLoad load = LoadWithin(cut, kDeadline);
    EXPECT_TRUE(load.ended) << "no result within the deadline";
    EXPECT_FALSE(load.image);
}

// Every compression method of the library, on every integer type it takes, reads as the plain file
// (and passes the checks of its tiles).
TEST_F(ForeignFitsTest, EveryCompressionMethodReadsAsThePlainFile)
{
    struct Method {
        const char* name;
        int code;
        double low, high;  // the values the method keeps (PLIO: masks; H-compress: sums must fit)
    };
    const Method methods[] = {{"RICE", RICE_1, -1e10, 1e10}, {"gzip", GZIP_1, -1e10, 1e10},
                              {"gzip 2", GZIP_2, -1e10, 1e10}, {"H-compress", HCOMPRESS_1, -8000, 8000},
                              {"PLIO", PLIO_1, 0, 16777215}};
    for (const SampleType& type : kTypes) {
        if (type.imageType == FLOAT_IMG)
            continue;
        for (const Method& m : methods) {
            // The library's PLIO writer overruns its tile buffer on 16-bit data and on data stored
            // with an offset: masks are written as bytes or 32-bit integers.
            if (m.code == PLIO_1 && type.imageType != BYTE_IMG && type.imageType != LONG_IMG)
                continue;
            const std::string name = std::string(type.name) + " in " + m.name;
            SCOPED_TRACE(name);
            std::vector<double> values = Values(type, 40 * 30);
            for (double& v : values)
                v = std::clamp(v, m.low, m.high);
            const std::string path = dir.file("method.fits");
            std::filesystem::remove(path);
            int status = 0;
            fitsfile* f = nullptr;
            fits_create_diskfile(&f, path.c_str(), &status);
            fits_set_compression_type(f, m.code, &status);
            long axes[2] = {40, 30};
            fits_create_img(f, type.imageType, 2, axes, &status);
            long first[2] = {1, 1};
            WritePixels(f, type, first, 40 * 30, values.data(), status);
            fits_close_file(f, &status);
            ASSERT_EQ(status, 0);
            const std::string plain = dir.file("plain.fits");
            WriteImage(plain, type, Place::Primary, 40, 30, 1, values, {});
            const Loaded original = Load(plain), read = Load(path);
            ASSERT_TRUE(read.image);
            ExpectSamePixels(read.image.get(), original.image.get(), name);
        }
    }
}

namespace {

// Runs a shell command; false when it fails.
bool Shell(const std::string& command) { return std::system(("{ " + command + "; } > /dev/null 2>&1").c_str()) == 0; }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Puts `card` (padded to 80 characters) in place of the first header card of `key`, as a header
// editor does: the bytes change where they are, nothing else (a CHECKSUM card stays as it was).
void ReplaceCard(const std::string& path, const std::string& key, const std::string& card)
{
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string name = key + std::string(8 - key.size(), ' ');
    size_t at = 0;
    for (; at + 80 <= bytes.size(); at += 80)
        if (bytes.compare(at, 8, name) == 0)
            break;
    ASSERT_LT(at + 80, bytes.size()) << key << " not in " << path;
    bytes.replace(at, 80, card + std::string(80 - card.size(), ' '));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A small unsigned 16-bit frame with the camera cards and checksums, and a star or two of structure.
void WriteSmallFrame(const std::string& path, const std::vector<std::string>& cards = kCameraCards)
{
    std::vector<double> values(size_t(61 * 43));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = double((i * 2654435761u >> 7) % 60000 + 100);
    WriteImage(path, kTypes[3], Place::Primary, 61, 43, 1, values, cards);
}

// Appends `count` binary tables of five rows after the current HDU.
void AppendTables(fitsfile* f, int count, int& status)
{
    const char* type[] = {"FLUX"};
    const char* form[] = {"1E"};
    for (int t = 0; t < count; ++t)
        fits_create_tbl(f, BINARY_TBL, 5, 1, const_cast<char**>(type), const_cast<char**>(form), nullptr, "TABLE",
                        &status);
}

// The measurement of a load: FWHM, background and stars at the usual threshold.
struct Measured {
    double fwhm = 0;
    float background = 0;
    int stars = 0;
};
Measured Measure(const ImageHeader* img)
{
    BuildSqrtTable();
    ImageAnalyzer analyzer;
    analyzer.snThreshold = 10;
    Measured m;
    double aspect = 0;
    analyzer.MeasureImage(img, &m.fwhm, &aspect, &m.background, &m.stars);
    return m;
}

}  // namespace

// The files that other writers make of an image (the packing tool with its options, the copying
// tool compressing a file with checksums, a header editor, Fortran number notation, images among
// binary tables, a leap-second date) read as the outside reader gives them: the pixels and header
// values of the plain file that the unpacking tool writes of the file, or, for uncompressed files,
// of the plain file with the same image and values in the usual notation. A damaged file gives no
// image, whatever the unpacking tool makes of it. Quarvex's and Tolmix's rules both.
TEST_F(ForeignFitsTest, FilesOfOtherWritersReadAsTheOutsideReaderGivesThem)
{
    QRVX_REQUIRE_TESTDATA("rasa11-field-931x568.fits");
    ASSERT_TRUE(Shell("command -v fpack && command -v funpack && command -v imcopy"))
        << "fpack, funpack and imcopy are not installed (package libcfitsio-bin)";
    const std::string rasa = dir.file("rasa.fits");
    std::filesystem::copy_file(TestDataPath("rasa11-field-931x568.fits"), rasa);
    std::filesystem::permissions(rasa, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);

    // A scaled 16-bit image (BSCALE 0.25, BZERO 5000) and a float image with one NaN pixel.
    const std::string scaled = dir.file("scaled.fits");
    {
        int status = 0;
        fitsfile* f = nullptr;
        fits_create_diskfile(&f, scaled.c_str(), &status);
        long axes[2] = {50, 40};
        fits_create_img(f, SHORT_IMG, 2, axes, &status);
        fits_write_record(f, "BSCALE  =                 0.25", &status);
        fits_write_record(f, "BZERO   =                5000.", &status);
        WriteCards(f, kCameraCards, status);
        fits_set_bscale(f, 1.0, 0.0, &status);
        std::vector<short> raw(50 * 40);
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = short(int(i * 7919 % 65536) - 32768);
        long first[2] = {1, 1};
        fits_write_pix(f, TSHORT, first, LONGLONG(raw.size()), raw.data(), &status);
        fits_write_chksum(f, &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0);
    }
    const std::string withNan = dir.file("nan.fits");
    {
        std::vector<double> values(size_t(80 * 60));
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = 200.0 + double(i * 2654435761u % 1000) / 10.0 + (i % 80 == 40 ? 3000.0 : 0.0);
        values[123] = NAN;
        WriteImage(withNan, kTypes[5], Place::Primary, 80, 60, 1, values);
    }
    // The real frame as other cameras store it: signed 16-bit without BZERO (no sample below 0,
    // the brightest star cores saturated at 32767), the same with BZERO 0, and 64-bit floats with
    // fractions and the same saturated cores.
    const std::string signed16 = dir.file("signed16.fits"), signed16Zero = dir.file("signed16-bzero.fits"),
                      double64 = dir.file("double64.fits");
    {
        std::vector<double> values(size_t(931 * 568));
        int status = 0;
        fitsfile* f = nullptr;
        fits_open_diskfile(&f, rasa.c_str(), READONLY, &status);
        long first[2] = {1, 1};
        fits_read_pix(f, TDOUBLE, first, LONGLONG(values.size()), nullptr, values.data(), nullptr, &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0);
        for (double& v : values)
            v = std::min(v, 32767.0);
        WriteImage(signed16, kTypes[2], Place::Primary, 931, 568, 1, values);
        std::vector<std::string> cards = kCameraCards;
        cards.push_back("BZERO   =                   0.");
        WriteImage(signed16Zero, kTypes[2], Place::Primary, 931, 568, 1, values, cards);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = std::min(values[i] + double(i * 2654435761u % 1000) / 1000.0, 32767.0);
        WriteImage(double64, {"double", DOUBLE_IMG, TDOUBLE, {}}, Place::Primary, 931, 568, 1, values);
    }

    struct Case {
        const char* name;
        std::string source;
        // Makes the file at `out` from `in`; `ref` receives the outside reader's plain file (empty:
        // the unpacking tool's copy of `out` is taken).
        std::function<void(const std::string& in, const std::string& out, const std::string& ref)> make;
        bool measure;  // the real frame: FWHM, background and stars compared too
        bool refused = false;  // a damaged file: no image, whatever the outside reader makes of it
    };
    const auto pack = [](const std::string& options) {
        return [options](const std::string& in, const std::string& out, const std::string&) {
            ASSERT_TRUE(Shell("fpack " + options + " -O " + Quoted(out) + " " + Quoted(in)));
        };
    };
    const auto copyCompressed = [](const char* method) {
        return [method](const std::string& in, const std::string& out, const std::string&) {
            ASSERT_TRUE(Shell("imcopy " + Quoted(in) + " " + Quoted(out + "[compress " + method + "]")));
        };
    };
    const auto keep = [](const std::string& in, const std::string& ref) { std::filesystem::copy_file(in, ref); };
    const std::vector<Case> cases = {
        {"packed as one tile", rasa, pack("-w"), true},
        {"packed in 512 x 512 tiles", rasa, pack("-t 512,512"), true},
        {"packed in tiles stored uncompressed", rasa, pack("-d"), true},
        {"packed with H-compress, smoothed (values past the 16-bit range)", rasa, pack("-h -s 4"), true},
        {"scaled, packed in tiles stored uncompressed", scaled, pack("-d"), false},
        {"float with a NaN pixel, packed with quantization", withNan, pack(""), false},
        {"float with a NaN pixel, packed as one tile", withNan, pack("-w"), false},
        {"signed 16-bit without BZERO, packed in tiles stored uncompressed", signed16, pack("-d"), false},
        {"signed 16-bit without BZERO, packed with H-compress at scale 1 (values past the 16-bit range)", signed16,
         pack("-h -s 1"), false},
        {"signed 16-bit without BZERO, packed with H-compress at scale 4", signed16, pack("-h -s 4"), false},
        {"signed 16-bit with BZERO 0, packed with H-compress at scale 4", signed16Zero, pack("-h -s 4"), false},
        {"64-bit float, packed with quantization", double64, pack(""), false},
        {"64-bit float, packed with gzip and quantization", double64, pack("-g"), false},
        {"H-compressed, the image one row taller than its tiles hold",
         rasa,
         [&](const std::string& in, const std::string& out, const std::string&) {
             // 568 rows in tiles of 16: the last tile holds 8 rows, one row more gives no further tile.
             ASSERT_TRUE(Shell("fpack -h -O " + Quoted(out) + " " + Quoted(in)));
             ReplaceCard(out, "ZNAXIS2", "ZNAXIS2 =                  569");
         },
         false, true},
        {"compressed with RICE by the copying tool", rasa, copyCompressed("R"), true},
        {"compressed with H-compress by the copying tool", rasa, copyCompressed("H"), true},
        {"header edited in place with its checksum left",
         rasa,
         [&](const std::string& in, const std::string& out, const std::string& ref) {
             keep(in, out);
             ReplaceCard(out, "TELESCOP", "TELESCOP= 'RASA-11 '           / edited");
             keep(in, ref);
         },
         true},
        {"numbers in D notation, a comment without '/'",
         "",
         [&](const std::string&, const std::string& out, const std::string& ref) {
             WriteSmallFrame(ref);
             keep(ref, out);
             ReplaceCard(out, "SIMPLE", "SIMPLE  =                    T  file does conform");
             ReplaceCard(out, "BZERO", "BZERO   = 3.27680000000000D+04");
             ReplaceCard(out, "EXPTIME", "EXPTIME = 3.0D1");
             ReplaceCard(out, "FOCALLEN", "FOCALLEN= 1.0D+03");
             ReplaceCard(out, "EGAIN", "EGAIN   = 5.0D-01");
             ReplaceCard(out, "CHECKSUM", "COMMENT");
         },
         false},
        {"image in the primary followed by three binary tables",
         "",
         [&](const std::string&, const std::string& out, const std::string& ref) {
             WriteSmallFrame(ref);
             keep(ref, out);
             int status = 0;
             fitsfile* f = nullptr;
             fits_open_diskfile(&f, out.c_str(), READWRITE, &status);
             AppendTables(f, 3, status);
             fits_close_file(f, &status);
             ASSERT_EQ(status, 0);
         },
         false},
        {"empty primary, a binary table, then the image",
         "",
         [&](const std::string&, const std::string& out, const std::string& ref) {
             WriteSmallFrame(ref);
             std::filesystem::remove(out);
             int status = 0;
             fitsfile *f = nullptr, *in = nullptr;
             fits_create_diskfile(&f, out.c_str(), &status);
             fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
             AppendTables(f, 1, status);
             fits_open_diskfile(&in, ref.c_str(), READONLY, &status);
             fits_copy_hdu(in, f, 0, &status);
             fits_close_file(in, &status);
             fits_close_file(f, &status);
             ASSERT_EQ(status, 0);
         },
         false},
        {"DATE-OBS on a leap second",
         "",
         [&](const std::string&, const std::string& out, const std::string& ref) {
             std::vector<std::string> cards = kCameraCards;
             cards[3] = "DATE-OBS= '2016-12-31T23:59:60'";
             WriteSmallFrame(out, cards);
             cards[3] = "DATE-OBS= '2017-01-01T00:00:00'";
             WriteSmallFrame(ref, cards);
         },
         false},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file("foreign.fits"), ref = dir.file("reference.fits");
        std::filesystem::remove(out);
        std::filesystem::remove(ref);
        c.make(c.source, out, ref);
        if (c.refused) {
            EXPECT_FALSE(Load(out, true).image);
            EXPECT_FALSE(Load(out, false).image);
            continue;
        }
        if (!std::filesystem::exists(ref)) {
            ASSERT_TRUE(Shell("funpack -O " + Quoted(ref) + " " + Quoted(out)));
        }
        for (bool quarvex : {true, false}) {
            SCOPED_TRACE(quarvex ? "Quarvex" : "Tolmix");
            const Loaded original = Load(ref, quarvex), read = Load(out, quarvex);
            ASSERT_TRUE(original.image);
            EXPECT_TRUE(read.image);
            if (!read.image)
                continue;
            ExpectSamePixels(read.image.get(), original.image.get(), c.name);
            ExpectSameHeaderValues(read, original, c.name);
            if (c.measure && quarvex) {
                const Measured a = Measure(read.image.get()), b = Measure(original.image.get());
                EXPECT_EQ(a.fwhm, b.fwhm);
                EXPECT_EQ(a.background, b.background);
                EXPECT_EQ(a.stars, b.stars);
                EXPECT_GT(a.stars, 40);
            }
        }
    }
}

// A frame packed as one tile loads within the deadline (the library decodes the tile once, not
// once per row) and as its unpacked copy reads.
TEST_F(ForeignFitsTest, FramePackedAsOneTileLoadsWithinTheDeadline)
{
    ASSERT_TRUE(Shell("command -v fpack")) << "fpack is not installed (package libcfitsio-bin)";
    StarFieldParams params;
    params.width = 4000;  // 12 MP: a tile larger than the library keeps decoded
    params.height = 3000;
    params.count = 400;
    const StarField field = MakeStarField(params);
    const std::string plain = dir.file("frame.fits"), packed = dir.file("frame.fits.fz");
    ASSERT_TRUE(WriteFits(field.image.get(), plain));
    ASSERT_TRUE(Shell("fpack -w -O " + Quoted(packed) + " " + Quoted(plain)));
    const BoundedLoad load = LoadWithin(packed, kDeadline);
    ASSERT_TRUE(load.ended) << "no result within the deadline";
    EXPECT_TRUE(load.image);
    const Loaded original = Load(plain), read = Load(packed);
    ASSERT_TRUE(read.image);
    ExpectSamePixels(read.image.get(), original.image.get(), "one tile");
}
