/*
 * Maps menu commands to settings and back: small pure functions give the value a command sets and
 * whether its item is checked. InstallMenuCommands registers handlers that change ListWindow
 * members (knobPulls, mirrorFlip, alternateDirections, snThreshold) or the profile's
 * UpdateInterval and NextUpdateCheck keys. It also registers check functions that read the same
 * state each time they are evaluated. The context menu is built afresh on each right click from
 * the model's selection and check state, and each item runs its command through the window's
 * command table.
 */
#include "analysis/menu_commands.h"

#include "analysis/app_context.h"
#include "analysis/app_globals.h"
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/list_window.h"
#include "analysis/logo_window.h"
#include "platform/desktop/command_table.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "platform/feedback/operation_guard.h"
#include "platform/profile/profile.h"
#include "platform/shell/help_file.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QMenu>
#include <QProcess>
#include <QTableView>
#include <QWidget>

#include <memory>

// Any non-zero value gives 0, so 3 becomes 0 and bit 1 is cleared as well; 0 becomes 1.
int32_t MirrorFlipToggled(int32_t mirrorFlip) { return mirrorFlip == 0 ? 1 : 0; }

// XOR toggles bit 1 only: 1 becomes 3, and 3 becomes 1.
int32_t FlipBit2Toggled(int32_t mirrorFlip) { return mirrorFlip ^ 2; }

double NoiseThresholdOf(int command)
{
    switch (command) {
    case ID_NOISE_HIGH:
        return 20.0;
    case ID_NOISE_MEDIUM:
        return 15.0;
    default:
        // Any other command gets the Low value.
        return 3.0;
    }
}

bool NoiseItemChecked(int command, double snThreshold)
{
    switch (command) {
    case ID_NOISE_HIGH:
        // The ranges leave gaps: 16 and values from 10 to 11 check no item. For example 15 checks
        // Medium, 3 checks Low and 20 checks High.
        return snThreshold > 16;
    case ID_NOISE_MEDIUM:
        return snThreshold > 11 && snThreshold < 16;
    case ID_NOISE_LOW:
        return snThreshold < 10;
    default:
        return false;
    }
}

namespace {

struct IntervalItem {
    int command;
    int value;
};
// In value order.
constexpr IntervalItem kIntervals[] = {
    {ID_UPDATE_NEVER, -1},  {ID_UPDATE_EVERY_TIME, 0}, {ID_UPDATE_DAILY, 1},
    {ID_UPDATE_5_DAYS, 5},  {ID_UPDATE_10_DAYS, 10},   {ID_UPDATE_30_DAYS, 30},
};

}  // namespace

int UpdateIntervalOf(int command)
{
    for (const IntervalItem& item : kIntervals)
        if (item.command == command)
            return item.value;
    // An unknown command writes 5.
    return 5;
}

int CheckedUpdateIntervalCommand(int interval)
{
    // The 30-day entry is skipped here, so 30 and any unlisted value such as 7 both fall through
    // to the 30-day item.
    for (const IntervalItem& item : kIntervals)
        if (item.value == interval && item.command != ID_UPDATE_30_DAYS)
            return item.command;
    return ID_UPDATE_30_DAYS;
}

void WriteUpdateInterval(int command)
{
    // The profile is opened per call and synced so the value reaches storage at once.
    Profile profile(kProgramName);
    profile.WriteInt("UpdateInterval", UpdateIntervalOf(command));
    profile.Write("NextUpdateCheck", "");
    profile.Sync();
}

std::string ExecutableFolder() { return QCoreApplication::applicationDirPath().toStdString(); }

bool LaunchTracker(const std::string& folder)
{
    // The program itself by its full path: nothing in it is read by a shell.
    return QProcess::startDetached(QString::fromStdString(folder + "/tolmix"), QStringList(), QDir::currentPath());
}

