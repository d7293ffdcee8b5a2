// The image view's context menu, commands, keys, tool tips and 3-D mouse handling.
#include "analysis/app_globals.h"
#include "analysis/brellin_app.h"
#include "analysis/brellin_dlg.h"
#include "engine/files/fits_file.h"
#include "engine/image/image_header.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"
#include "tests/support/saved_file_checks.h"
#include "tests/support/star_field.h"
#include "views/image_view.h"
#include "views/knob_dlg.h"
#include "tests/views/viewer_fixture.h"
#include "views/viewer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QTest>

#include <filesystem>
#include <optional>
#include <regex>
#include <sys/stat.h>

namespace {

// Fixture that opens real viewer windows on test images and records each one in the inherited
// open_ list. It also keeps a temporary folder for files written by the save test.
class ImageViewCommandsTest : public OpenViewersTest {
protected:
    // Fills in the viewer's image, title, kind flags and scale before Create, because Create is
    // what builds the view from them. Processing events after show lets the window settle before a
    // test reads its size or grabs its viewport.
    CViewer* Open(ImageHeader* image, bool isMap, bool threeD = false, double scale = 0)
    {
        auto* v = new CViewer;
        v->image = image;
        v->title = "view";
        v->isMap = isMap;
        v->threeD = threeD;
        v->scale = scale;
        v->Create();
        v->show();
        QCoreApplication::processEvents();
        open_.push_back(v);
        return v;
    }

    // A 400 x 300 FWHM map rising from 2 px at the left to 4 px at the right.
    static ImageHeader* Map()
    {
        // Each sample is 6554 plus 16 per column, the same down every row, so column 0 holds 6554
        // and column 399 holds 6554 + 16 × 399 = 12938.
        ImageHeader* map = NewImage16(400, 300, 1);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
                Row16(map, y)[x] = uint16_t(6554 + x * 16);
        return map;
    }

    // Fills the menu through the view's own builder, then flattens it one level deep. Submenu
    // entries are keyed by their data value just like top-level entries, so a test can reach any
    // zoom item by its command id.
    static std::map<int, QAction*> Items(CImageView* view, QMenu& menu)
    {
        view->BuildContextMenu(&menu);
        std::map<int, QAction*> items;
        for (QAction* a : menu.actions()) {
            if (a->menu())
                for (QAction* z : a->menu()->actions())
                    items[z->data().toInt()] = z;
            items[a->data().toInt()] = a;
        }
        return items;
    }

