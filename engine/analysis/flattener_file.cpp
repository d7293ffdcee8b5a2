/*
 * Turns a collection's flattener fields into one fixed little-endian byte record and back. Writer
 * and Reader each walk a Bytes array with their own running position, so Encode and Decode must
 * name the fields in the same order, which is the layout given in the header. Saving writes
 * through a FileReplacement and hands any failure back to the caller. Loading opens the file
 * without blocking, takes regular files only, and reads at most one record. It then checks the
 * magic, the length and every value, and assigns only after all of these pass, so a failed load
 * leaves the collection as it was and reports the reason to the user.
 */
#include "engine/analysis/flattener_file.h"

#include "engine/analysis/star_coll.h"
#include "engine/analysis/zernike_terms.h"
#include "engine/files/file_descriptor.h"
#include "engine/files/replaced_file.h"
#include "engine/image/user_messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using Bytes = std::array<uint8_t, kFlattenerFileSize>;

// The fields of the record, in file order.
struct FlattenerRecord {
    // Decoded values wait here so that Invalid can check them all before any StarColl field
    // changes.
    double centreX = 0, centreY = 0;
    int32_t starCount = 0, width = 0, height = 0;
    double minFwhm = 0, maxFwhm = 0;
    int32_t termCount = 0;
    double coeffs[6] = {};
    double zernike[kZernikeTerms] = {};
    int32_t termFlags[kZernikeTerms] = {};
    double power = 0, pupilScale = 0, wavelength = 0, pixelSize = 0, strehl = 0, rmsError = 0,
           peakToValley = 0, aperture = 0, focalLength = 0, auxLength = 0;
};

// Writes the least significant byte first whatever the host's byte order is; callers must write no
// more than kFlattenerFileSize bytes in all.
class Writer {
public:
    explicit Writer(Bytes& b) : b_(b) {}
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b_[pos_++] = uint8_t(v >> (8 * i));
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void F64(double v)
    {
        // bit_cast keeps the exact bit pattern, so NaN and infinities are stored as they are; only
        // loading rejects them.
        const uint64_t u = std::bit_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            b_[pos_++] = uint8_t(u >> (8 * i));
    }
    void Raw(const char* s, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            b_[pos_++] = uint8_t(s[i]);
    }
    size_t pos() const { return pos_; }

private:
    Bytes& b_;
    size_t pos_ = 0;
};

class Reader {
public:
    explicit Reader(const Bytes& b) : b_(b) {}
    int32_t I32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(b_[pos_++]) << (8 * i);
        // The conversion gives the two's complement value, so bytes FF FF FF FF read as -1.
        return int32_t(v);
    }
    double F64()
    {
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i)
            u |= uint64_t(b_[pos_++]) << (8 * i);
        return std::bit_cast<double>(u);
    }
    void Skip(size_t n) { pos_ += n; }
    size_t pos() const { return pos_; }

private:
    const Bytes& b_;
    size_t pos_ = 0;
};

Bytes Encode(const StarColl& c)
{
    // Starts zeroed. With the header's layout the writes below come to 8 + 16 + 12 + 16 + 4 + 48 +
    // 328 + 164 + 80 = 676 bytes, which fills the record exactly.
    Bytes b{};
    Writer w(b);
    // The magic array holds 8 bytes, magic and version together with no terminator, so sizeof
    // gives 8.
    w.Raw(kFlattenerMagic, sizeof kFlattenerMagic);
    w.F64(c.centreX);
    w.F64(c.centreY);
    w.I32(c.starCount);
    w.I32(c.width);
    w.I32(c.height);
    w.F64(c.minFwhm);
    w.F64(c.maxFwhm);
    w.I32(c.termCount);
    for (double v : c.flattenerCoeffs)
        w.F64(v);
    for (double v : c.zernike)
        w.F64(v);
    for (int32_t v : c.termFlags)
        w.I32(v);
    for (double v : {c.power, c.pupilScale, c.wavelength, c.pixelSize, c.strehl, c.rmsError, c.peakToValley,
                     c.aperture, c.focalLength, c.auxLength})
        w.F64(v);
    return b;
}

FlattenerRecord Decode(const Bytes& b)
{
    FlattenerRecord r;
    Reader in(b);
    // LoadFlattener has already compared these bytes with the magic.
    in.Skip(sizeof kFlattenerMagic);
    r.centreX = in.F64();
    r.centreY = in.F64();
    r.starCount = in.I32();
    r.width = in.I32();
    r.height = in.I32();
    r.minFwhm = in.F64();
    r.maxFwhm = in.F64();
    r.termCount = in.I32();
    for (double& v : r.coeffs)
        v = in.F64();
    for (double& v : r.zernike)
        v = in.F64();
    for (int32_t& v : r.termFlags)
        v = in.I32();
    for (double* v : {&r.power, &r.pupilScale, &r.wavelength, &r.pixelSize, &r.strehl, &r.rmsError,
                      &r.peakToValley, &r.aperture, &r.focalLength, &r.auxLength})
        *v = in.F64();
    return r;
}

// True when one 16-bit plane of width x height, rows padded to 8 bytes, fits the image record.
bool SizeFitsImage(int32_t width, int32_t height)
{
    if (width < 1 || height < 1)
        return false;
    // The row size is rounded up to a multiple of 8 bytes: width 3 gives 6 bytes and so 8, and
    // width 5 gives 10 bytes and so 16. Working in int64 keeps width x 2 x height from
    // overflowing.
    const int64_t step = (int64_t(width) * 2 + 7) / 8 * 8;
    return step * height <= kMaxImageBytes;
}