void OnCheckUpdatesNow(ListWindow& dlg)
{
    // The wait cursor covers the blocking check and is turned off before the result is looked at.
    GetFeedback().SetWaitCursor(true);
    const int started = TheAppContext().CheckForUpdates(1);
    GetFeedback().SetWaitCursor(false);
    // Only a result of 1 goes on; any other result leaves the profile alone.
    if (started != 1)
        return;
    {
        // The block makes the profile sync and close before the window closes below.
        Profile profile(kProgramName);
        profile.Write("NextUpdateCheck", "");
        profile.Sync();
    }
    // The installer runs now: the program ends the way closing its window ends it.
    dlg.OnClose();
}

QMenu* BuildContextMenu(ListWindow& dlg, QWidget* parent)
{
    // The unique_ptr frees the menu if building throws, until release hands it over.
    auto menu = std::make_unique<QMenu>(parent);
    bool anySelected = false, anyChecked = false;
    // Every row is scanned so both flags are known whichever mode is active.
    const int rows = dlg.Model()->rowCount();
    const QItemSelectionModel* selection = dlg.List()->selectionModel();
    for (int row = 0; row < rows; ++row) {
        anySelected = anySelected || selection->isRowSelected(row, QModelIndex());
        anyChecked = anyChecked || dlg.Model()->Checked(row);
    }
    const bool checkboxes = dlg.useCheckboxes != 0;
    const bool marked = checkboxes ? anyChecked : anySelected;

    CommandTable& commands = dlg.Commands();
    // Each item starts enabled as the command table says; several items are then narrowed by the
    // marked-row rule.
    auto item = [&](const char* text, int id) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        a->setData(id);
        a->setEnabled(commands.Enabled(id));
        // The lambda keeps dlg by reference and id by value; dlg.Widget() as context ends the
        // connection when that widget goes.
        QObject::connect(a, &QAction::triggered, dlg.Widget(), [&dlg, id] { dlg.Commands().Run(id); });
        return a;
    };
    item("&View", ID_VIEW)->setEnabled(marked && commands.Has(ID_VIEW));
    item("&Remove", ID_REMOVE)->setEnabled(marked && commands.Has(ID_REMOVE));
    item("Add More &Images...", ID_ADD_MORE_IMAGES);
    item("Mo&ve to Folder...", ID_MOVE_TO_FOLDER)->setEnabled(marked && commands.Has(ID_MOVE_TO_FOLDER));
    item("&Copy to Folder...", ID_COPY_TO_FOLDER)->setEnabled(marked && commands.Has(ID_COPY_TO_FOLDER));
    item("&Measure", ID_MEASURE_ALL);
    item("View Image Header...", ID_VIEW_HEADER);
    menu->addSeparator();
    item("Chec&k All", ID_CHECK_ALL);
    item("&Uncheck All", ID_UNCHECK_ALL);
    item("Curvature Ma&p...", ID_CURVATURE_MAP);
    // The Highlighted items exist only in checkbox mode.
    if (checkboxes) {
        item("Check Highlighted", ID_CHECK_HIGHLIGHTED)->setEnabled(anySelected && commands.Has(ID_CHECK_HIGHLIGHTED));
        item("Uncheck Highlighted", ID_UNCHECK_HIGHLIGHTED)
            ->setEnabled(anySelected && commands.Has(ID_UNCHECK_HIGHLIGHTED));
    }
    item("&3-D Curvature Plot...", ID_3D_PLOT);
    menu->addSeparator();
    item("Charts...", ID_CHARTS);
    // Ownership passes to the caller.
    return menu.release();
}

void OnContextMenu(ListWindow& dlg, const QPoint& globalPos)
{
    const char* step = "Enter";
    RunGuarded("OnContextMenu", step, [&] {
        // Triggered slots run inside exec, so the menu is destroyed only after the chosen command
        // has run.
        std::unique_ptr<QMenu> menu(BuildContextMenu(dlg, dlg.Widget()));
        step = "TrackPopupMenu";
        menu->exec(globalPos);
    });
}

