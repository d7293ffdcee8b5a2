// The *.cff record: layout, round trip, refusals and safe saving.
#include "engine/analysis/flattener_file.h"

#include "engine/analysis/star_coll.h"
#include "engine/image/user_messages.h"
#include "tests/support/saved_file_checks.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Swaps in Record as the user message hook for the object's lifetime and collects each message as
// text prefixed by its kind. The list is one static vector shared by every instance, so
// constructing a second capture empties what an earlier one still in scope has gathered.
class MessageCapture {
public:
    MessageCapture()
    {
        // The hook is swapped before the list is cleared, so the list starts empty once this
        // capture is in place.
        previous_ = SetUserMessageHook(&Record);
        texts().clear();
    }
    // Puts back whatever hook was active at construction; nested captures are destroyed in reverse
    // order, so the outermost restores the original hook.
    ~MessageCapture() { SetUserMessageHook(previous_); }
    static std::vector<std::string>& texts()
    {
        // A function-local static, because Record is a plain function pointer with no object
        // through which to reach per-instance storage.
        static std::vector<std::string> list;
        return list;
    }

private:
    static void Record(const std::string&, const std::string& text, UserMessageKind kind)
    {
        // The "error: " or "info: " prefix lets the tests check the kind and the text together
        // with a single prefix match.
        texts().push_back(std::string(kind == UserMessageKind::Error ? "error: " : "info: ") + text);
    }
    UserMessageHook previous_;
};

// A flattener whose every field holds a distinct value.
void FillDistinct(StarColl& c)
{
    // 770.0 / 3 has no exact binary form, so the round trip must keep every bit of the mantissa,
    // not just a short decimal value.
    c.centreX = 1012.25;
    c.centreY = 770.0 / 3;
    c.starCount = 1234;
    c.width = 3000;
    c.height = 2000;
    c.minFwhm = 2.1;
    c.maxFwhm = 5.7;
    c.termCount = 20;
    for (int i = 0; i < 6; ++i)
        c.flattenerCoeffs[i] = (i + 1) * 1e-5 - 0.1 / (i + 3);
    // All 41 Zernike slots and flags are set: terms past the first 20 are zero, and every third
    // flag (indices 0, 3, 6, and so on) is 0 while the rest are 1.
    for (int i = 0; i < 41; ++i) {
        c.zernike[i] = i < 20 ? std::sin(i + 0.5) / 7 : 0.0;
        c.termFlags[i] = i % 3 ? 1 : 0;
    }
    c.power = 85;
    c.pupilScale = 1.0 / 1802.7;
    c.wavelength = 550;
    c.pixelSize = 5.4e-6;
    c.strehl = 0.83;
    c.rmsError = 0.0687;
    c.peakToValley = 0.31;
    c.aperture = 0.2;
    c.focalLength = 1.0;
    c.auxLength = 0.125;
}

// Every field of the record, as bits, for comparing collections.
std::vector<uint64_t> Fields(const StarColl& c)
{
    std::vector<uint64_t> f;
    // Doubles are compared as their bit patterns, so -0.0 differs from 0.0 and a NaN equals
    // itself, which operator== on doubles would not give.
    auto d = [&](double v) { f.push_back(std::bit_cast<uint64_t>(v)); };
    // Going through uint32_t avoids sign extension, so -1 is stored as 0xFFFFFFFF rather than as
    // all 64 bits set.
    auto i = [&](int32_t v) { f.push_back(uint32_t(v)); };
    d(c.centreX), d(c.centreY), i(c.starCount), i(c.width), i(c.height), d(c.minFwhm), d(c.maxFwhm);
    i(c.termCount);
    for (double v : c.flattenerCoeffs)
        d(v);
    for (double v : c.zernike)
        d(v);
    for (int32_t v : c.termFlags)
        i(v);
    for (double v : {c.power, c.pupilScale, c.wavelength, c.pixelSize, c.strehl, c.rmsError, c.peakToValley,
                     c.aperture, c.focalLength, c.auxLength})
        d(v);
    return f;
}

