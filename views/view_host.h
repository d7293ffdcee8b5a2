// What Quarvex's views see of the program that opens them: the values they read and keep for the
// whole program (display-range defaults, the version text, the 3-D root object), the collimation
// options the main window holds, and the one request they make of the main window: show the next
// or the previous list image. The application object implements it and installs itself; nothing in
// views/ knows the main window or the application object.
#pragma once

#include "platform/desktop/messages.h"
#include "views/render3d/render_device.h"  // Direct3DRoot

#include <cstdint>
#include <memory>
#include <string>

// The program's name: its settings and the captions of its messages.
inline constexpr const char* kProgramName = "Quarvex";

// How the collimation display of an image shows its advice: the main window's options.
struct CollimationOptions {
    bool inArcsecs = false;  // offsets in arcseconds (when the image has a scale)
    int32_t knobPulls = 0;   // the knobs pull the mirror (else they push)
    int32_t mirrorFlip = 0;  // the image is mirrored
};

class ViewHost {
public:
    virtual ~ViewHost() = default;

    // Display ranges of new viewers: images and maps. The display-range dialog sets them.
    int32_t defaultDisplayMin = 0;
    int32_t defaultDisplayRange = 0;
    double defaultMapDisplayMin = 0.0;
    double defaultMapDisplayRange = 0.0;
    std::string versionText;
    // The 3-D plot's root object; null when the renderer is not available.
    std::unique_ptr<Direct3DRoot> direct3D;

    virtual CollimationOptions Collimation() const = 0;
    // The viewer numbered `viewerSerial` asks for the next (or previous) list image; the request is
    // handled after the viewer's own event, and dropped when no list is there to answer.
    virtual void RequestNeighbourImage(LParam viewerSerial, bool next) = 0;
};

// The installed host; without one, a host that has no list and default options.
ViewHost& TheViewHost();
void SetViewHost(ViewHost* host);
