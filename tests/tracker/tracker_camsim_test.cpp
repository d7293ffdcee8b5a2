// Tolmix end to end: camsim (the camera software stand-in: CCDSoft hosting the camera-event relay,
// or MaxIm DL) runs as its own process; this test process is Tolmix with its dialog "Zephane". Each
// exposure reaches the dialog through the relay or through its MaxIm DL event receiver, and the
// dialog fetches the image back from camsim before it answers.
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/remote_objects.h"
#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/endpoint_adapter.h"
#include "platform/desktop/window_messages.h"
#include "tests/analysis/modal_script.h"
#include "tests/support_qt/camsim_process.h"
#include "tests/support_qt/window_system_input.h"
#include "tests/tracker/tracker_fixture.h"
#include "tracker/chart_ctrl.h"
#include "tracker/command_ids.h"
#include "tracker/scale_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace tracker;
using testsupport::Spin;
using testsupport::SpinUntil;
using CamSim = testsupport::CamSimProcess;

namespace {

const std::string kBinaryDir = QRVX_BINARY_DIR;

// Records the camera messages delivered to a window, in order, with a label.
class EventLog : public QObject {
public:
    EventLog(QObject* window, std::string label, std::vector<std::string>* log) : label_(std::move(label)), log_(log)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (WindowMessageEvent* m = AsWindowMessage(event);
            m && (m->message == WM_CAMERA_EVENT || m->message == WM_MAXIM_EVENT))
            log_->push_back(label_ + ":" + std::to_string(m->lParam));
        return false;
    }

private:
    std::string label_;
    std::vector<std::string>* log_;
};

class TrackerCamSimTest : public TrackerTest {
protected:
    void SetUp() override
    {
        TrackerTest::SetUp();
        for (const char* program : {"/tools/camsim/camsim", "/relay/libwexolan.so", "/relay/wexolan-register"})
            ASSERT_TRUE(std::filesystem::exists(kBinaryDir + program)) << kBinaryDir + program << " is not built";
        setenv("QRVX_DESKTOP_DIR", files.file("d").c_str(), 1);
        setenv("QRVX_CLASS_DIR", files.file("c").c_str(), 1);
        SetRemoteCallBound(5000ms);
        Write("Display Arcseconds", "0");
        field_ = WriteField();
    }
    void TearDown() override
    {
        EndApartment();
        desktop::SetMessagePumpHook(nullptr);
        SetRemoteCallBound(30000ms);
        unsetenv("QRVX_DESKTOP_DIR");
        unsetenv("QRVX_CLASS_DIR");
        TrackerTest::TearDown();
    }
    // A 320 x 240 field of 3-pixel stars on a grid.
    std::string WriteField()
    {
        testsupport::StarFieldParams params;
        params.width = 320;
        params.height = 240;
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                params.stars.push_back({25.0 + i * 38.5, 25.0 + j * 27.0, 12000, 3.0});
        const auto field = testsupport::MakeStarField(params);
        const std::string path = files.file("field.fits");
        EXPECT_EQ(1, SaveFITS(path, field.image.get(), 0, nullptr));
        return path;
    }
    static bool RegisterRelay()
    {
        QProcess reg;
        reg.start(QString::fromStdString(kBinaryDir + "/relay/wexolan-register"),
                  {QString::fromStdString(kBinaryDir + "/relay/libwexolan.so")});
        return reg.waitForFinished(30000) && reg.exitCode() == 0;
    }
    // The dialog as start-up shows it: with MaxIm DL chosen, it connects once its window is up;
    // returns when that connection has been made or has failed.
    static std::unique_ptr<tracker::CTolmixDlg> StartShown()
    {
        auto dlg = Start();
        dlg->show();
        EXPECT_TRUE(SpinUntil([&] { return !dlg->LinkPending(); }));
        return dlg;
    }
    // Takes one exposure and waits until `log` has one more entry.
    static void Expose(CamSim& sim, const std::vector<std::string>& log)
    {
        const size_t before = log.size();
        ASSERT_TRUE(sim.TakeImage());
        ASSERT_TRUE(SpinUntil([&] { return log.size() > before; })) << "no camera event arrived";
    }

