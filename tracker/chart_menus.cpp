// The Display Options and Chart menus of the main dialog and the commands behind them. The menus are
// built each time they open and shown at the mouse cursor; every item runs its command through the
// dialog's command table, as a command message from another program does.
#include "platform/desktop/command_table.h"
#include "tracker/chart_ctrl.h"
#include "tracker/command_ids.h"
#include "tracker/core/chart_history.h"
#include "tracker/tolmix_app.h"
#include "tracker/tolmix_dlg.h"

#include "engine/image/c_number.h"

#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

namespace tracker {

namespace {

// One menu entry: the command id it is bound to, its text (an ampersand marks the mnemonic letter)
// and the value its command passes on, which is 0 where the command ignores it.
struct Item {
    int id;
    const char* text;
    int value;
};

// Display Options, in menu order.
constexpr Item kDisplayItems[] = {
    {ID_OPTION_HFD, "&Half-Flux Diameter", kShowHfd},
    {ID_OPTION_PEAK, "&Peak Value", kShowPeak},
    {ID_OPTION_FLUX, "&Flux / pixel", kShowFlux},
    {ID_OPTION_AVERAGE3, "FWHM Moving &Average (3)", kShowAverage3},
    {ID_OPTION_ASPECT, "&Aspect Ratio", kShowAspect},
    {ID_OPTION_CENTROID, "&Centroid Coordinates", kShowCentroid},
    {ID_OPTION_CHART_VALUE, "Chart  RealTime", kShowChartValue},
    {ID_OPTION_CHART_AVERAGE, "Chart Moving Average", kShowChartAverage},
};

// Chart types, in menu order.
constexpr Item kChartItems[] = {
    {ID_CHART_PROFILE, "Star X-Y Profile", kChartProfile}, {ID_CHART_FWHM, "FWHM", kChartFwhm},
    {ID_CHART_HFD, "HFD", kChartHfd},                       {ID_CHART_PEAK, "Peak", kChartPeak},
    {ID_CHART_ASPECT, "Aspect Ratio", kChartAspect},         {ID_CHART_CENTROID, "Centroid", kChartCentroid},
    {ID_CHART_SEEING, "Seeing", kChartSeeing},
};

// Moving-average sizes.
constexpr Item kAverageItems[] = {
    {ID_AVERAGE_2, "2", 2},       {ID_AVERAGE_2 + 1, "3", 3}, {ID_AVERAGE_2 + 2, "4", 4}, {ID_AVERAGE_2 + 3, "5", 5},
    {ID_AVERAGE_2 + 4, "6", 6},   {ID_AVERAGE_2 + 5, "7", 7}, {ID_AVERAGE_2 + 6, "8", 8}, {ID_AVERAGE_2 + 7, "9", 9},
    {ID_AVERAGE_10, "10", 10},    {ID_AVERAGE_20, "20", 20},
};

// Points on the chart; the last (5000) is in no menu.
constexpr Item kPointItems[] = {
    {ID_POINTS_50, "50", 50},       {ID_POINTS_50 + 1, "100", 100}, {ID_POINTS_50 + 2, "200", 200},
    {ID_POINTS_50 + 3, "500", 500}, {ID_POINTS_50 + 4, "1000", 1000}, {ID_POINTS_5000, "5000", 5000},
};

// Adds the text as a new action and binds it to the id, so choosing it runs whatever
// InitChartCommands set for that id.
QAction* AddItem(CommandTable& commands, QMenu& menu, const Item& item)
{
    QAction* action = menu.addAction(QString::fromLatin1(item.text));
    commands.Bind(action, item.id);
    return action;
}

}  // namespace

// The Build functions only bind actions to ids; what each id does, and what its check query
// reports, is set here.
void CTolmixDlg::InitChartCommands()
{
    CommandTable& c = *commands_;
    for (const Item& item : kDisplayItems)
        c.Set(item.id, [this, value = item.value] { OnDisplayOption(value); });
    for (const Item& item : kChartItems) {
        c.Set(item.id, [this, value = item.value] { OnChartType(value); });
        // A chart type item reports checked only while it is the current type.
        c.SetCheck(item.id, [this, value = item.value] { return chartType == value; });
    }
    c.Set(ID_CHART_CLEAR, [this] { ClearChart(); });
    c.Set(ID_CHART_REAL_TIME, [this] { chartRealTime = !chartRealTime; });
    c.SetCheck(ID_CHART_REAL_TIME, [this] { return chartRealTime != 0; });
    c.Set(ID_CHART_PAUSE, [this] { chartPaused = !chartPaused; });
    c.SetCheck(ID_CHART_PAUSE, [this] { return chartPaused != 0; });
    // Choosing a size also switches the average on; None only switches it off and keeps the last
    // size.
    for (const Item& item : kAverageItems)
        c.Set(item.id, [this, size = item.value] {
            movingAverageSize = size;
            chartMovingAverage = 1;
        });
    c.Set(ID_AVERAGE_NONE, [this] { chartMovingAverage = 0; });
    // The 5000-point entry is registered here as well, so its id works as a command even though no
    // menu shows it.
    for (const Item& item : kPointItems)
        c.Set(item.id, [this, n = item.value] { SetChartPoints(n); });
    c.Set(ID_FAST_MODE, [this] { SetFastMode(!TheApp().fastMode); });
}

// Both chart options make the chart visible, and each switches on its own series. Every option
// then becomes the displayed value, refreshes the value label and measures again.
void CTolmixDlg::OnDisplayOption(int option)
{
    if (option == kShowChartValue || option == kShowChartAverage) {
        UpdateData(true);
        chartVisible = 1;
        if (option == kShowChartValue)
            chartRealTime = 1;
        else
            chartMovingAverage = 1;
        // The window keeps its size: the wider limit holds from its next move or size change.
    }
    displayOption = option;
    UpdateValueLabel();
    OnGetFwhm();
}

void CTolmixDlg::OnChartType(int type)
{
    // Choosing the current type again returns early, so the chart is not cleared.
    if (chartType == type)
        return;
    chartType = type;
    // A different type calls ClearChart, because HistoryValue adds different quantities for
    // different types.
    ClearChart();
}

void CTolmixDlg::BuildDisplayOptionsMenu(QMenu& menu)
{
    menu.setTitle(QStringLiteral("Display Options"));
    for (const Item& item : kDisplayItems)
        AddItem(*commands_, menu, item);
}

void CTolmixDlg::BuildChartMenu(QMenu& menu)
{
    menu.setTitle(QStringLiteral("Chart"));
    for (const Item& item : kChartItems)
        AddItem(*commands_, menu, item)->setCheckable(true);
    menu.addSeparator();
    AddItem(*commands_, menu, {ID_CHART_REAL_TIME, "Real-Time", 0})->setCheckable(true);
    // The submenu title shows the state: with the average on and size 5 it reads "Moving Average
    // (5)".
    QMenu* average = menu.addMenu(chartMovingAverage ? QString::fromStdString(CFormat("Moving Average (%d)", movingAverageSize))
                                                     : QStringLiteral("Moving Average (Off)"));
    AddItem(*commands_, *average, {ID_AVERAGE_NONE, "None", 0});
    for (const Item& item : kAverageItems)
        AddItem(*commands_, *average, item);
    // The submenu's own entry carries a check mark while the average is on.
    average->menuAction()->setCheckable(true);
    average->menuAction()->setChecked(chartMovingAverage != 0);
    menu.addSeparator();
    AddItem(*commands_, menu, {ID_CHART_CLEAR, "Clear Chart", 0});
    AddItem(*commands_, menu, {ID_CHART_PAUSE, "Pause Chart Updates", 0})->setCheckable(true);
    // The title shows the current number of points; ID_POINTS_5000 is skipped below.
    QMenu* points = menu.addMenu(QString::fromStdString(CFormat("Points on the Chart (%d)", g_ChartPoints)));
    for (const Item& item : kPointItems)
        if (item.id != ID_POINTS_5000)
            AddItem(*commands_, *points, item);
    // Called last, once every item and submenu has been added.
    commands_->UpdateMenu(&menu);
}

void CTolmixDlg::ShowDisplayOptionsMenu()
{
    // A new menu is built on the stack each time; exec blocks until it closes and the menu dies
    // with this call.
    QMenu menu(this);
    BuildDisplayOptionsMenu(menu);
    menu.exec(QCursor::pos());
}

void CTolmixDlg::ShowChartMenu()
{
    QMenu menu(this);
    BuildChartMenu(menu);
    menu.exec(QCursor::pos());
}

// Only a left press on the value label opens Display Options. Returning true consumes that press;
// every other event goes on to QDialog.
bool CTolmixDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == valueLabel_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        ShowDisplayOptionsMenu();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tracker
