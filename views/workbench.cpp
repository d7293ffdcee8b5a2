/*
 * Builds and drives the optical workbench dialog. BuildControls lays the controls out in dialog
 * units and widens the four number boxes to fit their longest values. OnInitDialog fills in
 * default optics, sets up the term list and creates two child CViewer windows over hidden frames.
 * On Calculate, UpdateData(true) checks the entries into members, and the term list's check marks
 * become termFlags. The optics are then written into the shared StarColl, and its existing fit is
 * drawn as a wavefront map and a PSF for the viewers; the summary and a rebuilt term list follow.
 * Closing hides the window and schedules its deletion, and the destructor deletes any viewer still
 * alive.
 */
#include "views/workbench.h"

#include "engine/analysis/star_coll.h"
#include "engine/analysis/zernike_terms.h"
#include "engine/image/c_number.h"
#include "engine/image/image_header.h"
#include "engine/image/interpolation.h"
#include "platform/feedback/feedback.h"
#include "views/data_exchange.h"
#include "views/image_view.h"
#include "views/view_host.h"
#include "views/viewer.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

OpticalSummary ComputeOpticalSummary(const double z[], const int g[], double unit)
{
    // t(i) yields z[i] only while mask entry g[i] is set, so unchecked terms contribute nothing to
    // any figure.
    auto t = [&](int i) { return g[i] ? z[i] : 0.0; };
    OpticalSummary s;
    s.tilt = std::sqrt(std::pow(t(1) - 2 * t(6), 2) + std::pow(t(2) - 2 * t(7), 2)) * unit;
    const double a = 2 * t(3) - 6 * t(8);
    const double b = std::sqrt(t(4) * t(4) + t(5) * t(5));
    double sign = 1;
    s.focus = a + b;
    // Focus takes whichever of a + b and a − b is smaller in magnitude, and astigmatism takes the
    // matching sign: a = 1, b = 0.4 gives focus 0.6 and astigmatism −0.4; a = −1, b = 0.4 gives
    // focus −0.6 and astigmatism 0.4. On a tie (a or b zero) a + b and a positive sign are kept.
    if (std::fabs(a - b) < std::fabs(a + b)) {
        s.focus = a - b;
        sign = -1;
    }
    // Scaling comes after the choice, so the choice is made on the raw coefficients.
    s.focus *= unit;
    s.astigmatism = sign * b * unit;
    s.coma = 3 * std::sqrt(t(6) * t(6) + t(7) * t(7)) * unit;
    s.spherical = 6 * t(8) * unit;
    return s;
}

namespace {

// Dialog units of the window's font to pixels.
struct DialogUnits {
    // Average character width and line height of the font, at least 1 so positions never collapse
    // to zero.
    int cx, cy;
    explicit DialogUnits(const QWidget* w)
    {
        const QFontMetrics m(w->font());
        cx = std::max(1, m.averageCharWidth());
        cy = std::max(1, m.height());
    }
    QRect operator()(int x, int y, int w, int h) const
    {
        // Horizontal units are quarters of cx and vertical units eighths of cy, truncated after
        // the multiply: with cx = 8 and cy = 16, (116, 8, 34, 12) becomes (232, 16, 68, 24)
        // pixels.
        return QRect(x * cx / 4, y * cy / 8, w * cx / 4, h * cy / 8);
    }
};

QLabel* Label(QWidget* parent, const char* text, const QRect& r, Qt::Alignment align = Qt::AlignLeft)
{
    // Text is read as UTF-8 so unit labels such as "µm" display correctly.
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setGeometry(r);
    // Vertical centring is always added to the caller's horizontal alignment.
    l->setAlignment(align | Qt::AlignVCenter);
    return l;
}

QLineEdit* Edit(QWidget* parent, const QRect& r, bool readOnly = false)
{
    auto* e = new QLineEdit(parent);
    e->setGeometry(r);
    e->setReadOnly(readOnly);
    return e;
}

// The width at which `edit` shows `pattern` whole, each digit of it as wide as the font's widest
// digit: the text's advance with the overhang of its first and last glyph and the cursor's pixel,
// inside the edit's margins (two pixels a side and its text margins) and its frame. A narrower
// edit scrolls the text and hides its beginning.
int WidthShowing(QLineEdit* edit, const QString& pattern)
{
    const QFontMetricsF fm(edit->font());
    // The widest digit is found by advance; on equal advances the lower digit is kept.
    QChar widest = u'0';
    for (char16_t d = u'1'; d <= u'9'; ++d)
        if (fm.horizontalAdvance(QChar(d)) > fm.horizontalAdvance(widest))
            widest = QChar(d);
    QString text = pattern;
    for (QChar& c : text)
        if (c.isDigit())
            c = widest;
    // An empty pattern needs no room, and front() and back() would have no glyph to measure.
    if (text.isEmpty())
        return 0;
    const qreal overhang = std::max<qreal>(0, -fm.leftBearing(text.front())) +
                           std::max<qreal>(0, -fm.rightBearing(text.back()));
    // The fractional advance plus overhang is rounded up, and one pixel is added for the text
    // cursor.
    const int textWidth = int(std::ceil(fm.horizontalAdvance(text) + overhang)) + 1;
    constexpr int kInnerMargin = 2;  // the edit's own space on each side of the text
    const QMargins margins = edit->textMargins();
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    // A 1000-pixel test rectangle: the frame is what the style takes away from it for the
    // contents.
    opt.rect = QRect(0, 0, 1000, edit->height());
    opt.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    const int frame = opt.rect.width() - edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit).width();
    return textWidth + 2 * kInnerMargin + margins.left() + margins.right() + frame;
}

}  // namespace

