// The field flattener: making it from stars and correcting grey and colour images with it.
#include "engine/analysis/star_coll.h"

#include "engine/analysis/zernike_terms.h"
#include "engine/image/interpolation.h"
#include "engine/measure/engine_hooks.h"
#include "optics_fixtures.h"
#include "star_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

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
    // Piston 1 at full power doubles every distance from the centre (32, 24): pixel X reads from
    // 2 X + 1 - 32, inside the image for X = 16 .. 47 only.
    const int w = 64, h = 48;
    auto image = Pattern(w, h, 1);
    auto coll = Flattener(w, h, 32, 24);
    std::fill(std::begin(coll->zernike), std::end(coll->zernike), 0.0);
    coll->zernike[0] = 1;
    ImagePtr out(coll->Flatten(image.get(), coll->flattenerCoeffs, 1.0, false, nullptr, 0, nullptr, nullptr, false));
    ASSERT_TRUE(out);
    struct Case {
        int x, y;
        bool inside;
    };
    const Case cases[] = {{0, 0, false}, {15, 24, false}, {16, 24, true}, {47, 35, true}, {48, 24, false}, {30, 12, true}, {30, 11, false}};
    for (const Case& k : cases) {
        const uint16_t expected =
            k.inside ? uint16_t(SampleImage(image.get(), 2 * k.x + 1 - 32, 2 * k.y + 1 - 24, 0) + 0.5) : 0;
        EXPECT_EQ(At(out.get(), k.x, k.y), expected) << k.x << ", " << k.y;
    }
    // The remap radius reaches the farthest corner.
    EXPECT_DOUBLE_EQ(coll->pupilScale, 1.0 / std::sqrt(32.0 * 32 + 24.0 * 24));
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

}  // namespace
