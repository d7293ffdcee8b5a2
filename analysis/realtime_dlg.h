// The hidden real-time window: the camera-event relay (from other programs, through its desktop
// endpoint) and the monitor-folder watcher find it by its title "Oskavel RealTime" and deliver
// camera events to it.
#pragma once

#include "engine/sources/folder_watch.h"

#include <QWidget>

#include <memory>
#include <string>

class CBrellinDlg;
class FindableWindow;

class CRealTimeDlg : public QWidget {
public:
    static constexpr const char* kTitle = "Oskavel RealTime";

    explicit CRealTimeDlg(CBrellinDlg* owner);
    ~CRealTimeDlg() override;
    CBrellinDlg* Owner() const { return owner_; }

    // Watches `folder` (none when empty): every change of its file names posts WM_CAMERA_EVENT with
    // event 2 and camera 0 to this window.
    void StartFolderWatch(const std::string& folder);
    const FolderWatch& Watch() const { return watch_; }
    // The desktop endpoint under which other programs find this window.
    const FindableWindow* Endpoint() const { return endpoint_; }

private:
    CBrellinDlg* owner_;
    FindableWindow* endpoint_;
    FolderWatch watch_;  // last: stopped before the rest of the window goes
};
