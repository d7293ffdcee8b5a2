// The correction dialog and the workbench on a 24 MP grey frame of stars: the parts of one refresh
// (the correction at 100 % with every term; the measurement of the corrected picture that Auto
// Measure adds), the dialog's whole refresh (both, then the viewer's new picture with its display
// copy), and the workbench's Calculate on a fitted flattener. The frame and the flattener are made
// once. BM_FlattenerRemap sets the remap in row bands against its plain one-thread form, in one run.
#include "bench/bench_app.h"
#include "engine/analysis/field_flattener.h"
#include "engine/analysis/star_coll.h"
#include "engine/image/interpolation.h"
#include "engine/image/parallel_rows.h"
#include "tests/support/star_field.h"
#include "views/correct_dlg.h"
#include "views/image_view.h"
#include "views/viewer.h"
#include "views/workbench.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

struct Scene {
    ImagePtr frame;
    ImagePtr corrected;
    std::shared_ptr<StarColl> flattener;
};

const Scene& TheScene()
{
    static const Scene scene = [] {
        SetInterpolationKernel(3);
        Scene s;
        testsupport::StarFieldParams p;
        p.width = 6000;
        p.height = 4000;
        p.count = 3000;
        p.seed = 11;
        p.fwhmModel = {6e-5, -4e-5, 0, 3.0, 3e-7, 4e-7};
        s.frame = testsupport::MakeStarField(p).image;
        s.flattener = std::make_shared<StarColl>();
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
        f.pixelSize = 3.76e-6;
        f.wavelength = 555;
        f.aperture = 0.28;
        f.focalLength = 0.62;
        s.corrected = CorrectedImage(s.frame.get(), s.flattener.get(), 100, nullptr);
        return s;
    }();
    return scene;
}

// 0: the correction alone; 1: the measurement of the corrected picture alone; 2: both.
void BM_CorrectionRefreshParts(benchmark::State& state)
{
    const Scene& scene = TheScene();
    const int part = int(state.range(0));
    int stars = 0;
    for (auto _ : state) {
        if (part == 1) {
            stars = MeasureCorrectedImage(scene.corrected.get(), 5, nullptr).starCount;
            continue;
        }
        ImagePtr out = CorrectedImage(scene.frame.get(), scene.flattener.get(), 100, nullptr);
        if (part == 2)
            stars = MeasureCorrectedImage(out.get(), 5, nullptr).starCount;
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["stars"] = stars;
    state.SetLabel(part == 0 ? "correction" : part == 1 ? "measurement" : "correction + measurement");
}

// The correction's remap alone at 100 % with every term: 0 the plain form (pixel by pixel on one
// thread), 1 the form the program uses.
void BM_FlattenerRemap(benchmark::State& state)
{
    const Scene& scene = TheScene();
    const bool plain = state.range(0) == 0;
    const ImageHeader* frame = scene.frame.get();
    ImagePtr out(CreateImageLike(frame));
    FillImage(out.get(), 0);
    for (auto _ : state) {
        if (plain)
            FlattenerRemapPlain(*scene.flattener, frame, out.get(), 0, 1, 1.0, scene.flattener->termFlags, nullptr);
        else
            FlattenerRemap(*scene.flattener, frame, out.get(), 0, 1, 1.0, scene.flattener->termFlags, nullptr);
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["megapixels"] = frame->width * double(frame->height) / 1e6;
    state.counters["threads"] = plain ? 1 : RowWorkerCount();
    state.SetLabel(plain ? "plain" : "row bands");
}

// The dialog's Refresh as the user starts it: correction, measurement and the viewer's new picture.
void BM_CorrectionDialogRefresh(benchmark::State& state)
{
    EnsureApplication();
    const Scene& scene = TheScene();
    auto* viewer = new CViewer;
    viewer->title = "bench";
    viewer->Create();
    auto* dlg = new CCorrectDlg(viewer);
    dlg->image.reset(CloneImage(scene.frame.get()));
    dlg->snThreshold = 5;
    dlg->flattener = scene.flattener;
    dlg->useFlattener = true;
    dlg->Create();
    dlg->KillRefreshTimer();
    for (auto _ : state)
        dlg->OnRefresh();
    state.counters["stars"] = viewer->starCount;
    delete viewer;
}

void BM_WorkbenchCalculate(benchmark::State& state)
{
    EnsureApplication();
    const Scene& scene = TheScene();
    auto* w = new CWorkbench;
    w->starColl = scene.flattener;
    w->pixelUm = scene.flattener->pixelSize * 1e6;
    w->wavelengthNm = int(scene.flattener->wavelength);
    w->apertureMm = int(scene.flattener->aperture * 1000);
    w->Create();
    w->OnCalculate();  // the transforms' plans are made once
    for (auto _ : state)
        w->OnCalculate();
    delete w;
}

}  // namespace

BENCHMARK(BM_CorrectionRefreshParts)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlattenerRemap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CorrectionDialogRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkbenchCalculate)->Unit(benchmark::kMillisecond)->UseRealTime();
