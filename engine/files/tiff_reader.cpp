// Reads grey and RGB TIFF files into 16-bit images.
#include "engine/files/tiff_file.h"

#include "engine/files/regular_file.h"

#include "engine/image/user_messages.h"

#include <tiffio.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Largest single block libtiff may allocate for one file (a scanline or a strip).
constexpr tmsize_t kMaxTiffAlloc = 256 * 1024 * 1024;

struct ErrorSink {
    TiffErrorReport report;
};

// libtiff's error handler for one open file: never throws through the library, only records or
// shows the text, and tells the library the error is handled.
int OnTiffError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    const auto* sink = static_cast<const ErrorSink*>(user);
    if (sink->report == TiffErrorReport::Library) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        ShowUserMessage(module ? module : "", text, UserMessageKind::Error);
    }
    return 1;
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// True when every strip of an uncompressed file lies inside the file and the strips hold all rows.
bool StripsInsideFile(TIFF* tif, uint64_t fileSize, uint64_t neededBytes)
{
    const uint32_t strips = TIFFNumberOfStrips(tif);
    uint64_t total = 0;
    for (uint32_t s = 0; s < strips; ++s) {
        const uint64_t offset = TIFFGetStrileOffset(tif, s);
        const uint64_t count = TIFFGetStrileByteCount(tif, s);
        if (offset > fileSize || count > fileSize - offset)
            return false;
        total += count;
    }
    return strips > 0 && total >= neededBytes;
}

void ConvertRow(const uint8_t* in, int bits, int samples, int width, ImageHeader* img, int y)
{
    uint16_t* out[3];
    for (int c = 0; c < samples; ++c)
        out[c] = Row16(img, y, c);
    const size_t n = size_t(width);
    switch (bits) {
    case 8:
        for (size_t x = 0; x < n; ++x)
            for (int c = 0; c < samples; ++c)
                out[c][x] = uint16_t(in[x * samples + c] << 8);
        break;
    case 16: {
        for (size_t x = 0; x < n; ++x)
            for (int c = 0; c < samples; ++c) {
                uint16_t v;
                std::memcpy(&v, in + 2 * (x * samples + c), 2);
                out[c][x] = v;
            }
        break;
    }
    case 24:
        for (size_t x = 0; x < n; ++x)
            for (int c = 0; c < samples; ++c) {
                const uint8_t* b = in + 3 * (x * samples + c);
                out[c][x] = uint16_t(b[0] << 8 | b[1]);
            }
        break;
    case 32:
        for (size_t x = 0; x < n; ++x)
            for (int c = 0; c < samples; ++c) {
                uint32_t v;
                std::memcpy(&v, in + 4 * (x * samples + c), 4);
                out[c][x] = uint16_t(v >> 16);
            }
        break;
    }
}

ImageHeader* LoadTIFFBody(const std::string& path, const ReaderOptions& options)
{
    // Only a regular file is opened (a FIFO named so would block the open for ever), and libtiff
    // reads the descriptor that was checked.
    int64_t fileSize = 0;
    int fd = OpenRegularFile(path, &fileSize);

    ErrorSink sink{options.tiffErrors};
    std::unique_ptr<TIFFOpenOptions, OptionsFree> openOptions(TIFFOpenOptionsAlloc());
    if (!openOptions) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(openOptions.get(), OnTiffError, &sink);
    TIFFOpenOptionsSetWarningHandlerExtR(openOptions.get(), OnTiffWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(openOptions.get(), kMaxTiffAlloc);
    TiffPtr tif(fd >= 0 ? TIFFFdOpenExt(fd, path.c_str(), "rm", openOptions.get()) : nullptr);
    if (tif)
        fd = -1;  // closed with the TIFF
    else if (fd >= 0)
        ::close(fd);
    if (!tif) {
        if (options.tiffErrors == TiffErrorReport::Library)
            ShowUserMessage("", "Cannot load file: " + path);
        return nullptr;
    }

    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    uint16_t format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        return nullptr;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);

    if (samples != 1 && samples != 3) {
        ShowUserMessage("", "Only grayscale and RGB TIFF images are supported");
        return nullptr;
    }
    // Floating-point samples have no 16-bit form here: their bit patterns are no image.
    if (format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_COMPLEXIEEEFP) {
        ShowUserMessage("", "Floating-point TIFF images are not supported");
        return nullptr;
    }
    if (TIFFIsTiled(tif.get()) || (samples == 3 && planar != PLANARCONFIG_CONTIG))
        return nullptr;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return nullptr;
    if (width < 1 || height < 1 || width > uint32_t(INT_MAX) || height > uint32_t(INT_MAX))
        return nullptr;

    // The conversion reads width x samples samples from each scanline: the scanline must hold them.
    const uint64_t rowBytes = uint64_t(width) * samples * (bits / 8);
    const tmsize_t scanline = TIFFScanlineSize(tif.get());
    if (scanline <= 0 || uint64_t(scanline) < rowBytes)
        return nullptr;
    // Uncompressed rows must be in the file before anything is allocated for them; compressed rows
    // are decoded into an uncleared record, so memory is only used as rows arrive.
    const bool uncompressed = compression == COMPRESSION_NONE;
    if (uncompressed && !StripsInsideFile(tif.get(), uint64_t(fileSize), uint64_t(scanline) * height))
        return nullptr;

    ImagePtr img(NewImage16(int(width), int(height), samples, uncompressed));
    if (!img)
        return nullptr;
    std::unique_ptr<uint8_t, void (*)(void*)> buf(static_cast<uint8_t*>(_TIFFmalloc(scanline)), _TIFFfree);
    if (!buf)
        return nullptr;
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif.get(), buf.get(), y, 0) < 0)
            return nullptr;
        ConvertRow(buf.get(), bits, samples, int(width), img.get(), int(y));
    }
    return img.release();
}

}  // namespace

ImageHeader* LoadTIFF(const std::string& path, const ReaderOptions& options)
{
    try {
        return LoadTIFFBody(path, options);
    } catch (...) {
        return nullptr;  // an allocation failure: the file is not loaded
    }
}
