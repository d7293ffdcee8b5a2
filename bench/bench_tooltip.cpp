// The image view's tool tip on a 24-megapixel camera frame: the star under the cursor measured in the
// smoothed display copy.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/image/image_header.h"
#include "engine/image/image_operations.h"
#include "tests/support/star_field.h"
#include "views/image_render.h"

namespace {

struct Frame {
    testsupport::StarField field;
    ImagePtr copy;
};

const Frame& StarFrame()
{
    static const Frame frame = [] {
        testsupport::StarFieldParams params;
        params.width = 6000;
        params.height = 4000;
        params.count = 400;
        params.seed = 3;
        Frame f{testsupport::MakeStarField(params), nullptr};
        f.copy.reset(GaussianSmooth(f.field.image.get()));
        return f;
    }();
    return frame;
}

void BM_StarToolTip(benchmark::State& state)
{
    const Frame& f = StarFrame();
    size_t i = 0;
    int64_t measured = 0, tips = 0;
    for (auto _ : state) {
        const testsupport::TrueStar& star = f.field.stars[i++ % f.field.stars.size()];
        const std::string text = StarTipText(f.copy.get(), int(star.x + 1), int(star.y), 0);
        measured += text != "N/A";
        ++tips;
    }
    // The share of tips that found their star.
    state.counters["measured"] = tips ? double(measured) / double(tips) : 0.0;
}
BENCHMARK(BM_StarToolTip)->Unit(benchmark::kMillisecond);

}  // namespace
