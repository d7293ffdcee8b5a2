// The field flattener: making it from stars and correcting grey and colour images with it.
#include "engine/analysis/star_coll.h"

#include "engine/analysis/field_flattener.h"
#include "engine/analysis/zernike_terms.h"
#include "engine/files/image_loading.h"
#include "engine/image/interpolation.h"
#include "engine/measure/engine_hooks.h"
#include "optics_fixtures.h"
#include "star_records.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

using namespace analysistest;

namespace {

// A smooth pattern with some structure, different in each plane.
ImagePtr Pattern(int w, int h, int channels)
{
    ImagePtr img(NewImage16(w, h, channels));
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Row16(img.get(), y, c)[x] =
                    uint16_t(20000 + 9000 * std::sin(0.21 * x + 0.4 * c) * std::cos(0.17 * y - 0.3 * c) + 37 * ((x * 7 + y * 13 + c) % 11));
    return img;
}

// A flattener without stars, as one loaded from a file: centre, size, model and a 20-term fit.
std::unique_ptr<StarColl> Flattener(int w, int h, double cx, double cy)
{
    auto coll = std::make_unique<StarColl>();
    coll->width = w;
    coll->height = h;
    coll->centreX = cx;
    coll->centreY = cy;
    const double model[6] = {0, 0, 0, 3, 0, 0};
    std::copy(model, model + 6, coll->flattenerCoeffs);
    for (int j = 0; j < 20; ++j)
        coll->zernike[j] = 0.02 * std::sin(1.7 * j + 0.3);
    return coll;
}

uint16_t At(const ImageHeader* img, int x, int y, int c = 0) { return Row16(img, y, c)[x]; }

TEST(FieldFlattenerTest, NoPowerOrNoTermsGivesTheInputResampledAtPixelCentres)
{
    const int w = 64, h = 48;
    auto image = Pattern(w, h, 1);
    auto coll = Flattener(w, h, 32, 24);
    int none[kZernikeTerms] = {};
    struct Case {
        double power;
        int* mask;
    };
    for (const Case& k : {Case{0.0, nullptr}, Case{1.0, none}}) {
        ImagePtr out(coll->Flatten(image.get(), coll->flattenerCoeffs, k.power, false, nullptr, 0, k.mask, nullptr, false));
        ASSERT_TRUE(out);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(At(out.get(), x, y), uint16_t(SampleImage(image.get(), x + 0.5, y + 0.5, 0) + 0.5))
                    << x << ", " << y << " power " << k.power;
    }
}

TEST(FieldFlattenerTest, SourcesOutsideTheImageLeaveTheOutputAtZero)
{
    // Piston 1 at full power doubles every distance from the centre (20, 30), off the middle of the
    // 64 x 48 image: pixel (X, Y) reads from (2 X + 1 - 20, 2 Y + 1 - 30), inside the image for
    // X = 10 .. 41 and Y = 15 .. 38 only.
    const int w = 64, h = 48;
    auto image = Pattern(w, h, 1);
    auto coll = Flattener(w, h, 20, 30);
    std::fill(std::begin(coll->zernike), std::end(coll->zernike), 0.0);
    coll->zernike[0] = 1;
    ImagePtr out(coll->Flatten(image.get(), coll->flattenerCoeffs, 1.0, false, nullptr, 0, nullptr, nullptr, false));
    ASSERT_TRUE(out);
    struct Case {
        int x, y;
        bool inside;
    };
    const Case cases[] = {{0, 0, false},  {9, 20, false},  {10, 20, true},  {41, 38, true}, {42, 20, false},
                          {20, 14, false}, {20, 15, true}, {20, 39, false}, {30, 30, true}};
    for (const Case& k : cases) {
        const uint16_t expected =
            k.inside ? uint16_t(SampleImage(image.get(), 2 * k.x + 1 - 20, 2 * k.y + 1 - 30, 0) + 0.5) : 0;
        EXPECT_EQ(At(out.get(), k.x, k.y), expected) << k.x << ", " << k.y;
    }
    // The remap radius reaches the farthest corner: 44 to the right, 30 up.
    const double k = 1.0 / std::sqrt(44.0 * 44 + 30.0 * 30);
    EXPECT_DOUBLE_EQ(coll->pupilScale, k);

    // Tilt in X and half a tilt in Y (ray means x / 2 and y / 2), with x = (X - 20) k and y = (Y - 30) k.
    coll->zernike[0] = 0;
    coll->zernike[1] = 1;
    coll->zernike[2] = 0.5;
    out.reset(coll->Flatten(image.get(), coll->flattenerCoeffs, 1.0, false, nullptr, 0, nullptr, nullptr, false));
    ASSERT_TRUE(out);
    for (auto [x, y] : {std::pair{40, 10}, {5, 40}, {20, 3}}) {
        const double s = 1 + (x - 20) * k / 2 + 0.5 * (y - 30) * k / 2;
        const double srcX = 20 + s * (x + 0.5 - 20), srcY = 30 + s * (y + 0.5 - 30);
        EXPECT_EQ(At(out.get(), x, y), uint16_t(SampleImage(image.get(), srcX, srcY, 0) + 0.5)) << x << ", " << y;
    }
}

TEST(FieldFlattenerTest, MakingAFlattenerFitsTwentyTermsAndClearsTheMasksDefocus)
{
    const double k = 1.0 / std::sqrt(1000.0 * 1000 + 800.0 * 800);
    auto coll = GridCollection(2000, 1600, 40, [&](double sx, double sy) {
        const double x = (sx - 1000) * k, y = (sy - 800) * k;
        return FlattenerFwhm(KnownWavefront(x, y), x, y, 3.0);
    });
    coll->termCount = 36;
    int mask[kZernikeTerms];
    std::fill(std::begin(mask), std::end(mask), 1);
    const double model[6] = {0, 0, 0, 3, 0, 0};
    bool made = false;
    EXPECT_EQ(coll->Flatten(nullptr, model, 1.0, true, nullptr, 0, mask, nullptr, false, &made), nullptr);
    EXPECT_TRUE(made);
    EXPECT_EQ(coll->termCount, 20);
    EXPECT_EQ(mask[3], 0);
    EXPECT_EQ(mask[4], 1);
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(coll->flattenerCoeffs[j], model[j]);
    for (int j = 0; j < 20; ++j)
        EXPECT_NEAR(coll->zernike[j], kKnownZernike[j], 1e-9 * std::fabs(kKnownZernike[j])) << "term " << j + 1;
    EXPECT_EQ(coll->centreX, 1000);
    EXPECT_EQ(coll->centreY, 800);

    // Without coefficients the model comes from the stars.
    std::unique_ptr<double[]> fitted(coll->ComputeMatrix(nullptr));
    ASSERT_TRUE(fitted);
    coll->Flatten(nullptr, nullptr, 1.0, true, nullptr, 0, nullptr, nullptr, false, &made);
    EXPECT_TRUE(made);
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(coll->flattenerCoeffs[j], fitted[j]);
}

TEST(FieldFlattenerTest, WithoutAModelNothingIsMadeAndTheCollectionIsUnchanged)
{
    struct Case {
        const char* what;
        std::unique_ptr<StarColl> coll;
    };
    Case cases[2] = {{"no stars", std::make_unique<StarColl>()},
                     {"three stars", GridCollection(300, 100, 100, [](double, double) { return 3.0; })}};
    for (Case& c : cases) {
        StarColl& coll = *c.coll;
        coll.zernike[2] = 0.5;
        coll.flattenerCoeffs[3] = 4.5;
        coll.termCount = 12;
        bool made = true;
        auto image = Pattern(300, 300, 1);
        EXPECT_EQ(coll.Flatten(image.get(), nullptr, 1.0, true, nullptr, 0, nullptr, nullptr, false, &made), nullptr)
            << c.what;
        EXPECT_FALSE(made) << c.what;
        EXPECT_EQ(coll.zernike[2], 0.5) << c.what;
        EXPECT_EQ(coll.flattenerCoeffs[3], 4.5) << c.what;
        EXPECT_EQ(coll.termCount, 12) << c.what;
        EXPECT_EQ(coll.centreX, 0) << c.what;
        EXPECT_FALSE(coll.zernikeFitFailed) << c.what;
    }
}

TEST(FieldFlattenerTest, ColourImagesMatchThePlaneByPlaneCorrection)
{
    const int w = 90, h = 70;
    auto colour = Pattern(w, h, 3);
    auto coll = Flattener(w, h, 40.25, 30.75);
    int mask[kZernikeTerms];
    std::fill(std::begin(mask), std::end(mask), 1);
    mask[1] = mask[6] = mask[15] = 0;
    const double power = 0.8;

    ImagePtr fast(coll->ApplyFlattener(colour.get(), coll->flattenerCoeffs, power, false, mask, nullptr));
    ASSERT_TRUE(fast);
    ImagePtr plain(CreateImageLike(colour.get()));
    FillImage(plain.get(), 0);
    for (int p = 0; p < 3; ++p)
        ASSERT_EQ(coll->Flatten(colour.get(), coll->flattenerCoeffs, power, false, plain.get(), p, mask, nullptr, false),
                  plain.get());
    int changed = 0;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(At(fast.get(), x, y, p), At(plain.get(), x, y, p)) << x << ", " << y << " plane " << p;
                changed += At(fast.get(), x, y, p) != At(colour.get(), x, y, p);
            }
    EXPECT_GT(changed, w * h);  // the correction did something

