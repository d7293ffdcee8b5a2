// The point-spread picture against a plain evaluation of its steps.
#include "engine/analysis/point_spread.h"

#include "engine/analysis/star_coll.h"
#include "engine/analysis/zernike_terms.h"
#include "optics_fixtures.h"
#include "star_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

using namespace analysistest;

namespace {

// The picture side; PlainPsf writes 256 and 512 out as N / 2 and N, so a change to N must change
// those numbers as well.
constexpr int N = 512;
using Complex = std::complex<double>;
using Grid = std::vector<Complex>;  // row-major N x N

// The 2-D transform with the given sign, unscaled, as a direct sum: rows, then columns.
void DirectTransform(Grid& g, int sign)
{
    // twiddle[k] is exp(sign · 2πik / N), so the sum's factor for sample j and frequency k is
    // found at index (j · k) mod N; j · k is at most 511 · 511 and fits an int.
    std::vector<Complex> twiddle(N);
    for (int k = 0; k < N; ++k) {
        const double a = 2 * std::numbers::pi * k / N;
        twiddle[size_t(k)] = Complex(std::cos(a), sign * std::sin(a));
    }
    std::vector<Complex> line(N), out(N);
    // One pass runs a 1-D transform over each of the N lines that `at` reaches; each line is
    // copied into `line` first so writing `out` back cannot disturb the sums still being taken.
    auto pass = [&](auto at) {
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j < N; ++j)
                line[size_t(j)] = at(i, j);
            for (int k = 0; k < N; ++k) {
                Complex sum = 0;
                for (int j = 0; j < N; ++j)
                    sum += line[size_t(j)] * twiddle[size_t((j * k) % N)];
                out[size_t(k)] = sum;
            }
            for (int k = 0; k < N; ++k)
                at(i, k) = out[size_t(k)];
        }
    };
    pass([&](int r, int c) -> Complex& { return g[size_t(r) * N + size_t(c)]; });
    // The same pass with row and column swapped in the accessor, so this call transforms the
    // columns of the already row-transformed grid.
    pass([&](int c, int r) -> Complex& { return g[size_t(r) * N + size_t(c)]; });
}

// The picture by the steps as written, with the direct transform.
std::vector<uint16_t> PlainPsf(const StarColl& coll, const int* mask)
{
    // a holds the Airy intensity over centred frequency coordinates, p the pupil's phase factor;
    // samples outside the unit disc stay zero.
    Grid a(size_t(N) * N), p(size_t(N) * N);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            // u and v run from -0.5 to just under 0.5; with SetOptics the scale is π · 0.2 · 5e-6
            // / (1 · 550e-9) ≈ 5.71, so a corner at radius about 0.707 gets arg ≈ 4.04.
            const double u = (c - 256) / 512.0, v = (r - 256) / 512.0;
            const double arg = std::numbers::pi * coll.aperture * coll.pixelSize * std::sqrt(u * u + v * v) /
                               (coll.focalLength * coll.wavelength * 1e-9);
            // arg is zero only at r = c = 256, where the limit of (2 J1(x) / x)^2 is 1; this
            // branch avoids 0 / 0 there.
            const double airy = arg == 0 ? 1.0 : std::pow(2 * j1(arg) / arg, 2);
            a[size_t(r) * N + size_t(c)] = airy;
            // Pupil coordinates span -1 to just under 1, so the disc test keeps exactly the
            // samples inside the unit pupil.
            const double x = (c - 256) / 256.0, y = (r - 256) / 256.0;
            if (x * x + y * y <= 1) {
                double w = 0;
                double t[kZernikeTerms];
                // A zero mask entry drops that term and a null mask keeps all termCount terms.
                ZernikeTermValues(x, y, coll.termCount, t);
                for (int j = 0; j < coll.termCount; ++j)
                    if (!mask || mask[j])
                        w += coll.zernike[j] * t[j];
                // The wavefront is multiplied by pixelSize and divided by the wavelength in
                // metres; for example a value of 0.01 gives 0.01 · 5e-6 / 550e-9 ≈ 0.091 cycles,
                // about 0.57 radians.
                const double phi = 2 * std::numbers::pi * w * coll.pixelSize / (coll.wavelength * 1e-9);
                p[size_t(r) * N + size_t(c)] = Complex(std::cos(phi), std::sin(phi));
            }
        }
    DirectTransform(a, +1);
    DirectTransform(p, +1);
    // Each factor is divided by N² = 262144 before the product is taken.
    const double s = 1.0 / (512.0 * 512.0);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = (s * p[i]) * (s * a[i]);
    // Transforming back with the opposite sign gives the picture, whose zero-frequency point still
    // sits at index 0.
    DirectTransform(p, -1);
    std::vector<uint16_t> out(size_t(N) * N);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            // Shifting by half the side moves index 0 to the centre, and the rows are written
            // flipped (511 - rs) into the order the tested picture uses.
            const int rs = (r + 256) % 512, cs = (c + 256) % 512;
            // The magnitude is scaled to the 16-bit full scale and clipped at 65535.
            const double v = std::abs(p[size_t(r) * N + size_t(c)]) * 65535;
            out[size_t(511 - rs) * N + size_t(cs)] = uint16_t(std::min(v, 65535.0));
        }
    return out;
}

