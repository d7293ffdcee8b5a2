#include "tests/support/star_field.h"

#include "engine/files/fits_file.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr double kFwhmPerSigma = 2.3548200450309493;  // 2 sqrt(2 ln 2)
constexpr double kMinFwhm = 0.3;

// Uniform in [0, 1) from one 32-bit draw; defined here so that the stream is the same everywhere.
double Uniform01(std::mt19937& rng) { return double(rng()) * (1.0 / 4294967296.0); }

// Standard normal deviates by the ziggurat method (128 layers) over std::mt19937, whose output is the
// same everywhere; fast enough to give every pixel of a large frame its own deviate.
class NormalSource {
public:
    explicit NormalSource(uint32_t seed) : rng_(seed) {}
    double Next()
    {
        const Tables& t = GetTables();
        for (;;) {
            const uint32_t u = rng_();
            const int iz = int(u & 127);
            const int32_t hz = int32_t(u);
            const uint32_t mag = hz < 0 ? uint32_t(-int64_t(hz)) : uint32_t(hz);
            const double x = hz * t.w[iz];
            if (mag < t.k[iz])
                return x;  // inside the layer's rectangle
            if (iz == 0) {
                // The tail beyond r.
                double tx, ty;
                do {
                    tx = -std::log(Uniform()) / kR;
                    ty = -std::log(Uniform());
                } while (ty + ty < tx * tx);
                return hz > 0 ? kR + tx : -kR - tx;
            }
            if (t.f[iz] + Uniform() * (t.f[iz - 1] - t.f[iz]) < std::exp(-0.5 * x * x))
                return x;
        }
    }

private:
    static constexpr double kR = 3.442619855899;
    struct Tables {
        uint32_t k[128];
        double w[128], f[128];
        Tables()
        {
            const double m1 = 2147483648.0, v = 9.91256303526217e-3;
            double dn = kR, tn = dn;
            const double q = v / std::exp(-0.5 * dn * dn);
            k[0] = uint32_t((dn / q) * m1);
            k[1] = 0;
            w[0] = q / m1;
            w[127] = dn / m1;
            f[0] = 1.0;
            f[127] = std::exp(-0.5 * dn * dn);
            for (int i = 126; i >= 1; --i) {
                dn = std::sqrt(-2.0 * std::log(v / dn + std::exp(-0.5 * dn * dn)));
                k[i + 1] = uint32_t((dn / tn) * m1);
                tn = dn;
                f[i] = std::exp(-0.5 * dn * dn);
                w[i] = dn / m1;
            }
        }
    };
    static const Tables& GetTables()
    {
        static const Tables tables;
        return tables;
    }
    double Uniform() { return (double(rng_()) + 0.5) * (1.0 / 4294967296.0); }

    std::mt19937 rng_;
};

double MoffatAlpha(double fwhm, double beta) { return fwhm / (2.0 * std::sqrt(std::pow(2.0, 1.0 / beta) - 1.0)); }

// The frame is made in bands of rows, each with its own noise stream, so that bands can be made in
// parallel and the image is the same whatever the number of threads.
constexpr int kBandRows = 64;

struct Band {
    int y0, y1;        // rows [y0, y1)
    int width;
    float* sig;        // (y1 - y0) x width signal above background
    float* Row(int y) const { return sig + size_t(y - y0) * size_t(width); }
};

