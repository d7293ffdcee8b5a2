/*
 * Reads an image file by trying readers in turn (FITS, SBIG, TIFF for paths naming .TIF, then
 * camera raw), each in its own guard so a throwing reader counts as a refusal. Both entries go
 * through LoadWithReaders with a header table of their own: LoadImage gives each call a fresh
 * table in its result, while LoadImageFile copies the table the options name, loads into the copy,
 * and then writes it back. GetImageParams scans the key = value lines of a header table into an
 * ImageProp, with a DATE plus TIME fallback for the time and a unit change of the exposure when
 * File_Version appears.
 */
#include "engine/files/image_loading.h"

#include "engine/files/fits_file.h"
#include "engine/files/header_cards.h"
#include "engine/files/image_prop.h"
#include "engine/files/image_scale.h"
#include "engine/files/local_time.h"
#include "engine/files/raw_file.h"
#include "engine/files/regular_file.h"
#include "engine/files/sbig_file.h"
#include "engine/files/tiff_file.h"
#include "engine/image/user_messages.h"
#include "engine/image/c_number.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only the last five characters, upper-cased, are searched: "a.tiff" ends in ".TIFF" and matches,
// while "x.tif.bak" ends in "f.BAK" and does not; a path of five characters or fewer is searched
// whole.
bool PathNamesTiff(const std::string& path)
{
    std::string tail = path.size() > 5 ? path.substr(path.size() - 5) : path;
    for (char& c : tail)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return tail.find(".TIF") != std::string::npos;
}

// The file's creation time where the file system keeps one, else its last modification time;
// false when the file cannot be opened.
bool FileCreationTime(const std::string& path, int64_t& seconds)
{
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return false;
    struct statx stx {};
    // With an empty path and AT_EMPTY_PATH, statx describes the open descriptor itself.
    const int rc = ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &stx);
    ::close(fd);
    if (rc != 0)
        return false;
    // stx_mask tells which of the requested fields the file system filled in, so the birth time is
    // used only when it is actually present.
    if (stx.stx_mask & STATX_BTIME)
        seconds = int64_t(stx.stx_btime.tv_sec);
    else if (stx.stx_mask & STATX_MTIME)
        seconds = int64_t(stx.stx_mtime.tv_sec);
    else
        return false;
    return true;
}

}  // namespace

namespace {

// The readers in turn, filling the header table that the options name.
ImageHeader* LoadWithReaders(const std::string& path, double* scale, ImageMeta* meta, const ReaderOptions& options)
{
    // Names the stage reached, so that a critical error report can say where the exception
    // escaped.
    const char* step = "Enter";
    try {
        if (meta && options.clearMeta)
            *meta = ImageMeta{};
        ImagePtr image;
        bool headerless = false;
        // A FIFO or device in place of an image would block a reader's open for ever: only the
        // camera-raw reader, which refuses such a path itself with its message, is asked.
        const bool special = IsSpecialFile(path);

        step = "loadFITS";
        try {
            if (!special)
                image.reset(LoadFITS(path, scale, meta, options));
        } catch (...) {
            image.reset();
        }

        step = "loadSBIG";
        // Each later reader runs only when every earlier one returned null or threw.
        if (!image && !special) {
            try {
                image.reset(LoadSBIG(path, scale, meta, options));
            } catch (...) {
                image.reset();
            }
        }

        step = "loadTIFF";
        if (!image && !special && PathNamesTiff(path)) {
            try {
                image.reset(LoadTIFF(path, options));
            } catch (...) {
                image.reset();
            }
            // headerless turns true only when this reader succeeded, but the header-derived meta
            // fields are zeroed whenever TIFF was tried.
            headerless = bool(image);
            if (meta)
                meta->focalLength = meta->pixelSize = meta->gain = 0;
        }

        step = "loadRAW";
        // This is the last resort, and the only reader asked for a special file.
        if (!image) {
            try {
                image.reset(LoadRAW(path, options));
            } catch (...) {
                image.reset();
            }
            headerless = bool(image);
            if (meta)
                meta->focalLength = meta->pixelSize = meta->gain = 0;
        }

        // The count drops to 0 so that lines left in the table from an earlier file are not
        // reported; their text stays.
        if (image && headerless)
            *options.headerCardCount = 0;  // TIFF and raw files have no header lines

        step = "fileTime";
        // Applies when the header gave no time (0 or the unknown sentinel). TimeZoneBias in UTC+1
        // with a one-hour summer shift is -3600 - 3600 = -7200.
        if (options.fileTimeFallback && meta &&
            (meta->observationTime == 0 || meta->observationTime == UnknownObservationTime())) {
            // Any failure here leaves the observation time as the reader left it.
            try {
                int64_t created;
                if (FileCreationTime(path, created))
                    meta->observationTime = created + TimeZoneBias();
            } catch (...) {
            }
        }
        // Ownership passes to the caller.
        return image.release();
    } catch (const std::exception& e) {
        if (options.reportCriticalErrors)
            ReportCriticalError("LoadImageFile", step, e.what());
    } catch (...) {
        if (options.reportCriticalErrors)
            ReportCriticalError("LoadImageFile", step);
    }
    // Reached only after an exception escaped the per-reader guards, reported or not depending on
    // the options.
    return nullptr;
}

}  // namespace

