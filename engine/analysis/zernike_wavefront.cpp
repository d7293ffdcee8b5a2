// The Zernike fits of a collection's stars and the wavefront picture drawn from a fit.
#include "engine/analysis/curvature_model.h"
#include "engine/analysis/fit_conditioning.h"
#include "engine/analysis/star_coll.h"
#include "engine/analysis/zernike_terms.h"
#include "engine/image/numeric_helpers.h"
#include "engine/image/saturating_cast.h"
#include "engine/image/user_messages.h"
#include "engine/measure/engine_hooks.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// Star aspects (elongation in percent) that the flattener's fit accepts, both inclusive.
constexpr double kFitMinAspect = 1.0;
constexpr double kFitMaxAspect = 300.0;

// Scale of the wavefront picture: |w| in pixel-size units per wavelength, times this.
constexpr double kWavefrontSampleScale = 3276.0;

// The observations and basis columns of one fit, with the check that the stars determine it.
class ZernikeSystem {
public:
    explicit ZernikeSystem(int terms) : terms_(terms), columns_(size_t(terms) + 1), check_(terms) {}

    void Add(double observation, double x, double y)
    {
        double b[kZernikeTerms];
        ZernikeTermValues(x, y, terms_, b);
        columns_[0].push_back(observation);
        for (int j = 0; j < terms_; ++j)
            columns_[size_t(j) + 1].push_back(b[j]);
        check_.AddRow(b);
    }

    // The least-squares coefficients, or null when the fit cannot stand: fewer observations than
    // terms, a basis the points do not determine, or a result that is not finite.
    std::unique_ptr<double[]> Solve()
    {
        const int n = int(columns_[0].size());
        if (n < terms_ || !check_.Determined())
            return nullptr;
        std::vector<double*> cols(columns_.size());
        for (size_t j = 0; j < columns_.size(); ++j)
            cols[j] = columns_[j].data();
        std::unique_ptr<double[]> c(LeastSquaresFit(cols.data(), terms_ + 1, n));
        for (int j = 0; j < terms_; ++j)
            if (!std::isfinite(c[j]))
                return nullptr;
        return c;
    }

private:
    int terms_;
    std::vector<std::vector<double>> columns_;  // [0] observations, [j] term j at each point
    NormalMatrixCheck check_;
};

bool Positive(double v) { return v > 0 && std::isfinite(v); }

// Stores a fit in the collection: the coefficients in the first termCount entries of zernike, the
// rest 0. A failed fit (null) leaves zernike all 0, raises the flag and hands out termCount zeros.
double* StoreFit(StarColl& coll, std::unique_ptr<double[]> p)
{
    std::fill(std::begin(coll.zernike), std::end(coll.zernike), 0.0);
    const int count = std::max(coll.termCount, 0);
    coll.zernikeFitFailed = !p;
    if (!p)
        return new double[size_t(count)]();
    std::copy(p.get(), p.get() + count, coll.zernike);
    return p.release();
}

// The model's centre found from the chip centre, stored as the pupil centre.
void PlacePupilCentre(StarColl& coll, const double coeffs[6], int* cx, int* cy)
{
    int x0 = coll.width / 2, y0 = coll.height / 2;
    coll.FindCentre(coll.width, coll.height, &x0, &y0, coeffs, coll.minFwhm, coll.maxFwhm);
    coll.centreX = x0;
    coll.centreY = y0;
    if (cx)
        *cx = x0;
    if (cy)
        *cy = y0;
}

bool TermCountValid(int n) { return n >= 1 && n <= kZernikeTerms; }

bool HasStars(const StarColl& coll) { return coll.stars && coll.starFwhm && coll.starCount > 0; }

}  // namespace

double* StarColl::FitZernike(const double coeffs[6], int* cx, int* cy)
{
    std::unique_ptr<double[]> p;
    try {
        PlacePupilCentre(*this, coeffs, cx, cy);
        const int halfW = width / 2, halfH = height / 2;
        const double x0 = centreX, y0 = centreY;
        // The FWHM expected at best focus.
        const double fb = CurvatureModelValue(coeffs, x0 - halfW, y0 - halfH);
        const double k = 1.0 / halfW;  // the pupil radius is half the chip width
        pupilScale = k;
        // An FWHM in pixels in units of wavelength (nm) over aperture.
        const double scale = pixelSize / wavelength / focalLength * aperture * 1e9;
        // The field angle of the pupil edge.
        const double q = pixelSize / (focalLength * k);

        const bool optics = Positive(pixelSize) && Positive(wavelength) && Positive(focalLength) && Positive(aperture);
        if (TermCountValid(termCount) && halfW > 0 && optics && Positive(fb) && HasStars(*this)) {
            ZernikeSystem system(termCount);
            const double q4 = q * q * q * q;
            for (int i = 0; i < starCount; ++i) {
                const double x = (stars[i].x - x0) * k;
                const double y = (stars[i].y - y0) * k;
                const double r2 = x * x + y * y;
                if (!(r2 <= 1))
                    continue;
                const double rho = std::sqrt(r2);
                const double rq = rho * q;
                const double expected = fb * (1 + rq * rq) / (1 - rho * rho * fb * fb * q4 / 4);
                system.Add((starFwhm[i] - expected) * scale, x, y);
            }
            p = system.Solve();
        }
    } catch (const std::exception&) {
        p.reset();  // an allocation failure: the fit cannot stand
    }
    return StoreFit(*this, std::move(p));
}

