// The charts dialog as the main window opens it: its own copies of the list's records, sorted by the
// "Sorted by:" column, plotted by index with the formats and steps of the "Chart:" column, a tip per
// point, and Enter and Esc.
#include "analysis/image_list_model.h"
#include "tests/support_qt/text_recorder.h"
#include "views/chart_dlg.h"

#include <QComboBox>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// Digits after the decimal point.
int Decimals(const std::string& text)
{
    const size_t dot = text.find('.');
    return dot == std::string::npos ? 0 : int(text.size() - dot - 1);
}

// The labels of the chart as drawn: at the left of the plot (Y, lowest first) and below it (X).
struct DrawnLabels {
    std::vector<std::string> y, x;
};

DrawnLabels DrawLabels(CChartCtrl& chart)
{
    testsupport::TextRecorder device(QSize(700, 400));
    {
        QPainter painter(&device);
        chart.DrawItem(painter, QRect(0, 0, 700, 400));
    }
    DrawnLabels labels;
    for (const testsupport::TextRecorder::Text& t : device.texts)
        if (t.at.y() > chart.plotRect.bottom + 10)  // X labels hang 10 pixels below the plot
            labels.x.push_back(t.text);
    for (const auto& t : testsupport::YLabelTexts(device, chart.plotRect.left, chart.plotRect.top, chart.plotRect.bottom))
        labels.y.push_back(t.text);
    return labels;
}

// Every column of both choices, as the user reads it on the chart: the Y labels in the column's number
// format starting one step below the smallest value, the X labels in theirs ("Date & Time" by index).
TEST(ChartDlgTest, EveryColumnLabelsTheChartInItsOwnFormat)
{
    auto list = std::make_unique<ImageListModel>();
    for (int i = 0; i < 3; ++i) {
        auto p = std::make_unique<ImageProp>();
        p->fileName = std::string(1, char('a' + i)) + ".fit";
        p->fwhm = 2.5f + i;
        p->aspect = 80.0f + 3 * i;
        p->background = 1000 + 70 * i;
        p->scale = 1.25f + 0.5f * i;
        p->focalLength = 500.0f + 20 * i;
        p->pixelSize = 3.75f + i;
        p->gain = 1.5f + i;
        p->contrast = 10.25f + i;
        p->starCount = unsigned(40 + 9 * i);
        p->altitude = 40.0f + 7 * i;
        p->dateTime = 1700000000 + 100 * i;
        p->curvature = 10.5f + i;
        p->collimation = 2.5f + i;
        p->tiltX = 1.25f + i;
        p->tiltY = 0.75f + i;
        p->exposure = 30.0f + 15 * i;
        p->binning = float(1 + i);
        p->temperature = -10.5f + i;
        list->InsertRow(i, std::move(p));
    }
    QPointer<CChartDlg> dlg = Open(list.get());
    ASSERT_EQ(dlg->yCombo->count(), 19);
    ASSERT_EQ(dlg->xCombo->count(), 19);

    // Y: whole numbers with a step of 5 for aspect, background, stars and focal length; tenths with a
    // step of 0.5 for the altitude; hundredths with a step of 0.2 for every other column.
    for (int item = 0; item < dlg->yCombo->count(); ++item) {
        dlg->yCombo->setCurrentIndex(item);
        const int id = dlg->yColumn;
        const bool whole = id == 4 || id == 5 || id == 6 || id == 11;
        const int decimals = whole ? 0 : id == 14 ? 1 : 2;
        const double step = whole ? 5 : id == 14 ? 0.5 : 0.2;
        const double minY = dlg->chart.seriesMin[0];
        const double bottom = minY >= 0 ? std::max(0.0, minY - step) : minY - step;
        const DrawnLabels labels = DrawLabels(dlg->chart);
        const std::string what = dlg->yCombo->currentText().toStdString();
        ASSERT_FALSE(labels.y.empty()) << what;
        char first[64];
        std::snprintf(first, sizeof first, "%.*f", decimals, bottom);
        EXPECT_EQ(labels.y.front(), first) << what;
        for (const std::string& text : labels.y)
            EXPECT_EQ(Decimals(text), decimals) << what << ": " << text;
    }

    // X: whole numbers for aspect, background, focal length and the date (by index), tenths otherwise.
    dlg->yCombo->setCurrentIndex(0);
    for (int item = 0; item < dlg->xCombo->count(); ++item) {
        dlg->xCombo->setCurrentIndex(item);
        const int id = dlg->xColumn;
        const int decimals = id == 4 || id == 5 || id == 11 || id == 15 ? 0 : 1;
        const DrawnLabels labels = DrawLabels(dlg->chart);
        const std::string what = dlg->xCombo->currentText().toStdString();
        ASSERT_EQ(labels.x.size(), 3u) << what;
        for (const std::string& text : labels.x)
            EXPECT_EQ(Decimals(text), decimals) << what << ": " << text;
        if (id == 15) {
            EXPECT_EQ(labels.x, (std::vector<std::string>{"1", "2", "3"}));
        }
    }
    delete dlg;
}

TEST(ChartDlgTest, XLabelsNeverCoverEachOtherAndEndOnTheLastValue)
{
    // FWHM from 0.5 to 6.5 as the "Sorted by:" column (labels "%0.1lf"), for lists of every length
    // up to 60, at the dialog's own size and at a narrow and a wide one.
    for (const QSize size : {QSize(0, 0), QSize(330, 260), QSize(1100, 500)}) {
        for (int n = 2; n <= 60; ++n) {
            SCOPED_TRACE(testing::Message() << n << " images, " << size.width() << " x " << size.height());
            auto list = std::make_unique<ImageListModel>();
            std::vector<std::string> values;
            for (int i = 0; i < n; ++i) {
                auto p = std::make_unique<ImageProp>();
                p->fileName = "f" + std::to_string(i) + ".fit";
                p->fwhm = float(0.5 + 6.0 * i / (n - 1));
                char text[32];
                std::snprintf(text, sizeof text, "%0.1f", double(p->fwhm));
                values.push_back(text);
                list->InsertRow(i, std::move(p));
            }
            auto* dlg = new CChartDlg(list->Records());
            dlg->yColumn = 4;
            dlg->xColumn = 3;
            dlg->Create();
            if (!size.isEmpty())
                dlg->resize(size);
            CChartCtrl& chart = dlg->chart;
            testsupport::TextRecorder device(chart.size());
            {
                QPainter painter(&device);
                chart.DrawItem(painter, chart.rect());
            }
            std::vector<testsupport::TextRecorder::Text> xs;
            for (const testsupport::TextRecorder::Text& t : device.texts)
                if (t.at.y() > chart.plotRect.bottom + 10)
                    xs.push_back(t);
            ASSERT_FALSE(xs.empty());
            std::sort(xs.begin(), xs.end(), [](const auto& a, const auto& b) { return a.at.x() < b.at.x(); });
            for (size_t i = 0; i + 1 < xs.size(); ++i)
                EXPECT_LE(xs[i].at.x() + xs[i].width, xs[i + 1].at.x())
                    << "\"" << xs[i].text << "\" runs into \"" << xs[i + 1].text << "\"";
            // The labels are the values at their points, the first value first and the last last.
            EXPECT_EQ(xs.back().text, "6.5");
            if (xs.size() > 1) {
                EXPECT_EQ(xs.front().text, "0.5");
            }
            size_t at = 0;
            for (const auto& t : xs) {
                while (at < values.size() && values[at] != t.text)
                    ++at;
                EXPECT_LT(at, values.size()) << t.text << " is no value, or out of order";
            }
            delete dlg;
        }
    }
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
