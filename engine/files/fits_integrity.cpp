// Checks of a FITS file's structure, made before any pixel is read.
#include "engine/files/fits_integrity.h"

#include "engine/files/header_cards.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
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

// The tiles of a compressed image: its axes and tile sizes (ZNAXISn, ZTILEn; a tile is one row of
// the image where ZTILEn are absent), and the pixels of the tile in table row `row` (1-based): the
// tiles cover the image axis by axis, the first axis fastest, the last tiles of an axis cut short.
struct Tiling {
    std::vector<LONGLONG> axes, tile;

    bool Read(fitsfile* f, LONGLONG rows)
    {
        LONGLONG naxis = 0;
        if (!KeyOr(f, "ZNAXIS", 0, naxis) || naxis < 1 || naxis > kMaxAxes)
            return false;
        uint64_t tiles = 1;
        for (int i = 1; i <= naxis; ++i) {
            char key[32];
            LONGLONG n = 0, t = 0;
            std::snprintf(key, sizeof key, "ZNAXIS%d", i);
            if (!KeyOr(f, key, -1, n) || n < 1)
                return false;
            std::snprintf(key, sizeof key, "ZTILE%d", i);
            if (!KeyOr(f, key, i == 1 ? n : 1, t) || t < 1)
                return false;
            axes.push_back(n);
            tile.push_back(t);
            if (!Multiply(tiles, uint64_t((n + t - 1) / t), tiles))
                return false;
        }
        return tiles == uint64_t(rows);
    }

    // The size of that tile along axis `axis` (0-based; 1 beyond the image's axes).
    uint64_t Extent(LONGLONG row, size_t axis) const
    {
        uint64_t index = uint64_t(row - 1);
        for (size_t i = 0; i < axes.size(); ++i) {
            const uint64_t count = uint64_t((axes[i] + tile[i] - 1) / tile[i]);
            const uint64_t at = index % count;
            index /= count;
            if (i == axis)
                return uint64_t(std::min<LONGLONG>(tile[i], axes[i] - LONGLONG(at) * tile[i]));
        }
        return 1;
    }

    uint64_t Pixels(LONGLONG row) const
    {
        uint64_t index = uint64_t(row - 1), pixels = 1;
        for (size_t i = 0; i < axes.size(); ++i) {
            const uint64_t count = uint64_t((axes[i] + tile[i] - 1) / tile[i]);
            const uint64_t at = index % count;
            index /= count;
            pixels *= uint64_t(std::min<LONGLONG>(tile[i], axes[i] - LONGLONG(at) * tile[i]));
        }
        return pixels;
    }
};

