// The automation objects the simulated camera software serves to other programs: MaxIm DL's
// camera, application, documents collection and documents, or CCDSoft's image object, all
// answering the members and DISPIDs of camera_software_ids.h. They run on the
// GUI thread and read the simulator's current exposure.
#pragma once

#include "platform/automation/core/class_objects.h"
#include "platform/automation/core/dispatch_abi.h"
#include "platform/automation/core/safe_array.h"
#include "tools/camsim/sim_frames.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CameraObject;

// The camera program camsim plays: each reports a camera event one way, so a program that follows
// it measures each exposure once.
enum class SimRole {
    CcdSoft,  // the image object; events through the relay plug-in
    Maxim,    // the camera, application and document objects; events to the camera's subscribers
};

// A member made to fail or hang, for tests: the object kind ("camera", "application", "documents",
// "document", "image") and the member's DISPID.
struct MemberFault {
    std::string object;
    DISPID dispid = 0;
};

struct Subframe {
    int left = 0, top = 0, width = 0, height = 0;
};

struct SimSettings {
    std::vector<std::string> refusedProgIds;  // creation fails
    std::vector<MemberFault> failing;         // the member throws an automation error
    std::vector<MemberFault> hanging;         // the member blocks the program for hangMs, then answers
    int hangMs = 60000;
    bool hasSubframe = false;                 // else the whole image
    Subframe subframe;
};

class SimState : public std::enable_shared_from_this<SimState> {
public:
    explicit SimState(SimSettings settings) : settings_(std::move(settings)) {}

    const SimSettings& Settings() const { return settings_; }

    // The camera's latest exposure and the autoguider's image (null before the first exposure).
    const FramePtr& Current() const { return current_; }
    const FramePtr& Guider() const { return guider_; }
    // Makes `frame` the latest exposure and builds its 32-bit pixel array at once, as the camera
    // software holds an image ready before it reports it.
    void SetCurrent(FramePtr frame);
    // The 32-bit pixel array of `frame` for a caller, who owns it: the one built with the exposure
    // the first time it is asked for, a new one after that or for another image.
    SafeArrayPtr PixelArrayI4(const FramePtr& frame);

    // The subframe of `frame`: the one set by option, else the whole image.
    Subframe SubframeOf(const Frame& frame) const;

    // Applies the injected faults of a member: throws an AutomationError, or blocks, as set.
    void CheckMember(const char* object, DISPID dispid) const;

    // Makes the class object of progId (one of the three served ProgIDs).
    ClassObjectFunction ClassObject(const std::string& progId);

    // Calls Notify(code) on every sink connected to a camera object; returns how many were called.
    int FireCameraEvent(int16_t code);
    int SinkCount() const;

    void AddCamera(CameraObject* camera) { cameras_.push_back(camera); }
    void RemoveCamera(CameraObject* camera);

private:
    SimSettings settings_;
    FramePtr current_;
    FramePtr guider_;
    SafeArrayPtr currentI4_;  // current_'s pixels, until asked for
    std::vector<CameraObject*> cameras_;  // live camera objects (not owned)
};

// The ProgIDs served in `role`.
std::vector<std::string> ServedProgIds(SimRole role);
