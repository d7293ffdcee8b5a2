// The Zernike basis of the wavefront fits: terms 1 to 36 in the Fringe order, extended by five
// terms to 41, their display names, and the ray means of the first 20 terms that the field
// flattener corrects with.
//
// Term j is evaluated at pupil coordinates (x, y) with r2 = x^2 + y^2; only points with r2 <= 1
// lie in the pupil. Coefficient j of a fit is StarColl::zernike[j - 1], its name
// g_ZernikeTermNames[j - 1]. A term mask holds 41 ints, entry j - 1 for term j, non-zero meaning
// the term is used; a null mask means all terms.
#pragma once

constexpr int kZernikeTerms = 41;
// Terms that the field flattener corrects with (ray means exist for these only).
constexpr int kFlattenerTerms = 20;

// Display names of the terms (UTF-8); entries 36 to 40 are empty.
extern const char* const g_ZernikeTermNames[kZernikeTerms];

// Terms 1 .. n (n limited to 0 .. 41) at (x, y): out[j - 1] = term j.
void ZernikeTermValues(double x, double y, int n, double* out);

// A polynomial in x and y of degree at most 6: c[a][b] is the coefficient of x^a y^b.
struct XYPolynomial {
    static constexpr int kDegree = 6;
    double c[kDegree + 1][kDegree + 1] = {};

    // The coefficients of x^0 .. x^6 at the given y (each a polynomial in y, by Horner's rule).
    void AtY(double y, double out[kDegree + 1]) const;
    // The value at (x, y): the coefficients at y, then Horner's rule in x.
    double Eval(double x, double y) const;
};

// The mean of term j + 1 (j = 0 .. 19) along the ray from the pupil centre to (x, y), (1/rho)
// times the integral of the term from 0 to rho in that direction, as a polynomial.
const XYPolynomial& FlattenerTermPolynomial(int j);

// The ray means of the terms 1 .. n (n limited to 0 .. 20) at (x, y): out[j - 1] for term j.
void FlattenerTermValues(double x, double y, int n, double* out);

// The wavefront sum over the terms 1 .. n whose mask entry is non-zero (null mask: all), with the
// coefficients c[j - 1], at (x, y); n limited to 0 .. 41. Terms are added in ascending order.
double ZernikeWavefront(const double* c, const int* mask, int n, double x, double y);
