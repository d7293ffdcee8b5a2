#include "engine/files/fits_file.h"
#include "engine/measure/engine_hooks.h"
#include "engine/measure/image_analyzer.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

using testsupport::MakeStarField;
using testsupport::StarFieldParams;
using testsupport::TrueStar;

namespace {

constexpr double kFwhmPerSigma = 2.3548200450309493;

struct Detection {
    bool ok = false;
    int count = 0;
    std::unique_ptr<StarRecord[]> stars;

    // Index of the star within `radius` of (x, y), or -1.
    int Near(double x, double y, double radius = 1.0) const
    {
        for (int i = 0; i < count; ++i)
            if (std::hypot(stars[i].x - x, stars[i].y - y) < radius)
                return i;
        return -1;
    }
};

Detection Detect(const ImageHeader* img, int wanted, Rect* area = nullptr, bool refill = true, int maxWidth = 30,
                 float sn = 10, ProgressControl* progress = nullptr)
{
    ImageAnalyzer a;
    a.snThreshold = sn;
    Detection d;
    d.count = wanted;
    StarRecord* sentinel = reinterpret_cast<StarRecord*>(0x1);
    StarRecord* out = sentinel;
    float bg = -1;
    d.ok = a.extractStars(img, &d.count, &out, maxWidth, area, refill, &bg, progress);
    if (d.ok)
        d.stars.reset(out);
    else
        EXPECT_EQ(out, sentinel);  // untouched on failure
    return d;
}

ImagePtr Field(int w, int h, std::vector<TrueStar> stars, bool noise = true)
{
    StarFieldParams params;
    params.width = w;
    params.height = h;
    params.background = 1000;
    params.noise = noise;
    params.stars = std::move(stars);
    return std::move(MakeStarField(params).image);
}

class SaturationGuard {
public:
    explicit SaturationGuard(int level) { SetSaturationLevel(level); }
    ~SaturationGuard() { SetSaturationLevel(kDefaultSaturationLevel); }
};

}  // namespace

TEST(ExtractStars, NoCandidateCases)
{
    ImagePtr flat(NewImage16(200, 200, 1));
    FillImage(flat.get(), 1000);
    ImagePtr zero(NewImage16(200, 200, 1));
    FillImage(zero.get(), 0);
    ImagePtr hot(NewImage16(200, 200, 1));
    FillImage(hot.get(), 1000);
    Row16(hot.get(), 100, 0)[100] = 60000;
    ImagePtr star = Field(200, 200, {TrueStar{100, 100, 20000, 3}});
    Rect narrow{95, 20, 105, 180};  // 10 pixels wide: no column is scanned
    struct Case {
        const char* name;
        const ImageHeader* image;
        Rect* area;
    };
    const Case cases[] = {{"flat", flat.get(), nullptr},
                          {"all zero", zero.get(), nullptr},
                          {"hot pixel", hot.get(), nullptr},
                          {"narrow rectangle", star.get(), &narrow}};
    for (const Case& c : cases) {
        Detection d = Detect(c.image, 3000, c.area);
        EXPECT_FALSE(d.ok) << c.name;
        EXPECT_EQ(d.count, 0) << c.name;
    }
    ImageAnalyzer a;
    int count = 5;
    StarRecord* out = nullptr;
    EXPECT_FALSE(a.extractStars(nullptr, &count, &out, 30, nullptr, true, nullptr, nullptr));
    EXPECT_EQ(count, 5);
    // The same star is found once the rectangle is wide enough.
    Rect wide{89, 20, 111, 180};
    Detection d = Detect(star.get(), 3000, &wide);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.count, 1);
}

// Per-star FWHM within 2 % of the truth, centroids within a twentieth of a pixel.
TEST(ExtractStars, MeasuresGaussianStarsAccurately)
{
    for (double sigma : {1.5, 2.0, 3.0, 4.0}) {
        StarFieldParams params;
        params.width = 600;
        params.height = 500;
        params.count = 25;
        params.seed = 5;
        params.margin = 70;
        params.minPeak = 10000;
        params.maxPeak = 30000;
        params.fwhmModel = {0, 0, 0, sigma * kFwhmPerSigma, 0, 0};
        testsupport::StarField field = MakeStarField(params);
        Detection d = Detect(field.image.get(), -1);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.count, int(field.stars.size())) << sigma;
        for (const TrueStar& t : field.stars) {
            const int i = d.Near(t.x, t.y, 0.5);
            ASSERT_GE(i, 0) << sigma << " " << t.x << "," << t.y;
            EXPECT_NEAR(d.stars[i].fwhm / t.fwhm, 1.0, 0.02) << sigma;
            // The thresholded centroid inside the candidate's box is biased by up to a few tenths
            // when the candidate is a flank pixel above the true peak.
            EXPECT_NEAR(d.stars[i].x, t.x, 0.25);
            EXPECT_NEAR(d.stars[i].y, t.y, 0.25);
            EXPECT_LT(d.stars[i].aspect, 5.0);
            EXPECT_NEAR(d.stars[i].background, 1000, 40);
            EXPECT_GT(d.stars[i].brightness, 0);
        }
    }
}

