// The interactive side of the image view: the context menu and its commands, the keys, the tool
// tip's text, and the mouse turning and zooming of the 3-D plot.
#include "views/image_view.h"

#include "engine/files/fits_file.h"
#include "engine/image/c_number.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "views/display_range.h"
#include "views/file_prompts.h"
#include "views/image_render.h"
#include "views/knob_dlg.h"
#include "views/render3d/graphic_3d.h"
#include "views/view_host.h"
#include "views/viewer.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979323846f;

// A menu zoom choice: its command id, its label, and the code stored in zoom. A code above 1
// magnifies by that factor; any other code shrinks by 2 - code, so 0 gives a half, -1 a third and
// -8 a tenth. ToolTipText uses the same factor to map the mouse back to pixels.
struct ZoomItem {
    int id;
    const char* text;
    int code;
};
constexpr ZoomItem kZoomItems[] = {
    {ID_ZOOM_10, "10%", -8}, {ID_ZOOM_20, "20%", -3}, {ID_ZOOM_25, "25%", -2},  {ID_ZOOM_33, "33%", -1},
    {ID_ZOOM_50, "50%", 0},  {ID_ZOOM_100, "100% - Full Size", 1}, {ID_ZOOM_200, "200%", 2}, {ID_ZOOM_300, "300%", 3},
};

// Shows a message box titled with the program's name, with one OK button and no icon, owned by
// parent.
void ShowViewMessage(QWidget* parent, const std::string& text)
{
    ShowMessage(kProgramName, text, MsgButtons::Ok, MsgIcon::None, parent);
}

}  // namespace

// Each action keeps its command id in data() and sends its trigger through OnCommand, the same
// path the keys take. The zoom entry whose code equals zoom is shown checked.
void CImageView::BuildContextMenu(QMenu* menu)
{
    auto add = [&](QMenu* into, int id, const char* text) {
        QAction* a = into->addAction(QString::fromUtf8(text));
        a->setData(id);
        QObject::connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        return a;
    };
    QMenu* zoomMenu = menu->addMenu(QStringLiteral("&Zoom"));
    for (const ZoomItem& z : kZoomItems) {
        QAction* a = add(zoomMenu, z.id, z.text);
        a->setCheckable(true);
        a->setChecked(zoom == z.code);
    }
    add(menu, ID_COPY_TO_CLIPBOARD, "&Copy to Clipboard");
    add(menu, ID_DISPLAY_RANGE, "Display Range...");
    QAction* magnifyItem = add(menu, ID_MAGNIFY, "Magnify Crosshair");
    magnifyItem->setCheckable(true);
    // The magnifier applies only to a flat map, so in 3-D or on a non-map it is greyed out and its
    // check mark is left off.
    if (threeD || !isMap)
        magnifyItem->setEnabled(false);
    else
        magnifyItem->setChecked(magnify);
    // The text after the tab shows as the key column; keyPressEvent handles the keys themselves.
    add(menu, ID_NEXT_IMAGE, "Next Image\tDown");
    add(menu, ID_PREVIOUS_IMAGE, "Previous Image\tUp");
    add(menu, ID_START_ANIMATION, "Start Animation\tSpace");
    add(menu, ID_STOP_ANIMATION, "Stop Animation\tSpace");
    add(menu, ID_COLLIMATION_DISPLAY, "Collimation Display...")->setEnabled(isMap);
    menu->addSeparator();
    add(menu, ID_SAVE_IMAGE, "Save Image....");
}

// Returns true when id is one of this view's commands and it has been run, and false for any other
// id.
bool CImageView::OnCommand(int id)
{
    for (const ZoomItem& z : kZoomItems)
        if (z.id == id) {
            OnZoom(z.code);
            return true;
        }
    switch (id) {
    case ID_COPY_TO_CLIPBOARD: OnCopyToClipboard(); return true;
    case ID_MAGNIFY: OnMagnify(); return true;
    case ID_NEXT_IMAGE: OnNextImage(); return true;
    case ID_PREVIOUS_IMAGE: OnPreviousImage(); return true;
    case ID_START_ANIMATION: OnStartAnimation(); return true;
    case ID_STOP_ANIMATION: OnStopAnimation(); return true;
    case ID_SAVE_IMAGE: OnSaveImage(); return true;
    case ID_COLLIMATION_DISPLAY: OnCollimationDisplay(); return true;
    case ID_DISPLAY_RANGE: OnDisplayRange(); return true;
    default: return false;
    }
}

// sized is cleared before OnUpdate(0), so that update treats the view as not yet sized for the new
// code.
void CImageView::OnZoom(int code)
{
    zoom = code;
    sized = false;
    OnUpdate(0);
}

// The flag flips in every mode, but only the flat map view repaints, since only it draws the
// crosshair.
void CImageView::OnMagnify()
{
    magnify = !magnify;
    if (isMap && !threeD)
        viewport()->update();
}

