// The real-time side of Quarvex's main window as one object: the hidden window that other programs
// and the folder watcher deliver camera events to, the MaxIm DL connection, and the gate that lets
// one event be handled at a time. The main window owns it and gives it the work of one event.
#pragma once

#include "platform/automation/maxim_link.h"
#include "platform/desktop/messages.h"

#include <functional>
#include <memory>
#include <string>

class CRealTimeDlg;
class MonitorFolder;
class QObject;
class QTimer;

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

    // The MaxIm DL connection: its events go to `mainWindow` as WM_MAXIM_EVENT. While it exists it
    // is watched: once MaxIm DL has gone (quit or killed) the connection is dropped and `onLost`
    // runs, once, on the GUI thread. The watch waits while a camera event is handled, and a
    // connection dropped meanwhile ends once that handling has finished.
    MaximConnect ConnectMaxim(QObject* mainWindow, std::string* errorText, std::function<void()> onLost = {});
    void DisconnectMaxim();
    DispatchDriver* MaximCamera() const { return maxim_.camera.get(); }
    bool MaximConnected() const { return maxim_.camera || maxim_.sink; }
    // Connected to a MaxIm DL that has not gone (found out now, without waiting for the watch).
    bool MaximAlive() const { return maxim_.camera && !MaximPeerGone(maxim_); }
    const MaximConnection& Maxim() const { return maxim_; }

private:
    void CheckMaxim();

    EventWork work_;
    MaximConnection maxim_;
    std::function<void()> maximLost_;
    DroppedMaximConnections dropped_;  // dropped while an event was handled; ended after it
    std::unique_ptr<QTimer> maximWatch_;
    bool checking_ = false;
    bool busy_ = false;
    bool pending_ = false;
    WParam pendingW_ = 0;
    LParam pendingL_ = 0;
    std::unique_ptr<CRealTimeDlg> window_;  // last: its watcher stops before the rest goes
};
