#include "views/correct_dlg.h"

#include "analysis/app_context.h"
#include "analysis/app_globals.h"
#include "analysis/file_prompts.h"
#include "analysis/scale_dlg.h"
#include "engine/analysis/star_coll.h"
#include "engine/files/fits_file.h"
#include "engine/files/tiff_file.h"
#include "engine/image/c_number.h"
#include "engine/image/image_operations.h"
#include "engine/measure/engine_hooks.h"
#include "platform/desktop/command_table.h"
#include "platform/desktop/message_pump.h"
#include "platform/feedback/feedback.h"
#include "views/bar_progress.h"
#include "views/image_view.h"
#include "views/viewer.h"
#include "views/workbench.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

void GetTermMask(const CorrectionFlags& flags, int mask[41])
{
    std::fill(mask, mask + 41, 1);
    auto clear = [mask](std::initializer_list<int> entries) {
        for (int e : entries)
            mask[e] = 0;
    };
    if (!flags.tiltX)
        clear({1});
    if (!flags.tiltY)
        clear({2});
    if (!flags.astigmatism)
        clear({4, 5, 11, 12});
    if (!flags.coma)
        clear({6, 7, 17, 18});
    if (!flags.spherical)
        clear({8, 19});
    if (!flags.higherOrder)
        std::fill(mask + 9, mask + 41, 0);
}

CorrectionFlags SetTermMask(const int mask[41])
{
    CorrectionFlags f;
    f.tiltX = mask[1] != 0;
    f.tiltY = mask[2] != 0;
    f.astigmatism = mask[4] != 0;
    f.coma = mask[6] != 0;
    f.spherical = mask[8] != 0;
    f.higherOrder = mask[9] != 0;
    return f;
}

