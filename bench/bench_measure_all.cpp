// Measure All's per-image work over 20 synthetic 24-megapixel frames (6000 x 4000, about 3000 stars
// each, FWHM following a tilted and curved model) read from FITS files: load, measure, fill the
// record, and, with the curvature columns shown, the per-image star collection, model fit, map and
// curvature figures. One iteration is the whole pass over the 20 files. The plain path runs beside
// the default one.
#include "analysis/measure_run.h"
#include "engine/image/interpolation.h"
#include "engine/image/numeric_helpers.h"
#include "bench/peak_memory.h"
#include "engine/measure/engine_hooks.h"
#include "tests/support/star_field.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 20;

// The frames, written once per program run into a temporary folder.
const std::vector<std::string>& Frames()
{
    static testsupport::TempDir folder;
    static std::vector<std::string> paths;
    if (paths.empty()) {
        for (int i = 0; i < kFrames; ++i) {
            testsupport::StarFieldParams params;
            params.width = 6000;
            params.height = 4000;
            params.count = 3000;
            params.seed = 100 + uint32_t(i);
            params.background = 1200;
            params.minPeak = 2000;
            params.maxPeak = 30000;
            params.fwhmModel = {2.0e-4, -1.5e-4, 0, 3.5, 5.0e-8, 6.0e-8};
            auto field = testsupport::MakeStarField(params);
            paths.push_back(folder.file("frame" + std::to_string(i) + ".fit"));
            if (!testsupport::WriteFits(field.image.get(), paths.back()))
                paths.back().clear();
        }
    }
    return paths;
}

void BM_MeasureAllRows(benchmark::State& state)
{
    BuildSqrtTable();
    SetInterpolationKernel(3);
    SetSaturationLevel(kDefaultSaturationLevel);
    const bool curvature = state.range(0) != 0;
    const bool plain = state.range(1) != 0;
    const std::vector<std::string>& frames = Frames();
    int measured = 0;
    double tiltX = 0;
    const long rssBefore = benchmem::CurrentRssKiB();
    benchmem::ResetPeakRss();
    for (auto _ : state) {
        MeasureRun run(5.0f);
        run.SetPlainPath(plain);
        measured = 0;
        for (size_t f = 0; f < frames.size(); ++f) {
            const std::string& path = frames[f];
            const std::string next = f + 1 < frames.size() ? frames[f + 1] : std::string();
            ImageProp prop;
            if (run.MeasureRow(path, prop, "", "Monochrome", curvature, next))
                ++measured;
            tiltX = prop.tiltX;
            benchmark::DoNotOptimize(prop.fwhm);
        }
    }
    state.counters["frames"] = kFrames;
    state.counters["measured"] = measured;
    state.counters["s_per_frame"] =
        benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (curvature)
        state.counters["last_tilt_x_px"] = tiltX;
    // The most memory a row held at once (what became resident over the run's start), in MiB and
    // in frames of 6000 x 4000 16-bit samples.
    const double peakMiB = double(benchmem::PeakRssKiB() - rssBefore) / 1024.0;
    state.counters["row_peak_MiB"] = peakMiB;
    state.counters["row_peak_frames"] = peakMiB * 1024.0 * 1024.0 / (6000.0 * 4000.0 * 2.0);
}

}  // namespace

// plain: 1 runs the plain path (each image searched again for the curvature fit, no file read
// ahead), beside the default path, for the ratio of the two. The default path reads the next file
// on a second thread.
BENCHMARK(BM_MeasureAllRows)
    ->ArgNames({"curvature", "plain"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
