/*
 * Hosts the collimation display in a topmost dialog that keeps its client area square and loads
 * the knob angle, camera angle and advice setting from the profile. Create has to run before the
 * dialog is shown, because it runs OnInitDialog, which reads those settings. Each real-time result
 * arriving as WM_CAMERA_EVENT sets the display's offset, scale and title, then restarts a
 * single-shot timer. If no further result arrives within kStaleMilliseconds, OnTimer marks the
 * display stale. Closing rejects the dialog and schedules its deletion.
 */
#include "views/knob_dlg.h"

#include "engine/image/c_number.h"
#include "platform/desktop/window_messages.h"
#include "platform/profile/profile.h"
#include "views/realtime_update.h"
#include "views/view_host.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>

CKnobDlg::CKnobDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      knobs(this),
      timer_(new QTimer(this)),
      messages_(new WindowMessageMap(this))
{
    setWindowTitle(QString::fromLatin1(kTitle));
    setSizeGripEnabled(false);
    // 215 x 211 dialog units of the window's font.
    const QFontMetrics metrics(font());
    resize(215 * metrics.averageCharWidth() / 4, 211 * metrics.height() / 8);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { OnTimer(100); });
    messages_->On(WM_CAMERA_EVENT, this, &CKnobDlg::OnRealTimeUpdate);
    SetRealTimeReceiver(this, true);
}

bool CKnobDlg::Create()
{
    OnInitDialog();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    return true;
}

bool CKnobDlg::OnInitDialog()
{
    setWindowIcon(QApplication::windowIcon());
    Profile profile(kProgramName);
    knobs.knobAngle = CAtof(profile.Get("Knob Position Angle", "0"));
    knobs.cameraAngle = float(CAtof(profile.Get("Camera Angle", "0")));
    knobs.advice = CAtoi(profile.Get("Collimation Knob Advice", "0"));
    // The window starts square, width by width; resizeEvent keeps it square after that.
    resize(width(), width());
    return true;
}

LResult CKnobDlg::OnRealTimeUpdate(WParam, LParam lParam)
{
    const auto* u = reinterpret_cast<const RealTimeUpdate*>(lParam);
    // A null record or a minimized window is ignored.
    if (!u || isMinimized())
        return 0;
    // A record without an image only reports averaging progress in the title.
    if (!u->image) {
        setWindowTitle(QString::fromStdString(
            CFormat("Collimation Viewer - Averaging: %d of %d", u->imagesDone, u->imagesTotal)));
        return 1;
    }
    setWindowTitle(QString::fromStdString(CFormat("Collimation Viewer - %d stars", u->starCount)));
    {
        Profile profile(kProgramName);
        // Advice is read again for each result, so a Ctrl+F4 toggle that the display wrote to the
        // profile takes effect here.
        knobs.advice = CAtoi(profile.Get("Collimation Knob Advice", "0"));
    }
    knobs.scale = u->inArcsecs ? u->scale : -1;
    // The offset is the star centre measured from the image centre with y upward: centre (110, 90)
    // on a 200 x 200 image gives (10, 10).
    knobs.offsetX = u->centreX - u->image->width / 2;
    knobs.offsetY = u->image->height / 2 - u->centreY;
    if (knobs.mirrorFlip) {
        knobs.offsetX = -knobs.offsetX;
        knobs.offsetY = -knobs.offsetY;
    }
    knobs.stale = false;
    starCount = u->starCount;
    knobs.update();
    timer_->start(kStaleMilliseconds);
    return 0;
}

void CKnobDlg::OnTimer(int id)
{
    if (id != 100)
        return;
    timer_->stop();
    knobs.stale = true;
    knobs.update();
}

void CKnobDlg::OnCancel()
{
    QDialog::reject();
    // deleteLater lets the event now being handled finish before the dialog is freed.
    deleteLater();
}

QSize CKnobDlg::SquareClientSize(const QSize& size)
{
    const int side = std::min(size.width(), size.height());
    return QSize(side, side);
}

bool CKnobDlg::StaleTimerActive() const { return timer_->isActive(); }

int CKnobDlg::StaleTimerInterval() const { return timer_->interval(); }

void CKnobDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    const QSize square = SquareClientSize(event->size());
    // Resizing to the square sends another resizeEvent, so the display is laid out only once the
    // size is square.
    if (square != event->size()) {
        resize(square);
        return;
    }
    knobs.setGeometry(0, 0, width(), height());
    knobs.update();
}
