// Reads a FITS file into a 16-bit image and keeps its header cards in g_HeaderCards.
#include "engine/files/fits_file.h"
#include "engine/files/file_descriptor.h"
#include "engine/files/fits_integrity.h"
#include "engine/files/image_scale.h"
#include "engine/files/local_time.h"
#include "engine/files/regular_file.h"

#include "engine/image/user_messages.h"
#include "engine/image/c_number.h"
#include "engine/image/saturating_cast.h"

#include <fitsio.h>
// The library's own conversions of samples to int, which its header declares without C linkage.
extern "C" {
#include <fitsio2.h>
}

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

// Longest first line kept from a file: the check needs six characters, and a FITS header has no line
// feeds, so this bounds what is read from a binary file.
constexpr size_t kFirstLineLimit = 4096;

// Most axes an image may have. The library takes a first-pixel coordinate for every axis the image
// has, so each first-pixel array holds this many (the axes beyond the third stay at 1).
constexpr int kMaxAxes = 9;

// The file's first text line (up to the first line feed, at most kFirstLineLimit bytes) and the
// file's size, read through `fd`, which stays open; false when it cannot be read.
bool ReadFirstLine(int fd, std::string& line)
{
    const int own = ::dup(fd);
    if (own < 0)
        return false;
    FILE* f = ::fdopen(own, "rb");
    if (!f) {
        ::close(own);
        return false;
    }
    line.clear();
    char buf[4096];
    bool ok = true;
    while (line.size() < kFirstLineLimit) {
        const size_t want = std::min(sizeof buf, kFirstLineLimit - line.size());
        const size_t got = std::fread(buf, 1, want, f);
        const char* nl = static_cast<const char*>(std::memchr(buf, '\n', got));
        line.append(buf, nl ? size_t(nl - buf) : got);
        if (nl || got < want) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return ok;
}

// Whether the current HDU declares no data: no axes, or an axis of length 0.
bool HoldsNoData(fitsfile* f)
{
    int status = 0, naxis = 0;
    long axes[kMaxAxes] = {};
    fits_get_img_dim(f, &naxis, &status);
    if (status != 0 || naxis < 0 || naxis > kMaxAxes)
        return false;
    fits_get_img_size(f, naxis, axes, &status);
    if (status != 0)
        return false;
    for (int i = 0; i < naxis; ++i)
        if (axes[i] == 0)
            return true;
    return naxis == 0;
}

// Whether HDU `hdu` is an image (tile-compressed images count), and with `withData` one that
// declares data; the file is left at HDU 1 either way.
bool HduIsImage(fitsfile* f, int hdu, bool withData)
{
    int status = 0, type = -1;
    fits_movabs_hdu(f, hdu, &type, &status);
    const bool image = status == 0 && type == IMAGE_HDU && !(withData && HoldsNoData(f));
    int back = 0;
    fits_movabs_hdu(f, 1, nullptr, &back);
    fits_clear_errmsg();
    return image && back == 0;
}

// The HDU whose image is read (the first of three colour planes when `colour`): three image
// extensions after the primary give colour; two HDUs give the extension's image when it is an
// image and the primary is not (with `hduTypeDecides` false, whatever the primary is); a primary
// without data gives the first image extension holding data. Everything else reads the primary.
// The file is left at HDU 1.
int ImageHdu(fitsfile* f, int hduCount, int primaryType, bool hduTypeDecides, bool& colour)
{
    colour = hduCount == 4 && HduIsImage(f, 2, false) && HduIsImage(f, 3, false) && HduIsImage(f, 4, false);
    if (colour)
        return 2;
    if (hduCount == 2 && (!hduTypeDecides || primaryType != IMAGE_HDU) && HduIsImage(f, 2, false))
        return 2;
    if (hduCount >= 2 && HoldsNoData(f))
        for (int hdu = 2; hdu <= hduCount; ++hdu)
            if (HduIsImage(f, hdu, true))
                return hdu;
    return 1;
}

// Where one plane of the image comes from: the HDU, the plane in that HDU's third axis, and the
// HDU's own BZERO as the offset rule takes it (-1: none).
struct PlaneSource {
    int hdu;
    long plane;
    int bzero;
};

// The cards of the current HDU as texts, END excluded. A tile-compressed image gives the header of
// the image it holds, as the library restores it, not the cards of the table that stores it.
bool ReadHduCards(fitsfile* f, std::vector<std::string>& out)
{
    out.clear();
    int status = 0;
    char card[FLEN_CARD];
    if (fits_is_compressed_image(f, &status)) {
        char* text = nullptr;
        int count = 0;
        fits_convert_hdr2str(f, 0, nullptr, 0, &text, &count, &status);
        if (status == 0 && text) {
            const size_t length = std::strlen(text);
            for (int i = 0; i < count && size_t(i) * 80 < length; ++i) {
                std::string c(text + size_t(i) * 80, std::min<size_t>(80, length - size_t(i) * 80));
                if (c.compare(0, 3, "END") == 0 && c.find_first_not_of(' ', 3) == std::string::npos)
                    break;
                c.erase(c.find_last_not_of(' ') + 1);
                out.push_back(std::move(c));
            }
        }
        int freed = 0;  // freed whatever the conversion's status
        if (text)
            fits_free_memory(text, &freed);
        return status == 0;
    }
    int keyCount = 0, moreKeys = 0;
    fits_get_hdrspace(f, &keyCount, &moreKeys, &status);
    for (int n = 1; n <= keyCount && status == 0; ++n) {
        fits_read_record(f, n, card, &status);
        out.push_back(card);
    }
    return status == 0;
}

// An HDU's own BZERO card as the offset rule takes it: the last "bzero" card's value truncated
// toward zero, -1 when there is none.
int OwnOffset(const std::vector<std::string>& cards)
{
    int bzero = -1;
    for (const std::string& text : cards) {
        const HeaderCard c = SplitHeaderCard(text);
        if (SameKeyword(c.key, "bzero"))
            bzero = TruncToInt(HeaderNumber(c.value));
    }
    return bzero;
}

struct FitsCloser {
    fitsfile*& f;
    ~FitsCloser()
    {
        if (f) {
            int st = 0;
            fits_close_file(f, &st);
        }
    }
};

// Keyword values gathered while the header cards are walked; a later card overrides an earlier one.
struct FitsKeywords {
    explicit FitsKeywords(const ReaderOptions& o) : options(o), observationTime(UnknownObservationTime()) {}
    const ReaderOptions& options;
    int bzero = -1;
    float focalLength = 0;
    float pixelSize = 0;
    float pedestal = 0;
    float gain = 0;
    int64_t observationTime;
    double altitude = kNoAltitude;
    double plateScale = 0;

    void Take(const HeaderCard& c)
    {
        const std::string& k = c.key;
        if (SameKeyword(k, "bzero"))
            bzero = TruncToInt(HeaderNumber(c.value));
        else if (SameKeyword(k, "FOCALLEN"))
            focalLength = ToFloat(HeaderNumber(c.value));
        else if (SameKeyword(k, "xpixsz") || (options.fitsScaleKeywords && SameKeyword(k, "xpixelsz")))
            pixelSize = ToFloat(HeaderNumber(c.value));
        else if (SameKeyword(k, "pedestal"))
            pedestal = ToFloat(HeaderNumber(c.value));
        else if (SameKeyword(k, "E_GAIN") || SameKeyword(k, "EGAIN") || SameKeyword(k, "E-GAIN"))
            gain = ToFloat(HeaderNumber(c.value));
        else if (SameKeyword(k, "DATE-OBS"))
            observationTime =
                ParseFitsDate(c.value, options.unusableDateObsIsUnknown ? UnknownObservationTime() : UnusableDateTime());
        else if (SameKeyword(k, "CENTALT") || SameKeyword(k, "OBJCTALT"))
            altitude = ParseAltitude(c.value);
        else if (options.fitsScaleKeywords && SameKeyword(k, "PLTSCALE"))
            plateScale = HeaderNumber(c.value);
    }
};

// Rows a read takes at once where the HDU leaves the choice (plain data).
constexpr long kBandRows = 64;

// Whether the current HDU is a tile-compressed image.
bool IsTileCompressed(fitsfile* f)
{
    int status = 0;
    return fits_is_compressed_image(f, &status) && status == 0;
}

// How many rows of the current HDU one read takes: whole rows of tiles of a tile-compressed image,
// so that the library decodes each tile once (it keeps too few decoded tiles to serve tall tiles
// row by row), else kBandRows; never more than `height`. `rowByRow` reads one row at a time.
long BandRows(fitsfile* f, long height, bool rowByRow)
{
    long rows = kBandRows;
    if (rowByRow) {
        rows = 1;
    } else if (IsTileCompressed(f) && f->Fptr) {
        const long tile = std::max<long>(1, f->Fptr->tilesize[1]);
        rows = tile >= kBandRows ? tile : (kBandRows / tile) * tile;
    }
    return std::max<long>(1, std::min(rows, height));
}

// The table column from which the library reads the tiles that the current tile-compressed image
// stores uncompressed; null when it has none.
tcolumn* UncompressedTileColumn(fitsfile* f)
{
    FITSfile* file = f->Fptr;
    if (!IsTileCompressed(f) || !file || file->cn_uncompressed < 1 || file->cn_uncompressed > file->tfield ||
        !file->tableptr)
        return nullptr;
    return &file->tableptr[file->cn_uncompressed - 1];
}

// The current HDU's sample scaling for every way the library reads it. Tiles that a
// tile-compressed image stores uncompressed are read from their table column with that column's
// scaling, not the image's: the column takes the image's BSCALE and BZERO where it has none of its
// own, so such tiles convert as the compressed ones do.
void ScaleUncompressedTiles(fitsfile* f)
{
    tcolumn* column = UncompressedTileColumn(f);
    if (column && column->tscale == 1.0 && column->tzero == 0.0) {
        column->tscale = f->Fptr->cn_bscale;
        column->tzero = f->Fptr->cn_bzero;
    }
}

// The range of an 8- or 16-bit sample type (BYTE_IMG, SHORT_IMG) in the values that the library's
// int read of the current tile-compressed image gives, with the image's scaling; false for other
// types. Decoded tiles can hold values past their type's range (H-compress smooths them), which the
// outside readers clamp to that range before anything else is done with them.
bool TileSampleRange(fitsfile* f, int bitpix, int& low, int& high)
{
    if ((bitpix != BYTE_IMG && bitpix != SHORT_IMG) || !f->Fptr)
        return false;
    int ends[2] = {bitpix == BYTE_IMG ? 0 : -32768, bitpix == BYTE_IMG ? 255 : 32767};
    int converted[2] = {0, 0};
    int anynul = 0, status = 0;
    // The library's own conversion of decoded samples to int, so that the ends are exactly the
    // values it gives the ends of the type.
    fffi4int(ends, 2, f->Fptr->cn_bscale, f->Fptr->cn_bzero, 0, 0, 0, nullptr, &anynul, converted, &status);
    if (status != 0)
        return false;
    low = std::min(converted[0], converted[1]);
    high = std::max(converted[0], converted[1]);
    return true;
}

// Reads `rows` rows from row `y` (0-based) of plane `plane` of the current HDU as `dataType` into
// `buffer`, trying up to three times. `nulval` as the library takes it: null pixels set to it, or no
// null check when null.
bool ReadRows(fitsfile* f, int dataType, long plane, long y, long rows, long width, void* nulval, void* buffer,
              int& status)
{
    long fpixel[kMaxAxes] = {1, y + 1, plane, 1, 1, 1, 1, 1, 1};
    for (int attempt = 0; attempt < 3; ++attempt) {
        status = 0;
        int anynul = 0;
        fits_read_pix(f, dataType, fpixel, rows * width, nulval, buffer, &anynul, &status);
        if (status == 0)
            return true;
        fits_clear_errmsg();
    }
    return false;
}

// Reads `rows` rows from row `y` (0-based) of plane `plane` of the current HDU, a tile-compressed
// 64-bit float image, into `out` as int, as the plain file that the unpacking tool writes of it
// reads. The library's int read of such tiles takes a quantized tile's scale but not the dither
// it was quantized with, and does not read tiles of losslessly stored floats as int at all: the
// rows are read as doubles (null pixels as NaN, as the unpacking tool writes them) into `doubles`
// and converted by the library's own conversion of a plain file's doubles, which fails on a value
// past the int range as that file's read does.
bool ReadDoubleTileRows(fitsfile* f, long plane, long y, long rows, long width, double* doubles, int* out,
                        int& status)
{
    double nan = std::numeric_limits<double>::quiet_NaN();
    if (!ReadRows(f, TDOUBLE, plane, y, rows, width, &nan, doubles, status))
        return false;
    int anynul = 0;
    status = 0;
    fffr8int(doubles, rows * width, 1.0, 0.0, 0, 0, nullptr, &anynul, out, &status);
    return status == 0;
}

// Makes `buffer` (of `capacity` entries) hold at least `need` entries, unset; false when the memory
// cannot hold them. Every entry is read before it is used.
template <class T>
bool Reserve(std::unique_ptr<T[]>& buffer, size_t& capacity, size_t need)
{
    if (need <= capacity)
        return true;
    buffer.reset(new (std::nothrow) T[need]);
    capacity = buffer ? need : 0;
    return buffer != nullptr;
}

// Reads `count` samples from first pixel `fpixel` as unsigned 16-bit values, trying up to three times.
bool ReadUnsigned(fitsfile* f, LONGLONG* fpixel, LONGLONG count, uint16_t* buffer, int& status)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        status = 0;
        int anynul = 0;
        fits_read_pixll(f, TUSHORT, fpixel, count, nullptr, buffer, &anynul, &status);
        if (status == 0)
            return true;
        fits_clear_errmsg();
    }
    return false;
}