// Reads the whole file in binary; a file that cannot be opened yields an empty vector.
std::vector<char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Writes least significant byte first whatever the host's byte order, matching the little-endian
// record.
void PutI32(std::vector<char>& b, size_t at, int32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + size_t(k)] = char(uint32_t(v) >> (8 * k));
}

void PutF64(std::vector<char>& b, size_t at, double v)
{
    const uint64_t u = std::bit_cast<uint64_t>(v);
    for (int k = 0; k < 8; ++k)
        b[at + size_t(k)] = char(u >> (8 * k));
}

// The record as the file format defines it, built here field by field at its offset: magic and
// version, then each field little-endian (int32 or binary64), 676 bytes in all.
std::vector<char> ExpectedRecord(const StarColl& c)
{
    // Bytes start as 0xee, so any byte the layout below fails to write would show up. The offsets
    // are contiguous with no padding: for example, 52 plus the 4-byte term count reaches 56, and 6
    // coefficients of 8 bytes end at 104. Doubles such as minFwhm at 36 are therefore not 8-byte
    // aligned.
    std::vector<char> b(676, '\xee');
    std::memcpy(b.data(), "QRVX", 4);
    std::memcpy(b.data() + 4, "FF10", 4);
    PutF64(b, 8, c.centreX);
    PutF64(b, 16, c.centreY);
    PutI32(b, 24, c.starCount);
    PutI32(b, 28, c.width);
    PutI32(b, 32, c.height);
    PutF64(b, 36, c.minFwhm);
    PutF64(b, 44, c.maxFwhm);
    PutI32(b, 52, c.termCount);
    for (size_t k = 0; k < 6; ++k)
        PutF64(b, 56 + 8 * k, c.flattenerCoeffs[k]);
    for (size_t k = 0; k < 41; ++k)
        PutF64(b, 104 + 8 * k, c.zernike[k]);
    for (size_t k = 0; k < 41; ++k)
        PutI32(b, 432 + 4 * k, c.termFlags[k]);
    PutF64(b, 596, c.power);
    PutF64(b, 604, c.pupilScale);
    PutF64(b, 612, c.wavelength);
    PutF64(b, 620, c.pixelSize);
    PutF64(b, 628, c.strehl);
    PutF64(b, 636, c.rmsError);
    PutF64(b, 644, c.peakToValley);
    PutF64(b, 652, c.aperture);
    PutF64(b, 660, c.focalLength);
    PutF64(b, 668, c.auxLength);
    return b;
}

