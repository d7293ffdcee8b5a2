// The Zernike fits of a collection and the wavefront picture.
#include "engine/analysis/star_coll.h"

#include "engine/analysis/zernike_terms.h"
#include "engine/image/numeric_helpers.h"
#include "engine/measure/engine_hooks.h"
#include "optics_fixtures.h"
#include "star_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace analysistest;

namespace {

constexpr int kW = 2000, kH = 1600;  // chip of the recovery tests: centre (1000, 800)
// The model handed to every fit below. Only entry 3 is set, and the "best focus 0" cases zero that
// entry and make both fits fail, so it carries the 3 px best focus the FWHM functions assume.
const double kFlat[6] = {0, 0, 0, 3.0, 0, 0};

// The FWHM that FitZernike turns into the known wavefront: pupil radius W/2, best focus 3 px.
double FitZernikeFwhm(double sx, double sy)
{
    // A pupil scale of 1/1000 maps the chip's half width onto radius 1, which is the pupilScale
    // FitZernike is expected to report.
    const double k = 1.0 / 1000;
    const double x = (sx - 1000) * k, y = (sy - 800) * k;
    const double r2 = x * x + y * y;
    // Turns the wavefront into FWHM units. The product works out to about 1.82, so a wavefront of
    // 0.1 adds about 0.055 px to a star's FWHM.
    const double scale = 5e-6 / 550 / 1.0 * 0.2 * 1e9;
    const double q = 5e-6 / (1.0 * k);
    const double rho = std::sqrt(r2);
    const double fb = 3.0;
    // Best-focus size grown with radius. At the pupil edge rho = 1 and q = 0.005, so the numerator
    // gives 3 x 1.000025 and the denominator differs from 1 by under 1e-8: about 3.000075 px
    // before the wavefront term.
    const double expected = fb * (1 + (rho * q) * (rho * q)) / (1 - rho * rho * fb * fb * q * q * q * q / 4);
    // Stars outside the unit pupil get the plain best focus and so add nothing the fit must
    // explain. The chip corner (0, 0), with x = -1, y = -0.8 and r2 = 1.64, is one of them.
    return r2 <= 1 ? expected + KnownWavefront(x, y) / scale : fb;
}

// The flattener's pupil reaches the farthest corner.
const double kCornerScale = 1.0 / std::sqrt(1000.0 * 1000 + 800.0 * 800);

// The progress fit scales its pupil by kCornerScale, about 1/1280.6, so every grid star, corners
// included, falls inside radius 1 and carries wavefront information.
double ProgressFwhm(double sx, double sy)
{
    const double x = (sx - 1000) * kCornerScale, y = (sy - 800) * kCornerScale;
    return FlattenerFwhm(KnownWavefront(x, y), x, y, 3.0);
}

// Checks one fit's result. The first 20 terms must agree with the known set to a relative 1e-9, so
// a known zero must come back as an exact zero. The collection must hold the same numbers, every
// later term must be cleared and the failure flag must stay off.
void ExpectKnownCoefficients(const double* p, const StarColl& coll)
{
    for (int j = 0; j < 20; ++j) {
        EXPECT_NEAR(p[j], kKnownZernike[j], 1e-9 * std::fabs(kKnownZernike[j])) << "term " << j + 1;
        EXPECT_EQ(coll.zernike[j], p[j]) << "term " << j + 1;
    }
    for (int j = 20; j < kZernikeTerms; ++j)
        EXPECT_EQ(coll.zernike[j], 0.0);
    EXPECT_FALSE(coll.zernikeFitFailed);
}

// Keeps every position the fit reports, so a test can check the range and the last value of its
// progress.
class RecordingProgress : public ProgressControl {
public:
    std::vector<int> positions;

protected:
    void OnProgressChanged() override { positions.push_back(Pos()); }
};

TEST(ZernikeFitTest, FitZernikeRecoversTwentyKnownCoefficients)
{
    // Grid of stars every 40 px whose FWHM carries the known wavefront over the half-width pupil.
    auto coll = GridCollection(kW, kH, 40, FitZernikeFwhm);
    coll->zernike[30] = 9;  // entries beyond the fit are cleared
    int cx = -1, cy = -1;
    // The returned array comes from new[] and is owned here by unique_ptr<double[]>. cx and cy
    // start at -1 so the test sees that the fit wrote the chip centre.
    std::unique_ptr<double[]> p(coll->FitZernike(kFlat, &cx, &cy));
    ExpectKnownCoefficients(p.get(), *coll);
    EXPECT_EQ(cx, 1000);
    EXPECT_EQ(cy, 800);
    EXPECT_EQ(coll->centreX, 1000);
    EXPECT_EQ(coll->centreY, 800);
    EXPECT_EQ(coll->pupilScale, 0.001);
}

TEST(ZernikeFitTest, FitZernikeProgressUsesOnlyRoundishStarsWithAUsableRatio)
{
    // Every grid star has an aspect of 1 % or 300 % (both taken); the added stars, which would
    // spoil the fit, have aspects outside 1 .. 300 % or FWHM ratios the fit must skip.
    auto coll = GridCollection(kW, kH, 40, ProgressFwhm,
                               [](double x, double) { return int(x / 40) % 2 ? 1.0 : 300.0; });
    // Four stars at one spot, with aspects just outside 1 .. 300 % on either side and a large FWHM
    // of 50. Any of them taken into the fit would pull the coefficients away from the known set.
    const std::vector<StarRecord> spoilers = [] {
        std::vector<StarRecord> s;
        for (double aspect : {0.0, 0.5, 300.5, 350.0}) {
            StarRecord r = Star(510, 410, 50.0);
            r.aspect = aspect;
            s.push_back(r);
        }
        // Its aspect of 10 is inside the accepted range, so only the FWHM-ratio rule keeps this
        // star and the next one out of the fit.
        StarRecord threeTimes = Star(530, 430, 9.0);  // f = 3: d = 0
        threeTimes.aspect = 10;
        s.push_back(threeTimes);
        StarRecord negative = Star(550, 450, 12.0);  // f = 4: t < 0
        negative.aspect = 10;
        s.push_back(negative);
        return s;
    }();
    auto image = Blank(kW, kH);
    // The spoilers join the grid stars in the same collection, so starCount below counts them too.
    coll->AddStars(image.get(), spoilers.data(), int(spoilers.size()));

    int mask[kZernikeTerms];
    // All terms start enabled. After the fit only Defocus must be cleared.
    std::fill(std::begin(mask), std::end(mask), 1);
    RecordingProgress progress;
    int cx = -1, cy = -1;
    // The last argument is the invert switch. With false and a positive first piston, the first
    // fit is returned unchanged.
    std::unique_ptr<double[]> p(coll->FitZernikeProgress(kFlat, &cx, &cy, mask, &progress, false));
    ExpectKnownCoefficients(p.get(), *coll);
    EXPECT_EQ(cx, 1000);
    EXPECT_EQ(cy, 800);
    EXPECT_DOUBLE_EQ(coll->pupilScale, kCornerScale);

    // The mask loses its Defocus entry only.
    for (int j = 0; j < kZernikeTerms; ++j)
        EXPECT_EQ(mask[j], j == 3 ? 0 : 1) << j;
    // Progress runs over the stars of the one pass and ends at 0.
    EXPECT_EQ(progress.Upper(), coll->starCount);
    ASSERT_FALSE(progress.positions.empty());
    // Positions are star indices, so the largest one reported is starCount - 1, one below the
    // Upper bound.
    EXPECT_EQ(*std::max_element(progress.positions.begin(), progress.positions.end()), coll->starCount - 1);
    EXPECT_EQ(progress.positions.back(), 0);
}

// The second pass as written out: observations f - 1 over the reversed pupil, fitted with the
// engine's least squares.
std::vector<double> SecondPass(const StarColl& coll, double fb, int terms)
{
    // Reads the centre and scale that the preceding fit left in the collection, so SecondPass must
    // run after FitZernikeProgress.
    const double cx = coll.centreX, cy = coll.centreY, k = coll.pupilScale;
    std::vector<std::vector<double>> cols(size_t(terms) + 1);
    for (int i = 0; i < coll.starCount; ++i) {
        const StarRecord& s = coll.stars[i];
        // The same aspect window as the fit. The FWHM-ratio rule is not repeated, so this suits
        // collections without such stars.
        if (s.aspect < 1 || s.aspect > 300)
            continue;
        // The reversed pupil takes centre minus star, the mirror of ProgressFwhm's star minus
        // centre.
        const double x = (cx - s.x) * k, y = (cy - s.y) * k;
        if (x * x + y * y > 1)
            continue;
        double t[kZernikeTerms];
        ZernikeTermValues(x, y, terms, t);
        // Column 0 holds the observation and columns 1 .. terms the basis values of the same star,
        // one row per accepted star.
        cols[0].push_back(s.fwhm / fb - 1);
        for (int j = 0; j < terms; ++j)
            cols[size_t(j) + 1].push_back(t[j]);
    }
    std::vector<double*> ptrs;
    for (auto& c : cols)
        ptrs.push_back(c.data());
    // The least-squares call gets terms + 1 columns and as many rows as stars accepted. Only the
    // first `terms` entries of its result are kept.
    std::unique_ptr<double[]> p(LeastSquaresFit(ptrs.data(), terms + 1, int(cols[0].size())));
    return std::vector<double>(p.get(), p.get() + terms);
}

TEST(ZernikeFitTest, SecondPassRunsWhenThePistonSignDiffersFromInvert)
{
    // A positive first piston: invert 0 keeps the first fit, invert 1 refits.
    {
        auto coll = GridCollection(kW, kH, 40, ProgressFwhm);
        std::unique_ptr<double[]> first(coll->FitZernikeProgress(kFlat, nullptr, nullptr, nullptr, nullptr, false));
        ExpectKnownCoefficients(first.get(), *coll);
        // The same collection refitted with invert on. The positive first piston now disagrees
        // with invert, so the second pass runs and its answer must match SecondPass.
        std::unique_ptr<double[]> second(coll->FitZernikeProgress(kFlat, nullptr, nullptr, nullptr, nullptr, true));
        const std::vector<double> expected = SecondPass(*coll, 3.0, 20);
        for (int j = 0; j < 20; ++j) {
            EXPECT_NEAR(second[j], expected[j], 1e-12 * (1 + std::fabs(expected[j]))) << "term " << j + 1;
            EXPECT_EQ(coll->zernike[j], second[j]);
        }
        // The refit really differs from the first fit, by more than 1e-3 in term 2.
        EXPECT_GT(std::fabs(second[1] - kKnownZernike[1]), 1e-3);
    }
    // A negative first piston: on a long, low chip the wavefront 0.01 - y^2 is positive at every
    // star, while its expansion is -0.24 Z1 - 0.25 Z4 + 0.5 Z5.
    {
        const int w = 4000, h = 400;
        // Scale from the corner of the 4000 x 400 chip, about 1/2010. The largest |y| is then 200
        // / 2010 = 0.0995, and y^2 reaches only 0.0099, below 0.01.
        const double k = 1.0 / std::sqrt(2000.0 * 2000 + 200.0 * 200);
        auto fwhm = [&](double sx, double sy) {
            const double x = (sx - 2000) * k, y = (sy - 200) * k;
            const double s = 0.01 - y * y;
            return FlattenerFwhm(s, x, y, 3.0);
        };
        auto coll = GridCollection(w, h, 20, fwhm);
        // Only six terms are fitted, enough for the three-term expansion named above.
        coll->termCount = 6;
        // Invert true with a negative first piston of -0.24 keeps the first fit.
        std::unique_ptr<double[]> kept(coll->FitZernikeProgress(kFlat, nullptr, nullptr, nullptr, nullptr, true));
        const double firstFit[6] = {-0.24, 0, 0, -0.25, 0.5, 0};
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR(kept[j], firstFit[j], 1e-6) << "term " << j + 1;

        // Invert false now disagrees with the negative piston, so the second pass replaces the
        // first fit.
        std::unique_ptr<double[]> refit(coll->FitZernikeProgress(kFlat, nullptr, nullptr, nullptr, nullptr, false));
        const std::vector<double> expected = SecondPass(*coll, 3.0, 6);
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR(refit[j], expected[j], 1e-12 * (1 + std::fabs(expected[j]))) << "term " << j + 1;
        EXPECT_GT(std::fabs(refit[0] - firstFit[0]), 0.1);  // not the first fit
    }
}

TEST(ZernikeFitTest, FitsThatCannotStandGiveZerosAndRaiseTheFlag)
{
    using Fit = std::function<double*(StarColl&, const double*)>;
    const Fit plain = [](StarColl& c, const double* m) { return c.FitZernike(m, nullptr, nullptr); };
    const Fit progress = [](StarColl& c, const double* m) {
        return c.FitZernikeProgress(m, nullptr, nullptr, nullptr, nullptr, false);
    };
    const double zeroFocus[6] = {0, 0, 0, 0, 0, 0};
    // Each case builds its own collection through make, so the failing fits share no state.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<StarColl>()> make;
        const double* model;
        Fit fit;
    };
    auto grid = [](int step) { return [step] { return GridCollection(kW, kH, step, ProgressFwhm); }; };
    // A step of 500 on 2000 x 1600 leaves the 16 stars named, fewer than the 20 unknowns. The
    // one-row grid has no spread in y. A pixel size of 0, a zero best focus, freed stars and a
    // collection with no size each stop the fit as well.
    const Case cases[] = {
        {"16 stars for 20 terms", grid(500), kFlat, progress},
        {"16 stars for 20 terms", grid(500), kFlat, plain},
        {"stars on one row",
         [] { return GridCollection(kW, 40, 40, [](double, double) { return 3.5; }); }, kFlat, progress},
        {"no optics",
         [] {
             auto c = GridCollection(kW, kH, 40, FitZernikeFwhm);
             c->pixelSize = 0;
             return c;
         },
         kFlat, plain},
        {"best focus 0", grid(40), zeroFocus, plain},
        {"best focus 0", grid(40), zeroFocus, progress},
        {"stars freed",
         [] {
             auto c = GridCollection(kW, kH, 40, ProgressFwhm);
             c->FreeStars();
             return c;
         },
         kFlat, progress},
        {"no size",
         [] {
             auto c = std::make_unique<StarColl>();
             SetOptics(*c);
             return c;
         },
         kFlat, plain},
    };
    for (const Case& c : cases) {
        auto coll = c.make();
        // Every stored term is set to 5 first, so the check below proves that a failed fit clears
        // them.
        std::fill(std::begin(coll->zernike), std::end(coll->zernike), 5.0);
        std::unique_ptr<double[]> p(c.fit(*coll, c.model));
        // The returned array holds termCount zeros even on failure, so callers can still read and
        // delete it.
        for (int j = 0; j < coll->termCount; ++j)
            EXPECT_EQ(p[j], 0.0) << c.what;
        for (double z : coll->zernike)
            EXPECT_EQ(z, 0.0) << c.what;
        EXPECT_TRUE(coll->zernikeFitFailed) << c.what;
    }

