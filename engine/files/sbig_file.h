// SBIG camera images: a text header followed by 16-bit rows, raw or delta-compressed.
//
// Layout (numbers little-endian):
//
//   offset  content
//   0       first line: contains "Image" after its first character ("ST-7 Compressed Image"); each
//           header line ends with a line feed followed by a carriage return
//   ...     header lines "key = value", up to and including the line "End"
//   2048    height rows, top row first; each row:
//             u16 N     bytes of the row as stored
//             N >= 2 x width: width u16 samples (raw)
//             N <  2 x width: u16 sample of column 0, then per further column either one signed
//                             byte d (not -128): previous + d, or 0x80 followed by a u16 sample;
//                             the running value wraps modulo 65536
//
// A row is at least width + 3 bytes (length, first sample, one byte per further column), so a file
// shorter than 2048 + height x (width + 3) bytes cannot hold its image.
#pragma once

#include "engine/files/image_meta.h"
#include "engine/files/reader_options.h"
#include "engine/image/image_header.h"

#include <string>

// Longest header line the reader accepts; a longer one (a binary file's first "line") is not SBIG.
constexpr size_t kMaxSbigLine = 4096;

// Reads an SBIG file into a one-plane image, or null. Fills the options' header table with the
// header lines (the count is set once the whole header is read), and writes scale (arcsec per pixel,
// -1 unknown) and meta once the image size is known.
ImageHeader* LoadSBIG(const std::string& path, double* scale, ImageMeta* meta,
                      const ReaderOptions& options = EngineReaderOptions());
