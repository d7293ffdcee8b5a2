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
#include <vector>

// The reciprocal distance from (cx, cy) to the farthest corner of a w x h image.
inline double FlattenerRadiusScale(int w, int h, double cx, double cy)
{
    const double rx = std::max(w - cx, cx), ry = std::max(h - cy, cy);
    return 1.0 / std::sqrt(rx * rx + ry * ry);
}

// The masked sum of the term polynomials times their coefficients (terms 1 .. min(termCount, 20)
// whose mask entry is non-zero).
inline XYPolynomial FlattenerSum(const StarColl& coll, const int* mask)
{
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
    return sum;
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
    const XYPolynomial sum = FlattenerSum(coll, mask);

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

// The same source positions row by row, for passes that work on rows apart (any thread, any
// order): the polynomial and the column parts are made once, the row parts once per row. The
// positions equal ForEachFlattenerSource's to the last bit.
class FlattenerSourceRows {
public:
    FlattenerSourceRows(const StarColl& coll, int w, int h, double power, const int* mask)
        : w_(w), h_(h), cx_(coll.centreX), cy_(coll.centreY), k_(FlattenerRadiusScale(w, h, cx_, cy_)),
          power_(power), sum_(FlattenerSum(coll, mask)), x_(size_t(std::max(w, 0))), dx_(size_t(std::max(w, 0)))
    {
        for (int xx = 0; xx < w; ++xx) {
            x_[size_t(xx)] = (xx - cx_) * k_;
            dx_[size_t(xx)] = xx + 0.5 - cx_;
        }
    }

    // Calls pixel(X, srcX, srcY) for every pixel of row yy whose source lies inside the image.
    template <typename PixelFn>
    void Row(int yy, PixelFn&& pixel) const
    {
        double at[XYPolynomial::kDegree + 1];
        const double y = (yy - cy_) * k_;
        const double dy = yy + 0.5 - cy_;
        sum_.AtY(y, at);
        for (int xx = 0; xx < w_; ++xx) {
            const double x = x_[size_t(xx)];
            double a = at[XYPolynomial::kDegree];
            for (int e = XYPolynomial::kDegree - 1; e >= 0; --e)
                a = a * x + at[e];
            const double s = 1 + power_ * a;
            const double srcX = cx_ + s * dx_[size_t(xx)];
            const double srcY = cy_ + s * dy;
            if (srcX >= 0 && srcX < w_ && srcY >= 0 && srcY < h_)
                pixel(xx, srcX, srcY);
        }
    }

private:
    int w_, h_;
    double cx_, cy_, k_, power_;
    XYPolynomial sum_;
    std::vector<double> x_, dx_;  // (X - cX) k and X + 0.5 - cX by column
};

// The remap: planes first .. first + planes - 1 of out (the size of image) get the samples of the
// same planes of image, through the program's kernel, at the flattener's source positions for the
// given power and term mask, rounded; pixels whose source lies outside keep their value. Rows go in
// bands to worker threads (an out that shares image's data is worked from a copy of image). The
// progress range becomes 0 .. height and moves on the calling thread only, up to height - 1.
void FlattenerRemap(const StarColl& coll, const ImageHeader* image, ImageHeader* out, int first, int planes,
                    double power, const int* mask, ProgressControl* progress);
// The same worked out pixel by pixel through SampleImage on the calling thread, progress at every
// row: the plain form the fast one is compared with, for results (equal to the last bit) and speed.
void FlattenerRemapPlain(const StarColl& coll, const ImageHeader* image, ImageHeader* out, int first, int planes,
                         double power, const int* mask, ProgressControl* progress);