    // Chooses camera program `index` (0 CCDSoft, 1 MaxIm DL) in "Zephane Settings..." and closes it
    // with OK.
    static void ChooseInSettings(CTolmixDlg& dlg, int index)
    {
        ModalScript script;
        script.Then([index](QWidget* w) {
            auto* settings = dynamic_cast<CScaleDlg*>(w);
            ASSERT_TRUE(settings);
            settings->CameraBox()->setCurrentIndex(index);
            settings->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        SendMessage(&dlg, WM_SYSCOMMAND, IDM_SETTINGS, 0);
        EXPECT_EQ(script.Remaining(), 0u);
    }

    // A MaxIm DL whose camera object is made but then fails (--fail) or does not answer (--hang)
    // when given its connect value, chosen in "Zephane Settings...": the connection fails as any
    // other would, the program runs on, its settings are written when it closes, and the next start
    // fails the same way without ending the program.
    void ChooseMaximThatRefusesTheConnectValue(const char* option)
    {
        SetRemoteCallBound(2000ms);  // how long the hanging write is waited for
        CamSim sim({"--fits", QString::fromStdString(field_), "--maxim", option, "camera:78"});
        ASSERT_TRUE(sim.WaitServing(maxim::kCameraProgId));
        auto dlg = Start();
        ASSERT_EQ(dlg->cameraSoftware, 0);
        dlg->autoguiderCheck()->setChecked(true);  // a setting changed since start

        ChooseInSettings(*dlg, 1);
        EXPECT_EQ(dlg->cameraSoftware, 1);
        EXPECT_FALSE(dlg->maximLink.Camera());
        EXPECT_FALSE(dlg->maximLink.Connection().sink);
        ExpectCannotConnect();

        dlg->OnDestroy();
        dlg.reset();
        EXPECT_EQ(Read("Camera Software"), "1");
        EXPECT_EQ(Read("Display Autoguider"), "1");

        feedback.messages.clear();
        dlg = StartShown();
        EXPECT_EQ(dlg->cameraSoftware, 1);
        EXPECT_FALSE(dlg->maximLink.Camera());
        ExpectCannotConnect();
    }
    void ExpectCannotConnect()
    {
        ASSERT_EQ(feedback.messages.size(), 1u);
        EXPECT_EQ(feedback.messages[0].caption, "Oskavel: MaxIm DL Error");
        EXPECT_EQ(feedback.messages[0].text.rfind("Cannot connect to MaxIm DL. Is it installed and running?\r\nError: ", 0),
                  0u)
            << feedback.messages[0].text;
        EXPECT_EQ(feedback.messages[0].icon, MsgIcon::Warning);
    }

    std::string field_;
};

std::string BoxText(const char* id)
{
    const auto window = desktop::FindWindowByTitle(kDialogTitle);
    if (!window)
        return "<no window>";
    return desktop::GetChildText(window->endpoint, id).value_or("<no text>");
}

TEST_F(TrackerCamSimTest, EachRelayEventUpdatesTheBoxesWithTheStarOfTheSubframe)
{
    ASSERT_TRUE(RegisterRelay());
    // The status bar's subframe holds the star at (179, 79) alone.
    CamSim sim({"--fits", QString::fromStdString(field_), "--subframe", "165,65,30,30"});
    ASSERT_TRUE(sim.WaitServing(ccdsoft::kImageProgId));
    Write("Display Option", "5");
    auto dlg = Start();
    std::vector<std::string> log;
    EventLog events(dlg.get(), "tolmix", &log);

    ASSERT_NO_FATAL_FAILURE(Expose(sim, log));
    EXPECT_EQ(log, (std::vector<std::string>{"tolmix:0"}));
    EXPECT_NEAR(std::atof(dlg->fwhmText.c_str()), 3.0, 0.09) << dlg->fwhmText;
    EXPECT_EQ(BoxText("1001"), dlg->fwhmText);
    EXPECT_EQ(dlg->valueText, "179.0,79.0");
    EXPECT_EQ(BoxText("1002"), dlg->valueText);

    dlg->fwhmText = "before";
    dlg->UpdateData(false);
    ASSERT_NO_FATAL_FAILURE(Expose(sim, log));
    EXPECT_NE(BoxText("1001"), "before");
}

TEST_F(TrackerCamSimTest, ThreeEventsAddThreeHistoryPoints)
{
    ASSERT_TRUE(RegisterRelay());
    CamSim sim({"--fits", QString::fromStdString(field_)});
    ASSERT_TRUE(sim.WaitServing(ccdsoft::kImageProgId));
    Write("Chart Visible", "1");
    Write("Chart Type", "1");
    auto dlg = Start();
    std::vector<std::string> log;
    EventLog events(dlg.get(), "tolmix", &log);
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(Expose(sim, log));
    EXPECT_EQ(dlg->historyCount, 3);
    EXPECT_EQ(dlg->chart()->SeriesCount(0), 3);
    EXPECT_NEAR(dlg->history[2], 3.0, 0.09);
    EXPECT_EQ(dlg->chartValue, dlg->history[2]);
}

TEST_F(TrackerCamSimTest, AutoguiderEventsRunACycleOnlyWithTheAutoguiderBoxChecked)
{
    ASSERT_TRUE(RegisterRelay());
    CamSim sim({"--fits", QString::fromStdString(field_), "--camera", "1"});
    ASSERT_TRUE(sim.WaitServing(ccdsoft::kImageProgId));
    auto dlg = Start();
    std::vector<std::string> log;
    EventLog events(dlg.get(), "tolmix", &log);

    ASSERT_NO_FATAL_FAILURE(Expose(sim, log));
    EXPECT_EQ(log.back(), "tolmix:1");
    EXPECT_EQ(dlg->fwhmText, "");

    dlg->autoguiderCheck()->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(Expose(sim, log));
    EXPECT_NEAR(std::atof(dlg->fwhmText.c_str()), 3.0, 0.09) << dlg->fwhmText;
}

TEST_F(TrackerCamSimTest, MaximEventsThroughTheReceiverAndTheDocumentChoice)
{
    CamSim sim({"--fits", QString::fromStdString(field_), "--maxim"});
    ASSERT_TRUE(sim.WaitServing(maxim::kCameraProgId));
    Write("Camera Software", "1");
    auto dlg = StartShown();
    ASSERT_TRUE(dlg->maximLink.Camera());
    EXPECT_TRUE(feedback.messages.empty());
    std::vector<std::string> log;
    EventLog events(dlg.get(), "tolmix", &log);

    ASSERT_NO_FATAL_FAILURE(Expose(sim, log));
    EXPECT_EQ(log, (std::vector<std::string>{"tolmix:0"}));  // code 1: the main camera
    EXPECT_NEAR(std::atof(dlg->fwhmText.c_str()), 3.0, 0.09) << dlg->fwhmText;
    EXPECT_EQ(RememberedDocumentName(), "field.fits");

    dlg->OnDestroy();
    EXPECT_FALSE(dlg->maximLink.Camera());
}

TEST_F(TrackerCamSimTest, AMaximDlThatCannotBeReachedIsReported)
{
    CamSim sim({"--fits", QString::fromStdString(field_), "--maxim", "--refuse", "Maxim.CCDCamera"});
    ASSERT_TRUE(sim.WaitServing(maxim::kApplicationProgId));
    Write("Camera Software", "1");
    auto dlg = StartShown();
    EXPECT_FALSE(dlg->maximLink.Camera());
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].caption, "Oskavel: MaxIm DL Error");
    EXPECT_EQ(feedback.messages[0].text.rfind("Cannot connect to MaxIm DL. Is it installed and running?\r\nError: ", 0),
              0u);
    EXPECT_EQ(feedback.messages[0].icon, MsgIcon::Warning);
}

