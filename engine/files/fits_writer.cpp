// Writes a 16-bit image as an unsigned 16-bit FITS file (BITPIX 16 with BZERO 32768).
#include "engine/files/fits_file.h"
#include "engine/files/replaced_file.h"

#include <fitsio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::string TrimEnd(const std::string& s)
{
    const size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Cards that describe the data layout, and the read file's checksums: the writer states its own layout,
// so copies of a read file's are dropped. An image read from an extension brings XTENSION, PCOUNT and
// GCOUNT, and checksums copied into another file would no longer match its data.
bool IsStructuralKeyword(const std::string& key)
{
    static const char* const kStructural[] = {"SIMPLE", "BITPIX",   "NAXIS",   "EXTEND", "BZERO",   "BSCALE",
                                              "END",    "XTENSION", "PCOUNT",  "GCOUNT", "CHECKSUM", "DATASUM"};
    for (const char* k : kStructural)
        if (SameKeyword(key, k))
            return true;
    if (key.size() > 5 && SameKeyword(key.substr(0, 5), "NAXIS")) {
        for (size_t i = 5; i < key.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(key[i])))
                return false;
        return true;
    }
    return false;
}

// True for the text of a FITS number (integer or real), a logical (T or F), a complex "(a, b)" or an
// empty value; blanks around it allowed.
bool IsFitsValueText(const std::string& text)
{
    const size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos)
        return true;
    const std::string t = text.substr(b, text.find_last_not_of(' ') + 1 - b);
    if (t == "T" || t == "F" || t[0] == '(')
        return true;
    size_t i = 0;
    auto digits = [&] {
        const size_t start = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
            ++i;
        return i - start;
    };
    if (t[i] == '+' || t[i] == '-')
        ++i;
    size_t mantissa = digits();
    if (i < t.size() && t[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == t.size();
}

// A text as a quoted FITS string (quotes doubled), cut so that the card stays within 80 characters.
std::string QuotedText(const std::string& text)
{
    std::string out = "'";
    for (char ch : text) {
        const size_t add = ch == '\'' ? 2 : 1;
        if (out.size() + add + 1 > 70)
            break;
        out += ch;
        if (ch == '\'')
            out += ch;
    }
    return out + "'";
}

// The card text for one header line in the g_HeaderCards form, or empty when the line is not copied.
// The value is written as the file had it, so quoted texts (also with '/' inside), numbers and
// comments keep their types. A value that is none of these (a header line of another format, such as
// "Date = 06/14/2005") becomes a quoted text as a whole.
std::string CardForLine(const std::string& line)
{
    HeaderCard c = SplitHeaderCard(line);
    if (c.key.empty()) {
        // COMMENT, HISTORY, CONTINUE and blank cards (and lines without '='): the whole text is the card.
        const size_t end = c.value.find_last_not_of(' ');
        if (end != std::string::npos && SameKeyword(c.value.substr(0, end + 1), "END"))
            return {};
        return c.value.empty() ? std::string(" ") : c.value;
    }
    if (IsStructuralKeyword(c.key))
        return {};
    std::string card;
    if (c.key.size() <= 8 && c.key.find(' ') == std::string::npos) {
        card = c.key;
        card.resize(8, ' ');
        // A number takes a comment only after a blank: "06/14/2005" is a text, "30.0 / s" a number.
        const size_t slash = c.value.find('/');
        const bool keepAsIs = (!c.value.empty() && c.value[0] == '\'') ||
                              (IsFitsValueText(c.value.substr(0, slash)) &&
                               (slash == std::string::npos || slash == 0 || c.value[slash - 1] == ' '));
        card += "= " + (keepAsIs ? c.value : QuotedText(c.value));
    } else {
        // HIERARCH cards, and commentary cards whose text holds a '=' (HISTORY a = b, ESO-LOG ...):
        // the line as it stands.
        card = c.key + " = " + c.value;
    }
    if (card.size() > 80)
        card.resize(80);
    return card;
}

// The FITS file is built in memory and written to the disk in one piece, so that every file error
// is the writer's own, with its cause.
struct MemoryFile {
    void* data = nullptr;
    size_t size = 0;
    ~MemoryFile() { std::free(data); }
};

std::string LibraryError(int status)
{
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    fits_clear_errmsg();
    return text;
}

}  // namespace