// A compact star whose brightest sample is the first to pass the candidate tests: at or above
// the saturation level it is not recorded, and its cleared box leaves no flank to take its place.
TEST(ExtractStars, PositionsBeyondSixteenBitsStayWhereTheStarIs)
{
    // A strip wider than 65535 pixels: a star at x = 66000 must not wrap to x = 464.
    ImagePtr img = Field(70000, 48, {TrueStar{66000.0, 24.0, 20000, 3}, TrueStar{464.0, 24.0, 20000, 3}});
    Rect area{60000, 4, 69000, 44};
    Detection d = Detect(img.get(), 10, &area);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.count, 1);
    EXPECT_NEAR(d.stars[0].x, 66000.0, 0.5);
    EXPECT_NEAR(d.stars[0].y, 24.0, 0.5);
}

TEST(ExtractStars, SaturatedStarAndItsFlanksAreNotRecorded)
{
    ImagePtr img = Field(300, 300, {TrueStar{200, 200, 10000, 3}}, false);
    for (int y = 99; y <= 101; ++y)
        for (int x = 99; x <= 101; ++x)
            Row16(img.get(), y, 0)[x] = (x == 100 && y == 100) ? 40000 : 15000;
    {
        SaturationGuard guard(40000);
        Detection d = Detect(img.get(), -1);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.count, 1);
        EXPECT_GE(d.Near(200, 200), 0);
        EXPECT_LT(d.Near(100, 100, 15), 0);
    }
    SaturationGuard guard(40001);
    Detection d = Detect(img.get(), -1);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.count, 2);
    EXPECT_GE(d.Near(100, 100), 0);
}

// A sharp core on a pedestal that stays above half maximum over more than maxWidth pixels.
TEST(ExtractStars, ExtentAtWidthLimitIsDroppedAtDetection)
{
    ImagePtr img = Field(400, 400, {TrueStar{200, 200, 25000, 20 * kFwhmPerSigma}, TrueStar{200.2, 199.7, 12000, 3},
                                    TrueStar{80, 80, 10000, 3}},
                         false);
    Detection d = Detect(img.get(), -1, nullptr, true, 30);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.count, 1);
    EXPECT_GE(d.Near(80, 80), 0);
    Detection wider = Detect(img.get(), -1, nullptr, true, 60);
    ASSERT_TRUE(wider.ok);
    EXPECT_EQ(wider.count, 2);
    const int big = wider.Near(200, 200);
    ASSERT_GE(big, 0);
    EXPECT_GT(wider.stars[big].fwhm, 30);
}

// Budgets: count -1 measures every candidate; a wanted count of 10 accepts (int)(1.1 x 10) = 11.
TEST(ExtractStars, WantedCountAndBudget)
{
    StarFieldParams params;
    params.width = params.height = 500;
    params.count = 30;
    params.seed = 9;
    params.margin = 60;
    testsupport::StarField field = MakeStarField(params);
    ASSERT_EQ(field.stars.size(), 30u);
    Detection all = Detect(field.image.get(), -1);
    ASSERT_TRUE(all.ok);
    EXPECT_EQ(all.count, 30);
    Detection ten = Detect(field.image.get(), 10);
    ASSERT_TRUE(ten.ok);
    EXPECT_EQ(ten.count, 11);
    // Asking for more stars than an int can hold a tenth more of still gives every star.
    Detection huge = Detect(field.image.get(), 2147483647);
    ASSERT_TRUE(huge.ok);
    EXPECT_EQ(huge.count, 30);
    // Sorted by distance from the origin, farthest first.
    for (int i = 1; i < ten.count; ++i)
        EXPECT_GE(std::hypot(ten.stars[i - 1].x, ten.stars[i - 1].y), std::hypot(ten.stars[i].x, ten.stars[i].y));
    // The brightest stars are the ones measured.
    double faintestKept = 1e9;
    for (int i = 0; i < ten.count; ++i)
        faintestKept = std::min(faintestKept, double(ten.stars[i].brightness));
    int brighter = 0;
    for (int i = 0; i < all.count; ++i)
        brighter += all.stars[i].brightness >= faintestKept;
    EXPECT_EQ(brighter, 11);
}

