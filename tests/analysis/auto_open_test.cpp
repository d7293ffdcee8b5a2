// AutoOpen with the real folder watcher: images arriving in the chosen folder are added and measured.
#include "analysis/auto_open.h"
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "engine/files/fits_file.h"
#include "platform/desktop/message_pump.h"
#include "platform/desktop/window_messages.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/running_program.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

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

// An arrival's run walks the selection down the list as every run does: the row above the new
// (last) row is deselected, and the last row after the full pass.
TEST_F(AutoOpenTest, AnArrivalsRunWalksTheSelection)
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

    Arrive("three.fit", 3);

    ASSERT_TRUE(WaitFor([&] { return RowNamed(*dlg, "three.fit") && RowNamed(*dlg, "three.fit")->fwhm > 0; }));
    ASSERT_EQ(dlg->Model()->rowCount(), 3);
    EXPECT_EQ(dlg->MarkedRows(), std::vector<int>{});
    dlg->OnUpdateStatus();
    EXPECT_EQ(dlg->statusText, QStringLiteral("0 / 3"));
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
// until the file itself changes. A file that has not changed for 5 s is reported at once; a file
// just written is reported once it has stayed unchanged for 5 s, without another change of the
// folder.
TEST_F(AutoOpenTest, AFileThatCannotBeReadIsReportedOnceUntilItChanges)
{
    {
        std::ofstream(watched + "/bad.fit") << "not an image";
    }
    const timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (watched + "/bad.fit").c_str(), old, 0));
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

    // Rewritten (another size): its writer's close starts nothing, as the file is listed; the run of
    // the next arrival reads it again, and it is reported once it has not changed for 5 s.
    {
        std::ofstream(watched + "/bad.fit") << "still not an image";
    }
    const auto rewritten = std::chrono::steady_clock::now();
    Arrive("four.fit", 4);
    ASSERT_TRUE(WaitFor([&] { return feedback.messages.size() == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - rewritten, 4s);
    EXPECT_NE(feedback.messages[1].text.find(watched + "/bad.fit"), std::string::npos) << feedback.messages[1].text;
    EXPECT_FALSE(dlg->failedReads.HeldBack());
}

namespace {

// AutoOpen in Quarvex as start-up runs it: the box is ticked by a click through the window system,
// and nothing arrives in the folder after the file under test.
class RunningAutoOpenTest : public RunningProgramTest {
protected:
    void SetUp() override
    {
        RunningProgramTest::SetUp();
        watched = files.file("watched");
        ASSERT_EQ(0, mkdir(watched.c_str(), 0700));
    }

    void TurnOn(CBrellinDlg& main)
    {
        feedback.folderAnswers.push_back(watched + "/");
        QCheckBox* box = nullptr;
        for (QCheckBox* b : main.findChildren<QCheckBox*>())
            if (b->text() == QStringLiteral("AutoOpen..."))
                box = b;
        ASSERT_NE(box, nullptr);
        testsupport::ClickOn(box);
        ASSERT_TRUE(WaitFor([&] { return AutoOpenOf(main) && AutoOpenOf(main)->WatcherRunning(); }));
    }

    // The bytes of a small star frame as FITS, its stars of FWHM `fwhm` pixels.
    std::string FrameBytes(uint32_t seed, double fwhm = 3.0)
    {
        testsupport::StarFieldParams params;
        params.width = 256;
        params.height = 256;
        params.count = 30;
        params.seed = seed;
        params.fwhmModel[3] = fwhm;
        auto field = testsupport::MakeStarField(params);
        const std::string path = files.file("frame-" + std::to_string(seed) + ".fit");
        EXPECT_EQ(SaveFITS(path, field.image.get(), -1, nullptr), 1);
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    static int RowIndex(CBrellinDlg& main, const std::string& name)
    {
        for (int row = 0; row < main.Model()->rowCount(); ++row)
            if (main.Model()->Prop(row)->fileName == name)
                return row;
        return -1;
    }
    static const ImageProp* RowNamed(CBrellinDlg& main, const std::string& name)
    {
        return main.Model()->Prop(RowIndex(main, name));
    }
    static bool Measured(CBrellinDlg& main, const std::string& name)
    {
        const ImageProp* row = RowNamed(main, name);
        return row && row->fwhm > 0;
    }
    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s)
    {
        return QTest::qWaitFor(done, int(bound.count()));
    }
    // Appends `bytes` to `path` in one open-write-close.
    static void Append(const std::string& path, const std::string& bytes)
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }

    // Moves a frame written elsewhere into the watched folder whole.
    void Arrive(const std::string& name, uint32_t seed)
    {
        Append(files.file(name), FrameBytes(seed));
        ASSERT_EQ(0, std::rename(files.file(name).c_str(), (watched + "/" + name).c_str()));
    }
    // A click on a button of the main window once the status update has enabled it.
    static void Press(CBrellinDlg& main, int id)
    {
        ASSERT_TRUE(WaitFor([&] { return main.Button(id)->isEnabled(); }));
        testsupport::ClickOn(main.Button(id));
    }
    static void ClickRow(CBrellinDlg& main, int row)
    {
        testsupport::ClickOn(main.List()->viewport(), Qt::LeftButton,
                             main.List()->visualRect(main.Model()->index(row, 0)).center());
    }
    // Marks the last row by a click on it, then runs `meanwhile`: AutoOpen neither walks the folder
    // nor runs, so the mark stays.
    static void ExpectQuiet(CBrellinDlg& main, const std::function<void()>& meanwhile)
    {
        const int last = main.Model()->rowCount() - 1;
        ASSERT_GE(last, 0);
        ClickRow(main, last);
        ASSERT_EQ(main.MarkedRows(), std::vector<int>{last});
        const int scans = AutoOpenOf(main)->Scans();
        meanwhile();
        EXPECT_EQ(AutoOpenOf(main)->Scans(), scans) << "the folder was walked";
        EXPECT_EQ(main.MarkedRows(), std::vector<int>{last});
    }
    // An old modification time: a file that cannot be read is then reported at its first read.
    static void MakeOld(const std::string& path)
    {
        const timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), old, 0));
    }

    std::string watched;
};

}  // namespace

