// The screen's measures that windows place and size themselves by: the screen size, the height of
// a window caption, the width of a sizing frame, and the client area of a maximised window. A
// real run reads them from the primary screen and the style; tests set fixed values.
#pragma once

#include <QSize>

struct ScreenMetrics {
    int screenWidth = 0;
    int screenHeight = 0;
    int captionHeight = 0;      // one caption bar
    int frameWidth = 0;         // sizing frame on each side of a resizable window
    int fullScreenWidth = 0;    // client area of a maximised window
    int fullScreenHeight = 0;
};

// The metrics in force: those set by SetScreenMetrics, else the primary screen's.
ScreenMetrics GetScreenMetrics();
// Fixes the metrics (tests); null returns to the screen's own.
void SetScreenMetrics(const ScreenMetrics* metrics);

// The outer size of a resizable captioned window without a menu whose client area is `client`.
QSize WindowSizeForClient(QSize client, const ScreenMetrics& metrics);
