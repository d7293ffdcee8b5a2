/*
 * Builds and runs the main window: a button column, a file list backed by ImageListModel, a menu
 * bar, and a window menu that stays hidden until start. The constructor creates the controls and
 * menus and routes every button, menu item and window message through one CommandTable and one
 * WindowMessageMap. It then installs the other units' command groups and a SettingsTable that
 * binds profile keys to members. DoModal runs OnInitDialog (hooks, settings, columns, real-time
 * link) before the window loop. Closing takes two steps: OnClose writes the settings and sets
 * g_ExitRequested, and only after that does OnCancel end the dialog.
 */
#include "analysis/brellin_dlg.h"

#include "analysis/app_context.h"
#include "analysis/app_globals.h"
#include "analysis/auto_open.h"
#include "analysis/command_ids.h"
#include "analysis/drag_drop.h"
#include "analysis/file_operations.h"
#include "analysis/image_list_model.h"
#include "analysis/link_message.h"
#include "analysis/list_header.h"
#include "analysis/map_commands.h"
#include "analysis/menu_commands.h"
#include "analysis/optics_commands.h"
#include "analysis/realtime_dlg.h"
#include "analysis/view_commands.h"
#include "engine/image/c_number.h"
#include "engine/image/interpolation.h"
#include "engine/image/numeric_helpers.h"
#include "engine/image/user_messages.h"
#include "engine/measure/engine_hooks.h"
#include "platform/desktop/endpoint_adapter.h"
#include "platform/desktop/message_pump.h"
#include "platform/desktop/user_message_queue.h"
#include "platform/desktop/window_loop.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "platform/feedback/operation_guard.h"
#include "platform/profile/profile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <sstream>

namespace {

// Where the 3-D renderer's runtime can be obtained, offered when its root object cannot be made.
constexpr const char* kDirect3DDownloadPage = "https://www.microsoft.com/en-us/download/details.aspx?id=35";

// An empty caption becomes the program name; only the Error kind gets the error icon, and every
// other kind gets the information icon.
void ShowEngineMessage(const std::string& caption, const std::string& text, UserMessageKind kind)
{
    ShowMessage(caption.empty() ? std::string(kProgramName) : caption, text, MsgButtons::Ok,
                kind == UserMessageKind::Error ? MsgIcon::Error : MsgIcon::Information);
}

}  // namespace

CBrellinDlg::CBrellinDlg(QWidget* parent) : QDialog(parent)
{
    // The real-time link hands camera events back to this window's HandleCameraEvent.
    realTime_ = std::make_unique<RealTimeLink>([this](WParam w, LParam l) { HandleCameraEvent(w, l); });
    // Every button, action and message handler below is registered in this table, so it must exist
    // before CreateControls binds anything.
    commands_ = new CommandTable(this);
    // Every command runs under the long-loop guard: none starts inside a running one.
    commands_->SetRunner([](const CommandTable::Handler& handler) {
        // While a long run holds the guard, the runner returns false and the handler is skipped,
        // not queued for later.
        CommandGuard guard;
        if (!guard)
            return false;  // a long run is in progress
        handler();
        return true;
    });
    // A top-level window with minimise, maximise and close buttons instead of a plain dialog
    // frame.
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    CreateControls();
    CreateMenus();
    // The smallest window keeps the button column whole, with a strip of the list beside it.
    {
        // With a button margin of 12 and the list's left edge at 122, the minimum width is 122 +
        // 10 + 96 = 228; the minimum height covers the menu bar and the Charts button plus one
        // margin.
        const QRect charts = Button(IDC_CHARTS)->geometry();
        const int margin = Button(IDC_OPEN)->geometry().left();
        setMinimumSize(list_->geometry().left() + 10 + 8 * margin,
                       menuBar_->sizeHint().height() + charts.bottom() + 1 + margin);
    }
    messages_ = new WindowMessageMap(this);
    // Refreshes the status at once; the timer started in OnInitDialog does the same every 400 ms.
    messages_->On(WM_UPDATE_STATUS, [this](WParam, LParam) -> LResult {
        OnUpdateStatus();
        return 0;
    });
    // Redraws the columns after a drop of files; returns 1.
    messages_->On(WM_FILES_DROPPED, [this](WParam, LParam) -> LResult {
        RedrawColumns(false, false);
        return 1;
    });
    // Handled with no effect, returning 0.
    messages_->On(WM_NOOP, [](WParam, LParam) -> LResult { return 0; });
    // Command messages that arrive as window messages go through the same table, with its rules
    // and guard.
    commands_->BindMessages(*messages_);
    // Data blocks sent to the main window are taken and not used.
    messages_->On(WM_COPYDATA, [](WParam, LParam) -> LResult { return 0; });
    // Other programs of the user find the window by its title (it follows later changes) and may
    // send it command messages, which run as the menus run them, and data blocks.
    endpoint_ = new FindableWindow(this, windowTitle());

    // Several ids share one handler: the menu items and their button twins run the same code, and
    // the window menu's pixel-scale item opens the default image properties.
    SetCommandHandler(ID_OPEN, [this] { OnClickedOpen(); });
    SetCommandHandler(ID_ADD_MORE_IMAGES, [this] { OnClickedOpen(); });
    SetCommandHandler(IDC_OPEN, [this] { OnClickedOpen(); });
    SetCommandHandler(ID_REMOVE, [this] { OnClickedRemove(); });
    SetCommandHandler(IDC_REMOVE, [this] { OnClickedRemove(); });
    SetCommandHandler(ID_CHECK_ALL, [this] { OnCheckAll(); });
    SetCommandHandler(ID_UNCHECK_ALL, [this] { OnUncheckAll(); });
    SetCommandHandler(ID_CHECK_HIGHLIGHTED, [this] { OnCheckHighlighted(); });
    SetCommandHandler(ID_UNCHECK_HIGHLIGHTED, [this] { OnUncheckHighlighted(); });
    SetCommandHandler(ID_USE_CHECKBOXES, [this] { OnUseCheckboxes(); });
    SetCommandHandler(ID_DISPLAY_COLUMNS, [this] { OnDisplayColumns(); });
    SetCommandHandler(ID_DISPLAY_COLUMNS_2, [this] { OnDisplayColumns(); });
    SetCommandHandler(IDC_IN_ARCSECS, [this] { OnClickedInArcsecs(); });
    SetCommandHandler(ID_EXIT, [this] { close(); });
    SetCommandHandler(ID_MEASURE_ALL, [this] { OnClickedMeasureAll(); });
    SetCommandHandler(IDC_MEASURE, [this] { OnClickedMeasureAll(); });
    SetCommandHandler(IDC_REDUCE, [this] { ReductionDlg(); });
    SetCommandHandler(ID_DEFAULT_IMAGE_PROPERTIES, [this] { OnDefaultImageProperties(); });
    SetCommandHandler(IDM_SET_PIXEL_SCALE, [this] { OnDefaultImageProperties(); });
    // Sent through OnSysCommand, which also writes the setting at once.
    SetCommandHandler(IDM_USE_CHECKBOXES, [this] { OnSysCommand(IDM_USE_CHECKBOXES); });
    // The settings table is built last, and OnInitDialog relies on it when it calls ReadSettings.
    InitCommandRules();
    InitRealTimeCommands();
    InstallAutoOpen(*this);
    InstallFileCommands(*this);
    InstallLinkCommand(*this);
    InstallMenuCommands(*this);
    InstallOpticsCommands(*this);
    InstallViewCommands(*this);
    InstallMapCommands(*this);
    InitSettingsTable();
}

