/*
 * Checks that GetMaxImImage and GetCcdSoftImage turn a camera program's automation object into a
 * one-channel 16-bit gray image, and that they report an image scale and a gain from its keywords.
 * Fake document and image objects answer from fields each test sets. ReadMaxim passes a fake
 * document to GetMaxImImage through a DispatchDriver. CcdSoftServer registers a fake image under
 * the CCDSoft ProgID, so the reader's own object creation finds it. The tests check pixels, the
 * order in which keywords are asked for, the scale and gain outputs, and that the reader let go of
 * its reference to the object.
 */
#include "engine/sources/camera_sources.h"

#include "platform/automation/core/class_objects.h"
#include "platform/automation/core/remote_objects.h"
#include "tests/engine/sources/fake_camera_objects.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <thread>

using sourcetest::FakeCcdSoftImage;
using sourcetest::FakeMaximDocument;
using sourcetest::PixelArray;

namespace {

// A document of w x h float pixels whose width and height properties agree with its array.
FakeMaximDocument* NewDocument(int16_t w, int16_t h, const std::vector<float>& values)
{
    // The document starts with one reference, and ReadMaxim hands that reference to the reader.
    // The values fill the array with x fastest, and a shorter list fills only the first elements.
    auto* doc = new FakeMaximDocument;
    doc->width = w;
    doc->height = h;
    doc->pixels = PixelArray<float>(VT_R4, uint32_t(w), uint32_t(h), values);
    return doc;
}

// Reads `doc` (taking over the caller's reference) with GetMaxImImage.
struct MaximResult {
    ImagePtr image;
    // The outputs start at -1, so a test can tell that the reader wrote each of them, including on
    // failure, where they become 0 and 1.
    double scale = -1, gain = -1;
    bool released = false;
    std::vector<std::string> keywords;
};
MaximResult ReadMaxim(FakeMaximDocument* doc)
{
    MaximResult r;
    // The flag is set only when the last reference goes. The tests use it to see that the reader
    // dropped the reference it was given.
    doc->destroyed = &r.released;
    doc->AddRef();  // keep it alive to look at it afterwards
    DispatchDriver driver(doc->Dispatch());
    r.image.reset(GetMaxImImage(driver, &r.scale, &r.gain));
    // The reader must empty the driver. The document then dies at the Release below, which sets
    // released.
    EXPECT_FALSE(driver);
    // The keywords are copied before that Release, which may destroy the document.
    r.keywords = doc->keywordsAsked;
    doc->Release();
    return r;
}

// Serves "CCDSoft.Image" in this process while it lives; every creation hands out `image`.
class CcdSoftServer {
public:
    // The server takes over the reference from NewCcdSoftImage and drops it in its destructor.
    explicit CcdSoftServer(FakeCcdSoftImage* image) : image_(image)
    {
        image_->destroyed = &destroyed;
        // Each creation adds a reference, so every reader gets its own reference to the one shared
        // image.
        cookie_ = RegisterClassObject(ccdsoft::kImageProgId, [this](QrvxDispatch** object) {
            image_->AddRef();
            *object = image_->Dispatch();
            return S_OK;
        });
    }
    ~CcdSoftServer()
    {
        // The class is revoked first, so no creation can hand out the image after the server lets
        // go of it.
        RevokeClassObject(cookie_);
        // A reader may still hold the image, so it must not write to this server's flag once the
        // server is gone.
        image_->destroyed = nullptr;
        image_->Release();
    }
    FakeCcdSoftImage* image() { return image_; }
    bool destroyed = false;

