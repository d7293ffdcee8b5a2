/*
 * Evaluates the curvature model and colours its heights. Evaluate turns x and y in -1..1 into
 * pixel offsets from the image centre, evaluates the model polynomial, subtracts minZ and divides
 * by three; GetColour maps a height onto a blue, green, red ramp.
 */
#include "views/render3d/surface_source.h"

#include "engine/image/image_header.h"
#include "engine/image/image_operations.h"

#include <cmath>

int CCurvatureSource::GetXRange(float* min, float* max)
{
    *min = -1;
    *max = 1;
    return 0;
}

int CCurvatureSource::Evaluate(float x, float y, float* z)
{
    if (!image)
        return E_FAIL;
    const int w = image->width, h = image->height;
    // Example: width 100 maps x = -1 to -50 and x = 1 to 50; width 101 maps them to -50 and 51,
    // since w / 2 is integer division.
    const float px = (x + 1) * float(w) * 0.5f - float(w / 2);
    const float py = (y + 1) * float(h) * 0.5f - float(h / 2);
    const double r3 = std::pow(double(px) * px + double(py) * py, 1.5);
    const double* c = coeffs;
    *z = float((c[2] * r3 + c[5] * py * py + c[4] * px * px + c[1] * py + c[0] * px + c[3] - minZ) * (1.0f / 3.0f));
    return 0;
}

D3DCOLOR CCurvatureSource::GetColour(float z)
{
    // A flat model (or no range yet) is all of the lowest colour instead of a division by zero.
    const float range = maxZ - minZ;
    // Example: minZ 0 and maxZ 3 give n = z, so a height of 1.5 gives 1.5 before the scaling
    // below.
    float n = range != 0 && std::isfinite(range) ? 3 * z / range : 0.0f;
    // When this root lies in 0..1, n is cut to a third, and in 1..2 to two thirds; a negative
    // square gives NaN, which fails both tests and leaves n unchanged.
    const float c = std::sqrt(maxZ * maxZ - minZ * minZ);
    if (c > 0 && c <= 1)
        n = n * (1.0f / 3.0f);
    else if (c > 1 && c <= 2)
        n = n * (2.0f / 3.0f);
    float r, g, b;
    // Blue rises from 0.125 to 0.625 over the first third, then green likewise, then red up to the
    // cap of 1: n = 1/3 gives blue 0.5 + 0.125 = 0.625.
    if (n <= 1.0f / 3.0f) {
        r = 0.125f;
        g = 0.125f;
        b = 1.5f * n + 0.125f;
    } else if (n <= 2.0f / 3.0f) {
        r = 0.125f;
        g = 1.5f * (n - 0.333f) + 0.125f;
        b = 0.625f;
    } else {
        r = std::min(2.625f * (n - 0.666f) + 0.125f, 1.0f);
        g = 0.625f;
        b = 0.625f;
    }
    // Heights outside the model's range would give fractions below 0 or above 1.
    auto toByte = [](float f) { return int((f > 0 ? (f < 1 ? f : 1) : 0) * 255.0f); };
    return MakeArgb(255, toByte(r), toByte(g), toByte(b));
}

void CCurvatureSource::EvaluateAtCentroid(float* x, float* y, float* z)
{
    if (!image)
        return;
    int cx = 0, cy = 0;
    // The centroid's pixel coordinates are used directly rather than as offsets from the centre,
    // and the height is neither shifted by minZ nor divided by three.
    ImageCentroid(image, &cx, &cy);
    const double dx = cx, dy = cy;
    const double* c = coeffs;
    *x = float(cx);
    *y = float(cy);
    *z = float(c[2] * std::pow(dx * dx + dy * dy, 1.5) + c[5] * dy * dy + c[4] * dx * dx + c[1] * dy + c[0] * dx + c[3]);
}