// Whether the current HDU's samples can be read straight into the image as unsigned 16-bit values
// with the same result as reading them as int and converting. That holds for 16-bit integer data,
// scale 1, no pedestal, and either offset 32768 where the samples are clamped (`shifted` false:
// nothing lies outside 0..65535) or no offset where the samples are shifted by 32768 (`shifted`
// true: ReadPlaneStraight has the library add 32768, which is the same sum). The library's own
// scale and offset are taken, as it applies them. A tile-compressed image qualifies when its tiles
// decode to the stored values (RICE, gzip or none: H-compress may smooth them past the 16-bit range)
// and it declares no null value (a null's stored value lies outside that range).
bool ReadsStraight(fitsfile* f, bool shifted, int pedestal)
{
    int status = 0, bitpix = 0, hduType = -1;
    fits_get_img_type(f, &bitpix, &status);
    fits_get_hdu_type(f, &hduType, &status);
    if (status != 0 || bitpix != SHORT_IMG || hduType != IMAGE_HDU || pedestal != 0)
        return false;
    const bool compressed = fits_is_compressed_image(f, &status);
    const FITSfile* file = f->Fptr;
    if (status != 0 || !file)
        return false;
    // The library keeps a plain image's scale and offset in its second column record (the first is
    // for group parameters), a compressed image's apart; the header's cards must say the same.
    const double zero = shifted ? 0.0 : 32768.0;
    if (compressed) {
        const int method = file->compress_type;
        if ((method != RICE_1 && method != GZIP_1 && method != GZIP_2 && method != NOCOMPRESS) ||
            file->cn_bscale != 1.0 || file->cn_bzero != zero || file->cn_zblank != 0)
            return false;
        char value[FLEN_VALUE];
        for (const char* key : {"ZBLANK", "BLANK"}) {
            if (fits_read_keyword(f, key, value, nullptr, &status) != KEY_NO_EXIST)
                return false;
            status = 0;
        }
    } else if (file->tfield < 2 || !file->tableptr || file->tableptr[1].tscale != 1.0 ||
               file->tableptr[1].tzero != zero) {
        return false;
    }
    double cardScale = 1.0, cardZero = 0.0;
    if (fits_read_key_dbl(f, "BSCALE", &cardScale, nullptr, &status) == KEY_NO_EXIST)
        status = 0;
    if (fits_read_key_dbl(f, "BZERO", &cardZero, nullptr, &status) == KEY_NO_EXIST)
        status = 0;
    fits_clear_errmsg();
    return status == 0 && cardScale == 1.0 && cardZero == zero;
}