    // Holds one reference only while the operation runs; true when the operation released its own.
    bool OnlyOurReferenceLeft()
    {
        image_->AddRef();
        // Release returns the new count. If the server holds 1, AddRef makes 2 and Release gives
        // 1, which is true. If a reader kept a reference, 3 goes back to 2 and the result is
        // false.
        return image_->Release() == 1;
    }

private:
    FakeCcdSoftImage* image_;
    uint32_t cookie_ = 0;
};

FakeCcdSoftImage* NewCcdSoftImage(int32_t w, int32_t h, const std::vector<int32_t>& values)
{
    auto* image = new FakeCcdSoftImage;
    image->width = w;
    image->height = h;
    image->pixels = PixelArray<int32_t>(VT_I4, uint32_t(w), uint32_t(h), values);
    return image;
}

// Row16 gives row y as 16-bit pixels, and x indexes within that row.
uint16_t Sample(const ImagePtr& image, int x, int y) { return Row16(image.get(), y)[x]; }

}  // namespace

TEST(CameraSources, MaximImageKeepsTheArrayLayoutAndSizes)
{
    // Distinct values in a non-square array: a transposed read cannot pass. The width and height
    // properties are only checked; the array gives the size.
    FakeMaximDocument* doc = NewDocument(3, 2, {100, 101, 102, 110, 111, 112});
    // These properties disagree with the 3 x 2 array, and the image must still come out 3 x 2.
    doc->width = 50;
    doc->height = 60;
    MaximResult r = ReadMaxim(doc);
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(r.released);
    EXPECT_EQ(r.image->width, 3);
    EXPECT_EQ(r.image->height, 2);
    EXPECT_EQ(r.image->nChannels, 1);
    EXPECT_EQ(r.image->depth, 16);
    EXPECT_EQ(r.image->align, 8);
    EXPECT_EQ(std::string(r.image->colorModel, 4), "GRAY");
    // With no PEDESTAL keyword, both readers subtract 100, so 100 becomes 0 and 112 becomes 12.
    const uint16_t expected[2][3] = {{0, 1, 2}, {10, 11, 12}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(Sample(r.image, x, y), expected[y][x]) << x << "," << y;
    // No keywords at all: each read fails on its own (XPIXSZ ends its block before YPIXSZ; a failed
    // EGAIN leaves the gain at 1, so E-GAIN is not asked for).
    EXPECT_EQ(r.keywords, (std::vector<std::string>{"FOCALLEN", "XPIXSZ", "PEDESTAL", "EGAIN"}));
    // FOCALLEN fails, so no scale is computed and the output is 0.
    EXPECT_EQ(r.scale, 0);
    EXPECT_EQ(r.gain, 1);
}

TEST(CameraSources, CcdSoftImageKeepsTheArrayLayoutAndReleasesItsObject)
{
    // The image is 2 wide and 3 high, with rows {100,101}, {110,111} and {120,121}.
    CcdSoftServer server(NewCcdSoftImage(2, 3, {100, 101, 110, 111, 120, 121}));
    double scale = -1, gain = -1;
    ImagePtr image(GetCcdSoftImage(&scale, &gain));
    ASSERT_TRUE(image);
    // This means the reader released the reference that its creation took.
    EXPECT_TRUE(server.OnlyOurReferenceLeft());
    ASSERT_EQ(image->width, 2);
    ASSERT_EQ(image->height, 3);
    const uint16_t expected[3][2] = {{0, 1}, {10, 11}, {20, 21}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(Sample(image, x, y), expected[y][x]);
    EXPECT_EQ(server.image()->calls.front(), ccdsoft::image::kSelectMainCamera);
    // CCDSoft asks for E-GAIN where MaxIm asks for EGAIN. The missing E-GAIN leaves the gain at 1,
    // so EGAIN is never asked for.
    EXPECT_EQ(server.image()->keywordsAsked, (std::vector<std::string>{"FOCALLEN", "XPIXSZ", "PEDESTAL", "E-GAIN"}));

    // With every keyword present (gains empty), all are read, in this program's order.
    server.image()->keywordsAsked.clear();
    // Each empty Variant is a keyword that is present but has no value.
    for (const char* k : {"FOCALLEN", "XPIXSZ", "YPIXSZ", "PEDESTAL", "E-GAIN", "EGAIN"}) server.image()->keywords[k] = Variant();
    image.reset(GetCcdSoftImage(&scale, &gain));
    ASSERT_TRUE(image);
    EXPECT_EQ(server.image()->keywordsAsked,
              (std::vector<std::string>{"FOCALLEN", "XPIXSZ", "YPIXSZ", "PEDESTAL", "E-GAIN", "EGAIN"}));
    EXPECT_EQ(Sample(image, 0, 0), 100);  // an empty PEDESTAL reads as 0
    // An empty E-GAIN reads as 0, so EGAIN is asked for too and also gives 0.
    EXPECT_EQ(gain, 0);
}

// PEDESTAL is subtracted by one program's source and added by the other's; without it both
// subtract 100. The offset is applied in 64 bits, so extreme pedestals cannot wrap around.
TEST(CameraSources, PedestalSignsAndClamping)
{
    // In the case {"-100", 1000, ...}, MaxIm subtracts the pedestal, 1000 - (-100) = 1100, while
    // CCDSoft adds it, 1000 + (-100) = 900. Results are clamped to 0..65535 and fractions are
    // dropped, so 12.9 gives 12, NaN gives 0, and infinity or 1e30 gives 65535.
    struct Case {
        const char* pedestal;  // null: no keyword
        double maximPixel;
        int32_t ccdPixel;
        uint16_t maxim, ccd;
    } cases[] = {
        {nullptr, 1000, 1000, 900, 900},
        {"-100", 1000, 1000, 1100, 900},
        {"250", 1000, 1000, 750, 1250},
        {"0", 70000, 70000, 65535, 65535},
        {"0", -5, -5, 0, 0},
        {"0", 12.9, 12, 12, 12},
        {"0", 65535.9, 65535, 65535, 65535},
        {"-2147483648", 5, 5, 65535, 0},
        {"2147483647", 70000, 2147483647, 0, 65535},
        {"0", std::nan(""), 0, 0, 0},
        {"0", std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::min(), 65535, 0},
        {"0", -std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max(), 0, 65535},
        {"0", 1e30, 0, 65535, 0},
    };
    for (const Case& c : cases) {
        // The pedestal and the MaxIm pixel label each case, since several cases share one of them.
        SCOPED_TRACE(std::string(c.pedestal ? c.pedestal : "none") + " " + std::to_string(c.maximPixel));
        FakeMaximDocument* doc = NewDocument(1, 1, {float(c.maximPixel)});
        if (c.pedestal) doc->keywords["PEDESTAL"] = Variant::String(c.pedestal);
        MaximResult r = ReadMaxim(doc);
        ASSERT_TRUE(r.image);
        EXPECT_EQ(Sample(r.image, 0, 0), c.maxim);

        // The server lives for one pass of the loop, so its class is revoked before the next pass
        // registers again.
        CcdSoftServer server(NewCcdSoftImage(1, 1, {c.ccdPixel}));
        if (c.pedestal) server.image()->keywords["PEDESTAL"] = Variant::String(c.pedestal);
        double scale = 0, gain = 0;
        ImagePtr image(GetCcdSoftImage(&scale, &gain));
        ASSERT_TRUE(image);
        EXPECT_EQ(Sample(image, 0, 0), c.ccd);
    }
}

TEST(CameraSources, ScaleFromPixelSizeAndFocalLength)
{
    struct Case {
        Variant focal, x, y;
        double scale;
    } cases[] = {
        {Variant::String("1000"), Variant::String("9"), Variant::String("9"), 1.856383256223867},
        {Variant::R8(1000), Variant::R8(0.009), Variant::R8(0.009), 1.856383256223867},
        {Variant::I4(1000), Variant::I2(9), Variant::R4(9), 1.856383256223867},
        {Variant::String("1000"), Variant::String("9"), Variant::String("9.1"), 0},
        {Variant::String("0"), Variant::String("9"), Variant::String("9"), 0},
        {Variant::String("1000"), Variant::String("0.00001"), Variant::String("0.00001"), 0},
        {Variant(), Variant::String("9"), Variant::String("9"), 0},
        {Variant::String("1000"), Variant::String("nine"), Variant::String("nine"), 0},
    };
    // A scale needs FOCALLEN, XPIXSZ and YPIXSZ all readable as numbers, equal pixel sizes (9
    // against 9.1 gives 0), a non-zero focal length, and pixel sizes that are not tiny. Text,
    // double and integer Variants all count, and a double 0.009 gives the same scale as the text
    // "9".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        // Both programs' objects get the same keywords and must reach the same scale.
        const std::map<std::string, Variant> keywords = {{"FOCALLEN", c.focal}, {"XPIXSZ", c.x}, {"YPIXSZ", c.y}};
        FakeMaximDocument* doc = NewDocument(1, 1, {0});
        doc->keywords = keywords;
        MaximResult r = ReadMaxim(doc);
        ASSERT_TRUE(r.image);
        // The doubles are compared exactly, so both readers must compute the scale the same way.
        EXPECT_EQ(r.scale, c.scale);

        CcdSoftServer server(NewCcdSoftImage(1, 1, {0}));
        server.image()->keywords = keywords;
        double scale = 0, gain = 0;
        ImagePtr image(GetCcdSoftImage(&scale, &gain));
        ASSERT_TRUE(image);
        EXPECT_EQ(scale, c.scale);
    }
}

// A failing read affects only its own value: a failing YPIXSZ keeps XPIXSZ (so no scale); a
// failing keyword never fails the image.
TEST(CameraSources, KeywordFailuresAreGuardedOneByOne)
{
    FakeMaximDocument* doc = NewDocument(1, 1, {500});
    doc->keywords = {{"FOCALLEN", Variant::String("1000")}, {"XPIXSZ", Variant::String("9")},
                     {"PEDESTAL", Variant::String("50")}};  // YPIXSZ and EGAIN fail
    // Only YPIXSZ and EGAIN fail; FOCALLEN, XPIXSZ and PEDESTAL still read.
    MaximResult r = ReadMaxim(doc);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.scale, 0);
    EXPECT_EQ(r.gain, 1);
    // MaxIm subtracts PEDESTAL 50 from 500.
    EXPECT_EQ(Sample(r.image, 0, 0), 450);
    // EGAIN failed: the gain is not 0, so E-GAIN is not asked for.
    EXPECT_EQ(r.keywords, (std::vector<std::string>{"FOCALLEN", "XPIXSZ", "YPIXSZ", "PEDESTAL", "EGAIN"}));

    // A keyword whose value has no text (an object) counts as a failed read.
    FakeMaximDocument* odd = NewDocument(1, 1, {500});
    // An array-valued PEDESTAL counts as a failed read, so the default 100 is subtracted and 500
    // gives 400.
    odd->keywords = {{"PEDESTAL", PixelArray<float>(VT_R4, 1, 1, {7})}};
    MaximResult r2 = ReadMaxim(odd);
    ASSERT_TRUE(r2.image);
    EXPECT_EQ(Sample(r2.image, 0, 0), 400);
}