TEST_F(TrackerCamSimTest, AMaximDlFailingItsConnectValueIsAFailedConnection)
{
    ChooseMaximThatRefusesTheConnectValue("--fail");
}

TEST_F(TrackerCamSimTest, AMaximDlNotAnsweringItsConnectValueIsAFailedConnection)
{
    ChooseMaximThatRefusesTheConnectValue("--hang");
}

TEST_F(TrackerCamSimTest, TheTrackerHandlesAnEventBeforeQuarvex)
{
    ASSERT_TRUE(RegisterRelay());
    CamSim sim({"--fits", QString::fromStdString(field_)});
    ASSERT_TRUE(sim.WaitServing(ccdsoft::kImageProgId));
    std::vector<std::string> log;
    QWidget quarvex;
    quarvex.setWindowTitle(QStringLiteral("Oskavel RealTime"));
    auto* findable = new FindableWindow(&quarvex, quarvex.windowTitle());
    ASSERT_TRUE(findable->IsRegistered());
    auto* map = new WindowMessageMap(&quarvex);
    map->On(WM_CAMERA_EVENT, [](WParam, LParam) -> LResult { return 0; });
    EventLog quarvexEvents(&quarvex, "quarvex", &log);
    auto dlg = Start();
    EventLog tolmixEvents(dlg.get(), "tolmix", &log);

    ASSERT_TRUE(sim.TakeImage());
    ASSERT_TRUE(SpinUntil([&] { return log.size() >= 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"tolmix:0", "quarvex:0"}));
    EXPECT_NE(dlg->fwhmText, "");
}