void CBrellinDlg::InitCommandRules()
{
    // Commands on the marked rows, and commands on the list's rows.
    const auto marked = [this] { return CountMarkedItems() > 0; };
    const auto rows = [this] { return model_->rowCount() > 0; };
    // These need at least one marked row; the next group needs only a non-empty list.
    for (int id : {ID_VIEW, ID_REMOVE, ID_MOVE_TO_FOLDER, ID_COPY_TO_FOLDER, ID_CURVATURE_MAP, ID_3D_PLOT, ID_VIEW_STARS,
                   ID_VIEW_HEADER, 32918})
        commands_->SetRule(id, marked);
    for (int id : {ID_MEASURE_ALL, ID_CHECK_ALL, ID_UNCHECK_ALL, ID_COPY_REPORT, ID_CHARTS})
        commands_->SetRule(id, rows);
    // Both checkbox items, in the menu bar and in the window menu, take their tick from
    // useCheckboxes.
    for (int id : {ID_USE_CHECKBOXES, IDM_USE_CHECKBOXES})
        commands_->SetCheck(id, [this] { return useCheckboxes != 0; });
}

void CBrellinDlg::InitSettingsTable()
{
    // Read in this order by OnInitDialog; "Columns", "Column Size" and "Window Position" are read
    // later, by GetWindowSettings.
    AppContext& app = TheAppContext();
    // Each entry binds a profile key, a default text and a member. None of the ReadOnly keys
    // appears in the write order below, and the WriteOnly keys are read one by one by
    // GetWindowSettings.
    SettingsTable& t = settings_;
    // After it is read, the level is also handed on through SetSaturationLevel.
    t.Add("Imager Saturation Level", "45000", app.saturationLevel).ReadOnly().AfterRead([&app] {
        SetSaturationLevel(app.saturationLevel);
    });
    t.Add("Sensor Type", "Monochrome", app.sensorType).ReadOnly();
    t.Add("Imager Pixel Scale", "-1", defaultScale).ReadOnly();
    t.Add("Collimation Knob Pulls", "1", knobPulls);
    t.Add("Mirror Flip", "0", mirrorFlip);
    t.Add("Alternate Directions", "0", alternateDirections);
    t.Add("Sort By", "1", sortColumn);
    t.Add("Sort Reverse", "0", sortReverse);
    t.Add("Dark Frame", "", darkFramePath);
    t.Add("Reduction", "0", reduction);
    t.Add("In Arcseconds", "1", inArcsecs);
    // Written at once by the window-menu toggle alone.
    t.Add("Use Checkboxes", "0", useCheckboxes, SettingsTable::Format::Flag).ReadOnly();
    // The real-time cycle averages one to five images.
    t.Add("Images to Average", "1", imagesToAverage).WriteAs("Images To Average").AfterRead([this] {
        // Read as "Images to Average" and written as "Images To Average". A stored 0 becomes 1 and
        // 9 becomes 5.
        imagesToAverage = std::clamp(imagesToAverage, 1, 5);
    });
    t.Add("Current Folder", "", g_CurrentFolder);
    t.Add("Monitor Folder", "", monitorFolder);
    t.Add("Monitor Auto Delete", "0", monitorAutoDelete);
    t.Add("Camera Software", "0", cameraSoftware);
    t.Add("SN Threshold", "0.1", snThreshold);
    // Custom entries parse and produce their own text through columnLayout.
    t.AddCustom("Columns", "", [this](const std::string& text) { columnLayout.LoadColumns(text); },
                [this] { return columnLayout.ColumnsText(); })
        .WriteOnly();
    t.AddCustom("Column Size", "", [this](const std::string& text) { columnLayout.LoadColumnSizes(text); },
                [this] { return columnLayout.ColumnSizesText(); })
        .WriteOnly();
    // Stored as "left top width height", for example "100 50 800 600"; RestoreWindowPosition
    // parses it back.
    t.AddCustom("Window Position", "", [this](const std::string& text) { RestoreWindowPosition(text); },
                [this] { return CFormat("%d %d %d %d", x(), y(), width(), height()); })
        .WriteOnly();
    // Profile keys are written in this order.
    t.SetWriteOrder({"Window Position", "Columns", "Column Size", "SN Threshold", "Camera Software",
                     "Images To Average", "Collimation Knob Pulls", "Alternate Directions", "Mirror Flip", "Sort By",
                     "Sort Reverse", "Dark Frame", "Reduction", "In Arcseconds", "Current Folder", "Monitor Folder",
                     "Monitor Auto Delete"});
}

