// Real-time monitoring end to end: camsim (the camera software stand-in: CCDSoft hosting the
// camera-event relay plug-in, or MaxIm DL) runs as its own process; this test process is Quarvex,
// with its main window, the hidden real-time window and a real-time receiver window. Each exposure
// that camsim takes reaches Quarvex through the relay or through Quarvex's MaxIm DL event receiver,
// and Quarvex fetches the image back from camsim before it answers.
#include "analysis/brellin_dlg.h"
#include "analysis/command_ids.h"
#include "analysis/realtime_dlg.h"
#include "analysis/realtime_link.h"
#include "analysis/realtime_source.h"
#include "analysis/realtime_step.h"
#include "engine/files/fits_file.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/dispatch.h"
#include "platform/automation/core/remote_objects.h"
#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/window_messages.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/camera_event_counter.h"
#include "tests/analysis/running_program.h"
#include "tests/support_qt/camsim_process.h"
#include "tools/camsim/sim_window.h"
#include "views/realtime_update.h"
#include "views/viewer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

const std::string kBinaryDir = QRVX_BINARY_DIR;

using testsupport::Spin;
using testsupport::SpinUntil;
using CamSim = testsupport::CamSimProcess;

// A real-time map window: records what it is sent.
class Receiver {
public:
    Receiver() : window_(std::make_unique<QWidget>())
    {
        window_->setWindowTitle(QStringLiteral("Quarvex Viewer - Waiting for image"));
        SetRealTimeReceiver(window_.get(), true);
        auto* map = new WindowMessageMap(window_.get());
        map->On(WM_CAMERA_EVENT, [this](WParam, LParam lParam) -> LResult {
            const auto* u = reinterpret_cast<const RealTimeUpdate*>(lParam);
            records.push_back(u->image ? -u->imagesTotal : u->imagesDone);
            if (u->image)
                width = u->image->width;
            return 0;
        });
    }
    // Progress records as images done (1, 2, ...), map records as minus the images per cycle.
    std::vector<int> records;
    int width = 0;

private:
    std::unique_ptr<QWidget> window_;
};

class RealTimeCamSimTest : public AnalysisTest {
protected:
    void SetUp() override
    {
        AnalysisTest::SetUp();
        // Both are built with the suite: missing, the setup is broken and the test fails.
        ASSERT_TRUE(std::filesystem::exists(kBinaryDir + "/tools/camsim/camsim"))
            << "camsim is not built: " << kBinaryDir + "/tools/camsim/camsim";
        ASSERT_TRUE(std::filesystem::exists(kBinaryDir + "/relay/libwexolan.so"))
            << "the relay is not built: " << kBinaryDir + "/relay/libwexolan.so";
        setenv("QRVX_DESKTOP_DIR", temp_.file("d").c_str(), 1);
        setenv("QRVX_CLASS_DIR", temp_.file("c").c_str(), 1);
        SetRemoteCallBound(5000ms);
        g_RealTimeStarColl.reset();
        Write("In Arcseconds", "0");
        field_ = WriteField();
    }
    void TearDown() override
    {
        g_RealTimeStarColl.reset();
        EndApartment();
        desktop::SetMessagePumpHook(nullptr);
        SetRemoteCallBound(30000ms);
        unsetenv("QRVX_DESKTOP_DIR");
        unsetenv("QRVX_CLASS_DIR");
        AnalysisTest::TearDown();
    }

