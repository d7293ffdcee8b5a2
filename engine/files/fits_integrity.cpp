// Checks of a FITS file's structure and checksums, made before any pixel is read.
#include "engine/files/fits_integrity.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// Most axes an HDU may declare (the standard's limit).
constexpr int kMaxAxes = 999;
// Largest byte count the checks work with; anything above is more than any file holds.
constexpr uint64_t kHuge = uint64_t(1) << 62;

// An integer keyword of the current HDU as the header states it (for a tile-compressed image the
// table's own keyword, not the image's); `fallback` when the HDU has no such card.
bool KeyOr(fitsfile* f, const char* key, LONGLONG fallback, LONGLONG& value)
{
    int status = 0;
    value = fallback;
    fits_read_key_lnglng(f, key, &value, nullptr, &status);
    if (status == KEY_NO_EXIST) {
        fits_clear_errmsg();
        value = fallback;
        return true;
    }
    return status == 0;
}

// a x b, or false when it would pass kHuge.
bool Multiply(uint64_t a, uint64_t b, uint64_t& out)
{
    if (a != 0 && b > kHuge / a)
        return false;
    out = a * b;
    return true;
}

// Bytes of one element of a variable-length column of the given (negative) type code.
int ElementBytes(int typecode)
{
    switch (typecode < 0 ? -typecode : typecode) {
    case TBYTE:
    case TSBYTE:
    case TLOGICAL:
        return 1;
    case TSHORT:
    case TUSHORT:
        return 2;
    case TINT32BIT:
    case TFLOAT:
        return 4;
    case TLONGLONG:
    case TDOUBLE:
        return 8;
    default:
        return 0;
    }
}

// Whether `bytes` hold exactly one gzip stream (trailing bytes allowed) that expands to at most
// `limit` bytes. The library's decoder grows its buffer for as long as a stream has not ended, so a
// stream cut short or one that expands without end must not reach it.
bool GzipStreamEnds(const std::vector<unsigned char>& bytes, uint64_t limit)
{
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return false;
    std::vector<unsigned char> sink(64 * 1024);
    z.next_in = const_cast<unsigned char*>(bytes.data());
    z.avail_in = uInt(bytes.size());
    bool ended = false;
    for (;;) {
        z.next_out = sink.data();
        z.avail_out = uInt(sink.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (uint64_t(z.total_out) > limit)
            break;
        if (rc == Z_STREAM_END) {
            ended = true;
            break;
        }
        // Z_BUF_ERROR: no progress is possible (the input ran out); anything else is a damaged stream.
        if (rc != Z_OK)
            break;
    }
    inflateEnd(&z);
    return ended;
}

}  // namespace

bool DeclaredDataInFile(fitsfile* f, int64_t fileSize)
{
    LONGLONG bitpix = 0, naxis = 0, pcount = 0, gcount = 1;
    if (!KeyOr(f, "BITPIX", 0, bitpix) || !KeyOr(f, "NAXIS", 0, naxis) || !KeyOr(f, "PCOUNT", 0, pcount) ||
        !KeyOr(f, "GCOUNT", 1, gcount))
        return false;
    if (naxis < 0 || naxis > kMaxAxes || pcount < 0 || gcount < 0 || bitpix == 0 || bitpix < -64 || bitpix > 64)
        return false;
    uint64_t elements = naxis > 0 ? 1 : 0;
    for (int i = 1; i <= naxis; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "NAXIS%d", i);
        LONGLONG n = 0;
        if (!KeyOr(f, key, -1, n) || n < 0 || !Multiply(elements, uint64_t(n), elements))
            return false;
    }
    uint64_t bytes = 0;
    if (elements + uint64_t(pcount) > kHuge ||
        !Multiply(uint64_t(bitpix < 0 ? -bitpix : bitpix) / 8, elements + uint64_t(pcount), bytes) ||
        !Multiply(bytes, uint64_t(gcount), bytes))
        return false;
    int status = 0;
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status);
    if (status != 0 || dataStart < 0 || fileSize < 0)
        return false;
    return uint64_t(dataStart) <= uint64_t(fileSize) && bytes <= uint64_t(fileSize) - uint64_t(dataStart);
}

