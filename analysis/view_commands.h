// The main window's View command, which opens a viewer on each marked list image, and the viewers'
// requests for the next or previous list image.
#pragma once

#include "platform/desktop/messages.h"

class CBrellinDlg;
class CViewer;

// Shows the marked rows' images: each in a new viewer placed by the viewer cascade when `viewer` is
// null, else the one marked row's image in `viewer`. Mode 0 shows the image unchanged. A file that
// cannot be loaded gives "Cannot load image:" and its path, then the next row.
void OpenViewImage(CBrellinDlg& dlg, int mode, CViewer* viewer);

// The row a next (or previous) request shows in a list of `rowCount` rows, from the viewer's row
// `row` (-1 when its record is no longer in the list): wraps at both ends; a lost row gives the
// first row for next and the last for previous. -1 for an empty list.
int NeighbourRow(int row, int rowCount, bool next);

// WM_VIEWER_NEXT / WM_VIEWER_PREV: lParam is the asking viewer's serial. A viewer closed meanwhile
// is not found and the request is dropped; so is one that arrives while a command runs. Otherwise
// only the chosen row stays marked and the viewer shows its image. Returns 0.
LResult OnViewerStep(CBrellinDlg& dlg, LParam serial, bool next);

// Gives the main window the View command (menu, Ctrl+Enter, button, double-click on a row).
void InstallViewCommands(CBrellinDlg& dlg);