CBrellinDlg::~CBrellinDlg()
{
    // The real-time link is released first; then the pump window and hook set in OnInitDialog are
    // cleared, so nothing pumps through this window once it is gone.
    realTime_.reset();
    SetPumpWindow(nullptr);
    SetMessagePumpHook(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Controls and menus

void CBrellinDlg::CreateControls()
{
    // The client area holds every control; OnSize places it below the menu bar.
    client_ = new QWidget(this);
    const QFontMetrics fm(font());
    // Dialog units from the font: the average width of the 52 letters, and the line height.
    const int bx = std::max((fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) + 26) / 52, 1);
    const int by = std::max(fm.height(), 1);
    // Dialog units to pixels: x and width in quarters of bx, y and height in eighths of by. With
    // bx 7 and by 16, dlu(6, 13, 50, 17) gives (10, 26, 87, 34).
    auto dlu = [bx, by](int x, int y, int w, int h) { return QRect(x * bx / 4, y * by / 8, w * bx / 4, h * by / 8); };

    auto button = [&](int id, const char* text, QRect r) {
        auto* b = new QPushButton(QString::fromUtf8(text), client_);
        // No button becomes the default, so Enter presses none of them.
        b->setAutoDefault(false);
        b->setGeometry(r);
        // A click runs through the command table, which applies the enable rule and the command
        // guard.
        commands_->Bind(b, id);
        return b;
    };
    autoOpenCheck_ = new QCheckBox(QStringLiteral("AutoOpen..."), client_);
    // Up to the progress bar, so that the text keeps its dots at the default font.
    autoOpenCheck_->setGeometry(dlu(6, 2, 55, 10));
    // The AutoOpen check box is also bound by id; InstallAutoOpen supplies its handler.
    commands_->Bind(autoOpenCheck_, IDC_AUTOOPEN);
    progress_ = new QProgressBar(client_);
    progress_->setGeometry(dlu(62, 4, 456, 6));
    progress_->setTextVisible(false);
    button(IDC_OPEN, "&Open...", dlu(6, 13, 50, 17));

    // The list takes dropped files (files only) and drags its selected rows out as files.
    auto* dropList = new CDropTargetListCtrl(client_);
    dropList->SetDropMode(kDropAcceptFiles, std::string(), nullptr);
    list_ = dropList;
    list_->setObjectName(QStringLiteral("list"));
    list_->setGeometry(dlu(61, 13, 457, 278));
    // The list owns the model, so the model goes when the list does.
    model_ = new ImageListModel(list_);
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Sorting is done by OnHeaderClick rather than by the view.
    list_->setSortingEnabled(false);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    // Row height is the font's line height plus 4 pixels.
    list_->verticalHeader()->setDefaultSectionSize(fm.height() + 4);
    // The list uses its own header class, installed before the header settings below so they apply
    // to it.
    list_->setHorizontalHeader(new ListHeader(list_));
    list_->horizontalHeader()->setSectionsClickable(true);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->horizontalHeader()->setStretchLastSection(false);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // This window filters the list's events.
    list_->installEventFilter(this);
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { OnHeaderClick(c); });
    // Selection changes, inserted or removed rows and check changes all set the same flag.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged = 1; });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { selectionChanged = 1; });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { selectionChanged = 1; });
    // A row that leaves the list takes a failed read still held back along: no run reads it any
    // more. A reported failure stays reported, so that the row, added again, is not reported again.
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int last) {
        // The range is inclusive, so removing rows 3 to 5 forgets the held-back reads of three
        // paths.
        for (int row = first; row <= last; ++row)
            if (const ImageProp* p = model_->Prop(row))
                failedReads.ForgetHeldBack(p->fullPath);
    });
    // A change of a row's check box counts as a selection change.
    model_->onCheckChanged = [this](int) { selectionChanged = 1; };

    button(IDC_REMOVE, "&Remove", dlu(6, 34, 50, 17));
    reduceCheck_ = new QCheckBox(QStringLiteral("Re&duce..."), client_);
    reduceCheck_->setGeometry(dlu(6, 60, 49, 10));
    // Clicks run as commands, so the enable rule and the command guard apply to them.
    connect(reduceCheck_, &QCheckBox::clicked, this, [this] { OnCommand(IDC_REDUCE); });
    arcsecsCheck_ = new QCheckBox(QStringLiteral("In &Arcsecs"), client_);
    arcsecsCheck_->setGeometry(dlu(6, 73, 48, 10));
    connect(arcsecsCheck_, &QCheckBox::clicked, this, [this] { OnCommand(IDC_IN_ARCSECS); });
    button(IDC_MEASURE, "&Measure All", dlu(6, 88, 50, 17));
    auto* selected = new QLabel(QStringLiteral("Selected:"), client_);
    selected->setGeometry(dlu(6, 115, 52, 10));
    statusEdit_ = new QLineEdit(client_);
    statusEdit_->setReadOnly(true);
    statusEdit_->setAlignment(Qt::AlignCenter);
    statusEdit_->setFocusPolicy(Qt::NoFocus);
    statusEdit_->setGeometry(dlu(6, 127, 50, 16));
    button(IDC_VIEW, "Vie&w...", dlu(6, 151, 50, 17));
    button(IDC_CURVATURE, "Curva&ture...", dlu(6, 173, 50, 17));
    button(IDC_3D_PLOT, "&3-D Plot...", dlu(6, 195, 50, 17));
    button(IDC_CHARTS, "Charts...", dlu(6, 217, 50, 17));
    // Created with an empty rectangle and hidden, so their ids have a button in the table that
    // never shows.
    button(IDC_COPY, "&Copy Selected...", QRect())->hide();
    button(IDC_MOVE, "Mo&ve Selected...", QRect())->hide();
    button(IDC_REPORT, "Copy Re&port", QRect())->hide();

    // The client size leaves a 6-unit margin to the right of and below the list; this is its size
    // until OnSize lays it out.
    const QRect listRect = dlu(61, 13, 457, 278);
    client_->resize(listRect.right() + 1 + 6 * bx / 4, listRect.bottom() + 1 + 6 * by / 8);
}

