// The View command and the viewers' next/previous requests, through the main window.
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/realtime_step.h"
#include "analysis/view_commands.h"
#include "engine/image/image_header.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/desktop/window_messages.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/modal_script.h"
#include "views/chart_dlg.h"
#include "views/fits_header.h"
#include "views/image_view.h"
#include "views/knob_dlg.h"
#include "views/realtime_update.h"
#include "views/viewer.h"
#include "views/viewer_cascade.h"

#include <QPointer>

#include <QApplication>
#include <QItemSelectionModel>
#include <QTableView>

#include <cstdio>
#include <vector>

namespace {

// Main-window tests built on ViewerWindowsTest, with helpers that add frames through the Open
// command and find rows and viewers by name.
class ViewCommandsTest : public ViewerWindowsTest {
protected:
    // Rows for frames `names`, each a small image whose first sample is its number.
    void AddFrames(std::initializer_list<const char*> names)
    {
        // Each frame is a 32x24 single-channel 16-bit image whose first pixel is 1, 2, 3 and so on
        // in name order, so a viewer's first sample tells which file it loaded.
        std::vector<std::string> paths;
        uint16_t n = 1;
        for (const char* name : names) {
            ImagePtr image{NewImage16(32, 24, 1)};
            Row16(image.get(), 0)[0] = n++;
            EXPECT_TRUE(testsupport::WriteFits(image.get(), files.file(name)));
            paths.push_back(files.file(name));
        }
        // The paths are queued as the answer to the file dialog that ID_OPEN shows, so all frames
        // are added by one Open.
        feedback.fileAnswers.push_back(paths);
        dlg_->OnCommand(ID_OPEN);
    }
    // The row whose file name matches, or -1 when no row does.
    int RowOf(const char* name) const
    {
        for (int row = 0; row < dlg_->Model()->rowCount(); ++row)
            if (dlg_->Model()->Prop(row)->fileName == name)
                return row;
        return -1;
    }
    void Mark(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            dlg_->Model()->SetChecked(RowOf(name), true);
    }
    std::vector<std::string> MarkedNames() const
    {
        std::vector<std::string> names;
        for (int row : dlg_->MarkedRows())
            names.push_back(dlg_->Model()->Prop(row)->fileName);
        return names;
    }
    // Viewers are titled with the full path, so callers pass files.file(name).
    static CViewer* ViewerOf(const std::string& path)
    {
        for (CViewer* v : Viewers())
            if (v->title == path)
                return v;
        return nullptr;
    }
    // The viewer asks as its Down and Up keys do; the request is handled when the events run.
    void Step(CViewer* v, bool next)
    {
        next ? v->view->OnNextImage() : v->view->OnPreviousImage();
        // The request is posted rather than handled at once; sending posted events runs it before
        // the test looks.
        QCoreApplication::sendPostedEvents();
    }
};

TEST_F(ViewCommandsTest, MarkedRowsOpenInCascadedViewersAndAMissingFileIsReported)
{
    AddFrames({"a.fit", "b.fit", "c.fit", "d.fit"});
    Mark({"a.fit", "b.fit", "c.fit", "d.fit"});
    // c.fit is deleted after its row is marked, so View meets one file it cannot load.
    std::remove(files.file("c.fit").c_str());
    // A double click on a row runs View on the marked rows.
    emit dlg_->List()->doubleClicked(dlg_->Model()->index(0, 0));

    ASSERT_FALSE(feedback.messages.empty());
    EXPECT_EQ(feedback.messages.back().caption, "Quarvex");
    EXPECT_EQ(feedback.messages.back().text, "Cannot load image:" + files.file("c.fit"));
    EXPECT_EQ(feedback.messages.back().icon, MsgIcon::Warning);
    // Three viewers for four rows: the missing file gets a warning and no viewer and takes no
    // cascade step, so the positions run 23, 46, 69.
    ASSERT_EQ(Viewers().size(), 3u);
    const std::pair<const char*, QPoint> expected[] = {
        {"a.fit", {23, 23}}, {"b.fit", {46, 46}}, {"d.fit", {69, 69}}};
    // d.fit was the fourth frame written, so its first sample is 4.
    uint16_t firstSample[] = {1, 2, 4};
    int i = 0;
    for (auto& [name, position] : expected) {
        CViewer* v = ViewerOf(files.file(name));
        ASSERT_NE(v, nullptr) << name;
        EXPECT_EQ(QPoint(v->posX, v->posY), position) << name;
        EXPECT_EQ(v->pos(), position) << name;
        EXPECT_EQ(v->kind, 0);
        EXPECT_FALSE(v->isMap);
        ASSERT_NE(v->view->Image(), nullptr);
        EXPECT_EQ(Row16(v->view->Image(), 0)[0], firstSample[i++]) << name;
        // Each viewer holds a weak pointer to its row's properties.
        EXPECT_EQ(v->imageProp.lock().get(), dlg_->Model()->Prop(RowOf(name)));
    }
    // The cascade position is left at the last viewer's place.
    EXPECT_EQ(g_ViewerCascade, QPoint(69, 69));
}

TEST_F(ViewCommandsTest, NextAndPreviousWrapLeaveOneRowMarkedAndSurviveARemovedRow)
{
    AddFrames({"a.fit", "b.fit", "c.fit"});
    // Starting on the last row, so the first next has to wrap.
    Mark({"c.fit"});
    ASSERT_TRUE(dlg_->Commands().Run(ID_VIEW));
    ASSERT_EQ(Viewers().size(), 1u);
    CViewer* v = Viewers()[0];

    struct Case {
        bool next;
        const char* shows;
    };
    // From c: next wraps to a, previous wraps back to c, previous goes to b, next returns to c;
    // after each step only the shown row is marked.
    for (const Case& c : {Case{true, "a.fit"}, Case{false, "c.fit"}, Case{false, "b.fit"}, Case{true, "c.fit"}}) {
        Step(v, c.next);
        EXPECT_EQ(v->title, files.file(c.shows)) << c.shows;
        EXPECT_EQ(MarkedNames(), std::vector<std::string>{c.shows});
        ASSERT_NE(v->view->Image(), nullptr);
    }
    EXPECT_EQ(Viewers().size(), 1u);  // the same viewer shows each row

    // The shown row goes from the list: next starts at the first row, previous at the last.
    dlg_->Model()->DeleteRow(RowOf("c.fit"));
    // c was shown and is gone, so previous starts at the last remaining row, b.
    Step(v, false);
    EXPECT_EQ(v->title, files.file("b.fit"));
    dlg_->Model()->DeleteRow(RowOf("b.fit"));
    // b is gone in turn, so next starts at the first row, a.
    Step(v, true);
    EXPECT_EQ(v->title, files.file("a.fit"));
    EXPECT_EQ(MarkedNames(), std::vector<std::string>{"a.fit"});
}

TEST_F(ViewCommandsTest, ARequestFromAClosedViewerIsDropped)
{
    AddFrames({"a.fit", "b.fit"});
    Mark({"a.fit"});
    ASSERT_TRUE(dlg_->Commands().Run(ID_VIEW));
    ASSERT_EQ(Viewers().size(), 1u);
    CViewer* v = Viewers()[0];
    // The request is posted, then the viewer is closed before any event runs; posted events and
    // deferred deletion then run in that order.
    v->view->OnNextImage();
    v->OnCancel();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_TRUE(Viewers().empty());
    // The request is dropped: the marks are unchanged, and the cascade stays at the one viewer's
    // place.
    EXPECT_EQ(MarkedNames(), std::vector<std::string>{"a.fit"});
    EXPECT_EQ(g_ViewerCascade, QPoint(23, 23));
}

TEST_F(ViewCommandsTest, ViewStarsCirclesTheStarsAndKeepsAnUnmarkedDisplayCopy)
{
    testsupport::StarFieldParams params;
    params.width = 240;
    params.height = 200;
    params.count = 0;
    params.noise = false;
    // Two stars at (60,60) and (170,120) on an empty, noiseless field, so every pixel away from
    // them is known.
    params.stars = {{60, 60, 20000, 3}, {170, 120, 20000, 4.5}};
    auto field = testsupport::MakeStarField(params);
    ASSERT_TRUE(testsupport::WriteFits(field.image.get(), files.file("s.fit")));
    feedback.fileAnswers.push_back({files.file("s.fit")});
    dlg_->OnCommand(ID_OPEN);
    Mark({"s.fit"});
    ASSERT_TRUE(dlg_->Commands().Run(ID_VIEW_STARS));

    ASSERT_EQ(Viewers().size(), 1u);
    CViewer* v = Viewers()[0];
    EXPECT_EQ(v->kind, 3);
    const ImageHeader* image = v->view->Image();
    ASSERT_NE(image, nullptr);
    // A full-scale circle of radius 2 FWHM round each star (about 6 and 9 px); the star itself unchanged.
    auto circled = [&](const ImageHeader* im, int x, int y, int from = 5, int to = 7) {
        // Finds a circle when exactly one pixel at 65535 lies in the distance range both to the
        // right of and above the centre; the default 5 to 7 brackets a radius of about 6.
        int right = 0, above = 0;
        for (int d = from; d <= to; ++d) {
            right += Row16(im, y)[x + d] == 65535;
            above += Row16(im, y - d)[x] == 65535;
        }
        return right == 1 && above == 1;
    };
    EXPECT_TRUE(circled(image, 60, 60));
    EXPECT_TRUE(circled(image, 170, 120, 8, 10));
    // The larger star has no circle at the smaller radius, so the radius follows each star's
    // width.
    EXPECT_FALSE(circled(image, 170, 120));
    for (auto [x, y] : {std::pair{60, 60}, std::pair{170, 120}})
        EXPECT_EQ(Row16(image, y)[x], Row16(field.image.get(), y)[x]) << x;
    // A pixel off the circles is left as it was.
    EXPECT_EQ(Row16(image, 100)[100], Row16(field.image.get(), 100)[100]);
    // The display copy is the unmarked frame (smoothed for display).
    ASSERT_NE(v->view->DisplayCopy(), nullptr);
    // The display copy is a separate image from the marked one.
    EXPECT_NE(v->view->DisplayCopy(), image);
    // Wherever the circle was drawn on row 60, the display copy is well below full scale there, so
    // it carries no marks.
    for (int d = 5; d <= 8; ++d) {
        if (Row16(image, 60)[60 + d] == 65535) {
            EXPECT_LT(Row16(v->view->DisplayCopy(), 60)[60 + d], 5000);
        }
    }

    // Next (here the same, only row) keeps the viewer showing stars.
    Step(v, true);
    EXPECT_EQ(v->kind, 3);
    EXPECT_TRUE(circled(v->view->Image(), 60, 60));
}

TEST_F(ViewCommandsTest, HeaderViewersOpenOneAfterAnotherForTheMarkedRows)
{
    AddFrames({"a.fit", "b.fit", "c.fit"});
    Mark({"a.fit", "c.fit"});
    std::vector<std::string> shown;
    ModalScript script;
    for (int i = 0; i < 2; ++i)
        script.Then([&](QWidget* w) {
            // Each step runs on the next modal widget shown: it records a header viewer's file and
            // closes it with reject so the next one can open.
            auto* header = dynamic_cast<CFitsHeader*>(w);
            shown.push_back(header ? header->prop.fileName : "not a header viewer");
            // Only one header viewer is open at a time.
            int open = 0;
            for (QWidget* t : QApplication::topLevelWidgets())
                open += dynamic_cast<CFitsHeader*>(t) && t->isVisible() ? 1 : 0;
            EXPECT_EQ(open, 1);
            static_cast<QDialog*>(w)->reject();
        });
    ASSERT_TRUE(dlg_->Commands().Run(ID_VIEW_HEADER));
    // Only the marked rows, in row order; b.fit is skipped.
    EXPECT_EQ(shown, (std::vector<std::string>{"a.fit", "c.fit"}));
    // Both steps were used, so exactly two viewers showed.
    EXPECT_EQ(script.Remaining(), 0u);
}

TEST_F(ViewCommandsTest, ChartsOpenOnMeasuredRowsAndAskToMeasureFirst)
{
    auto openCharts = [] {
        std::vector<CChartDlg*> charts;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = dynamic_cast<CChartDlg*>(w); c && c->isVisible())
                charts.push_back(c);
        return charts;
    };
    auto closeCharts = [&] {
        for (CChartDlg* c : openCharts())
            c->OnCancel();
        // Deferred deletion runs so closed charts are destroyed and no longer counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // No rows: nothing, no question.
    ASSERT_TRUE(dlg_->Commands().RunUnchecked(ID_CHARTS));
    EXPECT_TRUE(openCharts().empty());
    EXPECT_TRUE(feedback.messages.empty());

    testsupport::StarFieldParams params;
    params.width = params.height = 256;
    params.count = 30;
    for (const char* name : {"a.fit", "b.fit"}) {
        auto field = testsupport::MakeStarField(params);
        // A new seed per file gives each frame a different star field.
        ++params.seed;
        ASSERT_TRUE(testsupport::WriteFits(field.image.get(), files.file(name)));
    }
    feedback.fileAnswers.push_back({files.file("a.fit"), files.file("b.fit")});
    dlg_->OnCommand(ID_OPEN);
    // Only a.fit counts as measured, so b.fit brings up the question.
    dlg_->Model()->Prop(RowOf("a.fit"))->fwhm = 2.5f;

    struct Case {
        MsgAnswer answer;
        bool opens;
    };
    // No and Cancel both leave b.fit unmeasured and open no chart; Yes measures it and opens one,
    // so after the loop that chart is the only one open.
    for (const Case& c : {Case{MsgAnswer::No, false}, Case{MsgAnswer::Cancel, false}, Case{MsgAnswer::Yes, true}}) {
        feedback.messages.clear();
        feedback.answers.push_back(c.answer);
        ASSERT_TRUE(dlg_->Commands().Run(IDC_CHARTS));
        ASSERT_FALSE(feedback.messages.empty());
        EXPECT_EQ(feedback.messages[0].caption, "Quarvex Report");
        EXPECT_EQ(feedback.messages[0].text, "All images need to measured prior to charting. Would you like to measure "
                                             "all the images now?");
        EXPECT_EQ(feedback.messages[0].buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(openCharts().size(), c.opens ? 1u : 0u);
        EXPECT_EQ(dlg_->Model()->Prop(RowOf("b.fit"))->fwhm > 0, c.opens);
    }
    CChartDlg* chart = openCharts()[0];
    EXPECT_EQ(chart->xColumn, 15);
    EXPECT_EQ(chart->yColumn, 3);
    // One record per row.
    EXPECT_EQ(chart->recordCount, 2);
    closeCharts();

    // Every row measured: the chart opens at once.
    feedback.messages.clear();
    // With both rows measured the chart opens without a question.
    ASSERT_TRUE(dlg_->Commands().Run(ID_CHARTS));
    EXPECT_TRUE(feedback.messages.empty());
    EXPECT_EQ(openCharts().size(), 1u);
    closeCharts();
}

TEST_F(ViewCommandsTest, CollimationViewerAsksAboutAutoDeleteAndTakesTheKnobSettings)
{
    auto openKnobs = [] {
        std::vector<CKnobDlg*> knobs;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* k = dynamic_cast<CKnobDlg*>(w); k && k->isVisible())
                knobs.push_back(k);
        return knobs;
    };
    // A camera-folder source, with settings the collimation viewer takes over.
    dlg_->cameraSoftware = kCameraFolder;
    dlg_->monitorAutoDelete = 0;
    dlg_->averagingIndex = 3;
    dlg_->knobPulls = 1;
    dlg_->mirrorFlip = 2;
    dlg_->alternateDirections = 1;

    // Cancel to the auto-delete question opens no viewer and leaves monitorAutoDelete at 0, while
    // averagingIndex reads 0 afterwards.
    feedback.answers.push_back(MsgAnswer::Cancel);
    ASSERT_TRUE(dlg_->Commands().Run(ID_COLLIMATION_VIEWER));
    EXPECT_TRUE(openKnobs().empty());
    EXPECT_EQ(dlg_->monitorAutoDelete, 0);
    EXPECT_EQ(dlg_->averagingIndex, 0);
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].text,
              "Do you want to automatically delete images captured by the camera after they are measured?");

    // Asked again each time it opens.
    feedback.answers.push_back(MsgAnswer::Yes);
    // Yes sets monitorAutoDelete to 1 and opens the knob dialog.
    ASSERT_TRUE(dlg_->Commands().Run(ID_COLLIMATION_VIEWER));
    EXPECT_EQ(feedback.messages.size(), 2u);
    EXPECT_EQ(dlg_->monitorAutoDelete, 1);
    ASSERT_EQ(openKnobs().size(), 1u);
    CKnobDlg* k = openKnobs()[0];
    EXPECT_EQ(k->knobs.knobNames[0], "A");
    EXPECT_EQ(k->knobs.knobNames[2], "C");
    EXPECT_EQ(k->knobs.knobPulls, 1);
    // mirrorFlip 2 and alternateDirections 1 in the main window arrive as 3 and -1 in the dialog's
    // knob settings.
    EXPECT_EQ(k->knobs.mirrorFlip, 3);
    EXPECT_EQ(k->knobs.alternate, -1);
    // The dialog is registered to receive real-time updates.
    EXPECT_TRUE(IsRealTimeReceiver(k));
    k->OnCancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The CCDSoft source asks nothing.
    dlg_->cameraSoftware = kCameraCcdSoft;
    // With the CCDSoft source no question is shown, so the message count stays at 2; the earlier
    // dialog was deleted, so exactly one is open.
    ASSERT_TRUE(dlg_->Commands().Run(ID_COLLIMATION_VIEWER));
    EXPECT_EQ(feedback.messages.size(), 2u);
    EXPECT_EQ(openKnobs().size(), 1u);
    EXPECT_EQ(openKnobs()[0]->knobs.mirrorFlip, 3);
    dlg_->mirrorFlip = 0;
    openKnobs()[0]->OnCancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ViewCommandsTest, TheProgramsEndFreesTheWindowsLeftOpen)
{
    AddFrames({"a.fit", "b.fit"});
    std::vector<QPointer<QWidget>> windows;
    auto& services = TheApp().services;
    // A local fake clock advanced 50 ms per pump, no splash window, and an interval of -1 so
    // start-up does not check for updates.
    uint32_t clock = 0;
    services.tickCount = [&clock] { return clock; };
    services.pumpMessages = [&clock] { clock += 50; };
    services.createSplash = [] { return std::unique_ptr<SplashWindow>(); };
    Write("UpdateInterval", "-1");
    const auto savedRun = TheApp().runMainWindow;
    // The program's own main window: two rows, both measured and ticked; a viewer each, a chart
    // and a collimation viewer are open when it ends, and one viewer the user closed just before.
    TheApp().runMainWindow = [&](CBrellinDlg& main) {
        main.OnInitDialog();
        feedback.fileAnswers.push_back({files.file("a.fit"), files.file("b.fit")});
        main.OnCommand(ID_OPEN);
        for (int row = 0; row < 2; ++row) {
            main.Model()->SetChecked(row, true);
            main.Model()->Prop(row)->fwhm = 2.0f;
        }
        // Both rows are measured and marked, so View opens two viewers and Charts opens without
        // asking.
        for (int id : {ID_VIEW, ID_CHARTS, ID_COLLIMATION_VIEWER})
            EXPECT_TRUE(main.Commands().Run(id)) << id;
        // Each visible parentless window other than the main one is tracked with a QPointer, which
        // turns null once the window is deleted.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != &main && !w->parentWidget())
                windows.emplace_back(w);
        // One viewer is closed just before the main window returns.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = dynamic_cast<CViewer*>(w); v && v->isVisible()) {
                v->OnCancel();
                break;
            }
        return 0;
    };
    TheApp().InitInstance();
    TheApp().runMainWindow = savedRun;

    ASSERT_EQ(windows.size(), 4u);  // two viewers, the chart, the collimation viewer
    // Every tracked window is null after InitInstance returns, the one closed early included.
    for (const QPointer<QWidget>& w : windows)
        EXPECT_TRUE(w.isNull()) << (w ? w->windowTitle().toStdString() : "");
}

TEST(NeighbourRowTest, WrapsAtBothEndsAndALostRowGoesToAnEnd)
{
    struct Case {
        int row, count;
        bool next;
        int expected;
    };
    // Row -1 stands for a shown row that is gone: next goes to row 0, previous to the last; with
    // no rows the answer is -1, and a single row is its own neighbour.
    for (const Case& c : {Case{0, 3, true, 1}, Case{2, 3, true, 0}, Case{0, 3, false, 2}, Case{2, 3, false, 1},
                          Case{-1, 3, true, 0}, Case{-1, 3, false, 2}, Case{-1, 0, true, -1}, Case{0, 1, false, 0}})
        EXPECT_EQ(NeighbourRow(c.row, c.count, c.next), c.expected) << c.row << " " << c.count << " " << c.next;
}

}  // namespace
