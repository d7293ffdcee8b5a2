// The Display Options and Chart menus, their commands and the history points of the cycle.
#include "platform/desktop/command_table.h"
#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/window_messages.h"
#include "tests/tracker/tracker_fixture.h"
#include "tracker/chart_ctrl.h"
#include "tracker/command_ids.h"
#include "tracker/m_edit.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace tracker;

namespace {

// The texts of a menu's items ("-" for a separator), checked ones marked with "*".
std::vector<std::string> Items(QMenu& menu)
{
    std::vector<std::string> items;
    // The check mark is put in front of the text, so a checked "Real-Time" action reads
    // "*Real-Time", and a separator gives "-" whatever its check state.
    for (QAction* a : menu.actions())
        items.push_back(a->isSeparator() ? "-" : (a->isChecked() ? "*" : "") + a->text().toStdString());
    return items;
}

// Counts every action, separators included. Position 9 of the Chart menu is Moving Average and
// position 13 is Points on the Chart. The result is null when that action carries no submenu.
QMenu* SubMenu(QMenu& menu, int position)
{
    return menu.actions().at(position)->menu();
}

// The settings are written before Start() is called, so the dialog comes up with them already in
// place.
class ChartMenusTest : public TrackerTest {
protected:
    // A dialog on the monitor folder with one star image, chart type FWHM, fast mode off.
    std::unique_ptr<CTolmixDlg> StartOnFolder()
    {
        // The image is written first, so the monitor folder already holds one star file when the
        // dialog starts.
        WriteStarFile(files.file("a.fits"), 3.0);
        Write("Camera Software", "2");
        Write("Monitor Folder", files.path() + "/");
        Write("Display Arcseconds", "0");
        Write("Fast Mode", "0");
        return Start();
    }
};

TEST_F(ChartMenusTest, ChartMenuShowsTheStateAndItsCommandsChangeIt)
{
    auto dlg = StartOnFolder();
    {
        QMenu menu;
        dlg->BuildChartMenu(menu);
        EXPECT_EQ(Items(menu), (std::vector<std::string>{"*Star X-Y Profile", "FWHM", "HFD", "Peak", "Aspect Ratio",
                                                         "Centroid", "Seeing", "-", "*Real-Time",
                                                         "*Moving Average (3)", "-", "Clear Chart",
                                                         "Pause Chart Updates", "Points on the Chart (50)"}));
        EXPECT_EQ(Items(*SubMenu(menu, 9)).front(), "None");
        // None of the point counts carries a check mark in the submenu, though the item's own
        // label shows 50.
        EXPECT_EQ(Items(*SubMenu(menu, 13)), (std::vector<std::string>{"50", "100", "200", "500", "1000"}));
        // "None" switches the average off.
        SubMenu(menu, 9)->actions().at(0)->trigger();
    }
    // "None" was triggered while the first menu was alive. A fresh menu is built to see the
    // changed label.
    EXPECT_EQ(dlg->chartMovingAverage, 0);
    {
        QMenu menu;
        dlg->BuildChartMenu(menu);
        EXPECT_EQ(Items(menu)[9], "Moving Average (Off)");
        dlg->Commands().Run(ID_AVERAGE_2 + 3);  // "5"
    }
    QMenu menu;
    dlg->BuildChartMenu(menu);
    // Choosing a size also switches the chart average back on, so the item is checked again and
    // shows the new size.
    EXPECT_EQ(Items(menu)[9], "*Moving Average (5)");
    EXPECT_EQ(dlg->movingAverageSize, 5);
}

TEST_F(ChartMenusTest, ChoosingTheSameChartTypeKeepsTheChartAnotherClearsAndMeasures)
{
    auto dlg = StartOnFolder();
    dlg->Commands().Run(ID_CHART_FWHM);
    EXPECT_EQ(dlg->chartType, 1);
    // With the chart flag set, each OnGetFwhm call adds one history point, so two calls give
    // historyCount 2.
    dlg->chartVisible = 1;
    dlg->OnGetFwhm();
    dlg->OnGetFwhm();
    EXPECT_EQ(dlg->historyCount, 2);
    dlg->Commands().Run(ID_CHART_FWHM);
    EXPECT_EQ(dlg->historyCount, 2);
    // The marker text shows that switching the type measures again at once and does not wait for
    // the next cycle.
    dlg->fwhmText = "stale";
    dlg->Commands().Run(ID_CHART_PEAK);
    EXPECT_EQ(dlg->chartType, 2);
    EXPECT_EQ(dlg->historyCount, 1);  // cleared, then measured once
    EXPECT_NE(dlg->fwhmText, "stale");
    EXPECT_EQ(dlg->chart()->SeriesColor(1), qRgb(0, 0xFF, 0xFF));
    // Paused: the boxes change, the history does not.
    dlg->Commands().Run(ID_CHART_PAUSE);
    dlg->OnGetFwhm();
    EXPECT_EQ(dlg->historyCount, 1);
}

TEST_F(ChartMenusTest, PointsOnTheChartKeepTheOldestValues)
{
    auto dlg = Start();
    // The history is sized to 100 slots first, so writing by index up to 79 stays in range.
    dlg->SetChartPoints(100);
    for (int i = 0; i < 80; ++i)
        dlg->history[size_t(i)] = i;
    dlg->historyCount = 80;
    dlg->Commands().Run(ID_POINTS_50 + 1);  // 100: every value kept
    EXPECT_EQ(dlg->historyCount, 80);
    EXPECT_EQ(dlg->history[79], 79);
    // Going from 100 to 50 truncates the vector. Entries 0..49 stay, and 50..79 are dropped.
    dlg->Commands().Run(ID_POINTS_50);  // 50: entries 0..49
    EXPECT_EQ(dlg->historyCount, 50);
    EXPECT_EQ(g_ChartPoints, 50);
    EXPECT_EQ(dlg->history.size(), 50u);
    EXPECT_EQ(dlg->history[49], 49);
    dlg->SetChartPoints(5);  // refused
    EXPECT_EQ(g_ChartPoints, 50);
    SendMessage(dlg.get(), WM_COMMAND, ID_POINTS_5000, 0);  // in no menu
    // The command reaches the handler through WM_COMMAND alone, and 5000 is accepted where 5 was
    // refused.
    EXPECT_EQ(g_ChartPoints, 5000);
}

TEST_F(ChartMenusTest, DisplayOptionsAndTheValueLabel)
{
    auto dlg = Start();
    QMenu menu;
    dlg->BuildDisplayOptionsMenu(menu);
    EXPECT_EQ(Items(menu), (std::vector<std::string>{"&Half-Flux Diameter", "&Peak Value", "&Flux / pixel",
                                                     "FWHM Moving &Average (3)", "&Aspect Ratio",
                                                     "&Centroid Coordinates", "Chart  RealTime",
                                                     "Chart Moving Average"}));
    // Action 1 is Peak Value. Triggering it sets displayOption to 1 and relabels the value box.
    menu.actions().at(1)->trigger();
    EXPECT_EQ(dlg->displayOption, 1);
    EXPECT_EQ(dlg->valueLabel()->text(), "Peak:");

    dlg->chartType = 1;
    // The chart value option takes its label from chartType (1 is FWHM) and sets chartVisible, yet
    // the chart widget stays hidden.
    dlg->Commands().Run(ID_OPTION_CHART_VALUE);
    EXPECT_EQ(dlg->valueLabel()->text(), "FWHM:");
    EXPECT_EQ(dlg->chartVisible, 1);
    EXPECT_FALSE(dlg->chart()->isVisibleTo(dlg.get()));
    dlg->chartType = 6;
    dlg->chartMovingAverage = 0;
    // With chartType 6 (Seeing) the average option shows the average size, 3, in the label.
    dlg->Commands().Run(ID_OPTION_CHART_AVERAGE);
    EXPECT_EQ(dlg->chartMovingAverage, 1);
    EXPECT_EQ(dlg->valueLabel()->text(), "Seeing (3):");
    // The next click on ">>" clears the flag of the (already hidden) chart.
    dlg->OnShowChart();
    EXPECT_EQ(dlg->chartVisible, 0);
}

TEST_F(ChartMenusTest, AChartValueOptionWidensTheWindowOnlyAtItsNextMoveOrSizeChange)
{
    struct Case {
        const char* what;
        int command;
        bool move;  // else a size change
    };
    const Case cases[] = {
        {"Chart  RealTime, then a move", ID_OPTION_CHART_VALUE, true},
        {"Chart Moving Average, then a size change", ID_OPTION_CHART_AVERAGE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dlg = Start();
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        const QSize narrow = dlg->size();
        // The widened width is twice minWidth plus 120. The window must start narrower than that,
        // or the widening could not be seen.
        const int limit = 2 * dlg->minWidth + 120;
        ASSERT_LT(narrow.width(), limit);

        dlg->Commands().Run(c.command);
        // After the command and a short wait the size is unchanged, because the widening waits for
        // a move or a size change.
        QTest::qWait(50);
        EXPECT_EQ(dlg->chartVisible, 1);
        EXPECT_EQ(dlg->size(), narrow);
        EXPECT_FALSE(dlg->chart()->isVisibleTo(dlg.get()));

        if (c.move)
            dlg->move(dlg->pos() + QPoint(10, 10));
        else
            dlg->resize(narrow.width() + 5, narrow.height());
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->width() == limit; }, 5000)) << dlg->width();
        EXPECT_EQ(dlg->minimumWidth(), limit);
        // ">>" then clears the flag of the hidden chart and the window is narrow again.
        const int narrowAgain = dlg->showChartButton()->geometry().right() + 1 + 12;
        dlg->OnShowChart();
        EXPECT_EQ(dlg->chartVisible, 0);
        EXPECT_EQ(dlg->minimumWidth(), dlg->minWidth);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->width() == narrowAgain; }, 5000)) << dlg->width();
    }
}

