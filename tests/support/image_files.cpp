/*
 * These helpers write image files for the tests. The SBIG writers make a text header, padded to
 * 2048 bytes, followed by rows of 16-bit little-endian samples; each row is either raw or
 * delta-compressed, with a fallback to raw whenever compression saves nothing. WriteDng uses
 * libtiff to write a 16-bit DNG, either one-sample CFA with a 2x2 pattern or three-sample linear,
 * asking a callback for each sample.
 */
#include "tests/support/image_files.h"

#include <tiffio.h>

#include <fstream>

namespace testsupport {

namespace {

// Put16 writes the low byte first: 0x1234 is appended as 0x34, 0x12.
void Put16(std::string& out, unsigned v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

}  // namespace

std::string SbigHeader(const std::string& firstLine, const std::vector<std::string>& lines)
{
    // Each line, the first included, ends in "\n\r".
    std::string out = firstLine + "\n\r";
    for (const std::string& l : lines)
        out += l + "\n\r";
    return out;
}

std::string SbigRawRow(const std::vector<uint16_t>& samples)
{
    std::string out;
    // A raw row starts with its byte count, 2 per sample: 3 samples give the prefix 06 00.
    Put16(out, unsigned(2 * samples.size()));
    for (uint16_t s : samples)
        Put16(out, s);
    return out;
}

// The first sample is stored whole, so `samples` must not be empty. Each later sample is stored as
// a signed byte delta when the delta is within plus or minus 127, and otherwise as 0x80 followed
// by the full sample.
std::string SbigCompressedRow(const std::vector<uint16_t>& samples)
{
    std::string body;
    Put16(body, samples[0]);
    for (size_t i = 1; i < samples.size(); ++i) {
        // Subtracting in uint16 and reading the result as int16 makes the delta wrap: 65535
        // followed by 0 gives d = 1, not -65535.
        const int d = int16_t(uint16_t(samples[i] - samples[i - 1]));
        if (d >= -127 && d <= 127) {
            body += char(int8_t(d));
        } else {
            body += char(0x80);
            Put16(body, samples[i]);
        }
    }
    // Worked case: 100, 103, 400 gives the body 64 00, 03, 80 90 01, which is 6 bytes. That is not
    // under 2 * 3, so the raw row is written. A kept compressed row's length prefix is therefore
    // always below 2 * count.
    if (body.size() >= 2 * samples.size())
        return SbigRawRow(samples);
    std::string out;
    Put16(out, unsigned(body.size()));
    return out + body;
}

void WriteSbigFile(const std::string& path, const std::string& header, const std::string& data)
{
    std::string file = header;
    // A shorter header is padded with 0x1a up to 2048 bytes; a longer one is written as it is,
    // with no truncation.
    if (file.size() < 2048)
        file.resize(2048, '\x1a');
    // The row data follows the padded header directly.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file << data;
}

void WriteSbig(const ImageHeader* image, const std::string& path, bool compressed)
{
    std::string data;
    std::vector<uint16_t> row(size_t(image->width));
    for (int y = 0; y < image->height; ++y) {
        // Each row is copied out of the image so the row writers can take a vector of exactly
        // `width` samples.
        row.assign(Row16(image, y), Row16(image, y) + image->width);
        data += compressed ? SbigCompressedRow(row) : SbigRawRow(row);
    }
    WriteSbigFile(path,
                  SbigHeader(compressed ? "ST-8 Compressed Image" : "ST-8 Image",
                             {"File_version = 3", "Width = " + std::to_string(image->width),
                              "Height = " + std::to_string(image->height), "End"}),
                  data);
}

// WriteDng returns false when the file cannot be opened or any scanline fails to write.
bool WriteDng(const std::string& path, uint32_t width, uint32_t height, bool linear, uint16_t orientation,
              const std::function<uint16_t(int x, int y, int c)>& sample)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    const uint16_t samples = linear ? 3 : 1;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0u);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, linear ? uint16_t(34892) : uint16_t(PHOTOMETRIC_CFA));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_MAKE, "Testmaker");
    TIFFSetField(t, TIFFTAG_MODEL, "Ramp");
    const uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Testmaker Ramp");
    if (!linear) {
        const uint16_t dim[2] = {2, 2};
        const uint8_t pattern[4] = {0, 1, 1, 2};
        TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim);
        TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    }
    const uint32_t white = 65535;
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
    const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21));
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    // The buffer holds one row with samples interleaved per pixel, as PLANARCONFIG_CONTIG
    // requires: index x * samples + c.
    std::vector<uint16_t> row(size_t(width) * samples);
    bool ok = true;
    // Writing stops at the first failed scanline; the file is still closed, and false is returned.
    for (uint32_t y = 0; y < height && ok; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < samples; ++c)
                row[x * samples + c] = sample(int(x), int(y), c);
        // libtiff returns 1 for a written scanline, so any other result counts as a failure.
        ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
    }
    TIFFClose(t);
    return ok;
}

}  // namespace testsupport
