// Reading and writing a 24-megapixel 16-bit FITS frame.
#include "engine/files/fits_file.h"
#include "tests/support/star_field.h"

#include <benchmark/benchmark.h>

namespace {

struct FitsFrame {
    testsupport::TempDir dir;
    testsupport::StarField field;
    std::string path;
    FitsFrame()
    {
        testsupport::StarFieldParams params;
        params.width = 6000;
        params.height = 4000;
        params.count = 3000;
        field = testsupport::MakeStarField(params);
        path = dir.file("frame.fits");
        testsupport::WriteFits(field.image.get(), path);
    }
};

FitsFrame& Frame()
{
    static FitsFrame frame;
    return frame;
}

void BM_LoadFITS_24MP(benchmark::State& state)
{
    FitsFrame& frame = Frame();
    for (auto _ : state) {
        double scale = 0;
        ImagePtr img(LoadFITS(frame.path, &scale, nullptr));
        if (!img)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(img.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 6000 * 4000 * 2);
}
BENCHMARK(BM_LoadFITS_24MP)->Unit(benchmark::kMillisecond);

// The same frame read as int row by row and converted (the reader's general path), beside the
// straight 16-bit read above.
void BM_LoadFITS_24MP_RowByRow(benchmark::State& state)
{
    FitsFrame& frame = Frame();
    const ReaderOptions options = EngineReaderOptions();
    for (auto _ : state) {
        double scale = 0;
        ImagePtr img(LoadFITSRowByRow(frame.path, &scale, nullptr, options));
        if (!img)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(img.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 6000 * 4000 * 2);
}
BENCHMARK(BM_LoadFITS_24MP_RowByRow)->Unit(benchmark::kMillisecond);

void BM_SaveFITS_24MP(benchmark::State& state)
{
    FitsFrame& frame = Frame();
    const std::string out = frame.dir.file("saved.fits");
    for (auto _ : state) {
        if (SaveFITS(out, frame.field.image.get(), -1, nullptr) != 1)
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 6000 * 4000 * 2);
}
BENCHMARK(BM_SaveFITS_24MP)->Unit(benchmark::kMillisecond);

}  // namespace
