// The charts dialog as the main window opens it: its own copies of the list's records, sorted by the
// "Sorted by:" column, plotted by index with the formats and steps of the "Chart:" column, a tip per
// point, and Enter and Esc.
#include "analysis/image_list_model.h"
#include "views/chart_dlg.h"

#include <QComboBox>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Rec {
    const char* name;
    float fwhm;
    float exposure;
    int64_t time;  // seconds
};

// A list of records, in the order given.
std::unique_ptr<ImageListModel> MakeList(const std::vector<Rec>& recs)
{
    auto model = std::make_unique<ImageListModel>();
    for (const Rec& r : recs) {
        auto prop = std::make_unique<ImageProp>();
        prop->fileName = r.name;
        prop->folder = "/data/";
        prop->fullPath = std::string("/data/") + r.name;
        prop->fwhm = r.fwhm;
        prop->exposure = r.exposure;
        prop->dateTime = r.time;
        model->InsertRow(model->rowCount(), std::move(prop));
    }
    return model;
}

// The dialog as the Charts command opens it.
CChartDlg* Open(const ImageListModel* list)
{
    auto* dlg = new CChartDlg(list->Records());
    dlg->yColumn = 3;
    dlg->xColumn = 15;
    dlg->Create();
    return dlg;
}

const std::vector<Rec> kThree{{"b.fit", 2.5f, 30, 1700000200}, {"c.fit", 3.0f, 10, 1700000300},
                              {"a.fit", 2.0f, 20, 1700000100}};

TEST(ChartDlgTest, OpensWithFwhmAgainstDateAndTimeByIndex)
{
    auto list = MakeList(kThree);
    QPointer<CChartDlg> dlg = Open(list.get());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Charts"));
    EXPECT_EQ(dlg->yCombo->currentText(), QStringLiteral("FWHM"));
    EXPECT_EQ(dlg->xCombo->currentText(), QStringLiteral("Date & Time"));
    EXPECT_EQ(dlg->yCombo->count(), 19);
    CChartCtrl& chart = dlg->chart;
    EXPECT_EQ(chart.title, QStringLiteral("FWHM vs. Date & Time"));
    EXPECT_EQ(chart.seriesFormats[0], "%0.2lf");
    EXPECT_EQ(chart.yStep, 0.2);
    EXPECT_EQ(chart.xFormat, "%0.f");
    EXPECT_EQ(chart.seriesColours[0], QColor(255, 0, 255));
    // Sorted by time: a, b, c; X values are 1, 2, 3.
    EXPECT_EQ(chart.seriesData[0], (std::vector<double>{2.0, 2.5, 3.0}));
    EXPECT_EQ(chart.xData, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(dlg->records[0].fileName, "a.fit");
    // The chart fills the window with equal margins left, right and below.
    const QRect g = dlg->chart.geometry();
    EXPECT_GT(g.top(), g.left());
    EXPECT_EQ(dlg->width() - g.right() - 1, g.left());
    EXPECT_EQ(dlg->height() - g.bottom() - 1, g.left());
    dlg->resize(dlg->width() + 50, dlg->height() + 40);
    EXPECT_EQ(dlg->chart.width(), g.width() + 50);
    EXPECT_EQ(dlg->chart.height(), g.height() + 40);
    delete dlg;
}

TEST(ChartDlgTest, ChoicesReplotWithTheirFormatsAndTheListMayChangeMeanwhile)
{
    auto list = MakeList(kThree);
    QPointer<CChartDlg> dlg = Open(list.get());
    list->DeleteRow(0);  // the window keeps its own copies
    EXPECT_EQ(dlg->recordCount, 3);

    dlg->xCombo->setCurrentText(QStringLiteral("Exposure"));
    EXPECT_EQ(dlg->xColumn, 22);
    EXPECT_EQ(dlg->chart.xFormat, "%0.1lf");
    EXPECT_EQ(dlg->chart.xData, (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(dlg->chart.seriesData[0], (std::vector<double>{3.0, 2.0, 2.5}));
    EXPECT_EQ(dlg->chart.title, QStringLiteral("FWHM vs. Exposure"));

    struct Case {
        const char* column;
        int id;
        const char* format;
        double step;
    };
    const Case cases[] = {{"Aspect (%)", 4, "%0.lf", 5}, {"Background (adu)", 5, "%0.lf", 5},
                          {"Stars Used", 6, "%0.lf", 5}, {"Focal Length (mm)", 11, "%0.lf", 5},
                          {"Altitude", 14, "%0.1lf", 0.5}, {"Gain (e-/adu)", 7, "%0.2lf", 0.2}};
    for (const Case& c : cases) {
        dlg->yCombo->setCurrentText(QString::fromUtf8(c.column));
        EXPECT_EQ(dlg->yColumn, c.id) << c.column;
        EXPECT_EQ(dlg->chart.seriesFormats[0], c.format) << c.column;
        EXPECT_EQ(dlg->chart.yStep, c.step) << c.column;
    }
    delete dlg;
}

TEST(ChartDlgTest, UnmeasuredRecordsPlotAtMinusOne)
{
    auto list = MakeList({{"a.fit", 2.0f, 1, 100}, {"b.fit", -1, 1, 200}});
    QPointer<CChartDlg> dlg = Open(list.get());
    EXPECT_EQ(dlg->chart.seriesData[0], (std::vector<double>{2.0, -1}));
    EXPECT_EQ(dlg->chart.seriesMin[0], -1);
    delete dlg;
}

TEST(ChartDlgTest, EachPointTipsItsValuesAndFile)
{
    auto list = MakeList(kThree);
    QPointer<CChartDlg> dlg = Open(list.get());
    dlg->xCombo->setCurrentText(QStringLiteral("Exposure"));
    EXPECT_EQ(dlg->GetPointTip(0), QStringLiteral("3.00px, 10.000  [c.fit]"));
    EXPECT_EQ(dlg->GetPointTip(3), QString());
    EXPECT_EQ(dlg->GetPointTip(-1), QString());

    // Through the chart: render, then hover the second point.
    CChartCtrl& chart = dlg->chart;
    QImage image(chart.size(), QImage::Format_RGB32);
    {
        QPainter painter(&image);
        chart.DrawItem(painter, chart.rect());
    }
    ASSERT_EQ(chart.hitRects.size(), 3u);
    const QPoint p(chart.hitRects[1].left + 3, chart.hitRects[1].top + 3);
    QHelpEvent hover(QEvent::ToolTip, p, chart.mapToGlobal(p));
    QApplication::sendEvent(&chart, &hover);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("2.00px, 20.000  [a.fit]"));
    delete dlg;
}

TEST(ChartDlgTest, EnterStaysEscCloses)
{
    auto list = MakeList(kThree);
    QPointer<CChartDlg> dlg = Open(list.get());
    QTest::keyClick(dlg, Qt::Key_Return);
    QTest::keyClick(dlg, Qt::Key_Enter);
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    QTest::keyClick(dlg, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.isNull(); }, 5000));
}

TEST(ChartDlgTest, EmptyListOpensWithAnEmptyChart)
{
    ImageListModel empty;
    QPointer<CChartDlg> dlg = Open(&empty);
    EXPECT_EQ(dlg->recordCount, 0);
    QImage image(400, 300, QImage::Format_RGB32);
    QPainter painter(&image);
    dlg->chart.DrawItem(painter, image.rect());
    EXPECT_TRUE(dlg->chart.hitRects.empty());
    delete dlg;
}

}  // namespace