// Returns the index of the first differing byte, or the shorter length when one vector is a prefix
// of the other. For two 676-byte buffers, 676 means every byte matched.
size_t FirstDifference(const std::vector<char>& a, const std::vector<char>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

TEST(FlattenerFileTest, SavedFileIsTheRecordByteForByte)
{
    testsupport::TempDir dir;
    StarColl c;
    FillDistinct(c);
    MessageCapture messages;
    ASSERT_TRUE(c.SaveFlattener(dir.file("f.cff")));
    const std::vector<char> b = ReadAll(dir.file("f.cff"));
    const std::vector<char> expected = ExpectedRecord(c);
    EXPECT_EQ(b.size(), 676u);
    EXPECT_EQ(FirstDifference(b, expected), 676u) << "first byte that differs";
    EXPECT_TRUE(messages.texts().empty());
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(FlattenerFileTest, LoadReadsEveryFieldFromItsOffset)
{
    testsupport::TempDir dir;
    StarColl c;
    FillDistinct(c);
    // The record is built by hand, so loading is checked against the format itself and not against
    // SaveFlattener.
    WriteAll(dir.file("f.cff"), ExpectedRecord(c));
    StarColl loaded;
    MessageCapture messages;
    ASSERT_TRUE(loaded.LoadFlattener(dir.file("f.cff")));
    EXPECT_EQ(Fields(loaded), Fields(c));
    EXPECT_TRUE(messages.texts().empty());
}

// The values a usable flattener may hold, up to each limit: term count 1 .. 41, power 0 .. 200 percent,
// a size of at least 1 x 1.
TEST(FlattenerFileTest, ValuesAtTheLimitsAreAccepted)
{
    testsupport::TempDir dir;
    StarColl source;
    FillDistinct(source);
    struct Case {
        const char* name;
        std::function<void(StarColl&)> set;
    };
    const Case cases[] = {
        {"term count 1", [](StarColl& c) { c.termCount = 1; }},
        {"term count 41", [](StarColl& c) { c.termCount = 41; }},
        {"power 0", [](StarColl& c) { c.power = 0; }},
        {"power 200", [](StarColl& c) { c.power = 200; }},
        {"1 x 1", [](StarColl& c) { c.width = c.height = 1; }},
        {"no stars", [](StarColl& c) { c.starCount = 0; }},
    };
    // Each case starts from a freshly filled collection, so only the one field under test sits at
    // its limit.
    for (const Case& k : cases) {
        StarColl c;
        FillDistinct(c);
        k.set(c);
        WriteAll(dir.file("f.cff"), ExpectedRecord(c));
        StarColl loaded;
        MessageCapture messages;
        EXPECT_TRUE(loaded.LoadFlattener(dir.file("f.cff"))) << k.name;
        EXPECT_EQ(Fields(loaded), Fields(c)) << k.name;
        EXPECT_TRUE(messages.texts().empty()) << k.name;
    }
}

TEST(FlattenerFileTest, RoundTripGivesBackEveryFieldBitForBit)
{
    testsupport::TempDir dir;
    StarColl c;
    FillDistinct(c);
    // Negative zero survives only if the sign bit is written and read, and Fields compares bits,
    // so a lost sign would fail here.
    c.centreY = -0.0;  // signs and last bits survive
    ASSERT_TRUE(c.SaveFlattener(dir.file("f.cff")));

    StarColl loaded;
    ASSERT_TRUE(loaded.LoadFlattener(dir.file("f.cff")));
    EXPECT_EQ(Fields(loaded), Fields(c));
    // stars and offsetX are not part of the record, so a loaded collection leaves them at their
    // defaults.
    EXPECT_FALSE(loaded.stars);
    EXPECT_FALSE(loaded.offsetX);
    EXPECT_EQ(loaded.starCount, 1234);

    // Bytes after the record are ignored.
    std::vector<char> longer = ReadAll(dir.file("f.cff"));
    // Pads the 676-byte record to 700 bytes with 'x' filler.
    longer.resize(700, 'x');
    WriteAll(dir.file("long.cff"), longer);
    StarColl again;
    ASSERT_TRUE(again.LoadFlattener(dir.file("long.cff")));
    EXPECT_EQ(Fields(again), Fields(c));
}

TEST(FlattenerFileTest, DamagedFilesAreRefusedWithOneMessageAndNothingChanged)
{
    testsupport::TempDir dir;
    StarColl source;
    FillDistinct(source);
    ASSERT_TRUE(source.SaveFlattener(dir.file("good.cff")));
    const std::vector<char> good = ReadAll(dir.file("good.cff"));

    struct Case {
        const char* name;
        std::function<void(std::vector<char>&)> damage;
        const char* message;  // the start of the one message, before the path
    };
    // Files too short to hold the 8 bytes of magic and version, including an empty one, report a
    // format error, while 600 bytes pass the header and run out mid-record. Value cases only fix
    // the "error: " prefix because their wording is not checked.
    const Case cases[] = {
        {"version", [](std::vector<char>& b) { b[7] = '1'; }, "error: Unexpected file format in "},
        {"magic", [](std::vector<char>& b) { b[0] = 'X'; }, "error: Unexpected file format in "},
        {"600 bytes", [](std::vector<char>& b) { b.resize(600); }, "error: Unexpected end of file in "},
        {"4 bytes", [](std::vector<char>& b) { b.resize(4); }, "error: Unexpected file format in "},
        {"empty", [](std::vector<char>& b) { b.clear(); }, "error: Unexpected file format in "},
        {"term count 0", [](std::vector<char>& b) { PutI32(b, 52, 0); }, "error: "},
        {"term count 42", [](std::vector<char>& b) { PutI32(b, 52, 42); }, "error: "},
        {"width 0", [](std::vector<char>& b) { PutI32(b, 28, 0); }, "error: "},
        {"height beyond any image", [](std::vector<char>& b) { PutI32(b, 32, 2000000000); }, "error: "},
        {"star count -1", [](std::vector<char>& b) { PutI32(b, 24, -1); }, "error: "},
        {"centre not a number", [](std::vector<char>& b) { PutF64(b, 8, NAN); }, "error: "},
        {"Zernike infinite", [](std::vector<char>& b) { PutF64(b, 104 + 8 * 40, INFINITY); }, "error: "},
        {"aux length not a number", [](std::vector<char>& b) { PutF64(b, 668, NAN); }, "error: "},
        {"power just above 200", [](std::vector<char>& b) { PutF64(b, 596, 200.001); }, "error: "},
        {"power just below 0", [](std::vector<char>& b) { PutF64(b, 596, -0.001); }, "error: "},
    };
    for (const Case& k : cases) {
        std::vector<char> bytes = good;
        k.damage(bytes);
        const std::string path = dir.file("bad.cff");
        WriteAll(path, bytes);

        // A default StarColl is compared bit for bit before and after, so a load that assigned
        // some fields before refusing would be caught.
        StarColl target;  // defaults everywhere, so any assignment would show
        const std::vector<uint64_t> before = Fields(target);
        MessageCapture messages;
        EXPECT_FALSE(target.LoadFlattener(path)) << k.name;
        EXPECT_EQ(Fields(target), before) << k.name;
        ASSERT_EQ(messages.texts().size(), 1u) << k.name;
        const std::string& text = messages.texts()[0];
        // rfind with position 0 can only match at the start, so a result of 0 means the message
        // begins with the expected prefix.
        EXPECT_EQ(text.rfind(k.message, 0), 0u) << k.name << ": " << text;
        EXPECT_NE(text.find(path), std::string::npos) << k.name << ": " << text;
    }

    StarColl target;
    MessageCapture messages;
    // A missing file gets its own exact wording rather than the format error.
    EXPECT_FALSE(target.LoadFlattener(dir.file("missing.cff")));
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_EQ(messages.texts()[0], "error: " + dir.file("missing.cff") + " was not found.");

    // A pipe named as the file is refused at once instead of waiting for a writer.
    const std::string pipe = dir.file("pipe.cff");
    // Opening a FIFO for reading would block until a writer appears, so the test only finishes if
    // the load refuses it without waiting.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // This capture clears the shared list, so the count covers the pipe load alone and not the
    // earlier missing-file message.
    MessageCapture pipeMessages;
    EXPECT_FALSE(target.LoadFlattener(pipe));
    ASSERT_EQ(pipeMessages.texts().size(), 1u);
    EXPECT_EQ(pipeMessages.texts()[0].rfind("error: Unexpected file format in " + pipe, 0), 0u);
}

TEST(FlattenerFileTest, AFailedSaveSaysWhyAndKeepsTheOldFile)
{
    StarColl changed;
    FillDistinct(changed);
    changed.power = 40;
    MessageCapture messages;
    // The saver lambda hands the SaveFailure pointer on to SaveFlattener. The empty message list
    // afterwards shows that failures travel through that out-parameter and are not reported as
    // user messages.
    testsupport::ExpectFailedSavesSayWhyAndKeepTheFile(
        [&](const std::string& path, SaveFailure* failure) { return changed.SaveFlattener(path, failure); });
    EXPECT_TRUE(messages.texts().empty()) << "the caller shows the failure";
}

TEST(FlattenerFileTest, ASaveWritesThroughLinksAndKeepsTheFileMode)
{
    StarColl saved;
    FillDistinct(saved);
    // The second lambda checks a save by loading the file back and comparing power, one value
    // FillDistinct sets and the load must restore.
    testsupport::ExpectSaveKeepsLinksAndModes([&](const std::string& path) { return saved.SaveFlattener(path); },
                                              [&](const std::string& path) {
                                                  StarColl loaded;
                                                  return loaded.LoadFlattener(path) && loaded.power == saved.power;
                                              });
}

}  // namespace
