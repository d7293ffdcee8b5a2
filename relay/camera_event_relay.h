// Forwarding a camera event to the focus tracker's window and then to Quarvex's real-time window.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace wexolan {

// The relay's display name: "Wexolan Relay " and the version as major.minor.revision.
std::string DisplayName();

// Whether the host should report event `whichEvent` to the relay: 1 for 21, else 0.
int32_t WantEvent(int32_t whichEvent);

// How long the relay waits for each window: 20 s, or the milliseconds (1 to 600000) given in the
// environment variable QRVX_RELAY_WAIT_MS.
std::chrono::milliseconds WaitBound();

// Sends WM_CAMERA_EVENT (wParam whichEvent, lParam whichCamera) to the window titled "Tolmix Panel",
// or "Zephane" when there is none, and waits for its completion or the bound; then does the same
// for the window titled "Oskavel RealTime". Windows that are missing are skipped.
void ForwardCameraEvent(int32_t whichEvent, int32_t whichCamera);

} // namespace wexolan