    // A grey image goes through Flatten itself.
    auto grey = Pattern(w, h, 1);
    ImagePtr greyFast(coll->ApplyFlattener(grey.get(), coll->flattenerCoeffs, power, false, mask, nullptr));
    ImagePtr greyPlain(coll->Flatten(grey.get(), coll->flattenerCoeffs, power, false, nullptr, 0, mask, nullptr, false));
    ASSERT_TRUE(greyFast && greyPlain);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(At(greyFast.get(), x, y), At(greyPlain.get(), x, y));
}

TEST(FieldFlattenerTest, TermsBeyondTwentyTakeNoPartAndProgressFollowsTheRows)
{
    const int w = 50, h = 40;
    auto image = Pattern(w, h, 1);
    auto coll = Flattener(w, h, 25, 20);
    ImagePtr twenty(coll->Flatten(image.get(), coll->flattenerCoeffs, 1.0, false, nullptr, 0, nullptr, nullptr, false));
    coll->termCount = 36;
    for (int j = 20; j < 36; ++j)
        coll->zernike[j] = 0.5;
    class Rows : public ProgressControl {
    public:
        int last = -1;

    protected:
        void OnProgressChanged() override { last = Pos(); }
    } progress;
    ImagePtr more(coll->Flatten(image.get(), coll->flattenerCoeffs, 1.0, false, nullptr, 0, nullptr, &progress, false));
    ASSERT_TRUE(twenty && more);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(At(twenty.get(), x, y), At(more.get(), x, y));
    EXPECT_EQ(progress.Upper(), h);
    EXPECT_EQ(progress.last, h - 1);
}

