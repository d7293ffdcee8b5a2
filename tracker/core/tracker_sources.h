// Where the tracker's images come from: the first camera program's documents (choosing the
// document itself, with the camera's subframe), the second camera program's image object (main
// camera or autoguider), and the subframe that the second program shows in its status bar.
// Plain C++ over the automation and desktop cores; failures give null images, nothing is shown.
#pragma once

#include "engine/image/image_header.h"
#include "platform/automation/core/dispatch.h"
#include "platform/desktop/core/desktop_client.h"
#include "tracker/core/tracker_cycle.h"

#include <string>

namespace tracker {

// Reads an image of the first program. An empty `document` makes the function choose one: with the
// autoguider, the document named "Autoguider Image" (any case), else none; without it, the flagged
// document, else the one of the remembered name, else the last; the choice is remembered. The
// document's subframe goes to *subframe (all 0 when it cannot be read or is not four numbers).
// scale preset 0, gain 1. The document is released before the function returns.
ImageHeader* GetMaxImImage(DispatchDriver& document, double* scale, double* gain, bool autoguider,
                           Subframe* subframe);
// The document name that the last choice without the autoguider picked (program-wide).
const std::string& RememberedDocumentName();
void SetRememberedDocumentName(const std::string& name);

// Reads the current image of the second program: the autoguider's, else the main camera's
// (mode non-zero: its current image, mode 0: the second way of selecting it). scale is set to 0
// first; gain is left as the caller preset it unless a keyword gives it.
ImageHeader* GetCcdSoftImage(int mode, double* scale, bool autoguider, double* gain);

// The subframe in a status bar text "... (Box L:<l> T:<t> W:<w> H:<h>)". Each value is stored as it
// is read; false when a marker is missing (what was read stays in *found).
bool ParseCcdSoftStatus(const std::string& text, Subframe* found);
// One window of the walk: true to go on with the next window, false when this window's status bar
// gave a complete subframe (in *found).
bool EnumCcdSoftWindowsProc(const desktop::DesktopWindow& window, Subframe* found);
// Walks the desktop's windows whose title begins with "CCDSoft" (any case); the first complete
// subframe of their status bars, or an empty one.
Subframe FindCcdSoftSubframe();

}  // namespace tracker
