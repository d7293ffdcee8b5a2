// Whole-image operations on a 24-megapixel 16-bit frame (6000 x 4000): smoothing, background
// level over the whole frame, and the median of all its samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/image/image_operations.h"
#include "engine/image/numeric_helpers.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Sky-like noise: a background near 1200 with Gaussian noise, a few percent of zero pixels.
const ImageHeader* NoiseFrame()
{
    static ImagePtr frame = [] {
        ImagePtr img(NewImage16(kWidth, kHeight, 1));
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(1200.0f, 35.0f);
        std::uniform_int_distribution<int> dropout(0, 49);
        for (int y = 0; y < kHeight; ++y) {
            uint16_t* row = Row16(img.get(), y);
            for (int x = 0; x < kWidth; ++x)
                row[x] = dropout(rng) == 0 ? 0 : uint16_t(std::clamp(noise(rng), 1.0f, 65535.0f));
        }
        return img;
    }();
    return frame.get();
}

// plain: 1 is the plain form (sample by sample, one thread), beside the default form (vectors, in
// bands of rows on up to four threads: wall-clock time).
void BM_GaussianSmooth(benchmark::State& state)
{
    const ImageHeader* img = NoiseFrame();
    const bool plain = state.range(0) != 0;
    for (auto _ : state) {
        ImagePtr out(plain ? GaussianSmoothPlain(img) : GaussianSmooth(img));
        benchmark::DoNotOptimize(out.get());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_GaussianSmooth)->ArgName("plain")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BackgroundLevel(benchmark::State& state)
{
    const ImageHeader* img = NoiseFrame();
    for (auto _ : state) {
        Rect r{0, 0, kWidth, kHeight};
        benchmark::DoNotOptimize(BackgroundLevel(img, r));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_BackgroundLevel)->Unit(benchmark::kMillisecond);

// Even count (all samples) and odd count (one fewer) take different paths.
void BM_Median16(benchmark::State& state)
{
    const ImageHeader* img = NoiseFrame();
    std::vector<uint16_t> samples;
    samples.reserve(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        samples.insert(samples.end(), Row16(img, y), Row16(img, y) + kWidth);
    const unsigned n = unsigned(samples.size()) - unsigned(state.range(0));
    std::vector<uint16_t> work(samples.size());
    for (auto _ : state) {
        state.PauseTiming();
        work = samples;
        state.ResumeTiming();
        benchmark::DoNotOptimize(Median16(0, n, work.data()));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_Median16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
