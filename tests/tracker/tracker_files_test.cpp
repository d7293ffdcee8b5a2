// Tolmix measures TIFF, SBIG and camera raw files from its monitor folder, read with its own options.
#include "engine/files/tiff_file.h"
#include "engine/image/user_messages.h"
#include "tests/support/image_files.h"
#include "tests/tracker/tracker_fixture.h"

#include <filesystem>
#include <fstream>

using namespace tracker;

namespace {

double LeadingNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::vector<std::string> g_engineMessages;
void RecordEngine(const std::string& caption, const std::string& text, UserMessageKind)
{
    g_engineMessages.push_back(caption + "|" + text);
}

}  // namespace

TEST_F(TrackerTest, MonitorFolderMeasuresTiffSbigAndRawFiles)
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