CWorkbench::CWorkbench()
{
    // Entry 0 starts unchecked and entries 1 to 40 checked; OnCalculate later overwrites these
    // from the list's check marks.
    termFlags[0] = 0;
    for (int i = 1; i < 41; ++i)
        termFlags[i] = 1;
    // The window is not deleted by Qt on close; OnCancel schedules the deletion itself.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Quarvex Optical Workbench"));
}

CWorkbench::~CWorkbench()
{
    // A QPointer reads null once its viewer is gone, so only viewers still alive are deleted here.
    delete psfViewer.data();
    delete mapViewer.data();
}

bool CWorkbench::Create()
{
    // The controls must exist before OnInitDialog fills and measures them.
    BuildControls();
    return OnInitDialog();
}

void CWorkbench::BuildControls()
{
    const DialogUnits du(this);
    setFixedSize(du(0, 0, 446, 380).size());

    waveUnitsCheck = new QCheckBox(QStringLiteral("Display in Wave Units:"), this);
    // Right-to-left places the box after its text, next to the wavelength edit.
    waveUnitsCheck->setLayoutDirection(Qt::RightToLeft);
    waveUnitsCheck->setGeometry(du(4, 8, 110, 12));
    wavelengthEdit = Edit(this, du(116, 8, 34, 12));
    calculateButton = new QPushButton(QStringLiteral("Calculate"), this);
    calculateButton->setAutoDefault(false);
    calculateButton->setGeometry(du(168, 6, 53, 15));
    // Collects the four left-hand labels as they are made, for the width pass below.
    QLabel* labels[] = {Label(this, "Aperture Diameter in mm:", du(4, 24, 110, 12), Qt::AlignRight), nullptr,
                        nullptr, nullptr};
    apertureEdit = Edit(this, du(116, 24, 34, 12));
    labels[1] = Label(this, "Pixel Size in microns:", du(4, 39, 110, 12), Qt::AlignRight);
    pixelEdit = Edit(this, du(116, 39, 34, 12));
    labels[2] = Label(this, "Focal Length in m:", du(4, 54, 110, 12), Qt::AlignRight);
    focalEdit = Edit(this, du(116, 54, 34, 12));
    labels[3] = Label(this, "Reference:", du(4, 69, 110, 12), Qt::AlignRight);
    referenceCombo = new QComboBox(this);
    referenceCombo->setEditable(true);
    referenceCombo->setGeometry(du(116, 68, 105, 13));

    // The four boxes are as wide as the drawn 34 units or as their longest values need at the
    // platform's font, whichever is more: a focal length of six digits ("0.626855"), a pixel size up
    // to 200 microns ("123.457"), 20000 mm of aperture, 1500 nm. What they need more is taken from
    // the room the labels at their left leave, so that their units and Calculate keep theirs.
    int editWidth = wavelengthEdit->width();
    for (const char* widest : {"0.888888", "888.888", "88888", "8888"})
        editWidth = std::max(editWidth, WidthShowing(focalEdit, QString::fromLatin1(widest)));
    int labelRight = waveUnitsCheck->x() + waveUnitsCheck->sizeHint().width();
    for (QLabel* label : labels)
        labelRight = std::max(labelRight, label->x() + label->sizeHint().width());
    const int gap = du(0, 0, 2, 0).width();
    // Labels that run past the drawn boxes (a large font) push the boxes right rather than be covered.
    const int editX =
        std::max(labelRight + gap, std::min(wavelengthEdit->x() + wavelengthEdit->width() - editWidth, wavelengthEdit->x()));
    const int unitX = editX + editWidth + gap;
    // The check box and labels are shortened to end one gap before the boxes.
    waveUnitsCheck->resize(editX - gap - waveUnitsCheck->x(), waveUnitsCheck->height());
    for (QLabel* label : labels)
        label->resize(editX - gap - label->x(), label->height());
    const std::pair<QLineEdit*, const char*> boxes[] = {
        {wavelengthEdit, "nm"}, {apertureEdit, "mm"}, {pixelEdit, "µm"}, {focalEdit, "m"}};
    for (auto [edit, unit] : boxes) {
        edit->setGeometry(editX, edit->y(), editWidth, edit->height());
        Label(this, unit, QRect(unitX, edit->y(), du(0, 0, 16, 0).width(), edit->height()));
    }
    // The combo keeps its bottom-right corner but its left edge lines up with the boxes.
    referenceCombo->setGeometry(QRect(QPoint(editX, referenceCombo->y()), referenceCombo->geometry().bottomRight()));
    // Calculate starts after the "nm" beside it when the units had to move that far.
    const QRect calculate = calculateButton->geometry();
    // With unitX = 300, an "nm" 20 pixels wide and a gap of 4, Calculate must start at 328 or
    // later.
    const int afterUnit = unitX + QFontMetrics(font()).horizontalAdvance(QStringLiteral("nm")) + 2 * gap;
    if (afterUnit > calculate.left())
        calculateButton->setGeometry(calculate.translated(afterUnit - calculate.left(), 0));

    // The count label and combo stay hidden; the combo is still filled in OnInitDialog and read in
    // UpdateData.
    auto* countLabel = Label(this, "# of Zernike Coefficients:", du(166, 24, 55, 12));
    countLabel->hide();
    termCountCombo = new QComboBox(this);
    termCountCombo->setGeometry(du(166, 38, 55, 13));
    termCountCombo->hide();

    termList = new QTreeWidget(this);
    termList->setGeometry(du(7, 88, 214, 108));
    termList->setRootIsDecorated(false);
    termList->setUniformRowHeights(true);
    termList->setSelectionBehavior(QAbstractItemView::SelectRows);
    termList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click edits the row's label.
    connect(termList, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { termList->editItem(item, 0); });

    auto* summary = new QGroupBox(QStringLiteral("Optical Summary"), this);
    summary->setGeometry(du(7, 202, 214, 171));
    // wave marks the rows that get a "wave" unit label; Strehl gets none.
    struct Row {
        const char* label;
        QLineEdit** edit;
        bool wave;
    };
    const Row rows[] = {{"Wavefront Error P-V:", &pvEdit, true}, {"Wavefront Error RMS:", &rmsEdit, true},
                        {"Strehl:", &strehlEdit, false},         {"Tilt:", &tiltEdit, true},
                        {"Focus:", &focusEdit, true},            {"Astigmatism:", &astigmatismEdit, true},
                        {"Coma:", &comaEdit, true},              {"Spherical :", &sphericalEdit, true}};
    // Rows are 19 units apart from 12, so the eighth starts at 145 inside the 171-unit group box.
    int y = 12;
    for (const Row& r : rows) {
        Label(summary, r.label, du(6, y, 86, 12), Qt::AlignRight);
        *r.edit = Edit(summary, du(96, y, 70, 12), true);
        if (r.wave)
            Label(summary, "wave", du(170, y, 30, 12));
        y += 19;
    }

    Label(this, "Point Spread Function (PSF)", du(233, 9, 205, 9));
    // Both frames stay hidden and serve only as geometry for the child viewers placed over them.
    psfFrame = new QFrame(this);
    psfFrame->setGeometry(du(233, 19, 205, 152));
    psfFrame->hide();
    Label(this, "Aberration Map", du(233, 198, 205, 9));
    mapFrame = new QFrame(this);
    mapFrame->setGeometry(du(233, 208, 205, 165));
    mapFrame->hide();

    connect(calculateButton, &QPushButton::clicked, this, [this] { OnCalculate(); });
}

