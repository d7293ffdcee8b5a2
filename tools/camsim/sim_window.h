// camsim's window and its camera events. The window is findable by other programs by its title,
// which names the program camsim plays (CCDSoft's begins with "CCDSoft"), with a status bar whose
// text carries the camera's subframe as "(Box L:<left> T:<top> W:<width> H:<height>)". Each exposure ("Take Image", the interval timer,
// or the window command kCommandTakeImage posted by another program) takes the next image and fires
// the camera event: Notify to the sinks connected to camera objects, then CameraEvent of the relay
// plug-in when the relay wanted the event.
#pragma once

#include "platform/automation/core/class_registry.h"
#include "platform/desktop/messages.h"
#include "tools/camsim/sim_frames.h"
#include "tools/camsim/sim_objects.h"

#include <QMainWindow>

#include <memory>
#include <string>

class FindableWindow;
class QLabel;
class QTimer;

// Closes the window, which ends the program, as closing it by hand does.
constexpr unsigned WM_CLOSE = 0x0010;
// The window command (WM_COMMAND, wParam the command) that takes an exposure, as the button does.
constexpr unsigned kCommandTakeImage = 1001;

inline constexpr char kSimWindowTitle[] = "CCDSoft - Camera Simulator";
inline constexpr char kSimMaximWindowTitle[] = "MaxIm DL - Camera Simulator";

inline const char* SimWindowTitle(SimRole role)
{
    return role == SimRole::Maxim ? kSimMaximWindowTitle : kSimWindowTitle;
}

// The camera-event relay plug-in, loaded by its ProgID through the class registry.
class RelayHost {
public:
    static constexpr int kEvent = 21;  // the one event the simulated camera reports to the relay

    // Creates the relay, reads its name and asks whether it wants kEvent. False (with the reason)
    // when the relay cannot be created.
    bool Load(std::string* error);
    bool Loaded() const { return relay_ != nullptr; }
    const std::string& Name() const { return name_; }
    bool WantsEvent() const { return wants_; }
    // CameraEvent(kEvent, camera, "", 0, 0); returns the call's result.
    HRESULT CameraEvent(int camera);

private:
    DispatchPtr relay_;
    std::string name_;
    bool wants_ = false;
};

class SimWindow : public QMainWindow {
public:
    SimWindow(std::shared_ptr<SimState> state, FrameSource source, int camera, double intervalSeconds,
              std::unique_ptr<RelayHost> relay, SimRole role = SimRole::CcdSoft);
    ~SimWindow() override;

    // One exposure: the next image, then the camera event. A request that arrives while an event is
    // being delivered runs once that one has finished.
    void TakeImage();

private:
    void ShowState();

    std::shared_ptr<SimState> state_;
    FrameSource source_;
    int camera_;
    std::unique_ptr<RelayHost> relay_;
    FindableWindow* findable_ = nullptr;
    QTimer* timer_ = nullptr;
    QLabel* imageLabel_ = nullptr;
    QLabel* eventLabel_ = nullptr;
    QLabel* relayLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;  // the status bar's text
    int events_ = 0;
    bool busy_ = false;
    bool pending_ = false;
};
