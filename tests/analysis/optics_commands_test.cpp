// The main window's optical commands, sent by id as other programs send them: the workbench on the
// averaged stars, the current flattener (made, loaded, kept on failure) and the flat analysis.
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/optics_commands.h"
#include "analysis_fixture.h"
#include "engine/analysis/star_coll.h"
#include "engine/files/fits_file.h"
#include "engine/image/c_number.h"
#include "platform/desktop/messages.h"
#include "platform/desktop/window_messages.h"
#include "views/correct_dlg.h"
#include "views/image_view.h"
#include "views/viewer.h"
#include "views/viewer_cascade.h"
#include "views/workbench.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>

#include <cmath>
#include <fstream>

namespace {

class OpticsCommandsTest : public AnalysisTest {
protected:
    // Cancels every top-level CViewer and CWorkbench still open, whichever test opened it, then
    // flushes deferred deletions so those widgets are destroyed before AnalysisTest::TearDown
    // runs.
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* v = dynamic_cast<CViewer*>(w))
                v->OnCancel();
            if (auto* b = dynamic_cast<CWorkbench*>(w))
                b->OnCancel();
        }
        // No event loop runs here, so anything OnCancel queued for deferred deletion is only
        // destroyed by delivering these events explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AnalysisTest::TearDown();
    }

    // The settings are written before AnalysisTest::Start so the dialog reads them as it starts,
    // and TheApp gets a fresh Direct3DRoot each time.
    std::unique_ptr<CBrellinDlg> Start()
    {
        Write("In Arcseconds", "0");
        Write("SN Threshold", "5");
        TheApp().direct3D = std::make_unique<Direct3DRoot>();
        return AnalysisTest::Start();
    }

    // Frames of 250 stars whose FWHM grows towards the corners, 800 x 600 (the first `firstHeight`
    // high); with a pixel size the header gives 9 um pixels at 1000 mm.
    std::vector<std::string> Frames(int n, bool withPixelSize, int firstHeight = 600)
    {
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) {
            testsupport::StarFieldParams p;
            p.width = 800;
            p.height = i == 0 ? firstHeight : 600;
            p.count = 250;
            // The seed differs per frame, so the frames hold different but repeatable star fields.
            p.seed = uint32_t(40 + i);
            p.fwhmModel = {4e-4, -3e-4, 0, 3.0, 2e-6, 3e-6};
            auto field = testsupport::MakeStarField(p);
            const std::string path = files.file(CFormat("field%d.fit", i));
            const std::string lines[2] = {"FOCALLEN= 1000", "XPIXSZ  = 9"};
            // An EXPECT rather than an ASSERT: a failed save is reported, but the path is still
            // returned and the test goes on.
            EXPECT_EQ(SaveFITS(path, field.image.get(), withPixelSize ? 2 : -1, lines), 1);
            paths.push_back(path);
        }
        return paths;
    }

    // The paths must be queued as the file dialog's answer before ID_OPEN runs; checking and
    // selecting every row afterwards lets commands that act on marked or selected rows see all
    // frames.
    void OpenAll(CBrellinDlg& dlg, const std::vector<std::string>& paths)
    {
        feedback.fileAnswers.push_back(paths);
        dlg.OnCommand(ID_OPEN);
        dlg.OnCommand(ID_CHECK_ALL);
        dlg.List()->selectAll();
    }

    // Goes through SendMessage with WM_COMMAND and the id as WParam, the way an outside program
    // sends a command, rather than calling OnCommand.
    static void Send(CBrellinDlg& dlg, int id) { SendMessage(&dlg, WM_COMMAND, WParam(id), 0); }

    // Only visible top-level CViewer windows are counted, so a viewer that was hidden is left out.
    static std::vector<CViewer*> Viewers()
    {
        std::vector<CViewer*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = dynamic_cast<CViewer*>(w); v && v->isVisible())
                out.push_back(v);
        return out;
    }
};

