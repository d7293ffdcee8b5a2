/*
 * Builds the simulator's exposures and reads their header keywords. LoadFrame turns an image file
 * into a Frame holding one 16-bit plane, its header lines and a scale. MakeSyntheticFrame draws a
 * seeded star field instead. FrameSource::Next picks one of these paths by its kind and counts
 * every call as an exposure. GuiderFrame cuts a smaller frame out of any of them, and FrameKeyword
 * finds a header line and converts its value with the parsing helpers in the anonymous namespace.
 */
#include "tools/camsim/sim_frames.h"

#include "engine/files/header_cards.h"
#include "engine/files/image_loading.h"
#include "engine/files/image_scale.h"
#include "engine/image/c_number.h"
#include "engine/image/saturating_cast.h"
#include "engine/sources/folder_listing.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <random>

namespace {

// Strips leading and trailing spaces only, not tabs. A string of spaces, or an empty one, gives an
// empty string.
std::string Trim(std::string s)
{
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// [sign] digits [. digits] [e [sign] digits], with at least one digit before the exponent.
bool IsDecimalNumber(const std::string& s)
{
    size_t i = 0, digits = 0;
    auto isDigit = [&](size_t k) { return k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])); };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    for (; isDigit(i); ++i) ++digits;
    if (i < s.size() && s[i] == '.')
        for (++i; isDigit(i); ++i) ++digits;
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!isDigit(i)) return false;
        while (isDigit(i)) ++i;
    }
    return i == s.size();
}

// A card's value field ("'text' / comment", "12.5 / comment", "T") as a variant.
Variant CardValue(const std::string& field)
{
    // For quoted text, a doubled quote stands for one quote and the first single quote ends the
    // text. A slash inside the quotes is kept, so 'it''s / x  ' / note gives "it's / x".
    if (!field.empty() && field[0] == '\'') {
        std::string text;
        for (size_t i = 1; i < field.size(); ++i) {
            if (field[i] == '\'') {
                if (i + 1 < field.size() && field[i + 1] == '\'') {
                    text += '\'';
                    ++i;
                    continue;
                }
                break;
            }
            text += field[i];
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return Variant::String(text);
    }
    // For unquoted values, everything from the first slash on is the comment, so "12.5 / mm" gives
    // "12.5".
    const std::string value = Trim(field.substr(0, field.find('/')));
    if (value.empty()) return Variant::String("");
    const char* begin = value.c_str();
    char* end = nullptr;
    // errno is cleared so that an out-of-range strtol result shows as ERANGE. With a 64-bit long,
    // the INT32 bounds also send 3000000000 on to the decimal test.
    errno = 0;
    const long whole = std::strtol(begin, &end, 10);
    if (*end == '\0' && errno == 0 && whole >= INT32_MIN && whole <= INT32_MAX) return Variant::I4(int32_t(whole));
    // Text that strtol does not consume whole, such as "12.5" or "1e3", is tried as a decimal and
    // becomes R8 when finite. Anything else, such as "T", comes back as its trimmed text.
    if (IsDecimalNumber(value)) {
        const double number = CAtof(value);
        if (std::isfinite(number)) return Variant::R8(number);
    }
    return Variant::String(value);
}

// Copies the first plane into a new single-channel image, width * 2 bytes per row since samples
// are 16-bit. Returns null when the new image cannot be made.
ImagePtr FirstPlane(const ImageHeader* img)
{
    ImagePtr plane(NewImage16(img->width, img->height, 1, false));
    if (!plane) return nullptr;
    for (int y = 0; y < img->height; ++y)
        std::memcpy(Row16(plane.get(), y), Row16(img, y, 0), size_t(img->width) * 2);
    return plane;
}

}  // namespace

// Scans the header lines in order and converts the first one whose key matches, so the earliest of
// a repeated keyword wins. Lines with an empty key are skipped.
std::optional<Variant> FrameKeyword(const Frame& frame, std::string_view name)
{
    const std::string key(name);
    for (const std::string& line : frame.header) {
        const HeaderCard card = SplitHeaderCard(line);
        if (!card.key.empty() && SameKeyword(card.key, key.c_str())) return CardValue(card.value);
    }
    return std::nullopt;
}

FramePtr LoadFrame(const std::string& path, std::string* error)
{
    double scale = -1;
    std::vector<std::string> lines;
    int count = 0;
    ImagePtr image(LoadImageFile(path, &scale, nullptr, &lines, &count));
    if (!image || image->depth != kDepth16U || !image->imageData) {
        if (error) *error = "cannot read " + path + " as an image";
        return nullptr;
    }
    auto frame = std::make_shared<Frame>();
    const size_t slash = path.find_last_of('/');
    frame->name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A single-channel image is kept as read, and any other is reduced to its first plane. A null
    // result from that copy is reported as out of memory.
    frame->image = image->nChannels == 1 ? std::move(image) : FirstPlane(image.get());
    if (!frame->image) {
        if (error) *error = "out of memory reading " + path;
        return nullptr;
    }
    // The reported header count is clamped to [0, lines.size()], so the copy never reads past the
    // lines vector.
    count = std::clamp(count, 0, int(lines.size()));
    frame->header.assign(lines.begin(), lines.begin() + count);
    // A scale that is not positive, such as the -1 it started as, is stored as 0, which Frame
    // treats as unknown.
    frame->scale = scale > 0 ? scale : 0;
    return frame;
}

