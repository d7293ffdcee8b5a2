// AutoOpen with the real folder watcher: images arriving in the chosen folder are added and measured.
#include "analysis/auto_open.h"
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "engine/files/fits_file.h"
#include "platform/desktop/message_pump.h"
#include "platform/desktop/window_messages.h"
#include "tests/analysis/analysis_fixture.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;

class AutoOpenTest : public AnalysisTest {
protected:
    void SetUp() override
    {
        AnalysisTest::SetUp();
        watched = files.file("watched");
        staging = files.file("staging");
        ASSERT_EQ(0, mkdir(watched.c_str(), 0700));
        ASSERT_EQ(0, mkdir(staging.c_str(), 0700));
    }

    std::unique_ptr<CBrellinDlg> Start()
    {
        Write("In Arcseconds", "0");
        Write("SN Threshold", "5");
        return AnalysisTest::Start();
    }

    // A small star frame, written elsewhere and moved into the watched folder whole.
    void Arrive(const std::string& name, uint32_t seed)
    {
        testsupport::StarFieldParams params;
        params.width = 256;
        params.height = 256;
        params.count = 30;
        params.seed = seed;
        auto field = testsupport::MakeStarField(params);
        ASSERT_EQ(SaveFITS(staging + "/" + name, field.image.get(), -1, nullptr), 1);
        ASSERT_EQ(0, std::rename((staging + "/" + name).c_str(), (watched + "/" + name).c_str()));
    }

    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 15s)
    {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!done() && std::chrono::steady_clock::now() < until)
            QTest::qWait(10);
        return done();
    }

    static QCheckBox* Box(CBrellinDlg& dlg)
    {
        for (QCheckBox* box : dlg.findChildren<QCheckBox*>())
            if (box->text() == QStringLiteral("AutoOpen..."))
                return box;
        return nullptr;
    }

    static const ImageProp* RowNamed(CBrellinDlg& dlg, const std::string& name)
    {
        for (int row = 0; row < dlg.Model()->rowCount(); ++row)
            if (dlg.Model()->Prop(row)->fileName == name)
                return dlg.Model()->Prop(row);
        return nullptr;
    }

    std::string watched, staging;
};

}  // namespace

TEST_F(AutoOpenTest, TheChosenFolderIsTakenAtOnceAndEachArrivalIsMeasuredAlone)
{
    Arrive("one.fit", 1);
    Arrive("two.fit", 2);
    auto dlg = Start();
    QCheckBox* box = Box(*dlg);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isEnabled());
    feedback.folderAnswers.push_back(watched + "/");

    box->click();

    EXPECT_EQ(feedback.folderDialogs, std::vector<std::string>{"Select Folder For Auto Update"});
    ASSERT_EQ(dlg->Model()->rowCount(), 2);
    for (const char* name : {"one.fit", "two.fit"}) {
        ASSERT_NE(RowNamed(*dlg, name), nullptr) << name;
        EXPECT_GT(RowNamed(*dlg, name)->fwhm, 0) << name;
    }
    EXPECT_TRUE(dlg->Commands().Checked(ID_AUTOOPEN));
    EXPECT_EQ(AutoOpenOf(*dlg)->Folder(), watched + "/");
    // A measurement writes the contrast: the rows measured already keep this one.
    for (int row = 0; row < 2; ++row)
        dlg->Model()->Prop(row)->contrast = -5;

    Arrive("three.fit", 3);

    ASSERT_TRUE(WaitFor([&] { return RowNamed(*dlg, "three.fit") && RowNamed(*dlg, "three.fit")->fwhm > 0; }));
    EXPECT_EQ(dlg->Model()->rowCount(), 3);
    EXPECT_EQ(RowNamed(*dlg, "one.fit")->contrast, -5);
    EXPECT_EQ(RowNamed(*dlg, "two.fit")->contrast, -5);
    EXPECT_TRUE(feedback.messages.empty());
}

