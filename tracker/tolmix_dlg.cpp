// Tolmix's main dialog: controls, layout on every size event, settings, window menu, chart button,
// value label, fast mode and the number of chart points. The camera links are in camera_links.cpp,
// the measurement cycle in measure_cycle.cpp.
#include "tracker/tolmix_dlg.h"

#include "engine/image/c_number.h"
#include "engine/image/interpolation.h"
#include "engine/image/user_messages.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/remote_call_qt.h"
#include "platform/desktop/command_table.h"
#include "platform/desktop/endpoint_adapter.h"
#include "platform/desktop/window_loop.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"
#include "platform/shell/help_file.h"
#include "tracker/chart_ctrl.h"
#include "tracker/command_ids.h"
#include "tracker/m_edit.h"
#include "tracker/scale_dlg.h"
#include "tracker/tolmix_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace tracker {

// Reset to 50 in OnInitDialog, then set from the "Chart Data Points" setting through
// SetChartPoints, which keeps history the same length.
int g_ChartPoints = 50;
int scaleAsked = 0;

namespace {

// Indexed by displayOption; the "RT" and "MOV" entries are not shown as they stand, because
// UpdateValueLabel replaces them with the current chart's name.
const char* const kValueLabels[kDisplayOptionCount] = {"HFD:",     "Peak:",     "Flux:", "Avg(3):",
                                                       "Aspect:",  "Centroid:", "RT",    "MOV"};
// Bounds the "Chart Type" setting and the index into kChartNames; chartType picks its entry.
constexpr int kChartTypeCount = 7;
const char* const kChartNames[kChartTypeCount] = {"None", "FWHM", "Peak", "HFD", "Aspect", "Centroid", "Seeing"};

constexpr QRgb kTextColour = 0xDCDCDC;
constexpr QRgb kBackColour = 0x404040;

// Installed as the engine's message hook in OnInitDialog; an empty caption becomes the program
// name, and every kind other than Error gets the information icon.
void ShowEngineMessage(const std::string& caption, const std::string& text, UserMessageKind kind)
{
    ShowMessage(caption.empty() ? std::string(kProgramName) : caption, text, MsgButtons::Ok,
                kind == UserMessageKind::Error ? MsgIcon::Error : MsgIcon::Information);
}

// Four integers separated by single blanks, each written as an optional sign and digits.
bool ParseFourIntegers(const std::string& text, int values[4])
{
    // Example: "10 20 300 400" gives 10, 20, 300, 400; "10  20 …" fails at the second blank, and
    // "+ 5 …" fails because a sign has no digits.
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != ' ')
                return false;
            ++at;
        }
        const size_t start = at;
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;
        const size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        // At most nine digits, so any accepted number (below 1,000,000,000) fits in an int.
        if (at == digits || at - digits > 9)
            return false;
        // The substring starts at the sign, so "-12" is converted as negative.
        values[i] = CAtoi(text.substr(start, at - start));
    }
    // Any text after the fourth number rejects the whole string.
    return at == text.size();
}

int ChartPointsOrDefault(int n)
{
    // Only multiples of ten from 10 to 5000 are kept; for example 120 stays, while 125 and 5010
    // both become 50.
    return n >= 10 && n <= 5000 && n % 10 == 0 ? n : 50;
}

}  // namespace

// The folder watcher's callback posts WM_CAMERA_EVENT with wParam 2 instead of measuring, so a new
// file reaches OnCameraEvent the same way camera events do.
CTolmixDlg::CTolmixDlg(QWidget* parent)
    : QDialog(parent),
      maximLink(maxim::camera::kConnectValueTracker, &MaximEventParam),
      watch_([this] { PostMessage(this, WM_CAMERA_EVENT, 2, 0); })
{
    // The same title is given to the FindableWindow below; other programs locate the dialog by it.
    setWindowTitle(QString::fromLatin1(kDialogTitle));
    // Stays on top and has minimize and close buttons only, no maximize.
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    CreateControls();

    endpoint_ = new FindableWindow(this, QString::fromLatin1(kDialogTitle));
    messages_ = new WindowMessageMap(this);
    // Camera events and MaxIm DL events share one handler, OnCameraEvent.
    messages_->On(WM_CAMERA_EVENT, this, &CTolmixDlg::OnCameraEvent);
    messages_->On(WM_MAXIM_EVENT, this, &CTolmixDlg::OnCameraEvent);
    // Only the upper bits of the system command are passed on (w & 0xFFF0), and OnSysCommand masks
    // again.
    messages_->On(WM_SYSCOMMAND, [this](WParam w, LParam) -> LResult {
        OnSysCommand(int(w & 0xFFF0));
        return 0;
    });
    commands_ = new CommandTable(this);
    commands_->Set(IDC_GET_FWHM, [this] { OnClickedGetFwhm(); });
    commands_->Set(IDC_SHOW_CHART, [this] { OnShowChart(); });
    // Every command is registered and bound to its button before BindMessages joins the table to
    // the message map.
    InitChartCommands();
    commands_->Bind(getFwhmButton_, IDC_GET_FWHM);
    commands_->Bind(showChartButton_, IDC_SHOW_CHART);
    commands_->BindMessages(*messages_);
    // Only registers the settings; they are read on the first OnSize after OnInitDialog and
    // written in OnDestroy.
    BuildSettingsTable();

    setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click anywhere on the dialog opens the Settings/About/Help menu.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ShowWindowMenu(at); });
}

