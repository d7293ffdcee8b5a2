/*
 * Builds the correction dialog's menu and fixed layout, moves its settings between the controls
 * and its members, and decides how and when it closes. Create runs BuildControls, which builds the
 * menu first because the layout sits under the menu bar's height, and then OnInitDialog, which
 * empties the viewer, sets the power slider to 0–200 at 100 and arms a 600 ms refresh. Control
 * signals go to the On… handlers, and slider actions are turned into OnHScroll's trackbar codes. A
 * close of the dialog or of its viewer during a run is only recorded, and FinishDeferredCloses
 * carries it out when the last BusyScope ends.
 */
#include "views/correct_dlg.h"

#include "engine/analysis/star_coll.h"
#include "engine/image/c_number.h"
#include "platform/desktop/command_table.h"
#include "platform/feedback/feedback.h"
#include "views/correct_dlg_internal.h"
#include "views/data_exchange.h"
#include "views/image_view.h"
#include "views/viewer.h"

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

using namespace correction;

CCorrectDlg::CCorrectDlg(CViewer* v) : QDialog(v), viewer(v)
{
    // Closing must not delete the dialog by itself: OnCancel decides, only hiding it while a run
    // is under way and using deleteLater otherwise.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Field Flattener Correction"));
    // Single shot, so each StartRefreshTimer restarts the count and a burst of changes ends in a
    // single OnTimer.
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { OnTimer(); });
    if (viewer) {
        // The filter lets eventFilter catch the viewer's Close and Esc during a run.
        // watchedViewer_ keeps the bare object so events can be matched by identity alone.
        viewer->installEventFilter(this);
        watchedViewer_ = viewer;
    }
}

CCorrectDlg::~CCorrectDlg() = default;

bool CCorrectDlg::Create()
{
    // The controls must exist before OnInitDialog, which sets the slider and fills the controls
    // through UpdateData.
    BuildControls();
    return OnInitDialog();
}

void CCorrectDlg::BuildMenu()
{
    // The table maps each command id to a handler, and Bind ties a menu action to an id, so the
    // menu and any command message reach the same handler.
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

    // Its height is read in BuildControls and shifts the whole layout down.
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
    // The DialogUnits top offset is the menu height, so every rectangle from du lies below the
    // menu bar.
    DialogUnits du(this, menuHeight);
    {
        const QFontMetrics fm(font());
        // Check boxes need room for the indicator and its spacing beside the text; 6 more pixels
        // is the margin.
        const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                        style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) + 6;
        // Fit only widens the unit. Example: text 120 px wide in a 69-unit label gives
        // (4*120+68)/69 = 7, and 69*7/4 = 120 px, so the label holds it.
        du.Fit(fm.horizontalAdvance(QStringLiteral("Flattener Power %:")) + 2, 69);
        for (const char* text : {"Auto Update", "Auto Measure", "Invert Focus"})
            du.Fit(fm.horizontalAdvance(QString::fromUtf8(text)) + box, 62);
        for (const char* text : {"Tilt in X", "Astigmatism", "Higher order"})
            du.Fit(fm.horizontalAdvance(QString::fromUtf8(text)) + box, 74);
        for (const auto& [text, width] : {std::pair{"Use Flattener", 64}, {"Generate", 57}, {"Refresh", 57}})
            du.Fit(QPushButton(QString::fromUtf8(text)).sizeHint().width(), width);
    }
    const QRect client = du(0, 0, 310, 105);
    // du's top offset moves positions, not sizes, so the menu height is added to the height here.
    setFixedSize(client.width(), menuHeight + client.height());
    menuBar->setGeometry(0, 0, client.width(), menuHeight);

    useFlattenerButton = new QPushButton(QStringLiteral("Use Flattener"), this);
    useFlattenerButton->setCheckable(true);  // a push-like check box
    // With auto default off, focus does not make a button the default one, so Enter presses none
    // of them.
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
        // The boxes are children of the group, so positions are relative to the group and do not
        // add du.top; each box is 74 by 11 units.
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

    // clicked and textEdited come only from the user, never from setChecked or setText, so
    // UpdateData(false) does not re-enter these handlers.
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
        // When actionTriggered comes, sliderPosition already holds the stepped position while
        // value has not yet followed, so the position is what is passed.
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
        // Like a trackbar, each key step is followed by code 8 (end of scrolling).
        OnHScroll(8, powerSlider->sliderPosition());
    });
    connect(powerSlider, &QSlider::sliderMoved, this, [this](int pos) { OnHScroll(5, pos); });
    connect(powerSlider, &QSlider::sliderReleased, this, [this] {
        // End of a drag: the final position (4), then end of scrolling (8).
        OnHScroll(4, powerSlider->sliderPosition());
        OnHScroll(8, powerSlider->sliderPosition());
    });
}

