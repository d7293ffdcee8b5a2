/*
 * Evaluates the 41 wavefront terms at a pupil point, names them, and provides the ray means of the
 * first 20 terms as polynomials. ZernikeTermValues builds every term from shared powers of the
 * radius and angular factors, and ZernikeWavefront sums the masked ones with a fit's coefficients.
 * The ray means are built once by coefficient-grid arithmetic on XYPolynomial and kept in a static
 * array. FlattenerTermPolynomial and FlattenerTermValues read that array, evaluating through Eval
 * and AtY.
 */
#include "engine/analysis/zernike_terms.h"

#include <algorithm>
#include <array>
#include <cstring>

const char* const g_ZernikeTermNames[kZernikeTerms] = {
    "Bias/Phase",
    "Tilt in X",
    "Tilt in Y",
    "Defocus",
    "Astig. & Focus  0\u00B0",
    "Astig. & Focus 45\u00B0",
    "Coma in X",
    "Coma in Y",
    "Primary Spherical",
    "Trefoil in X",
    "Trefoil in Y",
    "2nd Astigmatism  0\u00B0",
    "2nd Astigmatism 45\u00B0",
    "2nd Coma in X",
    "2nd Coma in Y",
    "2nd Spherical",
    "Tetrafoil in X",
    "Tetrafoil in Y",
    "2nd Trefoil in X",
    "2nd Trefoil in Y",
    "3rd Astigmatism 0\u00B0",
    "3rd Astigmatism 45\u00B0",
    "3rd Coma in X",
    "3rd Coma in Y",
    "3rd Spherical",
    "Pentafoil in X",
    "Pentafoil in Y",
    "2nd Tetrafoil in X",
    "2nd Tetrafoil in Y",
    "3rd Trefoil in X",
    "3rd Trefoil in Y",
    "4th Astigmatism 0\u00B0",
    "4th Astigmatism 45\u00B0",
    "4th Coma in X",
    "4th Coma in Y",
    "4th Spherical",
    "",
    "",
    "",
    "",
    "",
};

void ZernikeTermValues(double x, double y, int n, double* out)
{
    // out must have room for n values; n = 0 writes nothing.
    n = std::clamp(n, 0, kZernikeTerms);
    if (n == 0)
        return;
    const double x2 = x * x, y2 = y * y;
    const double r2 = x2 + y2;
    const double r4 = r2 * r2, r6 = r4 * r2, r8 = r4 * r4, r10 = r8 * r2;
    const double xy = x * y;
    // The angular factors: cos and sin of 2, 3, 4 and 5 times the angle, times the radius power.
    const double c2 = x2 - y2, s2 = 2 * xy;
    const double c3 = x * x2 - 3 * x * y2, s3 = 3 * x2 * y - y * y2;
    const double c4 = x2 * x2 - 6 * x2 * y2 + y2 * y2, s4 = 4 * xy * c2;
    const double x4 = x2 * x2, y4 = y2 * y2;
    const double c5 = x4 * x - 10 * x2 * x * y2 + 5 * x * y4;
    const double s5 = 5 * x4 * y - 10 * x2 * y2 * y + y4 * y;

    // All 41 terms are computed into a local array and only the first n are copied out.
    double t[kZernikeTerms];
    t[0] = 1;
    t[1] = x;
    t[2] = y;
    // At the centre Defocus is -1 and Primary Spherical 1; on the pupil edge (r2 = 1) both are 1.
    t[3] = 2 * r2 - 1;
    t[4] = c2;
    t[5] = s2;
    const double coma = 3 * r2 - 2;
    t[6] = coma * x;
    t[7] = coma * y;
    t[8] = 6 * r4 - 6 * r2 + 1;
    t[9] = c3;
    t[10] = s3;
    const double astig2 = 4 * r2 - 3;
    t[11] = astig2 * c2;
    t[12] = astig2 * s2;
    const double coma2 = 10 * r4 - 12 * r2 + 3;
    t[13] = coma2 * x;
    t[14] = coma2 * y;
    t[15] = 20 * r6 - 30 * r4 + 12 * r2 - 1;
    t[16] = c4;
    t[17] = s4;
    const double tre2 = 5 * r2 - 4;
    t[18] = tre2 * c3;
    t[19] = tre2 * s3;
    const double astig3 = 15 * r4 - 20 * r2 + 6;
    t[20] = astig3 * c2;
    t[21] = astig3 * s2;
    const double coma3 = 35 * r6 - 60 * r4 + 30 * r2 - 4;
    t[22] = coma3 * x;
    t[23] = coma3 * y;
    t[24] = 70 * r8 - 140 * r6 + 90 * r4 - 20 * r2 + 1;
    t[25] = c5;
    t[26] = s5;
    const double tetra2 = 6 * r2 - 5;
    t[27] = tetra2 * c4;
    t[28] = tetra2 * s4;
    const double tre3 = 21 * r4 - 30 * r2 + 10;
    t[29] = tre3 * c3;
    t[30] = tre3 * s3;
    const double astig4 = 56 * r6 - 105 * r4 + 60 * r2 - 10;
    t[31] = astig4 * c2;
    t[32] = astig4 * s2;
    const double coma4 = 126 * r8 - 280 * r6 + 210 * r4 - 60 * r2 + 5;
    t[33] = coma4 * x;
    t[34] = coma4 * y;
    t[35] = 252 * r10 - 630 * r8 + 560 * r6 - 210 * r4 + 30 * r2 - 1;
    const double x6 = x4 * x2, y6 = y4 * y2;
    // Terms 37 and 38: r^6 cos 6a and r^6 sin 6a, written out in x and y.
    t[36] = x6 - 15 * x4 * y2 + 15 * x2 * y4 - y6;
    t[37] = 6 * x4 * xy - 20 * x2 * xy * y2 + 6 * xy * y4;
    const double penta2 = 7 * r2 - 6;
    t[38] = penta2 * c5;
    t[39] = penta2 * s5;
    t[40] = (28 * r4 - 42 * r2 + 15) * c4;
    std::memcpy(out, t, sizeof(double) * size_t(n));
}