    // A fit that stands clears the flag again.
    auto coll = GridCollection(kW, kH, 40, ProgressFwhm);
    // The flag is raised by hand so the check shows a standing fit clearing it.
    coll->zernikeFitFailed = true;
    // The returned array is dropped at once; only the flag matters here.
    delete[] coll->FitZernikeProgress(kFlat, nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_FALSE(coll->zernikeFitFailed);
}

// A 4 x 4 chip rendered into a 4 x 4 image: centre (2, 2), pupil scale 1/2, so the samples sit at
// x, y in {-1, -0.5, 0, 0.5}; 11 of them lie in the pupil.
std::unique_ptr<StarColl> TinyWavefront()
{
    // Hand-built collection with no stars: only the geometry, three terms and the optics that
    // DrawWavefront reads.
    auto made = std::make_unique<StarColl>();
    StarColl& coll = *made;
    coll.width = 4;
    coll.height = 4;
    coll.centreX = 2;
    coll.centreY = 2;
    coll.pupilScale = 0.5;
    coll.termCount = 3;
    coll.zernike[0] = 0.1;   // w = 0.1 + 0.2 x - 0.1 y
    coll.zernike[1] = 0.2;
    coll.zernike[2] = -0.1;
    coll.pixelSize = 1.1e-6;  // samples: |w| x 2.2 x 3276
    coll.wavelength = 500;
    return made;
}

TEST(WavefrontTest, TinyPictureAndItsFiguresByHand)
{
    auto tiny = TinyWavefront();
        StarColl& coll = *tiny;
    auto image = Blank(4, 4);
    FillImage(image.get(), 7);
    // DrawWavefront returns the image it was given.
    EXPECT_EQ(coll.DrawWavefront(image.get(), kFlat, nullptr, false), image.get());

    // w at each pixel (7: outside the pupil, left as it was).
    const uint16_t expected[4][4] = {
        {7, 7, 1441, 7},        // y = -1: only x = 0, w = 0.2
        {7, 360, 1081, 1801},   // y = -0.5: w = 0.05, 0.15, 0.25
        {720, 0, 720, 1441},    // y = 0: w = -0.1, 0, 0.1, 0.2
        {7, 360, 360, 1081},    // y = 0.5: w = -0.05, 0.05, 0.15
    };
    // Pixel values are truncated, not rounded: w = 0.25 gives 0.25 x 2.2 x 3276 = 1801.8, stored
    // as 1801. The sample at (1, 2) lies in the pupil with w = 0 and becomes 0, unlike the 7 left
    // outside.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Row16(image.get(), y)[x], expected[y][x]) << x << ", " << y;
    EXPECT_NEAR(coll.peakToValley, 0.35, 1e-12);              // 0.25 - (-0.1)
    EXPECT_NEAR(coll.rmsError, 0.13980505908390636, 1e-12);   // sqrt(0.215 / 11)
    EXPECT_NEAR(coll.strehl, 0.4622619224606639, 1e-12);      // exp(-(2 pi)^2 0.215 / 11)
}

TEST(WavefrontTest, MaskedOutTermsAndMissingSamplesGiveAPerfectWavefront)
{
    {
        auto tiny = TinyWavefront();
        StarColl& coll = *tiny;
        auto image = Blank(4, 4);
        // All terms masked out, so every pupil sample becomes 0. Blank's pixels outside the pupil
        // also read 0 here.
        int none[kZernikeTerms] = {};
        coll.DrawWavefront(image.get(), kFlat, none, false);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(Row16(image.get(), y)[x], 0);
        EXPECT_EQ(coll.peakToValley, 0);
        EXPECT_EQ(coll.rmsError, 0);
        EXPECT_EQ(coll.strehl, 1);
    }
    // No chip size: nothing drawn, 0, 0, 1 (not 0 / 0).
    {
        auto tiny = TinyWavefront();
        StarColl& coll = *tiny;
        coll.width = 0;
        coll.height = 0;
        // A stale Strehl of 0.5 shows that the figures are reset even when nothing is drawn.
        coll.strehl = 0.5;
        auto image = Blank(4, 4);
        FillImage(image.get(), 7);
        coll.DrawWavefront(image.get(), kFlat, nullptr, false);
        EXPECT_EQ(Row16(image.get(), 2)[2], 7);
        EXPECT_EQ(coll.peakToValley, 0);
        EXPECT_EQ(coll.rmsError, 0);
        EXPECT_EQ(coll.strehl, 1);
    }
    // A pupil that no sample reaches.
    {
        auto tiny = TinyWavefront();
        StarColl& coll = *tiny;
        // With the centre at x = 1000, every sample lies about 500 pupil radii away. None is
        // inside, and the figures fall back to 0 and 1 instead of dividing by a count of 0.
        coll.centreX = 1000;
        auto image = Blank(4, 4);
        coll.DrawWavefront(image.get(), kFlat, nullptr, false);
        EXPECT_EQ(coll.rmsError, 0);
        EXPECT_EQ(coll.strehl, 1);
    }
}

TEST(WavefrontTest, AnRmsOfOneTenthGivesAStrehlOf0_6738)
{
    auto tiny = TinyWavefront();
        StarColl& coll = *tiny;
    // Only the piston 0.1 is left, so all 11 samples equal 0.1: rms 0.1, peak-to-valley 0, Strehl
    // exp(-(2 pi x 0.1)^2) = exp(-0.3948).
    coll.zernike[1] = 0;
    coll.zernike[2] = 0;
    auto image = Blank(4, 4);
    coll.DrawWavefront(image.get(), kFlat, nullptr, false);
    EXPECT_NEAR(coll.rmsError, 0.1, 1e-15);
    EXPECT_EQ(coll.peakToValley, 0);
    EXPECT_NEAR(coll.strehl, 0.6738254512314336, 1e-12);
}

TEST(WavefrontTest, MapModeOneFitsFirstAndDrawsIntoTheGivenImage)
{
    auto coll = GridCollection(kW, kH, 40, FitZernikeFwhm);
    // A 200 x 160 image, a tenth of the chip in each direction.
    auto image = Blank(200, 160);
    // Mode 1 runs the fit before drawing, so the coefficients and centre are those FitZernike
    // gives.
    EXPECT_EQ(coll->DrawMap(image.get(), kFlat, 1), image.get());
    ExpectKnownCoefficients(coll->zernike, *coll);
    EXPECT_EQ(coll->centreX, 1000);
    EXPECT_GT(coll->peakToValley, 0);
    // The pupil (radius 100 image pixels about (100, 80)) is drawn; the corners lie outside it.
    EXPECT_GT(Row16(image.get(), 80)[150], 0);
    EXPECT_EQ(Row16(image.get(), 0)[0], 0);
}

}  // namespace
