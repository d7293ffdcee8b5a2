/*
 * Relays a camera event from the automation host to desktop windows found by their titles.
 * ForwardCameraEvent lists the windows once and takes the first entry matching each title. It then
 * sends WM_CAMERA_EVENT to each chosen window through SendAndWait, which passes WaitBound as the
 * limit for each send. WaitBound reads QRVX_RELAY_WAIT_MS on every call, so a change to the
 * variable applies from the next send.
 */
#include "relay/camera_event_relay.h"

#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/messages.h"
#include "relay/wexolan_typelib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace wexolan {

namespace {

constexpr std::chrono::milliseconds kDefaultBound{20000};

void SendAndWait(const std::string& endpoint, int32_t whichEvent, int32_t whichCamera)
{
    // The numbers widen as a window message's parameters do: sign-extended.
    desktop::SendToWindow(endpoint, WM_CAMERA_EVENT, uint64_t(int64_t(whichEvent)), int64_t(whichCamera),
                          WaitBound());
}

} // namespace

std::string DisplayName()
{
    char text[64];
    std::snprintf(text, sizeof text, "Wexolan Relay %d.%d.%d", kVersionMajor, kVersionMinor, kVersionRevision);
    return text;
}

int32_t WantEvent(int32_t whichEvent)
{
    return whichEvent == 21 ? 1 : 0;
}

std::chrono::milliseconds WaitBound()
{
    const char* text = std::getenv("QRVX_RELAY_WAIT_MS");
    // An unset or empty variable gives the 20 s default.
    if (!text || !*text)
        return kDefaultBound;
    char* end = nullptr;
    errno = 0;
    const long ms = std::strtol(text, &end, 10);
    // Rejected values fall back to 20 s: "500ms" (trailing text), "0", "-5", "900000", or a number
    // out of long's range (errno). " 250" is accepted as 250 ms, because strtol skips leading
    // spaces.
    if (errno || *end || ms < 1 || ms > 600000)
        return kDefaultBound;
    return std::chrono::milliseconds(ms);
}

void ForwardCameraEvent(int32_t whichEvent, int32_t whichCamera)
{
    // One look at the windows for all the titles: a window that does not answer costs the event
    // that look's bound once, not once per title.
    const std::vector<desktop::DesktopWindow> windows = desktop::EnumerateWindows();
    // Returns the first window in the list with the exact title, or null.
    auto newest = [&windows](std::string_view title) -> const desktop::DesktopWindow* {
        for (const desktop::DesktopWindow& w : windows)
            if (w.description.title == title)
                return &w;
        return nullptr;
    };
    // "Zephane" is tried only when no "Tolmix Panel" window exists. The real-time window is sent
    // to in either case, after the tracker's send has finished or hit its bound.
    const desktop::DesktopWindow* tracker = newest("Tolmix Panel");
    if (!tracker)
        tracker = newest("Zephane");
    if (tracker)
        SendAndWait(tracker->endpoint, whichEvent, whichCamera);

    if (const desktop::DesktopWindow* realTime = newest("Oskavel RealTime"))
        SendAndWait(realTime->endpoint, whichEvent, whichCamera);
}

} // namespace wexolan
