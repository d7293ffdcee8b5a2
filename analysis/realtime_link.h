// The real-time side of Quarvex's main window as one object: the hidden window that other programs
// and the folder watcher deliver camera events to, the MaxIm DL connection, and the gate that lets
// one event be handled at a time. The main window owns it and gives it the work of one event.
#pragma once

#include "platform/automation/maxim_link.h"
#include "platform/desktop/messages.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

class CRealTimeDlg;
class MonitorFolder;
class QObject;

class RealTimeLink {
public:
    // The work of one camera event (wParam the event, lParam the camera).
    using EventWork = std::function<void(WParam, LParam)>;

    explicit RealTimeLink(EventWork work);
    ~RealTimeLink();
    RealTimeLink(const RealTimeLink&) = delete;
    RealTimeLink& operator=(const RealTimeLink&) = delete;

    // Creates the hidden window "Oskavel RealTime" (once).
    void CreateWindow();
    CRealTimeDlg* Window() const { return window_.get(); }
    // The monitor-folder watcher of the hidden window (none when empty); nothing before CreateWindow.
    void StartFolderWatch(const std::string& folder);
    MonitorFolder* Monitor() const;

    // One camera event. An event that arrives while one is being handled (the window keeps handling
    // its messages while it waits for the camera software) is handled after it, once: the handling
    // in progress owns the averaging cycle and its star collection.
    void Deliver(WParam wParam, LParam lParam);

    // The MaxIm DL connection (MaximLink): its events go to `mainWindow` as WM_MAXIM_EVENT; once
    // MaxIm DL has gone (quit or killed) it is dropped and `onLost` runs. The handling of a camera
    // event is a call into the camera: the watch waits for it, and a connection dropped meanwhile
    // ends after it.
    MaximConnect ConnectMaxim(QObject* mainWindow, std::string* errorText, std::function<void()> onLost = {})
    {
        return maxim_.Connect(mainWindow, errorText, std::move(onLost));
    }
    void DisconnectMaxim() { maxim_.Disconnect(); }
    DispatchDriver* MaximCamera() const { return maxim_.Camera(); }
    bool MaximConnected() const { return maxim_.Connected(); }
    bool MaximAlive() const { return maxim_.Alive(); }
    const MaximConnection& Maxim() const { return maxim_.Connection(); }

private:
    EventWork work_;
    MaximLink maxim_;
    bool busy_ = false;
    bool pending_ = false;
    WParam pendingW_ = 0;
    LParam pendingL_ = 0;
    std::unique_ptr<CRealTimeDlg> window_;  // last: its watcher stops before the rest goes
};
