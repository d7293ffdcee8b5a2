// Writes 16-bit grey and RGB TIFF files.
#include "engine/files/tiff_file.h"

#include "engine/files/replaced_file.h"

#include "engine/image/user_messages.h"

#include <tiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

bool WriteImage(TIFF* tif, bool lzw, const ImageHeader* image, const std::string& versionText)
{
    const int width = image->width, height = image->height, planes = image->nChannels;
    const std::string software = "Quarvex " + versionText;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height)) &&
              TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str()) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(planes == 1 ? 1 : 3)) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                           uint16_t(planes == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(lzw ? COMPRESSION_LZW : COMPRESSION_NONE)) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1)) &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0f) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0f) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    std::vector<uint16_t> row(size_t(width) * (planes == 1 ? 1 : 3));
    for (int y = 0; y < height && ok; ++y) {
        if (planes == 1) {
            std::memcpy(row.data(), Row16(image, y), size_t(width) * 2);
        } else {
            const uint16_t* r = Row16(image, y, 0);
            const uint16_t* g = Row16(image, y, 1);
            const uint16_t* b = Row16(image, y, 2);
            for (int x = 0; x < width; ++x) {
                row[size_t(x) * 3] = r[x];
                row[size_t(x) * 3 + 1] = g[x];
                row[size_t(x) * 3 + 2] = b[x];
            }
        }
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    return ok && TIFFFlush(tif) == 1;
}

}  // namespace

int SaveTIFF(const std::string& path, bool lzw, const ImageHeader* image, const std::string& versionText)
{
    if (!image || !image->imageData || image->depth != kDepth16U || image->width < 1 || image->height < 1 ||
        (image->nChannels != 1 && image->nChannels != 3))
        return 0;
    // The file is written under a fresh name beside the target and takes its name only when complete,
    // so a failed save never damages an existing file. A link is saved through to its target.
    const std::string target = ReplacedFile(path);
    std::string temp = target + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        ShowUserMessage("", path + " could not be created: " + std::strerror(errno), UserMessageKind::Error);
        return 0;
    }
    fchmod(fd, ReplacementMode(target));
    const int tiffFd = dup(fd);
    bool ok = false;
    if (tiffFd >= 0) {
        std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
        TIFF* tif = nullptr;
        if (options) {
            TIFFOpenOptionsSetErrorHandlerExtR(options.get(), QuietHandler, nullptr);
            TIFFOpenOptionsSetWarningHandlerExtR(options.get(), QuietHandler, nullptr);
            tif = TIFFFdOpenExt(tiffFd, temp.c_str(), "w", options.get());
        }
        if (tif) {
            ok = WriteImage(tif, lzw, image, versionText);
            TIFFClose(tif);  // closes tiffFd
        } else {
            close(tiffFd);
        }
    }
    ok = (close(fd) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        return 0;
    }
    return 1;
}
