// The field-flattener correction dialog's plain parts: the aberration check boxes as a Zernike term
// mask and back, numbers from the image's header lines, and the paths it writes.
#pragma once

#include <string>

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
