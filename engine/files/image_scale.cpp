/*
 * Derives arcseconds per pixel by the focal-length rule, falls back to plate scale, and writes the
 * unit-adjusted inputs back to the caller.
 */
#include "engine/files/image_scale.h"

double ComputeImageScale(double& pixelSize, double& focalLength, double plateScale)
{
    double p = pixelSize;
    double f = focalLength;
    if (p > 0 && p < 0.1)
        p *= 1000;  // millimetres
    double scale = -1;
    bool focalRule = false;
    if (p > 0.00001 && f > 0.00001) {
        if (f < 10)
            f *= 1000;  // metres
        // For example, 9 µm and 1000 mm give 9 × 206.26 / 1000 ≈ 1.86 arcsec per pixel.
        scale = p * kArcsecPerRadian / f;
        focalRule = true;
    }
    if ((!focalRule || !(scale > 0)) && plateScale != 0 && p != 0)
        scale = p * plateScale * 0.001;
    pixelSize = p;
    focalLength = f;
    return scale;
}