bool EveryHduWhole(fitsfile* f, int hduCount, int64_t fileSize, int fd)
{
    int status = 0;
    bool whole = hduCount >= 1;
    if (whole)
        fits_movabs_hdu(f, hduCount, nullptr, &status);
    whole = whole && status == 0 && DeclaredDataInFile(f, fileSize);
    if (whole) {
        LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
        fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status);
        // What follows the last HDU: nothing, padding, or a header the library could not read.
        char next[8] = {};
        whole = status == 0 && (dataEnd >= fileSize || ::pread(fd, next, sizeof next, off_t(dataEnd)) != ssize_t(sizeof next) ||
                                std::memcmp(next, "XTENSION", sizeof next) != 0);
    }
    int back = 0;
    fits_movabs_hdu(f, 1, nullptr, &back);
    fits_clear_errmsg();
    return whole && back == 0;
}

bool CompressedTilesSound(fitsfile* f)
{
    int status = 0;
    if (!fits_is_compressed_image(f, &status))
        return status == 0;
    LONGLONG rowBytes = 0, rows = 0, pcount = 0, theap = 0;
    if (!KeyOr(f, "NAXIS1", 0, rowBytes) || !KeyOr(f, "NAXIS2", 0, rows) || !KeyOr(f, "PCOUNT", 0, pcount) ||
        rowBytes < 0 || rows < 0 || pcount < 0)
        return false;
    uint64_t tableBytes = 0;
    if (!Multiply(uint64_t(rowBytes), uint64_t(rows), tableBytes) || !KeyOr(f, "THEAP", LONGLONG(tableBytes), theap) ||
        theap < LONGLONG(tableBytes) || uint64_t(theap) > tableBytes + uint64_t(pcount))
        return false;
    const uint64_t heapBytes = tableBytes + uint64_t(pcount) - uint64_t(theap);

    // Which columns hold gzip streams.
    char method[FLEN_VALUE] = "";
    fits_read_key_str(f, "ZCMPTYPE", method, nullptr, &status);
    if (status != 0)
        return false;
    const bool gzipTiles = std::strncmp(method, "GZIP_1", 6) == 0 || std::strncmp(method, "GZIP_2", 6) == 0;
    int columns = 0;
    fits_get_num_cols(f, &columns, &status);
    if (status != 0 || columns < 1)
        return false;
    // The tile size the decoder expands a stream into: pixels times the widest sample.
    const FITSfile* file = f->Fptr;
    if (!file || file->maxtilelen < 1)
        return false;
    uint64_t tileLimit = 0;
    if (!Multiply(uint64_t(file->maxtilelen), 8, tileLimit))
        return false;

    std::vector<unsigned char> stream;
    for (int c = 1; c <= columns; ++c) {
        int typecode = 0;
        LONGLONG repeat = 0, width = 0;
        fits_get_coltypell(f, c, &typecode, &repeat, &width, &status);
        if (status != 0)
            return false;
        if (typecode >= 0)
            continue;  // a fixed column lies in the rows, which are inside the file
        const int elementBytes = ElementBytes(typecode);
        if (elementBytes == 0)
            return false;
        char name[FLEN_VALUE] = "";
        char key[16];
        std::snprintf(key, sizeof key, "TTYPE%d", c);
        fits_read_key_str(f, key, name, nullptr, &status);
        if (status == KEY_NO_EXIST)
            status = 0;
        fits_clear_errmsg();
        const bool gzip = std::strcmp(name, "GZIP_COMPRESSED_DATA") == 0 ||
                          (gzipTiles && std::strcmp(name, "COMPRESSED_DATA") == 0);
        for (LONGLONG row = 1; row <= rows; ++row) {
            LONGLONG count = 0, offset = 0;
            fits_read_descriptll(f, c, row, &count, &offset, &status);
            uint64_t bytes = 0;
            if (status != 0 || count < 0 || offset < 0 || !Multiply(uint64_t(count), uint64_t(elementBytes), bytes) ||
                uint64_t(offset) > heapBytes || bytes > heapBytes - uint64_t(offset))
                return false;
            if (!gzip || count == 0)
                continue;
            if (elementBytes != 1 || bytes > UINT32_MAX)
                return false;
            stream.resize(size_t(bytes));
            int anynul = 0;
            fits_read_col(f, TBYTE, c, row, 1, count, nullptr, stream.data(), &anynul, &status);
            if (status != 0 || !GzipStreamEnds(stream, tileLimit))
                return false;
        }
    }
    return true;
}

bool ChecksumsMatch(fitsfile* f)
{
    int status = 0, dataOk = 0, hduOk = 0;
    fits_verify_chksum(f, &dataOk, &hduOk, &status);
    fits_clear_errmsg();
    return status == 0 && dataOk >= 0 && hduOk >= 0;
}