// Tolmix started with MaxIm DL chosen while MaxIm DL does not answer its connect: the window is up
// (shown and exposed) while the connection still waits, and the failure is told once the call's
// bound has passed, with the window still there.
TEST_F(TrackerCamSimTest, TheWindowIsUpWhileASilentMaximDlIsWaitedFor)
{
    CamSim sim({"--fits", QString::fromStdString(field_), "--maxim", "--hang", "camera:78", "--hang-ms", "60000"});
    ASSERT_TRUE(sim.WaitServing(maxim::kCameraProgId));
    SetRemoteCallBound(4000ms);
    Write("Camera Software", "1");
    bool shown = false;
    size_t toldWhenShown = 0;
    bool upWhenTold = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto* dlg = dynamic_cast<CTolmixDlg*>(TheApp().mainWindow);
        if (!shown && dlg && dlg->isVisible() && dlg->windowHandle() && dlg->windowHandle()->isExposed()) {
            shown = true;
            toldWhenShown = feedback.messages.size();
        }
        if (shown && !feedback.messages.empty()) {
            poll.stop();
            upWhenTold = dlg && dlg->isVisible();
            testsupport::PressCloseBox(dlg);
        }
    });
    poll.start(5);
    // Ends the run should the window never show.
    QTimer::singleShot(30000, &poll, [] {
        if (QWidget* dlg = TheApp().mainWindow) {
            ADD_FAILURE() << "the dialog's run did not end";
            static_cast<QDialog*>(dlg)->done(0);
        }
    });
    TheApp().InitInstance();
    EXPECT_TRUE(shown);
    EXPECT_EQ(toldWhenShown, 0u) << "the window came up only after the connection had failed";
    EXPECT_TRUE(upWhenTold);
    ExpectCannotConnect();
}

