// Where the next viewer window opens: each kind of viewer keeps its own cascade position, which
// moves one caption height down and right per window and wraps to (0, 0) before a window of up to
// 920 x 768 pixels would reach past the screen.
#pragma once

#include "platform/desktop/screen_metrics.h"

#include <QPoint>

// Cascade positions of the program's viewers, (0, 0) at start.
extern QPoint g_ViewerCascade;   // image viewers
extern QPoint g_MapCascade;      // curvature maps and plots
extern QPoint g_FlattenCascade;  // flattened images
extern QPoint g_DonutCascade;    // defocused-star analyses

// Advances `cascade` and returns the new position.
QPoint NextViewerPosition(QPoint& cascade, const ScreenMetrics& metrics);
