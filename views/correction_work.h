// The plain parts of the field-flattener correction: the aberration check boxes as a Zernike term
// mask and back, numbers from an image's header lines, the paths the dialog writes, and the work of
// one refresh (the corrected picture and its measurement).
#pragma once

#include "engine/image/image_header.h"

#include <string>

class ProgressControl;
class StarColl;

// The six aberration check boxes.
struct CorrectionFlags {
    bool tiltX = true, tiltY = true, coma = true, astigmatism = true, spherical = true, higherOrder = true;
    bool operator==(const CorrectionFlags&) const = default;
};

// A 41-entry term mask (entry j - 1 for term j): all terms, less those of every unchecked box.
void GetTermMask(const CorrectionFlags& flags, int mask[41]);
// The boxes from a mask: each box follows the first term of its group.
CorrectionFlags SetTermMask(const int mask[41]);

// The number of the first of `count` header lines ("key = value") that begins with key (compared
// without regard to case) and holds a '=': the text after the first '=' read as a decimal number in
// the C locale (text that is no number reads as 0), times factor; -1 when there is no such line.
double GetHeaderValue(const std::string* lines, int count, const std::string& key, double factor);

// True when the path ends in "tiff" or ".tif" (any case): the image is saved as TIFF.
bool IsTiffPath(const std::string& path);

// The title of a flattened image's viewer: the path without its extension (from the last '.';
// the whole path when there is none) followed by "-qrvxFF.fit".
std::string FlattenedTitle(const std::string& path);

// The header line (in the form the FITS reader stores a card) that a save with the flattener in use
// adds: written back, it is the card "HISTORY Quarvex Field Flattener".
extern const char* const kFlattenerHistoryLine;

// The corrected picture of one refresh: the image through the flattener at `power` percent with the
// flattener's term mask, or a plain copy without a flattener. Null without memory.
ImagePtr CorrectedImage(const ImageHeader* image, StarColl* flattener, double power, ProgressControl* progress);

// The curvature fit of a corrected picture as the viewer shows it.
struct CorrectionMeasurement {
    bool fitted = false;  // false: no stars or no fit; nothing below is set
    double coeffs[6] = {};
    int axisX = 0, axisY = 0;  // model centre, truncated toward zero
    int starCount = 0;
    float mapMin = 0, mapMax = 0;  // model range in map units
};
// Finds and measures the stars of `image` (detection threshold snThreshold + 0.1) and fits the
// curvature model.
CorrectionMeasurement MeasureCorrectedImage(const ImageHeader* image, float snThreshold, ProgressControl* progress);

// What the dialog takes from its image's list row: copies, since the row may be removed while the
// dialog is open.
struct CorrectionRow {
    double scale = 0;        // arcsec per pixel
    double focalLength = 0;  // mm
    double pixelSize = 0;    // um
};