    // A star field on a regular grid, as camsim serves it.
    std::string WriteField()
    {
        testsupport::StarFieldParams params;
        params.width = 320;
        params.height = 240;
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                params.stars.push_back({25.0 + i * 38.5, 25.0 + j * 27.0, 12000, 3.0});
        const testsupport::StarField field = testsupport::MakeStarField(params);
        const std::string path = temp_.file("field.fits");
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
    std::unique_ptr<CBrellinDlg> Start(int cameraSoftware, int imagesToAverage)
    {
        Write("Camera Software", std::to_string(cameraSoftware));
        Write("Images to Average", std::to_string(imagesToAverage));
        return AnalysisTest::Start();
    }
    // Takes exposure n (1-based) and waits until camsim reports it done: the relay's call returns
    // only once the real-time window has handled the event, so every record it causes is there.
    static void Expose(CamSim& sim, int n, CameraEventCounter& events)
    {
        const int before = events.count;
        ASSERT_TRUE(sim.TakeImage());
        const std::string report = sim.WaitForEventReport(n);
        ASSERT_NE(report.find("relay called"), std::string::npos) << "event " << n << ": " << report;
        EXPECT_GT(events.count, before) << "no camera event arrived";
    }

    // A MaxIm DL whose camera object is made but then fails (--fail) or does not answer (--hang)
    // when given its connect value: the operation's error is told, nothing stays connected, and the
    // program goes on (a real-time view then opens nothing, another source can be chosen).
    void ChooseMaximThatRefusesTheConnectValue(const char* option)
    {
        SetRemoteCallBound(2000ms);  // how long the hanging write is waited for
        CamSim sim({"--fits", QString::fromStdString(field_), "--maxim", option, "camera:78"});
        ASSERT_TRUE(sim.WaitServing(maxim::kCameraProgId));
        auto dlg = Start(kCameraCcdSoft, 1);

        dlg->OnCommand(ID_MAXIM);
        EXPECT_EQ(dlg->cameraSoftware, kCameraMaxIm);
        EXPECT_FALSE(dlg->RealTime().MaximConnected());
        ASSERT_EQ(feedback.messages.size(), 1u);
        EXPECT_EQ(feedback.messages[0].caption, "Quarvex Error");
        EXPECT_EQ(feedback.messages[0].text.rfind("Critical error has occurred in: HookMaxim\nSetProperty", 0), 0u)
            << feedback.messages[0].text;

        EXPECT_FALSE(PrepareRealTimeSource(*dlg));
        EXPECT_FALSE(dlg->RealTime().MaximConnected());
        EXPECT_EQ(feedback.messages.size(), 2u);
        dlg->OnCommand(ID_CCDSOFT);
        EXPECT_EQ(dlg->cameraSoftware, kCameraCcdSoft);
    }

    testsupport::TempDir temp_;
    std::string field_;
};

TEST_F(RealTimeCamSimTest, RelayEventsAreAveragedOverThreeImages)
{
    ASSERT_TRUE(RegisterRelay());
    CamSim sim({"--fits", QString::fromStdString(field_)});
    ASSERT_TRUE(sim.WaitServing(ccdsoft::kImageProgId));
    auto dlg = Start(kCameraCcdSoft, 3);
    CameraEventCounter events(dlg->RealTime().Window());
    Receiver receiver;

    for (int i = 1; i <= 4; ++i)
        ASSERT_NO_FATAL_FAILURE(Expose(sim, i, events));
    EXPECT_EQ(receiver.records, (std::vector<int>{1, 2, -3, 1}));
    EXPECT_EQ(receiver.width, 320);
    EXPECT_EQ(events.count, 4);
    EXPECT_EQ(dlg->averagingIndex, 1);
}

TEST_F(RealTimeCamSimTest, AutoguiderEventsAreIgnored)
{
    ASSERT_TRUE(RegisterRelay());
    CamSim sim({"--fits", QString::fromStdString(field_), "--camera", "1"});
    ASSERT_TRUE(sim.WaitServing(ccdsoft::kImageProgId));
    auto dlg = Start(kCameraCcdSoft, 1);
    CameraEventCounter events(dlg->RealTime().Window());
    Receiver receiver;
    ASSERT_NO_FATAL_FAILURE(Expose(sim, 1, events));
    EXPECT_EQ(events.count, 1);
    EXPECT_TRUE(receiver.records.empty());
    EXPECT_EQ(dlg->averagingIndex, 0);
}

TEST_F(RealTimeCamSimTest, MaxImEventsThroughTheSinkCountOnceAfterAnyChoices)
{
    CamSim sim({"--fits", QString::fromStdString(field_), "--maxim"});
    ASSERT_TRUE(sim.WaitServing(maxim::kCameraProgId));
    auto dlg = Start(kCameraCcdSoft, 1);
    Receiver receiver;

    dlg->OnCommand(ID_MAXIM);
    ASSERT_TRUE(dlg->RealTime().MaximCamera());
    // MaxIm DL, Generic, MaxIm DL again: still one subscription.
    feedback.folderAnswers.push_back(temp_.path());
    dlg->OnCommand(ID_GENERIC);
    dlg->OnCommand(ID_MAXIM);
    ASSERT_TRUE(dlg->RealTime().MaximCamera());
    EXPECT_TRUE(feedback.messages.empty());

    // One image: one sink called (one subscription), and its event handled once it is reported.
    ASSERT_TRUE(sim.TakeImage());
    const std::string first = sim.WaitForEventReport(1);
    EXPECT_NE(first.find(": 1 sink(s)"), std::string::npos) << first;
    ASSERT_TRUE(SpinUntil([&] { return !receiver.records.empty(); }));
    EXPECT_EQ(receiver.records, (std::vector<int>{-1}));
    EXPECT_EQ(receiver.width, 320);

    // CCDSoft after Generic: the connection kept through Generic is dropped.
    feedback.folderAnswers.push_back(temp_.path());
    dlg->OnCommand(ID_GENERIC);
    dlg->OnCommand(ID_CCDSOFT);
    EXPECT_FALSE(dlg->RealTime().MaximCamera());
    ASSERT_TRUE(sim.TakeImage());
    const std::string second = sim.WaitForEventReport(2);
    EXPECT_NE(second.find(": 0 sink(s)"), std::string::npos) << second;
    EXPECT_EQ(receiver.records.size(), 1u);
}

// MaxIm DL going away while a camera event is handled, whose fetch waits taking timers and input:
// the connection's watch keeps still until the handling ends and then tells the loss once; a
// disconnect made meanwhile (another source chosen) leaves the camera object to the fetch.
TEST_F(RealTimeCamSimTest, AMaximDlGoneWhileAnEventIsHandledLeavesTheFetchItsCamera)
{
    for (const bool disconnectMeanwhile : {false, true}) {
        SCOPED_TRACE(disconnectMeanwhile ? "disconnected meanwhile" : "left to the watch");
        CamSim sim({"--fits", QString::fromStdString(field_), "--maxim"});
        ASSERT_TRUE(sim.WaitServing(maxim::kCameraProgId));
        int lost = 0;
        int lostInWork = -1;
        RealTimeLink* link = nullptr;
        RealTimeLink realTime([&](WParam, LParam) {
            DispatchDriver* camera = link->MaximCamera();
            ASSERT_TRUE(camera);
            ASSERT_TRUE(sim.Close());
            if (disconnectMeanwhile)
                link->DisconnectMaxim();
            // Long enough for the watch's second to pass, as in a fetch that waits for its answer.
            SpinUntil([&] { return lost > 0; }, 2500ms);
            lostInWork = lost;
            EXPECT_TRUE(*camera);
            EXPECT_ANY_THROW(camera->GetProperty(maxim::camera::kDocument, VT_DISPATCH));
        });
        link = &realTime;
        QObject mainWindow;
        std::string error;
        ASSERT_EQ(realTime.ConnectMaxim(&mainWindow, &error, [&] { ++lost; }), MaximConnect::Connected) << error;
        realTime.Deliver(1, 0);
        EXPECT_EQ(lostInWork, 0) << "the connection was dropped inside the handling";
        EXPECT_FALSE(realTime.MaximAlive());
        if (!disconnectMeanwhile) {
            EXPECT_TRUE(SpinUntil([&] { return lost > 0; }, 5000ms)) << "the loss was not told";
        }
        Spin(1500ms);  // a further second of the watch: told once, or not at all after a disconnect
        EXPECT_EQ(lost, disconnectMeanwhile ? 0 : 1);
        EXPECT_FALSE(realTime.MaximConnected());
    }
}

TEST_F(RealTimeCamSimTest, AMaximDlFailingItsConnectValueIsReportedAndLeftUnconnected)
{
    ChooseMaximThatRefusesTheConnectValue("--fail");
}

TEST_F(RealTimeCamSimTest, AMaximDlNotAnsweringItsConnectValueIsReportedAndLeftUnconnected)
{
    ChooseMaximThatRefusesTheConnectValue("--hang");
}

// The README's path: camsim with the relay registered, as CCDSoft or (--maxim) as MaxIm DL, and the
// same camera program chosen in Quarvex. Each exposure is measured once: with "Images to Average"
// 2, the first exposure gives the progress record "1 of 2" and the second the cycle's map.
TEST_F(RealTimeCamSimTest, TheReadmePathMeasuresEachExposureOnceUnderEitherChoice)
{
    ASSERT_TRUE(RegisterRelay());
    // Two different frames, taken in turn.
    const std::string folder = temp_.file("frames");
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(field_, folder + "/a.fits");
    testsupport::StarFieldParams params;
    params.width = 320;
    params.height = 240;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 7; ++i)
            params.stars.push_back({40.0 + i * 40.0, 30.0 + j * 36.0, 9000, 3.5});
    ASSERT_EQ(1, SaveFITS(folder + "/b.fits", testsupport::MakeStarField(params).image.get(), 0, nullptr));

