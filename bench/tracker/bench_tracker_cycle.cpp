// Tolmix's measurement cycle end to end: camsim serves a synthetic frame of 6 or 24 megapixels with
// about 3000 stars from its own process, the relay brings each exposure's camera event to the
// dialog (offscreen), which fetches the image back and measures. Timed from the event's arrival to
// the new box texts; the fetch and the measurement are reported separately. One core.
#include "engine/files/fits_file.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/remote_objects.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"
#include "tests/support/star_field.h"
#include "tests/support_qt/camsim_process.h"
#include "tracker/tolmix_app.h"
#include "tracker/tolmix_dlg.h"

#include <QApplication>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace std::chrono_literals;

namespace {

const std::string kBinaryDir = QRVX_BINARY_DIR;

// Marks the arrival of each camera event at the dialog.
class Arrival : public QObject {
public:
    explicit Arrival(QObject* window) { window->installEventFilter(this); }
    int count = 0;
    std::chrono::steady_clock::time_point at;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (WindowMessageEvent* m = AsWindowMessage(event); m && m->message == WM_CAMERA_EVENT) {
            ++count;
            at = std::chrono::steady_clock::now();
        }
        return false;
    }
};

std::string WriteFrame(const testsupport::TempDir& dir, int width, int height)
{
    testsupport::StarFieldParams params;
    params.width = width;
    params.height = height;
    params.count = 3000;
    params.seed = 11;
    params.background = 1200;
    params.minPeak = 2000;
    params.maxPeak = 30000;
    params.fwhmModel = {0, 0, 0, 3.5, 0, 0};
    const auto field = testsupport::MakeStarField(params);
    const std::string path = dir.file("frame.fits");
    if (SaveFITS(path, field.image.get(), 0, nullptr) != 1)
        return std::string();
    return path;
}

void BM_TrackerCycle(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    testsupport::TempDir dir;
    setenv("QRVX_DESKTOP_DIR", dir.file("d").c_str(), 1);
    setenv("QRVX_CLASS_DIR", dir.file("c").c_str(), 1);
    Profile::SetConfigFolder(dir.file("config"));
    RecordingFeedback feedback;
    SetFeedback(&feedback);
    const std::string frame = WriteFrame(dir, width, height);
    QProcess reg;
    reg.start(QString::fromStdString(kBinaryDir + "/relay/wexolan-register"),
              {QString::fromStdString(kBinaryDir + "/relay/libwexolan.so")});
    if (frame.empty() || !reg.waitForFinished(30000) || reg.exitCode() != 0) {
        state.SkipWithError("cannot write the frame or register the relay");
        return;
    }
    {
        Profile profile(tracker::kProgramName);
        profile.Write("Display Arcseconds", "0");
        // Third argument 1: the chart visible, FWHM history of 5000 points.
        profile.Write("Chart Visible", state.range(2) ? "1" : "0");
        profile.Write("Chart Type", "1");
        profile.Write("Chart Data Points", "5000");
        profile.Sync();
    }
    testsupport::CamSimProcess sim({"--fits", QString::fromStdString(frame)});
    if (!sim.WaitServing(ccdsoft::kImageProgId)) {
        state.SkipWithError("camsim did not start");
        return;
    }
    // One core for the dialog's thread (camsim, started before, keeps its own).
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
    auto dlg = std::make_unique<tracker::CTolmixDlg>();
    dlg->OnInitDialog();
    dlg->show();
    Arrival arrival(dlg.get());
    double fetch = 0, measure = 0;
    for (auto _ : state) {
        const int before = arrival.count;
        dlg->fwhmText.clear();
        if (!sim.TakeImage() || !testsupport::SpinUntil([&] { return arrival.count > before; }, 60000ms)) {
            state.SkipWithError("no camera event arrived");
            break;
        }
        // The cycle runs inside the event's delivery, which has ended here.
        const auto done = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(done - arrival.at).count());
        fetch += dlg->lastCycle.fetch;
        measure += dlg->lastCycle.measure;
        if (dlg->fwhmText.empty() || dlg->fwhmText == "no image") {
            state.SkipWithError(("cycle gave " + dlg->fwhmText).c_str());
            break;
        }
    }
    const double n = double(state.iterations());
    state.counters["fetch_s"] = n > 0 ? fetch / n : 0;
    state.counters["measure_s"] = n > 0 ? measure / n : 0;
    state.SetLabel(dlg->fwhmText);
    dlg.reset();
    EndApartment();
    SetFeedback(nullptr);
}
BENCHMARK(BM_TrackerCycle)->Args({3000, 2000, 0})->Args({6000, 4000, 0})->Args({6000, 4000, 1})->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