CTolmixDlg::~CTolmixDlg()
{
    // After DoModal has already run OnDestroy, destroyed_ makes this call do nothing.
    OnDestroy();
    if (TheApp().mainWindow == this)
        TheApp().mainWindow = nullptr;
}

void CTolmixDlg::CreateControls()
{
    const QFontMetrics fm(font());
    // bx is the average character width of the alphabet, rounded: (width + 26) / 52. The max with
    // 1 keeps the scale from being zero.
    const int bx = std::max((fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) + 26) / 52, 1);
    const int by = std::max(fm.height(), 1);
    // Converts dialog units to pixels: x and width in quarters of bx, y and height in eighths of
    // by. With bx 7 and by 16, dlu(52, 6, 78, 24) gives x 91, y 12, width 136, height 48.
    auto dlu = [bx, by](int x, int y, int w, int h) { return QRect(x * bx / 4, y * by / 8, w * bx / 4, h * by / 8); };

    auto box = [&](QLineEdit* edit, int id, QRect r) {
        // The object name is the control id as text; UpdateData passes the same id text to the
        // endpoint when it mirrors a box's value.
        edit->setObjectName(QString::number(id));
        edit->setReadOnly(true);
        edit->setAlignment(Qt::AlignCenter);
        edit->setGeometry(r);
    };
    fwhmBox_ = new QLineEdit(this);
    box(fwhmBox_, IDC_FWHM, dlu(52, 6, 78, 24));
    valueBox_ = new CMEdit(this);
    box(valueBox_, IDC_VALUE, dlu(52, 34, 78, 24));
    // Right-clicking the value box opens the display-option menu, which decides what the second
    // box shows.
    valueBox_->onRightClick = [this] { ShowDisplayOptionsMenu(); };
    auto label = [&](int id, const char* text, QRect r) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setObjectName(QString::number(id));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setGeometry(r);
        return l;
    };
    fwhmLabel_ = label(IDC_FWHM_LABEL, "FWHM:", dlu(2, 13, 46, 10));
    valueLabel_ = label(IDC_VALUE_LABEL, "HFD:", dlu(2, 41, 46, 10));
    // Events of the value label go to this dialog's eventFilter.
    valueLabel_->installEventFilter(this);
    auto check = [&](int id, const char* text, QRect r) {
        auto* c = new QCheckBox(QString::fromLatin1(text), this);
        c->setObjectName(QString::number(id));
        c->setGeometry(r);
        return c;
    };
    arcsecCheck_ = check(IDC_IN_ARCSECS, "&In ArcSecs", dlu(6, 70, 62, 10));
    autoguiderCheck_ = check(IDC_AUTOGUIDER, "&Autoguider", dlu(6, 58, 62, 10));
    auto button = [&](int id, const char* text, QRect r) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::number(id));
        // Keeps these buttons from becoming the default, so Enter does not press whichever of them
        // has focus.
        b->setAutoDefault(false);
        b->setGeometry(r);
        return b;
    };
    getFwhmButton_ = button(IDC_GET_FWHM, "Get &FWHM", dlu(80, 66, 50, 14));
    showChartButton_ = button(IDC_SHOW_CHART, ">>", dlu(80, 50, 50, 14));
    chart_ = new CChartCtrl(this);
    chart_->setObjectName(QString::number(IDC_CHART));
    // A click on the chart opens the chart menu.
    chart_->onClick = [this] { ShowChartMenu(); };
    chart_->setGeometry(dlu(140, 0, 138, 84));
    // The starting size includes the chart area; OnInitDialog then narrows the window to the
    // button column.
    resize(dlu(0, 0, 278, 84).size());

    // Light grey text on dark grey everywhere.
    QPalette p = palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        p.setColor(role, QColor(kBackColour));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, QColor(kTextColour));
    setPalette(p);
    setAutoFillBackground(true);
}

