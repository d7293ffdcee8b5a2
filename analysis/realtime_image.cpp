// The main window's handling of one real-time camera event.
#include "analysis/app_context.h"
#include "analysis/brellin_dlg.h"
#include "analysis/realtime_link.h"
#include "analysis/realtime_step.h"
#include "views/realtime_update.h"

LResult CBrellinDlg::OnRealTimeImage(WParam wParam, LParam lParam)
{
    realTime_->Deliver(wParam, lParam);
    return 0;
}

void CBrellinDlg::HandleCameraEvent(WParam wParam, LParam lParam)
{
    UpdateData(true);
    // Autoguider events, and with the folder source every event but the watcher's, are not taken.
    const bool taken = lParam == 0 && !(cameraSoftware == kCameraFolder && wParam != kFolderEvent);
    // Nothing is fetched while no real-time window is open.
    if (taken && WalkViewerWindows(nullptr) > 0) {
        MonitorFolder* monitor = realTime_->Monitor();
        const bool autoDelete = cameraSoftware == kCameraFolder && monitorAutoDelete != 0;
        RealTimeImage fetched =
            RealTimeStep::Fetch(cameraSoftware, wParam, realTime_->MaximCamera(), monitorFolder, monitor, autoDelete);
        if (fetched.image) {
            RealTimeSettings settings;
            settings.reduction = reduction;
            settings.darkFramePath = darkFramePath;
            settings.sensorType = TheAppContext().sensorType;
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
}