    // Temporary folder that receives the saved FITS file and the folder and write-protected file
    // used in the failure cases.
    testsupport::TempDir files;
};

TEST_F(ImageViewCommandsTest, ContextMenuMarksTheZoomAndEnablesByKind)
{
    CViewer* map = Open(Map(), true);
    // Zoom code -8 is the 10% item and code 2 the 200% item, matching ZoomPercent in the render
    // tests.
    for (auto [code, id] : {std::pair{-8, ID_ZOOM_10}, {2, ID_ZOOM_200}}) {
        map->view->zoom = code;
        QMenu menu;
        auto items = Items(map->view, menu);
        EXPECT_EQ(items[id]->text().toStdString(), code == -8 ? "10%" : "200%");
        // Counts every checked item except Magnify, which can be checked alongside a zoom. A count
        // of one means only the current zoom is marked.
        int checked = 0;
        for (auto& [itemId, a] : items)
            checked += a->isChecked() && itemId != ID_MAGNIFY;
        EXPECT_TRUE(items[id]->isChecked());
        EXPECT_EQ(checked, 1);
    }
    {
        QMenu menu;
        auto items = Items(map->view, menu);
        EXPECT_TRUE(items[ID_MAGNIFY]->isEnabled());
        EXPECT_TRUE(items[ID_COLLIMATION_DISPLAY]->isEnabled());
        EXPECT_EQ(items[ID_SAVE_IMAGE]->text().toStdString(), "Save Image....");
    }
    // Magnify is disabled both in a 3-D map viewer and in a plain image viewer. Collimation
    // Display stays enabled only for the map.
    for (CViewer* v : {Open(Map(), true, true), Open(Map(), false)}) {
        QMenu menu;
        auto items = Items(v->view, menu);
        EXPECT_FALSE(items[ID_MAGNIFY]->isEnabled());
        EXPECT_EQ(items[ID_COLLIMATION_DISPLAY]->isEnabled(), v->isMap);
    }
}

// Zooming resizes the window to the zoomed image: 400 x 300 at 50% gives 200 x 150, and at 200%
// gives 800 x 600. The title keeps the "[0 images]" suffix.
TEST_F(ImageViewCommandsTest, ZoomResizesAndRenames)
{
    CViewer* v = Open(Map(), true);
    ASSERT_TRUE(v->view->OnCommand(ID_ZOOM_50));
    EXPECT_EQ(v->windowTitle().toStdString(), "Quarvex Viewer - view 400x300 (50%)  [0 images]");
    EXPECT_EQ(v->size(), QSize(200, 150));
    ASSERT_TRUE(v->view->OnCommand(ID_ZOOM_200));
    EXPECT_EQ(v->windowTitle().toStdString(), "Quarvex Viewer - view 400x300 (200%)  [0 images]");
    EXPECT_EQ(v->size(), QSize(800, 600));
}

TEST_F(ImageViewCommandsTest, ToolTipTexts)
{
    // Map samples: 6554 + 16 x column; at column 350, 12154 = 3.709 px.
    EXPECT_EQ(Open(Map(), true, false, 0.005)->view->ToolTipText({350, 250}), "FWHM=3.71px");
    // At a scale of 1.5 the same 3.709 px reads in arcseconds: 3.709 × 1.5 = 5.56.
    EXPECT_EQ(Open(Map(), true, false, 1.5)->view->ToolTipText({350, 250}), "FWHM=5.56\"");
    // In the 3-D plot the test checks only that the reading lies between 2 and 3.99 px, which is
    // the range the map covers.
    const std::string plot = Open(Map(), true, true)->view->ToolTipText({200, 150});
    EXPECT_TRUE(std::regex_match(plot, std::regex(R"(FWHM=[23]\.\d\dpx)"))) << plot;

    testsupport::StarFieldParams params;
    params.width = 200;
    params.height = 200;
    params.noise = false;
    // One noise-free star at the centre. Its measured FWHM must come within 0.5 px of 4.0, while a
    // point far from it at (20, 20) gives N/A.
    params.stars = {{100, 100, 20000, 4.0}};
    testsupport::StarField field = testsupport::MakeStarField(params);
    CViewer* camera = Open(field.image.release(), false);
    const std::string star = camera->view->ToolTipText({100, 100});
    std::smatch m;
    ASSERT_TRUE(std::regex_match(star, m, std::regex(R"(FWHM=(\d+\.\d\d)px, Aspect=\d+%, Peak=(\d+)adu)"))) << star;
    EXPECT_NEAR(std::stod(m[1]), 4.0, 0.5);
    EXPECT_EQ(camera->view->ToolTipText({20, 20}), "N/A");
}

TEST_F(ImageViewCommandsTest, DragTurnsThePlotAndTheWheelMovesTheEye)
{
    CViewer* v = Open(Map(), true, true);
    CImageView* view = v->view;
    // Zeroing the drag origin makes the first drag 20 pixels long.
    view->dragX = view->dragY = 0;
    view->OnMouseDrag({20, 0}, false);  // 20 pixels: pi degrees
    // The azimuth starts at 90.1 here, and the 20-pixel drag adds 3.14159.
    EXPECT_NEAR(view->azimuth, 90.1f + 3.14159f, 1e-4);
    view->azimuth = 359;
    view->OnMouseDrag({40, 0}, false);
    // A further 20-pixel drag from 359 wraps past 360: 359 + 3.14159 - 360 = 2.14159.
    EXPECT_NEAR(view->azimuth, 359 + 3.14159f - 360, 1e-4);
    // With Ctrl a vertical drag changes the distance instead of the angle. A 1000-pixel move
    // upward drives it down to 0 and it stops there.
    view->OnMouseDrag({40, -1000}, true);  // with Ctrl the distance stops at 0
    EXPECT_EQ(view->distance, 0);
    // Ten wheel notches of 120 each raise the distance from 0 to 2.4, so 0.24 per notch.
    view->OnWheel(120 * 10);
    EXPECT_NEAR(view->distance, 2.4f, 1e-5);
    // The eye's height is distance × sin(elevation), with the elevation turned from degrees to
    // radians by 0.017453292.
    EXPECT_NEAR(v->plot.eye.z, 2.4f * std::sin(view->elevation * 0.017453292f), 1e-4);

    // A second view constructed on the same viewer refuses the 3-D viewpoint request with
    // E_UNEXPECTED.
    CImageView flat(v);
    EXPECT_EQ(flat.SetViewpoint(true), E_UNEXPECTED);
}

TEST_F(ImageViewCommandsTest, SpaceStartsAndStopsTheAnimation)
{
    CViewer* v = Open(Map(), true);
    QTest::keyClick(v->view, Qt::Key_Space);
    EXPECT_TRUE(v->view->Animating());
    QTest::keyClick(v->view, Qt::Key_Space);
    EXPECT_FALSE(v->view->Animating());
    // Stopping an animation that is already stopped leaves it stopped.
    v->view->OnStopAnimation();
    EXPECT_FALSE(v->view->Animating());
}

TEST_F(ImageViewCommandsTest, RequestsNameTheViewerBySerial)
{
    CViewer* v = Open(Map(), true);
    const LParam serial = v->Serial();
    EXPECT_EQ(CViewer::FindBySerial(serial), v);
    // Closing the viewer removes it from the serial lookup at once. Clearing open_ keeps the
    // fixture from handling it again.
    v->OnCancel();
    open_.clear();
    EXPECT_EQ(CViewer::FindBySerial(serial), nullptr);  // closed meanwhile: not found
    // Once the deferred deletion has run, the serial still finds nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CViewer::FindBySerial(serial), nullptr);
}

TEST_F(ImageViewCommandsTest, ClipboardHoldsTheRenderWithItsStatistics)
{
    // Viewers still waiting for their first image copy nothing, say nothing and leave the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    // Covers both a flat and a 3-D viewer with no image.
    for (bool threeD : {false, true}) {
        CViewer* waiting = Open(nullptr, true, threeD);
        waiting->view->OnCommand(ID_COPY_TO_CLIPBOARD);
        EXPECT_TRUE(feedback.messages.empty()) << threeD;
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept")) << threeD;
    }

    CViewer* v = Open(Map(), true);
    // The axis is set so the statistics have a position to report before the copy.
    v->axisX = 260;
    v->axisY = 180;
    // Grabs the shown viewport before copying. The clipboard image must match it pixel for pixel
    // at 400 x 300.
    const QImage shown = v->view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB888);
    v->view->OnCommand(ID_COPY_TO_CLIPBOARD);
    EXPECT_TRUE(feedback.messages.empty());
    const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(copied.size(), QSize(400, 300));
    EXPECT_EQ(copied, shown);
}