double* StarColl::FitZernikeProgress(const double coeffs[6], int* cx, int* cy, int* mask, ProgressControl* progress,
                                     bool invert)
{
    std::unique_ptr<double[]> p;
    try {
        PlacePupilCentre(*this, coeffs, cx, cy);
        const double x0 = centreX, y0 = centreY;
        const double fb = coeffs[3];
        // The pupil reaches the farthest chip corner.
        const double rx = std::max(x0, width - x0), ry = std::max(y0, height - y0);
        const double k = 1.0 / std::sqrt(rx * rx + ry * ry);
        pupilScale = k;

        if (progress) {
            progress->SetRange(0, starCount);
            progress->SetPos(0);
        }
        if (TermCountValid(termCount) && Positive(k) && Positive(fb) && HasStars(*this)) {
            auto usable = [&](int i) { return stars[i].aspect >= kFitMinAspect && stars[i].aspect <= kFitMaxAspect; };

            ZernikeSystem first(termCount);
            for (int i = 0; i < starCount; ++i) {
                if (progress)
                    progress->SetPos(i);
                if (!usable(i))
                    continue;
                const double x = (stars[i].x - x0) * k;
                const double y = (stars[i].y - y0) * k;
                const double r2 = x * x + y * y;
                if (!(r2 <= 1))
                    continue;
                const double f = starFwhm[i] / fb;
                const double d = 3 - f;
                if (d == 0)
                    continue;
                const double t = (f - 1) * r2 / d;
                if (t >= 0)
                    first.Add(std::sqrt(t), x, y);
            }
            p = first.Solve();

            // A first fit that cannot stand gives no sign to decide on: the fit fails.
            if (p && (p[0] < 0) != invert) {
                ZernikeSystem second(termCount);
                for (int i = 0; i < starCount; ++i) {
                    if (progress)
                        progress->SetPos(i);
                    if (!usable(i))
                        continue;
                    const double x = (x0 - stars[i].x) * k;
                    const double y = (y0 - stars[i].y) * k;
                    if (!(x * x + y * y <= 1))
                        continue;
                    second.Add(starFwhm[i] / fb - 1, x, y);
                }
                p = second.Solve();
            }
        }
        if (progress)
            progress->SetPos(0);
    } catch (const std::exception&) {
        p.reset();
    }
    if (mask)
        mask[3] = 0;  // Defocus
    return StoreFit(*this, std::move(p));
}

ImageHeader* StarColl::DrawWavefront(ImageHeader* image, const double coeffs[6], const int* mask, bool fitFirst)
{
    double hi = 0, lo = 0, sum2 = 0;
    int64_t count = 0;
    try {
        if (fitFirst) {
            int cx = 0, cy = 0;
            delete[] FitZernike(coeffs, &cx, &cy);
            centreX = cx;
            centreY = cy;
        }
        if (image && image->imageData && image->depth == kDepth16U && width > 0 && height > 0) {
            const int iw = image->width, ih = image->height;
            const int cxi = TruncToInt(double(iw) / width * TruncToInt(centreX));
            const int cyi = TruncToInt(double(ih) / height * TruncToInt(centreY));
            const double s = width * pupilScale / iw;
            const int n = std::clamp(termCount, 0, kZernikeTerms);
            const double sampleScale = pixelSize / (wavelength * 1e-9) * kWavefrontSampleScale;
            for (int yy = 0; yy < ih; ++yy) {
                const double y = double(int64_t(yy) - cyi) * s;
                uint16_t* row = Row16(image, yy, 0);
                for (int xx = 0; xx < iw; ++xx) {
                    const double x = double(int64_t(xx) - cxi) * s;
                    if (!(x * x + y * y <= 1))
                        continue;
                    const double w = ZernikeWavefront(zernike, mask, n, x, y);
                    if (count == 0) {
                        hi = lo = w;
                    } else {
                        hi = std::max(hi, w);
                        lo = std::min(lo, w);
                    }
                    ++count;
                    sum2 += w * w;
                    row[xx] = TruncToSample(std::fabs(w) * sampleScale);
                }
            }
        }
    } catch (const std::exception& e) {
        ReportCriticalError("DrawWavefront", "Enter", e.what());
    } catch (...) {
        ReportCriticalError("DrawWavefront", "Enter");
    }
    // Without a sample in the pupil there is no error to report: a perfect wavefront.
    if (count > 0) {
        peakToValley = std::fabs(hi - lo);
        rmsError = std::sqrt(sum2 / double(count));
    } else {
        peakToValley = 0;
        rmsError = 0;
    }
    const double twoPi = 2 * std::numbers::pi;
    strehl = std::exp(-(twoPi * twoPi) * rmsError * rmsError);
    return image;
}