void CImageView::OnDisplayRange()
{
    // The range dialog is created on first use and then kept; calling again while it shows hides
    // it, so the command toggles.
    if (!rangeDialog) {
        rangeDialog = new CDisplayRange(this);
    } else if (rangeDialog->isVisible()) {
        rangeDialog->hide();
        return;
    }
    // Map values are shown divided by 3276.8 to one decimal, so a displayMin of 32768 shows as
    // "10.0"; other images show their raw integers.
    if (isMap)
        rangeDialog->SetTexts(CFormat("%0.1lf", displayMin / 3276.8), CFormat("%0.1lf", displayRange / 3276.8));
    else
        rangeDialog->SetTexts(CFormat("%d", displayMin), CFormat("%d", displayRange));
    rangeDialog->show();
}

// The viewer travels by its serial: a request that arrives after the viewer has closed finds
// nothing. The main window takes the record from the viewer it finds.
void CImageView::OnNextImage() { TheViewHost().RequestNeighbourImage(viewer_->Serial(), true); }
void CImageView::OnPreviousImage() { TheViewHost().RequestNeighbourImage(viewer_->Serial(), false); }

// Both Space and the menu land here, so this toggles: the timer is stopped first, then restarted
// only if it was not already running.
void CImageView::OnStartAnimation()
{
    animation_.stop();
    if (animating_) {
        animating_ = false;
    } else {
        animation_.start();
        animating_ = true;
    }
}

void CImageView::OnStopAnimation()
{
    animating_ = false;
    animation_.stop();
}

// Returns nullptr when no image is loaded. The dialog has no parent and deletes itself when
// closed, so the caller must not keep the pointer past that point.
CKnobDlg* CImageView::OnCollimationDisplay()
{
    if (!image_)
        return nullptr;
    auto* dlg = new CKnobDlg;
    dlg->Create();
    CKnobs& k = dlg->knobs;
    const CollimationOptions options = TheViewHost().Collimation();
    const int W = image_->width, H = image_->height;
    k.offsetY = H / 2 - viewer_->axisY;
    k.offsetX = W / 2 - viewer_->axisX;
    // Create has already read advice from the profile, so this test sees the stored setting. With
    // advice off and mirrorFlip on, the two negations cancel and leave W / 2 - axisX.
    if (!k.advice)
        k.offsetX = -k.offsetX;
    if (options.mirrorFlip)
        k.offsetX = -k.offsetX;
    // A scale of -1 makes the display give the offset in pixels rather than arcseconds.
    k.scale = options.inArcsecs ? scale : -1;
    k.knobNames[0] = QStringLiteral("A");
    k.knobNames[1] = QStringLiteral("B");
    k.knobNames[2] = QStringLiteral("C");
    k.knobPulls = options.knobPulls;
    k.mirrorFlip = options.mirrorFlip;
    dlg->show();
    return dlg;
}

void CImageView::OnCopyToClipboard()
{
    // A viewer still waiting for its first image has nothing to copy: the clipboard keeps what it has.
    if (!image_)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        ShowViewMessage(this, "Clipboard is not available");
        return;
    }
    // RenderDib is asked to render the whole image into dib_. A null dib_ afterwards is reported
    // as lack of memory, and any exception thrown on the copy path is caught and reported.
    try {
        RenderDib(QRect(), true);
        if (!dib_.isNull()) {
            // For the 3-D plot, the window is raised and repainted before the plot captures into
            // dib_; a flat map instead gets its statistics drawn onto the copy at the top left.
            if (threeD && plot) {
                viewer_->raise();
                viewport()->repaint();
                plot->CaptureToDib(this, &dib_);
            } else if (isMap) {
                QPainter painter(&dib_);
                DrawStats(painter, dib_.rect(), QPoint(0, 0));
            }
            clipboard->setImage(dib_);
        } else {
            ShowViewMessage(this, "Copy failed -- out of memory");
        }
    } catch (...) {
        ShowViewMessage(this, "Clipboard error -- copy failed");
    }
    // The dib was the whole image's; painting gets its own again.
    dib_ = QImage();
    OnUpdate(0);
}

void CImageView::OnSaveImage()
{
    // A viewer still waiting for its first image has nothing to save.
    if (!viewer_->image)
        return;
    // An empty path ends the command without saving.
    const std::string path = PromptSaveFile(viewer_, "Save Image", "FITS image (*.fit)", viewer_->title, "fit");
    if (path.empty())
        return;
    SaveFailure failure;
    // Only a return of 1 counts as saved; any other result shows the details that were filled into
    // failure.
    if (SaveFITS(path, viewer_->image, 0, nullptr, &failure) == 1)
        ShowViewMessage(this, "FITS Image saved\r\n" + path);
    else
        ShowSaveFailure(viewer_, "SaveFITS", failure);
}