void XYPolynomial::AtY(double y, double out[kDegree + 1]) const
{
    // For each power a of x, Horner's rule runs over the powers of y from 6 down; e.g. c[1][0] = 1
    // and c[1][2] = 3 at y = 2 give out[1] = 13.
    for (int a = 0; a <= kDegree; ++a) {
        double v = c[a][kDegree];
        for (int b = kDegree - 1; b >= 0; --b)
            v = v * y + c[a][b];
        out[a] = v;
    }
}

double XYPolynomial::Eval(double x, double y) const
{
    double at[kDegree + 1];
    AtY(y, at);
    double v = at[kDegree];
    for (int a = kDegree - 1; a >= 0; --a)
        v = v * x + at[a];
    return v;
}

namespace {

// Polynomial arithmetic for building the ray means from their formulas; terms beyond degree 6
// never arise.
XYPolynomial operator+(XYPolynomial p, const XYPolynomial& q)
{
    for (int a = 0; a <= XYPolynomial::kDegree; ++a)
        for (int b = 0; b <= XYPolynomial::kDegree; ++b)
            p.c[a][b] += q.c[a][b];
    return p;
}

XYPolynomial operator*(double k, XYPolynomial p)
{
    for (auto& row : p.c)
        for (double& v : row)
            v *= k;
    return p;
}

XYPolynomial operator-(const XYPolynomial& p, const XYPolynomial& q) { return p + (-1.0) * q; }

XYPolynomial operator*(const XYPolynomial& p, const XYPolynomial& q)
{
    XYPolynomial r;
    constexpr int d = XYPolynomial::kDegree;
    // Products whose power of x or of y would pass 6 are dropped; zero coefficients of p are
    // skipped.
    for (int a = 0; a <= d; ++a)
        for (int b = 0; b <= d; ++b)
            if (p.c[a][b] != 0)
                for (int e = 0; a + e <= d; ++e)
                    for (int f = 0; b + f <= d; ++f)
                        r.c[a + e][b + f] += p.c[a][b] * q.c[e][f];
    return r;
}

XYPolynomial Constant(double k)
{
    XYPolynomial p;
    p.c[0][0] = k;
    return p;
}

// Each entry is the ray mean of the term with the same index in ZernikeTermValues: each part of
// radial degree k is divided by k + 1. For Defocus, 2 r^2 - 1 becomes (2/3) r^2 - 1; for Coma, (3
// r^2 - 2) x becomes (3 r^2 / 4 - 1) x, written 0.25 (3 r^2 - 4) x.
std::array<XYPolynomial, kFlattenerTerms> BuildFlattenerTerms()
{
    // x and y as polynomials with a single unit coefficient, from which every term is built.
    XYPolynomial x, y;
    x.c[1][0] = 1;
    y.c[0][1] = 1;
    const XYPolynomial one = Constant(1);
    const XYPolynomial r2 = x * x + y * y;
    const XYPolynomial r4 = r2 * r2;
    const XYPolynomial c2 = x * x - y * y, s2 = 2 * (x * y);
    const XYPolynomial c3 = x * x * x - 3 * (x * y * y), s3 = 3 * (x * x * y) - y * y * y;
    return {
        one,
        0.5 * x,
        0.5 * y,
        (2.0 / 3) * r2 - one,
        (1.0 / 3) * c2,
        (1.0 / 3) * s2,
        0.25 * ((3 * r2 - 4 * one) * x),
        0.25 * ((3 * r2 - 4 * one) * y),
        1.2 * r4 - 2 * r2 + one,
        0.25 * c3,
        0.25 * s3,
        0.2 * ((4 * r2 - 5 * one) * c2),
        0.2 * ((4 * r2 - 5 * one) * s2),
        (1.0 / 6) * ((10 * r4 - 18 * r2 + 9 * one) * x),
        (1.0 / 6) * ((10 * r4 - 18 * r2 + 9 * one) * y),
        (20.0 / 7) * (r4 * r2) - 6 * r4 + 4 * r2 - one,
        0.2 * (x * x * x * x - 6 * (x * x * y * y) + y * y * y * y),
        0.8 * ((x * y) * c2),
        (1.0 / 6) * ((5 * r2 - 6 * one) * c3),
        (1.0 / 6) * ((5 * r2 - 6 * one) * s3),
    };
}

}  // namespace

const XYPolynomial& FlattenerTermPolynomial(int j)
{
    // Built on the first call and kept; an index outside 0 .. 19 is clamped to the nearest end.
    static const std::array<XYPolynomial, kFlattenerTerms> terms = BuildFlattenerTerms();
    return terms[size_t(std::clamp(j, 0, kFlattenerTerms - 1))];
}

void FlattenerTermValues(double x, double y, int n, double* out)
{
    n = std::clamp(n, 0, kFlattenerTerms);
    // Each value is evaluated from its polynomial; out must hold n values.
    for (int j = 0; j < n; ++j)
        out[j] = FlattenerTermPolynomial(j).Eval(x, y);
}

double ZernikeWavefront(const double* c, const int* mask, int n, double x, double y)
{
    n = std::clamp(n, 0, kZernikeTerms);
    double t[kZernikeTerms];
    ZernikeTermValues(x, y, n, t);
    double w = 0;
    for (int j = 0; j < n; ++j)
        if (!mask || mask[j] != 0)
            w += c[j] * t[j];
    return w;
}