// A writer creates a frame, writes it in five parts over 2 s and closes it: passed over while held,
// measured within a bound of its close although nothing else arrives.
TEST_F(RunningAutoOpenTest, AFrameWrittenInPartsIsMeasuredAtItsClose)
{
    RunProgram([&](CBrellinDlg& main) {
        TurnOn(main);
        const std::string bytes = FrameBytes(1);
        const int fd = open((watched + "/slow.fit").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const size_t part = bytes.size() / 5 + 1;
        for (size_t at = 0; at < bytes.size(); at += part) {
            const size_t n = std::min(part, bytes.size() - at);
            ASSERT_EQ(write(fd, bytes.data() + at, n), ssize_t(n));
            QTest::qWait(400);
            EXPECT_EQ(RowNamed(main, "slow.fit"), nullptr) << "taken while its writer held it";
        }
        close(fd);
        EXPECT_TRUE(WaitFor([&] { return Measured(main, "slow.fit"); }, 20s));
        EXPECT_TRUE(feedback.messages.empty());
    });
}

// Copies by cp of a real frame and of a large synthetic one, each the last file to arrive.
TEST_F(RunningAutoOpenTest, ACopyOfALargeFrameIsMeasured)
{
    QRVX_REQUIRE_TESTDATA("rasa11-field-931x568.fits");
    testsupport::StarFieldParams params;
    params.width = 3000;
    params.height = 2000;
    params.count = 200;
    const std::string large = files.file("large.fit");
    ASSERT_EQ(SaveFITS(large, testsupport::MakeStarField(params).image.get(), -1, nullptr), 1);
    RunProgram([&](CBrellinDlg& main) {
        TurnOn(main);
        int copies = 0;
        for (const std::string& source : {testsupport::TestDataPath("rasa11-field-931x568.fits"), large, large}) {
            const std::string name = "copy" + std::to_string(copies++) + ".fits";
            QProcess cp;
            cp.start(QStringLiteral("cp"), {QString::fromStdString(source), QString::fromStdString(watched + "/" + name)});
            ASSERT_TRUE(WaitFor([&] { return cp.state() == QProcess::NotRunning; }));
            ASSERT_EQ(cp.exitCode(), 0);
            EXPECT_TRUE(WaitFor([&] { return Measured(main, name); }, 20s)) << name;
        }
        EXPECT_TRUE(feedback.messages.empty());
    });
}

// A sequence of frames, each written in parts by another thread: the last one is measured too.
TEST_F(RunningAutoOpenTest, TheLastFrameOfASequenceIsMeasured)
{
    std::vector<std::string> frames;
    for (uint32_t i = 0; i < 4; ++i)
        frames.push_back(FrameBytes(10 + i));
    RunProgram([&](CBrellinDlg& main) {
        TurnOn(main);
        std::atomic<bool> written{false};
        std::thread writer([&] {
            for (size_t i = 0; i < frames.size(); ++i) {
                const int fd = open((watched + "/seq" + std::to_string(i) + ".fit").c_str(),
                                    O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                const size_t half = frames[i].size() / 2;
                bool ok = fd >= 0 && write(fd, frames[i].data(), half) == ssize_t(half);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ok = ok && write(fd, frames[i].data() + half, frames[i].size() - half) == ssize_t(frames[i].size() - half);
                if (fd >= 0)
                    close(fd);
                if (!ok)
                    ADD_FAILURE() << "could not write frame " << i;
            }
            written = true;
        });
        const bool done = WaitFor([&] { return written.load(); });
        writer.join();
        ASSERT_TRUE(done);
        EXPECT_TRUE(WaitFor([&] { return Measured(main, "seq3.fit"); }, 20s));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(Measured(main, "seq" + std::to_string(i) + ".fit")) << i;
        EXPECT_TRUE(feedback.messages.empty());
    });
}

// A writer closes a frame half-written and completes it a second later: no message for the
// half-written state, and the completed frame is measured without another arrival.
TEST_F(RunningAutoOpenTest, AFrameClosedHalfWrittenIsMeasuredOnceComplete)
{
    RunProgram([&](CBrellinDlg& main) {
        TurnOn(main);
        const std::string bytes = FrameBytes(2);
        const std::string path = watched + "/half.fit";
        Append(path, bytes.substr(0, bytes.size() / 2));
        ASSERT_TRUE(WaitFor([&] { return RowNamed(main, "half.fit") != nullptr; }, 20s));
        // Read half-written and its failure held back, without a message.
        ASSERT_TRUE(WaitFor([&] { return main.failedReads.PassOver(path); }, 20s));
        EXPECT_FALSE(Measured(main, "half.fit"));
        Append(path, bytes.substr(bytes.size() / 2));
        EXPECT_TRUE(WaitFor([&] { return Measured(main, "half.fit"); }, 20s));
        EXPECT_TRUE(feedback.messages.empty());
    });
}

// A file removed after the walk added it and before its turn to be measured: passed over without a
// message; the other arrival is measured.
TEST_F(RunningAutoOpenTest, AFileRemovedBeforeItsTurnIsPassedOverSilently)
{
    const std::string gone = FrameBytes(3), kept = FrameBytes(4);
    RunProgram([&](CBrellinDlg& main) {
        TurnOn(main);
        const QMetaObject::Connection removing = QObject::connect(
            main.Model(), &QAbstractItemModel::rowsInserted, &main, [&](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row)
                    if (main.Model()->Prop(row)->fileName == "a-gone.fit")
                        unlink((watched + "/a-gone.fit").c_str());
            });
        Append(files.file("a-gone.fit"), gone);
        Append(files.file("b-kept.fit"), kept);
        ASSERT_EQ(0, std::rename(files.file("a-gone.fit").c_str(), (watched + "/a-gone.fit").c_str()));
        ASSERT_EQ(0, std::rename(files.file("b-kept.fit").c_str(), (watched + "/b-kept.fit").c_str()));
        EXPECT_TRUE(WaitFor([&] { return Measured(main, "b-kept.fit"); }, 20s));
        QObject::disconnect(removing);
        ASSERT_NE(RowNamed(main, "a-gone.fit"), nullptr);
        EXPECT_FALSE(Measured(main, "a-gone.fit"));
        EXPECT_TRUE(feedback.messages.empty());
    });
}

// A writer writes each frame under a temporary name, closes it and renames it into place after a
// pause: each frame is one row, under its final name, measured, whatever the pause.
TEST_F(RunningAutoOpenTest, AFrameRenamedIntoPlaceIsListedOnceUnderItsFinalName)
{
    const std::string bytes = FrameBytes(7);
    RunProgram([&](CBrellinDlg& main) {
        TurnOn(main);
        int frames = 0;
        for (int gapMs : {0, 50, 300}) {
            SCOPED_TRACE(gapMs);
            const std::string name = "frame" + std::to_string(gapMs) + ".fits";
            const std::string temporary = "." + name + ".XyZ12";
            std::atomic<bool> renamed{false};
            std::thread writer([&] {
                Append(watched + "/" + temporary, bytes);
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
                EXPECT_EQ(0, std::rename((watched + "/" + temporary).c_str(), (watched + "/" + name).c_str()));
                renamed = true;
            });
            const bool done = WaitFor([&] { return renamed.load(); });
            writer.join();
            ASSERT_TRUE(done);
            ++frames;
            EXPECT_TRUE(WaitFor([&] { return Measured(main, name); }, 20s));
            // Whatever the renamed file's events start has ended.
            QTest::qWait(500);
            EXPECT_EQ(RowNamed(main, temporary), nullptr);
            ASSERT_NE(RowNamed(main, name), nullptr);
            EXPECT_EQ(RowNamed(main, name)->fullPath, watched + "/" + name);
            EXPECT_EQ(main.Model()->rowCount(), frames);
        }
        EXPECT_TRUE(feedback.messages.empty());
    });
}

// A frame listed and measured as latest.fit, then saved over twice through a temporary file: once
// listed and measured under the temporary name before the rename, once renamed while its writer
// still held it (never listed). Each time one row is left, under the final name, showing the values
// of the frame that now has the name; the person's own Measure of it opens the file.
TEST_F(RunningAutoOpenTest, AFrameSavedOverAListedNameShowsThatFramesValues)
{
    Write("Use Checkboxes", "0");
    const std::string frames[] = {FrameBytes(21, 3.0), FrameBytes(22, 6.0), FrameBytes(23, 4.5)};
    const std::string latest = watched + "/latest.fit", temporary = watched + "/latest.fit.part";
    RunProgram([&](CBrellinDlg& main) {
        TurnOn(main);
        auto shows = [&](double fwhm) {
            const ImageProp* row = RowNamed(main, "latest.fit");
            return main.Model()->rowCount() == 1 && row && std::fabs(row->fwhm - fwhm) < 0.6;
        };
        Append(files.file("latest.fit"), frames[0]);
        ASSERT_EQ(0, std::rename(files.file("latest.fit").c_str(), latest.c_str()));
        ASSERT_TRUE(WaitFor([&] { return shows(3.0); }, 20s));

        Append(temporary, frames[1]);
        ASSERT_TRUE(WaitFor([&] { return Measured(main, "latest.fit.part"); }, 20s));
        ASSERT_EQ(0, std::rename(temporary.c_str(), latest.c_str()));
        EXPECT_TRUE(WaitFor([&] { return shows(6.0); }, 20s)) << RowNamed(main, "latest.fit")->fwhm;

        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, frames[2].data(), frames[2].size()), ssize_t(frames[2].size()));
        ASSERT_EQ(0, std::rename(temporary.c_str(), latest.c_str()));
        QTest::qWait(300);
        close(fd);
        EXPECT_TRUE(WaitFor([&] { return shows(4.5); }, 20s)) << RowNamed(main, "latest.fit")->fwhm;
        ASSERT_NE(RowNamed(main, "latest.fit"), nullptr);
        EXPECT_EQ(RowNamed(main, "latest.fit")->fullPath, latest);

        ClickRow(main, 0);
        const float shown = RowNamed(main, "latest.fit")->fwhm;
        main.Model()->Prop(RowIndex(main, "latest.fit"))->fwhm = -1;  // so that the run's own result shows
        Press(main, IDC_MEASURE);
        EXPECT_EQ(RowNamed(main, "latest.fit")->fwhm, shown);
        EXPECT_TRUE(feedback.messages.empty());
    });
}