QAction* CBrellinDlg::AddCommand(QMenu* menu, const QString& text, int id)
{
    // Text after a tab is the shortcut: "View\tCtrl-Enter" gives the label "View" and the key
    // "Ctrl+Return", and "Curvature Map\tCtrl-2" gives "Ctrl+2", because each '-' becomes '+'.
    QString label = text;
    QString accel;
    const qsizetype tab = text.indexOf(u'\t');
    if (tab >= 0) {
        label = text.left(tab);
        accel = text.mid(tab + 1);
    }
    QAction* action = menu->addAction(label);
    action->setData(id);
    if (!accel.isEmpty())
        action->setShortcut(QKeySequence(QString(accel).replace(QStringLiteral("Ctrl-Enter"), QStringLiteral("Ctrl+Return"))
                                             .replace(u'-', u'+')));
    // A shortcut acts only while this window is active.
    action->setShortcutContext(Qt::WindowShortcut);
    // The returned action is the bound one, so callers can make it checkable.
    return commands_->Bind(action, id);
}

void CBrellinDlg::CreateMenus()
{
    // The menu bar is a child widget that OnSize places at the top.
    menuBar_ = new QMenuBar(this);
    auto popup = [this](const char* title) {
        QMenu* m = menuBar_->addMenu(QString::fromUtf8(title));
        return m;
    };
    fileMenu_ = popup("File");
    AddCommand(fileMenu_, QStringLiteral("Open..."), ID_OPEN);
    AddCommand(fileMenu_, QStringLiteral("AutoOpen..."), ID_AUTOOPEN);
    AddCommand(fileMenu_, QStringLiteral("Copy Report to Clipboard"), ID_COPY_REPORT);
    fileMenu_->addSeparator();
    // The named separator marks where FillRecentFiles inserts the recent entries, between the two
    // separators.
    fileMenu_->addSeparator()->setObjectName(QStringLiteral("recentEnd"));
    AddCommand(fileMenu_, QStringLiteral("Exit"), ID_EXIT);

    QMenu* images = popup("Images");
    AddCommand(images, QStringLiteral("View\tCtrl-Enter"), ID_VIEW);
    AddCommand(images, QStringLiteral("View Stars..."), ID_VIEW_STARS);
    AddCommand(images, QStringLiteral("View Image Header..."), ID_VIEW_HEADER);
    AddCommand(images, QStringLiteral("&Remove"), ID_REMOVE);
    AddCommand(images, QStringLiteral("Mo&ve to Folder..."), ID_MOVE_TO_FOLDER);
    AddCommand(images, QStringLiteral("&Copy to Folder...\tCtrl-C"), ID_COPY_TO_FOLDER);
    images->addSeparator();
    AddCommand(images, QStringLiteral("Chec&k All\tCtrl-A"), ID_CHECK_ALL);
    AddCommand(images, QStringLiteral("&Uncheck All"), ID_UNCHECK_ALL);

    QMenu* analysis = popup("Analysis");
    AddCommand(analysis, QStringLiteral("&Measure All\tCtrl-M"), ID_MEASURE_ALL);
    AddCommand(analysis, QStringLiteral("Curvature Ma&p\tCtrl-2"), ID_CURVATURE_MAP);
    AddCommand(analysis, QStringLiteral("&3-D Plot\tCtrl-3"), ID_3D_PLOT);
    AddCommand(analysis, QStringLiteral("Charts..."), ID_CHARTS);

    QMenu* realTime = popup("Real-Time");
    AddCommand(realTime, QStringLiteral("Curvature Ma&p...\tCtrl-R"), ID_REALTIME_MAP);
    AddCommand(realTime, QStringLiteral("&3-D Curvature Plot..."), ID_REALTIME_3D);
    AddCommand(realTime, QStringLiteral("Collimation Viewer..."), ID_COLLIMATION_VIEWER);
    QMenu* average = realTime->addMenu(QStringLiteral("Images to &Average"));
    AddCommand(average, QStringLiteral("1"), ID_AVERAGE_1);
    AddCommand(average, QStringLiteral("2"), ID_AVERAGE_2);
    AddCommand(average, QStringLiteral("3"), ID_AVERAGE_3);
    AddCommand(average, QStringLiteral("4"), ID_AVERAGE_4);
    AddCommand(average, QStringLiteral("5"), ID_AVERAGE_5);
    realTime->addSeparator();
    AddCommand(realTime, QStringLiteral("&Zephane..."), ID_LAUNCH_TRACKER);

    QMenu* settings = popup("Settings");
    AddCommand(settings, QStringLiteral("Default Image Properties..."), ID_DEFAULT_IMAGE_PROPERTIES);
    AddCommand(settings, QStringLiteral("Display Columns..."), ID_DISPLAY_COLUMNS);
    QMenu* camera = settings->addMenu(QStringLiteral("Camera Control Software"));
    AddCommand(camera, QStringLiteral("CCDSoft"), ID_CCDSOFT);
    AddCommand(camera, QStringLiteral("MaxIm DL"), ID_MAXIM);
    AddCommand(camera, QStringLiteral("Generic..."), ID_GENERIC);
    AddCommand(settings, QStringLiteral("Use Checkboxes"), ID_USE_CHECKBOXES)->setCheckable(true);
    QMenu* screws = settings->addMenu(QStringLiteral("Collimation Screw Direction"));
    AddCommand(screws, QStringLiteral("Clock-Wise = Pull (Default)"), ID_KNOB_PULL);
    AddCommand(screws, QStringLiteral("Clock-Wise = Push"), ID_KNOB_PUSH);
    AddCommand(screws, QStringLiteral("Mirror Flip"), ID_MIRROR_FLIP);
    AddCommand(screws, QStringLiteral("Alternate In and Out"), ID_ALTERNATE_DIRECTIONS);
    QMenu* noise = settings->addMenu(QStringLiteral("Noise Threshold"));
    AddCommand(noise, QStringLiteral("High"), ID_NOISE_HIGH);
    AddCommand(noise, QStringLiteral("Medium"), ID_NOISE_MEDIUM);
    AddCommand(noise, QStringLiteral("Low"), ID_NOISE_LOW);

    QMenu* help = popup("Help");
    AddCommand(help, QStringLiteral("Quarvex Help"), ID_HELP_CONTENTS);
    QMenu* updates = help->addMenu(QStringLiteral("Check for &Updates"));
    AddCommand(updates, QStringLiteral("Now!"), ID_CHECK_UPDATES_NOW);
    updates->addSeparator();
    AddCommand(updates, QStringLiteral("Never"), ID_UPDATE_NEVER);
    AddCommand(updates, QStringLiteral("Every Time"), ID_UPDATE_EVERY_TIME);
    AddCommand(updates, QStringLiteral("Once a Day"), ID_UPDATE_DAILY);
    AddCommand(updates, QStringLiteral("Every 5 Days"), ID_UPDATE_5_DAYS);
    AddCommand(updates, QStringLiteral("Every 10 Days"), ID_UPDATE_10_DAYS);
    AddCommand(updates, QStringLiteral("Every 30 Days"), ID_UPDATE_30_DAYS);
    AddCommand(help, QStringLiteral("About Quarvex..."), ID_ABOUT);

    // The commands of the window's own menu (a system menu elsewhere), filled by OnInitDialog.
    windowMenu_ = popup("Window");
    // Hidden until OnInitDialog fills it.
    windowMenu_->menuAction()->setVisible(false);

    // findChildren searches recursively, so the submenus get the same update and reset too.
    for (QMenu* m : menuBar_->findChildren<QMenu*>()) {
        connect(m, &QMenu::aboutToShow, this, [this, m] { UpdateMenuItems(m); });
        // What the menu showed disabled was true when it opened; the accelerators of its items
        // decide again when they are pressed (OnCommand).
        connect(m, &QMenu::aboutToHide, this, [this, m] { commands_->ResetMenu(m); });
    }
    // The recent entries are rebuilt each time the File menu opens, so they follow the list at
    // that moment.
    connect(fileMenu_, &QMenu::aboutToShow, this, [this] { FillRecentFiles(fileMenu_); });

    // Ctrl with either Enter key views.
    Action(ID_VIEW)->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    // Sets the actions' first enable states before any menu opens.
    commands_->ResetActions();
}