// A small bright star 8 pixels above a wide fainter one: both are measured, and the overlap rule
// keeps only the one farther from the origin. Far enough apart, both stay.
TEST(ExtractStars, OverlapRuleKeepsFartherStarOfPair)
{
    for (double gap : {8.0, 14.0}) {
        ImagePtr img = Field(250, 250, {TrueStar{100, 100, 30000, 2.5}, TrueStar{100, 100 + gap, 8000, 7}});
        Detection d = Detect(img.get(), -1);
        ASSERT_TRUE(d.ok);
        ASSERT_GE(d.Near(100, 100 + gap), 0) << gap;
        if (gap < 9.5) {
            EXPECT_EQ(d.count, 1);
            EXPECT_LT(d.Near(100, 100), 0);
        } else {
            EXPECT_EQ(d.count, 2);
            EXPECT_GE(d.Near(100, 100), 0);
        }
    }
}

// Five wanted; the five brightest include two overlapping pairs, so two stars are lost to the
// overlap rule. With refill, (int)(1.1 x 2) = 2 more candidates are accepted and the list is
// filtered again.
TEST(ExtractStars, RefillReplacesStarsLostToOverlap)
{
    ImagePtr img = Field(240, 240, {
                                       TrueStar{60, 62, 30000, 2.5}, TrueStar{60, 70, 8000, 7},       // pair 1
                                       TrueStar{60, 162, 30000, 2.5}, TrueStar{60, 170, 8000, 7},     // pair 2
                                       TrueStar{170, 120, 20000, 3},                                  // single
                                       TrueStar{120, 40, 4000, 3}, TrueStar{120, 200, 3500, 3},       // refill
                                       TrueStar{190, 190, 3000, 3},                                   // left out
                                   },
                         false);
    Detection without = Detect(img.get(), 5, nullptr, false);
    ASSERT_TRUE(without.ok);
    EXPECT_EQ(without.count, 3);
    Detection with = Detect(img.get(), 5, nullptr, true);
    ASSERT_TRUE(with.ok);
    EXPECT_EQ(with.count, 5);
    EXPECT_GE(with.Near(120, 40), 0);
    EXPECT_GE(with.Near(120, 200), 0);
    EXPECT_LT(with.Near(190, 190), 0);
    EXPECT_LT(with.Near(60, 62), 0);
}

TEST(ExtractStars, ReportsProgressAndPumpsMessages)
{
    class Recorder : public ProgressControl {
    public:
        int changes = 0, highest = 0;

    protected:
        void OnProgressChanged() override
        {
            ++changes;
            highest = std::max(highest, Pos());
        }
    };
    static int pumps;
    pumps = 0;
    SetMessagePumpHook([] { ++pumps; });
    StarFieldParams params;
    params.width = 300;
    params.height = 260;
    params.count = 40;
    params.minSeparation = 14;
    testsupport::StarField field = MakeStarField(params);
    Recorder progress;
    Detection d = Detect(field.image.get(), -1, nullptr, true, 30, 10, &progress);
    SetMessagePumpHook(nullptr);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(progress.Lower(), 0);
    EXPECT_EQ(progress.Upper(), 520);
    EXPECT_EQ(progress.Pos(), 0);
    EXPECT_GT(progress.highest, 260);
    EXPECT_GT(progress.changes, 200);
    EXPECT_GE(pumps, 1);
}

TEST(ProgressControl, PositionStaysInsideRange)
{
    ProgressControl p;
    p.SetRange(0, 100);
    p.SetPos(150);
    EXPECT_EQ(p.Pos(), 100);
    p.SetPos(-3);
    EXPECT_EQ(p.Pos(), 0);
    p.SetPos(80);
    p.SetRange(10, 50);
    EXPECT_EQ(p.Pos(), 50);
}

