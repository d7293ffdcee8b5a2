#include "engine/image/numeric_helpers.h"

#include <cstdint>

namespace {

// Gauss-Jordan without row exchanges on the augmented array (1-based rows and columns,
// element (i, j) at a[i * stride + j]); the inverse lands in columns n+1..2n.
int InvertAugmented(double* a, int n, int64_t stride)
{
    auto at = [a, stride](int64_t i, int64_t j) -> double& { return a[i * stride + j]; };
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            at(i, n + j) = (i == j) ? 1.0 : 0.0;
    for (int p = 1; p <= n; ++p) {
        const double d = at(p, p);
        if (d == 0.0)
            return 1;
        const double scale = 1.0 / d;
        for (int c = 1; c <= 2 * n; ++c)
            at(p, c) *= scale;
        for (int r = 1; r <= n; ++r) {
            if (r == p)
                continue;
            const double t = at(r, p);
            for (int c = 1; c <= 2 * n; ++c)
                at(r, c) -= t * at(p, c);
        }
    }
    return 0;
}

}  // namespace

int InvertMatrix6(double* a, int n)
{
    // Rows of 13 doubles hold at most a 6 x 6 matrix and its inverse.
    if (n > 6)
        return 1;
    return InvertAugmented(a, n, kMatrix6Stride);
}

int InvertMatrix(double* a, int n)
{
    return InvertAugmented(a, n, 2 * int64_t(n) + 1);
}