// The first value of the record that a flattener cannot be, as a short description; empty when
// the record is sound.
std::string Invalid(const FlattenerRecord& r)
{
    // The checks run in this order, and only the first one that fails is reported.
    if (r.termCount < 1 || r.termCount > kZernikeTerms)
        return "term count " + std::to_string(r.termCount);
    if (!SizeFitsImage(r.width, r.height))
        return "image size " + std::to_string(r.width) + " x " + std::to_string(r.height);
    if (r.starCount < 0)
        return "star count " + std::to_string(r.starCount);
    const double scalars[] = {r.centreX, r.centreY, r.minFwhm, r.maxFwhm, r.power, r.pupilScale, r.wavelength,
                              r.pixelSize, r.strehl, r.rmsError, r.peakToValley, r.aperture, r.focalLength,
                              r.auxLength};
    for (double v : scalars)
        if (!std::isfinite(v))
            return "a value that is not a finite number";
    for (double v : r.coeffs)
        if (!std::isfinite(v))
            return "a model coefficient that is not a finite number";
    for (double v : r.zernike)
        if (!std::isfinite(v))
            return "a Zernike coefficient that is not a finite number";
    // Written as a negated range so that a NaN would also fail, although the finiteness checks
    // above already catch one.
    if (!(r.power >= 0 && r.power <= 200))
        return "power " + std::to_string(r.power);
    return {};
}

void Assign(StarColl& c, const FlattenerRecord& r)
{
    c.centreX = r.centreX;
    c.centreY = r.centreY;
    c.starCount = r.starCount;
    c.width = r.width;
    c.height = r.height;
    c.minFwhm = r.minFwhm;
    c.maxFwhm = r.maxFwhm;
    c.termCount = r.termCount;
    std::copy(std::begin(r.coeffs), std::end(r.coeffs), c.flattenerCoeffs);
    std::copy(std::begin(r.zernike), std::end(r.zernike), c.zernike);
    std::copy(std::begin(r.termFlags), std::end(r.termFlags), c.termFlags);
    c.power = r.power;
    c.pupilScale = r.pupilScale;
    c.wavelength = r.wavelength;
    c.pixelSize = r.pixelSize;
    c.strehl = r.strehl;
    c.rmsError = r.rmsError;
    c.peakToValley = r.peakToValley;
    c.aperture = r.aperture;
    c.focalLength = r.focalLength;
    c.auxLength = r.auxLength;
}

void ReportFileError(const std::string& text) { ShowUserMessage("", text, UserMessageKind::Error); }

// Turns the open error into a user message, giving its own wording for a missing file and for
// denied access.
std::string OpenFailure(const std::string& path, int err)
{
    switch (err) {
    case ENOENT:
        return path + " was not found.";
    case EACCES:
    case EPERM:
        return "Access to " + path + " was denied.";
    default:
        return "Cannot open " + path + ": " + std::strerror(err) + ".";
    }
}

}  // namespace

bool StarColl::SaveFlattener(const std::string& path, SaveFailure* failure)
{
    const Bytes bytes = Encode(*this);
    // Written beside the file (through a link, beside its target) and renamed into place when
    // complete; the new file gets the old one's permissions, or those a newly created file would get.
    FileReplacement file(path);
    // Commit runs only after the whole record has been written, and failure is filled only when
    // one of the two steps fails.
    if (file.Write(bytes.data(), bytes.size()) && file.Commit())
        return true;
    if (failure)
        *failure = file.failure();
    return false;
}

bool StarColl::LoadFlattener(const std::string& path)
{
    // Not blocking, so that a pipe given as the file cannot hang the program; only a regular file is read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        ReportFileError(OpenFailure(path, errno));
        return false;
    }
    struct stat st {};
    // A failed fstat, or a directory, device or pipe, is reported as the wrong format.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ReportFileError("Unexpected file format in " + path + ": not a field flattener of this version.");
        return false;
    }
    Bytes bytes{};
    size_t got = 0;
    // A single read may return fewer bytes than asked for, so reading goes on until the record is
    // full or end of file (n == 0); a read cut short by a signal (EINTR) is retried.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ReportFileError("Cannot read " + path + ": " + std::strerror(errno) + ".");
            return false;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    // The magic is checked before the length, so a 4-byte file is reported as the wrong format,
    // while a 100-byte file with the right magic is reported as ending early.
    if (got < sizeof kFlattenerMagic || std::memcmp(bytes.data(), kFlattenerMagic, sizeof kFlattenerMagic) != 0) {
        ReportFileError("Unexpected file format in " + path + ": not a field flattener of this version.");
        return false;
    }
    if (got < bytes.size()) {
        ReportFileError("Unexpected end of file in " + path + ".");
        return false;
    }
    // Bytes after the first 676 are never read, so anything past the record is ignored.
    const FlattenerRecord record = Decode(bytes);
    const std::string bad = Invalid(record);
    if (!bad.empty()) {
        ReportFileError(path + " is not a usable field flattener: " + bad + ".");
        return false;
    }
    Assign(*this, record);
    return true;
}
