// The point-spread picture: an Airy pattern of the optics combined through 2-D Fourier transforms
// with the pupil whose phase is the fitted wavefront.
//
// Steps, on 512 x 512 complex arrays (centre at row 256, column 256):
//   A = the Airy intensity at each sample's distance from the centre; transform A with sign +1.
//   P = exp(i phase) inside the unit pupil, 0 outside; transform P with sign +1.
//   P = (s P)(s A) with s = 1 / 512^2; transform P with sign -1.
//   The picture is |P| x 65535 with the quadrants swapped and the rows turned upside down.
// A transform with sign +1 is sum x[j1][j2] exp(+2 pi i (j1 k1 + j2 k2) / 512), unscaled.
#include "engine/analysis/point_spread.h"

#include "engine/analysis/star_coll.h"
#include "engine/analysis/zernike_terms.h"
#include "engine/image/saturating_cast.h"
#include "engine/image/user_messages.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr int kN = kPsfSize;
constexpr int kHalf = kPsfSize / 2;
constexpr size_t kCount = size_t(kN) * kN;

struct FftwFree {
    void operator()(fftw_complex* p) const { fftw_free(p); }
};
using ComplexArray = std::unique_ptr<fftw_complex[], FftwFree>;

ComplexArray NewComplexArray()
{
    ComplexArray a(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * kCount)));
    if (!a)
        throw std::bad_alloc();
    return a;
}

// The 2-D transforms run as 512 row transforms, a transposition and 512 row transforms again, so
// each one hands out its result transposed: T'(x) = T(x)^T. The picture needs T-(T+(P) T+(A)); since
// the element-wise product of two transposed arrays is the transposed product, and
// T'(Y^T) = (T(Y^T))^T = T(Y) for square arrays, three transposed transforms give the untransposed
// result. (Row transforms on contiguous rows are several times faster than the library's estimated
// 2-D plan, and estimated plans keep results the same from run to run.)
//
// One plan per sign (512 row transforms in place), made on first use and kept for the program's
// life; plans are made under the lock, executing them needs none.
std::mutex g_planLock;
fftw_plan g_rowPlans[2] = {nullptr, nullptr};  // [0] sign -1, [1] sign +1

fftw_plan RowPlan(int sign)
{
    std::lock_guard<std::mutex> lock(g_planLock);
    fftw_plan& plan = g_rowPlans[sign > 0 ? 1 : 0];
    if (!plan) {
        ComplexArray scratch = NewComplexArray();
        const int n[1] = {kN};
        plan = fftw_plan_many_dft(1, n, kN, scratch.get(), nullptr, 1, kN, scratch.get(), nullptr, 1, kN,
                                  sign > 0 ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
        if (!plan)
            throw std::runtime_error("no transform plan");
    }
    return plan;
}

void Transpose(fftw_complex* data)
{
    constexpr int kBlock = 32;
    for (int bi = 0; bi < kN; bi += kBlock)
        for (int bj = bi; bj < kN; bj += kBlock)
            for (int i = bi; i < bi + kBlock; ++i)
                for (int j = (bi == bj ? i + 1 : bj); j < bj + kBlock; ++j) {
                    double* a = data[size_t(i) * kN + size_t(j)];
                    double* b = data[size_t(j) * kN + size_t(i)];
                    std::swap(a[0], b[0]);
                    std::swap(a[1], b[1]);
                }
}

// The 2-D transform of data with the given sign, left transposed in data.
void TransformTransposed(fftw_complex* data, int sign)
{
    const fftw_plan plan = RowPlan(sign);
    // The arrays come from fftw_malloc like the planning array, so they share its alignment.
    fftw_execute_dft(plan, data, data);
    Transpose(data);
    fftw_execute_dft(plan, data, data);
}

// The reference array: the Airy intensity at each sample's distance from the centre. Equal
// squared distances give equal values, so each distinct one is computed once.
void FillReference(fftw_complex* a, double aperture, double pixelSize, double focalLength, double wavelength)
{
    const int maxD2 = 2 * kHalf * kHalf;
    std::vector<double> value(size_t(maxD2) + 1);
    std::vector<char> known(size_t(maxD2) + 1, 0);
    for (int r = 0; r < kN; ++r) {
        const int dv = r - kHalf;
        const double v = double(dv) / kN;
        fftw_complex* row = a + size_t(r) * kN;
        for (int c = 0; c < kN; ++c) {
            const int du = c - kHalf;
            const int d2 = du * du + dv * dv;
            if (!known[size_t(d2)]) {
                const double u = double(du) / kN;
                const double arg = std::numbers::pi * aperture * pixelSize * std::sqrt(u * u + v * v) /
                                   (focalLength * wavelength * 1e-9);
                value[size_t(d2)] = AiryIntensity(arg);
                known[size_t(d2)] = 1;
            }
            row[c][0] = value[size_t(d2)];
            row[c][1] = 0;
        }
    }
}

// The pupil: unit amplitude with the wavefront's phase inside the unit circle, 0 outside.
void FillPupil(fftw_complex* p, const StarColl& coll, const int* mask)
{
    const int n = std::clamp(coll.termCount, 0, kZernikeTerms);
    for (int r = 0; r < kN; ++r) {
        const double y = double(r - kHalf) / kHalf;
        fftw_complex* row = p + size_t(r) * kN;
        for (int c = 0; c < kN; ++c) {
            const double x = double(c - kHalf) / kHalf;
            if (x * x + y * y <= 1) {
                const double w = ZernikeWavefront(coll.zernike, mask, n, x, y);
                // phi = 2 pi w pixelSize / wavelength
                const double phi = 2 * std::numbers::pi * w * coll.pixelSize / (coll.wavelength * 1e-9);
                row[c][0] = std::cos(phi);
                row[c][1] = std::sin(phi);
            } else {
                row[c][0] = 0;
                row[c][1] = 0;
            }
        }
    }
}

}  // namespace

