// The 3-D curvature plot of a viewer: a frame with the surface rebuilt from the model (new data),
// and a frame after an eye change (the mouse turning the plot), at two window sizes.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/image/image_header.h"
#include "views/render3d/graphic_3d.h"
#include "views/render3d/surface_source.h"

namespace {

// Fonts and painting need a Qt application; the benchmarks run without a display.
void EnsureGuiApp()
{
    static int argc = 1;
    static char name[] = "qrvx_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

class BenchWindow : public RenderWindow {
public:
    explicit BenchWindow(QSize s) : size(s) {}
    QSize ClientSize() const override { return size; }
    void ShowFrame(const QImage&) override {}
    QSize size;
};

// A plot as a viewer sets it up: a tilted, curved model over a 6000 x 4000 frame, the default eye.
struct ViewerPlot {
    explicit ViewerPlot(QSize size) : window(size)
    {
        EnsureGuiApp();
        image.reset(CreateImageHeader(1, 0, kDepth16U, "GRAY", "GRAY", 1, 0, 8, 6000, 4000, nullptr, nullptr, nullptr, nullptr));
        source.image = image.get();
        const double c[6] = {2e-4, -1e-4, 1e-11, 3.0, 4e-8, 6e-8};
        std::copy(c, c + 6, source.coeffs);
        source.minZ = 2.6f;
        source.maxZ = 4.2f;
        source.scale = 1.2f;
        plot.Create(&root, &window, &source);
        plot.SetLightAmbient(1, 1, 1);
        plot.SetLightDiffuse(1, 1, 1);
        plot.SetLightSpecular(1, 1, 1);
        plot.SetLightDirection(0, 0, -1);
        plot.SetMaterialAmbient(0, 0, 0);
        plot.SetMaterialDiffuse(0, 0, 0);
        plot.SetMaterialEmissive(0, 0, 0);
        plot.SetMaterialSpecular(1, 1, 1, 1);
        SetViewpoint(90.1f);
    }
    // The image view's eye: elevation 60 degrees, distance 8, the given azimuth.
    void SetViewpoint(float azimuth, bool redraw = false)
    {
        const float el = 60 * 0.017453292f, az = azimuth * 0.017453292f, d = 8;
        plot.SetEye(std::cos(el) * std::cos(az) * d, std::cos(el) * std::sin(az) * d, std::sin(el) * d, redraw);
    }

    ImagePtr image;
    Direct3DRoot root;
    BenchWindow window;
    CCurvatureSource source;
    C3DGraphic plot;
};

void BM_Render3DRebuild(benchmark::State& state)
{
    ViewerPlot v(QSize(int(state.range(0)), int(state.range(1))));
    for (auto _ : state)
        if (v.plot.Render(true) != 0)
            state.SkipWithError("render failed");
}
BENCHMARK(BM_Render3DRebuild)->Args({1000, 1000})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// Render and present after an eye change, as a mouse move does.
void BM_Render3DEyeChange(benchmark::State& state)
{
    ViewerPlot v(QSize(int(state.range(0)), int(state.range(1))));
    v.plot.Render(true);
    float azimuth = 90.1f;
    for (auto _ : state) {
        azimuth += 1.5f;
        v.SetViewpoint(azimuth, true);
    }
}
BENCHMARK(BM_Render3DEyeChange)->Args({1000, 1000})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
