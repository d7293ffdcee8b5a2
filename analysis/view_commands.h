// The main window's View command, which opens a viewer on each marked list image, and the viewers'
// requests for the next or previous list image.
#pragma once

#include "engine/image/image_header.h"
#include "platform/desktop/messages.h"

class ListWindow;
class CViewer;

// Shows the marked rows' images: each in a new viewer placed by the viewer cascade when `viewer` is
// null, else the one marked row's image in `viewer`. Mode 0 shows the image unchanged; mode 3 draws
// a circle round each star found at the window's SN threshold into the image and shows it with the
// unmarked grey copy as its display copy. A file that cannot be loaded gives "Cannot load image:" and
// its path, then the next row.
void OpenViewImage(ListWindow& dlg, int mode, CViewer* viewer);

// One modal header viewer per marked row, in list order, each after the previous one closed.
void OnViewImageHeader(ListWindow& dlg);

// The charts window on the list's records (FWHM against Date & Time). With an unmeasured row the
// user is asked to measure first: Yes measures all rows and opens it, No and Cancel open nothing.
// Nothing happens on an empty list.
void OnChart(ListWindow& dlg);

// The collimation viewer, which then follows the real-time results. Restarts the averaging cycle.
void OnCollimationViewer(ListWindow& dlg);

// Deletes the windows that own themselves (viewers, charts, collimation viewers, optical
// workbenches) still open or waiting for deletion, for the program's end.
void FreeOpenWindows();

// The row a next (or previous) request shows in a list of `rowCount` rows, from the viewer's row
// `row` (-1 when its record is no longer in the list): wraps at both ends; a lost row gives the
// first row for next and the last for previous. -1 for an empty list.
int NeighbourRow(int row, int rowCount, bool next);

// WM_VIEWER_NEXT / WM_VIEWER_PREV: lParam is the asking viewer's serial. A viewer closed meanwhile
// is not found and the request is dropped; so is one that arrives while a command runs. Otherwise
// only the chosen row stays marked and the viewer shows its image (a map viewer: the curvature
// map of that row, without the coverage check). Returns 0.
LResult OnViewerStep(ListWindow& dlg, LParam serial, bool next);

// Gives the main window the View command (menu, Ctrl+Enter, button, double-click on a row), View
// Stars, View Image Header, Charts (menu and button), the Collimation Viewer and the viewers'
// next/previous requests.
void InstallViewCommands(ListWindow& dlg);