CViewer* CWorkbench::MakeChildViewer(QFrame* frame, bool map)
{
    auto* v = new CViewer;
    // Qt::Widget makes the viewer a plain child embedded in the workbench, not a top-level window.
    v->setParent(this, Qt::Widget);
    v->scale = 0;
    v->isMap = map;
    v->realTime = false;
    v->image = nullptr;
    v->imageCount = 0;
    v->posX = v->posY = 0;
    // The map viewer is the 3-D one; the PSF viewer is flat.
    v->threeD = map;
    v->showStats = false;
    // Create comes before PlaceViewer because PlaceViewer only adjusts the view once it exists.
    v->Create();
    PlaceViewer(v, frame);
    v->show();
    return v;
}

void CWorkbench::PlaceViewer(CViewer* viewer, QFrame* frame)
{
    // The view sizes its window to the picture; a child viewer stays exactly over its frame.
    viewer->setGeometry(frame->geometry());
    // Without scroll bars or a frame, the view covers the viewer's whole rectangle and so the
    // frame.
    if (viewer->view) {
        viewer->view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewer->view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewer->view->setFrameShape(QFrame::NoFrame);
        viewer->view->setGeometry(viewer->rect());
    }
}

bool CWorkbench::OnInitDialog()
{
    // An aperture under 1 mm resets aperture and the auxiliary length together.
    if (apertureMm < 1) {
        apertureMm = 250;
        auxLength = 0.125;
    }
    if (starColl) {
        // A collection's focal length and pixel size (metres converted to microns) override the
        // members.
        focalLength = starColl->focalLength;
        pixelUm = starColl->pixelSize * 1e6;
    }
    // The negated test also catches NaN, not only zero and negative values.
    if (!(focalLength > 0))
        focalLength = 2.5;
    if (!(pixelUm > 0))
        pixelUm = 6.8;
    if (wavelengthNm < 1)
        wavelengthNm = 555;

    const int w = termList->viewport()->width() > 0
                      ? termList->width() - 2 * termList->frameWidth() -
                            style()->pixelMetric(QStyle::PM_ScrollBarExtent)
                      : 0;
    // Columns share the list's inner width less a scroll bar in the ratio 1:2:3: an inner width of
    // 420 gives unit 70 and widths 68, 138 and 208.
    const int unit = w / 6;
    termList->setColumnCount(3);
    termList->setHeaderLabels({QStringLiteral("Z #"), QStringLiteral("Zernike"), QStringLiteral("Description")});
    termList->headerItem()->setTextAlignment(0, Qt::AlignCenter);
    termList->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    termList->setColumnWidth(0, unit - 2);
    termList->setColumnWidth(1, 2 * unit - 2);
    termList->setColumnWidth(2, 3 * unit - 2);

    termCountCombo->clear();
    for (int i = 0; i < 20; ++i)
        termCountCombo->addItem(QString::fromStdString(CFormat("%d", i)));
    // The combo shows "0" to "19", so index termCount − 1 picks the matching text; termCount 25
    // clamps to "19", and no collection or termCount 0 gives index −1, no selection.
    termCountCombo->setCurrentIndex(starColl ? std::clamp(starColl->termCount - 1, -1, 19) : -1);

    // Controls are filled before the viewers are created over their frames.
    UpdateData(false);
    mapViewer = MakeChildViewer(mapFrame, true);
    psfViewer = MakeChildViewer(psfFrame, false);
    return true;
}