// Reads plane `plane` of the current HDU, which ReadsStraight accepted, straight into plane
// `imagePlane` of the image: a plain image's plane in one call when its rows are not padded, else
// row by row; a tile-compressed image's a band of whole tile rows at a time (through a band buffer
// where rows are padded). `shifted` data is read with offset 32768, which is taken back
// afterwards, so the HDU is judged afresh for its next plane.
bool ReadPlaneStraight(fitsfile* f, long plane, bool shifted, ImageHeader* image, int imagePlane, int& status)
{
    if (shifted && fits_set_bscale(f, 1.0, 32768.0, &status) != 0)
        return false;
    // The library's offset does not reach the tiles stored uncompressed, which are read with their
    // column's scaling: that column is shifted alike, and given back its own offset afterwards.
    tcolumn* storedTiles = shifted ? UncompressedTileColumn(f) : nullptr;
    const double storedZero = storedTiles ? storedTiles->tzero : 0.0;
    if (storedTiles)
        storedTiles->tzero = storedZero + 32768.0;
    const int width = image->width, height = image->height;
    const bool padded = int64_t(image->widthStep) != int64_t(width) * 2;
    const long band = IsTileCompressed(f) ? BandRows(f, height, false) : padded ? 1 : height;
    const bool buffered = padded && band > 1;
    std::unique_ptr<uint16_t[]> rows(buffered ? new (std::nothrow) uint16_t[size_t(band) * size_t(width)] : nullptr);
    LONGLONG fpixel[kMaxAxes] = {1, 1, plane, 1, 1, 1, 1, 1, 1};
    bool read = !buffered || rows;
    for (int y = 0; y < height && read; y += int(band)) {
        const int n = int(std::min<long>(band, height - y));
        fpixel[1] = y + 1;
        if (!buffered) {
            read = ReadUnsigned(f, fpixel, LONGLONG(width) * n, Row16(image, y, imagePlane), status);
            continue;
        }
        read = ReadUnsigned(f, fpixel, LONGLONG(width) * n, rows.get(), status);
        for (int r = 0; r < n && read; ++r)
            std::memcpy(Row16(image, y + r, imagePlane), rows.get() + size_t(r) * size_t(width), size_t(width) * 2);
    }
    if (storedTiles)
        storedTiles->tzero = storedZero;
    int unset = 0;
    if (shifted && fits_set_bscale(f, 1.0, 0.0, &unset) != 0)
        return false;
    return read;
}