void CBrellinDlg::FillRecentFiles(QMenu* menu)
{
    // Earlier entries carry the "recent" property, so each opening replaces the last set rather
    // than adding to it.
    for (QAction* a : menu->actions())
        if (a->property("recent").toBool()) {
            menu->removeAction(a);
            a->deleteLater();
        }
    QAction* before = menu->findChild<QAction*>(QStringLiteral("recentEnd"));
    const auto& files = TheAppContext().RecentFiles();
    for (size_t i = 0; i < files.size(); ++i) {
        // Numbered from 1 with a mnemonic: the first entry reads "&1 " followed by its path.
        auto* a = new QAction(CFormat("&%d ", int(i + 1)).c_str() + QString::fromStdString(files[i]), menu);
        a->setProperty("recent", true);
        // The path is copied into the handler, so the entry opens the file it showed even after
        // the list changes.
        const std::string path = files[i];
        connect(a, &QAction::triggered, this, [path] { TheAppContext().OpenDocumentFile(path); });
        menu->insertAction(before, a);
    }
}

void CBrellinDlg::UpdateMenuItems(QMenu* menu) { commands_->UpdateMenu(menu); }

void CBrellinDlg::SetCommandHandler(int id, std::function<void()> handler) { commands_->Set(id, std::move(handler)); }

