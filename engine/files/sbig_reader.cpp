// Reads an SBIG file: the text header into the header table and its values, then the rows.
#include "engine/files/sbig_file.h"

#include "engine/files/fits_file.h"
#include "engine/files/local_time.h"
#include "engine/files/regular_file.h"
#include "engine/image/c_number.h"
#include "engine/image/saturating_cast.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileCloser {
    FILE* f;
    ~FileCloser()
    {
        if (f)
            std::fclose(f);
    }
};

enum class LineResult { Ok, End, TooLong };

// One line up to its line feed (not stored); at most kMaxSbigLine bytes.
LineResult ReadLine(FILE* f, std::string& line)
{
    line.clear();
    for (;;) {
        const int c = std::getc(f);
        if (c == EOF)
            return line.empty() ? LineResult::End : LineResult::Ok;
        if (c == '\n')
            return LineResult::Ok;
        if (line.size() == kMaxSbigLine)
            return LineResult::TooLong;
        line.push_back(char(c));
    }
}

// Header values; a later line overrides an earlier one.
struct SbigKeywords {
    float focalLength = 0;
    float pixelSize = 0;
    int pedestal = 0;
    int width = 0;
    int height = 0;
    float gain = 0;
    int64_t observationTime = UnknownObservationTime();
    double altitude = kNoAltitude;
    std::string date, time;
    int64_t unusableDateObs = UnknownObservationTime();  // what a DATE-OBS without a usable time gives

    void Take(const HeaderCard& c)
    {
        const std::string& k = c.key;
        auto is = [&k](const char* name) { return SameKeyword(k, name); };
        if (is("FOCALLEN") || is("FOCAL_LENGTH"))
            focalLength = ToFloat(CAtof(c.value));
        else if (is("xpixsz") || is("x_pixel_size"))
            pixelSize = ToFloat(CAtof(c.value));
        else if (is("pedestal"))
            pedestal = TruncToInt(CAtof(c.value));
        else if (is("width"))
            width = CAtoi(c.value);
        else if (is("height"))
            height = CAtoi(c.value);
        else if (is("E_GAIN") || is("EGAIN") || is("E-GAIN"))
            gain = ToFloat(CAtof(c.value));
        else if (is("DATE-OBS"))
            observationTime = ParseFitsDate(c.value, unusableDateObs);
        else if (is("CENTALT") || is("OBJCTALT"))
            altitude = ParseAltitude(c.value);
        else if (is("DATE"))
            date = c.value;
        else if (is("TIME"))
            time = c.value;
    }
};

// One conversion of a scanf pattern: blanks skipped, an optional sign, then at most maxDigits
// digits (0: any number, saturating).
bool ScanInt(const char*& p, int maxDigits, int& value)
{
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int digits = 0;
    long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && (maxDigits == 0 || digits < maxDigits)) {
        if (v < 1000000000)
            v = v * 10 + (*p - '0');
        ++p;
        ++digits;
    }
    if (digits == 0)
        return false;
    value = int(negative ? -v : v);
    return true;
}

bool ScanLiteral(const char*& p, char c)
{
    if (*p != c)
        return false;
    ++p;
    return true;
}

// DATE + " " + TIME as month/day/year hour:minute:second ("%d/%2d/%4d %2d:%2d:%2d"); false unless all
// six numbers are there.
bool ScanMonthDayYear(const std::string& text, int& year, int& month, int& day, int& hour, int& minute,
                      int& second)
{
    const char* p = text.c_str();
    return ScanInt(p, 0, month) && ScanLiteral(p, '/') && ScanInt(p, 2, day) && ScanLiteral(p, '/') &&
           ScanInt(p, 4, year) && ScanInt(p, 2, hour) && ScanLiteral(p, ':') && ScanInt(p, 2, minute) &&
           ScanLiteral(p, ':') && ScanInt(p, 2, second);
}

int64_t DateAndTime(const std::string& date, const std::string& time, SbigDateRule rule)
{
    const std::string text = date + " " + time;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const bool parsed = rule == SbigDateRule::MonthDayYear
                            ? ScanMonthDayYear(text, year, month, day, hour, minute, second)
                            : ParseLocaleDateTime(text.c_str(), year, month, day, hour, minute, second);
    const int64_t t = parsed ? LocalCalendarTime(year, month, day, hour, minute, second) : -1;
    return t >= 0 ? t : UnusableDateTime();
}

