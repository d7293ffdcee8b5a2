/*
 * Runs an image viewer window that can also show a 3-D plot of the curvature surface. Each viewer
 * takes a serial from a counter and joins a static list, so FindBySerial can find it until it
 * starts closing. InitView creates or reuses the image view and, for 3-D, builds the plot frame,
 * fills the surface from the image and coefficients, and calls SetUpPlot to light and render;
 * ProcessImage repeats this for each image that OnRealTimeUpdate receives from camera messages.
 * OnCancel releases the plot before the view and defers deletion.
 */
#include "views/viewer.h"

#include "engine/files/image_prop.h"
#include "engine/image/c_number.h"
#include "engine/image/image_header.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/desktop/window_messages.h"
#include "views/image_render.h"
#include "views/image_view.h"
#include "views/realtime_update.h"
#include "views/view_host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QResizeEvent>

#include <algorithm>
#include <vector>

namespace {

LParam g_NextSerial = 1;
std::vector<CViewer*>& OpenViewers()
{
    static std::vector<CViewer*> viewers;
    return viewers;
}

}  // namespace

CViewer* CViewer::FindBySerial(LParam serial)
{
    // Viewers already closing are skipped, so a request that arrives after OnCancel finds nothing
    // even though the object lives until deleteLater runs.
    for (CViewer* v : OpenViewers())
        if (v->serial_ == serial && !v->closing_)
            return v;
    return nullptr;
}

CViewer::CViewer()
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowCloseButtonHint),
      messages_(new WindowMessageMap(this)),
      serial_(g_NextSerial++)
{
    OpenViewers().push_back(this);
    // Deletion is left to deleteLater in OnCancel alone, which closeEvent and reject both reach.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Image"));
    setSizeGripEnabled(false);
    messages_->On(WM_CAMERA_EVENT, this, &CViewer::OnRealTimeUpdate);
}

CViewer::~CViewer()
{
    // Leaving the list first keeps FindBySerial from ever returning a viewer being destroyed.
    std::erase(OpenViewers(), this);
    // The plot's device is bound to the view: let both go before the view does.
    plot.Release();
    delete view;
    view = nullptr;
}

bool CViewer::Create()
{
    // 400 x 400 dialog units of the window's font.
    const QFontMetrics metrics(font());
    // A dialog unit is a quarter of the average character width across and an eighth of the line
    // height down: width 7 and height 16 give 700 x 800 pixels.
    resize(400 * metrics.averageCharWidth() / 4, 400 * metrics.height() / 8);
    return OnInitDialog();
}

bool CViewer::OnInitDialog()
{
    setWindowIcon(QApplication::windowIcon());
    InitView();
    return true;
}

void CViewer::SetWaitingTitle()
{
    setWindowTitle(threeD ? QStringLiteral("Quarvex 3-D Viewer - Waiting for image")
                          : QStringLiteral("Quarvex Viewer - Waiting for image"));
}

void CViewer::SetUpPlot()
{
    plot.SetLightAmbient(1, 1, 1);
    plot.SetLightDiffuse(1, 1, 1);
    plot.SetLightSpecular(1, 1, 1);
    plot.SetLightDirection(0, 0, -1);
    plot.SetMaterialAmbient(0, 0, 0);
    plot.SetMaterialDiffuse(0, 0, 0);
    plot.SetMaterialEmissive(0, 0, 0);
    plot.SetMaterialSpecular(1, 1, 1, 1);
    plot.showOverlay = showStats;
    // A plot released after a failed present is bound again to the view it was framed for.
    if (!plot.window)
        plot.window = plotWindow;
    // The root is read again on every call, because the host may have none.
    plot.root = TheViewHost().direct3D.get();
    plot.Render(true);
    if (view)
        view->viewport()->update();
}

int CViewer::InitView()
{
    bool isNew = false;
    if (view) {
        // A reused view drops its old images before the new one is set.
        view->ReleaseImages();
    } else {
        view = new CImageView(this);
        isNew = true;
    }
    const QRect client = rect();
    view->SetImage(image);
    view->scale = scale;
    view->logStretch = logStretch;
    view->isMap = isMap;
    SetWaitingTitle();
    view->SetDisplayCopy(displayImage);
    // Only real-time maps and plots follow the camera; plain viewers cause no camera fetch.
    SetRealTimeReceiver(this, realTime && (isMap || threeD));
    if (isNew) {
        view->setGeometry(client);
        view->show();
    }
    if (image && isNew)
        FitWindowToImage(true);
    view->gamma = gamma;

    if (threeD) {
        Direct3DRoot* root = TheViewHost().direct3D.get();
        if (!root) {
            // Without a root the viewer falls back to the flat image view.
            threeD = false;
        } else {
            view->threeD = true;
            if (view->Create3DFrame(view, &plot) >= 0) {
                plotWindow = view;
                surface.scale = float(scale);
                surface.image = image;
                std::copy(coeffs, coeffs + 6, surface.coeffs);
                if (auto prop = imageProp.lock())
                    surface.pixelSize = prop->pixelSize;
                if (image) {
                    // The surface's range as a new real-time image gets it.
                    float lo = 0, hi = 0;
                    NonZeroMinMax(image, &lo, &hi);
                    view->mapMin = lo;
                    view->mapMax = hi;
                    // Both viewer paths scale the image's nonzero minimum and maximum by the same
                    // 1/3276.8 into the surface's height range.
                    surface.minZ = lo * (1 / 3276.8f);
                    surface.maxZ = hi * (1 / 3276.8f);
                }
                // A failed plot turns 3-D off in both the viewer and the view, so later updates
                // take the flat path.
                if (plot.Create(root, view, &surface) < 0) {
                    threeD = false;
                    view->threeD = false;
                } else {
                    SetUpPlot();
                }
            }
        }
    }
    view->OnUpdate(0);
    return 1;
}