bool CBrellinDlg::HasCommand(int id) const { return commands_->Has(id); }

// No handler, or disabled now: an accelerator runs only what its menu item would offer; and no
// command starts while a long run is in progress.
void CBrellinDlg::OnCommand(int id) { commands_->Run(id); }

// Null when the id has no button or the widget is not a push button.
QPushButton* CBrellinDlg::Button(int id) const { return qobject_cast<QPushButton*>(commands_->Button(id)); }

QAction* CBrellinDlg::Action(int id) const { return commands_->Action(id); }

void CBrellinDlg::EnableControl(int id, bool enable) { commands_->EnableButton(id, enable); }

// ---------------------------------------------------------------------------------------------
// Start, settings, size, close

int CBrellinDlg::DoModal()
{
    // A request to exit made during setup, such as the 3-D runtime question, skips the window
    // loop.
    OnInitDialog();
    if (g_ExitRequested)
        return QDialog::Rejected;
    // The views beside the main window stay usable while it runs.
    return RunMainWindowLoop(*this);
}

bool CBrellinDlg::OnInitDialog()
{
    const char* step = "Enter";
    // Each stage sets step before it runs, so step names the stage reached.
    RunGuarded("Brellin::OnInitDialog", step, [&] {
        // Engine messages are shown as message boxes for as long as this window runs.
        SetUserMessageHook(&ShowEngineMessage);
        QueueUserMessagesToThisThread();
        SetPumpWindow(this);
        // Star detection keeps the window alive through the same pump.
        SetMessagePumpHook([] { ::PumpWithMenuDisabled(); });
        step = "Initialize";
        statusTimer_ = new QTimer(this);
        connect(statusTimer_, &QTimer::timeout, this, [this] { OnUpdateStatus(); });
        // The status is refreshed every 400 ms for as long as the window lives.
        statusTimer_->start(400);
        // Reset before ReadSettings, which replaces it with the stored value clamped to 1..5.
        imagesToAverage = 1;
        needCurvature = 0;

        // The square-root table and the interpolation kernel are set up before any measuring can
        // run.
        BuildSqrtTable();
        SetInterpolationKernel(3);

        // Going through an empty range and then 0..1 leaves the bar idle at zero.
        progress_->setRange(0, 0);
        progress_->setValue(0);
        progress_->setRange(0, 1);  // a 0..0 range would show a busy bar

        step = "TimedMessage";
        timedMessage.Create(windowIcon());

        columnFractionsValid = 0;
        selectionChanged = 1;

        step = "Start DirectX";
        AppContext& app = TheAppContext();
        // The 3-D root is made once; it may already exist, or the services may offer no factory.
        if (!app.direct3D && app.services.createDirect3D)
            app.direct3D = app.services.createDirect3D();
        step = "After DirectX";
        {
            Profile profile(kProgramName);
            // The question appears only while the profile has no "DirectX Version" entry. The
            // Write below always stores a non-empty value, so the question is asked at most once
            // per profile.
            if (!app.direct3D && profile.Get("DirectX Version", "").empty()) {
                const std::string text = std::string("Quarvex requires Microsoft DirectX Version 8.x or greater for 3-D display") +
                                         "\r\nPlease, download and install the correct version from Microsoft:\r\n\r\n" +
                                         kDirect3DDownloadPage + "\r\n\r\nDo you want to exit Quarvex and install now?";
                // Yes opens the download page, sets the exit flag and closes the window; No and
                // Cancel both carry on without 3-D.
                if (ShowMessage("Quarvex", text, MsgButtons::YesNoCancel, MsgIcon::Warning, this) == MsgAnswer::Yes) {
                    GetFeedback().OpenWithDesktop(kDirect3DDownloadPage);
                    g_ExitRequested = 1;
                    // With the flag set, OnCancel rejects the dialog; returning here skips the
                    // rest of setup.
                    OnCancel();
                    return;
                }
            }
            step = "GetProfile";
            profile.Write("DirectX Version", app.direct3D ? "8.0+" : "Incompatible");
        }
        // Reads every entry of the settings table except the WriteOnly ones.
        ReadSettings();
        // Cleared after the read, whatever scale was stored.
        defaultScaleAccepted = 0;

        // The title follows the version text; the findable endpoint follows the title.
        setWindowTitle(QString::fromStdString("Quarvex " + app.versionText));
        step = "SetWindowText";

        // The window-menu items: "Use Checkboxes", "Set Pixel Scale..." and the About item.
        windowMenu_->clear();
        // Bound by id, so these items run the same handlers as their menu-bar twins.
        QAction* check = commands_->Bind(windowMenu_->addAction(QStringLiteral("Use Checkboxes")), IDM_USE_CHECKBOXES);
        check->setCheckable(true);
        check->setChecked(useCheckboxes != 0);
        commands_->Bind(windowMenu_->addAction(QStringLiteral("Set Pixel Scale...")), IDM_SET_PIXEL_SCALE);
        commands_->Bind(windowMenu_->addAction(QStringLiteral("&About Quarvex...")), IDM_ABOUTBOX);
        windowMenu_->menuAction()->setVisible(true);
        step = "Done SystemMenu";

        step = "InitList";
        // The model shows check boxes only when the stored setting asks for them.
        model_->SetCheckboxes(useCheckboxes != 0);

        step = "InitColumns";
        // Every element of kDefaultColumns except the last one; GetWindowSettings may then replace
        // the set with the stored columns.
        shownColumns.assign(std::begin(kDefaultColumns), std::end(kDefaultColumns) - 1);
        step = "GetWindowSettings";
        GetWindowSettings();

        step = "RedrawColumns";
        // The columns are drawn once the stored layout and window size are in place.
        RedrawColumns(true, true);

        step = "GetHeader";
        SetSortHeaderImage();

        // Without its windows on the desktop the live road and the commands of other programs stop
        // working: the user is told why, once.
        ReportUnfindableOnce(*endpoint_, [this](const QString& text) {
            ShowMessage(kProgramName, text.toStdString(), MsgButtons::Ok, MsgIcon::Warning, this);
        });
        step = "Create REALTIME";
        realTime_->CreateWindow();
        // A watch of the monitor folder starts here only when cameraSoftware is 2.
        if (cameraSoftware == 2)
            realTime_->StartFolderWatch(monitorFolder);

        // Moves the members just read into the check boxes and the status field.
        UpdateData(false);
    });
    // Always true, even when a stage failed or exit was asked for.
    return true;
}