TEST_F(ImageViewCommandsTest, SaveWritesTheImageAsFits)
{
    CViewer* waiting = Open(nullptr, true);
    waiting->view->OnCommand(ID_SAVE_IMAGE);
    EXPECT_TRUE(feedback.fileDialogs.empty());  // nothing to save, nothing asked

    CViewer* v = Open(Map(), true);
    const std::string path = files.file("saved.fit");
    // Queues the answer the file dialog will return, so the save goes to this path without asking
    // anyone.
    feedback.fileAnswers.push_back({path});
    v->view->OnCommand(ID_SAVE_IMAGE);
    ASSERT_EQ(feedback.fileDialogs.size(), 1u);
    EXPECT_EQ(feedback.fileDialogs[0].title, "Save Image");
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].text, "FITS Image saved\r\n" + path);
    double scale = 0;
    ImagePtr back(LoadFITS(path, &scale, nullptr));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width, 400);
    // Checks a grid of samples, every 37th row and 13th column, against the viewer's image after
    // reading the file back.
    for (int y = 0; y < 300; y += 37)
        for (int x = 0; x < 400; x += 13)
            ASSERT_EQ(Row16(back.get(), y)[x], Row16(v->image, y)[x]) << x << "," << y;

    // A save that cannot be done says what failed and why, and the file there stays as it was: a
    // folder in place of the file, and a write-protected file saved by an ordinary user.
    ASSERT_EQ(::chmod(files.path().c_str(), 0755), 0);
    const std::string user = files.file("user");
    testsupport::MakeUserFolder(user, 0755);
    const std::string folder = user + "/shots.fit", protectedFile = user + "/protected.fit";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // A read-only file (0444) with known contents. It must survive a failed save unchanged.
    testsupport::MakeUserFile(protectedFile, "old contents\n", 0444);
    struct Case {
        std::string path;
        bool asUser;
        std::string text;
    };
    const Case cases[] = {
        {folder, false, "Critical error has occurred in: SaveFITS\ncheck\n" + folder + " is a folder."},
        {protectedFile, true,
         "Critical error has occurred in: SaveFITS\ncheck\nCannot write " + protectedFile +
             ": the file is write-protected."},
    };
    // Each case clears the earlier messages and queues its own path for the dialog. It then
    // expects exactly one error message naming SaveFITS and the cause.
    for (const Case& c : cases) {
        feedback.messages.clear();
        feedback.fileAnswers.push_back({c.path});
        {
            // Runs as an ordinary user only when the case asks for it. The scope ends before the
            // checks, so they run under the test's usual identity.
            std::optional<testsupport::OrdinaryUser> asUser;
            if (c.asUser)
                asUser.emplace();
            v->view->OnCommand(ID_SAVE_IMAGE);
        }
        ASSERT_EQ(feedback.messages.size(), 1u) << c.path;
        EXPECT_EQ(feedback.messages[0].caption, "Quarvex Error");
        EXPECT_EQ(feedback.messages[0].icon, MsgIcon::Error);
        EXPECT_EQ(feedback.messages[0].text, c.text);
    }
    // The folder case must leave the folder empty, with nothing written inside it.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(testsupport::Contents(protectedFile) == "old contents\n") << "the file was replaced";
}

