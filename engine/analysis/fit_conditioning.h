// Whether a linear least-squares fit can stand: the sample points must determine every basis
// function, by a clear margin. Both the curvature model and the Zernike fits test their basis this
// way before they trust the normal equations (whose solver neither pivots nor reports a near-zero
// pivot).
#pragma once

#include <vector>

class NormalMatrixCheck {
public:
    explicit NormalMatrixCheck(int terms);

    // Adds one sample point: b holds the values of the terms basis functions there. The basis
    // should be scaled so that its values are of one order of magnitude.
    void AddRow(const double* b);

    // True when the normal matrix of the rows added is positive definite by a clear margin: in its
    // Cholesky factorisation every pivot keeps more than 1e-10 of its diagonal entry. Fewer rows
    // than terms, repeated or dependent rows, and non-finite values fail.
    bool Determined() const;

private:
    int terms_;
    std::vector<double> a_;  // lower triangle of the normal matrix, row-major terms x terms
};