TEST_F(OpticsCommandsTest, TheWorkbenchShowsTheRowsPixelSizeOrTheDefault)
{
    // Both cases run in one test: each pass starts its own dialog and resets it at the end, so the
    // second pass sees none of the first's state.
    for (bool withPixelSize : {true, false}) {
        auto dlg = Start();
        OpenAll(*dlg, Frames(2, withPixelSize));
        Send(*dlg, ID_OPTICAL_WORKBENCH);
        OpticsCommands* c = OpticsCommandsOf(*dlg);
        ASSERT_TRUE(c && c->lastWorkbench) << withPixelSize;
        CWorkbench* w = c->lastWorkbench;
        // With the header lines the edit shows the XPIXSZ value 9; without them it falls back to
        // 6.8.
        EXPECT_EQ(withPixelSize ? "9" : "6.8", w->pixelEdit->text().toStdString());
        EXPECT_EQ("555", w->wavelengthEdit->text().toStdString());
        // A weak_ptr watches the collection without keeping it alive, so expired() below shows the
        // workbench held its last owner.
        std::weak_ptr<StarColl> coll = w->starColl;
        // The collection has 20 terms, and calculating lists one tree row per term.
        EXPECT_EQ(20, w->starColl->termCount);
        w->OnCalculate();
        EXPECT_EQ(20, w->termList->topLevelItemCount());
        // The averaged stars go with their workbench.
        w->OnCancel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(coll.expired());
        dlg.reset();
    }
}

// Both frames are 800 wide, so the flattener made from them has width 800.
TEST_F(OpticsCommandsTest, ACreatedFlattenerWhoseSaveIsCancelledStaysCurrentAsGenerated)
{
    auto dlg = Start();
    OpenAll(*dlg, Frames(2, true));
    OpticsCommands* c = OpticsCommandsOf(*dlg);
    Send(*dlg, ID_CREATE_FIELD_FLATTENER);  // the save dialog is cancelled
    // Cancelling the save still leaves the flattener current, under the name "Generated
    // Flattener".
    ASSERT_TRUE(c->currentFlattener);
    EXPECT_EQ("Generated Flattener", c->currentFlattener->flattenerName);
    EXPECT_EQ(800, c->currentFlattener->width);
    // The save dialog was still shown; the feedback records it with its title.
    ASSERT_FALSE(feedback.fileDialogs.empty());
    EXPECT_EQ("Create Field Flattener", feedback.fileDialogs.back().title);

    // Saved and loaded again: a new current flattener named by its file.
    const std::string cff = files.file("made.cff");
    // Saved directly so the load below has a valid file to read.
    ASSERT_TRUE(c->currentFlattener->SaveFlattener(cff));
    // Kept only for its address: a different pointer after loading shows the load made a new
    // collection rather than filling the old one.
    const StarColl* before = c->currentFlattener.get();
    feedback.fileAnswers.push_back({cff});
    Send(*dlg, ID_LOAD_FIELD_FLATTENER);
    ASSERT_NE(before, c->currentFlattener.get());
    EXPECT_EQ(cff, c->currentFlattener->flattenerName);

    // A damaged file is refused and the current flattener stays.
    const StarColl* loaded = c->currentFlattener.get();
    const std::string junk = files.file("junk.cff");
    std::ofstream(junk) << "not a flattener";
    feedback.fileAnswers.push_back({junk});
    // Cleared so the count below holds only this load's message.
    feedback.messages.clear();
    Send(*dlg, ID_LOAD_FIELD_FLATTENER);
    EXPECT_EQ(loaded, c->currentFlattener.get());
    ASSERT_EQ(1u, feedback.messages.size());
    // The error message names the refused file.
    EXPECT_NE(std::string::npos, feedback.messages[0].text.find(junk));
}

TEST_F(OpticsCommandsTest, AFlattenerThatCannotBeFittedKeepsThePreviousOne)
{
    auto dlg = Start();
    // Three stars cannot fix twenty terms.
    testsupport::StarFieldParams p;
    p.width = 400;
    p.height = 300;
    p.stars = {{100, 100, 20000, 3}, {300, 200, 20000, 3}, {200, 150, 20000, 3}};
    auto field = testsupport::MakeStarField(p);
    const std::string path = files.file("few.fit");
    ASSERT_TRUE(testsupport::WriteFits(field.image.get(), path));
    OpenAll(*dlg, {path});
    OpticsCommands* c = OpticsCommandsOf(*dlg);
    // An empty collection stands as the previous flattener; after the failed fit the same
    // shared_ptr must still be current.
    auto previous = std::make_shared<StarColl>();
    c->currentFlattener = previous;
    // Cleared so an empty list afterwards shows that this command opened no save dialog.
    feedback.fileDialogs.clear();
    Send(*dlg, ID_CREATE_FIELD_FLATTENER);
    EXPECT_EQ(previous, c->currentFlattener);
    EXPECT_TRUE(feedback.fileDialogs.empty());  // nothing to save
}