// A text file beside the frames, told once. The person removes its row; the next arrivals' walks
// add it back, and it is not told again (its file has not changed), so no box stops their runs.
TEST_F(RunningAutoOpenTest, AToldFailureIsNotToldAgainWhenItsRemovedRowComesBack)
{
    Write("Use Checkboxes", "0");
    const std::string notes = watched + "/notes.txt";
    Append(notes, "flats at dawn\n");
    MakeOld(notes);
    RunProgram([&](CBrellinDlg& main) {
        TurnOn(main);
        ASSERT_TRUE(WaitFor([&] { return !feedback.messages.empty(); }));
        ASSERT_EQ(feedback.messages.size(), 1u);
        EXPECT_NE(feedback.messages[0].text.find(notes), std::string::npos) << feedback.messages[0].text;
        ClickRow(main, RowIndex(main, "notes.txt"));
        Press(main, IDC_REMOVE);
        ASSERT_EQ(RowNamed(main, "notes.txt"), nullptr);

        for (const char* name : {"a.fit", "b.fit"}) {
            Arrive(name, 24);
            EXPECT_TRUE(WaitFor([&] { return Measured(main, name); }, 20s)) << name;
        }
        EXPECT_NE(RowNamed(main, "notes.txt"), nullptr);
        EXPECT_EQ(feedback.messages.size(), 1u);
    });
}

