// The one entry through which an image file of any supported kind is read, and the header values
// of the list record.
#pragma once

#include "engine/files/image_meta.h"
#include "engine/files/reader_options.h"
#include "engine/image/image_header.h"

#include <string>
#include <vector>

class ImageProp;

// One load's result with its own header lines.
struct LoadedImage {
    ImagePtr image;                        // null when no reader accepted the file
    double scale = -1;                     // arcsec per pixel from the FITS or SBIG header, -1 unknown
    ImageMeta meta;
    std::vector<std::string> headerLines;  // kMaxHeaderCards lines, the first headerCount of them valid
    int headerCount = 0;
};

// Reads an image file as LoadImageFile does, with the header lines returned in the result instead of
// the program's header table: no program-wide state is read or written, so several threads may
// load at once. (Messages the readers show still go through the user-message hook.)
LoadedImage LoadImage(const std::string& path, const ReaderOptions& options = EngineReaderOptions());

// Tries the FITS, SBIG, TIFF and camera-raw readers in turn. scale (arcsec per pixel, -1 unknown) is
// written only by the FITS and SBIG readers; meta, when given, is cleared first and filled by the
// reader; lines and count, when given, receive the header lines of the file read last and their
// count. Returns a new image (the caller frees it) or null; a file that no reader accepts is shown
// as "Urecognized file format: " and its path. The options choose the header table and the other
// program's differences.
ImageHeader* LoadImageFile(const std::string& path, double* scale, ImageMeta* meta = nullptr,
                           std::vector<std::string>* lines = nullptr, int* count = nullptr,
                           const ReaderOptions& options = EngineReaderOptions());

// Fills the header values of `prop` (scale, gain, focal length, pixel size, time, altitude,
// exposure, binning, temperature) from the header lines of the file loaded last. Never fails.
void GetImageParams(ImageProp& prop);
// The same from the given header lines (a LoadedImage's).
void GetImageParams(ImageProp& prop, const std::string* cards, int cardCount);
