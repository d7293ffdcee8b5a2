/*
 * Steps a viewer kind's cascade position one caption height down and right, wrapping it to the
 * screen's corner.
 */
#include "views/viewer_cascade.h"

#include <algorithm>

QPoint g_ViewerCascade;
QPoint g_MapCascade;
QPoint g_FlattenCascade;
QPoint g_DonutCascade;

QPoint NextViewerPosition(QPoint& cascade, const ScreenMetrics& m)
{
    const int W = std::min(m.screenWidth, 920), H = std::min(m.screenHeight, 768), c = m.captionHeight;
    int x = cascade.x() + c, y = cascade.y() + c;
    // With a 30-pixel caption on a 1080-pixel-high screen, the step after y = 300 gives 330 + 768
    // ≥ 1080, so the position wraps.
    if (W + x >= m.screenWidth || H + y >= m.screenHeight)
        x = y = 0;
    cascade = QPoint(x, y);
    return cascade;
}
