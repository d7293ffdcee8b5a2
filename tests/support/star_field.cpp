#include "tests/support/star_field.h"

#include "engine/files/fits_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr double kFwhmPerSigma = 2.3548200450309493;  // 2 sqrt(2 ln 2)
constexpr double kMinFwhm = 0.3;

// Uniform in [0, 1) from one 32-bit draw; defined here so that the stream is the same everywhere.
double Uniform01(std::mt19937& rng) { return double(rng()) * (1.0 / 4294967296.0); }

// Standard normal deviates by the polar method, two per accepted pair.
class NormalSource {
public:
    explicit NormalSource(uint32_t seed) : rng_(seed) {}
    double Next()
    {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        double u, v, s;
        do {
            u = 2.0 * ((double(rng_()) + 0.5) * (1.0 / 4294967296.0)) - 1.0;
            v = 2.0 * ((double(rng_()) + 0.5) * (1.0 / 4294967296.0)) - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        spare_ = v * f;
        haveSpare_ = true;
        return u * f;
    }

private:
    std::mt19937 rng_;
    double spare_ = 0;
    bool haveSpare_ = false;
};

double MoffatAlpha(double fwhm, double beta) { return fwhm / (2.0 * std::sqrt(std::pow(2.0, 1.0 / beta) - 1.0)); }

// Adds a pixel-integrated Gaussian star to the signal plane.
void DrawGaussian(std::vector<float>& sig, int w, int h, const TrueStar& s)
{
    const double sigma = s.fwhm / kFwhmPerSigma;
    const double radius = 4.0 * s.fwhm + 1.0;
    const int x0 = std::max(0, int(std::floor(s.x - radius)));
    const int x1 = std::min(w - 1, int(std::ceil(s.x + radius)));
    const int y0 = std::max(0, int(std::floor(s.y - radius)));
    const int y1 = std::min(h - 1, int(std::ceil(s.y + radius)));
    if (x0 > x1 || y0 > y1)
        return;
    // Integral of exp(-u^2 / (2 sigma^2)) over [a, b] is sigma sqrt(pi/2) (erf(b k) - erf(a k)), k = 1/(sigma sqrt 2).
    const double k = 1.0 / (sigma * std::sqrt(2.0));
    const double norm = sigma * std::sqrt(M_PI / 2.0);
    std::vector<double> ix(size_t(x1 - x0 + 1)), iy(size_t(y1 - y0 + 1));
    for (int i = x0; i <= x1; ++i)
        ix[size_t(i - x0)] = norm * (std::erf((i + 0.5 - s.x) * k) - std::erf((i - 0.5 - s.x) * k));
    for (int j = y0; j <= y1; ++j)
        iy[size_t(j - y0)] = norm * (std::erf((j + 0.5 - s.y) * k) - std::erf((j - 0.5 - s.y) * k));
    for (int j = y0; j <= y1; ++j) {
        float* row = sig.data() + size_t(j) * size_t(w);
        const double fy = s.peak * iy[size_t(j - y0)];
        for (int i = x0; i <= x1; ++i)
            row[i] += float(fy * ix[size_t(i - x0)]);
    }
}

// Adds a Moffat star, each pixel integrated by the midpoint rule on a sub-pixel grid (finer near the centre).
void DrawMoffat(std::vector<float>& sig, int w, int h, const TrueStar& s, double beta)
{
    const double alpha = MoffatAlpha(s.fwhm, beta);
    const double a2inv = 1.0 / (alpha * alpha);
    // Out to where the profile falls below 0.1 sample units, at least 4 FWHM, at most 25 FWHM.
    double radius = 4.0 * s.fwhm;
    if (s.peak > 0.1)
        radius = std::max(radius, alpha * std::sqrt(std::pow(s.peak / 0.1, 1.0 / beta) - 1.0));
    radius = std::min(radius, 25.0 * s.fwhm) + 1.0;
    const int x0 = std::max(0, int(std::floor(s.x - radius)));
    const int x1 = std::min(w - 1, int(std::ceil(s.x + radius)));
    const int y0 = std::max(0, int(std::floor(s.y - radius)));
    const int y1 = std::min(h - 1, int(std::ceil(s.y + radius)));
    for (int j = y0; j <= y1; ++j) {
        float* row = sig.data() + size_t(j) * size_t(w);
        for (int i = x0; i <= x1; ++i) {
            const double dx = i - s.x, dy = j - s.y;
            const double d2 = dx * dx + dy * dy;
            if (d2 > radius * radius)
                continue;
            const int n = d2 < 4.0 * s.fwhm * s.fwhm ? 16 : 4;
            double sum = 0;
            for (int b = 0; b < n; ++b) {
                const double v = dy - 0.5 + (b + 0.5) / n;
                for (int a = 0; a < n; ++a) {
                    const double u = dx - 0.5 + (a + 0.5) / n;
                    sum += std::pow(1.0 + (u * u + v * v) * a2inv, -beta);
                }
            }
            row[i] += float(s.peak * sum / (n * n));
        }
    }
}

double LargestModelFwhm(const StarFieldSpec& spec)
{
    double largest = 0;
    for (int gy = 0; gy <= 16; ++gy)
        for (int gx = 0; gx <= 16; ++gx)
            largest = std::max(largest, ModelFwhm(spec.fwhmModel, spec.width * gx / 16.0,
                                                  spec.height * gy / 16.0, spec.width, spec.height));
    for (const TrueStar& s : spec.stars)
        largest = std::max(largest, s.fwhm);
    return std::max(largest, kMinFwhm);
}

// Random stars inside the margin, at least minSep from every other star; fewer when the frame is full.
void PlaceRandomStars(const StarFieldSpec& spec, std::vector<TrueStar>& stars)
{
    std::mt19937 rng(spec.seed);
    const double sep = spec.minSeparation > 0 ? spec.minSeparation : 6.0 * LargestModelFwhm(spec);
    const double xlo = spec.margin, xhi = spec.width - 1 - spec.margin;
    const double ylo = spec.margin, yhi = spec.height - 1 - spec.margin;
    if (xhi < xlo || yhi < ylo)
        return;
    // Buckets of sep x sep pixels for the neighbour test.
    const int gw = int(spec.width / sep) + 1, gh = int(spec.height / sep) + 1;
    std::vector<std::vector<int>> grid(size_t(gw) * size_t(gh));
    auto cellOf = [&](double x, double y) {
        return std::pair<int, int>{std::clamp(int(x / sep), 0, gw - 1), std::clamp(int(y / sep), 0, gh - 1)};
    };
    for (size_t i = 0; i < stars.size(); ++i) {
        auto [cx, cy] = cellOf(stars[i].x, stars[i].y);
        grid[size_t(cy) * size_t(gw) + size_t(cx)].push_back(int(i));
    }
    int placed = 0;
    for (long attempt = 0; placed < spec.count && attempt < 50L * spec.count + 1000; ++attempt) {
        const double x = xlo + Uniform01(rng) * (xhi - xlo);
        const double y = ylo + Uniform01(rng) * (yhi - ylo);
        const double peak = spec.minPeak + Uniform01(rng) * (spec.maxPeak - spec.minPeak);
        auto [cx, cy] = cellOf(x, y);
        bool free = true;
        for (int gy = std::max(0, cy - 1); free && gy <= std::min(gh - 1, cy + 1); ++gy)
            for (int gx = std::max(0, cx - 1); free && gx <= std::min(gw - 1, cx + 1); ++gx)
                for (int idx : grid[size_t(gy) * size_t(gw) + size_t(gx)]) {
                    const double dx = stars[size_t(idx)].x - x, dy = stars[size_t(idx)].y - y;
                    if (dx * dx + dy * dy < sep * sep) {
                        free = false;
                        break;
                    }
                }
        if (!free)
            continue;
        TrueStar s;
        s.x = x;
        s.y = y;
        s.peak = peak;
        s.fwhm = std::max(kMinFwhm, ModelFwhm(spec.fwhmModel, x, y, spec.width, spec.height));
        grid[size_t(cy) * size_t(gw) + size_t(cx)].push_back(int(stars.size()));
        stars.push_back(s);
        ++placed;
    }
}

}  // namespace

