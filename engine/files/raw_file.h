// Camera raw files, decoded by LibRaw into linear 16-bit RGB images.
#pragma once

#include "engine/files/reader_options.h"
#include "engine/image/image_header.h"

#include <cstdint>
#include <string>

// The decoder's steps as the reader drives them; the reader uses LibRaw, tests put in their own.
class RawDecoder {
public:
    enum class Status { Ok, Unrecognized, OutOfMemory, Failed };

    virtual ~RawDecoder() = default;
    // Opens and identifies the file `path`, which the reader holds open as the regular file `fd`
    // until it is done: the decoder reads that descriptor, never the name again.
    virtual Status Identify(int fd, const std::string& path, std::string& reason) = 0;
    // Width and height of the final image (after the camera's orientation is applied).
    virtual void FinalSize(int64_t& width, int64_t& height) const = 0;
    virtual bool IsFoveon() const = 0;
    // Unpacks and processes the raw data into the final image.
    virtual Status Decode(std::string& reason) = 0;
    // Whether the sensor has a colour filter array (its colours were interpolated).
    virtual bool ColourFilter() const = 0;
    // The final image: width x height pixels of three interleaved 16-bit channels; null on failure.
    virtual const uint16_t* FinalImage(int& width, int& height) = 0;
};

// The bad-pixel list the decoder applies to a raw file: ".badpixels" in the raw file's folder. Its
// lines are "column row time" (a pixel is repaired in files taken at or after time, seconds since
// the epoch; 0 for always), '#' starts a comment.
std::string BadPixelListPath(const std::string& rawPath);

// Reads a camera raw file into a three-plane "RGB" image, or shows why not ("Cannot open file %s",
// "Urecognized file format: %s", "Foveon files are not supported: %s", "%s: Out of memory in %s\n",
// or the path with the decoder's reason) and returns null. The options choose the colours.
ImageHeader* LoadRAW(const std::string& path, const ReaderOptions& options = EngineReaderOptions());

// The same with a given decoder.
ImageHeader* LoadRAW(const std::string& path, RawDecoder& decoder);