// A big-endian 32-bit integer at p.
int32_t BigEndian32(const unsigned char* p)
{
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

// Whether an H-compressed tile stream starts with its magic code and states the size of its tile
// (`rows` x `columns`; the stream's nx counts rows, its ny columns): the decoder fills nx x ny
// samples of a buffer sized for the tile, and a tile that it fills only in part would read with
// samples the file does not hold.
bool HcompressHeaderFits(const std::vector<unsigned char>& bytes, uint64_t rows, uint64_t columns,
                         uint64_t tilePixels)
{
    // magic (2 bytes), nx, ny, scale (4 each), sum of all pixels (8), bit planes (3)
    if (bytes.size() < 25 || bytes[0] != 0xDD || bytes[1] != 0x99)
        return false;
    const int32_t nx = BigEndian32(&bytes[2]), ny = BigEndian32(&bytes[6]);
    return nx > 0 && ny > 0 && uint64_t(nx) == rows && uint64_t(ny) == columns && rows * columns == tilePixels;
}

// Whether a RICE tile stream decodes into `pixels` samples without reading past its end. The walk
// takes the bits exactly as the library's decoder takes them (which checks the end only after each
// block of pixels, so a damaged stream would have it read on past the buffer): the first sample
// in `bytepix` bytes, then per block of `blockSize` pixels a code of fsBits bits, and by it no
// more bits (every difference 0), each difference in full (bBits bits), or each as a run of zero
// bits, a one bit and fs further bits.
bool RiceStreamFits(const std::vector<unsigned char>& bytes, uint64_t pixels, int blockSize, int bytepix)
{
    const int fsBits = bytepix == 1 ? 3 : bytepix == 2 ? 4 : 5;
    const int fsMax = bytepix == 1 ? 6 : bytepix == 2 ? 14 : 25;
    const int bBits = bytepix == 1 ? 8 : bytepix == 2 ? 16 : 32;
    const int firstBytes = bytepix == 1 || bytepix == 2 ? bytepix : 4;
    if (blockSize < 1)
        return false;
    size_t at = size_t(firstBytes);
    auto next = [&](uint64_t& byte) {
        if (at >= bytes.size())
            return false;
        byte = bytes[at++];
        return true;
    };
    uint64_t b = 0;
    if (!next(b))
        return false;
    int nbits = 8;
    for (uint64_t i = 0; i < pixels;) {
        nbits -= fsBits;
        while (nbits < 0) {
            uint64_t byte = 0;
            if (!next(byte))
                return false;
            b = (b << 8) | byte;
            nbits += 8;
        }
        const int fs = int(b >> nbits) - 1;
        b &= (uint64_t(1) << nbits) - 1;
        const uint64_t end = std::min(pixels, i + uint64_t(blockSize));
        if (fs < 0) {
            i = end;
        } else if (fs == fsMax) {
            for (; i < end; ++i) {
                int k = bBits - nbits;
                for (k -= 8; k >= 0; k -= 8)
                    if (!next(b))
                        return false;
                if (nbits > 0) {
                    if (!next(b))
                        return false;
                    b &= (uint64_t(1) << nbits) - 1;
                } else {
                    b = 0;
                }
            }
        } else if (fs > fsMax) {
            return false;
        } else {
            for (; i < end; ++i) {
                while (b == 0) {
                    nbits += 8;
                    if (!next(b))
                        return false;
                }
                // bits up to and including the highest one bit of b (b is not 0 here)
                const int top = 64 - __builtin_clzll(b);
                const int zeros = nbits - top;
                nbits -= zeros + 1;
                b ^= uint64_t(1) << nbits;
                nbits -= fs;
                while (nbits < 0) {
                    uint64_t byte = 0;
                    if (!next(byte))
                        return false;
                    b = (b << 8) | byte;
                    nbits += 8;
                }
                b &= (uint64_t(1) << nbits) - 1;
            }
        }
    }
    return true;
}

// Whether the library's PLIO decoder reads only words of this line list: its header (words 1 to
// 5, 1-based) names the first and the last word of the list, and an opcode 1 reads the word after
// it.
bool PlioStreamFits(const std::vector<short>& words)
{
    const auto word = [&words](int64_t i) { return int64_t(words[size_t(i - 1)]); };
    if (words.size() < 5)
        return false;
    int64_t last = 0, first = 0;
    if (word(3) > 0) {
        last = word(3);
        first = 4;
    } else {
        last = (word(5) << 15) + word(4);
        first = word(2) + 1;
    }
    if (last <= 0)
        return true;  // an empty list: nothing is read
    if (first < 1 || last > int64_t(words.size()))
        return false;
    bool skip = false;
    for (int64_t ip = first; ip <= last; ++ip) {
        if (skip) {
            skip = false;
            continue;
        }
        if (word(ip) / 4096 == 1) {
            if (ip + 1 > last)
                return false;
            skip = true;
        }
    }
    return true;
}

// One header as its cards state it, read from the file's bytes: keyword -> value text (comment
// and quotes kept), and the header's length in whole blocks. False when no END card comes before
// the file ends (`keys` then holds the cards up to there).
bool ReadRawHeader(int fd, int64_t fileSize, int64_t offset, std::multimap<std::string, std::string>& keys,
                   int64_t& length)
{
    constexpr int64_t kBlock = 2880;
    keys.clear();
    char block[kBlock];
    // A last block cut short is read as far as it goes (the library takes it so too).
    for (length = 0; offset + length < fileSize; length += kBlock) {
        const int64_t want = std::min<int64_t>(kBlock, fileSize - offset - length);
        std::memset(block, ' ', sizeof block);
        if (::pread(fd, block, size_t(want), off_t(offset + length)) != ssize_t(want))
            return false;
        for (int c = 0; c < kBlock; c += 80) {
            // The keyword as the library names it: up to the first blank of the first 8 bytes.
            std::string key(block + c, 8);
            key.erase(std::min(key.find(' '), key.size()));
            if (key == "END") {
                length += kBlock;
                return true;
            }
            if (block[c + 8] == '=')  // the library takes a value also without the blank after '='
                keys.emplace(key, std::string(block + c + 9, 71));
            else if (!key.empty())
                keys.emplace(key, std::string(1, '\x01'));  // a name without a value: no plain value
        }
    }
    return false;
}

// Whether a value text is one the library reads: a quoted string closed within the card, or a
// logical or a number (D exponents included) ending at a blank, a '/' or the card's end. Whatever
// follows the value is its comment, with or without the '/'.
bool PlainValue(const std::string& text)
{
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return true;
    if (text[start] == '\'') {
        // a quote inside the text is doubled
        for (size_t end = start + 1; end < text.size(); ++end) {
            if (text[end] == '\'') {
                if (end + 1 < text.size() && text[end + 1] == '\'')
                    ++end;
                else
                    return true;
            }
        }
        return false;
    }
    // The library takes the value up to the first blank or '/'.
    const size_t tokenEnd = std::min(text.find_first_of(" /", start), text.size());
    if (tokenEnd == start + 1 && (text[start] == 'T' || text[start] == 'F'))
        return true;
    size_t numberEnd = 0;
    const std::string token = text.substr(start, tokenEnd - start);
    HeaderNumber(token, &numberEnd);
    return numberEnd > 0 && numberEnd == token.size();
}

// Whether the library reads `key` as part of an HDU's structure: the layout keywords of every HDU,
// the column keywords of a table, the image keywords of a tile-compressed one.
bool StructuralKey(const std::string& key, bool table, bool compressed)
{
    static const char* const kLayout[] = {"SIMPLE", "XTENSION", "BITPIX", "PCOUNT", "GCOUNT", "EXTEND",
                                          "BSCALE", "BZERO",    "BLANK",  "GROUPS"};
    for (const char* k : kLayout)
        if (key == k)
            return true;
    if (key.compare(0, 5, "NAXIS") == 0 || (compressed && key[0] == 'Z'))
        return true;
    if (!table)
        return false;
    if (key == "TFIELDS" || key == "THEAP")
        return true;
    static const char* const kColumn[] = {"TTYPE", "TFORM", "TUNIT", "TSCAL", "TZERO", "TNULL", "TDISP", "TDIM", "TBCOL"};
    for (const char* k : kColumn) {
        const size_t n = std::strlen(k);
        if (key.compare(0, n, k) == 0 && key.size() > n &&
            key.find_first_not_of("0123456789", n) == std::string::npos)
            return true;
    }
    return false;
}

// The first card of `key` (the one the library reads), or the end.
std::multimap<std::string, std::string>::const_iterator First(const std::multimap<std::string, std::string>& keys,
                                                              const std::string& key)
{
    const auto it = keys.lower_bound(key);
    return it != keys.end() && it->first == key ? it : keys.end();
}

}  // namespace

