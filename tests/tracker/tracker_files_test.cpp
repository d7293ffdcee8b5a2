// Tolmix measures TIFF, SBIG, camera raw and other programs' FITS files (tile-compressed, an image
// extension of floats) from its monitor folder, read with its own options.
#include "engine/files/tiff_file.h"
#include "engine/image/user_messages.h"
#include "tests/support/image_files.h"
#include "tests/tracker/tracker_fixture.h"

#include <fitsio.h>

#include <filesystem>
#include <fstream>

using namespace tracker;

namespace {

double LeadingNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Plane 0 of a 16-bit image as FITS the way other programs write it: tile-compressed with RICE
// (`compressed`), or as 32-bit floats scaled to 0..1 in an image extension after an empty primary.
void WriteForeignFits(const ImageHeader* img, const std::string& path, bool compressed)
{
    int status = 0;
    fitsfile* f = nullptr;
    fits_create_diskfile(&f, path.c_str(), &status);
    long axes[2] = {img->width, img->height};
    if (compressed) {
        fits_set_compression_type(f, RICE_1, &status);
        fits_create_img(f, USHORT_IMG, 2, axes, &status);
    } else {
        fits_create_img(f, SHORT_IMG, 0, nullptr, &status);
        fits_create_img(f, FLOAT_IMG, 2, axes, &status);
    }
    for (int y = 0; y < img->height; ++y) {
        long first[2] = {1, y + 1};
        if (compressed) {
            fits_write_pix(f, TUSHORT, first, img->width, const_cast<uint16_t*>(Row16(img, y)), &status);
        } else {
            std::vector<float> row(Row16(img, y), Row16(img, y) + img->width);
            for (float& v : row)
                v /= 65535.0f;
            fits_write_pix(f, TFLOAT, first, img->width, row.data(), &status);
        }
    }
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << path;
}

std::vector<std::string> g_engineMessages;
void RecordEngine(const std::string& caption, const std::string& text, UserMessageKind)
{
    g_engineMessages.push_back(caption + "|" + text);
}

}  // namespace

TEST_F(TrackerTest, MonitorFolderMeasuresTiffSbigRawAndForeignFitsFiles)
{
    const std::string folder = files.path() + "/";
    Write("Camera Software", "2");
    Write("Monitor Folder", folder);
    Write("Display Arcseconds", "0");
    auto dlg = Start();

    testsupport::StarFieldParams params;
    params.width = 300;
    params.height = 240;
    params.stars.push_back({150.3, 119.8, 15000, 4.0});
    const auto field = testsupport::MakeStarField(params);
    const ImageHeader* img = field.image.get();

    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
        double tolerance;
    };
    const Case cases[] = {
        {"frame.tif", [img](const std::string& p) { ASSERT_EQ(SaveTIFF(p, true, img), 1); }, 0.12},
        {"frame.st8", [img](const std::string& p) { testsupport::WriteSbig(img, p, true); }, 0.12},
        {"frame.fits.fz", [img](const std::string& p) { WriteForeignFits(img, p, true); }, 0.12},
        // Floats are rescaled by their smallest and largest value, which lowers the background.
        {"frame-float.fits", [img](const std::string& p) { WriteForeignFits(img, p, false); }, 0.3},
        // A mosaic whose four colours see the same star; demosaicing smooths it a little.
        {"frame.dng",
         [img](const std::string& p) {
             ASSERT_TRUE(testsupport::WriteDng(p, uint32_t(img->width), uint32_t(img->height), false, 1,
                                               [img](int x, int y, int) { return Row16(img, y)[x]; }));
         },
         0.4},
    };
    for (const Case& c : cases) {
        for (const auto& e : std::filesystem::directory_iterator(folder))
            std::filesystem::remove(e.path());
        c.write(folder + c.name);
        dlg->fwhmText = "";
        dlg->OnCameraEvent(2, 0);
        EXPECT_NEAR(LeadingNumber(dlg->fwhmText), 4.0, c.tolerance) << c.name << ": " << dlg->fwhmText;
    }
    EXPECT_TRUE(feedback.messages.empty());
    dlg->OnDestroy();
}

TEST_F(TrackerTest, AFileNamedTifThatIsNotOneIsNamedByLibtiffAndTheReaders)
{
    const std::string folder = files.path() + "/";
    std::ofstream(folder + "shot.tif") << "not a TIFF";
    Write("Camera Software", "2");
    Write("Monitor Folder", folder);
    auto dlg = Start();
    g_engineMessages.clear();
    auto previous = SetUserMessageHook(RecordEngine);
    dlg->fwhmText = "kept";
    dlg->OnGetFwhm();
    SetUserMessageHook(previous);
    EXPECT_EQ(dlg->fwhmText, "kept");
    ASSERT_EQ(g_engineMessages.size(), 3u);
    EXPECT_NE(g_engineMessages[0].find("Not a TIFF"), std::string::npos) << g_engineMessages[0];
    EXPECT_EQ(g_engineMessages[1], "|Cannot load file: " + folder + "shot.tif");
    EXPECT_EQ(g_engineMessages[2], "|Urecognized file format: " + folder + "shot.tif");
    dlg->OnDestroy();
}