bool CCorrectDlg::OnInitDialog()
{
    // The viewer stays empty until the first refresh.
    if (viewer) {
        // With no image the viewer shows nothing; updateCount is reset and OnUpdate(0) redraws the
        // empty view.
        viewer->image = nullptr;
        viewer->displayImage = nullptr;
        viewer->InitView();
        if (viewer->view) {
            viewer->view->updateCount = 0;
            viewer->view->OnUpdate(0);
        }
    }
    // The range matches the 0–200 accepted from the power edit. The page step is 1, so page keys
    // move like the line keys.
    powerSlider->setRange(0, 200);
    powerSlider->setValue(100);
    powerSlider->setTickInterval(10);
    powerSlider->setSingleStep(1);
    powerSlider->setPageStep(1);
    // The power starts at 100 whatever the creator set.
    power = 100;
    if (flattener)
        SetTermMask(flattener->termFlags);
    UpdateData(false);
    // The first corrected picture comes 600 ms after opening.
    StartRefreshTimer(600);
    return true;
}

bool CCorrectDlg::UpdateData(bool save)
{
    // Both directions walk this one table, so each box always pairs with the same member.
    const std::pair<QCheckBox*, bool*> boxes[] = {
        {tiltXCheck, &tiltX},           {tiltYCheck, &tiltY},           {comaCheck, &coma},
        {astigmatismCheck, &astigmatism}, {sphericalCheck, &spherical},   {higherOrderCheck, &higherOrder},
        {autoUpdateCheck, &autoUpdate}, {autoMeasureCheck, &autoMeasure}, {invertFocusCheck, &invertFocus}};
    if (save) {
        // The power goes into a copy, so a refused entry changes no member; it is read before the
        // boxes, so the flags also stay as they were.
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
        // Example: 100 gives "100" and 12.5 gives "12.5". Equal text is left alone, so a fill
        // while the user types does not move the cursor.
        const QString text = QString::fromStdString(CFormat("%.15g", power));
        if (powerEdit->text() != text)
            powerEdit->setText(text);
    }
    {
        const QSignalBlocker block(powerSlider);
        // Truncated: 12.7 puts the slider at 12.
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
    // Paints at once, since the status is shown just before long work that runs on this thread,
    // such as "Analyzing:" before the stars are added.
    statusEdit->repaint();
}

void CCorrectDlg::SetEnabledDuringRun(bool enabled)
{
    setEnabled(enabled);
    if (viewer)
        viewer->setEnabled(enabled);
    // The wait cursor shows while the dialog and viewer are disabled and goes when they come back.
    GetFeedback().SetWaitCursor(!enabled);
}

void CCorrectDlg::GetTermMask(int mask[41]) const
{
    ::GetTermMask({tiltX, tiltY, coma, astigmatism, spherical, higherOrder}, mask);
}

void CCorrectDlg::SetTermMask(const int mask[41])
{
    // The reverse: the mask gives the six flags, which are then shown.
    const CorrectionFlags f = ::SetTermMask(mask);
    tiltX = f.tiltX;
    tiltY = f.tiltY;
    coma = f.coma;
    astigmatism = f.astigmatism;
    spherical = f.spherical;
    higherOrder = f.higherOrder;
    UpdateData(false);
}

void CCorrectDlg::OnCancel()
{
    // A second call, for example a close event after File > Close, does nothing.
    if (closing_)
        return;
    if (Busy()) {
        // During a run the dialog only hides; FinishDeferredCloses calls OnCancel again when the
        // last run ends.
        closeDeferred_ = true;
        hide();
        return;
    }
    closing_ = true;
    // No OnTimer may fire on a dialog that is going; deleteLater deletes it after the current
    // event has been handled.
    KillRefreshTimer();
    hide();
    deleteLater();
}

void CCorrectDlg::FinishDeferredCloses()
{
    // A viewer close takes the dialog with it, so it comes before the dialog's own deferred close;
    // closing_ makes any later OnCancel a no-op.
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
    // Accepting hides the window; OnCancel then decides whether it is deleted.
    event->accept();
    OnCancel();
}

void CCorrectDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter does not close the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    // Other keys, Esc among them, go to QDialog, whose reject leads to OnCancel.
    QDialog::keyPressEvent(event);
}

bool CCorrectDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The viewer closed during a run closes when the run has ended. The events of a viewer being
    // destroyed (hidden by its base class) come when it is a viewer no more: it is compared as an
    // object first, and taken as a viewer only during a run, when it cannot be going.
    if (watched == watchedViewer_ && Busy() && viewer) {
        const bool esc = event->type() == QEvent::KeyPress &&
                         static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        if (event->type() == QEvent::Close || esc) {
            // An ignored Close keeps the viewer open and an accepted Esc goes no further. Hiding
            // it makes it look closed, and returning true keeps the event from the viewer.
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