void CTolmixDlg::BuildSettingsTable()
{
    using Format = SettingsTable::Format;
    // Each entry links a profile key and its default text to a member; AfterRead hooks correct
    // values that are out of range after reading.
    settings_.Add("Monitor Folder", "", monitorFolder);
    settings_.Add("Monitor Auto Delete", "0", monitorAutoDelete);
    // 0, 1 and 2 are the only accepted values; 2 means the monitor folder, whose watch starts here
    // with monitorFolder, an entry registered before this one.
    settings_.Add("Camera Software", "0", cameraSoftware).AfterRead([this] {
        if (cameraSoftware < 0 || cameraSoftware > 2)
            cameraSoftware = 0;
        // MaxIm DL is connected once the window is up (showEvent): a camera program that is slow
        // to answer, or silent until the call's bound, keeps no window from the screen.
        linkPending_ = cameraSoftware == 1;
        if (cameraSoftware == 2)
            StartFolderWatch(monitorFolder);
    });
    // Read-only, so it is never written; SetFastMode copies it to starNumber and reads it again
    // from the profile each time it runs.
    settings_.Add("Star Number", "500", starNumberSetting_).ReadOnly().AfterRead([this] {
        starNumberSetting_ = std::clamp(starNumberSetting_, 10, 1000000);
    });
    settings_.Add("Chart Visible", "0", chartVisible, Format::Flag);
    settings_.Add("Display Option", "0", displayOption).AfterRead([this] {
        if (displayOption < 0 || displayOption >= kDisplayOptionCount)
            displayOption = 0;
    });
    settings_.Add("Display Arcseconds", "1", inArcsecs);
    settings_.Add("Display Autoguider", "0", autoguider);
    // Reading the key calls SetFastMode, which writes the key itself with WriteOne; being
    // read-only keeps it out of the general write.
    settings_.AddCustom("Fast Mode", "1", [this](const std::string& text) { SetFastMode(text == "1"); },
                        [] { return std::string(TheApp().fastMode ? "1" : "0"); })
        .ReadOnly();
    settings_.Add("Chart Type", "0", chartType).AfterRead([this] {
        if (chartType < 0 || chartType >= kChartTypeCount)
            chartType = 0;
    });
    settings_.Add("Chart Real Time", "1", chartRealTime);
    settings_.Add("Chart Moving Average", "1", chartMovingAverage);
    // A size outside 2..20 becomes 3.
    settings_.Add("Moving Average Size", "3", movingAverageSize).AfterRead([this] {
        if (movingAverageSize < 2 || movingAverageSize > 20)
            movingAverageSize = 3;
    });
    // Only stored as text here; ApplyWindowPosition uses it after the whole read. It is written as
    // left, top, right, bottom with an exclusive right and bottom: at (100, 50) with size 300x200
    // it is "100 50 400 250".
    settings_.AddCustom(
        "Window Position", "", [this](const std::string& text) { windowPosition_ = text; },
        [this] {
            const QRect g = geometry();
            return CFormat("%d %d %d %d", g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
        });
    // Text that is not an accepted count sets 50 points; SetChartPoints then resizes the history
    // to that count.
    settings_.AddCustom(
        "Chart Data Points", "50", [this](const std::string& text) { SetChartPoints(ChartPointsOrDefault(CAtoi(text))); },
        [] { return CFormat("%d", g_ChartPoints); });
    // Fixes the order of the written keys; Star Number and Fast Mode are not listed because they
    // are read-only.
    settings_.SetWriteOrder({"Window Position", "Chart Visible", "Camera Software", "Monitor Auto Delete",
                             "Monitor Folder", "Display Option", "Display Arcseconds", "Display Autoguider",
                             "Chart Type", "Chart Real Time", "Chart Moving Average", "Moving Average Size",
                             "Chart Data Points"});
}

// OnDestroy runs here, while the controls still exist, so the check boxes can be saved; the
// destructor's call then does nothing.
int CTolmixDlg::DoModal()
{
    OnInitDialog();
    const int result = RunMainWindowLoop(*this);
    OnDestroy();
    return result;
}

void CTolmixDlg::OnInitDialog()
{
    SetUserMessageHook(&ShowEngineMessage);
    InstallRemoteCallDispatcher();
    SetInterpolationKernel(3);
    // The chart state starts empty: a history of 50 zeros matches g_ChartPoints, and the settings
    // read later can change both.
    chartType = 0;
    historyCount = 0;
    g_ChartPoints = 50;
    chartPaused = 0;
    history.assign(50, 0.0);
    chartRealTime = 1;
    chartMovingAverage = 1;
    setWindowIcon(QApplication::windowIcon());
    chart_->SetSeriesColor(0, 0xFFFFFF);
    chart_->SetSeriesColor(1, qRgb(0, 0xFF, 0xFF));
    chart_->SetSeriesColor(2, qRgb(0, 0xFF, 0));
    // The chart starts hidden; the first OnSize reads "Chart Visible" and shows the chart again if
    // it was set.
    chartVisible = 0;
    chart_->hide();
    // Must come before the OnSize call below: OnSize reads the settings only once initialized_ is
    // true and minWidth is still 0.
    initialized_ = true;
    // The compact width: 12 pixels past the right edge of the ">>" button.
    resize(showChartButton_->geometry().right() + 1 + 12, height());
    OnSize(width(), height());
    UpdateData(false);
    // Without its window on the desktop the tracker gets no camera events: the user is told why.
    ReportUnfindableOnce(*endpoint_, [this](const QString& text) {
        ShowMessage(kProgramName, text.toStdString(), MsgButtons::Ok, MsgIcon::Warning, this);
    });
}

void CTolmixDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Each size change lays the controls out again and then applies the size limits.
    OnSize(event->size().width(), event->size().height());
    UpdateMinimumSize();
}

void CTolmixDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (linkPending_)
        QTimer::singleShot(0, this, [this] { ConnectPendingLink(); });
}

void CTolmixDlg::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    // Moves also apply the size limits again, so a chartVisible change takes effect here as well.
    UpdateMinimumSize();
}

void CTolmixDlg::OnSize(int cx, int cy)
{
    int W = cx;
    // With the chart open, the left part gets half of the width beyond 110, rounded up: cx 400
    // gives 145 and cx 401 gives 146.
    if (chartVisible)
        W = (cx - 110) - (cx - 110) / 2;
    if (!chart_ || !showChartButton_ || !getFwhmButton_)
        return;
    const QRect r1007 = showChartButton_->geometry(), r1000 = getFwhmButton_->geometry();
    const int h3 = arcsecCheck_->height();
    // The check boxes and both buttons are kept 12 pixels above the bottom edge, so they follow
    // the window's height; the buttons are also placed 4 pixels left of W.
    arcsecCheck_->move(arcsecCheck_->x(), cy - h3 - 12);
    autoguiderCheck_->move(arcsecCheck_->x(), cy - 2 * h3 - 20);
    getFwhmButton_->move(W - r1000.width() - 4, cy - r1000.height() - 12);
    showChartButton_->move(W - r1007.width() - 4, getFwhmButton_->y() - r1007.height() - 2);
    chart_->setGeometry(W + 8, 0, W + 110, cy);

    const int l = fwhmBox_->x(), t = fwhmBox_->y();
    const int bw = W - l - 4;
    // The two value boxes share the height above the ">>" button, with gaps of t above, between
    // and below them: with a button y of 200 and t of 12, H is 82 and the boxes start at y 12 and
    // 106.
    const int H = (showChartButton_->y() - 3 * t) / 2;
    fwhmBox_->setGeometry(l, t, bw, H);
    fwhmLabel_->move(fwhmLabel_->x(), t + (H - fwhmLabel_->height()) / 2);
    valueBox_->setGeometry(valueBox_->x(), H + 2 * t, bw, H);
    // Uses fwhmLabel_'s x and height so the two labels line up.
    valueLabel_->move(fwhmLabel_->x(), H + 2 * t + (H - fwhmLabel_->height()) / 2);

    // The font is the smaller of a quarter of the box width and the box height, at 90 percent and
    // at least 1 pixel; std::abs guards against negative sizes in a very small window. A width of
    // 200 and a height of 82 give 45 pixels.
    const int s = std::min(std::abs(bw) / 4, std::abs(H));
    QFont valueFont(QStringLiteral("Sans Serif"));
    valueFont.setStyleHint(QFont::SansSerif);
    valueFont.setWeight(QFont::Normal);
    valueFontPixels_ = std::max(int(s * 0.9), 1);
    valueFont.setPixelSize(valueFontPixels_);
    fwhmBox_->setFont(valueFont);
    valueBox_->setFont(valueFont);

    // Only the first call after OnInitDialog gets past here; its size becomes minWidth and
    // minHeight, the smallest size the window may have.
    if (minWidth != 0 || !initialized_)
        return;
    minWidth = cx;
    minHeight = cy;
    Profile profile(kProgramName);
    settings_.Read(profile);
    // Applied before chartVisible is used below, because an off-screen position clears
    // chartVisible.
    if (!windowPosition_.empty())
        ApplyWindowPosition(windowPosition_);
    UpdateMinimumSize();
    UpdateValueLabel();
    showChartButton_->setText(chartVisible ? QStringLiteral("<<") : QStringLiteral(">>"));
    chart_->setVisible(chartVisible != 0);
    UpdateData(false);
}

