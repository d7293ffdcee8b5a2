// Reading and writing a 24-megapixel 16-bit FITS frame, and reading it tile-compressed.
#include "engine/files/fits_file.h"
#include "tests/support/star_field.h"

#include <benchmark/benchmark.h>
#include <fitsio.h>

namespace {

struct FitsFrame {
    testsupport::TempDir dir;
    testsupport::StarField field;
    std::string path, rice;
    FitsFrame()
    {
        testsupport::StarFieldParams params;
        params.width = 6000;
        params.height = 4000;
        params.count = 3000;
        field = testsupport::MakeStarField(params);
        path = dir.file("frame.fits");
        testsupport::WriteFits(field.image.get(), path);
        // The same frame as the packing tool stores it: RICE tiles of one row, with checksums.
        rice = dir.file("frame.fits.fz");
        int status = 0;
        fitsfile* f = nullptr;
        fits_create_diskfile(&f, rice.c_str(), &status);
        fits_set_compression_type(f, RICE_1, &status);
        long axes[2] = {params.width, params.height};
        fits_create_img(f, USHORT_IMG, 2, axes, &status);
        for (int y = 0; y < params.height; ++y) {
            long first[2] = {1, y + 1};
            fits_write_pix(f, TUSHORT, first, params.width, Row16(field.image.get(), y), &status);
        }
        fits_write_chksum(f, &status);
        fits_close_file(f, &status);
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

// The compressed frame: the checks of its table, tiles and checksums, then the decoding.
void BM_LoadFITS_24MP_Rice(benchmark::State& state)
{
    FitsFrame& frame = Frame();
    for (auto _ : state) {
        double scale = 0;
        ImagePtr img(LoadFITS(frame.rice, &scale, nullptr));
        if (!img)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(img.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 6000 * 4000 * 2);
}
BENCHMARK(BM_LoadFITS_24MP_Rice)->Unit(benchmark::kMillisecond);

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
