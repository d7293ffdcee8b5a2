// Whole-image measurement (detection of 3000 stars, the star-list filters and the image figures)
// on synthetic frames of 6 and 24 megapixels with about 3000 stars, and the passes of a measuring
// run over a 24-megapixel frame. The smoothing, the contrast figure, the map and its extremes work
// in bands of rows on up to four threads: their times are wall-clock times.
#include "engine/analysis/star_coll.h"
#include "engine/image/image_operations.h"
#include "engine/image/interpolation.h"
#include "engine/image/numeric_helpers.h"
#include "engine/measure/image_analyzer.h"
#include "bench/peak_memory.h"
#include "tests/support/star_field.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

const testsupport::StarField& Field(int width, int height)
{
    static std::map<std::pair<int, int>, testsupport::StarField> fields;
    auto it = fields.find({width, height});
    if (it == fields.end()) {
        testsupport::StarFieldParams params;
        params.width = width;
        params.height = height;
        params.count = 3000;
        params.seed = 11;
        params.background = 1200;
        params.minPeak = 2000;
        params.maxPeak = 30000;
        params.fwhmModel = {0, 0, 0, 3.5, 0, 0};
        it = fields.emplace(std::make_pair(width, height), testsupport::MakeStarField(params)).first;
    }
    return it->second;
}

using benchmem::CurrentRssKiB;
using benchmem::PeakRssKiB;
using benchmem::ResetPeakRss;

void BM_MeasureImage(benchmark::State& state)
{
    BuildSqrtTable();
    SetInterpolationKernel(3);
    const testsupport::StarField& field = Field(int(state.range(0)), int(state.range(1)));
    const long rssBefore = CurrentRssKiB();
    ResetPeakRss();
    int count = 0;
    double fwhm = 0;
    const bool plain = state.range(2) != 0;
    for (auto _ : state) {
        ImageAnalyzer analyzer;
        analyzer.snThreshold = 10;
        analyzer.plainSmoothing = plain;
        double aspect;
        float background;
        analyzer.MeasureImage(field.image.get(), &fwhm, &aspect, &background, &count);
        benchmark::DoNotOptimize(fwhm);
    }
    state.counters["stars"] = count;
    state.counters["fwhm"] = fwhm;
    // Peak resident memory while measuring, and how much of it the measurement added to what was
    // resident before (the frames themselves and the program).
    state.counters["peak_rss_MiB"] = PeakRssKiB() / 1024.0;
    state.counters["measure_peak_MiB"] = (PeakRssKiB() - rssBefore) / 1024.0;
    state.counters["megapixels"] = state.range(0) * state.range(1) / 1e6;
}

}  // namespace

// plain: 1 smooths with the plain, one-thread form (the same samples), beside the default form.
BENCHMARK(BM_MeasureImage)
    ->ArgNames({"w", "h", "plain"})
    ->Args({3000, 2000, 0})
    ->Args({6000, 4000, 1})
    ->Args({6000, 4000, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

namespace {

// The 24-megapixel frame of the contrast benchmark.
const testsupport::StarField& ContrastFrame()
{
    static testsupport::StarField field = [] {
        testsupport::StarFieldParams params;
        params.width = 6000;
        params.height = 4000;
        params.count = 3000;
        return testsupport::MakeStarField(params);
    }();
    return field;
}

void BM_ContrastToNoise(benchmark::State& state)
{
    BuildSqrtTable();
    const testsupport::StarField& field = ContrastFrame();
    ImageAnalyzer analyzer;
    for (auto _ : state)
        benchmark::DoNotOptimize(analyzer.ContrastToNoise(field.image.get(), 1000, nullptr));
}

}  // namespace

BENCHMARK(BM_ContrastToNoise)->UseRealTime()->Unit(benchmark::kMillisecond);

namespace {

// A plain pass that sums the frame's samples (a double accumulated sample by sample, as the
// contrast figure accumulates its patches): the yardstick of the passes below.
void BM_SumPass(benchmark::State& state)
{
    const ImageHeader* image = ContrastFrame().image.get();
    for (auto _ : state) {
        double sum = 0;
        for (int y = 0; y < image->height; ++y) {
            const uint16_t* row = Row16(image, y);
            for (int x = 0; x < image->width; ++x)
                sum += row[x];
        }
        benchmark::DoNotOptimize(sum);
    }
}

// The curvature map of a 24-megapixel frame (tilted, curved model, limited to the stars' range),
// and the extremes the measuring run reads from it.
void BM_DrawMap(benchmark::State& state)
{
    ImagePtr map(NewImage16(6000, 4000, 1));
    StarColl coll;
    coll.minFwhm = 2.8;
    coll.maxFwhm = 5.5;
    const double model[6] = {2.0e-4, -1.5e-4, 1.0e-11, 3.5, 5.0e-8, 6.0e-8};
    for (auto _ : state)
        benchmark::DoNotOptimize(coll.DrawMap(map.get(), model, 0));
}

void BM_MinMaxMap(benchmark::State& state)
{
    ImagePtr map(NewImage16(6000, 4000, 1));
    StarColl coll;
    coll.minFwhm = 2.8;
    coll.maxFwhm = 5.5;
    const double model[6] = {2.0e-4, -1.5e-4, 1.0e-11, 3.5, 5.0e-8, 6.0e-8};
    coll.DrawMap(map.get(), model, 0);
    float lo = 0, hi = 0, mean = 0;
    for (auto _ : state) {
        MinMax(map.get(), &lo, &hi, &mean, nullptr, 1);
        benchmark::DoNotOptimize(hi);
    }
}

}  // namespace

BENCHMARK(BM_SumPass)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawMap)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinMaxMap)->UseRealTime()->Unit(benchmark::kMillisecond);
