// LoadImageFile over real and written FITS files: the readers' order, the header lines handed out,
// and the file-time fallback.
#include "engine/files/fits_file.h"
#include "engine/files/header_cards.h"
#include "engine/files/image_loading.h"
#include "engine/files/image_prop.h"
#include "engine/files/local_time.h"
#include "engine/image/interpolation.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <thread>

using testsupport::TempDir;
using testsupport::TestDataPath;

namespace {

// Builds a 16 x 8 one-channel image in which pixel (x, y) holds 100 * y + x, so every pixel
// differs and the last one, (15, 7), holds 715, the value each reload checks.
ImagePtr SmallImage()
{
    ImagePtr img(NewImage16(16, 8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            Row16(img.get(), y)[x] = uint16_t(100 * y + x);
    return img;
}

}  // namespace

TEST(LoadImageFile, RealFrameGivesItsHeaderValues)
{
    QRVX_REQUIRE_TESTDATA("rasa11-field-931x568.fits");
    // Fixing the zone at UTC makes the header's observation time convert to the calendar time
    // expected at the end, whatever zone the machine uses.
    setenv("TZ", "UTC0", 1);
    tzset();
    double scale = 0;
    ImageMeta meta;
    std::vector<std::string> lines;
    int count = 0;
    ImagePtr img(LoadImageFile(TestDataPath("rasa11-field-931x568.fits"), &scale, &meta, &lines, &count));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 931);
    EXPECT_EQ(img->height, 568);
    EXPECT_DOUBLE_EQ(meta.focalLength, double(626.855f));  // the reader keeps single precision
    EXPECT_NEAR(meta.pixelSize, 3.76, 1e-6);
    // Expected scale is pixel size over focal length times 206.26480624709635 (seconds of arc per
    // radian over 1000, turning micrometres per millimetre into seconds per pixel). Here 3.76 *
    // 206.265 / 626.855 gives about 1.2372.
    EXPECT_NEAR(scale, 3.75999999046326 * 206.26480624709635 / 626.855, 1e-6);
    EXPECT_GT(count, 40);
    // The vector comes back at the header table's full size, not trimmed to count, so only the
    // first count entries are the file's cards.
    ASSERT_EQ(lines.size(), size_t(kMaxHeaderCards));
    // rfind with position 0 is a starts-with test on the first card.
    EXPECT_EQ(lines[0].rfind("SIMPLE = T", 0), 0u) << lines[0];

    ImageProp prop;
    // The one-argument form reads the program's header table, which LoadImageFile filled from this
    // load.
    GetImageParams(prop);
    EXPECT_FLOAT_EQ(prop.focalLength, 626.855f);
    EXPECT_FLOAT_EQ(prop.pixelSize, 3.76f);
    EXPECT_FLOAT_EQ(prop.scale, float(3.75999999046326 * 206.26480624709635 / 626.855));
    EXPECT_FLOAT_EQ(prop.altitude, 64.2440168079686f);
    EXPECT_FLOAT_EQ(prop.exposure, 6);
    EXPECT_FLOAT_EQ(prop.binning, 1);
    EXPECT_FLOAT_EQ(prop.temperature, 0);
    EXPECT_FLOAT_EQ(prop.gain, 0);
    EXPECT_EQ(prop.dateTime, LocalCalendarTime(2024, 9, 13, 1, 5, 23));
}

TEST(LoadImageFile, FitsLoadsWhateverItsNameAndOtherFilesDoNot)
{
    TempDir dir;
    ImagePtr src = SmallImage();
    // The name's suffix does not choose the reader: FITS content under TIFF and raw suffixes still
    // loads with its pixels intact.
    for (const char* name : {"a.fit", "b.tif", "c.tiff", "d.cr2"}) {
        ASSERT_TRUE(testsupport::WriteFits(src.get(), dir.file(name)));
        double scale = 5;
        ImagePtr img(LoadImageFile(dir.file(name), &scale));
        ASSERT_TRUE(img) << name;
        EXPECT_EQ(Row16(img.get(), 7)[15], 715) << name;
    }
    // Plain text under a TIFF name matches no format.
    std::ofstream(dir.file("e.tiff")) << "neither FITS nor TIFF";
    ImageMeta meta;
    meta.focalLength = 5;
    double scale = 7;
    EXPECT_EQ(LoadImageFile(dir.file("e.tiff"), &scale, &meta), nullptr);
    // A failed load resets the caller's meta, so the 5 set above does not survive as a stale
    // value.
    EXPECT_EQ(meta.focalLength, 0);
    EXPECT_EQ(LoadImageFile(dir.file("missing.fit"), &scale), nullptr);
}

TEST(LoadImageFile, MissingObservationTimeComesFromTheFile)
{
    // A zone with daylight saving makes the bias nonzero, so a missing or wrongly signed bias
    // would miss the 120-second window below.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    TempDir dir;
    ImagePtr src = SmallImage();
    // The written file carries no observation time, so the loader has to fall back to the file's
    // own time.
    ASSERT_TRUE(testsupport::WriteFits(src.get(), dir.file("t.fits")));
    double scale;
    ImageMeta meta;
    ImagePtr img(LoadImageFile(dir.file("t.fits"), &scale, &meta));
    ASSERT_TRUE(img);
    // Made just now: the clock of now, in the header convention (UTC reading plus the zone's bias).
    const int64_t expected = int64_t(std::time(nullptr)) + TimeZoneBias();
    // The 120 seconds cover the time between writing the file and reading the clock here.
    EXPECT_NEAR(double(meta.observationTime), double(expected), 120.0);
    // With no altitude in the header, the meta keeps -1e8, the value for unknown altitude.
    EXPECT_EQ(meta.altitude, -1e8);
    // The zone goes back to UTC so later tests in the same process do not see CET.
    setenv("TZ", "UTC0", 1);
    tzset();
}

// Two threads load different files at once, many times, and sample what they loaded: each load's
// header lines are its own file's, and the program's header table is never touched.
TEST(LoadImage, ThreadsLoadingAtOnceKeepTheirOwnHeaderLines)
{
    TempDir dir;
    ImagePtr src = SmallImage();
    const std::string linesA[] = {"FOCALLEN = 500", "XPIXSZ = 9", "OBJECT = 'A'"};
    const std::string linesB[] = {"FOCALLEN = 1000", "XPIXSZ = 4.5", "OBJECT = 'B'"};
    ASSERT_EQ(SaveFITS(dir.file("a.fits"), src.get(), 3, linesA), 1);
    ASSERT_EQ(SaveFITS(dir.file("b.fits"), src.get(), 3, linesB), 1);
    // These sentinels expose any write to the program's table from the threads; they are checked
    // after both joins.
    g_HeaderCards[0] = "untouched";
    g_HeaderCardCount = 1;

    // The reference is taken at a fractional position, so the interpolation reads several
    // neighbouring pixels, and any pixel loaded wrongly there changes the result.
    const double expectedSample = SampleImage(src.get(), 7.5, 3.25, 0);
    // Each pass counts as wrong a failed load, a focal length other than its own file's (500 or
    // 1000), or a changed sample. Parameters are read from the load's own lines, never from the
    // program's table.
    auto loader = [&](const std::string& path, float focal, int* wrong) {
        for (int n = 0; n < 200; ++n) {
            LoadedImage loaded = LoadImage(path);
            if (!loaded.image) {
                ++*wrong;
                continue;
            }
            ImageProp prop;
            GetImageParams(prop, loaded.headerLines.data(), loaded.headerCount);
            *wrong += prop.focalLength != focal;
            *wrong += SampleImage(loaded.image.get(), 7.5, 3.25, 0) != expectedSample;
        }
    };
    int wrongA = 0, wrongB = 0;
    // Each thread gets its own counter by pointer, so the threads share no counter. The path and
    // focal length are copied into the thread.
    std::thread a(loader, dir.file("a.fits"), 500.0f, &wrongA);
    std::thread b(loader, dir.file("b.fits"), 1000.0f, &wrongB);
    a.join();
    b.join();
    EXPECT_EQ(wrongA, 0);
    EXPECT_EQ(wrongB, 0);
    EXPECT_EQ(g_HeaderCards[0], "untouched");
    EXPECT_EQ(g_HeaderCardCount, 1);

    // The program's entry fills the program's table from the load's own, on the calling thread.
    ImagePtr img(LoadImageFile(dir.file("b.fits"), nullptr));
    ASSERT_TRUE(img);
    ImageProp prop;
    GetImageParams(prop);
    // 1000 shows that the table now holds b.fits' cards, written by this call.
    EXPECT_FLOAT_EQ(prop.focalLength, 1000.0f);
}

TEST(LoadImageFile, FifoOrFolderInPlaceOfAnImageGivesNoImageAtOnce)
{
    TempDir dir;
    const std::string fifo = dir.file("dark.fit");
    // Opening a FIFO for reading blocks until a writer appears, so a loader that simply opens and
    // reads this file would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder.fit");
    // A directory with an image suffix, which cannot be read as a file.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& path : {fifo, folder}) {
        // The load runs on its own thread so that a hang can be timed out instead of stalling the
        // test run.
        auto load = std::async(std::launch::async, [path] {
            ImageMeta meta;
            return ImagePtr(LoadImageFile(path, nullptr, &meta)) != nullptr;
        });
        if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Free the blocked reader before failing: a writer that comes and goes lets each of its
            // opens return and its reads end.
            while (load.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                const int unblock = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (unblock >= 0)
                    close(unblock);
            }
            // get() collects the finished result before failing, so the future's destructor does
            // not wait on a reader that is still blocked.
            load.get();
            FAIL() << "loading " << path << " blocked";
        }
        // Both the FIFO and the folder must give no image.
        EXPECT_FALSE(load.get()) << path;
    }
}
