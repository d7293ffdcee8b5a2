// Whole-image measurement (detection of 3000 stars, the star-list filters and the image figures)
// on synthetic frames of 6 and 24 megapixels with about 3000 stars, single-threaded.
#include "engine/image/interpolation.h"
#include "engine/image/numeric_helpers.h"
#include "engine/measure/image_analyzer.h"
#include "tests/support/star_field.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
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

// Peak resident memory in KiB since the last ResetPeakRss (VmHWM), or the process's peak from
// getrusage where the kernel does not offer the reset.
bool g_peakReset = false;

void ResetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    g_peakReset = bool(clear);
}

// A "Name:   123 kB" line of /proc/self/status in KiB; 0 when there is none.
long StatusKiB(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return 0;
}

long PeakRssKiB()
{
    if (g_peakReset)
        if (const long kib = StatusKiB("VmHWM"))
            return kib;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long CurrentRssKiB() { return StatusKiB("VmRSS"); }

void BM_MeasureImage(benchmark::State& state)
{
    BuildSqrtTable();
    SetInterpolationKernel(3);
    const testsupport::StarField& field = Field(int(state.range(0)), int(state.range(1)));
    const long rssBefore = CurrentRssKiB();
    ResetPeakRss();
    int count = 0;
    double fwhm = 0;
    for (auto _ : state) {
        ImageAnalyzer analyzer;
        analyzer.snThreshold = 10;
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

BENCHMARK(BM_MeasureImage)->Args({3000, 2000})->Args({6000, 4000})->Unit(benchmark::kMillisecond);

namespace {

void BM_ContrastToNoise(benchmark::State& state)
{
    BuildSqrtTable();
    testsupport::StarFieldParams params;
    params.width = 6000;
    params.height = 4000;
    params.count = 3000;
    testsupport::StarField field = testsupport::MakeStarField(params);
    ImageAnalyzer analyzer;
    for (auto _ : state)
        benchmark::DoNotOptimize(analyzer.ContrastToNoise(field.image.get(), 1000, nullptr));
}

}  // namespace

BENCHMARK(BM_ContrastToNoise)->Unit(benchmark::kMillisecond);
