// Writers of SBIG and DNG files for tests and benchmarks, so that the readers are checked against
// files they did not write themselves.
#pragma once

#include "engine/image/image_header.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// SBIG: a header line ends with LF CR; rows are raw (N = 2 x width, then the samples) or compressed
// (the first sample, then a byte delta modulo 65536 where it fits, else 0x80 and the sample; a row
// that would not be shorter than its raw form is stored raw, as the format says).
std::string SbigHeader(const std::string& firstLine, const std::vector<std::string>& lines);
std::string SbigRawRow(const std::vector<uint16_t>& samples);
std::string SbigCompressedRow(const std::vector<uint16_t>& samples);
// The header padded to 2048 bytes, then the data.
void WriteSbigFile(const std::string& path, const std::string& header, const std::string& data);
// Plane 0 of a 16-bit image as an SBIG file with Width, Height and End.
void WriteSbig(const ImageHeader* image, const std::string& path, bool compressed);

// An uncompressed 16-bit DNG of width x height: an RGGB colour-filter mosaic (sample(x, y, 0)) or
// linear RGB (sample(x, y, c)), with the given orientation. False when libtiff fails.
bool WriteDng(const std::string& path, uint32_t width, uint32_t height, bool linear, uint16_t orientation,
              const std::function<uint16_t(int x, int y, int c)>& sample);

}  // namespace testsupport