// The first sample where a and b (same size and planes) differ, as text; empty when none does.
std::string FirstDifference(const ImageHeader* a, const ImageHeader* b)
{
    for (int c = 0; c < a->nChannels; ++c)
        for (int y = 0; y < a->height; ++y)
            for (int x = 0; x < a->width; ++x)
                if (At(a, x, y, c) != At(b, x, y, c))
                    return "(" + std::to_string(x) + ", " + std::to_string(y) + ") plane " + std::to_string(c) + ": " +
                           std::to_string(At(a, x, y, c)) + " against " + std::to_string(At(b, x, y, c));
    return {};
}

// Both remaps of all planes of image into fresh zero-filled images; "" when they agree to the bit.
std::string CompareRemaps(const StarColl& coll, const ImageHeader* image, double power, const int* mask)
{
    ImagePtr fast(CreateImageLike(image)), plain(CreateImageLike(image));
    FillImage(fast.get(), 0);
    FillImage(plain.get(), 0);
    FlattenerRemap(coll, image, fast.get(), 0, image->nChannels, power, mask, nullptr);
    FlattenerRemapPlain(coll, image, plain.get(), 0, image->nChannels, power, mask, nullptr);
    return FirstDifference(fast.get(), plain.get());
}

// A real frame and a colour picture made from it: the frame, its negative (dark stars on a bright
// sky, so that the kernel's overshoot clamps at 0 as well as at 65535) and a smooth pattern with a
// checkerboard corner.
struct RealImages {
    ImagePtr grey, colour;
};