// A cut file opened by hand outside the watched folder and told by the user's Measure All: a run
// that AutoOpen starts does not tell it again, so an arriving frame is measured with no box in
// front of it.
TEST_F(RunningAutoOpenTest, AFailureToldByTheUsersRunIsNotToldAgain)
{
    const std::string bytes = FrameBytes(5);
    const std::string cut = files.file("cut.fit");
    Append(cut, bytes.substr(0, bytes.size() / 2));
    MakeOld(cut);
    RunProgram([&](CBrellinDlg& main) {
        feedback.fileAnswers.push_back({cut});
        main.OnCommand(ID_OPEN);
        ASSERT_EQ(main.Model()->rowCount(), 1);
        Press(main, IDC_MEASURE);
        const size_t told = feedback.messages.size();
        ASSERT_GE(told, 1u);
        EXPECT_NE(feedback.messages.back().text.find("Cannot load image:" + cut), std::string::npos);

        TurnOn(main);
        Arrive("arrived.fit", 6);
        EXPECT_TRUE(WaitFor([&] { return Measured(main, "arrived.fit"); }, 20s));
        EXPECT_EQ(feedback.messages.size(), told);
    });
}

// A failure held back while the file may still change, whose file then leaves AutoOpen's hands:
// its row removed, or the file completed and measured by the user's Measure All. Nothing is pending
// any more, so AutoOpen stays quiet.
class HeldBackFailureTest : public RunningAutoOpenTest {
protected:
    void SetUp() override
    {
        RunningAutoOpenTest::SetUp();
        Write("Use Checkboxes", "0");
        bytes = FrameBytes(8);
        half = watched + "/half.fit";
    }
    // A measured frame, then a frame closed half-written: its failure is held back.
    void HoldBack(CBrellinDlg& main)
    {
        TurnOn(main);
        Arrive("a.fit", 9);
        ASSERT_TRUE(WaitFor([&] { return Measured(main, "a.fit"); }, 20s));
        Append(half, bytes.substr(0, bytes.size() / 2));
        ASSERT_TRUE(WaitFor([&] { return main.failedReads.PassOver(half); }, 20s));
    }

