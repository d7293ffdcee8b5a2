// One refresh of the field-flattener correction dialog on a 24 MP grey frame of stars: the
// correction at 100 % with every term, and the measurement of the corrected picture (star search,
// measurement, the curvature fit) that Auto Measure adds. The frame and the flattener are made once.
#include "engine/analysis/star_coll.h"
#include "engine/image/interpolation.h"
#include "tests/support/star_field.h"
#include "views/correct_dlg.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Scene {
    ImagePtr frame;
    std::unique_ptr<StarColl> flattener;
};

const Scene& TheScene()
{
    static const Scene scene = [] {
        Scene s;
        testsupport::StarFieldParams p;
        p.width = 6000;
        p.height = 4000;
        p.count = 3000;
        p.seed = 11;
        p.fwhmModel = {6e-5, -4e-5, 0, 3.0, 3e-7, 4e-7};
        s.frame = testsupport::MakeStarField(p).image;
        s.flattener = std::make_unique<StarColl>();
        StarColl& f = *s.flattener;
        f.width = p.width;
        f.height = p.height;
        f.centreX = p.width / 2 + 13;
        f.centreY = p.height / 2 - 7;
        f.pupilScale = 1.0 / 3606;
        f.termCount = 20;
        for (int j = 1; j < 20; ++j)
            f.zernike[j] = 0.002 * ((j % 3) - 1);
        f.flattenerCoeffs[3] = 3;
        return s;
    }();
    return scene;
}

void BM_CorrectionRefresh(benchmark::State& state)
{
    SetInterpolationKernel(3);
    const Scene& scene = TheScene();
    const bool measure = state.range(0) != 0;
    int stars = 0;
    for (auto _ : state) {
        ImagePtr out = CorrectedImage(scene.frame.get(), scene.flattener.get(), 100, nullptr);
        if (measure) {
            const CorrectionMeasurement m = MeasureCorrectedImage(out.get(), 5, nullptr);
            stars = m.starCount;
        }
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["stars"] = stars;
    state.SetLabel(measure ? "apply + measure" : "apply only");
}

}  // namespace

BENCHMARK(BM_CorrectionRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
