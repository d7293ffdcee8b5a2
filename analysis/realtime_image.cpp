// The main window's handling of one real-time camera event.
#include "analysis/brellin_app.h"
#include "analysis/brellin_dlg.h"
#include "analysis/realtime_dlg.h"
#include "analysis/realtime_step.h"
#include "analysis/realtime_update.h"

namespace {

// An event that arrives while one is being handled (the window keeps handling its messages while it
// waits for the camera software) is handled after it, once: the handling in progress owns the
// averaging cycle and its star collection.
struct EventGate {
    bool busy = false;
    bool pending = false;
    WParam wParam = 0;
    LParam lParam = 0;
};
EventGate g_gate;

}  // namespace

LResult CBrellinDlg::OnRealTimeImage(WParam wParam, LParam lParam)
{
    if (g_gate.busy) {
        g_gate.pending = true;
        g_gate.wParam = wParam;
        g_gate.lParam = lParam;
        return 0;
    }
    struct Busy {
        Busy() { g_gate.busy = true; }
        ~Busy() { g_gate = EventGate(); }
    } busy;

    for (;;) {
        UpdateData(true);
        // Autoguider events, and with the folder source every event but the watcher's, are not taken.
        const bool taken = lParam == 0 && !(cameraSoftware == kCameraFolder && wParam != kFolderEvent);
        // Nothing is fetched while no real-time window is open.
        if (taken && WalkViewerWindows(nullptr) > 0) {
            MonitorFolder* monitor = realTimeDlg ? &realTimeDlg->Monitor() : nullptr;
            const bool autoDelete = cameraSoftware == kCameraFolder && monitorAutoDelete != 0;
            RealTimeImage fetched =
                RealTimeStep::Fetch(cameraSoftware, wParam, maximCamera.get(), monitorFolder, monitor, autoDelete);
            if (fetched.image) {
                RealTimeSettings settings;
                settings.reduction = reduction;
                settings.darkFramePath = darkFramePath;
                settings.sensorType = TheApp().sensorType;
                settings.snThreshold = snThreshold;
                settings.inArcsecs = inArcsecs;
                settings.imagesToAverage = imagesToAverage;
                settings.acceptDefaultScale = [this] { defaultScaleAccepted = 1; };
                settings.getDefaultScale = [this](double& scale) { GetDefaultScale(scale); };
                RealTimeOutcome outcome = RealTimeStep::Process(fetched, settings, averagingIndex);
                // Only a file measured here, new since monitoring began, is deleted.
                if (autoDelete && outcome.measured && monitor)
                    monitor->DeleteMeasured(fetched.path, fetched.stamp);
                for (const std::string& text : outcome.messages)
                    timedMessage.Show("Quarvex", text, 5000);
                if (outcome.progress || outcome.map)
                    WalkViewerWindows(&outcome.update);
            }
        }
        if (!g_gate.pending)
            break;
        g_gate.pending = false;
        wParam = g_gate.wParam;
        lParam = g_gate.lParam;
    }
    return 0;
}