FramePtr MakeSyntheticFrame(uint32_t exposure)
{
    constexpr int kWidth = 800, kHeight = 600, kStars = 40;
    constexpr double kBackground = 1000, kFwhm = 3.0;
    ImagePtr image(NewImage16(kWidth, kHeight, 1, false));
    if (!image) return nullptr;

    struct Star {
        double x, y, peak;
    };
    // The stars come from a fixed seed, so positions and peaks are the same in every frame. The
    // 20-pixel margins keep each star centre away from the edges.
    std::mt19937 placing(1);
    std::uniform_real_distribution<double> xs(20, kWidth - 20), ys(20, kHeight - 20), peaks(2000, 30000);
    std::vector<Star> stars;
    for (int i = 0; i < kStars; ++i) {
        const double x = xs(placing), y = ys(placing), peak = peaks(placing);
        stars.push_back({x, y, peak});
    }
    std::vector<double> level(size_t(kWidth) * kHeight, kBackground);
    // sigma from the FWHM is 3 / (2 * sqrt(2 ln 2)), about 3 / 2.355, which is near 1.27 pixels.
    // Each star is drawn out to reach = ceil(4 * 3) = 12 pixels, clipped to the image.
    const double sigma = kFwhm / (2 * std::sqrt(2 * std::log(2.0)));
    const int reach = int(std::ceil(4 * kFwhm));
    for (const Star& s : stars) {
        const int x0 = std::max(0, int(s.x) - reach), x1 = std::min(kWidth - 1, int(s.x) + reach);
        const int y0 = std::max(0, int(s.y) - reach), y1 = std::min(kHeight - 1, int(s.y) + reach);
        for (int y = y0; y <= y1; ++y) {
            double* row = &level[size_t(y) * kWidth];
            for (int x = x0; x <= x1; ++x) {
                const double r2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                row[x] += s.peak * std::exp(-r2 / (2 * sigma * sigma));
            }
        }
    }
    // The noise is seeded by the exposure number, so one number always gives the same noise. Its
    // spread is the square root of the level, about 31.6 on the 1000 background.
    std::mt19937 noise(exposure);
    std::normal_distribution<double> unit(0, 1);
    for (int y = 0; y < kHeight; ++y) {
        uint16_t* out = Row16(image.get(), y);
        const double* in = &level[size_t(y) * kWidth];
        for (int x = 0; x < kWidth; ++x) {
            const double v = std::round(in[x] + std::sqrt(in[x]) * unit(noise));
            out[x] = TruncToSample(v);
        }
    }
    auto frame = std::make_shared<Frame>();
    frame->name = "Synthetic " + std::to_string(exposure);
    frame->image = std::move(image);
    frame->header = {"FOCALLEN = 1000.", "XPIXSZ = 9.", "YPIXSZ = 9."};
    frame->scale = 9.0 / 1000.0 * kArcsecPerRadian;
    return frame;
}

FramePtr GuiderFrame(const Frame& frame)
{
    const ImageHeader* img = frame.image.get();
    // For an 800 x 600 frame the cut is 160 x 120 at left 320, top 240. A 100-pixel-wide image
    // keeps its full width at left 0. frame.image must not be null.
    const int w = std::min(160, img->width), h = std::min(120, img->height);
    const int left = (img->width - w) / 2, top = (img->height - h) / 2;
    ImagePtr cut(NewImage16(w, h, 1, false));
    if (!cut) return nullptr;
    for (int y = 0; y < h; ++y)
        std::memcpy(Row16(cut.get(), y), Row16(img, top + y) + left, size_t(w) * 2);
    auto guider = std::make_shared<Frame>();
    guider->name = "Autoguider Image";
    guider->image = std::move(cut);
    guider->header = frame.header;
    guider->scale = frame.scale;
    return guider;
}

FramePtr FrameSource::Next(std::string* error)
{
    // The counter rises on every call of every kind, failed calls included, so the first synthetic
    // frame is number 1.
    ++exposures_;
    switch (kind_) {
    case Kind::FitsFile:
        return LoadFrame(path_, error);
    case Kind::Synthetic:
        return MakeSyntheticFrame(exposures_);
    case Kind::Folder:
        break;
    }
    std::vector<FolderEntry> entries;
    if (!ListFolder(path_ + "/", entries)) {
        if (error) *error = "cannot list the folder " + path_;
        return nullptr;
    }
    std::erase_if(entries, [](const FolderEntry& e) { return !e.isFile || e.isFolder; });
    if (entries.empty()) {
        if (error) *error = "no files in " + path_;
        return nullptr;
    }
    // Start after the file taken last; a file that cannot be read is passed over.
    size_t start = 0;
    if (!lastName_.empty()) {
        // Starts at the first entry that FolderNameLess puts after the last name, or wraps to 0
        // when there is none. With a, b, c and last b, c is tried; after c the search starts over
        // at a.
        const auto after = std::find_if(entries.begin(), entries.end(),
                                        [&](const FolderEntry& e) { return FolderNameLess(lastName_, e.name); });
        start = after == entries.end() ? 0 : size_t(after - entries.begin());
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const FolderEntry& e = entries[(start + i) % entries.size()];
        // lastName_ moves on even for a file that fails to load, so the next call does not try it
        // first. Each entry is tried at most once per call, and the reasons for single-file
        // failures are dropped.
        lastName_ = e.name;
        if (FramePtr frame = LoadFrame(path_ + "/" + e.name, nullptr)) return frame;
    }
    if (error) *error = "no readable image in " + path_;
    return nullptr;
}

std::string FrameSource::Describe() const
{
    switch (kind_) {
    case Kind::FitsFile:
        return "FITS file " + path_;
    case Kind::Folder:
        return "folder " + path_;
    case Kind::Synthetic:
        break;
    }
    return "synthetic star field";
}
