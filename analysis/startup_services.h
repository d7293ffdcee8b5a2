// The pieces that start-up calls at their places and that other parts of the program provide: the
// splash window, the 3-D root object, the clock and the message pump of the start-up waits. Tests
// replace them with fakes.
#pragma once

#include "views/render3d/render_device.h"  // Direct3DRoot, the 3-D plot's root object

#include <cstdint>
#include <functional>
#include <memory>

// The splash window shown while the program starts.
class SplashWindow {
public:
    virtual ~SplashWindow() = default;
    // Hides the window `ms` milliseconds from now.
    virtual void StartHideTimer(int ms) = 0;
    // Repaints the picture at once.
    virtual void RedrawNow() = 0;
};

struct StartupServices {
    // Milliseconds since some fixed moment; wraps like a 32-bit tick count.
    std::function<uint32_t()> tickCount;
    // Handles every queued message once (the start-up waits call it until their deadline).
    std::function<void()> pumpMessages;
    // Creates and shows the splash window (no parent).
    std::function<std::unique_ptr<SplashWindow>()> createSplash;
    // Creates the 3-D root object; null when the renderer is not available.
    std::function<std::unique_ptr<Direct3DRoot>()> createDirect3D;
    // Wall-clock seconds (time_t).
    std::function<int64_t()> now;
};

// The services of a real run: the steady clock, Qt's event processing, the program's splash window
// and the software renderer's root object.
StartupServices DefaultStartupServices();
