// The curvature model: the fit through the collected stars, its failures, the centre search.
#include "engine/analysis/star_coll.h"

#include "star_records.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using analysistest::Blank;
using analysistest::Star;

namespace {

using Coeffs = std::unique_ptr<double[]>;

// The model written out independently of the engine's evaluation.
double Model(const double c[6], double dx, double dy)
{
    return c[0] * dx + c[1] * dy + c[2] * std::pow(dx * dx + dy * dy, 1.5) + c[3] + c[4] * dx * dx + c[5] * dy * dy;
}

// Deterministic scatter in [0, 1).
double Scatter(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0;
}

TEST(CurvatureModelTest, FitOnExactRecordsRecoversTheSixCoefficients)
{
    const int w = 3000, h = 2000;
    const double truth[6] = {2.0e-4, -1.5e-4, 4.0e-11, 3.2, 6.0e-8, 9.0e-8};
    auto image = Blank(w, h);
    std::vector<StarRecord> recs;
    uint32_t state = 42;
    for (int j = 0; j < 20; ++j) {
        for (int i = 0; i < 30; ++i) {
            const double x = (i + Scatter(state)) * (w / 30.0);
            const double y = (j + Scatter(state)) * (h / 20.0);
            recs.push_back(Star(x, y, Model(truth, x - w / 2, y - h / 2)));
        }
    }
    StarColl coll;
    // Added in two batches, as from two images.
    coll.AddStars(image.get(), recs.data(), 250);
    coll.AddStars(image.get(), recs.data() + 250, int(recs.size()) - 250);
    ASSERT_GT(coll.starCount, 580);

    double rms = -1;
    Coeffs c(coll.ComputeMatrix(&rms));
    ASSERT_TRUE(c);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(c[i], truth[i], std::fabs(truth[i]) * 1e-9) << "c" << i;
    EXPECT_LT(rms, 1e-9);

    // Without a residual pointer the same coefficients come back.
    Coeffs again(coll.ComputeMatrix(nullptr));
    ASSERT_TRUE(again);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(again[i], c[i]);
}

TEST(CurvatureModelTest, ResidualIsTheRmsDeviationFromTheFittedModel)
{
    // A flat field whose FWHM alternates 3.1 / 2.9 on a symmetric grid: the constant term takes the
    // mean, no other term can follow the alternation, so the residual is 0.1.
    const int w = 1000, h = 1000;
    auto image = Blank(w, h);
    std::vector<StarRecord> recs;
    for (int j = -5; j <= 5; ++j)
        for (int i = -5; i <= 5; ++i)
            for (double f : {3.1, 2.9})
                recs.push_back(Star(500 + 40 * i, 500 + 40 * j, f));
    StarColl coll;
    coll.AddStars(image.get(), recs.data(), int(recs.size()));
    double rms = 0;
    Coeffs c(coll.ComputeMatrix(&rms));
    ASSERT_TRUE(c);
    EXPECT_NEAR(c[3], 3.0, 1e-9);
    EXPECT_NEAR(rms, 0.1, 1e-9);
}

TEST(CurvatureModelTest, FitsThatTheStarsCannotDetermineFail)
{
    const int w = 1000, h = 800;
    auto image = Blank(w, h);
    const double truth[6] = {1e-3, -1e-3, 0, 3.0, 1e-6, 1e-6};
    auto star = [&](double x, double y) { return Star(x, y, Model(truth, x - w / 2, y - h / 2)); };

    struct Case {
        const char* name;
        std::vector<StarRecord> recs;
    };
    std::vector<Case> cases;
    cases.push_back({"no stars", {}});
    cases.push_back({"five stars", {star(100, 100), star(800, 150), star(450, 600), star(200, 700), star(900, 650)}});
    {
        Case line{"collinear", {}};
        for (int i = 0; i < 60; ++i)
            line.recs.push_back(star(20 + 15 * i, 100 + 0.5 * 15 * i));
        cases.push_back(line);
    }
    {
        Case same{"identical", {}};
        for (int i = 0; i < 30; ++i)
            same.recs.push_back(star(321, 456));
        cases.push_back(same);
    }
    {
        Case ring{"circle about the centre", {}};
        for (int i = 0; i < 72; ++i)
            ring.recs.push_back(star(500 + 300 * std::cos(i * M_PI / 36), 400 + 300 * std::sin(i * M_PI / 36)));
        cases.push_back(ring);
    }
    {
        Case nan{"not-a-number FWHM", {}};
        for (int i = 0; i < 100; ++i)
            nan.recs.push_back(star(30 + (i % 10) * 90, 30 + (i / 10) * 70));
        nan.recs[17].fwhm = NAN;
        cases.push_back(nan);
    }
    {
        Case huge{"residual overflows", {}};
        for (int i = 0; i < 100; ++i)
            huge.recs.push_back(star(30 + (i % 10) * 90, 30 + (i / 10) * 70));
        huge.recs[3].fwhm = 1e200;
        cases.push_back(huge);
    }

    for (const Case& c : cases) {
        StarColl coll;
        coll.AddStars(image.get(), c.recs.data(), int(c.recs.size()));
        double rms = -7;
        EXPECT_EQ(coll.ComputeMatrix(&rms), nullptr) << c.name;
        EXPECT_EQ(rms, -7) << c.name;
    }
}

TEST(CurvatureModelTest, FindCentreSubtractsTheInverseModelWeightedMeanOffset)
{
    // A 4 x 4 chip: step 1, samples at offsets -2 .. 2 from (2, 2); v = 3 + 1.25 t gives
    // 0.5, 1.75, 3.0, 4.25, 5.5 along each row (all exact).
    const double c[6] = {1.25, 0, 0, 3.0, 0, 0};
    struct Case {
        double lo, hi;
        int cx;
        double modelMin, modelMax;
    };
    const Case cases[] = {
        // All five columns: mean offset -1.196 is subtracted, trunc(3.70) = 3.
        {0.0, 100.0, 3, 0.5, 5.5},
        // 0.5 is not above lo = 1: mean offset +0.021, trunc(2.48) = 2.
        {1.0, 100.0, 2, 1.75, 5.5},
        // Both limits strict: mean offset -0.295, trunc(2.79) = 2.
        {0.5, 5.5, 2, 1.75, 4.25},
    };
    for (const Case& k : cases) {
        StarColl coll;
        int cx = 2, cy = 2;
        coll.FindCentre(4, 4, &cx, &cy, c, k.lo, k.hi);
        EXPECT_EQ(cx, k.cx) << k.lo << " " << k.hi;
        EXPECT_EQ(cy, 2);
        EXPECT_NEAR(coll.modelMin, k.modelMin, 1e-12);
        EXPECT_NEAR(coll.modelMax, k.modelMax, 1e-12);
    }
}

TEST(CurvatureModelTest, FindCentreWithoutASampleStrictlyInsideTheLimitsKeepsTheCentre)
{
    const double flat[6] = {0, 0, 0, 3.0, 0, 0};
    StarColl coll;
    // One star, or identical stars: lo == hi.
    int cx = 480, cy = 270;
    coll.FindCentre(1000, 600, &cx, &cy, flat, 3.0, 3.0);
    EXPECT_EQ(cx, 480);
    EXPECT_EQ(cy, 270);
    EXPECT_EQ(coll.modelMin, 100000);
    EXPECT_EQ(coll.modelMax, -1);
    // Coefficients that are not numbers give no sample either.
    const double bad[6] = {NAN, 0, 0, 3.0, 0, 0};
    coll.FindCentre(1000, 600, &cx, &cy, bad, 0, 100);
    EXPECT_EQ(cx, 480);
    EXPECT_EQ(cy, 270);
}

TEST(CurvatureModelTest, RecentrePlacesTheModelCentreFromTheTiltTerms)
{
    auto image = Blank(1000, 800);
    StarColl coll;
    const std::vector<StarRecord> recs = {Star(100, 100, 2.0), Star(900, 700, 5.0)};
    coll.AddStars(image.get(), recs.data(), 2);
    const double c[6] = {0.001, -0.001, 0, 3.0, 0, 0};
    EXPECT_EQ(coll.Recentre(image.get(), c), 0.0);
    EXPECT_NEAR(coll.centreX, 530, 1e-9);
    EXPECT_NEAR(coll.centreY, 370, 1e-9);
    // The model over the whole chip, 3 -+ 0.5 -+ 0.4, lies inside the stars' FWHM range (2, 5).
    EXPECT_NEAR(coll.modelMin, 3 - 0.5 - 0.4, 1e-9);
    EXPECT_NEAR(coll.modelMax, 3 + 0.5 + 0.4, 1e-9);

    // Without an image the collection's size is used.
    coll.width = 2000;
    coll.height = 1000;
    coll.Recentre(nullptr, c);
    EXPECT_NEAR(coll.centreX, 1030, 1e-9);
    EXPECT_NEAR(coll.centreY, 470, 1e-9);

    // A single star: nothing lies strictly between its FWHM and itself.
    StarColl one;
    const StarRecord s = Star(400, 300, 3.0);
    one.AddStars(image.get(), &s, 1);
    one.Recentre(image.get(), c);
    EXPECT_EQ(one.modelMin, 100000);
    EXPECT_EQ(one.modelMax, -1);
    EXPECT_NEAR(one.centreX, 530, 1e-9);
}

TEST(CurvatureModelTest, EndToEndFitOfSyntheticFramesFindsTheirFocusAndTilt)
{
    const std::array<double, 6> truth = {1.0e-3, -8.0e-4, 0, 4.0, 1.0e-6, 1.2e-6};
    StarColl coll;
    coll.snThreshold = 5;
    for (uint32_t seed : {11u, 12u}) {
        testsupport::StarFieldParams params;
        params.width = 1200;
        params.height = 900;
        params.count = 400;
        params.seed = seed;
        params.fwhmModel = truth;
        auto field = testsupport::MakeStarField(params);
        ASSERT_EQ(coll.AddImage(field.image.get(), nullptr), 1) << coll.lastError;
    }
    EXPECT_GT(coll.starCount, 600);
    EXPECT_EQ(coll.ValidateStars(nullptr, 1), 1);

    double rms = -1;
    Coeffs c(coll.ComputeMatrix(&rms));
    ASSERT_TRUE(c);
    EXPECT_NEAR(c[3], truth[3], 0.03 * truth[3]);
    EXPECT_NEAR(c[0], truth[0], 0.15 * std::fabs(truth[0]));
    EXPECT_NEAR(c[1], truth[1], 0.15 * std::fabs(truth[1]));
    EXPECT_LT(rms, 0.3);
    // The chip's far corner: the fitted model follows the true one.
    EXPECT_NEAR(Model(c.get(), 550, 400), Model(truth.data(), 550, 400), 0.15);

    coll.Recentre(nullptr, c.get());
    EXPECT_NEAR(coll.centreX, 600 + 30000 * truth[0], 30000 * 0.15 * std::fabs(truth[0]));
    EXPECT_NEAR(coll.centreY, 450 + 30000 * truth[1], 30000 * 0.15 * std::fabs(truth[1]));
}

}  // namespace