void CTolmixDlg::ApplyWindowPosition(const std::string& text)
{
    int v[4];
    if (!ParseFourIntegers(text, v))
        return;
    // 1600x1000 is used only when there is no primary screen.
    QSize screen(1600, 1000);
    if (const QScreen* s = QGuiApplication::primaryScreen())
        screen = s->geometry().size();
    // The stored right and bottom are exclusive, so 1 is subtracted: "100 50 400 250" becomes
    // (100, 50) to (399, 249), which is 300x200.
    const QRect stored(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
    const QRect visible = stored.intersected(QRect(0, 0, screen.width(), screen.height()));
    // A window with less than 20x20 pixels on the primary screen keeps its default place and opens
    // without the chart.
    if (visible.width() >= 20 && visible.height() >= 20)
        setGeometry(stored);
    else
        chartVisible = 0;
}

void CTolmixDlg::UpdateMinimumSize()
{
    if (minWidth <= 0)
        return;
    // With the chart open the limit is 2 * minWidth + 120; a minWidth of 250 gives 620.
    setMinimumSize(chartVisible ? 2 * minWidth + 120 : minWidth, minHeight);
}

void CTolmixDlg::UpdateData(bool save)
{
    if (save) {
        // Only the two check boxes are read back; the value boxes are read-only and only ever show
        // fwhmText and valueText.
        inArcsecs = arcsecCheck_->isChecked() ? 1 : 0;
        autoguider = autoguiderCheck_->isChecked() ? 1 : 0;
        return;
    }
    fwhmBox_->setText(QString::fromStdString(fwhmText));
    valueBox_->setText(QString::fromStdString(valueText));
    {
        // The blockers keep the toggled signals from firing while the members are copied into the
        // boxes.
        const QSignalBlocker a(arcsecCheck_), b(autoguiderCheck_);
        arcsecCheck_->setChecked(inArcsecs != 0);
        autoguiderCheck_->setChecked(autoguider != 0);
    }
    // Gives the endpoint the same texts under the controls' id names, so programs that find the
    // window can read the values.
    endpoint_->SetChildText(QString::number(IDC_FWHM), QString::fromStdString(fwhmText));
    endpoint_->SetChildText(QString::number(IDC_VALUE), QString::fromStdString(valueText));
}

void CTolmixDlg::OnDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    // Runs first, so the check box states reach inArcsecs and autoguider before they are written.
    UpdateData(true);
    // minWidth is still 0 when the settings were never read, so the defaults are not written over
    // the stored profile.
    if (minWidth > 0) {
        Profile profile(kProgramName);
        settings_.Write(profile);
        profile.Sync();
    }
    HookMaxim(0);
    StartFolderWatch(std::string());
}