LoadedImage LoadImage(const std::string& path, const ReaderOptions& options)
{
    LoadedImage result;
    // A full-size table of empty strings, so a reader may write any index below kMaxHeaderCards.
    result.headerLines.assign(kMaxHeaderCards, std::string());
    ReaderOptions own = options;
    // The readers write into this result instead of the table named in the caller's options.
    own.headerCards = result.headerLines.data();
    own.headerCardCount = &result.headerCount;
    result.image.reset(LoadWithReaders(path, &result.scale, &result.meta, own));
    return result;
}

ImageHeader* LoadImageFile(const std::string& path, double* scale, ImageMeta* meta, std::vector<std::string>* lines,
                           int* count, const ReaderOptions& options)
{
    // The load works on a table of its own, which starts as the program's table is now (a reader
    // replaces only the lines it reads); the program's table then becomes that table here, on
    // the caller's thread.
    std::vector<std::string> table(options.headerCards, options.headerCards + kMaxHeaderCards);
    int tableCount = *options.headerCardCount;
    ReaderOptions own = options;
    own.headerCards = table.data();
    own.headerCardCount = &tableCount;
    ImageHeader* image = LoadWithReaders(path, scale, meta, own);
    // The copy is moved back even when every reader failed, so the table then holds whatever the
    // readers wrote.
    std::move(table.begin(), table.end(), options.headerCards);
    *options.headerCardCount = tableCount;
    if (lines)
        lines->assign(options.headerCards, options.headerCards + kMaxHeaderCards);
    if (count)
        *count = tableCount;
    return image;
}

namespace {

std::string TrimRight(std::string s)
{
    // Only spaces are trimmed; tabs stay part of the key.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string TrimLeft(const std::string& s)
{
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    return s.substr(i);
}

}  // namespace

void GetImageParams(ImageProp& prop)
{
    GetImageParams(prop, g_HeaderCards, g_HeaderCardCount);
}

void GetImageParams(ImageProp& prop, const std::string* cards, int cardCount)
{
    double focalLength = 0, pixelSize = 0, gain = 0, plateScale = 0, exposure = 0, binning = 0;
    // The start values are the record's not-set sentinels: 100 is kPropNoTemperature, and
    // kNoAltitude becomes kPropNoAltitude as a float.
    double temperature = 100, altitude = kNoAltitude;
    int64_t time = UnknownObservationTime();
    std::string dateText, timeText;
    bool noVersion = true;

    // Clamping keeps a negative or oversized count from reading outside the table.
    const int n = std::clamp(cardCount, 0, kMaxHeaderCards);
    for (int i = 0; i < n; ++i) {
        const std::string& line = cards[i];
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = TrimRight(line.substr(0, eq));
        const std::string value = TrimLeft(line.substr(eq + 1));
        // Keys must match a name whole, so "DATE-OBS" never matches "DATE". A later card with the
        // same key overwrites an earlier one.
        auto is = [&key](const char* name) { return SameKeyword(key, name); };
        if (is("File_Version"))
            noVersion = false;
        else if (is("FOCALLEN") || is("FOCAL_LENGTH"))
            focalLength = HeaderNumber(value);
        else if (is("xpixsz") || is("xpixelsz") || is("x_pixel_size"))
            pixelSize = HeaderNumber(value);
        else if (is("E_GAIN") || is("EGAIN") || is("E-GAIN"))
            gain = HeaderNumber(value);
        else if (is("pltscale"))
            plateScale = HeaderNumber(value);
        else if (is("DATE-OBS"))
            time = ParseFitsDate(value);
        else if (is("CENTALT") || is("OBJCTALT"))
            altitude = ParseAltitude(value);
        else if (is("DATE"))
            dateText = value;
        else if (is("TIME"))
            timeText = value;
        else if (is("TEMPERAT") || is("TEMPERATURE") || is("CCD-TEMP"))
            temperature = HeaderNumber(value);
        else if (is("XBINNING") || is("CCDXBIN"))
            binning = CAtoi(value);
        else if (is("EXPTIME") || is("EXPOSURE"))
            exposure = HeaderNumber(value);
    }

    // Applies only when no DATE-OBS card set a time. A date that is present but cannot be read
    // becomes UnusableDateTime, which sets it apart from a header with no date at all.
    if (time == UnknownObservationTime() && !dateText.empty() && !timeText.empty()) {
        int year, month, day, hour, minute, second;
        const std::string text = dateText + " " + timeText;
        int64_t t = -1;
        if (ParseLocaleDateTime(text.c_str(), year, month, day, hour, minute, second))
            t = LocalCalendarTime(year, month, day, hour, minute, second);
        time = t >= 0 ? t : UnusableDateTime();
    }

    // The unit-adjusted pixel size and focal length written back here are the ones stored in prop.
    const double scale = ComputeImageScale(pixelSize, focalLength, plateScale);
    // For example, EXPTIME 3000 in a header with File_Version becomes 30 seconds.
    if (!noVersion)
        exposure *= 0.01;  // such headers give the exposure in hundredths of a second

    // Only scale is set; headerScale is left as it was.
    prop.scale = float(scale);
    prop.gain = float(gain);
    prop.focalLength = float(focalLength);
    prop.pixelSize = float(pixelSize);
    prop.dateTime = time;
    prop.altitude = float(altitude);
    prop.exposure = float(exposure);
    prop.binning = float(binning);
    prop.temperature = float(temperature);
}
