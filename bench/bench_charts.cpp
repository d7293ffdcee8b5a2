// The charts window with 10,000 list records: opening it (copy, sort, plot, first paint) and a
// repaint of its chart.
#include "analysis/image_list_model.h"
#include "bench/bench_app.h"
#include "views/chart_dlg.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<ImageListModel> ManyRecords(int count)
{
    auto model = std::make_unique<ImageListModel>();
    for (int i = 0; i < count; ++i) {
        auto prop = std::make_unique<ImageProp>();
        prop->fileName = "frame" + std::to_string(i) + ".fit";
        prop->folder = "/data/";
        prop->fullPath = prop->folder + prop->fileName;
        // Scatters FWHM over 2.0 to 2.999 out of row order; i = 1 gives 919, so 2.919.
        prop->fwhm = 2.0f + float((i * 7919) % 1000) / 1000.0f;
        prop->scale = 1.2f;
        prop->exposure = float(1 + i % 60);
        // Spreads times over 100,000 seconds out of order, so opening the chart has to sort them;
        // i = 1 gives 1700004729. The int product stays in range up to about 20,500 rows.
        prop->dateTime = 1700000000 + int64_t((i * 104729) % 100000);
        model->InsertRow(model->rowCount(), std::move(prop));
    }
    return model;
}

CChartDlg* OpenCharts(const ImageListModel* list)
{
    // OnInitDialog is called directly instead of Create, so no window is shown; the caller owns
    // the returned dialog.
    auto* dlg = new CChartDlg(list->Records());
    dlg->yColumn = 3;
    dlg->xColumn = 15;
    dlg->resize(800, 500);
    dlg->OnInitDialog();
    return dlg;
}

void BM_ChartsOpenAndPlot(benchmark::State& state)
{
    EnsureApplication();
    const auto list = ManyRecords(int(state.range(0)));
    QImage image(786, 457, QImage::Format_RGB32);
    for (auto _ : state) {
        // Deleted at the end of each iteration, so the timing covers construction, setup, first
        // paint and deletion.
        std::unique_ptr<CChartDlg> dlg(OpenCharts(list.get()));
        // The first paint, which measures every X label.
        QPainter painter(&image);
        dlg->chart.DrawItem(painter, image.rect());
    }
}
BENCHMARK(BM_ChartsOpenAndPlot)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ChartPaint(benchmark::State& state)
{
    EnsureApplication();
    const auto list = ManyRecords(int(state.range(0)));
    // Opened once outside the loop, so only DrawItem is timed.
    std::unique_ptr<CChartDlg> dlg(OpenCharts(list.get()));
    QImage image(dlg->chart.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        dlg->chart.DrawItem(painter, image.rect());
    }
}
BENCHMARK(BM_ChartPaint)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
