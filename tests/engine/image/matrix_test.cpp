/*
 * Checks the dense-matrix helpers: in-place inversion of an augmented array with 1-based indexes,
 * in a general-stride form and a fixed-stride form, and two least-squares fits that must recover
 * known coefficients from exact data. Inversion returns 0 on success and 1 when a pivot is zero,
 * since it exchanges no rows.
 */
#include "engine/image/numeric_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Puts the n x n matrix m (row-major) into an augmented array with 1-based indexes.
std::vector<double> Augmented(const std::vector<double>& m, int n, int stride)
{
    // n + 1 rows of stride doubles, all set to -99 so untouched places can be recognised; the
    // matrix sits at rows and columns 1..n.
    std::vector<double> a(size_t((n + 1) * stride), -99.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            a[(i + 1) * stride + j + 1] = m[i * n + j];
    return a;
}

}  // namespace

TEST(InvertMatrix, InverseTimesMatrixIsIdentity)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int n : {1, 2, 3, 6, 9}) {
        std::vector<double> m(size_t(n * n));
        for (auto& v : m)
            v = d(rng);
        for (int i = 0; i < n; ++i)
            m[i * n + i] += n;  // diagonally dominant: no zero pivot on the way
        const int stride = 2 * n + 1;
        auto a = Augmented(m, n, stride);
        ASSERT_EQ(InvertMatrix(a.data(), n), 0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double s = 0;
                for (int k = 0; k < n; ++k)
                    s += m[i * n + k] * a[(k + 1) * stride + n + j + 1];
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << n << " " << i << "," << j;
            }
        // Row 0 and column 0 are never touched.
        for (int j = 0; j < stride; ++j)
            EXPECT_EQ(a[j], -99.0);
        for (int i = 0; i <= n; ++i)
            EXPECT_EQ(a[i * stride], -99.0);
        // The fixed-stride form must give inverses bit-identical to the general one.
        if (n <= 6) {
            auto b = Augmented(m, n, kMatrix6Stride);
            ASSERT_EQ(InvertMatrix6(b.data(), n), 0);
            for (int i = 1; i <= n; ++i)
                for (int j = n + 1; j <= 2 * n; ++j)
                    EXPECT_EQ(b[i * kMatrix6Stride + j], a[i * stride + j]);
        }
    }
}

TEST(InvertMatrix, ZeroPivotFailsWithoutRowExchange)
{
    // [[0, 1], [1, 0]] is invertible, yet its first pivot is zero; stride 5 is 2n + 1 for n = 2.
    auto a = Augmented({0, 1, 1, 0}, 2, 5);
    EXPECT_EQ(InvertMatrix(a.data(), 2), 1);
    auto b = Augmented({0, 1, 1, 0}, 2, kMatrix6Stride);
    EXPECT_EQ(InvertMatrix6(b.data(), 2), 1);
    // A later zero pivot: [[1, 1], [1, 1]] reduces to a zero in the second diagonal place.
    auto c = Augmented({1, 1, 1, 1}, 2, 5);
    EXPECT_EQ(InvertMatrix(c.data(), 2), 1);
}

TEST(FitCurvatureSurface, RecoversSixKnownCoefficients)
{
    const double truth[6] = {0.0021, -0.0013, 3.5e-9, 2.75, 4.0e-7, -2.5e-7};
    std::vector<double> v, x, y, r3;
    for (int i = -4; i <= 4; ++i)
        for (int j = -3; j <= 3; ++j) {
            // 63 points on a sheared grid, x up to 4 x 250 + 3 x 17 = 1051; the terms x, y, r^3,
            // 1, x^2, y^2 follow the order of the six coefficients.
            const double px = i * 250.0 + j * 17.0, py = j * 300.0 - i * 11.0;
            const double r = std::pow(px * px + py * py, 1.5);
            x.push_back(px);
            y.push_back(py);
            r3.push_back(r);
            v.push_back(truth[0] * px + truth[1] * py + truth[2] * r + truth[3] + truth[4] * px * px +
                        truth[5] * py * py);
        }
    // The six results are taken by unique_ptr<double[]>, so they are released with delete[].
    std::unique_ptr<double[]> c(FitCurvatureSurface(v.data(), x.data(), y.data(), r3.data(), int(v.size())));
    // The tolerance is relative to each coefficient, since they range from 3.5e-9 to 2.75.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(c[i], truth[i], std::abs(truth[i]) * 1e-6) << i;
}

TEST(LeastSquaresFit, RecoversCoefficientsOfBasisColumns)
{
    // observation = 2 - 3 t + 0.5 t^2 over 10 points.
    std::vector<double> obs, one, t, t2;
    for (int i = 0; i < 10; ++i) {
        const double s = i * 0.37 - 1.0;
        one.push_back(1.0);
        t.push_back(s);
        t2.push_back(s * s);
        obs.push_back(2.0 - 3.0 * s + 0.5 * s * s);
    }
    // Column 0 holds the observations and columns 1..3 the basis; the coefficients come back in
    // basis order, three for four columns.
    double* columns[4] = {obs.data(), one.data(), t.data(), t2.data()};
    std::unique_ptr<double[]> c(LeastSquaresFit(columns, 4, 10));
    EXPECT_NEAR(c[0], 2.0, 1e-10);
    EXPECT_NEAR(c[1], -3.0, 1e-10);
    EXPECT_NEAR(c[2], 0.5, 1e-10);
}
