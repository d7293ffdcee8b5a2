#include "engine/analysis/fit_conditioning.h"

#include <cmath>
#include <cstddef>

namespace {

// A term whose column keeps less than this share of its length once the earlier terms are
// projected out counts as not determined by the sample points.
constexpr double kDeterminedShare = 1e-10;

}  // namespace

NormalMatrixCheck::NormalMatrixCheck(int terms) : terms_(terms > 0 ? terms : 0), a_(size_t(terms_) * size_t(terms_), 0.0) {}

void NormalMatrixCheck::AddRow(const double* b)
{
    for (int i = 0; i < terms_; ++i) {
        double* row = a_.data() + size_t(i) * size_t(terms_);
        for (int j = 0; j <= i; ++j)
            row[j] += b[i] * b[j];
    }
}

bool NormalMatrixCheck::Determined() const
{
    const int t = terms_;
    if (t == 0)
        return false;
    std::vector<double> l(size_t(t) * size_t(t), 0.0);
    auto A = [&](int i, int j) { return a_[size_t(i) * size_t(t) + size_t(j)]; };
    auto L = [&](int i, int j) -> double& { return l[size_t(i) * size_t(t) + size_t(j)]; };
    for (int k = 0; k < t; ++k) {
        double d = A(k, k);
        for (int j = 0; j < k; ++j)
            d -= L(k, j) * L(k, j);
        if (!std::isfinite(d) || !(A(k, k) > 0) || d <= kDeterminedShare * A(k, k))
            return false;
        L(k, k) = std::sqrt(d);
        for (int i = k + 1; i < t; ++i) {
            double e = A(i, k);
            for (int j = 0; j < k; ++j)
                e -= L(i, j) * L(k, j);
            L(i, k) = e / L(k, k);
        }
    }
    return true;
}
