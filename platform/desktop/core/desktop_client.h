// Finding other programs' windows by title and sending them messages (see desktop_endpoint.h for
// the serving side). A window is named by its endpoint path. Each send opens its own connection and
// carries its own call id, so a completion can only ever end the wait of the call it belongs to.
#pragma once

#include "platform/desktop/core/desktop_frame.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

struct DesktopWindow {
    std::string endpoint;
    WindowDescription description;
};

// The live windows of this user, newest first. Endpoints whose program has gone are removed.
std::vector<DesktopWindow> EnumerateWindows();
// The newest live window whose title equals `title` exactly. When none is found, *unanswered (when
// given) tells whether some window did not answer within the bound (a stopped program): the window
// looked for may be that one, so "not found" is not certain.
std::optional<DesktopWindow> FindWindowByTitle(std::string_view title, bool* unanswered = nullptr);
// The newest live window whose title `matches` accepts; *unanswered as for FindWindowByTitle.
std::optional<DesktopWindow> FindWindowWhere(const std::function<bool(std::string_view title)>& matches,
                                             bool* unanswered = nullptr);
// A window's current title and child texts; empty when it does not answer.
std::optional<WindowDescription> QueryWindow(const std::string& endpoint);
// The current text of the child control `name`; empty when the window or the child is missing.
std::optional<std::string> GetChildText(const std::string& endpoint, std::string_view name);

// Posts a message: delivered to the window's queue, no wait. False when the window is gone.
bool PostToWindow(const std::string& endpoint, uint32_t message, uint64_t wParam, int64_t lParam);

enum class SendStatus {
    Completed, // the window handled the message; `result` is its answer
    Failed,    // the window is gone, refused the message or closed without answering
    TimedOut,  // no completion within the bound; a later completion is ignored
};

struct SendOutcome {
    SendStatus status = SendStatus::Failed;
    int64_t result = 0;
};

// Sends a message and waits for its completion, at most `bound`. While waiting, the calling
// thread's messages keep flowing through the pump hook.
SendOutcome SendToWindow(const std::string& endpoint, uint32_t message, uint64_t wParam, int64_t lParam,
                         std::chrono::milliseconds bound);
// Sends a data block (dataKind and bytes, at most kMaxPayload) and waits as SendToWindow. `wParam`
// names the sending window (its Endpoint::Id), 0 when there is none.
SendOutcome SendDataToWindow(const std::string& endpoint, uint64_t dataKind, const void* data, size_t size,
                             std::chrono::milliseconds bound, uint64_t wParam = 0);

// The hook that processes the calling thread's pending messages once; called repeatedly while a
// send waits. None by default; a program with an event loop installs one.
void SetMessagePumpHook(std::function<void()> pump);
// Calls the pump hook once, if one is installed.
void PumpMessages();

} // namespace desktop