// Converts the (scaled) sample v to the image's sample.
inline uint16_t Scale32(double v, float mn, float mx)
{
    return TruncToSample((v - double(mn)) / double(mx) * 65535.0 + 0.5);
}

// Reads plane `plane` of a 32-bit (integer or float) image into `image` in two passes: the
// smallest and largest sample as floats (NaN samples take part in neither), then every sample
// through Scale32. Rows are read a band at a time; a plane that is one band is read once. Null
// pixels of a tile-compressed float image read as NaN, as a plain file's NaN samples do.
template <class T>
bool Read32Bit(fitsfile* f, int dataType, long plane, ImageHeader* image, bool rowByRow, int& status)
{
    const long width = image->width, height = image->height;
    const long band = BandRows(f, height, rowByRow);
    std::unique_ptr<T[]> rows(new (std::nothrow) T[size_t(width) * size_t(band)]);
    if (!rows)
        return false;
    float nan = std::numeric_limits<float>::quiet_NaN();
    void* nulval = dataType == TFLOAT && IsTileCompressed(f) ? &nan : nullptr;
    float mn = 1e19f, mx = 1e-19f;
    for (long y = 0; y < height; y += band) {
        const long n = std::min(band, height - y);
        if (!ReadRows(f, dataType, plane, y, n, width, nulval, rows.get(), status))
            return false;
        for (size_t i = 0; i < size_t(n * width); ++i) {
            const float fv = float(rows[i]);
            if (fv < mn)
                mn = fv;
            if (fv > mx)
                mx = fv;
        }
    }
    for (long y = 0; y < height; y += band) {
        const long n = std::min(band, height - y);
        if (band < height && !ReadRows(f, dataType, plane, y, n, width, nulval, rows.get(), status))
            return false;
        for (long r = 0; r < n; ++r) {
            uint16_t* out = Row16(image, int(y + r));
            const T* in = rows.get() + r * width;
            for (long x = 0; x < width; ++x)
                out[x] = Scale32(double(in[x]), mn, mx);
        }
    }
    return true;
}

