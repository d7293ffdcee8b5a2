// The result of a real-time averaging cycle as the main window hands it to its real-time windows
// (map and 3-D viewers, collimation viewer): sent, never posted, with WM_CAMERA_EVENT (wParam 0,
// lParam the record's address) to each of the program's own top-level windows that follow the camera.
// The record lives on the sender's stack, so a receiver copies what it keeps before it returns. No
// address ever leaves the process: the windows are found among this program's own windows only.
#pragma once

#include "engine/image/image_header.h"
#include "platform/desktop/messages.h"

#include <QString>

class QWidget;

struct RealTimeUpdate {
    ImageHeader* image = nullptr;  // the map of the finished cycle; null in a progress record
    double coeffs[6] = {};         // curvature-model coefficients, StarColl order
    int inArcsecs = 0;
    double scale = 0;              // arcseconds per pixel when inArcsecs is set, else 0
    double fitError = 0;           // RMS residual of the fit, pixels
    int imagesDone = 0;            // progress record: images of the cycle taken so far
    int imagesTotal = 0;           // images per cycle
    double maxFwhm = 0, minFwhm = 0;
    double centreX = 0, centreY = 0;
    int starCount = 0;
};

// Windows whose titles begin, without regard to case, with one of these take part in real-time
// monitoring: "Quarvex Viewer - ", "Quarvex 3-D Viewer -", "Collimation Viewer".
bool HasRealTimeTitle(const QString& title);

// A window declares that it follows the camera's results (a real-time map or 3-D viewer, the
// collimation viewer). A plain image viewer shares the title prefix but is not a receiver: only
// receivers make the program fetch and measure camera images.
void SetRealTimeReceiver(QWidget* window, bool receiver);
bool IsRealTimeReceiver(const QWidget* window);

// Number of real-time receivers found by the last walk.
extern int g_ViewerCount;

// One window of the walk: a real-time receiver with a real-time title adds 1 to g_ViewerCount and,
// when lParam is not 0, is sent WM_CAMERA_EVENT with wParam 0 and lParam (a RealTimeUpdate*).
// Always true: the walk goes on.
bool EnumViewerWindowsProc(QWidget* window, LParam lParam);
// Sets g_ViewerCount to 0 and runs EnumViewerWindowsProc over the program's top-level windows.
// Returns g_ViewerCount.
int WalkViewerWindows(const RealTimeUpdate* update);