    for (const bool playsMaxim : {false, true}) {
        SCOPED_TRACE(playsMaxim ? "MaxIm DL" : "CCDSoft");
        QStringList args = {"--folder", QString::fromStdString(folder)};
        if (playsMaxim)
            args << "--maxim";
        CamSim sim(args);
        ASSERT_TRUE(sim.WaitServing(playsMaxim ? maxim::kCameraProgId : ccdsoft::kImageProgId));
        auto dlg = Start(kCameraCcdSoft, 2);
        if (playsMaxim)
            dlg->OnCommand(ID_MAXIM);
        EXPECT_TRUE(feedback.messages.empty());
        Receiver receiver;

        ASSERT_TRUE(sim.TakeImage());
        const std::string first = sim.WaitForEventReport(1);
        EXPECT_NE(first.find(playsMaxim ? ": 1 sink(s), relay not loaded" : ": 0 sink(s), relay called"),
                  std::string::npos)
            << first;
        EXPECT_EQ(receiver.records, (std::vector<int>{1}));
        ASSERT_TRUE(sim.TakeImage());
        ASSERT_NE(sim.WaitForEventReport(2), "");
        ASSERT_TRUE(SpinUntil([&] { return receiver.records.size() >= 2; }));
        EXPECT_EQ(receiver.records, (std::vector<int>{1, -2}));
        EXPECT_EQ(dlg->averagingIndex, 0);
        dlg->OnCommand(ID_CCDSOFT);
        g_RealTimeStarColl.reset();
    }
}