ImageHeader* LoadFITSBody(const std::string& path, double* scale, ImageMeta* meta, const ReaderOptions& options,
                          bool rowByRow, const char*& step)
{
    std::string* cards = options.headerCards;
    int* cardCount = options.headerCardCount;
    step = "open";
    std::string firstLine;
    int64_t fileSize = 0;
    // Only a regular file is opened (a FIFO named so would block the open for ever); both the first
    // line and the library read the descriptor that was checked.
    UniqueFd fd(OpenRegularFile(path, &fileSize));
    step = "readHeader";
    if (fd.get() < 0 || !ReadFirstLine(fd.get(), firstLine))
        return nullptr;
    cards[0] = firstLine;
    if (firstLine.compare(0, 6, "SIMPLE") != 0)
        return nullptr;

    step = "fitsOpen";
    int status = 0;
    fitsfile* f = nullptr;
    FitsCloser closer{f};
    // The library parses each header as it moves to it, trusting its structural values: the
    // primary's is checked before the library opens the file.
    if (!HeaderParses(fd.get(), fileSize, 0))
        return nullptr;
    // The disk-file call takes the name literally: brackets, parentheses or '!' in it mean nothing special.
    fits_open_diskfile(&f, DescriptorPath(fd.get()).c_str(), READONLY, &status);
    if (status != 0) {
        f = nullptr;
        return nullptr;
    }
    step = "hdrSpace";
    int keyCount = 0, moreKeys = 0;
    fits_get_hdrspace(f, &keyCount, &moreKeys, &status);
    if (status != 0)
        return nullptr;

    step = "headerRecords";
    FitsKeywords kw(options);
    // Every card is examined; only the first kMaxHeaderCards are kept as lines.
    int lineCount = 0;
    auto takeCard = [&](const std::string& text) {
        HeaderCard c = SplitHeaderCard(text);
        if (lineCount < kMaxHeaderCards)
            cards[lineCount] = c.key + " = " + c.value;  // the stored form of a card
        ++lineCount;
        kw.Take(c);
    };
    char card[FLEN_CARD];
    for (int n = 1; n <= keyCount; ++n) {
        fits_read_record(f, n, card, &status);
        if (status != 0)
            return nullptr;
        takeCard(card);
    }
    const int primaryBzero = kw.bzero;

    step = "getImageSize";
    int bitpix = 0, hduCount = 0, hduType = 0;
    long naxes[3] = {1, 1, 1};
    fits_get_img_type(f, &bitpix, &status);
    fits_get_img_size(f, 3, naxes, &status);
    fits_get_hdu_type(f, &hduType, &status);
    if (status != 0 || !CountHdus(f, fd.get(), fileSize, hduCount))
        return nullptr;

    bool colour = false;
    const int imageHdu = ImageHdu(f, hduCount, hduType, options.fitsHduTypeDecides, colour);
    const bool inExtensions = imageHdu != 1;
    // Where each plane comes from: its HDU, its plane in that HDU and the HDU's own offset card.
    PlaneSource sources[3];
    for (int k = 0; k < 3; ++k)
        sources[k] = {1, k + 1, primaryBzero};
    if (inExtensions) {
        // The image's HDU gives the sample type, the sizes and the header values; a keyword it
        // lacks comes from the primary, whose cards come first.
        naxes[0] = naxes[1] = naxes[2] = 1;
        fits_movabs_hdu(f, imageHdu, nullptr, &status);
        fits_get_img_type(f, &bitpix, &status);
        fits_get_img_size(f, 3, naxes, &status);
        if (status != 0)
            return nullptr;
        step = "extensionRecords";
        std::vector<std::string> extension;
        if (!ReadHduCards(f, extension))
            return nullptr;
        for (const std::string& text : extension)
            takeCard(text);
        const int bzero = OwnOffset(extension);
        for (int k = 0; k < 3; ++k)
            sources[k] = {imageHdu, k + 1, bzero};
        if (colour) {
            // Planes R, G, B from HDUs 2, 3 and 4, each an image of the same type and size.
            naxes[2] = 3;
            sources[0] = {2, 1, bzero};
            for (int hdu = 3; hdu <= 4; ++hdu) {
                int otherBitpix = 0;
                long otherAxes[2] = {1, 1};
                std::vector<std::string> own;
                fits_movabs_hdu(f, hdu, nullptr, &status);
                fits_get_img_type(f, &otherBitpix, &status);
                fits_get_img_size(f, 2, otherAxes, &status);
                if (status != 0 || otherBitpix != bitpix || otherAxes[0] != naxes[0] || otherAxes[1] != naxes[1] ||
                    !ReadHduCards(f, own))
                    return nullptr;
                sources[hdu - 2] = {hdu, 1, OwnOffset(own)};
            }
        }
    }

    step = "doneRecords";
    double imageScale = -1;
    float focal = kw.focalLength, pixel = kw.pixelSize;
    if (pixel > 0.00001f && focal > 0.00001f) {
        if (pixel < 0.1f)
            pixel *= 1000.0f;  // millimetres to micrometres
        if (focal < 10.0f)
            focal *= 1000.0f;  // metres to millimetres
        imageScale = double(pixel) * kArcsecPerRadian / double(focal);
    }
    if (!(imageScale > 0) && kw.plateScale != 0 && pixel != 0)
        imageScale = double(pixel) * kw.plateScale * 0.001;
    if (scale)
        *scale = imageScale;
    if (meta) {
        meta->focalLength = focal;
        meta->pixelSize = pixel;
        meta->gain = kw.gain;
        meta->observationTime = kw.observationTime;
        meta->altitude = kw.altitude;
    }
    *cardCount = std::min(lineCount, kMaxHeaderCards);
    int pedestal = TruncToInt(kw.pedestal);

    const bool bits32 = bitpix == 32 || bitpix == -32;
    if (bits32 && naxes[2] == 3) {
        ShowUserMessage("", "32-bit RGB files are not supported");
        return nullptr;
    }

    step = "createImage";
    // Sizes come from the file: anything the image record cannot hold gives no image.
    if (naxes[0] < 1 || naxes[1] < 1 || naxes[0] > INT_MAX || naxes[1] > INT_MAX || naxes[2] < 1)
        return nullptr;
    const int width = int(naxes[0]), height = int(naxes[1]);
    const int planes = naxes[2] == 3 ? 3 : 1;
    // Nor does a file cut short or damaged: every HDU must be whole, and each HDU read (and the
    // primary, whose cards were taken) must hold the data it declares (a compressed image its
    // table, its heap and tiles that end where they should). Checked before
    // the image is allocated, so a short file cannot make the reader reserve gigabytes, and before
    // the library's decoders see a byte of it.
    if (!EveryHduWhole(f, hduCount, fileSize, fd.get()))
        return nullptr;
    int hdus[4] = {1, 0, 0, 0};
    int hduChecks = 1;
    for (int k = 0; k < planes; ++k)
        if (std::find(hdus, hdus + hduChecks, sources[k].hdu) == hdus + hduChecks)
            hdus[hduChecks++] = sources[k].hdu;
    for (int i = 0; i < hduChecks; ++i) {
        fits_movabs_hdu(f, hdus[i], nullptr, &status);
        if (status != 0 || !DeclaredDataInFile(f, fileSize) || !CompressedTilesSound(f))
            return nullptr;
    }
    fits_movabs_hdu(f, sources[0].hdu, nullptr, &status);
    if (status != 0)
        return nullptr;
    // The 16-bit read writes every sample of every plane, so only the row padding is cleared.
    const bool writesAll = !bits32 && !rowByRow;
    ImagePtr image(NewImage16(width, height, planes, !writesAll));
    if (!image || !image->imageData)
        return nullptr;
    if (writesAll && image->widthStep > width * 2) {
        for (int k = 0; k < planes; ++k)
            for (int y = 0; y < height; ++y)
                std::memset(Row16(image.get(), y, k) + width, 0, size_t(image->widthStep - width * 2));
    }

    step = "read";
    if (bits32) {
        step = "read32bit";
        ScaleUncompressedTiles(f);
        const bool read = bitpix == 32 ? Read32Bit<int>(f, TINT, naxes[2], image.get(), rowByRow, status)
                                       : Read32Bit<float>(f, TFLOAT, naxes[2], image.get(), rowByRow, status);
        if (!read)
            return nullptr;
    } else {
        step = "read16bit";
        std::unique_ptr<int[]> rows;
        std::unique_ptr<double[]> doubles;
        size_t rowsSize = 0, doublesSize = 0;
        bool restart = true;
        while (restart) {
            restart = false;
            for (int k = 1; k <= planes && !restart; ++k) {
                const PlaneSource& source = sources[k - 1];
                if (inExtensions) {
                    fits_movabs_hdu(f, source.hdu, nullptr, &status);
                    if (status != 0)
                        return nullptr;
                }
                const int bzero = source.bzero;
                ScaleUncompressedTiles(f);
                if (!rowByRow && ReadsStraight(f, bzero == -1, pedestal)) {
                    if (ReadPlaneStraight(f, source.plane, bzero == -1, image.get(), k - 1, status))
                        continue;
                    // Decoded tiles may still hold values past the 16-bit range, which the
                    // conversion below clamps: a compressed plane is read again that way.
                    if (!IsTileCompressed(f))
                        return nullptr;
                }
                const long band = BandRows(f, height, rowByRow);
                const size_t bandSamples = size_t(band) * size_t(width);
                const bool compressed = IsTileCompressed(f);
                const bool viaDoubles = compressed && bitpix == DOUBLE_IMG;
                // A band the memory cannot hold gives no image, as an image it cannot hold does.
                if (!Reserve(rows, rowsSize, bandSamples) || (viaDoubles && !Reserve(doubles, doublesSize, bandSamples)))
                    return nullptr;
                // Decoded samples are clamped to their type's range before anything else, as the
                // outside readers clamp them (a plain file's samples lie in that range).
                int low = INT_MIN, high = INT_MAX;
                if (compressed)
                    TileSampleRange(f, bitpix, low, high);
                for (int y0 = 0; y0 < height && !restart; y0 += int(band)) {
                    const int n = int(std::min<long>(band, height - y0));
                    if (viaDoubles ? !ReadDoubleTileRows(f, source.plane, y0, n, width, doubles.get(), rows.get(), status)
                                   : !ReadRows(f, TINT, source.plane, y0, n, width, nullptr, rows.get(), status))
                        return nullptr;
                    for (int y = y0; y < y0 + n && !restart; ++y) {
                        const int* row = rows.get() + size_t(y - y0) * size_t(width);
                        uint16_t* out = Row16(image.get(), y, k - 1);
                        if (bzero == -1) {
                            // Signed data without offset: shift into the unsigned range, modulo 2^16.
                            const uint32_t add = uint32_t(pedestal) + 32768u;
                            for (int x = 0; x < width; ++x)
                                out[x] = uint16_t(uint32_t(std::clamp(row[x], low, high)) + add);
                        } else {
                            for (int x = 0; x < width; ++x) {
                                const int64_t s = int64_t(std::clamp(row[x], low, high)) + pedestal;
                                if (s < 0 && pedestal != 0) {
                                    // The pedestal makes samples negative: read everything again
                                    // without it.
                                    pedestal = 0;
                                    restart = true;
                                    break;
                                }
                                out[x] = uint16_t(s < 0 ? 0 : s > 65535 ? 65535 : s);
                            }
                        }
                    }
                }
            }
        }
    }

    step = "doneRead";
    step = "cleanup";
    int closeStatus = 0;
    fits_close_file(f, &closeStatus);
    f = nullptr;
    if (closeStatus != 0)
        return nullptr;
    return image.release();
}

}  // namespace

