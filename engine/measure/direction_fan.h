// The fan of directions along which a star's widths are measured.
#pragma once

#include <array>

// Sines and cosines of the n directions i * pi / n, i = 0 .. n - 1 (n at most 360).
struct DirectionFan {
    int size = 0;
    std::array<double, 360> sine{};
    std::array<double, 360> cosine{};
};

// The fan of n directions, kept per thread for the last n asked, so that repeated measurements
// with the same n compute nothing and threads never share the table being filled.
const DirectionFan& FanDirections(int n);