std::string CImageView::ToolTipText(QPoint p)
{
    std::string text = "N/A";
    // The display copy is read when there is one, otherwise the image itself; without image_ the
    // tip is "N/A".
    const ImageHeader* copy = displayCopy_ ? displayCopy_ : image_.get();
    if (!image_ || !copy)
        return text;
    const int W = image_->width, H = image_->height;
    auto fwhmText = [&](double v, bool pixels) {
        return pixels ? CFormat("FWHM=%0.2lfpx", v / 3276.8) : CFormat("FWHM=%0.2lf\"", v * scale / 3276.8);
    };
    uint16_t v[3] = {};
    if (threeD && plot) {
        const QSize client = viewport()->size();
        // The mouse position is mapped to -1 .. 1 across the viewport for Pick, and a miss gives
        // "N/A".
        const float x = 2.0f * float(p.x()) / float(client.width()) - 1;
        const float y = 2.0f * float(p.y()) / float(client.height()) - 1;
        float px = 0, py = 0, pz = 0;
        if (!plot->Pick(x, y, &px, &py, &pz))
            return text;
        // The picked point, also in -1 .. 1, becomes a pixel with rounding. With W = 100, px 0
        // gives column 50 and px -1 gives 0, while px 1 gives 100, which falls outside and yields
        // "N/A".
        const int column = int(float(W) * px * 0.5f + float(W / 2) + 0.5f);
        const int row = int(float(H) * py * 0.5f + float(H / 2) + 0.5f);
        if (column < 0 || column >= W || row < 0 || row >= H)
            return text;
        GetImagePixel(copy, column, row, v);
        // The tip shows the sample's first channel divided by 3276.8, multiplied by scale for
        // arcseconds. The 3-D tip reports pixels when scale is below 0.1, while the flat map does
        // so only when scale is 0.01 or less.
        return fwhmText(v[0], scale < 0.1);
    }
    const QPoint s = ScrollPosition();
    // f is image pixels per screen pixel: zoom 2 gives 0.5, zoom 1 gives 1 and zoom -1 gives 3.
    // The scroll offset is added first, and the result is clamped to the last column and row.
    const double f = zoom > 1 ? 1.0 / zoom : 2 - zoom;
    const int column = std::min(int((p.x() + s.x()) * f), W - 1);
    const int row = std::min(int((p.y() + s.y()) * f), H - 1);
    if (column < 0 || row < 0)
        return text;
    if (isMap) {
        GetImagePixel(copy, column, row, v);
        return fwhmText(v[0], scale <= 0.01);
    }
    // Images that are not maps take their tip from StarTipText.
    return StarTipText(copy, column, row, scale);
}

void CImageView::OnMouseDrag(QPoint point, bool control)
{
    const int dx = point.x() - dragX, dy = point.y() - dragY;
    dragX = point.x();
    dragY = point.y();
    // Each pixel of horizontal drag adds 0.05 pi (about 0.157) to azimuth, which is then held
    // within -360 .. 360; elevation has no bound.
    azimuth += float(dx) * 0.05f * kPi;
    while (azimuth >= 360)
        azimuth -= 360;
    while (azimuth <= -360)
        azimuth += 360;
    // With Ctrl held, a vertical drag changes the camera distance instead, which never goes below
    // 0.
    if (control) {
        distance += float(dy) * 0.01f;
        if (distance < 0)
            distance = 0;
    } else {
        elevation += float(dy) * kPi / 30;
    }
    SetViewpoint(true);
}

void CImageView::OnWheel(int delta)
{
    // One usual wheel notch of 120 changes distance by 0.24, and distance stops at 0.
    distance += float(delta) * 0.002f;
    if (distance < 0)
        distance = 0;
    SetViewpoint(true);
}

bool CImageView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The tip stays up for up to 20 seconds; returning true keeps the base class from also
        // handling the tool-tip event.
        QToolTip::showText(help->globalPos(), QString::fromStdString(ToolTipText(help->pos())), viewport(), QRect(),
                           20000);
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void CImageView::keyPressEvent(QKeyEvent* event)
{
    // Only bare keys or keypad keys act here: Down runs next image, Up runs previous image and
    // Space toggles the animation. Any other key, or any modifier, goes to the base class.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        const int id = event->key() == Qt::Key_Down ? ID_NEXT_IMAGE
                       : event->key() == Qt::Key_Up ? ID_PREVIOUS_IMAGE
                       : event->key() == Qt::Key_Space ? ID_START_ANIMATION
                                                       : 0;
        if (id) {
            OnCommand(id);
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void CImageView::mousePressEvent(QMouseEvent* event)
{
    // The drag origin is stored on every press, so the first move of a drag measures from this
    // point.
    const QPoint p = event->position().toPoint();
    dragX = p.x();
    dragY = p.y();
    // A right click opens the menu modally and is not passed on to the base class.
    if (event->button() == Qt::RightButton) {
        QMenu menu(this);
        BuildContextMenu(&menu);
        menu.exec(event->globalPosition().toPoint());
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void CImageView::mouseMoveEvent(QMouseEvent* event)
{
    // A left drag turns the plot only for a map in 3-D; the event is always passed on to the base
    // class as well.
    if (isMap && threeD && (event->buttons() & Qt::LeftButton))
        OnMouseDrag(event->position().toPoint(), event->modifiers() & Qt::ControlModifier);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CImageView::wheelEvent(QWheelEvent* event)
{
    if (isMap && threeD)
        OnWheel(event->angleDelta().y());
    QAbstractScrollArea::wheelEvent(event);
}