ImageHeader* LoadFITS(const std::string& path, double* scale, ImageMeta* meta)
{
    return LoadFITS(path, scale, meta, g_HeaderCards, &g_HeaderCardCount);
}

ImageHeader* LoadFITS(const std::string& path, double* scale, ImageMeta* meta, std::string* cards, int* cardCount)
{
    ReaderOptions options = EngineReaderOptions();
    options.headerCards = cards;
    options.headerCardCount = cardCount;
    return LoadFITS(path, scale, meta, options);
}

namespace {

ImageHeader* LoadFITSGuarded(const std::string& path, double* scale, ImageMeta* meta, const ReaderOptions& options,
                             bool rowByRow)
{
    const char* step = "Enter";
    try {
        return LoadFITSBody(path, scale, meta, options, rowByRow, step);
    } catch (const std::exception& e) {
        if (options.reportCriticalErrors)
            ReportCriticalError("LoadFITS", step, e.what());
    } catch (...) {
        if (options.reportCriticalErrors)
            ReportCriticalError("LoadFITS", step);
    }
    return nullptr;
}

}  // namespace

ImageHeader* LoadFITS(const std::string& path, double* scale, ImageMeta* meta, const ReaderOptions& options)
{
    return LoadFITSGuarded(path, scale, meta, options, false);
}

ImageHeader* LoadFITSRowByRow(const std::string& path, double* scale, ImageMeta* meta, const ReaderOptions& options)
{
    return LoadFITSGuarded(path, scale, meta, options, true);
}