double ModelFwhm(const std::array<double, 6>& c, double x, double y, int width, int height)
{
    const double dx = x - width / 2, dy = y - height / 2;
    const double r2 = dx * dx + dy * dy;
    return c[0] * dx + c[1] * dy + c[2] * r2 * std::sqrt(r2) + c[3] + c[4] * dx * dx + c[5] * dy * dy;
}

double StarFlux(const TrueStar& star, Profile profile, double moffatBeta)
{
    if (profile == Profile::Gaussian) {
        const double sigma = star.fwhm / kFwhmPerSigma;
        return 2.0 * M_PI * sigma * sigma * star.peak;
    }
    const double alpha = MoffatAlpha(star.fwhm, moffatBeta);
    return M_PI * alpha * alpha * star.peak / (moffatBeta - 1.0);
}

StarField MakeStarField(const StarFieldSpec& spec)
{
    StarField field;
    if (spec.width < 1 || spec.height < 1)
        throw std::invalid_argument("MakeStarField: empty frame");
    field.image.reset(NewImage16(spec.width, spec.height, spec.channels == 3 ? 3 : 1, false));
    if (!field.image)
        throw std::bad_alloc();

    for (TrueStar s : spec.stars) {
        if (s.fwhm <= 0)
            s.fwhm = std::max(kMinFwhm, ModelFwhm(spec.fwhmModel, s.x, s.y, spec.width, spec.height));
        field.stars.push_back(s);
    }
    PlaceRandomStars(spec, field.stars);

    const int w = spec.width, h = spec.height;
    std::vector<float> sig(size_t(w) * size_t(h), 0.0f);
    for (const TrueStar& s : field.stars) {
        if (spec.profile == Profile::Gaussian)
            DrawGaussian(sig, w, h, s);
        else
            DrawMoffat(sig, w, h, s, spec.moffatBeta);
    }

    NormalSource normal(spec.seed * 2654435761u + 0x9E3779B9u);
    const double read2 = spec.readNoise * spec.readNoise;
    const bool anyNoise = spec.noise || spec.readNoise > 0;
    ImageHeader* img = field.image.get();
    for (int c = 0; c < img->nChannels; ++c) {
        for (int y = 0; y < h; ++y) {
            const float* in = sig.data() + size_t(y) * size_t(w);
            uint16_t* out = Row16(img, y, c);
            for (int x = 0; x < w; ++x) {
                double level = spec.background + double(in[x]);
                if (anyNoise) {
                    const double var = (spec.noise ? std::max(level, 0.0) : 0.0) + read2;
                    level += std::sqrt(var) * normal.Next();
                }
                const double v = std::floor(level + 0.5);
                out[x] = uint16_t(v <= 0.0 ? 0.0 : v >= 65535.0 ? 65535.0 : v);
            }
        }
    }
    return field;
}

bool WriteFits(const ImageHeader* img, const std::string& path)
{
    return img && SaveFITS(path, img, -1, nullptr) == 1;
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qrvx-test-XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("TempDir: cannot create " + templ);
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TestDataPath(const std::string& name) { return std::string(QRVX_TESTDATA_DIR) + "/" + name; }

}  // namespace testsupport
