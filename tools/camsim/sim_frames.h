// The images the simulated camera takes: one 16-bit plane with the header lines of its file, read
// from a FITS file, taken in turn from a folder, or drawn as a synthetic star field.
#pragma once

#include "engine/image/image_header.h"
#include "platform/automation/core/variant.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Frame {
    std::string name;                 // file name, or "Synthetic <n>"
    ImagePtr image;                   // one 16-bit plane
    std::vector<std::string> header;  // "KEY = value" lines, as the image readers give them
    double scale = 0;                 // arcseconds per pixel; 0 when unknown
};
using FramePtr = std::shared_ptr<const Frame>;

// The value of header keyword `name` (any case) as the camera software hands it out: quoted text as a
// string without its quotes and trailing blanks, whole numbers as VT_I4, other numbers as VT_R8,
// anything else as its text. Empty when the header has no such keyword.
std::optional<Variant> FrameKeyword(const Frame& frame, std::string_view name);

// Reads an image file of any supported kind (colour images give their first plane). Null, with the
// reason in *error, when it cannot be read.
FramePtr LoadFrame(const std::string& path, std::string* error);

// A star field of 800 x 600 pixels: the same stars every time, new noise for each exposure number.
// Its header gives a focal length of 1000 mm and 9 um pixels.
FramePtr MakeSyntheticFrame(uint32_t exposure);

// The autoguider's image: a centred cut of at most 160 x 120 pixels of `frame`, with its header.
FramePtr GuiderFrame(const Frame& frame);

// Where exposures come from.
class FrameSource {
public:
    enum class Kind { FitsFile, Folder, Synthetic };
    FrameSource(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}

    // The next exposure: the file again, the folder's next readable file after the last one taken
    // (in the folder's fixed name order, starting over after the last), or a new star field. Null
    // when nothing can be read; *error then says why.
    FramePtr Next(std::string* error);
    std::string Describe() const;

private:
    Kind kind_;
    std::string path_;
    std::string lastName_;  // folder: the file taken last
    uint32_t exposures_ = 0;
};
