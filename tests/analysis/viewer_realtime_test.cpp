// A real-time map viewer driven end to end: camsim serves its synthetic star field and fires camera
// events through the registered relay; Quarvex averages the images, fits the curvature model and
// sends the map to its open viewer, which shows it.
#include "analysis/brellin_dlg.h"
#include "analysis/command_ids.h"
#include "analysis/realtime_step.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/remote_objects.h"
#include "platform/desktop/screen_metrics.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/support_qt/camsim_process.h"
#include "views/image_view.h"
#include "views/knob_dlg.h"
#include "views/realtime_update.h"
#include "views/render3d/render_device.h"
#include "views/viewer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;

namespace {

// Drives Quarvex's real-time viewers end to end. SetUp points the desktop and class directories
// into a temporary folder, shortens the remote call bound, clears the shared real-time star
// collection and fixes the screen metrics. TearDown undoes these and also ends the apartment and
// removes the message pump hook. Each test registers the relay and starts camsim with its
// synthetic field. It then writes the settings, starts the dialog and opens its viewers, triggers
// exposures with TakeImage and spins until the viewers' titles and images change.
const std::string kBinaryDir = QRVX_BINARY_DIR;

class ViewerRealTimeTest : public AnalysisTest {
protected:
    void SetUp() override
    {
        AnalysisTest::SetUp();
        // Both directories live under temp_, so anything a test writes there goes away with the
        // fixture; the last argument 1 overwrites a value left in the environment.
        setenv("QRVX_DESKTOP_DIR", temp_.file("d").c_str(), 1);
        setenv("QRVX_CLASS_DIR", temp_.file("c").c_str(), 1);
        // A 5 s bound replaces the 30 s one that TearDown restores, so a remote call that never
        // answers ends the test sooner.
        SetRemoteCallBound(5000ms);
        // g_RealTimeStarColl is global and outlives a test, so it is reset here and again in
        // TearDown to keep one test's stars out of the next.
        g_RealTimeStarColl.reset();
        // Fixed metrics make window layout independent of the display the tests run on.
        const ScreenMetrics m{1600, 1000, 23, 4, 1600, 977};
        SetScreenMetrics(&m);
    }
    void TearDown() override
    {
        g_RealTimeStarColl.reset();
        EndApartment();
        desktop::SetMessagePumpHook(nullptr);
        SetRemoteCallBound(30000ms);
        unsetenv("QRVX_DESKTOP_DIR");
        unsetenv("QRVX_CLASS_DIR");
        SetScreenMetrics(nullptr);
        AnalysisTest::TearDown();
    }
    // Registers the built relay, as the camera software's plug-in, for camsim to load.
    static void RegisterRelay()
    {
        // A failing ASSERT inside this void helper only returns from the helper, which is why
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        const std::string camsim = kBinaryDir + "/tools/camsim/camsim";
        const std::string relay = kBinaryDir + "/relay/libwexolan.so";
        ASSERT_TRUE(std::filesystem::exists(camsim)) << "camsim is not built: " << camsim;
        ASSERT_TRUE(std::filesystem::exists(relay)) << "the relay is not built: " << relay;
        QProcess reg;
        reg.start(QString::fromStdString(kBinaryDir + "/relay/wexolan-register"), {QString::fromStdString(relay)});
        // A registration that outlasts 30 s fails just like one that exits with a nonzero code.
        ASSERT_TRUE(reg.waitForFinished(30000) && reg.exitCode() == 0) << "relay registration failed";
    }