// The axis (260, 180) of a 400 x 300 map lies 60 pixels right of the chip centre and 30 below it.
// The display shows y upward; x is seen from the front with knob advice on, from the back without,
// and mirrored once more with Mirror Flip. The scale reaches the display only when the main window
// shows arcseconds.
TEST_F(ImageViewCommandsTest, CollimationDisplayShowsTheAxisOffset)
{
    // Points the profile at a temporary folder so the knob advice setting written below stays out
    // of any real configuration.
    testsupport::TempDir config;
    Profile::SetConfigFolder(config.path());
    CBrellinDlg main;
    // The view reads Mirror Flip, the arcsecond setting and the knob pulls from the main window,
    // so the test installs one here and removes it again at the end.
    TheApp().mainWindow = &main;
    struct Case {
        int advice, mirrorFlip, inArcsecs, knobPulls;
        double offsetX, scale;
    };
    // Knob advice and Mirror Flip each reverse the x offset, so +60 turns to -60 when exactly one
    // of them is on. The scale is -1 unless the main window shows arcseconds.
    const Case cases[] = {
        {0, 0, 0, 1, 60, -1},
        {1, 0, 0, 0, -60, -1},
        {0, 1, 1, 1, -60, 1.5},
        {1, 1, 1, 0, 60, 1.5},
    };
    CViewer* v = Open(Map(), true, false, 1.5);
    v->axisX = 260;
    v->axisY = 180;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "advice " << c.advice << ", mirror " << c.mirrorFlip);
        {
            // The setting is written in its own scope, so the profile object is gone before the
            // dialog reads the setting.
            Profile profile(kProgramName);
            profile.Write("Collimation Knob Advice", std::to_string(c.advice));
        }
        main.mirrorFlip = c.mirrorFlip;
        main.inArcsecs = c.inArcsecs;
        main.knobPulls = c.knobPulls;
        CKnobDlg* dlg = v->view->OnCollimationDisplay();
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->knobs.advice, c.advice);
        EXPECT_EQ(dlg->knobs.offsetX, c.offsetX);
        // The axis lies 30 pixels below the centre, and with y shown upward that gives -30 in
        // every case.
        EXPECT_EQ(dlg->knobs.offsetY, -30);
        EXPECT_EQ(dlg->knobs.scale, c.scale);
        EXPECT_EQ(dlg->knobs.knobPulls, c.knobPulls);
        EXPECT_EQ(dlg->knobs.mirrorFlip, c.mirrorFlip);
        EXPECT_EQ(dlg->knobs.knobNames[2].toStdString(), "C");
        // Cancels the dialog and runs the deferred deletion so each case opens a fresh dialog.
        dlg->OnCancel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TheApp().mainWindow = nullptr;
}

}  // namespace
