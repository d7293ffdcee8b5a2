// Synthetic star fields with a known truth, shared by every test and benchmark.
//
// Stars are pixel-integrated Gaussian or Moffat profiles of known centre, peak and FWHM on a flat
// background, with seeded Poisson-like noise. The FWHM may vary over the frame by the six-term
// curvature model v = c0 dx + c1 dy + c2 r^3 + c3 + c4 dx^2 + c5 dy^2 (dx, dy in pixels from the chip
// centre (width/2, height/2), integer halves as the star collection takes them, r^3 = (dx^2 + dy^2)^1.5),
// so curvature and tilt fits can be checked.
//
// A Gaussian star's pixels are the continuous profile peak * exp(-r^2 / (2 sigma^2)) integrated exactly
// over each pixel's square (so they sum to the flux 2 pi sigma^2 peak); a Moffat star's pixels are
// peak * (1 + r^2 / alpha^2)^-beta integrated numerically. Stars are drawn out to about 4 FWHM
// (Moffat wings further, down to a tenth of a sample unit). Noise is deterministic for a given seed.
#pragma once

#include "engine/image/image_header.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

enum class Profile { Gaussian, Moffat };

struct TrueStar {
    double x = 0, y = 0;  // centre, 0-based pixel coordinates (pixel centres at integers)
    double peak = 0;      // peak above background, in sample units
    double fwhm = 0;      // in pixels
};

struct StarFieldParams {
    int width = 512;
    int height = 512;
    int channels = 1;
    double background = 1000;     // sample units
    bool noise = true;            // Poisson-like: sqrt(level) Gaussian, seeded
    double readNoise = 0;         // extra Gaussian sigma added to every pixel
    uint32_t seed = 1;
    Profile profile = Profile::Gaussian;
    double moffatBeta = 3.0;
    // Stars: either listed explicitly, or `count` random ones placed away from edges and each other.
    std::vector<TrueStar> stars;
    int count = 0;
    double minPeak = 5000, maxPeak = 30000;
    double margin = 20;           // keep random stars this far from the edges
    double minSeparation = 0;     // 0 = 6 x the largest FWHM
    // FWHM of random stars (and of listed stars with fwhm 0): the curvature model at the star.
    std::array<double, 6> fwhmModel{0, 0, 0, 3.0, 0, 0};
};

// Model FWHM at (x, y) for a frame of the given size.
double ModelFwhm(const std::array<double, 6>& c, double x, double y, int width, int height);

struct StarField {
    ImagePtr image;
    std::vector<TrueStar> stars;  // what was drawn (after placing random stars)
};

StarField MakeStarField(const StarFieldParams& params);

// Total flux (sum over the whole plane, background excluded) of a star of the given profile.
double StarFlux(const TrueStar& star, Profile profile, double moffatBeta = 3.0);

// Writes a 16-bit image as FITS through the engine; true on success.
bool WriteFits(const ImageHeader* img, const std::string& path);

// A fresh temporary folder removed when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// ../shared/testdata/<name>
std::string TestDataPath(const std::string& name);

}  // namespace testsupport

// The real frames live beside the project (../shared/testdata), on every machine that builds it: a
// missing frame is a broken setup, and the test that needs it fails saying which frame is missing.
#define QRVX_REQUIRE_TESTDATA(name)                                                   \
    if (!std::filesystem::exists(::testsupport::TestDataPath(name)))                 \
    GTEST_FAIL() << "test frame missing (the setup is broken): " << ::testsupport::TestDataPath(name)

