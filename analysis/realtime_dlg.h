// The hidden real-time window: the camera-event relay (from other programs, through its desktop
// endpoint) and the monitor-folder watcher find it by its title "Oskavel RealTime" and deliver
// camera events to it; it hands each to the work it was given (the main window's real-time link).
#pragma once

#include "analysis/realtime_folder.h"
#include "engine/sources/folder_watch.h"
#include "platform/desktop/messages.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class FindableWindow;
class WindowMessageMap;

class CRealTimeDlg : public QWidget {
public:
    static constexpr const char* kTitle = "Oskavel RealTime";

    using EventHandler = std::function<void(WParam, LParam)>;

    explicit CRealTimeDlg(EventHandler onEvent);
    ~CRealTimeDlg() override;

    // Watches `folder` (none when empty): every change of its file names posts WM_CAMERA_EVENT with
    // event 2 and camera 0 to this window. Monitoring of the folder begins here: the files it holds
    // now are never deleted by Monitor Auto Delete.
    void StartFolderWatch(const std::string& folder);
    const FolderWatch& Watch() const { return watch_; }
    MonitorFolder& Monitor() { return monitor_; }
    // The desktop endpoint under which other programs find this window.
    const FindableWindow* Endpoint() const { return endpoint_; }

    // WM_CAMERA_EVENT: drops the further camera events already queued for this window, then hands
    // the event on once. Returns 0.
    LResult OnCameraEvent(WParam wParam, LParam lParam);

private:
    EventHandler onEvent_;
    FindableWindow* endpoint_;
    WindowMessageMap* messages_;
    MonitorFolder monitor_;
    FolderWatch watch_;  // last: stopped before the rest of the window goes
};
