/*
 * Keeps the two edits and the view's display window in step. Each typed character or arrow step
 * runs Apply, which reads both texts, checks them against the view's kind, writes displayMin and
 * displayRange, and then redraws the view. Map values are scaled by 65536 * 0.05 on the way in;
 * camera values pass as integers. SetTexts fills the edits with signals blocked, so Step can write
 * both and then call Apply just once.
 */
#include "views/display_range.h"

#include "engine/image/c_number.h"
#include "platform/feedback/feedback.h"
#include "views/image_view.h"
#include "views/view_host.h"
#include "views/viewer.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// An up-down control: two arrow buttons; the upper gives iDelta -1, the lower +1.
QWidget* UpDown(QWidget* parent, const std::function<void(int)>& step)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Each button captures its delta by value, and auto-repeat keeps stepping while an arrow is
    // held.
    for (auto [arrow, delta] : {std::pair{Qt::UpArrow, -1}, {Qt::DownArrow, 1}}) {
        auto* b = new QToolButton(box);
        b->setArrowType(arrow);
        b->setAutoRepeat(true);
        b->setFixedHeight(10);
        QObject::connect(b, &QToolButton::clicked, box, [step, d = delta] { step(d); });
        layout->addWidget(b);
    }
    return box;
}

}  // namespace

