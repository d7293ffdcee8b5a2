// The optics of a star collection: the point-spread picture (transforms and sums, plans already
// made), the field flattener on 24 MP grey and 6 MP colour frames beside its own work without the
// sampling, and the contour map of a 24 MP flat. One core.
#include "engine/analysis/contour_map.h"
#include "engine/analysis/field_flattener.h"
#include "engine/analysis/star_coll.h"
#include "engine/image/image_operations.h"
#include "engine/image/interpolation.h"
#include "engine/image/numeric_helpers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <memory>
#include <random>

namespace {

void SetOptics(StarColl& coll)
{
    coll.pixelSize = 5e-6;
    coll.wavelength = 550;
    coll.focalLength = 1.0;
    coll.aperture = 0.2;
}

void BM_DrawPSF(benchmark::State& state)
{
    StarColl coll;
    SetOptics(coll);
    coll.termCount = 41;
    for (int j = 0; j < 41; ++j)
        coll.zernike[j] = 0.004 * std::sin(0.9 * j + 0.2);
    const double model[6] = {0, 0, 0, 3, 0, 0};
    ImagePtr(coll.DrawPSF(nullptr, model, nullptr, false));  // the plans are made once
    for (auto _ : state) {
        ImagePtr psf(coll.DrawPSF(nullptr, model, nullptr, false));
        benchmark::DoNotOptimize(psf.get());
    }
}

}  // namespace

BENCHMARK(BM_DrawPSF)->Unit(benchmark::kMillisecond);

namespace {

// A frame with structure at every scale, so sampling does real work.
ImagePtr Frame(int w, int h, int channels)
{
    ImagePtr img(NewImage16(w, h, channels));
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(0, 400);
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < h; ++y) {
            uint16_t* row = Row16(img.get(), y, c);
            for (int x = 0; x < w; ++x)
                row[x] = uint16_t(12000 + 8000 * std::sin(0.013 * x + c) * std::cos(0.011 * y) + noise(rng));
        }
    return img;
}

std::unique_ptr<StarColl> Flattener(int w, int h)
{
    auto coll = std::make_unique<StarColl>();
    coll->width = w;
    coll->height = h;
    coll->centreX = w / 2 + 13;
    coll->centreY = h / 2 - 7;
    coll->termCount = 20;
    for (int j = 0; j < 20; ++j)
        coll->zernike[j] = 0.002 * std::sin(1.3 * j + 0.4);
    coll->flattenerCoeffs[3] = 3;
    return coll;
}

void BM_ApplyFlattener(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), channels = int(state.range(2));
    SetInterpolationKernel(3);
    ImagePtr frame = Frame(w, h, channels);
    auto coll = Flattener(w, h);
    for (auto _ : state) {
        ImagePtr out(coll->ApplyFlattener(frame.get(), coll->flattenerCoeffs, 1.0, false, nullptr, nullptr));
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["megapixels"] = w * double(h) / 1e6;
}

// The flattener's own work alone: every source position of the frame (the polynomial and the
// position), without sampling. ApplyFlattener minus this is the sampling.
void BM_FlattenerSources(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    auto coll = Flattener(w, h);
    int mask[41];
    std::fill(std::begin(mask), std::end(mask), 1);
    for (auto _ : state) {
        double sum = 0;
        ForEachFlattenerSource(
            *coll, w, h, 1.0, mask, [](int) {}, [&](int, int, double sx, double sy) { sum += sx + sy; });
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

BENCHMARK(BM_ApplyFlattener)->Args({6000, 4000, 1})->Args({3000, 2000, 3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlattenerSources)->Args({6000, 4000})->Args({3000, 2000})->Unit(benchmark::kMillisecond);

namespace {

// A flat frame: smooth vignetting with mild noise.
ImagePtr Flat(int w, int h)
{
    ImagePtr img(NewImage16(w, h, 1));
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 15);
    const double cx = w / 2.0, cy = h / 2.0, r2max = cx * cx + cy * cy;
    for (int y = 0; y < h; ++y) {
        uint16_t* row = Row16(img.get(), y);
        for (int x = 0; x < w; ++x) {
            const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r2max;
            row[x] = uint16_t(30000 * (1 - 0.35 * r2) + noise(rng));
        }
    }
    return img;
}

void BM_DrawContours(benchmark::State& state)
{
    ImagePtr flat = Flat(6000, 4000);
    float lo = 0, hi = 0;
    MinMax(flat.get(), &lo, &hi, nullptr, nullptr, 0);
    int top = 0;
    for (auto _ : state) {
        ImagePtr out(DrawContours(flat.get(), lo, hi / 100, 100, &top));
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["top_level"] = top;
}

}  // namespace

BENCHMARK(BM_DrawContours)->Unit(benchmark::kMillisecond);