int SaveFITS(const std::string& path, const ImageHeader* image, int lineCount, const std::string* lines,
             SaveFailure* failure)
{
    auto fail = [&](const std::string& step, const std::string& reason) {
        if (failure)
            *failure = SaveFailure{step, reason};
        return 0;
    };
    if (!image || !image->imageData || image->depth != kDepth16U || image->width < 1 || image->height < 1)
        return fail("check", "There is no 16-bit image to save as " + path + ".");
    if (lineCount > 0 && !lines)
        return fail("check", "There are no header lines to save in " + path + ".");
    // Written beside the file (through a link, beside its target) and renamed into place when complete.
    FileReplacement file(path);
    if (!file.ok()) {
        if (failure)
            *failure = file.failure();
        return 0;
    }

    // The file in memory, grown as the library needs. Its length is whole 2880-byte blocks: the
    // library pads the header and the data to them.
    MemoryFile memory;
    const size_t dataBytes = size_t(image->width) * size_t(image->height) * 2;
    memory.size = (dataBytes / 2880 + 2) * 2880;
    memory.data = std::malloc(memory.size);
    if (!memory.data)
        return fail("write", "Cannot write " + path + ": out of memory.");
    int status = 0;
    fitsfile* f = nullptr;
    fits_create_memfile(&f, &memory.data, &memory.size, 2880 * 10, std::realloc, &status);
    if (status != 0 || !f)
        return fail("write", "Cannot write " + path + ": " + LibraryError(status) + ".");
    long naxes[2] = {image->width, image->height};
    fits_create_img(f, SHORT_IMG, 2, naxes, &status);

    // The samples are stored as v - 32768: these two cards are always present.
    fits_write_record(f, "BSCALE  =    1.", &status);
    fits_write_record(f, "BZERO   =    32768.", &status);
    if (lineCount == 0) {
        fits_write_record(f, "BIAS    = 100", &status);
        fits_write_record(f, "        = HISTORY= Quarvex Field Flattener Correction", &status);
    } else if (lineCount > 0) {
        // The library starts the header with its own standard comments; copies of them are left out
        // so that a header does not grow each time a file is loaded and saved again.
        std::vector<std::string> ownComments;
        int ownCount = 0, more = 0;
        fits_get_hdrspace(f, &ownCount, &more, &status);
        char own[FLEN_CARD];
        for (int n = 1; n <= ownCount && status == 0; ++n) {
            fits_read_record(f, n, own, &status);
            HeaderCard c = SplitHeaderCard(own);
            if (c.key.empty())
                ownComments.push_back(TrimEnd(c.value));
        }
        for (int i = 0; i < lineCount && status == 0; ++i) {
            const std::string card = CardForLine(lines[i]);
            if (card.empty())
                continue;
            if (SplitHeaderCard(card).key.empty() &&
                std::find(ownComments.begin(), ownComments.end(), TrimEnd(card)) != ownComments.end())
                continue;
            // A line the library will not accept as a card is left out; the others are still written.
            int cardStatus = 0;
            fits_write_record(f, card.c_str(), &cardStatus);
            if (cardStatus != 0)
                fits_clear_errmsg();
        }
    }

    // Unsigned samples through the fixed offset: stored = v - 32768.
    fits_set_bscale(f, 1.0, 32768.0, &status);
    long fpixel[2] = {1, 1};
    for (int y = 0; y < image->height && status == 0; ++y) {
        fpixel[1] = y + 1;
        fits_write_pix(f, TUSHORT, fpixel, image->width, const_cast<uint16_t*>(Row16(image, y, 0)), &status);
    }
    // The file ends with the data's last block.
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status);
    int closeStatus = 0;
    fits_close_file(f, &closeStatus);
    if (status == 0)
        status = closeStatus;
    if (status != 0)
        return fail("write", "Cannot write " + path + ": " + LibraryError(status) + ".");
    const size_t length = size_t((dataEnd + 2879) / 2880 * 2880);
    if (length > memory.size)
        return fail("write", "Cannot write " + path + ": the image does not fit its file.");
    if (!file.Write(memory.data, length) || !file.Commit()) {
        if (failure)
            *failure = file.failure();
        return 0;
    }
    return 1;
}