double GetHeaderValue(const std::string* lines, int count, const std::string& key, double factor)
{
    for (int i = 0; lines && i < count; ++i) {
        const std::string& line = lines[i];
        if (line.size() < key.size())
            continue;
        const bool same = std::equal(key.begin(), key.end(), line.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
        const size_t eq = line.find('=');
        if (!same || eq == std::string::npos)
            continue;
        // Decimal text as the C locale reads it, whatever the user's locale.
        const char* p = line.c_str() + eq + 1;
        const char* end = line.c_str() + line.size();
        while (p < end && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (p < end && *p == '+')
            ++p;
        double v = 0;
        if (std::from_chars(p, end, v).ec != std::errc())
            v = 0;
        return v * factor;
    }
    return -1;
}

bool IsTiffPath(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == "tiff" || tail == ".tif";
}

std::string FlattenedTitle(const std::string& path)
{
    const size_t dot = path.rfind('.');
    return (dot == std::string::npos ? path : path.substr(0, dot)) + "-qrvxFF.fit";
}

// --- The work of one refresh -------------------------------------------------------------------

const char* const kFlattenerHistoryLine = " = HISTORY Quarvex Field Flattener";

ImagePtr CorrectedImage(const ImageHeader* image, StarColl* flattener, double power, ProgressControl* progress)
{
    if (!image)
        return nullptr;
    if (!flattener)
        return ImagePtr(CloneImage(image));
    return ImagePtr(flattener->ApplyFlattener(image, flattener->flattenerCoeffs, power * 0.01, false,
                                              flattener->termFlags, progress));
}

CorrectionMeasurement MeasureCorrectedImage(const ImageHeader* image, float snThreshold, ProgressControl* progress)
{
    CorrectionMeasurement m;
    if (!image)
        return m;
    StarColl coll;
    coll.snThreshold = snThreshold + 0.1f;
    if (coll.AddImage(image, progress) < 1)
        return m;
    std::unique_ptr<double[]> c(coll.ComputeMatrix(nullptr));
    if (!c)
        return m;
    coll.Recentre(image, c.get());
    m.fitted = true;
    std::copy(c.get(), c.get() + 6, m.coeffs);
    m.axisX = int(coll.centreX);
    m.axisY = int(coll.centreY);
    m.starCount = coll.starCount;
    m.mapMin = float(coll.modelMin * 3276.75);
    m.mapMax = float(coll.modelMax * 3276.75);
    return m;
}

// --- The dialog -----------------------------------------------------------------------------------

namespace {

const char* const kFlattenerFilter = "Field Flattener files (*.cff)";
const char* const kNoGoodFit = "Image may not contain enough stars for a good fit";

// Dialog units of the window's font to pixels. The horizontal unit grows where the font's texts
// would not fit the places the layout gives them.
struct DialogUnits {
    int cx, cy, top;
    DialogUnits(const QWidget* w, int topPixels) : top(topPixels)
    {
        const QFontMetrics m(w->font());
        cx = std::max(1, m.averageCharWidth());
        cy = std::max(1, m.height());
    }
    // Widens the unit so that a control `width` units wide holds `pixels`.
    void Fit(int pixels, int width) { cx = std::max(cx, (4 * pixels + width - 1) / width); }
    QRect operator()(int x, int y, int w, int h) const
    {
        return QRect(x * cx / 4, top + y * cy / 8, w * cx / 4, h * cy / 8);
    }
};

bool ReadPower(QLineEdit* edit, double& value)
{
    std::string s = edit->text().trimmed().toStdString();
    if (!s.empty() && s[0] == '+')
        s.erase(0, 1);
    double v = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (s.empty() || ec != std::errc() || ptr != end || !(v >= 0 && v <= 200))
        return false;
    value = v;
    return true;
}

}  // namespace

// Marks a run (refresh, generation, save) for its whole duration: closing the dialog or its viewer
// meanwhile only takes effect when the last run ends, so nothing a run uses goes away under it.
class CCorrectDlg::BusyScope {
public:
    BusyScope(CCorrectDlg& dlg, bool disable) : dlg_(dlg), disable_(disable)
    {
        if (dlg_.busy_++ == 0 && disable_)
            dlg_.SetEnabledDuringRun(false);
    }
    ~BusyScope()
    {
        if (--dlg_.busy_ == 0) {
            if (disable_)
                dlg_.SetEnabledDuringRun(true);
            dlg_.FinishDeferredCloses();
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    CCorrectDlg& dlg_;
    bool disable_;
};

CCorrectDlg::CCorrectDlg(CViewer* v) : QDialog(v), viewer(v)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Field Flattener Correction"));
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { OnTimer(); });
    if (viewer)
        viewer->installEventFilter(this);
}

CCorrectDlg::~CCorrectDlg() = default;

bool CCorrectDlg::Create()
{
    BuildControls();
    return OnInitDialog();
}

void CCorrectDlg::BuildMenu()
{
    commands = new CommandTable(this);
    commands->Set(ID_LOAD_FLATTENER, [this] { OnLoadFlattener(); });
    commands->Set(ID_SAVE_FLATTENER, [this] { OnSaveFlattener(); });
    commands->Set(ID_SAVE_CORRECTED_IMAGE, [this] { OnSaveImage(); });
    commands->Set(ID_CLOSE_CORRECTION, [this] { OnCancel(); });
    commands->Set(ID_GENERATE_FLATTENER, [this] { OnGenerate(); });
    commands->Set(ID_APPLY_TO_IMAGE, [this] { OnApplyToImage(); });
    commands->Set(ID_SHOW_DETAILS, [this] { OnShowDetails(); });
    // Items of the menu that this window does not act on: chosen here they do nothing.
    for (int id : {ID_COMPUTE_FROM_IMAGES, ID_FIELD_FLATTENER_ITEM, ID_FLATTEN_IMAGE_ITEM, ID_CREATE_FLATTENER_ITEM})
        commands->Set(id, [] {});

    menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    commands->Bind(file->addAction(QStringLiteral("Load Flattener...")), ID_LOAD_FLATTENER);
    commands->Bind(file->addAction(QStringLiteral("Save Flattener...")), ID_SAVE_FLATTENER);
    file->addSeparator();
    commands->Bind(file->addAction(QStringLiteral("&Save Image...")), ID_SAVE_CORRECTED_IMAGE);
    file->addSeparator();
    commands->Bind(file->addAction(QStringLiteral("Close")), ID_CLOSE_CORRECTION);
    QMenu* sub = file->addMenu(QStringLiteral("Flattener"));
    commands->Bind(sub->addAction(QStringLiteral("Compute from Images...")), ID_COMPUTE_FROM_IMAGES);
    commands->Bind(sub->addAction(QStringLiteral("Field Flattener...")), ID_FIELD_FLATTENER_ITEM);
    QMenu* ff = menuBar->addMenu(QStringLiteral("Field Flattener"));
    commands->Bind(ff->addAction(QStringLiteral("Generate from Image")), ID_GENERATE_FLATTENER);
    commands->Bind(ff->addAction(QStringLiteral("Apply to &Image")), ID_APPLY_TO_IMAGE);
    commands->Bind(ff->addAction(QStringLiteral("Show details...")), ID_SHOW_DETAILS);
    QMenu* ff2 = menuBar->addMenu(QStringLiteral("Field Flattener"));
    commands->Bind(ff2->addAction(QStringLiteral("Flatten Image")), ID_FLATTEN_IMAGE_ITEM);
    commands->Bind(ff2->addAction(QStringLiteral("Create Flattener...")), ID_CREATE_FLATTENER_ITEM);
}

void CCorrectDlg::BuildControls()
{
    BuildMenu();
    const int menuHeight = menuBar->sizeHint().height();
    DialogUnits du(this, menuHeight);
    {
        const QFontMetrics fm(font());
        const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                        style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) + 6;
        du.Fit(fm.horizontalAdvance(QStringLiteral("Flattener Power %:")) + 2, 69);
        for (const char* text : {"Auto Update", "Auto Measure", "Invert Focus"})
            du.Fit(fm.horizontalAdvance(QString::fromUtf8(text)) + box, 62);
        for (const char* text : {"Tilt in X", "Astigmatism", "Higher order"})
            du.Fit(fm.horizontalAdvance(QString::fromUtf8(text)) + box, 74);
        for (const auto& [text, width] : {std::pair{"Use Flattener", 64}, {"Generate", 57}, {"Refresh", 57}})
            du.Fit(QPushButton(QString::fromUtf8(text)).sizeHint().width(), width);
    }
    const QRect client = du(0, 0, 310, 105);
    setFixedSize(client.width(), menuHeight + client.height());
    menuBar->setGeometry(0, 0, client.width(), menuHeight);

    useFlattenerButton = new QPushButton(QStringLiteral("Use Flattener"), this);
    useFlattenerButton->setCheckable(true);  // a push-like check box
    useFlattenerButton->setAutoDefault(false);
    useFlattenerButton->setGeometry(du(7, 4, 64, 14));
    flattenerNameEdit = new QLineEdit(this);
    flattenerNameEdit->setReadOnly(true);
    flattenerNameEdit->setGeometry(du(77, 5, 163, 12));
    generateButton = new QPushButton(QStringLiteral("Generate"), this);
    generateButton->setAutoDefault(false);
    generateButton->setGeometry(du(246, 4, 57, 14));

    auto* powerLabel = new QLabel(QStringLiteral("Flattener Power %:"), this);
    powerLabel->setGeometry(du(7, 23, 69, 12));
    powerLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    powerEdit = new QLineEdit(this);
    powerEdit->setGeometry(du(77, 23, 28, 12));
    powerSlider = new QSlider(Qt::Horizontal, this);
    powerSlider->setGeometry(du(107, 21, 133, 16));
    powerSlider->setTickPosition(QSlider::TicksBelow);
    refreshButton = new QPushButton(QStringLiteral("Refresh"), this);
    refreshButton->setAutoDefault(false);
    refreshButton->setGeometry(du(246, 22, 57, 14));

    auto* group = new QGroupBox(QStringLiteral("Correct for the following aberrations"), this);
    group->setGeometry(du(7, 40, 233, 46));
    auto box = [&](const char* text, int x, int y) {
        auto* c = new QCheckBox(QString::fromUtf8(text), group);
        c->setGeometry(QRect(x * du.cx / 4, y * du.cy / 8, 74 * du.cx / 4, 11 * du.cy / 8));
        return c;
    };
    tiltXCheck = box("Tilt in X", 8, 13);
    tiltYCheck = box("Tilt in Y", 8, 28);
    comaCheck = box("Coma", 84, 13);
    astigmatismCheck = box("Astigmatism", 84, 28);
    sphericalCheck = box("Spherical", 158, 13);
    higherOrderCheck = box("Higher order", 158, 28);

    autoUpdateCheck = new QCheckBox(QStringLiteral("Auto Update"), this);
    autoUpdateCheck->setGeometry(du(246, 45, 62, 11));
    autoMeasureCheck = new QCheckBox(QStringLiteral("Auto Measure"), this);
    autoMeasureCheck->setGeometry(du(246, 60, 62, 11));
    invertFocusCheck = new QCheckBox(QStringLiteral("Invert Focus"), this);
    invertFocusCheck->setGeometry(du(246, 75, 62, 11));

    statusEdit = new QLineEdit(this);
    statusEdit->setReadOnly(true);
    statusEdit->setGeometry(du(7, 90, 68, 12));
    progressBar = new QProgressBar(this);
    progressBar->setTextVisible(false);
    progressBar->setGeometry(du(79, 92, 224, 8));

    connect(useFlattenerButton, &QPushButton::clicked, this, [this] { OnUseFlattener(); });
    connect(generateButton, &QPushButton::clicked, this, [this] { OnGenerate(); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { OnRefresh(); });
    connect(powerEdit, &QLineEdit::textEdited, this, [this] { OnChangePower(); });
    for (QCheckBox* c : {tiltXCheck, tiltYCheck, comaCheck, astigmatismCheck, sphericalCheck, higherOrderCheck,
                         autoUpdateCheck})
        connect(c, &QCheckBox::clicked, this, [this] { OnOptionChanged(); });
    // The slider's notifications in the trackbar's terms: line, page and end keys step by one, a drag
    // tracks the thumb, and the end of every change says so.
    connect(powerSlider, &QSlider::actionTriggered, this, [this](int action) {
        int code = -1;
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: code = 1; break;
        case QAbstractSlider::SliderSingleStepSub: code = 0; break;
        case QAbstractSlider::SliderPageStepAdd: code = 3; break;
        case QAbstractSlider::SliderPageStepSub: code = 2; break;
        case QAbstractSlider::SliderToMinimum: code = 6; break;
        case QAbstractSlider::SliderToMaximum: code = 7; break;
        default: return;  // a drag comes through sliderMoved
        }
        OnHScroll(code, powerSlider->sliderPosition());
        OnHScroll(8, powerSlider->sliderPosition());
    });
    connect(powerSlider, &QSlider::sliderMoved, this, [this](int pos) { OnHScroll(5, pos); });
    connect(powerSlider, &QSlider::sliderReleased, this, [this] {
        OnHScroll(4, powerSlider->sliderPosition());
        OnHScroll(8, powerSlider->sliderPosition());
    });
}

bool CCorrectDlg::OnInitDialog()
{
    // The viewer stays empty until the first refresh.
    if (viewer) {
        viewer->image = nullptr;
        viewer->displayImage = nullptr;
        viewer->InitView();
        if (viewer->view) {
            viewer->view->updateCount = 0;
            viewer->view->OnUpdate(0);
        }
    }
    powerSlider->setRange(0, 200);
    powerSlider->setValue(100);
    powerSlider->setTickInterval(10);
    powerSlider->setSingleStep(1);
    powerSlider->setPageStep(1);
    power = 100;
    if (flattener)
        SetTermMask(flattener->termFlags);
    UpdateData(false);
    StartRefreshTimer(600);
    return true;
}

bool CCorrectDlg::UpdateData(bool save)
{
    const std::pair<QCheckBox*, bool*> boxes[] = {
        {tiltXCheck, &tiltX},           {tiltYCheck, &tiltY},           {comaCheck, &coma},
        {astigmatismCheck, &astigmatism}, {sphericalCheck, &spherical},   {higherOrderCheck, &higherOrder},
        {autoUpdateCheck, &autoUpdate}, {autoMeasureCheck, &autoMeasure}, {invertFocusCheck, &invertFocus}};
    if (save) {
        double p = power;
        if (!ExchangeDouble(powerEdit, p, 0, 200))
            return false;
        power = p;
        for (const auto& [box, flag] : boxes)
            *flag = box->isChecked();
        useFlattener = useFlattenerButton->isChecked();
        return true;
    }
    // Programmatic fills fire no change handlers.
    for (const auto& [box, flag] : boxes) {
        const QSignalBlocker block(box);
        box->setChecked(*flag);
    }
    {
        const QSignalBlocker block(useFlattenerButton);
        useFlattenerButton->setChecked(useFlattener);
    }
    {
        const QSignalBlocker block(powerEdit);
        const QString text = QString::fromStdString(CFormat("%.15g", power));
        if (powerEdit->text() != text)
            powerEdit->setText(text);
    }
    {
        const QSignalBlocker block(powerSlider);
        powerSlider->setValue(int(power));
    }
    flattenerNameEdit->setText(QString::fromStdString(flattenerName));
    statusEdit->setText(QString::fromStdString(status));
    return true;
}

void CCorrectDlg::ShowStatus(const char* text)
{
    status = text;
    UpdateData(false);
    statusEdit->repaint();
}

void CCorrectDlg::SetEnabledDuringRun(bool enabled)
{
    setEnabled(enabled);
    if (viewer)
        viewer->setEnabled(enabled);
    GetFeedback().SetWaitCursor(!enabled);
}

void CCorrectDlg::GetTermMask(int mask[41]) const
{
    ::GetTermMask({tiltX, tiltY, coma, astigmatism, spherical, higherOrder}, mask);
}

void CCorrectDlg::SetTermMask(const int mask[41])
{
    const CorrectionFlags f = ::SetTermMask(mask);
    tiltX = f.tiltX;
    tiltY = f.tiltY;
    coma = f.coma;
    astigmatism = f.astigmatism;
    spherical = f.spherical;
    higherOrder = f.higherOrder;
    UpdateData(false);
}

void CCorrectDlg::StartRefreshTimer(int ms) { refreshTimer_.start(ms); }

void CCorrectDlg::KillRefreshTimer() { refreshTimer_.stop(); }

void CCorrectDlg::OnTimer()
{
    KillRefreshTimer();
    RefreshNow();
}

void CCorrectDlg::RefreshNow()
{
    // Inside another run (ours or a command of the main window) the refresh waits its turn.
    if (Busy() || CommandGuard::Running()) {
        StartRefreshTimer(600);
        return;
    }
    OnRefresh();
}

void CCorrectDlg::OnRefresh()
{
    if (Busy() || closing_ || !image || !viewer || !viewer->view)
        return;
    CommandGuard guard;
    if (!guard)
        return;
    if (!UpdateData(true))
        return;
    BusyScope busy(*this, true);
    BarProgress progress(progressBar);

    ImagePtr out;
    bool shown = true;
    if (useFlattener && flattener) {
        if (flattener->width != image->width || flattener->height != image->height) {
            ShowMessage(kProgramName, "Flattener dimensions do not match image size.", MsgButtons::Ok,
                        MsgIcon::Warning, this);
            useFlattener = false;
            shown = false;  // the viewer keeps its picture
        } else {
            viewer->showStats = false;
            GetTermMask(flattener->termFlags);
            ShowStatus("Flattening:");
            const std::shared_ptr<StarColl> held = flattener;  // whatever replaces it meanwhile
            out = CorrectedImage(image.get(), held.get(), power, &progress);
            viewer->showStats = true;
        }
    } else {
        viewer->showStats = true;
        out = CorrectedImage(image.get(), nullptr, power, nullptr);
    }
    progressBar->setValue(progressBar->minimum());

    if (shown && out) {
        // The picture is measured while this run holds it; the viewer gets it afterwards.
        CorrectionMeasurement m;
        if (autoMeasure) {
            ShowStatus("Measuring:");
            m = MeasureCorrectedImage(out.get(), snThreshold, &progress);
            progressBar->setValue(progressBar->minimum());
        }
        if (viewer && viewer->view) {
            viewer->image = out.release();  // the view owns it from here
            viewer->displayImage = nullptr;
            viewer->InitView();
            viewer->showStats = false;
            if (autoMeasure) {
                if (m.fitted) {
                    viewer->scale = row.scale;
                    viewer->axisX = m.axisX;
                    viewer->axisY = m.axisY;
                    std::copy(m.coeffs, m.coeffs + 6, viewer->coeffs);
                    viewer->starCount = m.starCount;
                    viewer->kind = 10;
                    viewer->view->mapMin = m.mapMin;
                    viewer->view->mapMax = m.mapMax;
                }
                viewer->showStats = true;
            }
            viewer->view->updateCount = 0;
            viewer->view->sized = true;  // the viewer keeps its size
            viewer->view->OnUpdate(0);
            viewer->view->viewport()->update();
        }
    }
    status = "Ready";
    UpdateData(false);
    statusEdit->repaint();
}

void CCorrectDlg::OnGenerate()
{
    if (Busy() || closing_ || !image)
        return;
    CommandGuard guard;
    if (!guard)
        return;
    WaitCursor wait;
    if (!UpdateData(true))
        return;
    BusyScope busy(*this, false);
    BarProgress progress(progressBar);
    auto coll = std::make_shared<StarColl>();
    ShowStatus("Analyzing:");
    coll->snThreshold = snThreshold + 0.1f;

    const int lines = std::min<int>(headerLineCount, int(headerLines.size()));
    if (row.focalLength > 0) {
        coll->focalLength = row.focalLength * 0.001;
    } else {
        coll->focalLength = GetHeaderValue(headerLines.data(), lines, "FOCALLEN", 0.001);
        if (coll->focalLength == 0)
            coll->focalLength = -1;
    }
    if (row.pixelSize > 0) {
        coll->pixelSize = row.pixelSize * 1e-6;
    } else {
        coll->pixelSize = GetHeaderValue(headerLines.data(), lines, "XPIXSZ", 1e-6);
        if (!(coll->pixelSize > 0))
            coll->pixelSize = -1;
    }
    coll->aperture = GetHeaderValue(headerLines.data(), lines, "APTDIA", 0.001);

    auto noFlattener = [this] {
        // The flattener in use (if any) stays.
        progressBar->setValue(progressBar->minimum());
        ShowStatus("Ready");
        ShowMessage(kProgramName, kNoGoodFit, MsgButtons::Ok, MsgIcon::Warning, this);
    };
    if (coll->AddImage(image.get(), &progress) < 1) {
        noFlattener();
        return;
    }
    ShowStatus("Calculating:");
    bool warnedFewStars = false;
    const int v = coll->ValidateStars(image.get(), 1);
    if (v == 0) {
        ShowMessage(kProgramName, kNoGoodFit, MsgButtons::Ok, MsgIcon::Warning, this);
        warnedFewStars = true;
    } else if (v == -1) {
        ShowMessage(kProgramName, "Stars are not spread out enough for a good fit", MsgButtons::Ok, MsgIcon::Warning,
                    this);
    } else if (v == 1) {
        double rms = 0;
        std::unique_ptr<double[]> m(coll->ComputeMatrix(&rms));
        if (m && rms > 1.0)
            ShowMessage(kProgramName,
                        CFormat("Image does not contain enough stars (or they are not spread out enough) for a "
                                "good fit\r\nFit Error=%2.2lfpx",
                                rms),
                        MsgButtons::Ok, MsgIcon::Warning, this);
    }
    bool made = false;
    coll->Flatten(nullptr, nullptr, 1.0, true, nullptr, 0, nullptr, &progress, invertFocus, &made);
    coll->FreeStars();
    if (!made || coll->zernikeFitFailed) {
        if (warnedFewStars) {
            progressBar->setValue(progressBar->minimum());
            ShowStatus("Ready");
        } else {
            noFlattener();
        }
        return;
    }
    progressBar->setValue(progressBar->minimum());
    flattener = std::move(coll);
    flattenerName = "Generated Flattener";
    useFlattener = true;
    ShowStatus("Ready");
    StartRefreshTimer(600);
}

void CCorrectDlg::OnLoadFlattener()
{
    if (Busy() || closing_ || !UpdateData(true))
        return;
    BusyScope busy(*this, false);
    const std::string path = PromptOpenFile(this, "Load Field Flattener", kFlattenerFilter, flattenerName);
    if (path.empty())
        return;
    auto coll = std::make_shared<StarColl>();
    if (!coll->LoadFlattener(path))
        return;  // reported by the loader; the flattener in use stays
    flattener = coll;
    flattenerName = path;
    useFlattener = true;
    power = coll->power;
    UpdateData(false);
    SetTermMask(coll->termFlags);
    StartRefreshTimer(600);
}

void CCorrectDlg::OnSaveFlattener()
{
    if (Busy() || closing_ || !UpdateData(true))
        return;
    if (!flattener || flattener->starCount == 0) {
        ShowMessage(kProgramName, "Field Flattener doesn't exist -- nothing to save", MsgButtons::Ok, MsgIcon::Warning,
                    this);
        return;
    }
    BusyScope busy(*this, false);
    const std::shared_ptr<StarColl> f = flattener;
    GetTermMask(f->termFlags);
    f->power = power;
    const std::string path = PromptSaveFile(this, "Save Field Flattener", kFlattenerFilter,
                                            flattenerName.empty() ? "FieldFlattener" : flattenerName, "cff");
    if (path.empty())
        return;
    // A failed save is reported by the writer; the name stays that of the file the flattener came from.
    if (f->SaveFlattener(path))
        flattenerName = path;
    UpdateData(false);
}

void CCorrectDlg::OnSaveImage()
{
    if (Busy() || closing_ || !UpdateData(true))
        return;
    if (!viewer || !viewer->view)
        return;
    BusyScope busy(*this, false);
    const std::string path = PromptSaveFile(this, "Save Image", "FITS image (*.fit)", viewer->title, "fit");
    if (path.empty() || !viewer || !viewer->view)
        return;
    const ImageHeader* shown = viewer->view->Image();
    if (!shown)
        return;
    if (IsTiffPath(path)) {
        if (SaveTIFF(path, true, shown, TheAppContext().versionText))
            ShowMessage(kProgramName, "TIFF Image saved\r\n" + path, MsgButtons::Ok, MsgIcon::Information, this);
        return;
    }
    ImagePtr grey;
    if (shown->nChannels > 1) {
        const MsgAnswer a = ShowMessage(kProgramName,
                                        "Warning: Can only save grayscale FITS images.\r\nColor information will be "
                                        "lost. Try TIFF format to save in color.\r\nOK to save grayscale?",
                                        MsgButtons::YesNoCancel, MsgIcon::Warning, this);
        if (a != MsgAnswer::Yes || !viewer || !viewer->view || viewer->view->Image() != shown)
            return;
        // The grey copy of the picture itself (the view's display copy is smoothed for the screen).
        grey.reset(ToGrayscale(shown));
        if (!grey)
            return;
        shown = grey.get();
    }
    // The save with the flattener in use carries one history card more than the header had; the
    // header keeps it once the file is written.
    const int count = std::min<int>(headerLineCount, int(headerLines.size()));
    std::vector<std::string> lines(headerLines.begin(), headerLines.begin() + count);
    if (useFlattener && count > 0)
        lines.push_back(kFlattenerHistoryLine);
    if (!SaveFITS(path, shown, int(lines.size()), lines.data()))
        return;
    headerLines = std::move(lines);
    headerLineCount = int(headerLines.size());
    ShowMessage(kProgramName, "FITS Image saved\r\n" + path, MsgButtons::Ok, MsgIcon::Information, this);
}

void CCorrectDlg::OnShowDetails()
{
    if (!flattener)
        return;
    auto* w = new CWorkbench;
    w->starColl = flattener;  // shared: the workbench keeps it alive whatever happens here
    w->pixelUm = flattener->pixelSize * 1e6;
    w->wavelengthNm = int(flattener->wavelength);
    w->apertureMm = int(flattener->aperture * 1000);
    w->Create();
    w->show();
}

void CCorrectDlg::ReadQuietly()
{
    // An entry that is not yet a number in range is still being typed: the power stays as it was.
    double p = power;
    if (ReadPower(powerEdit, p))
        power = p;
    const std::pair<QCheckBox*, bool*> boxes[] = {
        {tiltXCheck, &tiltX},           {tiltYCheck, &tiltY},           {comaCheck, &coma},
        {astigmatismCheck, &astigmatism}, {sphericalCheck, &spherical},   {higherOrderCheck, &higherOrder},
        {autoUpdateCheck, &autoUpdate}, {autoMeasureCheck, &autoMeasure}, {invertFocusCheck, &invertFocus}};
    for (const auto& [box, flag] : boxes)
        *flag = box->isChecked();
    useFlattener = useFlattenerButton->isChecked();
}

void CCorrectDlg::OnHScroll(int code, int pos)
{
    // The slider sets the power whatever the edit holds.
    ReadQuietly();
    int v = int(power);
    switch (code) {
    case 1: case 3: case 7:
        ++v;
        break;
    case 0: case 2: case 6:
        --v;
        break;
    case 5:
        KillRefreshTimer();
        v = pos;
        break;
    case 4:
        v = pos;
        break;
    case 8:
        if (autoUpdate)
            StartRefreshTimer(600);
        return;
    default:
        break;
    }
    v = std::clamp(v, 0, 200);
    powerSlider->setSliderPosition(v);
    power = v;
    UpdateData(false);
}

void CCorrectDlg::OnChangePower()
{
    double p = 0;
    if (!ReadPower(powerEdit, p))
        return;  // still being typed
    ReadQuietly();
    KillRefreshTimer();
    {
        const QSignalBlocker block(powerSlider);
        powerSlider->setValue(int(power));
    }
    if (autoUpdate)
        StartRefreshTimer(600);
}

void CCorrectDlg::OnOptionChanged()
{
    if (UpdateData(true) && autoUpdate)
        StartRefreshTimer(600);
}

void CCorrectDlg::OnUseFlattener()
{
    if (!UpdateData(true))
        return;
    if (useFlattener && !flattener)
        OnGenerate();
    else if (autoUpdate)
        StartRefreshTimer(600);
}

void CCorrectDlg::OnApplyToImage() { StartRefreshTimer(100); }

void CCorrectDlg::OnCancel()
{
    if (closing_)
        return;
    if (Busy()) {
        closeDeferred_ = true;
        hide();
        return;
    }
    closing_ = true;
    KillRefreshTimer();
    hide();
    deleteLater();
}

void CCorrectDlg::FinishDeferredCloses()
{
    if (viewerCloseDeferred_ && viewer) {
        viewerCloseDeferred_ = false;
        closing_ = true;
        KillRefreshTimer();
        viewer->OnCancel();  // the viewer goes later, and this dialog with it
        return;
    }
    if (closeDeferred_) {
        closeDeferred_ = false;
        OnCancel();
    }
}

void CCorrectDlg::reject() { OnCancel(); }

void CCorrectDlg::closeEvent(QCloseEvent* event)
{
    event->accept();
    OnCancel();
}

void CCorrectDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter does not close the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

bool CCorrectDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The viewer closed during a run closes when the run has ended.
    if (viewer && watched == viewer.data() && Busy()) {
        const bool esc = event->type() == QEvent::KeyPress &&
                         static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        if (event->type() == QEvent::Close || esc) {
            if (event->type() == QEvent::Close)
                event->ignore();
            else
                event->accept();
            viewerCloseDeferred_ = true;
            viewer->hide();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
