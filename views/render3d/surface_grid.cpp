/*
 * Samples the surface source on a regular grid: nx x-values and ny y-values spread evenly over the
 * ranges, ends included, with the source's height for each pair stored at column + row * nx.
 */
#include "views/render3d/surface_grid.h"

#include "views/render3d/surface_source.h"

#include <cmath>
#include <new>

HRESULT SurfaceGrid::BuildSquare(int points)
{
    if (points < 4)
        return E_INVALIDARG;
    // Example: 50 points give floor(7.07) = 7, a 7 x 7 grid of 49 samples.
    const int n = int(std::floor(std::sqrt(double(points))));
    return Build(n, n);
}

void SurfaceGrid::Free()
{
    xValues = {};
    yValues = {};
    zValues = {};
    nx = ny = 0;
}

HRESULT SurfaceGrid::Build(int columns, int rows)
{
    // Freeing first means any rejected or failed call leaves an empty grid.
    Free();
    if (columns < 2 || rows < 2 || !source)
        return E_INVALIDARG;
    try {
        xValues.resize(size_t(columns));
        yValues.resize(size_t(rows));
        zValues.resize(size_t(columns) * size_t(rows));
    } catch (const std::bad_alloc&) {
        Free();
        return E_OUTOFMEMORY;
    }
    nx = columns;
    ny = rows;
    for (int i = 0; i < nx; ++i)
        xValues[size_t(i)] = xMin + (xMax - xMin) * float(i) / float(nx - 1);
    for (int j = 0; j < ny; ++j)
        yValues[size_t(j)] = yMin + (yMax - yMin) * float(j) / float(ny - 1);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            source->Evaluate(xValues[size_t(i)], yValues[size_t(j)], &zValues[size_t(i) + size_t(j) * size_t(nx)]);
    return 0;
}
