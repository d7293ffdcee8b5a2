// The synthetic star-field generator that the measurement tests rely on.
#include "tests/support/star_field.h"

#include "engine/files/fits_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace testsupport;

namespace {

// Checks the synthetic star-field generator. With noise off, the pixels above background sum to
// StarFlux for Gaussian and Moffat stars. The same seed gives byte-identical images and per-star
// FWHM equal to ModelFwhm, while another seed changes the image. Noise scatter follows
// sqrt(background + readNoise²) with Gaussian tails, and a field written with WriteFits reads back
// unchanged through LoadFITS. PlaneSumAboveBackground adds every pixel minus the background,
// negative differences included, so noise-free wings count fully.
double PlaneSumAboveBackground(const ImageHeader* img, double background)
{
    double sum = 0;
    for (int y = 0; y < img->height; ++y) {
        const uint16_t* row = Row16(img, y);
        for (int x = 0; x < img->width; ++x)
            sum += row[x] - background;
    }
    return sum;
}

}  // namespace

TEST(StarField, PixelSumMatchesAnalyticFlux)
{
    struct Case {
        Profile profile;
        double beta, fwhm, x, y, tolerance;
    };
    // The tolerance is relative to the flux; each star has a peak of 20000 above the background of
    // 1000.
    const Case cases[] = {
        {Profile::Gaussian, 0, 3.0, 64.3, 63.7, 2e-4},   // only rounding of the samples
        {Profile::Gaussian, 0, 1.2, 64.5, 64.0, 2e-4},   // undersampled: pixel integration matters
        {Profile::Moffat, 4.0, 3.5, 63.8, 64.2, 1.5e-3}, // numerical integration, wings cut at 0.1
    };
    for (const Case& c : cases) {
        StarFieldParams params;
        params.width = params.height = 128;
        params.background = 1000;
        params.noise = false;
        params.profile = c.profile;
        params.moffatBeta = c.beta;
        params.stars = {{c.x, c.y, 20000, c.fwhm}};
        StarField field = MakeStarField(params);
        const double flux = StarFlux(field.stars[0], c.profile, c.beta);
        EXPECT_NEAR(PlaneSumAboveBackground(field.image.get(), 1000), flux, flux * c.tolerance)
            << "fwhm " << c.fwhm;
        // The brightest pixel of a centred star is below the continuous peak (pixel average), not above.
        const uint16_t centre = Row16(field.image.get(), int(std::lround(c.y)))[std::lround(c.x)];
        EXPECT_LT(centre, 1000 + 20000 + 1);
        EXPECT_GT(centre, 1000 + 20000 * 0.3);
    }
}

TEST(StarField, SameSeedSameImageAndModelFwhm)
{
    StarFieldParams params;
    params.width = 300;
    params.height = 200;
    params.count = 40;
    params.readNoise = 5;
    params.seed = 7;
    // Six coefficients. At the chip centre (150, 100) the FWHM is the fourth one, 3.0, as checked
    // below.
    params.fwhmModel = {0.002, -0.001, 0, 3.0, 1e-5, 2e-5};
    StarField a = MakeStarField(params), b = MakeStarField(params);
    ASSERT_EQ(a.stars.size(), 40u);
    // imageSize bytes cover the whole pixel buffer, noise included, so the whole image must repeat
    // exactly.
    EXPECT_EQ(std::memcmp(a.image->imageData, b.image->imageData, size_t(a.image->imageSize)), 0);
    for (const TrueStar& s : a.stars) {
        EXPECT_DOUBLE_EQ(s.fwhm, ModelFwhm(params.fwhmModel, s.x, s.y, 300, 200));
        // Each star lies at least margin pixels from the left and right edges.
        EXPECT_GE(s.x, params.margin);
        EXPECT_LE(s.x, 300 - 1 - params.margin);
    }
    // Chip centre at the integer halves.
    EXPECT_DOUBLE_EQ(ModelFwhm(params.fwhmModel, 150, 100, 300, 200), 3.0);
    // An odd-sized 301 x 201 chip, where the centre placement decides the expected 125.
    EXPECT_DOUBLE_EQ(ModelFwhm({0, 0, 1, 0, 0, 0}, 153, 104, 301, 201), 125.0);

    params.seed = 8;
    StarField c = MakeStarField(params);
    EXPECT_NE(std::memcmp(a.image->imageData, c.image->imageData, size_t(a.image->imageSize)), 0);

    // Noise: the background's scatter is about sqrt(level + read noise^2).
    StarFieldParams flat;
    flat.width = flat.height = 200;
    flat.background = 900;
    flat.readNoise = 40;
    StarField n = MakeStarField(flat);
    double s1 = 0, s2 = 0, beyond2 = 0, beyond3 = 0;
    const double count = 200.0 * 200.0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const double v = Row16(n.image.get(), y)[x];
            s1 += v;
            s2 += v * v;
            // Expected sigma is sqrt(900 + 40²) = sqrt(2500) = 50, so 100 and 150 from 900 are 2
            // and 3 sigma.
            beyond2 += std::fabs(v - 900) > 100;
            beyond3 += std::fabs(v - 900) > 150;
        }
    // Population standard deviation from the running sums: sqrt(mean of v² minus mean²).
    const double mean = s1 / count, sd = std::sqrt(s2 / count - mean * mean);
    EXPECT_NEAR(mean, 900, 1.0);
    EXPECT_NEAR(sd, 50, 1.0);
    // Gaussian tails: 4.55 % beyond 2 sigma, 0.27 % beyond 3 sigma.
    EXPECT_NEAR(beyond2 / count, 0.0455, 0.004);
    EXPECT_NEAR(beyond3 / count, 0.0027, 0.001);
}

TEST(StarField, WriteFitsRoundTrip)
{
    TempDir dir;
    StarFieldParams params;
    params.width = 97;
    params.height = 61;
    params.count = 5;
    StarField field = MakeStarField(params);
    const std::string path = dir.file("field.fits");
    ASSERT_TRUE(WriteFits(field.image.get(), path));
    double scale = 0;
    ImagePtr back(LoadFITS(path, &scale, nullptr));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width, 97);
    ASSERT_EQ(back->height, 61);
    for (int y = 0; y < 61; ++y)
        ASSERT_EQ(std::memcmp(Row16(back.get(), y), Row16(field.image.get(), y), 97 * 2), 0) << y;
}