bool CWorkbench::UpdateData(bool save)
{
    if (!save) {
        waveUnitsCheck->setChecked(waveUnits);
        // Pixel size and focal length use %g so values like 0.626855 keep their digits without
        // trailing zeros.
        wavelengthEdit->setText(QString::number(wavelengthNm));
        apertureEdit->setText(QString::number(apertureMm));
        pixelEdit->setText(QString::fromStdString(CFormat("%g", pixelUm)));
        focalEdit->setText(QString::fromStdString(CFormat("%g", focalLength)));
        const std::pair<QLineEdit*, const std::string*> texts[] = {
            {pvEdit, &pvText},         {rmsEdit, &rmsText},   {strehlEdit, &strehlText},
            {tiltEdit, &tiltText},     {focusEdit, &focusText}, {astigmatismEdit, &astigmatismText},
            {comaEdit, &comaText},     {sphericalEdit, &sphericalText}};
        for (const auto& [edit, text] : texts)
            edit->setText(QString::fromStdString(*text));
        referenceCombo->setEditText(QString::fromStdString(referenceText));
        return true;
    }
    // Entries are read into locals so a refused entry leaves every member unchanged.
    int32_t wavelength = 0, aperture = 0;
    double pixel = 0, focal = 0;
    // Checks stop at the first refusal; the ranges are 100–1500 nm, 10–20000 mm and 1–200 µm,
    // while the focal length may be any number until the test below.
    if (!ExchangeInt(wavelengthEdit, wavelength, 100, 1500) || !ExchangeInt(apertureEdit, aperture, 10, 20000) ||
        !ExchangeDouble(pixelEdit, pixel, 1, 200) || !ExchangeDouble(focalEdit, focal, -1e300, 1e300))
        return false;
    if (!(focal > 0)) {
        // Everything is divided by the focal length: it must be above 0.
        ShowMessage(kProgramName, "Enter a number greater than 0.", MsgButtons::Ok, MsgIcon::Warning, this);
        focalEdit->setFocus();
        focalEdit->selectAll();
        return false;
    }
    // Members are written only once every entry has passed.
    waveUnits = waveUnitsCheck->isChecked();
    wavelengthNm = wavelength;
    apertureMm = aperture;
    pixelUm = pixel;
    focalLength = focal;
    referenceText = referenceCombo->currentText().toStdString();
    termCountText = termCountCombo->currentText().toStdString();
    return true;
}