bool HeaderParses(int fd, int64_t fileSize, int64_t offset)
{
    std::multimap<std::string, std::string> keys;  // a keyword may come more than once
    int64_t length = 0;
    // A header without END is checked as far as it goes: the library takes in its structural
    // keywords before it looks for the end.
    ReadRawHeader(fd, fileSize, offset, keys, length);
    // A count the header may leave out, but where it states one (in every card of that name), a
    // number of at least 1.
    auto atLeastOne = [&keys](const std::string& key) {
        const auto [from, to] = keys.equal_range(key);
        for (auto it = from; it != to; ++it) {
            const std::string& text = it->second;
            const size_t start = text.find_first_not_of(' ');
            if (start == std::string::npos ||
                !(std::isdigit(static_cast<unsigned char>(text[start])) || text[start] == '+' || text[start] == '.'))
                return false;
            if (!(HeaderNumber(text.substr(start)) >= 1))
                return false;
        }
        return true;
    };
    const auto image = First(keys, "ZIMAGE");
    const bool compressed = image != keys.end() && image->second.find_first_not_of(' ') != std::string::npos &&
                            image->second[image->second.find_first_not_of(' ')] == 'T';
    const auto extension = First(keys, "XTENSION");
    const bool table = extension != keys.end() && extension->second.find("TABLE") != std::string::npos;
    // The library copies the structural values it reads into fixed buffers, also the text of one
    // it cannot read: each must be a plain value.
    for (const auto& [key, value] : keys)
        if (!key.empty() && StructuralKey(key, table, compressed) && !PlainValue(value))
            return false;
    if (compressed) {
        // It divides by the tile sizes and steps through the image by them, and walks a RICE tile
        // in blocks of BLOCKSIZE pixels: none of them may be below 1.
        if (!atLeastOne("ZNAXIS"))
            return false;
        for (int i = 1; i <= 9; ++i)
            if (!atLeastOne("ZNAXIS" + std::to_string(i)) || !atLeastOne("ZTILE" + std::to_string(i)))
                return false;
        for (int i = 1; i <= 9; ++i) {
            const auto [from, to] = keys.equal_range("ZNAME" + std::to_string(i));
            for (auto name = from; name != to; ++name)
                if (name->second.find("'BLOCKSIZE") != std::string::npos && !atLeastOne("ZVAL" + std::to_string(i)))
                    return false;
        }
    }
    return true;
}