TEST_F(ChartMenusTest, ARightClickInTheValueBoxOpensTheDisplayOptions)
{
    auto dlg = Start();
    dlg->show();
    std::string title;
    // The timer is queued before the click. It fires while the menu is up, records the open
    // popup's title and closes the menu so the click can return.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            title = menu->title().toStdString();
            menu->close();
        }
    });
    QTest::mouseClick(dlg->valueBox(), Qt::RightButton);
    EXPECT_EQ(title, "Display Options");
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            title = menu->title().toStdString();
            menu->close();
        }
    });
    // The chart is shown first so it can take the left click that opens the Chart menu.
    dlg->chart()->show();
    QTest::mouseClick(dlg->chart(), Qt::LeftButton);
    EXPECT_EQ(title, "Chart");
}

TEST_F(ChartMenusTest, FastModeByCommandMessageThroughTheEndpointIsWrittenAtOnce)
{
    Write("Fast Mode", "0");
    auto dlg = Start();
    EXPECT_EQ(Read("Fast Mode"), "0");
    const auto window = desktop::FindWindowByTitle(kDialogTitle);
    ASSERT_TRUE(window);
    // The command goes through the desktop endpoint, as another process would send it, with a ten
    // second limit. It must complete before the setting is read.
    const desktop::SendOutcome sent =
        desktop::SendToWindow(window->endpoint, WM_COMMAND, ID_FAST_MODE, 0, std::chrono::milliseconds(10000));
    EXPECT_EQ(sent.status, desktop::SendStatus::Completed);
    // The setting is written during the command itself rather than on closing, and the
    // application's fastMode follows it.
    EXPECT_EQ(Read("Fast Mode"), "1");
    EXPECT_EQ(TheApp().fastMode, 1);
    // A second command toggles the mode back, and the setting is written again at once.
    SendMessage(dlg.get(), WM_COMMAND, ID_FAST_MODE, 0);
    EXPECT_EQ(Read("Fast Mode"), "0");
}