    std::string bytes, half;
};

TEST_F(HeldBackFailureTest, ItsRowRemoved)
{
    RunProgram([&](CBrellinDlg& main) {
        ASSERT_NO_FATAL_FAILURE(HoldBack(main));
        // Held back for a while: the quiet time below spans the time it would have settled.
        QTest::qWait(3000);
        ClickRow(main, RowIndex(main, "half.fit"));
        Press(main, IDC_REMOVE);
        ASSERT_EQ(RowNamed(main, "half.fit"), nullptr);
        ExpectQuiet(main, [] { QTest::qWait(3000); });
        EXPECT_TRUE(feedback.messages.empty());
    });
}

TEST_F(HeldBackFailureTest, CompletedAndMeasuredByTheUser)
{
    RunProgram([&](CBrellinDlg& main) {
        ASSERT_NO_FATAL_FAILURE(HoldBack(main));
        // Completed, and measured by the user's Measure All before AutoOpen looks at it again.
        Append(half, bytes.substr(bytes.size() / 2));
        main.OnUncheckAll();
        Press(main, IDC_MEASURE);
        ASSERT_TRUE(Measured(main, "half.fit"));
        ExpectQuiet(main, [] { QTest::qWait(3000); });
        EXPECT_TRUE(feedback.messages.empty());
    });
}