void CBrellinDlg::ReadSettings()
{
    Profile profile(kProgramName);
    // Reads every entry of the settings table except the WriteOnly ones.
    settings_.Read(profile);
}

void CBrellinDlg::GetWindowSettings()
{
    const char* step = "Enter";
    RunGuarded("GetWindowSettings", step, [&] {
        Profile profile(kProgramName);
        // Read in this order: columns, then sizes, then the sort column is clamped, and last the
        // window position, whose resize runs OnSize.
        settings_.ReadOne(profile, "Columns");
        settings_.ReadOne(profile, "Column Size");
        // The sort column is a display index into the shown columns.
        columnLayout.ClampSortColumn();
        settings_.ReadOne(profile, "Window Position");
    });
}

void CBrellinDlg::RestoreWindowPosition(const std::string& position)
{
    // With no stored position, the window keeps the place and size it has.
    if (position.empty())
        return;
    // Four whitespace-separated numbers; the fields are read into strings and converted with
    // CAtoi.
    std::istringstream in(position);
    std::string l, t, w, h;
    in >> l >> t >> w >> h;
    const int left = CAtoi(l), top = CAtoi(t), width = CAtoi(w), height = CAtoi(h);
    // Without a primary screen, a 1024 by 768 screen is assumed.
    QSize screen(1024, 768);
    QRect available(QPoint(0, 0), screen);
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        screen = s->geometry().size();
        available = s->availableGeometry();
    }
    // The stored rectangle against the screen rectangle (0, 0, screen width, screen height), in 64
    // bits: a stored size near INT_MAX must not wrap.
    const bool meets = width > 0 && height > 0 && left < screen.width() && int64_t(left) + width > 0 &&
                       top < screen.height() && int64_t(top) + height > 0;
    // On a 1920 by 1080 screen, "-50 10 800 600" is used because -50 + 800 > 0, but "2000 10 800
    // 600" is not, since 2000 >= 1920. A stored 5000 by 4000 on an available 1920 by 1040 becomes
    // 1920 by 1040.
    if (meets) {
        move(left, top);
        // No larger than the available screen: a stored size of any magnitude costs no more than
        // a window that fills the screen.
        resize(std::min(width, available.width()), std::min(height, available.height()));
    }
}

void CBrellinDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Lays out the children before the stored fractions are dropped.
    OnSize();
    columnFractionsValid = 0;  // the loaded widths are applied once
    // The first size is the one the start's columns are seen at.
    NoteColumnWidths(false);
}

void CBrellinDlg::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    // Only the move of a visible window drops the stored fractions, so moves made during setup
    // keep them.
    if (isVisible())
        columnFractionsValid = 0;
}

