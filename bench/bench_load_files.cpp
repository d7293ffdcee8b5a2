// Loading one synthetic 24-megapixel frame from each kind of file, side by side on one core: FITS,
// TIFF (16-bit grey, 8-bit RGB, LZW) and SBIG (raw and compressed rows), and a 24-megapixel DNG.
#include "engine/files/fits_file.h"
#include "engine/files/image_loading.h"
#include "engine/files/raw_file.h"
#include "engine/files/tiff_file.h"
#include "engine/image/user_messages.h"
#include "tests/support/image_files.h"
#include "tests/support/star_field.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// Holds one synthetic 6000 x 4000 star field written once into a temporary folder in every format
// the load benchmarks read; each string is the path of one file.
struct Files {
    testsupport::TempDir dir;
    std::string fits, tiffGrey, tiffRgb, tiffLzw, sbigRaw, sbigCompressed, dng;
    Files()
    {
        testsupport::StarFieldParams params;
        params.width = kWidth;
        params.height = kHeight;
        params.count = 3000;
        testsupport::StarField field = testsupport::MakeStarField(params);
        fits = dir.file("frame.fits");
        testsupport::WriteFits(field.image.get(), fits);
        tiffGrey = dir.file("grey.tif");
        SaveTIFF(tiffGrey, false, field.image.get());
        tiffLzw = dir.file("lzw.tif");
        SaveTIFF(tiffLzw, true, field.image.get());
        sbigRaw = dir.file("raw.st8");
        testsupport::WriteSbig(field.image.get(), sbigRaw, false);
        sbigCompressed = dir.file("compressed.st8");
        testsupport::WriteSbig(field.image.get(), sbigCompressed, true);
        // 8-bit RGB: the frame's upper bytes in all three planes.
        tiffRgb = dir.file("rgb.tif");
        WriteRgb8(field.image.get(), tiffRgb);
        dng = dir.file("frame.dng");
        const ImageHeader* img = field.image.get();
        // The DNG takes its samples through a callback that returns the frame's 16-bit value at
        // (x, y); the third argument is ignored.
        testsupport::WriteDng(dng, kWidth, kHeight, false, 1,
                              [img](int x, int y, int) { return Row16(img, y)[x]; });
    }
    static void WriteRgb8(const ImageHeader* img, const std::string& path);
};

}  // namespace

#include <tiffio.h>

namespace {

// Writes interleaved 8-bit RGB with one row per strip, so rows go out one scanline at a time in
// order.
void Files::WriteRgb8(const ImageHeader* img, const std::string& path)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(img->width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(img->height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
    std::vector<uint8_t> row(size_t(img->width) * 3);
    for (int y = 0; y < img->height; ++y) {
        const uint16_t* in = Row16(img, y);
        for (int x = 0; x < img->width; ++x)
            row[size_t(x) * 3] = row[size_t(x) * 3 + 1] = row[size_t(x) * 3 + 2] = uint8_t(in[x] >> 8);
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
}

Files& TheFiles()
{
    // A function-local static, so the files are written the first time any load benchmark runs,
    // and the folder lives until the program ends.
    static Files files;
    return files;
}

// A message hook that drops every message, so the loaders' reports cost nothing during timing.
void Quiet(const std::string&, const std::string&, UserMessageKind) {}

void BM_LoadFiles(benchmark::State& state)
{
    Files& f = TheFiles();
    // The order here must match the names below and the indices 0 to 5 from DenseRange; the DNG
    // has its own benchmark.
    const std::string* paths[] = {&f.fits, &f.tiffGrey, &f.tiffRgb, &f.tiffLzw, &f.sbigRaw, &f.sbigCompressed};
    static const char* const names[] = {"FITS", "TIFF 16-bit grey", "TIFF 8-bit RGB", "TIFF 16-bit LZW",
                                        "SBIG raw rows", "SBIG compressed rows"};
    const std::string& path = *paths[state.range(0)];
    state.SetLabel(names[state.range(0)]);
    // The hook in place before the run is kept and put back after the loop.
    auto previous = SetUserMessageHook(Quiet);
    for (auto _ : state) {
        // LoadImageFile writes a scale here; the benchmark does not read it.
        double scale = 0;
        ImagePtr img(LoadImageFile(path, &scale));
        // A failed load marks the run as errored, so its time is not reported as a load time.
        if (!img)
            state.SkipWithError("load failed");
        // Keeps the loaded image from being optimised away.
        benchmark::DoNotOptimize(img.get());
    }
    SetUserMessageHook(previous);
}
BENCHMARK(BM_LoadFiles)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_LoadRAW_24MP_DNG(benchmark::State& state)
{
    Files& f = TheFiles();
    auto previous = SetUserMessageHook(Quiet);
    for (auto _ : state) {
        ImagePtr img(LoadRAW(f.dng));
        if (!img)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(img.get());
    }
    SetUserMessageHook(previous);
}
BENCHMARK(BM_LoadRAW_24MP_DNG)->Unit(benchmark::kMillisecond);

}  // namespace