// Closed half-written under a temporary name and renamed: the failure held back goes with the file,
// which is measured once complete, and nothing is left to look at.
TEST_F(HeldBackFailureTest, ItsFileRenamed)
{
    RunProgram([&](CBrellinDlg& main) {
        TurnOn(main);
        Arrive("a.fit", 9);
        ASSERT_TRUE(WaitFor([&] { return Measured(main, "a.fit"); }, 20s));
        const std::string temporary = watched + "/b.fit.part", renamed = watched + "/b.fit";
        Append(temporary, bytes.substr(0, bytes.size() / 2));
        ASSERT_TRUE(WaitFor([&] { return main.failedReads.PassOver(temporary); }, 20s));
        ASSERT_EQ(0, std::rename(temporary.c_str(), renamed.c_str()));
        Append(renamed, bytes.substr(bytes.size() / 2));
        ASSERT_TRUE(WaitFor([&] { return Measured(main, "b.fit"); }, 20s));
        EXPECT_EQ(RowNamed(main, "b.fit.part"), nullptr);
        ExpectQuiet(main, [] { QTest::qWait(3000); });
        EXPECT_FALSE(main.failedReads.HeldBack());
        EXPECT_TRUE(feedback.messages.empty());
    });
}

// A log beside the frames, listed and told, rewritten every 200 ms for 3 s: no walk, no run.
TEST_F(RunningAutoOpenTest, AListedFileWrittenAgainStartsNothing)
{
    Write("Use Checkboxes", "0");
    const std::string log = watched + "/night.log";
    Append(log, "22:00 start\n");
    MakeOld(log);
    RunProgram([&](CBrellinDlg& main) {
        TurnOn(main);
        ASSERT_NE(RowNamed(main, "night.log"), nullptr);
        Arrive("a.fit", 11);
        ASSERT_TRUE(WaitFor([&] { return Measured(main, "a.fit"); }, 20s));
        const size_t told = feedback.messages.size();
        EXPECT_EQ(told, 1u);

        ExpectQuiet(main, [&] {
            for (int i = 0; i < 15; ++i) {
                const int fd = open(log.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                const std::string line = "22:0" + std::to_string(i % 10) + " exposure\n";
                ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
                close(fd);
                QTest::qWait(200);
            }
        });
        EXPECT_EQ(feedback.messages.size(), told);
    });
}
