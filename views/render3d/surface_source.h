// The surfaces the 3-D plot draws: a function z = f(x, y) over a range, with the colour of each
// height. CCurvatureSource is the field-curvature model over the image area.
#pragma once

#include "views/render3d/render_device.h"

struct ImageHeader;

class CSurfaceSource {
public:
    virtual ~CSurfaceSource() = default;
    // 0 with the range given, 1 when the source has no range of its own, negative on error.
    virtual int GetXRange(float* min, float* max) = 0;
    virtual int GetYRange(float* min, float* max) = 0;
    virtual int Evaluate(float x, float y, float* z) = 0;
    virtual D3DCOLOR GetColour(float z) = 0;
    virtual void EvaluateAtCentroid(float* x, float* y, float* z) = 0;

    float minZ = 0;                 // FWHM in pixels
    float maxZ = 0;
    ImageHeader* image = nullptr;   // the data image, not owned; without it there is nothing to plot
    float scale = 0;                // arcseconds per pixel
};

class CCurvatureSource : public CSurfaceSource {
public:
    // -1 .. 1 for both axes, spanning the image around its centre.
    int GetXRange(float* min, float* max) override;
    int GetYRange(float* min, float* max) override { return GetXRange(min, max); }
    int Evaluate(float x, float y, float* z) override;
    D3DCOLOR GetColour(float z) override;
    void EvaluateAtCentroid(float* x, float* y, float* z) override;

    // x, y, r cubed, constant, x squared, y squared.
    double coeffs[6] = {};
    float pixelSize = 0;
};
