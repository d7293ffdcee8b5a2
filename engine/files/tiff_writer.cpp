// Writes 16-bit grey and RGB TIFF files.
#include "engine/files/tiff_file.h"

#include "engine/files/replaced_file.h"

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

// Serves as both error and warning handler: it shows and records nothing, and returning 1 tells
// libtiff the message is handled. Failures reach the caller through return values and the errors
// the file procs record.
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// The library reads and writes the new file through these, so that a failed write is known with
// its cause. The handle is the file being written.
FileReplacement* FileOf(thandle_t h) { return static_cast<FileReplacement*>(h); }

// Fills buf with up to size bytes, retrying reads cut short by a signal. A read error records its
// errno on the file and gives -1, and end of file gives the shorter count read so far.
tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size)
{
    char* p = static_cast<char*>(buf);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(FileOf(h)->fd(), p + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            FileOf(h)->WriteFailed(errno);
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// The file's Write reports only success, so libtiff is told size bytes for a full write and -1 for
// any failure, whose cause the file keeps.
tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t size)
{
    return FileOf(h)->Write(buf, size_t(size)) ? size : -1;
}

// A failed lseek records its errno on the file and gives toff_t(-1).
toff_t SeekProc(thandle_t h, toff_t offset, int whence)
{
    const off_t at = ::lseek(FileOf(h)->fd(), off_t(offset), whence);
    if (at < 0) {
        FileOf(h)->WriteFailed(errno);
        return toff_t(-1);
    }
    return toff_t(at);
}

int CloseProc(thandle_t) { return 0; }  // the file is closed by its owner

// Reports 0 when fstat fails.
toff_t SizeProc(thandle_t h)
{
    struct stat st {};
    return ::fstat(FileOf(h)->fd(), &st) == 0 ? toff_t(st.st_size) : 0;
}

// Mapping is always declined, so libtiff reads only through ReadProc; the open mode's m flag asks
// the same.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// All tags are set before the first scanline, since libtiff fixes the layout from them. The &&
// chain stops at the first tag the library rejects, and ok then skips the row loop.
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
    // One interleaved scanline: width samples for grey, width x 3 for colour, e.g. 640 RGB pixels
    // give 1920 samples or 3840 bytes.
    std::vector<uint16_t> row(size_t(width) * (planes == 1 ? 1 : 3));
    for (int y = 0; y < height && ok; ++y) {
        if (planes == 1) {
            std::memcpy(row.data(), Row16(image, y), size_t(width) * 2);
        } else {
            // Colour rows are interleaved as R, G, B from planes 0, 1 and 2.
            const uint16_t* r = Row16(image, y, 0);
            const uint16_t* g = Row16(image, y, 1);
            const uint16_t* b = Row16(image, y, 2);
            for (int x = 0; x < width; ++x) {
                row[size_t(x) * 3] = r[x];
                row[size_t(x) * 3 + 1] = g[x];
                row[size_t(x) * 3 + 2] = b[x];
            }
        }
        // Rows go top to bottom, one per strip, and the loop ends at the first row libtiff does
        // not accept.
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    // Flush writes the remaining data and the directory, so a failure there is still a failed
    // write.
    return ok && TIFFFlush(tif) == 1;
}

}  // namespace

int SaveTIFF(const std::string& path, bool lzw, const ImageHeader* image, const std::string& versionText,
             SaveFailure* failure)
{
    // Anything but a 16-bit image of one or three planes with pixel data and a positive size is
    // refused before any file is touched.
    if (!image || !image->imageData || image->depth != kDepth16U || image->width < 1 || image->height < 1 ||
        (image->nChannels != 1 && image->nChannels != 3)) {
        if (failure)
            *failure = SaveFailure{"check", "There is no 16-bit grey or colour image to save as " + path + "."};
        return 0;
    }
    // The file is written under a fresh name beside the target and takes its name only when complete,
    // so a failed save never damages an existing file. A link is saved through to its target.
    FileReplacement file(path);
    if (file.ok()) {
        std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
        TIFF* tif = nullptr;
        if (options) {
            TIFFOpenOptionsSetErrorHandlerExtR(options.get(), QuietHandler, nullptr);
            TIFFOpenOptionsSetWarningHandlerExtR(options.get(), QuietHandler, nullptr);
            // The replacement is the handle the procs receive, so it must outlive the TIFF;
            // TIFFClose below runs while it is still in scope.
            tif = TIFFClientOpenExt(path.c_str(), "wm", &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                    MapProc, UnmapProc, options.get());
        }
        if (!tif) {
            file.Failed("write", "Cannot write " + path + ": out of memory.");
        } else {
            const bool written = WriteImage(tif, lzw, image, versionText);
            // Closed before Commit so the library has finished with the file when it takes the
            // target's name.
            TIFFClose(tif);
            // A failure the library found on its own (no file error behind it) is still one.
            if (!written)
                file.Failed("write", "Cannot write " + path + ": the TIFF library refused the image.");
        }
    }
    // Commit runs even when setup or writing failed; a false result hands the recorded failure to
    // the caller.
    if (!file.Commit()) {
        if (failure)
            *failure = file.failure();
        return 0;
    }
    return 1;
}