// An arrival is added and measured without touching the selection (the marks of selection mode).
TEST_F(AutoOpenTest, AnArrivalLeavesTheSelection)
{
    Arrive("one.fit", 1);
    Arrive("two.fit", 2);
    auto dlg = Start();
    feedback.folderAnswers.push_back(watched + "/");
    Box(*dlg)->click();
    ASSERT_EQ(dlg->Model()->rowCount(), 2);
    // The row above the one that arrives next: the measuring run takes up the row below it.
    QItemSelectionModel* selection = dlg->List()->selectionModel();
    selection->select(dlg->Model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const ImageProp* selected = dlg->Model()->Prop(1);

    Arrive("three.fit", 3);

    ASSERT_TRUE(WaitFor([&] { return RowNamed(*dlg, "three.fit") && RowNamed(*dlg, "three.fit")->fwhm > 0; }));
    ASSERT_EQ(dlg->Model()->rowCount(), 3);
    EXPECT_EQ(dlg->MarkedRows(), std::vector<int>{dlg->Model()->FindRow(selected)});
    dlg->OnUpdateStatus();
    EXPECT_EQ(dlg->statusText, QStringLiteral("1 / 3"));
}

TEST_F(AutoOpenTest, UntickedTheWatcherRunsOnButAddsNothingAndACancelledChoiceStopsIt)
{
    auto dlg = Start();
    AutoOpen& autoOpen = *AutoOpenOf(*dlg);
    feedback.folderAnswers.push_back(watched + "/");
    dlg->OnCommand(ID_AUTOOPEN);
    EXPECT_TRUE(Box(*dlg)->isChecked());
    EXPECT_TRUE(autoOpen.WatcherRunning());

    // Unticked: no question, the watcher goes on, its changes are ignored.
    dlg->OnCommand(ID_AUTOOPEN);
    EXPECT_FALSE(Box(*dlg)->isChecked());
    EXPECT_FALSE(dlg->Commands().Checked(ID_AUTOOPEN));
    EXPECT_EQ(feedback.folderDialogs.size(), 1u);
    EXPECT_TRUE(autoOpen.WatcherRunning());
    struct Counter : QObject {
        int changes = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (const WindowMessageEvent* m = AsWindowMessage(event); m && m->message == WM_AUTOOPEN_CHANGED)
                ++changes;
            return false;
        }
    } counter;
    dlg->installEventFilter(&counter);
    Arrive("one.fit", 1);
    ASSERT_TRUE(WaitFor([&] { return counter.changes > 0; })) << "the watcher did not report the new file";
    EXPECT_EQ(dlg->Model()->rowCount(), 0);
    EXPECT_EQ(autoOpen.Scans(), 1);

    // Ticked again and the folder choice cancelled: unticked, the watcher stopped, the folder kept.
    feedback.folderAnswers.push_back("");
    dlg->OnCommand(ID_AUTOOPEN);
    EXPECT_FALSE(Box(*dlg)->isChecked());
    EXPECT_EQ(dlg->autoOpenOn, 0);
    EXPECT_FALSE(autoOpen.WatcherRunning());
    EXPECT_EQ(autoOpen.Folder(), watched + "/");
    EXPECT_EQ(dlg->Model()->rowCount(), 0);
}

TEST_F(AutoOpenTest, QueuedChangesGiveOneScanAndAChangeDuringACommandIsTakenOnceAfterIt)
{
    auto dlg = Start();
    AutoOpen& autoOpen = *AutoOpenOf(*dlg);
    feedback.folderAnswers.push_back(watched + "/");
    dlg->OnCommand(ID_AUTOOPEN);
    ASSERT_EQ(autoOpen.Scans(), 1);

    for (int i = 0; i < 5; ++i)
        PostMessage(dlg.get(), WM_AUTOOPEN_CHANGED, 2, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(autoOpen.Scans(), 2);

    Arrive("one.fit", 1);
    {
        CommandGuard running;
        for (int i = 0; i < 3; ++i)
            PostMessage(dlg.get(), WM_AUTOOPEN_CHANGED, 2, 0);
        ASSERT_TRUE(WaitFor([&] { return autoOpen.Pending(); }));
        // The retry keeps finding the command running for as long as it runs.
        ASSERT_FALSE(WaitFor([&] { return autoOpen.Scans() > 2; }, 450ms));
        EXPECT_TRUE(autoOpen.Pending());
        EXPECT_EQ(dlg->Model()->rowCount(), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return autoOpen.Scans() == 3; }));
    EXPECT_FALSE(autoOpen.Pending());
    EXPECT_EQ(dlg->Model()->rowCount(), 1);
}

