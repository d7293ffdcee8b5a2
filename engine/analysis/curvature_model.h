// The six-term field-curvature and tilt model shared by the star collection, its maps and every
// holder of six coefficients:
//
//     v(dx, dy) = c0 dx + c1 dy + c2 r^3 + c3 + c4 dx^2 + c5 dy^2,   r^3 = (dx^2 + dy^2)^1.5
//
// dx, dy are offsets in pixels from the chip centre (W/2, H/2 as integer halves); v is the expected
// star FWHM in pixels. c0, c1 are the tilt terms, c2, c4, c5 the curvature terms, c3 the FWHM at the
// centre.
#pragma once

#include "engine/image/saturating_cast.h"

#include <climits>
#include <cmath>

constexpr int kCurvatureTerms = 6;

// (dx^2 + dy^2)^1.5 from the squared radius.
inline double RadiusCubed(double r2) { return r2 * std::sqrt(r2); }

// The model value at (dx, dy), summed in the order of the formula.
inline double CurvatureModelValue(const double c[6], double dx, double dy)
{
    const double dx2 = dx * dx;
    const double dy2 = dy * dy;
    return c[0] * dx + c[1] * dy + c[2] * RadiusCubed(dx2 + dy2) + c[3] + c[4] * dx2 + c[5] * dy2;
}

