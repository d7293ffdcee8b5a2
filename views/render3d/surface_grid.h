// The sampled surface: x and y values over the range and the heights at each grid point.
#pragma once

#include "views/render3d/render_device.h"

#include <vector>

class CSurfaceSource;

struct SurfaceGrid {
    float xMin = -10, xMax = 10, yMin = -10, yMax = 10;
    CSurfaceSource* source = nullptr;
    int nx = 0;
    std::vector<float> xValues;
    int ny = 0;
    std::vector<float> yValues;
    std::vector<float> zValues;  // column + row * nx

    // An n x n grid with n = floor(sqrt(points)); E_INVALIDARG below 4 points.
    HRESULT BuildSquare(int points);
    // Samples the source at nx x ny points spanning the range; E_OUTOFMEMORY when the arrays
    // cannot be had (nothing is kept then).
    HRESULT Build(int nx, int ny);
    void Free();

    Vec3 Point(int i, int j) const
    {
        return {xValues[size_t(i)], yValues[size_t(j)], zValues[size_t(i) + size_t(j) * size_t(nx)]};
    }
};