CDisplayRange::CDisplayRange(CImageView* view)
    : QDialog(view, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      imageView(view),
      minimumEdit_(new QLineEdit(this)),
      rangeEdit_(new QLineEdit(this)),
      applyToAll_(new QPushButton(QStringLiteral("Apply to All"), this))
{
    setWindowTitle(QStringLiteral("Display Range"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Minimum:"), this), 0, 0);
    grid->addWidget(minimumEdit_, 0, 1);
    grid->addWidget(UpDown(this, [this](int d) { OnDeltaPosMinimum(d); }), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Range:"), this), 1, 0);
    grid->addWidget(rangeEdit_, 1, 1);
    grid->addWidget(UpDown(this, [this](int d) { OnDeltaPosRange(d); }), 1, 2);
    grid->addWidget(applyToAll_, 2, 0, 1, 3);
    const QFontMetrics metrics(font());
    minimumEdit_->setMinimumWidth(8 * metrics.averageCharWidth());
    rangeEdit_->setMinimumWidth(8 * metrics.averageCharWidth());
    applyToAll_->setAutoDefault(false);
    connect(minimumEdit_, &QLineEdit::textChanged, this, [this] { Apply(); });
    connect(rangeEdit_, &QLineEdit::textChanged, this, [this] { Apply(); });
    connect(applyToAll_, &QPushButton::clicked, this, [this] { OnApplyToAll(); });
}

void CDisplayRange::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Only Return or keypad Enter with no other modifier is taken; every other key goes to the
    // default handling.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(event->modifiers() & ~Qt::KeypadModifier)) {
        // The entries are applied as they are typed: Enter only ends the dialog.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDisplayRange::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    raise();
    activateWindow();
    // The first box takes the keys, as when the dialog was made.
    if (!focusWidget())
        minimumEdit_->setFocus();
}

bool CDisplayRange::MapMode() const { return imageView->isMap; }

void CDisplayRange::UpdateData()
{
    minimumText = minimumEdit_->text().toStdString();
    rangeText = rangeEdit_->text().toStdString();
}

void CDisplayRange::SetTexts(const std::string& minimum, const std::string& range)
{
    minimumText = minimum;
    rangeText = range;
    const QSignalBlocker a(minimumEdit_), b(rangeEdit_);
    minimumEdit_->setText(QString::fromStdString(minimum));
    rangeEdit_->setText(QString::fromStdString(range));
}

void CDisplayRange::Apply()
{
    UpdateData();
    // Both texts are read afresh from the edits on each change, so a half-typed entry that fails
    // the checks beeps at every keystroke.
    const float v = float(CAtof(minimumText)), r = float(CAtof(rangeText));
    if (MapMode()) {
        if (v < 0 || r <= 0 || v >= 20 || v + r >= 20) {
            GetFeedback().Beep();
            return;
        }
        // A map entry of 2.5 gives int(2.5 * 3276.8) = 8192.
        imageView->displayMin = int(v * 65536 * 0.05);
        imageView->displayRange = int(r * 65536 * 0.05);
    } else {
        if (v < 0 || r <= 0 || v > 65535 || v + r > 65535) {
            GetFeedback().Beep();
            return;
        }
        imageView->displayMin = int(v);
        imageView->displayRange = int(r);
    }
    imageView->OnUpdate(0);
}

void CDisplayRange::Step(std::string& text, int iDelta)
{
    // UpdateData runs first, so the value stepped is what the edit holds now; text refers to one
    // of the two members.
    UpdateData();
    double x = CAtof(text);
    if (MapMode()) {
        // The upper arrow gives iDelta -1 and so raises the value: 1.0 becomes 1.1 on a map, and
        // 500 becomes 600 on an image. Results are clamped to 0 .. 20 or 0 .. 65535.
        x = std::clamp(x - 0.1 * iDelta, 0.0, 20.0);
        text = CFormat("%0.1lf", x);
    } else {
        x = std::clamp(x - 100.0 * iDelta, 0.0, 65535.0);
        text = CFormat("%0.lf", x);
    }
    // Both edits are rewritten with signals blocked, so Apply runs once here and not from
    // textChanged.
    SetTexts(minimumText, rangeText);
    Apply();
}

void CDisplayRange::OnDeltaPosMinimum(int iDelta) { Step(minimumText, iDelta); }
void CDisplayRange::OnDeltaPosRange(int iDelta) { Step(rangeText, iDelta); }

void CDisplayRange::OnApplyToAll()
{
    const bool mapMode = MapMode();
    auto* owner = dynamic_cast<CViewer*>(imageView->parentWidget());
    // Without a viewer as parent, the defaults follow the view's own kind.
    const bool ownerIsMap = owner ? owner->isMap : mapMode;
    UpdateData();
    const float v = float(CAtof(minimumText)), r = float(CAtof(rangeText));
    const float s = v + r;
    // A sum of zero or less is refused. Map entries must sum to at most 20, and image entries
    // (truncated) to at most 65535.
    bool reject = s <= 0;
    if (mapMode)
        reject = reject || s > 20 || v < 0 || r < 0;
    else
        reject = reject || int(s) > 65535 || int(v) < 0 || int(r) < 0;
    if (reject) {
        GetFeedback().Beep();
        return;
    }
    // Only top-level viewers whose title starts with "Quarvex Viewer" and that show the same kind
    // of picture are changed.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* viewer = dynamic_cast<CViewer*>(w);
        if (!viewer || !viewer->windowTitle().startsWith(QStringLiteral("Quarvex Viewer")) || !viewer->view ||
            viewer->view->isMap != mapMode)
            continue;
        CImageView* view = viewer->view;
        if (mapMode && v >= 0 && r >= 0 && s <= 20) {
            view->displayMin = int(v * 65536 * 0.05);
            view->displayRange = int(r * 65536 * 0.05);
        } else if (!mapMode && v >= 0 && r >= 0 && s <= 65535) {
            view->displayMin = int(v);
            view->displayRange = int(r);
        }
        view->OnUpdate(0);
    }
    ViewHost& app = TheViewHost();
    // Map defaults keep the typed fractions. Image defaults are truncated to integers, so 100.7 is
    // kept as 100.
    if (ownerIsMap) {
        app.defaultMapDisplayMin = v;
        app.defaultMapDisplayRange = r;
    } else {
        app.defaultDisplayMin = int(v);
        app.defaultDisplayRange = int(r);
    }
}