// Quarvex running with MaxIm DL chosen while MaxIm DL is closed and started again: the loss is told,
// and choosing MaxIm DL again, or opening a real-time window, connects anew; the next exposure is
// measured.
enum class Reconnect { ChooseAgain, OpenAWindow };

class RealTimeRestartTest : public RunningProgramTest {
protected:
    void SetUp() override
    {
        RunningProgramTest::SetUp();
        setenv("QRVX_DESKTOP_DIR", temp_.file("d").c_str(), 1);
        setenv("QRVX_CLASS_DIR", temp_.file("c").c_str(), 1);
        SetRemoteCallBound(5000ms);
        g_RealTimeStarColl.reset();
        Write("Images to Average", "1");
        testsupport::StarFieldParams params;
        params.width = 320;
        params.height = 240;
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                params.stars.push_back({25.0 + i * 38.5, 25.0 + j * 27.0, 12000, 3.0});
        field_ = temp_.file("field.fits");
        ASSERT_EQ(1, SaveFITS(field_, testsupport::MakeStarField(params).image.get(), 0, nullptr));
    }
    void TearDown() override
    {
        g_RealTimeStarColl.reset();
        EndApartment();
        desktop::SetMessagePumpHook(nullptr);
        SetRemoteCallBound(30000ms);
        unsetenv("QRVX_DESKTOP_DIR");
        unsetenv("QRVX_CLASS_DIR");
        RunningProgramTest::TearDown();
    }
    void RestartAndReconnect(Reconnect how);
    static CViewer* OpenViewer()
    {
        const std::vector<CViewer*> viewers = OpenWindows<CViewer>();
        return viewers.size() == 1 ? viewers[0] : nullptr;
    }