bool CountHdus(fitsfile* f, int fd, int64_t fileSize, int& count)
{
    count = 1;
    bool sound = true;
    for (int status = 0; count < 100000;) {
        // The next header starts where the library puts it: at the end of this HDU's data.
        LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
        fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status);
        char first[8] = {};
        if (status != 0 || dataEnd >= fileSize || ::pread(fd, first, sizeof first, off_t(dataEnd)) != ssize_t(sizeof first) ||
            std::memcmp(first, "XTENSION", sizeof first) != 0)
            break;  // no further HDU: the library stops here too
        if (!HeaderParses(fd, fileSize, dataEnd)) {
            sound = false;
            break;
        }
        fits_movabs_hdu(f, count + 1, nullptr, &status);
        if (status != 0)
            break;
        ++count;
    }
    int back = 0;
    fits_movabs_hdu(f, 1, nullptr, &back);
    fits_clear_errmsg();
    return sound && back == 0;
}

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
        char key[32];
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

    // The method as the library took it from the header, so that the tiles it will decode are the
    // tiles checked here.
    if (!f->Fptr)
        return false;
    const int method = f->Fptr->compress_type;
    const bool gzipTiles = method == GZIP_1 || method == GZIP_2;
    const bool hcompressTiles = method == HCOMPRESS_1;
    const bool plioTiles = method == PLIO_1;
    const bool riceTiles = method == RICE_1;
    int columns = 0;
    fits_get_num_cols(f, &columns, &status);
    Tiling tiling;
    if (status != 0 || columns < 1 || !tiling.Read(f, rows))
        return false;

    const int blockSize = f->Fptr->rice_blocksize;
    const int bytepix = f->Fptr->rice_bytepix;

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
        // The columns the library decodes: the ones it found when it took in the header.
        const bool tiles = c == f->Fptr->cn_compressed;
        const bool gzip = c == f->Fptr->cn_gzip_data || (gzipTiles && tiles);
        const bool hcompress = hcompressTiles && tiles;
        const bool rice = riceTiles && tiles;
        const bool plio = plioTiles && tiles;
        for (LONGLONG row = 1; row <= rows; ++row) {
            LONGLONG count = 0, offset = 0;
            fits_read_descriptll(f, c, row, &count, &offset, &status);
            uint64_t bytes = 0;
            if (status != 0 || count < 0 || offset < 0 || !Multiply(uint64_t(count), uint64_t(elementBytes), bytes) ||
                uint64_t(offset) > heapBytes || bytes > heapBytes - uint64_t(offset))
                return false;
            // A tile stored as it is must fit its tile: the library reads it into a tile's buffer.
            if (c == f->Fptr->cn_uncompressed && uint64_t(count) > tiling.Pixels(row))
                return false;
            if ((!gzip && !hcompress && !rice && !plio) || count == 0)
                continue;
            if (plio) {
                if (elementBytes != 2 || count > INT32_MAX)
                    return false;
                std::vector<short> words(static_cast<size_t>(count));
                int anynul = 0;
                fits_read_col(f, TSHORT, c, row, 1, count, nullptr, words.data(), &anynul, &status);
                if (status != 0 || !PlioStreamFits(words))
                    return false;
                continue;
            }
            if (elementBytes != 1 || bytes > UINT32_MAX)
                return false;
            stream.resize(size_t(bytes));
            int anynul = 0;
            fits_read_col(f, TBYTE, c, row, 1, count, nullptr, stream.data(), &anynul, &status);
            // The decoder expands a tile into at most its pixels times the widest sample.
            const uint64_t pixels = tiling.Pixels(row);
            if (status != 0 || (gzip && !GzipStreamEnds(stream, pixels * 8)) ||
                (hcompress && !HcompressHeaderFits(stream, tiling.Extent(row, 1), tiling.Extent(row, 0), pixels)) ||
                (rice && !RiceStreamFits(stream, pixels, blockSize, bytepix)))
                return false;
        }
    }
    return true;
}