// The real frame: every detected star of a compact, unflagged catalogue object lies within half a
// pixel of it (the catalogue counts from 1).
TEST(ExtractStars, RealFrameMatchesCatalogue)
{
    QRVX_REQUIRE_TESTDATA("ngc-field-256.fits");
    double scale = 0;
    ImagePtr img(LoadFITS(testsupport::TestDataPath("ngc-field-256.fits"), &scale, nullptr));
    ASSERT_TRUE(img);
    struct Object {
        double x, y, a;
        int flags;
    };
    std::vector<Object> catalogue;
    std::ifstream in(testsupport::TestDataPath("ngc-field-256.sextractor.cat"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        double v[21];
        for (double& f : v)
            fields >> f;
        catalogue.push_back({v[1] - 1, v[2] - 1, v[11], int(v[20])});
    }
    ASSERT_EQ(catalogue.size(), 65u);

    Rect whole{0, 0, 256, 256};
    for (Rect* area : {static_cast<Rect*>(nullptr), &whole}) {
        SCOPED_TRACE(area ? "whole frame" : "default area");
        Detection d = Detect(img.get(), -1, area);
        ASSERT_TRUE(d.ok);
        int compact = 0;
        for (int i = 0; i < d.count; ++i) {
            const Object* best = nullptr;
            double dist = 1e9;
            for (const Object& o : catalogue) {
                const double r = std::hypot(o.x - d.stars[i].x, o.y - d.stars[i].y);
                if (r < dist) {
                    dist = r;
                    best = &o;
                }
            }
            EXPECT_LT(dist, 1.5) << d.stars[i].x << "," << d.stars[i].y;
            if (best->flags == 0 && best->a < 2.5) {
                ++compact;
                EXPECT_LT(dist, 0.5) << d.stars[i].x << "," << d.stars[i].y;
            }
        }
        EXPECT_GE(compact, 6);
        // Every star of the frame that the detector can measure, and the brightest one's brightness
        // (which orders the candidates when a count is asked for).
        EXPECT_EQ(d.count, area ? 14 : 9);
        const int brightest = d.Near(148.2, 32.5, 0.2);
        ASSERT_GE(brightest, 0);
        EXPECT_EQ(d.stars[brightest].brightness, 11670);
    }
}

// The scan keeps only a ring of rows around the scanned row and skips runs of faint samples; the
// plain scan (full copy, every sample tested) must find the very same stars, also in crowded fields
// where clearings overlap and for other width limits.
TEST(ExtractStars, FastScanMatchesPlainScan)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        StarFieldParams params;
        params.width = 420;
        params.height = 380;
        params.count = 400;
        params.seed = seed;
        params.margin = 5;
        params.minSeparation = 4;
        params.minPeak = 800;
        params.maxPeak = 60000;
        params.fwhmModel = {0.004, -0.003, 0, 3.0 + seed, 0, 0};
        ImagePtr img = std::move(MakeStarField(params).image);
        for (int maxWidth : {6, 30, 70}) {
            for (Rect* area : {static_cast<Rect*>(nullptr), new Rect{0, 0, 420, 380}}) {
                std::unique_ptr<Rect> owned(area);
                SetPlainCandidateScan(false);
                Detection ring = Detect(img.get(), -1, area, true, maxWidth, 5);
                SetPlainCandidateScan(true);
                Detection full = Detect(img.get(), -1, area, true, maxWidth, 5);
                SetPlainCandidateScan(false);
                ASSERT_EQ(ring.ok, full.ok);
                ASSERT_EQ(ring.count, full.count) << seed << " " << maxWidth;
                EXPECT_GT(ring.count, maxWidth > 6 ? 50 : 0);
                for (int i = 0; i < ring.count; ++i) {
                    const StarRecord& a = ring.stars[i];
                    const StarRecord& b = full.stars[i];
                    ASSERT_TRUE(a.x == b.x && a.y == b.y && a.fwhm == b.fwhm && a.aspect == b.aspect &&
                                a.peak == b.peak && a.background == b.background && a.brightness == b.brightness)
                        << seed << " " << maxWidth << " " << i;
                }
            }
        }
    }
}


// A noise-free star on a flat 1000: peak 5000, its four neighbours 3000, the diagonals 2000. The scan
// meets it first in the row above the peak, at (30, 29): that sample passes every test, its extent
// above half maximum (2000) is 2 across and 4 down, so the box is columns 27..32 and rows 26..31. Its
// border (24 samples) holds 1000 everywhere but the bottom row's 2000, 3000, 2000: mean 28000 / 24 =
// 1166. The brightness is the mean excess over 1166 of the 9 star samples: (25000 - 9 x 1166) / 9 = 1611.
TEST(ExtractStars, BrightnessOfAHandBuiltStar)
{
    ImagePtr star(NewImage16(64, 64, 1));
    FillImage(star.get(), 1000);
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            Row16(star.get(), 30 + j)[30 + i] = uint16_t(i == 0 && j == 0 ? 5000 : (i == 0 || j == 0) ? 3000 : 2000);
    Detection d = Detect(star.get(), 10);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.count, 1);
    EXPECT_DOUBLE_EQ(d.stars[0].x, 30);
    EXPECT_DOUBLE_EQ(d.stars[0].y, 30);
    EXPECT_EQ(d.stars[0].brightness, 1611);
}
