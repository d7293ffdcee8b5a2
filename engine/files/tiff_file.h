// TIFF images: the reader of grey and RGB files (8, 16, 24 or 32 bits per sample, strips, samples
// interleaved) and the writer of 16-bit files.
//
// Tags read: 256 ImageWidth, 257 ImageLength, 258 BitsPerSample, 277 SamplesPerPixel, 284
// PlanarConfiguration, 259 Compression, 339 SampleFormat, 273/279 strip offsets and byte counts. Rows are taken in
// stored order; the Orientation tag is not honoured. Samples become 16 bits as follows (b0, b1 the
// sample's bytes in scanline order):
//
//   bits  16-bit sample
//   8     b0 x 256
//   16    the value
//   24    b0 x 256 + b1
//   32    the upper 16 bits
//
// Tiled files, planar RGB and other depths give no image; floating-point samples (SampleFormat 3)
// give no image and the message "Floating-point TIFF images are not supported".
#pragma once

#include "engine/files/reader_options.h"
#include "engine/files/replaced_file.h"
#include "engine/image/image_header.h"

#include <string>

// Reads a TIFF file into a one-plane "GRAY" or three-plane "RGB" image, or null. libtiff's errors
// are reported as the options say; a file with other than 1 or 3 samples per pixel shows "Only
// grayscale and RGB TIFF images are supported".
ImageHeader* LoadTIFF(const std::string& path, const ReaderOptions& options = EngineReaderOptions());

// Writes a 16-bit image of one or three planes as a 16-bit grey or RGB TIFF (samples interleaved,
// one row per strip, LZW-compressed when lzw is set; Software "Quarvex " + versionText). An existing
// file is replaced only once the new one is complete, and only when the user may write it. Returns 1
// when written; 0 when not, with what failed and why in *failure when given. Shows nothing.
int SaveTIFF(const std::string& path, bool lzw, const ImageHeader* image, const std::string& versionText = {},
             SaveFailure* failure = nullptr);