// Tolmix connected to a MaxIm DL that is closed and started again: the loss is told, and choosing
// MaxIm DL again in "Zephane Settings...", or clicking Get FWHM, connects anew; the next exposure
// reaches the dialog and is measured.
TEST_F(TrackerCamSimTest, ALostMaximDlIsToldAndChoosingItAgainOrGetFwhmConnectsAnew)
{
    for (const bool chooseAgain : {true, false}) {
        SCOPED_TRACE(chooseAgain ? "chosen again" : "Get FWHM");
        feedback.messages.clear();
        auto first = std::make_unique<CamSim>(QStringList{"--fits", QString::fromStdString(field_), "--maxim"});
        ASSERT_TRUE(first->WaitServing(maxim::kCameraProgId));
        Write("Camera Software", "1");
        auto dlg = StartShown();
        ASSERT_TRUE(dlg->maximLink.Camera());
        std::vector<std::string> log;
        EventLog events(dlg.get(), "tolmix", &log);

        ASSERT_TRUE(first->Close());
        ASSERT_TRUE(SpinUntil([&] { return !feedback.messages.empty(); }, 10000ms)) << "the loss was not told";
        ASSERT_EQ(feedback.messages.size(), 1u);
        EXPECT_EQ(feedback.messages[0].caption, "Oskavel: MaxIm DL Error");
        EXPECT_EQ(feedback.messages[0].text.rfind("The connection to MaxIm DL was lost.", 0), 0u)
            << feedback.messages[0].text;
        EXPECT_EQ(feedback.messages[0].icon, MsgIcon::Warning);
        EXPECT_FALSE(dlg->maximLink.Camera());
        EXPECT_EQ(dlg->cameraSoftware, 1);

        CamSim second({"--fits", QString::fromStdString(field_), "--maxim"});
        ASSERT_TRUE(second.WaitServing(maxim::kCameraProgId));
        if (chooseAgain)
            ChooseInSettings(*dlg, 1);
        else
            testsupport::ClickOn(dlg->getFwhmButton());
        EXPECT_TRUE(SpinUntil([&] { return dlg->maximLink.Camera() != nullptr; }, 10000ms));
        EXPECT_EQ(feedback.messages.size(), 1u);

        dlg->fwhmText.clear();
        ASSERT_NO_FATAL_FAILURE(Expose(second, log));
        EXPECT_EQ(log.back(), "tolmix:0");
        EXPECT_NEAR(std::atof(dlg->fwhmText.c_str()), 3.0, 0.09) << dlg->fwhmText;
        dlg->OnDestroy();
    }
}

// Tolmix started with MaxIm DL chosen: while its connect waits for a MaxIm DL slow to answer,
// other camera programs are chosen in "Zephane Settings...". It ends on the last choice: connected
// to MaxIm DL or saying why not, or with CCDSoft and no MaxIm DL connection (its events not
// subscribed) and nothing said of the withdrawn connect, even when that fails.
TEST_F(TrackerCamSimTest, AStartUpConnectOvertakenByOtherChoicesEndsOnTheLastChoice)
{
    struct Case {
        const char* what;
        bool fails;               // the late answer is a failure
        std::vector<int> choices;  // made while the connect waits
    };
    const Case cases[] = {
        {"answers late", false, {0, 1}},
        {"fails late", true, {0, 1}},
        {"CCDSoft last", false, {0}},
        {"fails late, CCDSoft last", true, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        feedback.messages.clear();
        QStringList args{"--fits", QString::fromStdString(field_), "--maxim", "--hang", "camera:78", "--hang-ms", "1500"};
        if (c.fails)
            args << "--fail"
                 << "camera:78";
        CamSim sim(args);
        ASSERT_TRUE(sim.WaitServing(maxim::kCameraProgId));
        Write("Camera Software", "1");
        auto dlg = Start();
        std::vector<std::string> log;
        EventLog events(dlg.get(), "tolmix", &log);
        // The connect has begun once the dialog no longer has it pending; it waits for the answer
        // while the window takes input.
        bool chosen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (chosen || dlg->LinkPending())
                return;
            chosen = true;
            poll.stop();
            for (int choice : c.choices)
                ChooseInSettings(*dlg, choice);
        });
        poll.start(5);
        dlg->show();
        ASSERT_TRUE(SpinUntil([&] { return chosen && !dlg->LinkPending(); }));
        EXPECT_EQ(dlg->cameraSoftware, c.choices.back());
        if (c.choices.back() == 0) {
            EXPECT_FALSE(dlg->maximLink.Connected());
            EXPECT_TRUE(feedback.messages.empty());
            ASSERT_TRUE(sim.TakeImage());
            const std::string report = sim.WaitForEventReport(1);
            EXPECT_NE(report.find(": 0 sink(s)"), std::string::npos) << report;
        } else if (c.fails) {
            EXPECT_FALSE(dlg->maximLink.Camera());
            ExpectCannotConnect();
        } else {
            ASSERT_TRUE(dlg->maximLink.Camera());
            EXPECT_TRUE(feedback.messages.empty());
            ASSERT_NO_FATAL_FAILURE(Expose(sim, log));
            EXPECT_EQ(log, (std::vector<std::string>{"tolmix:0"}));
        }
        dlg->OnDestroy();
    }
}

}  // namespace