// Adds the part of a pixel-integrated Gaussian star that falls in the band.
void DrawGaussian(const Band& band, const TrueStar& s)
{
    const double sigma = s.fwhm / kFwhmPerSigma;
    const double radius = 4.0 * s.fwhm + 1.0;
    const int x0 = std::max(0, int(std::floor(s.x - radius)));
    const int x1 = std::min(band.width - 1, int(std::ceil(s.x + radius)));
    const int y0 = std::max(band.y0, int(std::floor(s.y - radius)));
    const int y1 = std::min(band.y1 - 1, int(std::ceil(s.y + radius)));
    if (x0 > x1 || y0 > y1)
        return;
    // Integral of exp(-u^2 / (2 sigma^2)) over [a, b] is sigma sqrt(pi/2) (erf(b k) - erf(a k)), k = 1/(sigma sqrt 2).
    const double k = 1.0 / (sigma * std::sqrt(2.0));
    const double norm = sigma * std::sqrt(M_PI / 2.0);
    double ix[256], iy;
    std::vector<double> ixLarge;
    double* ixp = ix;
    if (x1 - x0 + 1 > 256) {
        ixLarge.resize(size_t(x1 - x0 + 1));
        ixp = ixLarge.data();
    }
    for (int i = x0; i <= x1; ++i)
        ixp[i - x0] = norm * (std::erf((i + 0.5 - s.x) * k) - std::erf((i - 0.5 - s.x) * k));
    for (int j = y0; j <= y1; ++j) {
        iy = norm * (std::erf((j + 0.5 - s.y) * k) - std::erf((j - 0.5 - s.y) * k));
        float* row = band.Row(j);
        const double fy = s.peak * iy;
        for (int i = x0; i <= x1; ++i)
            row[i] += float(fy * ixp[i - x0]);
    }
}

