// Images fetched from the camera control software through automation: the current image of a
// document of the first program (floats) or of the second program's image object (32-bit integers),
// as a new one-plane 16-bit image, with the image scale and the camera gain from its keywords.
//
// Both run synchronously on the caller's thread and report nothing to the user: on any failure the
// result is null. scale and gain are always written: preset 0 (unknown) and 1, then what the keywords
// gave up to the failure.
#pragma once

#include "engine/image/image_header.h"
#include "platform/automation/core/dispatch.h"
#include "platform/automation/core/safe_array.h"

#include <cstdint>
#include <string>

// Reads the image of `document` (a document object of the first program). An empty driver gives null
// at once. The driver is always released before the function returns, so it is empty afterwards.
ImageHeader* GetMaxImImage(DispatchDriver& document, double* scale, double* gain);

// Creates the second program's image object, makes it refer to the current image of the main camera
// and reads that image; the object is released before the function returns.
ImageHeader* GetCcdSoftImage(double* scale, double* gain);

// One call each: a keyword's value and the pixel array of the two objects. Throw AutomationError.
Variant MaximKeyword(DispatchDriver& document, const std::string& name);
Variant MaximImageArray(DispatchDriver& document);
Variant CcdSoftKeyword(DispatchDriver& image, const std::string& name);
Variant CcdSoftImageArray(DispatchDriver& image);

// A keyword value as a number: its text (as a string assignment from the variant gives it) read the
// way atof / atoi read it (C locale); empty or non-numeric text gives 0. Throws AutomationError when
// the value has no text (a dispatch value or an array).
double KeywordDouble(const Variant& value);
int KeywordInt(const Variant& value);

// The image scale (arcseconds per pixel) from the pixel sizes in micrometres (values below 0.1 are
// taken as millimetres) and the focal length in millimetres; 0 unless both pixel sizes are equal,
// above 0.00001, and the focal length is above 0.
double ScaleFromPixelSize(double focalLength, double xPixelSize, double yPixelSize);

// The pixels of a two-dimensional array (dimension 1 x, dimension 2 y, lower bounds 0) as a new
// image: each element plus `offset`, clamped to 0..65535 (floats truncated toward zero, NaN as 0).
// Null when the array is not of that form (another element kind or size, another number of
// dimensions, non-zero lower bounds, no elements) or the image cannot be made.
ImageHeader* ImageFromFloatArray(const QrvxSafeArray* array, int64_t offset);
ImageHeader* ImageFromInt32Array(const QrvxSafeArray* array, int64_t offset);