TEST_F(AutoOpenTest, AFileStillBeingWrittenIsAddedOnlyOnceItIsComplete)
{
    auto dlg = Start();
    AutoOpen& autoOpen = *AutoOpenOf(*dlg);
    autoOpen.SetWriterWait({50, 300});
    feedback.folderAnswers.push_back(watched + "/");
    dlg->OnCommand(ID_AUTOOPEN);

    // Written in two steps, with the writer holding it between them.
    Arrive("whole.fit", 1);
    ASSERT_TRUE(WaitFor([&] { return RowNamed(*dlg, "whole.fit") != nullptr; }));
    std::ifstream in(watched + "/whole.fit", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int writer = open((watched + "/held.fit").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, bytes.data(), bytes.size() / 2), ssize_t(bytes.size() / 2));
    const int scans = autoOpen.Scans();
    ASSERT_TRUE(WaitFor([&] { return autoOpen.Scans() > scans; }));
    EXPECT_EQ(RowNamed(*dlg, "held.fit"), nullptr);

    ASSERT_EQ(write(writer, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2),
              ssize_t(bytes.size() - bytes.size() / 2));
    close(writer);
    Arrive("next.fit", 2);
    ASSERT_TRUE(WaitFor([&] { return RowNamed(*dlg, "held.fit") && RowNamed(*dlg, "held.fit")->fwhm > 0; }));
    EXPECT_TRUE(feedback.messages.empty());
}

// A hostile folder: a dangling link and a link loop before the images, and later a file that its
// writer holds before a new arrival. Each is passed over at once and the walk goes on; the held
// file is taken at a change after its writer has finished.
TEST_F(AutoOpenTest, EntriesThatCannotBeReadAreSkippedAndAWriterIsNeverWaitedFor)
{
    ASSERT_EQ(0, symlink((watched + "/gone.fit").c_str(), (watched + "/a.fit").c_str()));
    ASSERT_EQ(0, symlink((watched + "/a0.fit").c_str(), (watched + "/a0.fit").c_str()));
    Arrive("b.fit", 1);
    Arrive("c.fit", 2);
    auto dlg = Start();
    AutoOpen& autoOpen = *AutoOpenOf(*dlg);
    feedback.folderAnswers.push_back(watched + "/");
    dlg->OnCommand(ID_AUTOOPEN);
    ASSERT_EQ(dlg->Model()->rowCount(), 2);
    EXPECT_GT(RowNamed(*dlg, "b.fit")->fwhm, 0);
    EXPECT_GT(RowNamed(*dlg, "c.fit")->fwhm, 0);

    // Held open for writing (half written), with the writer check's default patience.
    std::ifstream in(watched + "/b.fit", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int writer = open((watched + "/0held.fit").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, bytes.data(), bytes.size() / 2), ssize_t(bytes.size() / 2));
    const auto start = std::chrono::steady_clock::now();
    Arrive("d.fit", 3);
    ASSERT_TRUE(WaitFor([&] { return RowNamed(*dlg, "d.fit") && RowNamed(*dlg, "d.fit")->fwhm > 0; }, 5s));
    // A scan that waited for the writer would hold the window (and this wait) for 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(RowNamed(*dlg, "0held.fit"), nullptr);

    ASSERT_EQ(write(writer, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2),
              ssize_t(bytes.size() - bytes.size() / 2));
    close(writer);
    Arrive("e.fit", 4);
    ASSERT_TRUE(WaitFor([&] { return RowNamed(*dlg, "0held.fit") && RowNamed(*dlg, "0held.fit")->fwhm > 0; }, 5s));
    EXPECT_EQ(dlg->Model()->rowCount(), 5);
    EXPECT_GE(autoOpen.Scans(), 3);
    EXPECT_TRUE(feedback.messages.empty());
}

// A file that cannot be read is reported once; later changes of the folder do not read it again
// until the file itself changes.
TEST_F(AutoOpenTest, AFileThatCannotBeReadIsReportedOnceUntilItChanges)
{
    {
        std::ofstream(watched + "/bad.fit") << "not an image";
    }
    Arrive("one.fit", 1);
    auto dlg = Start();
    feedback.folderAnswers.push_back(watched + "/");
    dlg->OnCommand(ID_AUTOOPEN);
    ASSERT_EQ(dlg->Model()->rowCount(), 2);
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_NE(feedback.messages[0].text.find(watched + "/bad.fit"), std::string::npos) << feedback.messages[0].text;

    for (const char* name : {"two.fit", "three.fit"}) {
        Arrive(name, 2);
        ASSERT_TRUE(WaitFor([&] { return RowNamed(*dlg, name) && RowNamed(*dlg, name)->fwhm > 0; })) << name;
    }
    EXPECT_EQ(feedback.messages.size(), 1u);

    // Rewritten (another size): read, and reported, again at the next change.
    {
        std::ofstream(watched + "/bad.fit") << "still not an image";
    }
    Arrive("four.fit", 4);
    ASSERT_TRUE(WaitFor([&] { return RowNamed(*dlg, "four.fit") && RowNamed(*dlg, "four.fit")->fwhm > 0; }));
    EXPECT_EQ(feedback.messages.size(), 2u);
}