RealImages LoadRealImages()
{
    RealImages r;
    double scale = 0;
    r.grey.reset(LoadImageFile(testsupport::TestDataPath("rasa11-field-931x568.fits"), &scale));
    if (!r.grey)
        return r;
    const int w = 320, h = 240;
    auto pattern = Pattern(w, h, 1);
    r.colour.reset(NewImage16(w, h, 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t v = At(r.grey.get(), x + 300, y + 150);
            Row16(r.colour.get(), y, 0)[x] = v;
            Row16(r.colour.get(), y, 1)[x] = uint16_t(65535 - v);
            // A 0 / 65535 checkerboard in one corner gives the largest tap sums of either sign.
            const bool checker = x < 80 && y < 60;
            Row16(r.colour.get(), y, 2)[x] = checker ? uint16_t((x + y) % 2 * 65535) : At(pattern.get(), x, y);
        }
    return r;
}

TEST(FieldFlattenerTest, TheFastRemapGivesThePlainRemapsSamplesOnARealFrameAndInColour)
{
    QRVX_REQUIRE_TESTDATA("rasa11-field-931x568.fits");
    const RealImages images = LoadRealImages();
    ASSERT_TRUE(images.grey && images.colour);
    ASSERT_EQ(images.grey->nChannels, 1);

    int all[kZernikeTerms], lowOrder[kZernikeTerms] = {}, coma[kZernikeTerms] = {};
    std::fill(std::begin(all), std::end(all), 1);
    std::fill(lowOrder, lowOrder + 9, 1);  // Higher order off
    for (int j : {6, 7, 17, 18})
        coma[j] = 1;
    struct Case {
        const char* what;
        double power;
        const int* mask;
    };
    const Case cases[] = {{"all terms at 100 %", 1.0, all},   {"all terms at 35 %", 0.35, all},
                          {"low order at 250 %", 2.5, lowOrder}, {"coma at -60 %", -0.6, coma},
                          {"no power", 0.0, all}};
    for (const ImageHeader* image : {images.grey.get(), images.colour.get()}) {
        auto coll = Flattener(image->width, image->height, image->width * 0.5 + 17.25, image->height * 0.5 - 9.5);
        for (int j = 0; j < 20; ++j)
            coll->zernike[j] *= 5;  // sources moved by up to tens of pixels at the corners
        for (const Case& k : cases)
            EXPECT_EQ(CompareRemaps(*coll, image, k.power, k.mask), "")
                << k.what << ", " << image->nChannels << " plane(s)";
    }

    // Every kernel (each radius has its own sampling code), on the colour picture.
    auto coll = Flattener(images.colour->width, images.colour->height, 150.5, 131.75);
    for (int kernel = 0; kernel < kInterpolationKernelCount; ++kernel) {
        SetInterpolationKernel(kernel);
        EXPECT_EQ(CompareRemaps(*coll, images.colour.get(), 1.3, all), "") << "kernel " << kernel;
    }
    SetInterpolationKernel(3);
}

TEST(FieldFlattenerTest, TheRemapReportsProgressOnTheCallingThreadAndMayWriteIntoItsSource)
{
    QRVX_REQUIRE_TESTDATA("rasa11-field-931x568.fits");
    const RealImages images = LoadRealImages();
    ASSERT_TRUE(images.colour);
    const ImageHeader* image = images.colour.get();
    auto coll = Flattener(image->width, image->height, 161, 118);
    class Recorder : public ProgressControl {
    public:
        std::thread::id caller = std::this_thread::get_id();
        int calls = 0, elsewhere = 0, backwards = 0, last = -1;

    protected:
        void OnProgressChanged() override
        {
            ++calls;
            elsewhere += std::this_thread::get_id() != caller;
            backwards += Pos() < last;
            last = Pos();
        }
    } progress;
    int all[kZernikeTerms];
    std::fill(std::begin(all), std::end(all), 1);
    ImagePtr out(coll->ApplyFlattener(image, coll->flattenerCoeffs, 1.0, false, all, &progress));
    ASSERT_TRUE(out);
    EXPECT_GT(progress.calls, 10);
    EXPECT_EQ(progress.elsewhere, 0);
    EXPECT_EQ(progress.backwards, 0);
    EXPECT_EQ(progress.Upper(), 240);
    EXPECT_EQ(progress.last, 239);

    // Written into its own source, a plane comes out as from an untouched copy (pixels whose source
    // lies outside keep their own value), and the other planes stay as they were.
    ImagePtr expected(CloneImage(image));
    FlattenerRemapPlain(*coll, image, expected.get(), 1, 1, 1.0, all, nullptr);
    ImagePtr inPlace(CloneImage(image));
    ASSERT_EQ(coll->Flatten(inPlace.get(), coll->flattenerCoeffs, 1.0, false, inPlace.get(), 1, nullptr, nullptr, false),
              inPlace.get());
    EXPECT_EQ(FirstDifference(inPlace.get(), expected.get()), "");
    EXPECT_NE(FirstDifference(inPlace.get(), image), "");
}

}  // namespace