double AiryIntensity(double a)
{
    if (a == 0)
        return 1;
    const double t = 2 * j1(a) / a;
    return t * t;
}

ImageHeader* StarColl::DrawPSF(const ImageHeader* /*image*/, const double coeffs[6], int* mask, bool fitFirst)
{
    ImagePtr out;
    try {
        if (fitFirst) {
            int cx = 0, cy = 0;
            delete[] FitZernikeProgress(coeffs, &cx, &cy, mask, nullptr, false);
            centreX = cx;
            centreY = cy;
        }
        out.reset(NewImage16(kN, kN, 1, true));
        if (!out || !out->imageData)
            return nullptr;

        ComplexArray a = NewComplexArray();
        FillReference(a.get(), aperture, pixelSize, focalLength, wavelength);
        TransformTransposed(a.get(), +1);

        ComplexArray p = NewComplexArray();
        FillPupil(p.get(), *this, mask);
        TransformTransposed(p.get(), +1);

        const double s = 1.0 / (double(kN) * kN);
        for (size_t i = 0; i < kCount; ++i) {
            const double pr = s * p[i][0], pi = s * p[i][1];
            const double ar = s * a[i][0], ai = s * a[i][1];
            p[i][0] = pr * ar - pi * ai;
            p[i][1] = pr * ai + pi * ar;
        }
        TransformTransposed(p.get(), -1);  // untransposed again

        // Quadrants swapped, rows upside down: P[r][c] goes to row 511 - (r + 256) mod 512,
        // column (c + 256) mod 512.
        for (int r = 0; r < kN; ++r) {
            const int rs = (r + kHalf) % kN;
            uint16_t* dst = Row16(out.get(), kN - 1 - rs, 0);
            const fftw_complex* src = p.get() + size_t(r) * kN;
            for (int c = 0; c < kN; ++c) {
                const double re = src[c][0], im = src[c][1];
                dst[(c + kHalf) % kN] = TruncToSample(std::sqrt(re * re + im * im) * 65535);
            }
        }
    } catch (const std::exception& e) {
        ReportCriticalError("DrawPSF", "Enter", e.what());
    } catch (...) {
        ReportCriticalError("DrawPSF", "Enter");
    }
    return out.release();
}