// An aberrated fit: tilt, defocus, astigmatism and coma.
std::unique_ptr<StarColl> AberratedFit()
{
    auto coll = std::make_unique<StarColl>();
    SetOptics(*coll);
    coll->termCount = 8;
    const double z[8] = {0.01, 0.004, -0.003, 0.006, 0.004, -0.002, 0.003, 0.0015};
    // Only the first eight coefficients are copied.
    std::copy(std::begin(z), std::end(z), coll->zernike);
    return coll;
}

using PsfPtr = ImagePtr;

PsfPtr Psf(StarColl& coll, int* mask)
{
    const double model[6] = {0, 0, 0, 3, 0, 0};
    return PsfPtr(coll.DrawPSF(nullptr, model, mask, false));
}

// Defocus is masked out here; every sample must agree with PlainPsf to within one level.
TEST(PointSpreadTest, PictureFollowsItsStepsWithinOneLevel)
{
    auto fit = AberratedFit();
    StarColl& coll = *fit;
    int mask[kZernikeTerms];
    std::fill(std::begin(mask), std::end(mask), 1);
    mask[3] = 0;  // without defocus
    PsfPtr psf = Psf(coll, mask);
    ASSERT_TRUE(psf);
    ASSERT_EQ(psf->width, 512);
    ASSERT_EQ(psf->height, 512);
    ASSERT_EQ(psf->nChannels, 1);
    const std::vector<uint16_t> expected = PlainPsf(coll, mask);
    // off counts samples that differ by more than one level; only the first five are reported so a
    // broken picture does not flood the output.
    int peak = 0, off = 0;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            const int got = Row16(psf.get(), r)[c], want = expected[size_t(r) * N + size_t(c)];
            peak = std::max(peak, want);
            if (std::abs(got - want) > 1 && ++off <= 5)
                ADD_FAILURE() << "row " << r << ", column " << c << ": " << got << " against " << want;
        }
    EXPECT_EQ(off, 0);
    EXPECT_GT(peak, 10000);  // a picture, not a blank
}

