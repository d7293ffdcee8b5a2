// One real-time cycle of one 24-megapixel image (6000 x 4000, about 3000 stars, tilted and curved
// FWHM model): the star collection, the fit and the map, beside one MeasureImage of the same frame.
// Wall-clock times (the smoothing and the map use up to four threads).
#include "analysis/realtime_step.h"
#include "bench/peak_memory.h"
#include "engine/image/image_operations.h"
#include "engine/image/interpolation.h"
#include "engine/measure/engine_hooks.h"
#include "engine/measure/image_analyzer.h"
#include "tests/support/star_field.h"

#include <benchmark/benchmark.h>

namespace {

const ImageHeader* CycleFrame()
{
    static testsupport::StarField field = [] {
        testsupport::StarFieldParams params;
        params.width = 6000;
        params.height = 4000;
        params.count = 3000;
        params.seed = 100;
        params.background = 1200;
        params.minPeak = 2000;
        params.maxPeak = 30000;
        params.fwhmModel = {2.0e-4, -1.5e-4, 0, 3.5, 5.0e-8, 6.0e-8};
        return testsupport::MakeStarField(params);
    }();
    return field.image.get();
}

// cycle: 0 measures the frame once (MeasureImage), 1 runs one real-time cycle of it.
void BM_RealTimeCycle(benchmark::State& state)
{
    SetInterpolationKernel(3);
    SetSaturationLevel(kDefaultSaturationLevel);
    const bool cycle = state.range(0) != 0;
    const ImageHeader* frame = CycleFrame();
    RealTimeSettings settings;
    settings.sensorType = "Monochrome";
    settings.snThreshold = 5.0f;
    settings.imagesToAverage = 1;
    bool mapped = false;
    int stars = 0;
    long peakKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RealTimeImage fetched;
        fetched.image.reset(CloneImage(frame));
        fetched.scale = 1.0;
        const long before = benchmem::CurrentRssKiB();
        benchmem::ResetPeakRss();
        state.ResumeTiming();
        if (cycle) {
            int index = 0;
            RealTimeOutcome out = RealTimeStep::Process(fetched, settings, index);
            mapped = out.map;
            stars = int(out.update.starCount);
        } else {
            ImageAnalyzer analyzer;
            analyzer.snThreshold = 5.0f;
            double fwhm = 0, aspect = 0;
            float background = 0;
            mapped = analyzer.MeasureImage(fetched.image.get(), &fwhm, &aspect, &background, &stars);
        }
        peakKiB = std::max(peakKiB, benchmem::PeakRssKiB() - before);
    }
    state.counters["ok"] = mapped;
    state.counters["stars"] = stars;
    // The most memory one image took beyond the frame handed in, in frames.
    state.counters["peak_extra_frames"] = double(peakKiB) * 1024.0 / (6000.0 * 4000.0 * 2.0);
}

}  // namespace

BENCHMARK(BM_RealTimeCycle)->ArgName("cycle")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