void CTolmixDlg::ShowWindowMenu(const QPoint& at)
{
    QMenu menu(this);
    // The menu entries go through OnSysCommand, like the system command message.
    menu.addAction(QStringLiteral("Zephane &Settings..."), this, [this] { OnSysCommand(IDM_SETTINGS); });
    menu.addAction(QStringLiteral("&About Zephane..."), this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    menu.addAction(QStringLiteral("Zephane &Help..."), this, [this] { OnSysCommand(IDM_HELP); });
    menu.exec(mapToGlobal(at));
}

void CTolmixDlg::OnSysCommand(int id)
{
    switch (id & 0xFFF0) {
    case IDM_ABOUTBOX: {
        QDialog about(this);
        about.setWindowTitle(QStringLiteral("About Zephane"));
        auto* layout = new QVBoxLayout(&about);
        layout->addWidget(new QLabel(QString::fromLatin1(kVersionText), &about));
        auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
        connect(ok, &QDialogButtonBox::accepted, &about, &QDialog::accept);
        layout->addWidget(ok);
        ExecModalToOwner(about);
        break;
    }
    case IDM_HELP: {
        OpenHelpFile(QCoreApplication::applicationDirPath().toStdString(), kProgramName, this);
        break;
    }
    case IDM_SETTINGS: {
        CScaleDlg dlg(this);
        // The dialog gets the folder values from here; on OK it takes the scales and the camera
        // software itself.
        dlg.monitorFolder = monitorFolder;
        dlg.monitorAutoDelete = monitorAutoDelete;
        if (dlg.DoModal() != QDialog::Accepted)
            break;
        const int old = cameraSoftware, chosen = dlg.cameraSoftware;
        // The link of the old choice is dropped only when the choice changes away from it.
        if (old == 2 && chosen != 2)
            StartFolderWatch(std::string());
        if (old == 1 && chosen != 1)
            HookMaxim(0);
        // Chosen anew, or again without a connection (it failed, or MaxIm DL has gone since).
        if (chosen == 1 && (old != 1 || !maximLink.Alive()))
            HookMaxim(1);
        cameraSoftware = chosen;
        // The folder values are taken only when the folder is chosen, and the watch starts again
        // even when it was already running: from 2 to 2 it is not stopped above but restarts here
        // with the new folder.
        if (chosen == 2) {
            monitorFolder = dlg.monitorFolder;
            monitorAutoDelete = dlg.monitorAutoDelete;
            StartFolderWatch(monitorFolder);
        }
        break;
    }
    default:
        break;
    }
}

void CTolmixDlg::OnShowChart()
{
    chartVisible = !chartVisible;
    // The limit is set before the resize: when closing, it shrinks so the compact width is
    // allowed; when opening, the new width is at least the larger limit.
    UpdateMinimumSize();
    if (!chartVisible) {
        resize(showChartButton_->geometry().right() + 1 + 12, height());
        showChartButton_->setText(QStringLiteral(">>"));
        chart_->hide();
        return;
    }
    chart_->show();
    resize(std::max(chart_->geometry().right() + 1, minimumWidth()), height());
    showChartButton_->setText(QStringLiteral("<<"));
    // A measurement right away fills the chart that has just opened.
    OnGetFwhm();
}

void CTolmixDlg::UpdateValueLabel()
{
    // The clamps keep both array indexes in range whatever the members hold.
    const int option = std::clamp(displayOption, 0, kDisplayOptionCount - 1);
    const int type = std::clamp(chartType, 0, kChartTypeCount - 1);
    std::string text = kValueLabels[option];
    // With chartType 3 and movingAverageSize 3, "RT" shows as "HFD:" and "MOV" as "HFD (3):".
    if (text == "RT")
        text = std::string(kChartNames[type]) + ":";
    else if (text == "MOV")
        text = CFormat("%s (%d):", kChartNames[type], movingAverageSize);
    valueLabel_->setText(QString::fromStdString(text));
}

void CTolmixDlg::SetFastMode(int flag)
{
    GetFeedback().SetWaitCursor(true);
    Profile profile(kProgramName);
    // Reading Star Number again each time lets starNumber return to the stored count when fast
    // mode is turned off; fast mode fixes it at 1000.
    settings_.ReadOne(profile, "Star Number");
    starNumber = starNumberSetting_;
    TheApp().fastMode = flag ? 1 : 0;
    if (flag)
        starNumber = 1000;
    // Fast Mode is read-only in the table, so it is written and synced here as soon as it changes.
    settings_.WriteOne(profile, "Fast Mode");
    profile.Sync();
    GetFeedback().SetWaitCursor(false);
}

void CTolmixDlg::SetChartPoints(int n)
{
    // Counts below 10 are ignored, so the history keeps its length.
    if (n < 10)
        return;
    // The first min(n, historyCount) values are kept and the rest are filled with zeros: with 80
    // values and n 50, the first 50 stay and historyCount becomes 50.
    const int k = std::min(n, historyCount);
    std::vector<double> kept(size_t(n), 0.0);
    std::copy(history.begin(), history.begin() + std::max(k, 0), kept.begin());
    history.swap(kept);
    if (historyCount > n)
        historyCount = n;
    g_ChartPoints = n;
}

}  // namespace tracker