void CWorkbench::OnCalculate()
{
    WaitCursor wait;
    // Refused entries or no collection end the run before anything is cleared.
    if (!UpdateData(true) || !starColl)
        return;
    // The collection stays alive for this whole run even if its other holders let it go.
    const std::shared_ptr<StarColl> coll = starColl;

    const int rows = termList->topLevelItemCount();
    // Check marks are read back before the list is cleared; rows past the list's end or past 41
    // keep their previous flags.
    for (int i = 0; i < rows && i < 41; ++i)
        termFlags[i] = termList->topLevelItem(i)->checkState(0) == Qt::Checked ? 1 : 0;
    termList->clear();
    pvText.clear();
    rmsText.clear();
    strehlText.clear();
    sphericalText.clear();
    comaText.clear();
    astigmatismText.clear();
    tiltText.clear();
    focusText.clear();
    // The emptied summary is shown while the drawing runs.
    UpdateData(false);

    // Millimetres and microns become metres; the wavelength stays in nanometres.
    coll->aperture = apertureMm * 0.001;
    coll->pixelSize = pixelUm * 1e-6;
    coll->wavelength = wavelengthNm;
    coll->auxLength = auxLength;
    coll->focalLength = focalLength;

    // A zero-filled three-plane picture of the map frame's size; the wavefront goes into plane 0.
    const QSize mapSize = mapFrame->size();
    // At least 1 × 1 even when the frame has no size.
    ImageHeader* aberration = NewImage16(std::max(1, mapSize.width()), std::max(1, mapSize.height()), 3, true);
    ImagePtr psf;
    if (aberration) {
        coll->DrawWavefront(aberration, coll->flattenerCoeffs, termFlags, false);
        // DrawPSF receives the picture DrawWavefront has just drawn into; psf is freed when it
        // leaves scope at the end of this call.
        psf.reset(coll->DrawPSF(aberration, coll->flattenerCoeffs, termFlags, false));
    }

    if (mapViewer) {
        mapViewer->axisX = int(coll->centreX);
        mapViewer->axisY = int(coll->centreY);
        std::copy(coll->flattenerCoeffs, coll->flattenerCoeffs + 6, mapViewer->coeffs);
        // Ownership of the map picture passes to the viewer; without a map viewer it is released
        // below.
        mapViewer->image = aberration;  // the view frees it
        mapViewer->displayImage = nullptr;
        mapViewer->contourStep = 200;
        // The step is set on the viewer for its next view and on a view that already exists.
        if (mapViewer->view)
            mapViewer->view->contourStep = 200;
        mapViewer->InitView();
        PlaceViewer(mapViewer, mapFrame);
    } else if (aberration) {
        ReleaseImage(aberration);
    }

    if (psf && psfViewer) {
        // The PSF is scaled to the frame's height relative to 512: a 304-pixel frame gives f =
        // 0.59375.
        const double f = double(psfFrame->height()) / 512.0;
        ImageHeader* scaled = ResampleImage(psf.get(), f, f);
        psfViewer->image = scaled;  // the view frees it once
        psfViewer->displayImage = scaled;
        psfViewer->isMap = false;
        psfViewer->InitView();
        PlaceViewer(psfViewer, psfFrame);
    }

    strehlText = CFormat("%0.4lf", coll->strehl);
    pvText = CFormat("%0.4lf", coll->peakToValley);
    rmsText = CFormat("%0.4lf", coll->rmsError);
    // In wave units values are multiplied by pixel size over wavelength in metres: 6.8 µm at 555
    // nm gives about 12.25; otherwise by 1.
    const double unit = waveUnits ? pixelUm * 1e-6 / (wavelengthNm * 1e-9) : 1.0;
    // The summary uses the flags just read, so unchecked terms drop out of it; P-V, RMS and Strehl
    // come from the collection as they are.
    const OpticalSummary s = ComputeOpticalSummary(coll->zernike, termFlags, unit);
    tiltText = CFormat("%0.4lf", s.tilt);
    focusText = CFormat("%0.4lf", s.focus);
    astigmatismText = CFormat("%0.4lf", s.astigmatism);
    comaText = CFormat("%0.4lf", s.coma);
    sphericalText = CFormat("%0.4lf", s.spherical);
    UpdateData(false);

    // Clamped to 41, the size of termFlags; row i shows coefficient i in the chosen unit and its
    // saved check mark.
    const int count = std::clamp(coll->termCount, 0, 41);
    for (int i = 0; i < count; ++i) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::fromStdString(CFormat("%d", i)));
        item->setText(1, QString::fromStdString(CFormat("%0.5lf", coll->zernike[i] * unit)));
        item->setText(2, QString::fromUtf8(g_ZernikeTermNames[i]));
        item->setTextAlignment(0, Qt::AlignCenter);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // Editable only through the double click connected in BuildControls, since the list has no
        // edit triggers.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
        item->setCheckState(0, termFlags[i] ? Qt::Checked : Qt::Unchecked);
        termList->addTopLevelItem(item);
    }
}

void CWorkbench::OnCancel()
{
    // closing_ makes repeat calls, such as a close event after Esc, do nothing; deleteLater
    // deletes the window once control is back in the event loop.
    if (closing_)
        return;
    closing_ = true;
    hide();
    deleteLater();
}

void CWorkbench::reject() { OnCancel(); }

void CWorkbench::closeEvent(QCloseEvent* event)
{
    // The close is accepted; hiding and deletion are left to OnCancel.
    event->accept();
    OnCancel();
}

void CWorkbench::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter go to OnOK, which does nothing, so QDialog never presses a default button;
    // other keys, Esc among them, reach QDialog, whose Esc calls reject and so OnCancel.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnOK();
        return;
    }
    QDialog::keyPressEvent(event);
}
