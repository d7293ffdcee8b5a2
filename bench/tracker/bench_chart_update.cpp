// The history chart: one more point (history, moving average or seeing) and an offscreen paint of a
// 1000 x 600 chart holding 5000 points.
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"
#include "tests/support/star_field.h"
#include "tracker/chart_ctrl.h"
#include "tracker/tolmix_dlg.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace {

void BM_ChartUpdate(benchmark::State& state)
{
    // Settings are read and written under a fresh temporary folder for this run.
    testsupport::TempDir dir;
    Profile::SetConfigFolder(dir.file("config"));
    RecordingFeedback feedback;
    SetFeedback(&feedback);
    auto dlg = std::make_unique<tracker::CTolmixDlg>();
    dlg->OnInitDialog();
    // The benchmark argument (1 or 6) becomes chartType, and it is set before SetChartPoints and
    // before any point is added.
    dlg->chartType = int(state.range(0));
    dlg->SetChartPoints(5000);
    tracker::CChartCtrl& chart = *dlg->chart();
    QImage image(1000, 600, QImage::Format_RGB32);
    int i = 0;
    auto add = [&] {
        // A slow swing of 0.3 plus a fast ripple of 0.05 around 3 keeps the value between 2.65 and
        // 3.35; for i = 0 both sines are 0, giving exactly 3.
        const double fwhm = 3 + 0.3 * std::sin(i * 0.01) + 0.05 * std::sin(i * 1.7);
        dlg->AddChartPoint(nullptr, fwhm, 1.5, 1000, 100 + 0.1 * std::sin(i * 0.3), 80, 5, 20000, fwhm / 2);
        ++i;
    };
    // The 5000 points are added beforehand, so each timed add and paint works on a history that is
    // already full.
    for (int k = 0; k < 5000; ++k)
        add();
    double addSeconds = 0, paintSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        add();
        const auto t1 = std::chrono::steady_clock::now();
        // The painter is built after t1, so its construction counts as paint time.
        QPainter painter(&image);
        chart.Draw(painter, 1000, 600);
        addSeconds += std::chrono::duration<double>(t1 - t0).count();
        paintSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    }
    // Taking at least 1 avoids a division by zero when no iteration ran.
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["add_ms"] = addSeconds / n * 1000;
    state.counters["paint_ms"] = paintSeconds / n * 1000;
    state.counters["points"] = chart.SeriesCount(0);
    // The dialog is destroyed while the recording feedback is still installed, and only then is
    // the hook cleared.
    dlg.reset();
    SetFeedback(nullptr);
}
BENCHMARK(BM_ChartUpdate)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
