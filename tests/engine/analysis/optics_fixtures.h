// Collections for the optics tests: stars on a grid whose FWHM follows a known wavefront.
#pragma once

#include "engine/analysis/star_coll.h"
#include "engine/analysis/zernike_terms.h"
#include "star_records.h"

#include <functional>
#include <memory>
#include <vector>

namespace analysistest {

// Twenty coefficients for the fits to recover (a strong piston keeps the flattener's wavefront
// positive across the chip).
constexpr double kKnownZernike[20] = {1.0,    0.021,  -0.018, 0.025,  -0.011, 0.017, 0.013,
                                      -0.016, 0.012,  0.009,  -0.008, 0.007, -0.006, 0.0105,
                                      -0.0095, 0.0085, 0.0052, -0.0047, 0.0061, -0.0039};

// The optics the fits run with: 5 um pixels, 550 nm, 1 m focal length, 0.2 m aperture.
inline void SetOptics(StarColl& coll)
{
    coll.pixelSize = 5e-6;
    coll.wavelength = 550;
    coll.focalLength = 1.0;
    coll.aperture = 0.2;
}

// A collection of w x h with one star every `step` pixels from step / 2 on, FWHM and aspect from
// the callbacks (chip coordinates).
inline std::unique_ptr<StarColl> GridCollection(int w, int h, int step, const std::function<double(double, double)>& fwhm,
                                                const std::function<double(double, double)>& aspect = nullptr)
{
    auto coll = std::make_unique<StarColl>();
    std::vector<StarRecord> recs;
    for (int y = step / 2; y < h; y += step)
        for (int x = step / 2; x < w; x += step) {
            StarRecord s = Star(x, y, fwhm(x, y));
            s.aspect = aspect ? aspect(x, y) : 10.0;
            recs.push_back(s);
        }
    auto image = Blank(w, h);
    coll->AddStars(image.get(), recs.data(), int(recs.size()));
    coll->width = w;
    coll->height = h;
    SetOptics(*coll);
    return coll;
}

// The wavefront of the first n known coefficients at (x, y).
inline double KnownWavefront(double x, double y, int n = 20)
{
    return ZernikeWavefront(kKnownZernike, nullptr, n, x, y);
}

// FWHM for the flattener's fit at pupil point (x, y) (r2 = x^2 + y^2) with best-focus FWHM fb:
// f = (3 s^2 + r2) / (r2 + s^2) gives sqrt((f - 1) r2 / (3 - f)) = |s| for the wavefront s.
inline double FlattenerFwhm(double s, double x, double y, double fb)
{
    const double r2 = x * x + y * y;
    return fb * (3 * s * s + r2) / (r2 + s * s);
}

}  // namespace analysistest