TEST_F(ChartMenusTest, AMissingHelpFileIsReported)
{
    auto dlg = Start();
    // A WM_SYSCOMMAND with 0x20 starts the help lookup. With no help file present, exactly one
    // feedback message is expected, with the fixed prefix and the file name.
    SendMessage(dlg.get(), WM_SYSCOMMAND, 0x20, 0);
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].text.rfind("Cannot find help file: ", 0), 0u);
    EXPECT_NE(feedback.messages[0].text.find("/Quarvex.chm"), std::string::npos);
}

#ifdef QRVX_TOLMIX_DIR
TEST_F(ChartMenusTest, TheBuildPutsTheHelpFileWhereTolmixLooks)
{
    // Beside the tolmix program of this build, the same file as beside quarvex.
    const std::string folder = QRVX_TOLMIX_DIR;
    // Both files are read whole and compared byte for byte, and the copy beside tolmix must not be
    // empty.
    QFile built(QStringLiteral(QRVX_HELP_FILE)), beside(QString::fromStdString(folder + "/Quarvex.chm"));
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    ASSERT_TRUE(beside.open(QIODevice::ReadOnly)) << folder;
    EXPECT_GT(beside.size(), 0);
    EXPECT_TRUE(built.readAll() == beside.readAll());
}
#endif

TEST_F(ChartMenusTest, TheMenuChoicesAreWrittenOnClosing)
{
    auto dlg = Start();
    dlg->Commands().Run(ID_CHART_HFD);
    // None, then 20, then None leaves the average off but keeps 20 as the size, so the two
    // settings are written apart.
    dlg->Commands().Run(ID_AVERAGE_NONE);
    dlg->Commands().Run(ID_AVERAGE_20);
    dlg->Commands().Run(ID_AVERAGE_NONE);
    // ID_POINTS_50 + 2 is the 200 choice, which is written as Chart Data Points.
    dlg->Commands().Run(ID_POINTS_50 + 2);
    // OnDestroy is called directly so that the choices are written before they are read back.
    dlg->OnDestroy();
    EXPECT_EQ(Read("Chart Type"), "3");
    EXPECT_EQ(Read("Chart Moving Average"), "0");
    EXPECT_EQ(Read("Moving Average Size"), "20");
    EXPECT_EQ(Read("Chart Data Points"), "200");
}

}  // namespace
