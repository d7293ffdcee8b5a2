// Reading and writing a 24-megapixel 16-bit FITS frame, and reading it tile-compressed: in tiles of
// one row (the packing tool's default) and as one tile.
#include "engine/files/fits_file.h"
#include "tests/support/star_field.h"

#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <vector>

namespace {

struct FitsFrame {
    testsupport::TempDir dir;
    testsupport::StarField field;
    std::string path, rice, oneTile;
    FitsFrame()
    {
        testsupport::StarFieldParams params;
        params.width = 6000;
        params.height = 4000;
        params.count = 3000;
        field = testsupport::MakeStarField(params);
        path = dir.file("frame.fits");
        testsupport::WriteFits(field.image.get(), path);
        // The same frame as the packing tool stores it: RICE tiles of one row, with checksums, and
        // the whole frame as one tile.
        rice = dir.file("frame.fits.fz");
        WriteRice(rice, params.width, 1);
        oneTile = dir.file("frame-one-tile.fits.fz");
        WriteRice(oneTile, params.width, params.height);
    }

    void WriteRice(const std::string& to, long tileWidth, long tileHeight)
    {
        int status = 0;
        fitsfile* f = nullptr;
        fits_create_diskfile(&f, to.c_str(), &status);
        fits_set_compression_type(f, RICE_1, &status);
        long tile[2] = {tileWidth, tileHeight};
        fits_set_tile_dim(f, 2, tile, &status);
        const ImageHeader* image = field.image.get();
        long axes[2] = {image->width, image->height};
        fits_create_img(f, USHORT_IMG, 2, axes, &status);
        std::vector<uint16_t> samples;
        for (int y = 0; y < image->height; ++y)
            samples.insert(samples.end(), Row16(image, y), Row16(image, y) + image->width);
        long first[2] = {1, 1};
        fits_write_pix(f, TUSHORT, first, LONGLONG(samples.size()), samples.data(), &status);
        fits_write_chksum(f, &status);
        fits_close_file(f, &status);
    }
};

FitsFrame& Frame()
{
    static FitsFrame frame;
    return frame;
}

// Loads the file at `path` once an iteration.
void LoadEach(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        double scale = 0;
        ImagePtr img(LoadFITS(path, &scale, nullptr));
        if (!img)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(img.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 6000 * 4000 * 2);
}

void BM_LoadFITS_24MP(benchmark::State& state) { LoadEach(state, Frame().path); }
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

// The compressed frame in tiles of one row: the checks of its table and tiles, then the decoding.
void BM_LoadFITS_24MP_Rice(benchmark::State& state) { LoadEach(state, Frame().rice); }
BENCHMARK(BM_LoadFITS_24MP_Rice)->Unit(benchmark::kMillisecond);

// The frame compressed as one tile: the library decodes the tile once for the whole read.
void BM_LoadFITS_24MP_RiceOneTile(benchmark::State& state) { LoadEach(state, Frame().oneTile); }
BENCHMARK(BM_LoadFITS_24MP_RiceOneTile)->Unit(benchmark::kMillisecond);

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