// Bytes of the data part, read through a buffer.
class RowReader {
public:
    explicit RowReader(FILE* f) : f_(f) {}
    bool Byte(uint8_t& b)
    {
        if (pos_ == end_ && !Fill())
            return false;
        b = buf_[pos_++];
        return true;
    }
    bool Word(uint16_t& w)
    {
        if (end_ - pos_ >= 2) {
            w = uint16_t(buf_[pos_] | (buf_[pos_ + 1] << 8));
            pos_ += 2;
            return true;
        }
        uint8_t lo, hi;
        if (!Byte(lo) || !Byte(hi))
            return false;
        w = uint16_t(lo | (hi << 8));
        return true;
    }
    // Reads one row of `width` samples into out.
    bool Row(uint16_t* out, int width)
    {
        uint16_t n;
        if (!Word(n))
            return false;
        if (int64_t(n) >= 2 * int64_t(width)) {
            for (int x = 0; x < width; ++x)
                if (!Word(out[x]))
                    return false;
            return true;
        }
        uint16_t v;
        if (!Word(v))
            return false;
        out[0] = v;
        for (int x = 1; x < width; ++x) {
            uint8_t b;
            if (pos_ == end_ && !Fill())
                return false;
            b = buf_[pos_++];
            if (b == 0x80) {
                if (!Word(v))
                    return false;
            } else {
                v = uint16_t(v + int8_t(b));
            }
            out[x] = v;
        }
        return true;
    }

private:
    bool Fill()
    {
        pos_ = 0;
        end_ = std::fread(buf_, 1, sizeof buf_, f_);
        return end_ > 0;
    }
    FILE* f_;
    uint8_t buf_[65536];
    size_t pos_ = 0, end_ = 0;
};

ImageHeader* LoadSBIGBody(const std::string& path, double* scale, ImageMeta* meta, const ReaderOptions& options)
{
    std::string* cards = options.headerCards;
    // Only a regular file is opened (a FIFO named so would block the open for ever), and read
    // through the descriptor that was checked.
    int64_t fileSize = 0;
    const int fd = OpenRegularFile(path, &fileSize);
    if (fd < 0)
        return nullptr;
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    FileCloser closer{f};

    // The first line names the kind of image.
    std::string line;
    if (ReadLine(f, line) != LineResult::Ok)
        return nullptr;
    cards[0] = line;
    const size_t image = line.find("Image");
    if (image == std::string::npos || image == 0)
        return nullptr;
    if (std::getc(f) == EOF)  // the carriage return
        return nullptr;

    SbigKeywords kw;
    if (!options.unusableDateObsIsUnknown)
        kw.unusableDateObs = UnusableDateTime();
    int lineCount = 0;
    for (;;) {
        if (lineCount == kMaxHeaderCards)
            return nullptr;
        if (ReadLine(f, line) != LineResult::Ok)
            return nullptr;
        cards[lineCount++] = line;
        if (!line.empty() && line[0] != '\x1a') {
            std::getc(f);  // the carriage return
            kw.Take(SplitHeaderCard(line));
        }
        if (line == "End")
            break;
    }

    if (kw.observationTime == UnknownObservationTime() && !kw.date.empty() && !kw.time.empty())
        kw.observationTime = DateAndTime(kw.date, kw.time, options.sbigDate);
    *options.headerCardCount = lineCount;

    if (kw.width <= 0 || kw.height <= 0)
        return nullptr;

    float pixel = kw.pixelSize, focal = kw.focalLength;
    double imageScale = -1;
    if (pixel > 0 && pixel < 0.1f)
        pixel *= 1000.0f;  // millimetres to micrometres
    if (pixel > 0.00001f && focal > 0.00001f) {
        if (focal < 10.0f)
            focal *= 1000.0f;  // metres to millimetres
        imageScale = double(pixel) * 206.26480624709635 / double(focal);
    }
    if (scale)
        *scale = imageScale;
    if (meta) {
        meta->focalLength = focal;
        meta->pixelSize = pixel;
        meta->gain = kw.gain;
        meta->observationTime = kw.observationTime;
        meta->altitude = kw.altitude;
    }

    // The smallest row takes width + 3 bytes: a file shorter than that cannot hold the image, and
    // nothing is allocated for it.
    const int64_t least = 2048 + int64_t(kw.height) * (int64_t(kw.width) + 3);
    if (fileSize < least)
        return nullptr;
    ImagePtr img(NewImage16(kw.width, kw.height, 1, true));
    if (!img)
        return nullptr;

    if (std::fseek(f, 2048, SEEK_SET) != 0)
        return nullptr;
    RowReader rows(f);
    const int64_t pedestal = kw.pedestal;
    for (int y = 0; y < kw.height; ++y) {
        uint16_t* out = Row16(img.get(), y);
        if (!rows.Row(out, kw.width))
            return nullptr;
        if (pedestal != 0)
            for (int x = 0; x < kw.width; ++x) {
                const int64_t v = int64_t(out[x]) + pedestal;
                out[x] = uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
            }
    }
    return img.release();
}

}  // namespace

ImageHeader* LoadSBIG(const std::string& path, double* scale, ImageMeta* meta, const ReaderOptions& options)
{
    // Every failure, an allocation's included, is a file that is not loaded, without a message.
    try {
        return LoadSBIGBody(path, scale, meta, options);
    } catch (...) {
        return nullptr;
    }
}