TEST_F(OpticsCommandsTest, FlattenImageHandsTheFlattenerToTheFirstDialogOfItsSizeOnly)
{
    auto dlg = Start();
    const ScreenMetrics m{1600, 1000, 23, 4, 1600, 977};
    SetScreenMetrics(&m);
    // The cascade starts from (0, 0), so the positions checked below do not depend on earlier
    // windows.
    g_FlattenCascade = QPoint(0, 0);
    // The first image is as wide as the flattener but lower: only the second is of its size.
    const auto paths = Frames(2, true, 500);
    // A row without a dot in its name takes the suffix after the whole path.
    const std::string plain = files.file("frame");
    // After the rename the second row is "frame", with no extension; its dialog title below
    // becomes "frame-qrvxFF.fit", the suffix and ".fit" added after the whole name.
    ASSERT_EQ(0, std::rename(paths[1].c_str(), plain.c_str()));
    OpenAll(*dlg, {paths[0], plain});
    OpticsCommands* c = OpticsCommandsOf(*dlg);
    auto flattener = std::make_shared<StarColl>();
    flattener->width = 800;
    flattener->height = 600;
    flattener->flattenerName = "/x/current.cff";
    // Only the size and the name of this flattener matter: 800 x 600 matches the second frame, but
    // not the first, which is 800 x 500.
    c->currentFlattener = flattener;
    // The first row as measured with 800 mm and 7 um.
    for (int r = 0; r < dlg->Model()->rowCount(); ++r)
        if (auto prop = dlg->Model()->PropRef(r).lock(); prop && prop->fullPath == paths[0]) {
            prop->focalLength = 800;
            prop->pixelSize = 7;
        }

    Send(*dlg, ID_FLATTEN_IMAGE);
    // The correction dialogs are children of the viewers, so they are gathered from each visible
    // viewer.
    std::vector<CCorrectDlg*> dialogs;
    for (CViewer* v : Viewers())
        for (auto* d : v->findChildren<CCorrectDlg*>())
            dialogs.push_back(d);
    ASSERT_EQ(2u, dialogs.size());
    // Sorted by the viewer's y: the cascade puts each later window lower, so dialogs[0] is the
    // first image's.
    std::sort(dialogs.begin(), dialogs.end(),
              [](CCorrectDlg* a, CCorrectDlg* b) { return a->viewer->pos().y() < b->viewer->pos().y(); });
    // "field0.fit" becomes "field0-qrvxFF.fit": the suffix goes before the extension.
    EXPECT_EQ(files.file("field0-qrvxFF.fit"), dialogs[0]->viewer->title);
    EXPECT_EQ(files.file("frame-qrvxFF.fit"), dialogs[1]->viewer->title);
    // The two viewers sit one and two cascade steps of 23 from the reset origin.
    EXPECT_EQ(QPoint(23, 23), dialogs[0]->viewer->pos());
    EXPECT_EQ(QPoint(46, 46), dialogs[1]->viewer->pos());
    // The first image is lower than the flattener, so its dialog gets no flattener, no use flag
    // and an empty name.
    EXPECT_FALSE(dialogs[0]->flattener);
    EXPECT_FALSE(dialogs[0]->useFlattener);
    EXPECT_EQ("", dialogs[0]->flattenerName);
    EXPECT_EQ(flattener, dialogs[1]->flattener);
    EXPECT_TRUE(dialogs[1]->useFlattenerButton->isChecked());
    EXPECT_EQ("/x/current.cff", dialogs[1]->flattenerNameEdit->text().toStdString());
    // The current flattener is handed to the one matching dialog and is no longer held as current.
    EXPECT_FALSE(c->currentFlattener);
    // The dialog has the header's lines and copies of the row's values.
    EXPECT_DOUBLE_EQ(800, dialogs[0]->row.focalLength);
    EXPECT_DOUBLE_EQ(7, dialogs[0]->row.pixelSize);
    EXPECT_LT(0, dialogs[0]->headerLineCount);

    // The rows removed while the dialogs are open: generating still has the row's values.
    dlg->OnCommand(ID_CHECK_ALL);
    dlg->List()->selectAll();
    dlg->OnCommand(ID_REMOVE);
    ASSERT_EQ(0, dlg->Model()->rowCount());
    for (CCorrectDlg* d : dialogs) {
        d->KillRefreshTimer();
        d->OnGenerate();
        ASSERT_TRUE(d->flattener);
        EXPECT_EQ("Generated Flattener", d->flattenerName);
    }
    // The row's 800 mm and 7 um reach the flattener as 0.8 and 7e-6, the value divided by 1000 and
    // by 1e6.
    EXPECT_DOUBLE_EQ(0.8, dialogs[0]->flattener->focalLength);
    EXPECT_DOUBLE_EQ(7e-6, dialogs[0]->flattener->pixelSize);
    // The other row had no values: the header's.
    EXPECT_DOUBLE_EQ(1.0, dialogs[1]->flattener->focalLength);
    EXPECT_DOUBLE_EQ(9e-6, dialogs[1]->flattener->pixelSize);
    SetScreenMetrics(nullptr);
}

