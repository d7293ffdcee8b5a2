// The View command and the viewers' next/previous requests, through the main window.
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/view_commands.h"
#include "engine/image/image_header.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/desktop/window_messages.h"
#include "tests/analysis/analysis_fixture.h"
#include "views/image_view.h"
#include "views/viewer.h"
#include "views/viewer_cascade.h"

#include <QApplication>
#include <QTableView>

#include <cstdio>
#include <vector>

namespace {

class ViewCommandsTest : public AnalysisTest {
protected:
    void SetUp() override
    {
        AnalysisTest::SetUp();
        const ScreenMetrics m{1600, 1000, 23, 4, 1600, 977};
        SetScreenMetrics(&m);
        g_ViewerCascade = QPoint(0, 0);
        Write("Use Checkboxes", "1");
        Write("In Arcseconds", "0");
        dlg_ = Start();
        TheApp().mainWindow = dlg_.get();
    }
    void TearDown() override
    {
        for (CViewer* v : Viewers())
            v->OnCancel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dlg_.reset();
        SetScreenMetrics(nullptr);
        AnalysisTest::TearDown();
    }

    // Rows for frames `names`, each a small image whose first sample is its number.
    void AddFrames(std::initializer_list<const char*> names)
    {
        std::vector<std::string> paths;
        uint16_t n = 1;
        for (const char* name : names) {
            ImagePtr image{NewImage16(32, 24, 1)};
            Row16(image.get(), 0)[0] = n++;
            EXPECT_TRUE(testsupport::WriteFits(image.get(), files.file(name)));
            paths.push_back(files.file(name));
        }
        feedback.fileAnswers.push_back(paths);
        dlg_->OnCommand(ID_OPEN);
    }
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
    static std::vector<CViewer*> Viewers()
    {
        std::vector<CViewer*> viewers;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = dynamic_cast<CViewer*>(w); v && v->isVisible())
                viewers.push_back(v);
        return viewers;
    }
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
        QCoreApplication::sendPostedEvents();
    }

    std::unique_ptr<CBrellinDlg> dlg_;
};

TEST_F(ViewCommandsTest, MarkedRowsOpenInCascadedViewersAndAMissingFileIsReported)
{
    AddFrames({"a.fit", "b.fit", "c.fit", "d.fit"});
    Mark({"a.fit", "b.fit", "c.fit", "d.fit"});
    std::remove(files.file("c.fit").c_str());
    // A double click on a row runs View on the marked rows.
    emit dlg_->List()->doubleClicked(dlg_->Model()->index(0, 0));

    ASSERT_FALSE(feedback.messages.empty());
    EXPECT_EQ(feedback.messages.back().caption, "Quarvex");
    EXPECT_EQ(feedback.messages.back().text, "Cannot load image:" + files.file("c.fit"));
    EXPECT_EQ(feedback.messages.back().icon, MsgIcon::Warning);
    ASSERT_EQ(Viewers().size(), 3u);
    const std::pair<const char*, QPoint> expected[] = {
        {"a.fit", {23, 23}}, {"b.fit", {46, 46}}, {"d.fit", {69, 69}}};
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
        EXPECT_EQ(v->imageProp.lock().get(), dlg_->Model()->Prop(RowOf(name)));
    }
    EXPECT_EQ(g_ViewerCascade, QPoint(69, 69));
}

TEST_F(ViewCommandsTest, NextAndPreviousWrapLeaveOneRowMarkedAndSurviveARemovedRow)
{
    AddFrames({"a.fit", "b.fit", "c.fit"});
    Mark({"c.fit"});
    ASSERT_TRUE(dlg_->Commands().Run(ID_VIEW));
    ASSERT_EQ(Viewers().size(), 1u);
    CViewer* v = Viewers()[0];

    struct Case {
        bool next;
        const char* shows;
    };
    for (const Case& c : {Case{true, "a.fit"}, Case{false, "c.fit"}, Case{false, "b.fit"}, Case{true, "c.fit"}}) {
        Step(v, c.next);
        EXPECT_EQ(v->title, files.file(c.shows)) << c.shows;
        EXPECT_EQ(MarkedNames(), std::vector<std::string>{c.shows});
        ASSERT_NE(v->view->Image(), nullptr);
    }
    EXPECT_EQ(Viewers().size(), 1u);  // the same viewer shows each row

    // The shown row goes from the list: next starts at the first row, previous at the last.
    dlg_->Model()->DeleteRow(RowOf("c.fit"));
    Step(v, false);
    EXPECT_EQ(v->title, files.file("b.fit"));
    dlg_->Model()->DeleteRow(RowOf("b.fit"));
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
    v->view->OnNextImage();
    v->OnCancel();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_TRUE(Viewers().empty());
    EXPECT_EQ(MarkedNames(), std::vector<std::string>{"a.fit"});
    EXPECT_EQ(g_ViewerCascade, QPoint(23, 23));
}

TEST(NeighbourRowTest, WrapsAtBothEndsAndALostRowGoesToAnEnd)
{
    struct Case {
        int row, count;
        bool next;
        int expected;
    };
    for (const Case& c : {Case{0, 3, true, 1}, Case{2, 3, true, 0}, Case{0, 3, false, 2}, Case{2, 3, false, 1},
                          Case{-1, 3, true, 0}, Case{-1, 3, false, 2}, Case{-1, 0, true, -1}, Case{0, 1, false, 0}})
        EXPECT_EQ(NeighbourRow(c.row, c.count, c.next), c.expected) << c.row << " " << c.count << " " << c.next;
}

}  // namespace