TEST(CameraSources, GainKeywordsInEachProgramsOrder)
{
    struct Case {
        std::map<std::string, Variant> keywords;  // a missing keyword fails when read
        double maximGain, ccdGain;
    } cases[] = {
        {{{"EGAIN", Variant::String("0")}, {"E-GAIN", Variant::String("2.3")}}, 2.3, 2.3},
        {{{"EGAIN", Variant::String("1.4")}, {"E-GAIN", Variant::String("0")}}, 1.4, 1.4},
        {{{"EGAIN", Variant::String("1.4")}, {"E-GAIN", Variant::String("2.3")}}, 1.4, 2.3},
        {{{"EGAIN", Variant()}, {"E-GAIN", Variant()}}, 0, 0},
        {{{"EGAIN", Variant::String("0")}, {"E-GAIN", Variant::String("0")}}, 0, 0},
        {{}, 1, 1},
        {{{"EGAIN", Variant::R8(0.5)}}, 0.5, 1},
        {{{"E-GAIN", Variant::R8(0.5)}}, 1, 0.5},
        {{{"EGAIN", Variant::String("0")}}, 0, 1},
    };
    // MaxIm asks for EGAIN, and asks for E-GAIN only after reading 0. CCDSoft asks for E-GAIN
    // first, and asks for EGAIN only after a 0. A failed first read leaves 1 and stops there,
    // while a failed second read keeps the 0. When both keywords are non-zero, each program keeps
    // its first: 1.4 for MaxIm and 2.3 for CCDSoft.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximGain);
        FakeMaximDocument* doc = NewDocument(1, 1, {0});
        doc->keywords = c.keywords;
        MaximResult r = ReadMaxim(doc);
        ASSERT_TRUE(r.image);
        EXPECT_EQ(r.gain, c.maximGain);

        CcdSoftServer server(NewCcdSoftImage(1, 1, {0}));
        server.image()->keywords = c.keywords;
        double scale = 0, gain = 0;
        ImagePtr image(GetCcdSoftImage(&scale, &gain));
        ASSERT_TRUE(image);
        EXPECT_EQ(gain, c.ccdGain);
    }
}