    testsupport::TempDir temp_;
};

TEST_F(ViewerRealTimeTest, CamSimEventsDriveAMapViewerToAMap)
{
    ASSERT_NO_FATAL_FAILURE(RegisterRelay());
    testsupport::CamSimProcess sim({"--synthetic"});
    ASSERT_TRUE(sim.WaitServing(ccdsoft::kImageProgId));
    Write("Camera Software", std::to_string(kCameraCcdSoft));
    // With two images to average, the first TakeImage only moves the title to "Averaging: 1 of 2",
    // and the map arrives after the second.
    Write("Images to Average", "2");
    Write("In Arcseconds", "0");
    auto dlg = Start();

    auto* viewer = new CViewer;
    viewer->title = "Field Curvature Map";
    viewer->isMap = true;
    viewer->realTime = true;
    viewer->Create();
    viewer->show();
    EXPECT_EQ(viewer->windowTitle().toStdString(), "Quarvex Viewer - Waiting for image");

    ASSERT_TRUE(sim.TakeImage());
    ASSERT_TRUE(testsupport::SpinUntil([&] { return viewer->windowTitle().contains("Averaging: 1 of 2"); }))
        << viewer->windowTitle().toStdString();
    ASSERT_TRUE(sim.TakeImage());
    ASSERT_TRUE(testsupport::SpinUntil([&] { return viewer->image != nullptr; }))
        << viewer->windowTitle().toStdString();
    const std::string title = viewer->windowTitle().toStdString();
    // rfind with position 0 can only match at the start, so a result of 0 means the title begins
    // with this prefix.
    EXPECT_EQ(title.rfind("Quarvex Viewer - Field Curvature Map ", 0), 0u) << title;
    EXPECT_NE(title.find("  [2 images]"), std::string::npos) << title;
    EXPECT_GT(viewer->starCount, 0);
    EXPECT_GT(viewer->view->mapMax, viewer->view->mapMin);

    viewer->OnCancel();
    // Flushing deferred deletions destroys widgets scheduled with deleteLater before TearDown
    // runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ViewerRealTimeTest, ThePlotAndCollimationViewerOpenedFromTheMenusFollowCamSim)
{
    ASSERT_NO_FATAL_FAILURE(RegisterRelay());
    testsupport::CamSimProcess sim({"--synthetic"});
    ASSERT_TRUE(sim.WaitServing(ccdsoft::kImageProgId));
    Write("Camera Software", std::to_string(kCameraCcdSoft));
    Write("Images to Average", "1");
    Write("In Arcseconds", "0");
    TheApp().direct3D = std::make_unique<Direct3DRoot>();
    auto dlg = Start();
    ASSERT_TRUE(dlg->Commands().Run(ID_REALTIME_3D));
    ASSERT_TRUE(dlg->Commands().Run(ID_COLLIMATION_VIEWER));
    CViewer* plot = nullptr;
    CKnobDlg* knobs = nullptr;
    // The menu commands hand back no window, so the test searches the visible top-level widgets;
    // if several match, the last one found is kept.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* v = dynamic_cast<CViewer*>(w); v && v->isVisible())
            plot = v;
        if (auto* k = dynamic_cast<CKnobDlg*>(w); k && k->isVisible())
            knobs = k;
    }
    ASSERT_NE(plot, nullptr);
    ASSERT_NE(knobs, nullptr);
    EXPECT_EQ(plot->windowTitle().toStdString(), "Quarvex 3-D Viewer - Waiting for image");

    ASSERT_TRUE(sim.TakeImage());
    // Images to Average is 1, so a single exposure must update both the plot and the collimation
    // viewer.
    ASSERT_TRUE(testsupport::SpinUntil([&] { return plot->image != nullptr && knobs->starCount > 0; }))
        << plot->windowTitle().toStdString() << " / " << knobs->windowTitle().toStdString();
    const std::string title = plot->windowTitle().toStdString();
    EXPECT_EQ(title.rfind("Quarvex 3-D Viewer - Field Curvature Map ", 0), 0u) << title;
    EXPECT_TRUE(plot->threeD);
    EXPECT_GT(plot->starCount, 0);
    EXPECT_EQ(knobs->windowTitle().toStdString(), "Collimation Viewer - " + std::to_string(knobs->starCount) + " stars");

    plot->OnCancel();
    knobs->OnCancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