void CViewer::ProcessImage(bool newImage)
{
    if (!view)
        return;
    setWindowTitle(threeD ? QStringLiteral("Quarvex 3-D Viewer - Processing Image")
                          : QStringLiteral("Quarvex Viewer - Processing Image"));
    view->scale = scale;
    view->isMap = isMap;
    view->logStretch = logStretch;
    // The map range starts at zero, so values from the previous image do not survive when no plot
    // is ready.
    view->mapMin = view->mapMax = 0;

    bool plotReady = false;
    if (threeD) {
        if (!TheViewHost().direct3D) {
            threeD = false;
        } else {
            view->threeD = true;
            plotReady = true;
            // The frame is rebuilt for a new image or when none was bound yet; otherwise the
            // existing one is reused.
            if (newImage || !plotWindow) {
                plotWindow = view;
                if (view->Create3DFrame(view, &plot) < 0)
                    plotReady = false;
            }
        }
    }
    if (plotReady) {
        surface.image = image;
        std::copy(coeffs, coeffs + 6, surface.coeffs);
        if (auto prop = imageProp.lock())
            surface.pixelSize = prop->pixelSize;
        plot.SetSource(&surface);
        // Scale and height range are set after the source but before SetUpPlot, whose Render reads
        // them.
        surface.scale = float(scale);
        float lo = 0, hi = 0;
        // Without an image lo and hi stay 0, giving minZ = maxZ = 0, which GetColour treats as a
        // flat model.
        if (image)
            NonZeroMinMax(image, &lo, &hi);
        view->mapMin = lo;
        view->mapMax = hi;
        surface.minZ = lo * (1 / 3276.8f);
        surface.maxZ = hi * (1 / 3276.8f);
        SetUpPlot();
    }
    if (newImage) {
        view->updateCount = 0;
        if (image)
            FitWindowToImage(false);
    } else if (image) {
        setWindowTitle(QString::fromStdString(ViewerTitle(threeD, "Real Time Monitor", image->width, image->height,
                                                          view->zoom, isMap, imageCount)));
    }
    view->OnUpdate(0);
}

int CViewer::FitWindowToImage(bool move)
{
    if (move)
        this->move(posX, posY);
    if (!view || !image)
        return 1;
    const QRect frame = frameGeometry();
    view->zoom = FitZoom(image->width, image->height, frame.left(), frame.top(), GetScreenMetrics());
    return 1;
}

LResult CViewer::OnRealTimeUpdate(WParam, LParam lParam)
{
    const auto* u = reinterpret_cast<const RealTimeUpdate*>(lParam);
    // Updates are dropped for non-real-time viewers, plain image viewers, minimized windows, or a
    // missing view.
    if (!u || !realTime || !(threeD || isMap) || isMinimized() || !view)
        return 0;
    // An update without an image only reports averaging progress in the title.
    if (!u->image) {
        setWindowTitle(QString::fromStdString(
            CFormat("Quarvex%sViewer - Averaging: %d of %d", threeD ? " 3-D " : " ", u->imagesDone, u->imagesTotal)));
        return 1;
    }
    // The new picture replaces the old one only once its copy exists.
    ImageHeader* clone = CloneImage(u->image);
    // If the copy fails, the previous image and coefficients stay in place.
    if (!clone)
        return 0;
    // Only the first image counts as new, so it alone refits the window; later ones just retitle.
    const bool hadImage = image != nullptr;
    scale = u->scale;
    view->scale = scale;
    view->SetImage(clone);
    view->SetDisplayCopy(clone);
    image = clone;
    surface.image = clone;
    axisX = int(u->centreX);
    axisY = int(u->centreY);
    imageCount = u->imagesTotal;
    fitError = u->fitError;
    starCount = u->starCount;
    std::copy(u->coeffs, u->coeffs + 6, coeffs);
    ProcessImage(!hadImage);
    return 0;
}

void CViewer::OnCancel()
{
    // closeEvent and reject both lead here, so the flag makes teardown run once.
    if (closing_)
        return;
    closing_ = true;
    // The plot's device is bound to the view, so the plot is released first.
    plot.Release();
    delete view;
    view = nullptr;
    image = nullptr;
    surface.image = nullptr;
    hide();
    // Deferred deletion lets the current event finish before the destructor runs.
    deleteLater();
}

void CViewer::reject() { OnCancel(); }

void CViewer::closeEvent(QCloseEvent* event)
{
    event->accept();
    OnCancel();
}

void CViewer::keyPressEvent(QKeyEvent* event)
{
    // Inside another window (the workbench's pictures) Esc is left to that window, which owns this
    // viewer and closes it with itself.
    if (!isWindow() && event->matches(QKeySequence::Cancel)) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CViewer::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The view always fills the whole client area.
    if (view)
        view->setGeometry(0, 0, event->size().width(), event->size().height());
}