// Adds the part of a Moffat star that falls in the band, each pixel integrated by the midpoint rule on
// a sub-pixel grid that is finer where the profile bends most.
void DrawMoffat(const Band& band, const TrueStar& s, double beta)
{
    const double alpha = MoffatAlpha(s.fwhm, beta);
    const double a2inv = 1.0 / (alpha * alpha);
    // Out to where the profile falls below 0.1 sample units, at least 4 FWHM, at most 25 FWHM.
    double radius = 4.0 * s.fwhm;
    if (s.peak > 0.1)
        radius = std::max(radius, alpha * std::sqrt(std::pow(s.peak / 0.1, 1.0 / beta) - 1.0));
    radius = std::min(radius, 25.0 * s.fwhm) + 1.0;
    const int x0 = std::max(0, int(std::floor(s.x - radius)));
    const int x1 = std::min(band.width - 1, int(std::ceil(s.x + radius)));
    const int y0 = std::max(band.y0, int(std::floor(s.y - radius)));
    const int y1 = std::min(band.y1 - 1, int(std::ceil(s.y + radius)));
    for (int j = y0; j <= y1; ++j) {
        float* row = band.Row(j);
        for (int i = x0; i <= x1; ++i) {
            const double dx = i - s.x, dy = j - s.y;
            const double d2 = dx * dx + dy * dy;
            if (d2 > radius * radius)
                continue;
            // The midpoint rule's error grows with the profile's curvature, whose length scale is
            // alpha in the core and the distance d in the wings: sub-steps of about max(alpha, d) / 16.
            const int n = std::clamp(int(std::ceil(16.0 / std::max(alpha, std::sqrt(d2)))), 1, 16);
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

// Signal, background and noise of one band, into every plane of the image.
void RenderBand(const StarFieldParams& params, const std::vector<TrueStar>& stars, ImageHeader* img, int bandIndex,
                std::vector<float>& buffer)
{
    const int w = params.width;
    Band band{bandIndex * kBandRows, std::min(params.height, (bandIndex + 1) * kBandRows), w, nullptr};
    buffer.assign(size_t(band.y1 - band.y0) * size_t(w), 0.0f);
    band.sig = buffer.data();
    for (const TrueStar& s : stars) {
        if (params.profile == Profile::Gaussian)
            DrawGaussian(band, s);
        else
            DrawMoffat(band, s, params.moffatBeta);
    }
    const double read2 = params.readNoise * params.readNoise;
    const bool anyNoise = params.noise || params.readNoise > 0;
    const double backgroundSigma = std::sqrt((params.noise ? std::max(params.background, 0.0) : 0.0) + read2);
    for (int c = 0; c < img->nChannels; ++c) {
        NormalSource normal(params.seed * 2654435761u + uint32_t(bandIndex) * 40503u + uint32_t(c) * 97u + 0x9E3779B9u);
        for (int y = band.y0; y < band.y1; ++y) {
            const float* in = band.Row(y);
            uint16_t* out = Row16(img, y, c);
            for (int x = 0; x < w; ++x) {
                double level = params.background + double(in[x]);
                if (anyNoise) {
                    const double sigma = in[x] == 0.0f
                                             ? backgroundSigma
                                             : std::sqrt((params.noise ? std::max(level, 0.0) : 0.0) + read2);
                    level += sigma * normal.Next();
                }
                const double v = std::floor(level + 0.5);
                out[x] = uint16_t(v <= 0.0 ? 0.0 : v >= 65535.0 ? 65535.0 : v);
            }
        }
    }
}

double LargestModelFwhm(const StarFieldParams& params)
{
    double largest = 0;
    for (int gy = 0; gy <= 16; ++gy)
        for (int gx = 0; gx <= 16; ++gx)
            largest = std::max(largest, ModelFwhm(params.fwhmModel, params.width * gx / 16.0,
                                                  params.height * gy / 16.0, params.width, params.height));
    for (const TrueStar& s : params.stars)
        largest = std::max(largest, s.fwhm);
    return std::max(largest, kMinFwhm);
}

// Random stars inside the margin, at least minSep from every other star; fewer when the frame is full.
void PlaceRandomStars(const StarFieldParams& params, std::vector<TrueStar>& stars)
{
    std::mt19937 rng(params.seed);
    const double sep = params.minSeparation > 0 ? params.minSeparation : 6.0 * LargestModelFwhm(params);
    const double xlo = params.margin, xhi = params.width - 1 - params.margin;
    const double ylo = params.margin, yhi = params.height - 1 - params.margin;
    if (xhi < xlo || yhi < ylo)
        return;
    // Buckets of sep x sep pixels for the neighbour test.
    const int gw = int(params.width / sep) + 1, gh = int(params.height / sep) + 1;
    std::vector<std::vector<int>> grid(size_t(gw) * size_t(gh));
    auto cellOf = [&](double x, double y) {
        return std::pair<int, int>{std::clamp(int(x / sep), 0, gw - 1), std::clamp(int(y / sep), 0, gh - 1)};
    };
    for (size_t i = 0; i < stars.size(); ++i) {
        auto [cx, cy] = cellOf(stars[i].x, stars[i].y);
        grid[size_t(cy) * size_t(gw) + size_t(cx)].push_back(int(i));
    }
    int placed = 0;
    for (long attempt = 0; placed < params.count && attempt < 50L * params.count + 1000; ++attempt) {
        const double x = xlo + Uniform01(rng) * (xhi - xlo);
        const double y = ylo + Uniform01(rng) * (yhi - ylo);
        const double peak = params.minPeak + Uniform01(rng) * (params.maxPeak - params.minPeak);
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
        s.fwhm = std::max(kMinFwhm, ModelFwhm(params.fwhmModel, x, y, params.width, params.height));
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

StarField MakeStarField(const StarFieldParams& params)
{
    StarField field;
    if (params.width < 1 || params.height < 1)
        throw std::invalid_argument("MakeStarField: empty frame");
    field.image.reset(NewImage16(params.width, params.height, params.channels == 3 ? 3 : 1, false));
    if (!field.image)
        throw std::bad_alloc();

    for (TrueStar s : params.stars) {
        if (s.fwhm <= 0)
            s.fwhm = std::max(kMinFwhm, ModelFwhm(params.fwhmModel, s.x, s.y, params.width, params.height));
        field.stars.push_back(s);
    }
    PlaceRandomStars(params, field.stars);

    // Bands are shared out to a few threads; each band's result depends only on its index.
    const int bands = (params.height + kBandRows - 1) / kBandRows;
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, std::min(8, bands));
    std::atomic<int> next{0};
    auto worker = [&] {
        std::vector<float> buffer;
        for (int b = next++; b < bands; b = next++)
            RenderBand(params, field.stars, field.image.get(), b, buffer);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool)
        t.join();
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