TEST_F(OpticsCommandsTest, TheDonutAnalysisOpensAViewerPerMarkedImageAtItsCascade)
{
    auto dlg = Start();
    const ScreenMetrics m{1600, 1000, 23, 4, 1600, 977};
    SetScreenMetrics(&m);
    // The donut cascade is reset, so the first viewer lands at (23, 23) and the second at (46,
    // 46).
    g_DonutCascade = QPoint(0, 0);
    const auto paths = Frames(2, false);
    OpenAll(*dlg, paths);
    Send(*dlg, ID_ANALYZE_DONUTS);
    auto viewers = Viewers();
    ASSERT_EQ(2u, viewers.size());
    std::sort(viewers.begin(), viewers.end(), [](CViewer* a, CViewer* b) { return a->pos().y() < b->pos().y(); });
    EXPECT_EQ(paths[0], viewers[0]->title);
    EXPECT_EQ(paths[1], viewers[1]->title);
    EXPECT_EQ(QPoint(23, 23), viewers[0]->pos());
    EXPECT_EQ(QPoint(46, 46), viewers[1]->pos());
    ASSERT_NE(nullptr, viewers[0]->view->Image());
    EXPECT_EQ(800, viewers[0]->view->Image()->width);
    // No message was shown for either image.
    EXPECT_TRUE(feedback.messages.empty());
    SetScreenMetrics(nullptr);
}

TEST_F(OpticsCommandsTest, VignettedFlatsGiveOneContourViewer)
{
    auto dlg = Start();
    const ScreenMetrics m{1600, 1000, 23, 4, 1600, 977};
    SetScreenMetrics(&m);
    // The image viewers' cascade is reset so the single contour viewer's position is known.
    g_ViewerCascade = QPoint(0, 0);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        ImagePtr flat(NewImage16(200, 150));
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) {
                // The brightness falls with the squared distance from the centre (100, 75), scaled
                // by 100 px: 30000 at the centre, 19500 at 100 px, and at the corner (0, 0) r2 is
                // 1.5625, giving 13593.
                const double r2 = (std::pow(x - 100.0, 2) + std::pow(y - 75.0, 2)) / (100.0 * 100.0);
                // Each flat adds 100 * i, so the three flats differ slightly but share the same
                // falloff.
                Row16(flat.get(), y)[x] = uint16_t(30000 * (1 - 0.35 * r2) + 100 * i);
            }
        paths.push_back(files.file(CFormat("flat%d.fit", i)));
        ASSERT_TRUE(testsupport::WriteFits(flat.get(), paths.back()));
    }
    OpenAll(*dlg, paths);
    Send(*dlg, ID_FLAT_ANALYSIS);
    const auto viewers = Viewers();
    // All three flats give a single viewer, titled with the last path.
    ASSERT_EQ(1u, viewers.size());
    EXPECT_EQ(paths[2], viewers[0]->title);
    EXPECT_EQ(QPoint(23, 23), viewers[0]->pos()) << "the image viewers' cascade moves one caption down";
    EXPECT_FALSE(viewers[0]->isMap);
    EXPECT_TRUE(feedback.messages.empty());
    SetScreenMetrics(nullptr);
}

}  // namespace
