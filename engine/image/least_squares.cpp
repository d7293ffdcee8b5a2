/*
 * Fits linear least-squares coefficients by summing products of basis values over all points into
 * normal equations, passing that 1-based matrix of doubled width to the inverter, then multiplying
 * the inverse, read back from the right half, by the right-hand side; each function returns a
 * new[] array the caller must delete[].
 */
#include "engine/image/numeric_helpers.h"

#include <cstdint>
#include <memory>

double* FitCurvatureSurface(const double* v, const double* x, const double* y, const double* r3, int n)
{
    constexpr int kTerms = 6;
    constexpr int64_t s = kMatrix6Stride;
    double m[(kTerms + 1) * s] = {};
    double rhs[kTerms] = {};
    for (int p = 0; p < n; ++p) {
        // The coefficients come out in this basis order, so c[3] is the constant term.
        const double b[kTerms] = {x[p], y[p], r3[p], 1.0, x[p] * x[p], y[p] * y[p]};
        for (int i = 0; i < kTerms; ++i) {
            for (int j = 0; j < kTerms; ++j)
                m[(i + 1) * s + (j + 1)] += b[i] * b[j];
            rhs[i] += v[p] * b[i];
        }
    }
    InvertMatrix6(m, kTerms);  // a singular system yields whatever the half-reduced array holds
    double* c = new double[kTerms]();
    for (int i = 0; i < kTerms; ++i) {
        double sum = 0.0;
        for (int k = 0; k < kTerms; ++k)
            sum += m[(i + 1) * s + (kTerms + k + 1)] * rhs[k];
        c[i] = sum;
    }
    return c;
}

double* LeastSquaresFit(double** columns, int m, int n)
{
    // columns[0] holds the fitted values and columns 1 .. m - 1 the regressors; m <= 1 gives t = 0
    // and an empty result.
    const int t = m > 1 ? m - 1 : 0;
    // Rows and columns count from 1: m = 3 gives t = 2, stride 5, sums in columns 1 .. 2 and the
    // inverse read from columns 3 .. 4.
    const int64_t stride = 2 * int64_t(t) + 1;
    auto mat = std::make_unique<double[]>(size_t(stride * (t + 1)));
    auto rhs = std::make_unique<double[]>(size_t(t) + 1);
    for (int i = 1; i <= t; ++i) {
        for (int j = 1; j <= t; ++j) {
            double sum = 0.0;
            for (int p = 0; p < n; ++p)
                sum += columns[i][p] * columns[j][p];
            mat[i * stride + j] = sum;
        }
        double r = 0.0;
        for (int p = 0; p < n; ++p)
            r += columns[i][p] * columns[0][p];
        rhs[i] = r;
    }
    InvertMatrix(mat.get(), t);  // a singular system yields whatever the half-reduced array holds
    double* c = new double[t]();
    for (int i = 1; i <= t; ++i) {
        double sum = 0.0;
        for (int k = 1; k <= t; ++k)
            sum += mat[i * stride + t + k] * rhs[k];
        c[i - 1] = sum;
    }
    return c;
}