TEST(CameraSources, CcdSoftScalePropertyComesFirst)
{
    CcdSoftServer server(NewCcdSoftImage(1, 1, {0}));
    // A non-zero scale property is used as it stands.
    server.image()->scale = Variant::R8(1.5);
    server.image()->keywords = {{"FOCALLEN", Variant::String("1000")}, {"XPIXSZ", Variant::String("9")},
                                {"YPIXSZ", Variant::String("9")}, {"E-GAIN", Variant::String("2")}};
    double scale = 0, gain = 0;
    ImagePtr image(GetCcdSoftImage(&scale, &gain));
    ASSERT_TRUE(image);
    EXPECT_EQ(scale, 1.5);
    EXPECT_EQ(gain, 2);
    // With the scale property in use, FOCALLEN, XPIXSZ and YPIXSZ are never asked for.
    EXPECT_EQ(server.image()->keywordsAsked, (std::vector<std::string>{"PEDESTAL", "E-GAIN"}));

    // A failing scale property leaves 0 and the keywords decide.
    server.image()->keywordsAsked.clear();
    // The failing scale property makes the reader fall back to the keywords, which give the same
    // value as in ScaleFromPixelSizeAndFocalLength.
    server.image()->failingMembers = {ccdsoft::image::kImageScale};
    image.reset(GetCcdSoftImage(&scale, &gain));
    ASSERT_TRUE(image);
    EXPECT_EQ(scale, 1.856383256223867);
    // A failing XPIXSZ/YPIXSZ block gives no scale.
    server.image()->keywords.erase("YPIXSZ");
    image.reset(GetCcdSoftImage(&scale, &gain));
    ASSERT_TRUE(image);
    EXPECT_EQ(scale, 0);
}

