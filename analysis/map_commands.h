// The main window's curvature-map commands: the field-curvature map and its 3-D surface drawn from
// the stars of the marked list images, the wavefront and point-spread maps, and the real-time map
// and 3-D viewers that follow the camera.
#pragma once

class ListWindow;
class CViewer;

// Focal length in metres for the wavefront and point-spread maps when no added image gives one
// (the optical workbench's default).
constexpr double kDefaultMapFocalLength = 2.5;

// realTime 0: collects the stars of the marked rows (the progress bar, the pump and Esc between
// rows; a file that cannot be loaded is reported by path and skipped), fits the curvature model and
// shows what `mode` draws (0 the curvature map, 1 the wavefront map, 2 the point-spread function,
// flat) in `viewer`, or in a new viewer on the map cascade when null; threeD shows the map as a
// surface. No image or no star: "No images to analyze!" and no viewer. realTime 1: an empty viewer
// that the real-time results fill, after the camera source is ready (see PrepareRealTimeSource);
// the averaging cycle starts again. The map cascade advances in every case.
void OpenCurvatureMap(ListWindow& dlg, int threeD, int realTime, CViewer* viewer, int mode);

// Gives the main window Curvature Map (menu, Ctrl+2, button), 3-D Plot (menu, Ctrl+3, button), the
// real-time map (Ctrl+R) and 3-D viewers, and the wavefront and point-spread maps (command ids only).
void InstallMapCommands(ListWindow& dlg);