void CBrellinDlg::OnSize()
{
    const char* step = "Enter";
    RunGuarded("OnSIze", step, [&] {
        const int menuHeight = menuBar_->sizeHint().height();
        // The menu bar takes its preferred height, and the client area takes the rest, at least 1
        // pixel high.
        menuBar_->setGeometry(0, 0, width(), menuHeight);
        client_->setGeometry(0, menuHeight, width(), std::max(height() - menuHeight, 1));
        const QRect client = client_->rect();
        const QRect listRect = list_->geometry();
        // The list reaches to 10 pixels from the right and bottom edges, at least 1 by 1: a client
        // 800 wide with the list at x 122 gives 800 - 122 - 10 = 668.
        const int w = std::max(client.right() + 1 - listRect.left() - client.left() - 10, 1);
        const int h = std::max(client.bottom() + 1 - client.top() - listRect.top() - 10, 1);
        list_->resize(w, h);
        // The progress bar spans the same width as the list.
        progress_->resize(w, progress_->height());
        if (columnFractionsValid) {
            // The client width of the list at its new size (its viewport follows only later).
            const int listWidth = ListClientWidth(w);
            // Each column gets its stored fraction of the list's client width, so 0.25 of 600
            // gives 150; columns beyond the fraction count keep their widths.
            const int fractions = FractionCount();
            for (int i = 0; i < model_->columnCount() && i < fractions; ++i)
                list_->setColumnWidth(i, int(float(listWidth) * columnFractions[i]));
            list_->viewport()->update();
        }
    });
}

int CBrellinDlg::ListClientWidth(int listWidth) const
{
    // Removes the frame on both sides and, when it shows, the vertical scroll bar; the result is
    // never negative.
    int width = listWidth - 2 * list_->frameWidth();
    if (list_->verticalScrollBar()->isVisible())
        width -= list_->verticalScrollBar()->width();
    return std::max(width, 0);
}

void CBrellinDlg::closeEvent(QCloseEvent* event)
{
    // The close is always refused here; the window ends later through the queued OnCancel.
    event->ignore();
    OnClose();
}

void CBrellinDlg::WriteSettings()
{
    Profile profile(kProgramName);
    settings_.Write(profile);
    profile.Sync();
}

void CBrellinDlg::OnClose()
{
    const char* step = "Enter";
    RunGuarded("OnClose", step, [&] {
        // Settings are written first, so they are saved even if unhooking fails.
        WriteSettings();
        step = "Unhook Maxim";
        HookMaxim(0);
    });
    // Queued, so it runs on this thread after the handler returns; by then the flag set on the
    // next line is in place and OnCancel ends the dialog.
    QMetaObject::invokeMethod(this, [this] { OnCancel(); }, Qt::QueuedConnection);
    g_ExitRequested = 1;
}

void CBrellinDlg::OnCancel()
{
    // Before OnClose has set the flag, nothing happens.
    if (g_ExitRequested)
        QDialog::reject();
}

void CBrellinDlg::reject()
{
    // Esc and the cancel command end the window only once closing has been asked for.
    OnCancel();
}

void CBrellinDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();  // neither closes the window
        return;
    case Qt::Key_A:
        // Ctrl+A runs Check All through the command table, under its rule and guard.
        if (event->modifiers() & Qt::ControlModifier)
            OnCommand(ID_CHECK_ALL);
        break;
    default:
        break;
    }
    // Every other key, and Ctrl+A as well, goes on to the dialog's default handling.
    QDialog::keyPressEvent(event);
}

// Tab never moves focus between controls; false reports that no move happened.
bool CBrellinDlg::focusNextPrevChild(bool) { return false; }

void CBrellinDlg::OnSysCommand(int id)
{
    // The low four bits are masked off, so ids that differ only there choose the same item.
    switch (id & ~0xF) {
    case IDM_USE_CHECKBOXES: {
        useCheckboxes = useCheckboxes ? 0 : 1;
        // Written at once and on its own, because the table's full Write leaves this ReadOnly key
        // out.
        Profile profile(kProgramName);
        settings_.WriteOne(profile, "Use Checkboxes");
        profile.Sync();
        if (QAction* a = Action(IDM_USE_CHECKBOXES))
            a->setChecked(useCheckboxes != 0);
        model_->SetCheckboxes(useCheckboxes != 0);
        selectionChanged = 1;
        break;
    }
    default:
        // Every other item runs the command of its masked id through RunUnchecked.
        commands_->RunUnchecked(id & ~0xF);
        break;
    }
}

// Forwards to the free function, with this window as its argument.
void CBrellinDlg::PumpWithMenuDisabled() { ::PumpWithMenuDisabled(this); }

void CBrellinDlg::UpdateData(bool saveAndValidate)
{
    const char* step = "Enter";
    RunGuarded("doDataExchange", step, [&] {
        if (saveAndValidate) {
            // Controls to members when saving; the else branch copies members to controls and also
            // shows the status text.
            inArcsecs = arcsecsCheck_->isChecked() ? 1 : 0;
            reduction = reduceCheck_->isChecked() ? 1 : 0;
        } else {
            arcsecsCheck_->setChecked(inArcsecs != 0);
            reduceCheck_->setChecked(reduction != 0);
            statusEdit_->setText(statusText);
        }
    });
    // The AutoOpen check box is exchanged after the guarded block, in the same direction as the
    // others.
    if (saveAndValidate)
        autoOpenOn = autoOpenCheck_->isChecked() ? 1 : 0;
    else
        autoOpenCheck_->setChecked(autoOpenOn != 0);
}