// Arrays of another form give no image and are never read past their end.
TEST(CameraSources, ArraysOfAnotherFormGiveNoImage)
{
    // The array stays a 4 x 4 VT_R4 array, but its element-size field now claims 8 bytes instead
    // of the 4 that a float takes.
    auto tampered = [] {
        Variant v = PixelArray<float>(VT_R4, 4, 4, {});
        const_cast<QrvxSafeArray*>(v.ArrayValue())->cbElements = 8;
        return v;
    };
    struct Case {
        const char* what;
        Variant maxim;  // float arrays expected
        Variant ccd;    // 32-bit integer arrays expected
    } cases[] = {
        {"one dimension", Variant::Array(MakeSafeArray1D(VT_R4, 16).release()),
         Variant::Array(MakeSafeArray1D(VT_I4, 16).release())},
        {"lower bound 1 in x", PixelArray<float>(VT_R4, 4, 4, {}, 1, 0), PixelArray<int32_t>(VT_I4, 4, 4, {}, 1, 0)},
        {"lower bound -1 in y", PixelArray<float>(VT_R4, 4, 4, {}, 0, -1), PixelArray<int32_t>(VT_I4, 4, 4, {}, 0, -1)},
        {"other element kind", PixelArray<int32_t>(VT_I4, 4, 4, {}), PixelArray<float>(VT_R4, 4, 4, {})},
        {"wider elements", PixelArray<double>(VT_R8, 4, 4, {}), PixelArray<double>(VT_R8, 4, 4, {})},
        {"narrower elements", PixelArray<int16_t>(VT_I2, 4, 4, {}), PixelArray<int16_t>(VT_I2, 4, 4, {})},
        {"element size that disagrees with the kind", tampered(), tampered()},
        {"no elements", PixelArray<float>(VT_R4, 0, 4, {}), PixelArray<int32_t>(VT_I4, 4, 0, {})},
        {"not an array", Variant::R4(3), Variant::I4(3)},
        {"empty", Variant(), Variant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The document is made valid at 4 x 4, and then only its pixel array is swapped for the
        // case's value.
        FakeMaximDocument* doc = NewDocument(4, 4, {});
        doc->pixels = c.maxim;
        MaximResult r = ReadMaxim(doc);
        EXPECT_FALSE(r.image);
        // Even when there is no image, the reader must have released the document.
        EXPECT_TRUE(r.released);

        CcdSoftServer server(NewCcdSoftImage(4, 4, {}));
        server.image()->pixels = c.ccd;
        double scale = 0, gain = 0;
        EXPECT_EQ(GetCcdSoftImage(&scale, &gain), nullptr);
        EXPECT_TRUE(server.OnlyOurReferenceLeft());
    }
}

TEST(CameraSources, FailuresGiveNullAndReleaseTheObject)
{
    {
        // With no object at all, the outputs are still set to scale 0 and gain 1.
        DispatchDriver empty;
        double scale = -1, gain = -1;
        EXPECT_EQ(GetMaxImImage(empty, &scale, &gain), nullptr);
        EXPECT_EQ(scale, 0);
        EXPECT_EQ(gain, 1);
    }
    {
        // A width of 0 ends the read before any keyword is asked for, so EGAIN 3 never reaches the
        // gain.
        FakeMaximDocument* doc = NewDocument(0, 4, {});
        doc->keywords = {{"EGAIN", Variant::String("3")}};
        MaximResult r = ReadMaxim(doc);
        EXPECT_FALSE(r.image);
        EXPECT_TRUE(r.released);
        EXPECT_EQ(r.scale, 0);
        EXPECT_EQ(r.gain, 1);
        EXPECT_TRUE(r.keywords.empty());
    }
    {
        // The pixels fail after the keywords: what the keywords gave stays.
        FakeMaximDocument* doc = NewDocument(2, 2, {});
        doc->keywords = {{"FOCALLEN", Variant::String("1000")}, {"XPIXSZ", Variant::String("9")},
                         {"YPIXSZ", Variant::String("9")}, {"EGAIN", Variant::String("3")}};
        // The keywords are read before the pixel array, so scale and gain are set even though the
        // image fails.
        doc->failingMembers = {maxim::document::kImageArray};
        MaximResult r = ReadMaxim(doc);
        EXPECT_FALSE(r.image);
        EXPECT_TRUE(r.released);
        EXPECT_EQ(r.scale, 1.856383256223867);
        EXPECT_EQ(r.gain, 3);
    }
    {
        FakeMaximDocument* doc = NewDocument(2, 2, {});
        doc->failingMembers = {maxim::document::kHeight};
        EXPECT_FALSE(ReadMaxim(doc).image);
    }
    // Each of these members failing gives no image, and the object must still be released.
    for (DISPID failing : {ccdsoft::image::kSelectMainCamera, ccdsoft::image::kWidth, ccdsoft::image::kImageArray}) {
        CcdSoftServer server(NewCcdSoftImage(2, 2, {}));
        server.image()->failingMembers = {failing};
        double scale = -1, gain = -1;
        EXPECT_EQ(GetCcdSoftImage(&scale, &gain), nullptr) << failing;
        EXPECT_TRUE(server.OnlyOurReferenceLeft());
    }
    // A height of zero or less gives no image.
    for (int32_t h : {0, -3}) {
        CcdSoftServer server(NewCcdSoftImage(2, 2, {}));
        server.image()->height = h;
        double scale = -1, gain = -1;
        EXPECT_EQ(GetCcdSoftImage(&scale, &gain), nullptr);
        EXPECT_EQ(scale, 0);
        EXPECT_EQ(gain, 1);
    }
    {
        // Nothing serves the image object (no class, no program in an empty desktop): creation fails.
        testsupport::TempDir dir;
        // The class and desktop folders point at an empty folder, and no in-process class is
        // registered, so the object cannot be created.
        setenv("QRVX_DESKTOP_DIR", dir.path().c_str(), 1);
        setenv("QRVX_CLASS_DIR", dir.path().c_str(), 1);
        double scale = -1, gain = -1;
        EXPECT_EQ(GetCcdSoftImage(&scale, &gain), nullptr);
        EXPECT_EQ(scale, 0);
        EXPECT_EQ(gain, 1);
        unsetenv("QRVX_DESKTOP_DIR");
        unsetenv("QRVX_CLASS_DIR");
    }
}

// The image object served by another program (here: another thread with its own apartment),
// created by ProgID through the desktop folder; the image crosses as an array of 32-bit integers.
TEST(CameraSources, CcdSoftImageFromAServingProgram)
{
    testsupport::TempDir dir;
    setenv("QRVX_DESKTOP_DIR", dir.path().c_str(), 1);
    // The classes live in a subfolder of the temporary folder, while the desktop is the folder
    // itself.
    setenv("QRVX_CLASS_DIR", dir.file("classes").c_str(), 1);

    std::atomic<bool> stop{false};
    std::promise<bool> ready;
    std::thread server([&] {
        // Each creation builds a new 640 x 480 image, and its initial reference goes to the
        // caller. The values i % 60000 + 100 never exceed the 16-bit range.
        const uint32_t cookie = ServeClassRemotely(ccdsoft::kImageProgId, [](QrvxDispatch** object) {
            std::vector<int32_t> values(640 * 480);
            for (size_t i = 0; i < values.size(); ++i) values[i] = int32_t(i % 60000) + 100;
            FakeCcdSoftImage* image = NewCcdSoftImage(640, 480, values);
            image->keywords = {{"PEDESTAL", Variant::String("0")}, {"E-GAIN", Variant::R8(1.25)}};
            image->scale = Variant::R8(2.5);
            *object = image->Dispatch();
            return S_OK;
        });
        // This reports whether registration produced a cookie. The main thread waits on it, so
        // creation cannot run before the class is served.
        ready.set_value(cookie != 0);
        while (!stop)
            if (!PumpRemoteCalls()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The class stops being served and the apartment ends on the thread that started them.
        StopServingClass(cookie);
        EndApartment();
    });
    ASSERT_TRUE(ready.get_future().get());

    double scale = 0, gain = 0;
    ImagePtr image(GetCcdSoftImage(&scale, &gain));
    // Stop is set only after the read returns, so the server keeps answering during the whole
    // call.
    stop = true;
    // The server is joined before the environment is restored.
    server.join();
    unsetenv("QRVX_DESKTOP_DIR");
    unsetenv("QRVX_CLASS_DIR");

    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 640);
    EXPECT_EQ(image->height, 480);
    // The scale comes from the 2.5 scale property, and the gain from the double E-GAIN.
    EXPECT_EQ(scale, 2.5);
    EXPECT_EQ(gain, 1.25);
    // PEDESTAL "0" replaces the default of 100, so the stored 100 comes out as 100.
    EXPECT_EQ(Sample(image, 0, 0), 100);
    // The last index is 640 * 480 - 1 = 307199, and 307199 % 60000 = 7199, plus 100 gives 7299.
    EXPECT_EQ(Sample(image, 639, 479), uint16_t((640 * 480 - 1) % 60000 + 100));
    // Index 1 * 640 + 5 = 645 checks that rows are 640 wide and that x runs fastest.
    EXPECT_EQ(Sample(image, 5, 1), uint16_t(645 + 100));
}