TEST(PointSpreadTest, ZeroFitAndEmptyMaskGiveTheSamePicture)
{
    StarColl zero;
    SetOptics(zero);
    zero.termCount = 8;
    PsfPtr flat = Psf(zero, nullptr);
    // Only terms 0 and 2 are kept, but in a zero fit every coefficient is zero, so the picture
    // must equal the unmasked one.
    int some[kZernikeTerms] = {1, 0, 1};
    PsfPtr flatMasked = Psf(zero, some);

    auto aberratedFit = AberratedFit();
    StarColl& aberrated = *aberratedFit;
    // An all-zero mask drops every term, so the aberrated fit must also give the unaberrated
    // picture.
    int none[kZernikeTerms] = {};
    PsfPtr emptyMask = Psf(aberrated, none);
    PsfPtr full = Psf(aberrated, nullptr);
    ASSERT_TRUE(flat && flatMasked && emptyMask && full);

    bool differs = false;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            const uint16_t v = Row16(flat.get(), r)[c];
            ASSERT_EQ(Row16(flatMasked.get(), r)[c], v) << r << ", " << c;
            ASSERT_EQ(Row16(emptyMask.get(), r)[c], v) << r << ", " << c;
            // The unmasked aberrated picture must differ somewhere, which shows the fit reaches
            // the picture at all.
            differs |= Row16(full.get(), r)[c] != v;
        }
    EXPECT_TRUE(differs);
    // The unaberrated picture is centred where the transform's zero frequency lands: its brightest
    // samples form a plateau about row 255, column 256.
    uint16_t best = 0;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            best = std::max(best, Row16(flat.get(), r)[c]);
    // The mean position of all samples equal to the maximum is compared exactly; a plateau centred
    // on the expected sample averages to that value with no rounding.
    double sumR = 0, sumC = 0;
    int count = 0;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            if (Row16(flat.get(), r)[c] == best) {
                sumR += r;
                sumC += c;
                ++count;
            }
    ASSERT_GT(count, 0);
    EXPECT_EQ(sumR / count, 255);
    EXPECT_EQ(sumC / count, 256);
}

TEST(PointSpreadTest, AiryIntensityIsOneAtTheCentreAndDarkAtTheFirstRing)
{
    EXPECT_EQ(AiryIntensity(0), 1.0);
    // Near zero the intensity is about 1 - x²/4, which is 2.5e-9 below 1 at x = 1e-4, inside the
    // 1e-8 tolerance.
    EXPECT_NEAR(AiryIntensity(1e-4), 1.0, 1e-8);
    EXPECT_NEAR(AiryIntensity(3.8317059702075125), 0.0, 1e-15);  // first zero of J1
    EXPECT_NEAR(AiryIntensity(1.0), 0.7745780720578365, 1e-12);  // (2 J1(1))^2, J1(1) = 0.44005058574493355
}

TEST(PointSpreadTest, OpticsThatAreNotNumbersGiveADarkPictureNotGarbage)
{
    auto fit = AberratedFit();
    StarColl& coll = *fit;
    coll.wavelength = 0;  // every argument and phase is 0 / 0 or infinite
    PsfPtr psf = Psf(coll, nullptr);
    // A picture must still be made, and every sample must be 0 rather than a value cast from NaN.
    ASSERT_TRUE(psf);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            ASSERT_EQ(Row16(psf.get(), r)[c], 0) << r << ", " << c;
}

TEST(PointSpreadTest, MapModeTwoFitsFirstAndReturnsANewPicture)
{
    const int w = 2000, h = 1600;
    // k scales chip offsets from the centre (1000, 800) so that the corners, about 1280.6 pixels
    // away, land at pupil radius 1.
    const double k = 1.0 / std::sqrt(1000.0 * 1000 + 800.0 * 800);
    auto coll = GridCollection(w, h, 40, [&](double sx, double sy) {
        const double x = (sx - 1000) * k, y = (sy - 800) * k;
        // Each star's FWHM is built from the known wavefront with a best-focus FWHM of 3, for the
        // fit to invert.
        return FlattenerFwhm(KnownWavefront(x, y), x, y, 3.0);
    });
    auto image = Blank(64, 48);
    const double model[6] = {0, 0, 0, 3, 0, 0};
    PsfPtr psf(coll->DrawMap(image.get(), model, 2));
    ASSERT_TRUE(psf);
    // Mode 2 returns a new 512-wide picture rather than drawing into the image it was given.
    EXPECT_NE(psf.get(), image.get());
    EXPECT_EQ(psf->width, 512);
    // The fit must recover the tilt-in-X coefficient to 1e-9, and the centre must be set to half
    // the width.
    EXPECT_NEAR(coll->zernike[1], kKnownZernike[1], 1e-9);
    EXPECT_EQ(coll->centreX, 1000);
    // The passed 64 x 48 image must be left blank.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(Row16(image.get(), y)[x], 0);
}

}  // namespace