    testsupport::TempDir temp_;
    std::string field_;
};

void RealTimeRestartTest::RestartAndReconnect(Reconnect how)
{
    RunProgram([&](CBrellinDlg& main) {
        auto first = std::make_unique<CamSim>(QStringList{"--fits", QString::fromStdString(field_), "--maxim"});
        ASSERT_TRUE(first->WaitServing(maxim::kCameraProgId));
        main.OnCommand(ID_MAXIM);
        ASSERT_TRUE(main.RealTime().MaximCamera());
        main.OnCommand(ID_REALTIME_MAP);
        CViewer* viewer = OpenViewer();
        ASSERT_TRUE(viewer);
        EXPECT_EQ(viewer->windowTitle().toStdString(), "Quarvex Viewer - Waiting for image");

        ASSERT_TRUE(first->Close());
        ASSERT_TRUE(SpinUntil([&] { return !feedback.messages.empty(); }, 10000ms)) << "the loss was not told";
        ASSERT_EQ(feedback.messages.size(), 1u);
        EXPECT_EQ(feedback.messages[0].caption, "Quarvex: MaxIm DL Error");
        EXPECT_EQ(feedback.messages[0].text.rfind("The connection to MaxIm DL was lost.", 0), 0u)
            << feedback.messages[0].text;
        EXPECT_EQ(feedback.messages[0].icon, MsgIcon::Warning);
        EXPECT_FALSE(main.RealTime().MaximConnected());
        EXPECT_EQ(main.cameraSoftware, kCameraMaxIm);

        CamSim second({"--fits", QString::fromStdString(field_), "--maxim"});
        ASSERT_TRUE(second.WaitServing(maxim::kCameraProgId));
        if (how == Reconnect::ChooseAgain) {
            main.OnCommand(ID_MAXIM);
        } else {
            viewer->OnCancel();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            main.OnCommand(ID_REALTIME_MAP);
            viewer = OpenViewer();
            ASSERT_TRUE(viewer);
        }
        EXPECT_TRUE(main.RealTime().MaximCamera());
        EXPECT_EQ(feedback.messages.size(), 1u);

        ASSERT_TRUE(second.TakeImage());
        const std::string report = second.WaitForEventReport(1);
        EXPECT_NE(report.find(": 1 sink(s)"), std::string::npos) << report;
        EXPECT_TRUE(SpinUntil([&] { return viewer->image != nullptr; }, 10000ms)) << viewer->windowTitle().toStdString();
        EXPECT_GT(viewer->starCount, 0);
        viewer->OnCancel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        main.OnCommand(ID_CCDSOFT);
    });
}

TEST_F(RealTimeRestartTest, ALostMaximDlIsToldAndChoosingItAgainConnectsAnew)
{
    RestartAndReconnect(Reconnect::ChooseAgain);
}

TEST_F(RealTimeRestartTest, ALostMaximDlIsToldAndOpeningARealTimeWindowConnectsAnew)
{
    RestartAndReconnect(Reconnect::OpenAWindow);
}

}  // namespace
