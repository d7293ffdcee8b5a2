// The image view's rendering: a whole 24-megapixel frame (grey, colour, map) through the display
// table at 1:1, a 1920 x 1080 repaint at several zooms, and the first update of a new frame
// (smoothed display copy, display range from percentiles, tables, first paint).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/image/image_header.h"
#include "engine/image/image_operations.h"
#include "views/image_render.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

ImagePtr Frame(int planes)
{
    ImagePtr img(NewImage16(kWidth, kHeight, planes));
    std::mt19937 rng(2);
    std::normal_distribution<float> noise(1200.0f, 35.0f);
    for (int c = 0; c < planes; ++c)
        for (int y = 0; y < kHeight; ++y) {
            uint16_t* row = Row16(img.get(), y, c);
            for (int x = 0; x < kWidth; ++x)
                row[x] = uint16_t(std::clamp(noise(rng), 1.0f, 65535.0f));
        }
    return img;
}

const ImageHeader* Grey()
{
    static ImagePtr img = Frame(1);
    return img.get();
}

struct Tables {
    uint8_t lut[65536];
    std::vector<uint32_t> colours;
};

void BM_RenderWholeFrame(benchmark::State& state)
{
    const int planes = int(state.range(0));
    const bool isMap = state.range(1) != 0;
    static ImagePtr colour = Frame(3);
    const ImageHeader* img = planes == 3 ? colour.get() : Grey();
    static Tables t;
    BuildDisplayLut(t.lut, 1000, 500, 500, false, 0, 0);
    BuildColourTable(t.lut, isMap, isMap ? 200 : 0, &t.colours);
    QImage dib(kWidth, kHeight, QImage::Format_RGB888);
    for (auto _ : state)
        RenderImageArea(img, 1, planes == 1, t.lut, t.colours, 0xABABAB, QRect(0, 0, kWidth, kHeight), &dib);
}
BENCHMARK(BM_RenderWholeFrame)->Args({1, 0})->Args({3, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// A scroll or a range change repaints the view: a 1920 x 1080 area at zoom codes 1, 3, 0 and -8.
void BM_RepaintView(benchmark::State& state)
{
    const int zoom = int(state.range(0));
    static Tables t;
    BuildDisplayLut(t.lut, 1000, 500, 500, false, 0, 0);
    BuildColourTable(t.lut, false, 0, &t.colours);
    QImage dib(1920, 1080, QImage::Format_RGB888);
    for (auto _ : state)
        RenderImageArea(Grey(), zoom, true, t.lut, t.colours, 0xABABAB, QRect(300, 200, 1920, 1080), &dib);
}
BENCHMARK(BM_RepaintView)->Arg(1)->Arg(3)->Arg(0)->Arg(-8)->Unit(benchmark::kMillisecond);

// A new frame's first update: smoothed display copy, range, tables, and the first 1920 x 1080 paint.
void BM_FirstUpdate(benchmark::State& state)
{
    static Tables t;
    QImage dib(1920, 1080, QImage::Format_RGB888);
    for (auto _ : state) {
        ImagePtr copy(GaussianSmooth(Grey()));
        DisplayRangeInput in;
        in.image = Grey();
        in.displayCopy = copy.get();
        const DisplayRange r = ComputeDisplayRange(in);
        BuildDisplayLut(t.lut, r.displayMin, r.displayRange, 500, false, 0, 0);
        BuildColourTable(t.lut, false, 0, &t.colours);
        RenderImageArea(Grey(), -1, true, t.lut, t.colours, 0xABABAB, QRect(0, 0, 1920, 1080), &dib);
    }
}
BENCHMARK(BM_FirstUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