void InstallMenuCommands(ListWindow& dlg)
{
    CommandTable& commands = dlg.Commands();
    // Handlers capture this raw pointer, so they rely on the window outliving its command table.
    ListWindow* w = &dlg;

    // Collimation screws: the members change; the window writes them when it closes.
    dlg.SetCommandHandler(ID_KNOB_PULL, [w] { w->knobPulls = 1; });
    dlg.SetCommandHandler(ID_KNOB_PUSH, [w] { w->knobPulls = 0; });
    dlg.SetCommandHandler(ID_MIRROR_FLIP, [w] { w->mirrorFlip = MirrorFlipToggled(w->mirrorFlip); });
    dlg.SetCommandHandler(ID_FLIP_BIT2, [w] { w->mirrorFlip = FlipBit2Toggled(w->mirrorFlip); });
    dlg.SetCommandHandler(ID_ALTERNATE_DIRECTIONS, [w] { w->alternateDirections = w->alternateDirections ? 0 : 1; });
    // Check functions read the members live, so they always reflect the latest handler call.
    commands.SetCheck(ID_KNOB_PULL, [w] { return w->knobPulls != 0; });
    commands.SetCheck(ID_KNOB_PUSH, [w] { return w->knobPulls == 0; });
    commands.SetCheck(ID_MIRROR_FLIP, [w] { return w->mirrorFlip != 0; });
    commands.SetCheck(ID_FLIP_BIT2, [w] { return (w->mirrorFlip & 2) != 0; });
    commands.SetCheck(ID_ALTERNATE_DIRECTIONS, [w] { return w->alternateDirections != 0; });

    for (int id : {ID_NOISE_HIGH, ID_NOISE_MEDIUM, ID_NOISE_LOW}) {
        // Each noise command stores its threshold as a float; its check comes from the same rule
        // functions.
        dlg.SetCommandHandler(id, [w, id] { w->snThreshold = float(NoiseThresholdOf(id)); });
        commands.SetCheck(id, [w, id] { return NoiseItemChecked(id, w->snThreshold); });
    }

    for (int id : {ID_UPDATE_NEVER, ID_UPDATE_EVERY_TIME, ID_UPDATE_DAILY, ID_UPDATE_5_DAYS, ID_UPDATE_10_DAYS,
                   ID_UPDATE_30_DAYS}) {
        dlg.SetCommandHandler(id, [id] { WriteUpdateInterval(id); });
        commands.SetCheck(id, [id] {
            Profile profile(kProgramName);
            // The stored interval is read on every evaluation, defaulting to 5, which checks the
            // 5-day item.
            return CheckedUpdateIntervalCommand(profile.GetInt("UpdateInterval", 5)) == id;
        });
    }
    dlg.SetCommandHandler(ID_CHECK_UPDATES_NOW, [w] { OnCheckUpdatesNow(*w); });

    // Only ids whose action exists are made checkable; ID_FLIP_BIT2 is not among them.
    for (int id : {ID_KNOB_PULL, ID_KNOB_PUSH, ID_MIRROR_FLIP, ID_ALTERNATE_DIRECTIONS, ID_NOISE_HIGH, ID_NOISE_MEDIUM,
                   ID_NOISE_LOW, ID_UPDATE_NEVER, ID_UPDATE_EVERY_TIME, ID_UPDATE_DAILY, ID_UPDATE_5_DAYS,
                   ID_UPDATE_10_DAYS, ID_UPDATE_30_DAYS})
        if (QAction* a = commands.Action(id))
            a->setCheckable(true);

    for (int id : {ID_ABOUT, IDM_ABOUTBOX})
        dlg.SetCommandHandler(id, [w] {
            // A modal About window lives on the stack; DoModal blocks until it closes.
            CLogo about(w->Widget());
            about.DoModal();
        });
    dlg.SetCommandHandler(ID_HELP_CONTENTS, [w] { OpenHelpFile(ExecutableFolder(), kProgramName, w->Widget()); });
    dlg.SetCommandHandler(ID_LAUNCH_TRACKER, [w] {
        // A failed start shows a timed message instead of an error dialog.
        if (!LaunchTracker(ExecutableFolder()))
            w->ShowTimedMessage("Quarvex", "Zephane not installed", 5000);
    });

    // With the custom policy the view emits viewport coordinates, which are mapped to global ones
    // for exec.
    dlg.List()->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(dlg.List(), &QWidget::customContextMenuRequested, dlg.Widget(), [w](const QPoint& pos) {
        OnContextMenu(*w, w->List()->viewport()->mapToGlobal(pos));
    });
}
