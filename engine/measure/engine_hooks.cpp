/*
 * Keeps the engine's process-wide hooks: a clamped progress position, a replaceable pump callback
 * and the saturation level, the latter two as plain globals with no locking.
 */
#include "engine/measure/engine_hooks.h"

#include <utility>

void ProgressControl::SetRange(int lower, int upper)
{
    // Swapping keeps lower <= upper, so SetRange(100, 0) acts as SetRange(0, 100) and the clamps
    // below stay consistent.
    if (upper < lower)
        std::swap(lower, upper);
    lower_ = lower;
    upper_ = upper;
    if (pos_ < lower_)
        pos_ = lower_;
    if (pos_ > upper_)
        pos_ = upper_;
    OnProgressChanged();
}

void ProgressControl::SetPos(int pos)
{
    if (pos < lower_)
        pos = lower_;
    if (pos > upper_)
        pos = upper_;
    pos_ = pos;
    OnProgressChanged();
}

namespace {
MessagePumpHook g_pumpHook;
int g_saturationLevel = kDefaultSaturationLevel;
}  // namespace

void SetMessagePumpHook(MessagePumpHook hook)
{
    g_pumpHook = std::move(hook);
}

void RunMessagePump()
{
    if (g_pumpHook)
        g_pumpHook();
}

void SetSaturationLevel(int level)
{
    g_saturationLevel = level;
}

int GetSaturationLevel()
{
    return g_saturationLevel;
}
