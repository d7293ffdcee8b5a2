// The remap of the field flattener (StarColl::Flatten and StarColl::ApplyFlattener, declared
// with the collection): where each output pixel reads its sample from.
//
// Output pixel (X, Y) reads from the point moved along the ray from the centre (cX, cY):
//
//     src = c + s (X + 0.5 - c),   s = 1 + power x sum over the masked terms j <= 20 of z_j M_j(x, y)
//
// with (x, y) = ((X - cX) k, (Y - cY) k), k the reciprocal distance from the centre to the farthest
// image corner and M_j the ray means of the terms (zernike_terms.h). The masked sum is one
// polynomial of degree 6, evaluated by Horner's rule.
#pragma once

#include "engine/analysis/star_coll.h"
#include "engine/analysis/zernike_terms.h"

#include <algorithm>
#include <cmath>

// The reciprocal distance from (cx, cy) to the farthest corner of a w x h image.
inline double FlattenerRadiusScale(int w, int h, double cx, double cy)
{
    const double rx = std::max(w - cx, cx), ry = std::max(h - cy, cy);
    return 1.0 / std::sqrt(rx * rx + ry * ry);
}

// Calls row(Y) before each row and pixel(X, Y, srcX, srcY) for every pixel of a w x h image whose
// source lies inside it (0 <= src < size), in row order, for the flattener coll with the given
// power and term mask (41 entries, non-zero: used).
template <typename RowFn, typename PixelFn>
void ForEachFlattenerSource(const StarColl& coll, int w, int h, double power, const int* mask, RowFn&& row,
                            PixelFn&& pixel)
{
    const double cx = coll.centreX, cy = coll.centreY;
    const double k = FlattenerRadiusScale(w, h, cx, cy);
    const int n = std::clamp(coll.termCount, 0, kFlattenerTerms);
    XYPolynomial sum;
    for (int j = 0; j < n; ++j) {
        if (mask[j] == 0)
            continue;
        const XYPolynomial& m = FlattenerTermPolynomial(j);
        for (int e = 0; e <= XYPolynomial::kDegree; ++e)
            for (int f = 0; f <= XYPolynomial::kDegree; ++f)
                sum.c[e][f] += coll.zernike[j] * m.c[e][f];
    }

    double at[XYPolynomial::kDegree + 1];
    for (int yy = 0; yy < h; ++yy) {
        row(yy);
        const double y = (yy - cy) * k;
        const double dy = yy + 0.5 - cy;
        sum.AtY(y, at);
        for (int xx = 0; xx < w; ++xx) {
            const double x = (xx - cx) * k;
            double a = at[XYPolynomial::kDegree];
            for (int e = XYPolynomial::kDegree - 1; e >= 0; --e)
                a = a * x + at[e];
            const double s = 1 + power * a;
            const double srcX = cx + s * (xx + 0.5 - cx);
            const double srcY = cy + s * dy;
            if (srcX >= 0 && srcX < w && srcY >= 0 && srcY < h)
                pixel(xx, yy, srcX, srcY);
        }
    }
}
