/*
 * Runs the scroll area of a viewer window. OnUpdate builds the display copy and display range
 * while updateCount is 0, sets the scroll sizes, sizes the viewer window the first time, and asks
 * for a repaint. lutStamp records the updateCount the tables were built at, so every later
 * OnUpdate marks them out of date. OnDraw renders the dib through RenderDib only when the visible
 * box or the tables changed, then draws it offset by the scroll position, with the statistics over
 * maps. In 3-D the plot presents a frame, which arrives through ShowFrame and is drawn instead.
 */
#include "views/image_view.h"

#include "engine/image/image_operations.h"
#include "platform/desktop/screen_metrics.h"
#include "views/image_render.h"
#include "views/render3d/graphic_3d.h"
#include "views/view_host.h"
#include "views/viewer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

QFont StatsFont()
{
    // A monospace face standing for "Courier New" at 12 points on a 96 dots-per-inch screen.
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(16);
    return font;
}

}  // namespace

CImageView::CImageView(CViewer* viewer) : QAbstractScrollArea(viewer), viewer_(viewer)
{
    setWindowTitle(QStringLiteral("Image Viewer"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    viewport()->setToolTipDuration(20000);
    viewport()->setMouseTracking(false);
    setFocusPolicy(Qt::StrongFocus);
    animation_.setInterval(1000);
    // The tick stops the timer once animating_ is false, so stopping needs only that flag cleared.
    QObject::connect(&animation_, &QTimer::timeout, this, [this] {
        if (animating_)
            OnNextImage();
        else
            animation_.stop();
    });
}

CImageView::~CImageView()
{
    // The plot is released only when it was framed for this view.
    if (plot && plot->window == this)
        plot->Release();
    ReleaseImages();
}

void CImageView::SetImage(ImageHeader* image)
{
    // Giving the same pointer again must not reset image_, which would delete it.
    if (image == image_.get())
        return;
    // When the copy was the old image, its pointer is dropped first so it neither dangles nor gets
    // freed again.
    if (displayCopy_ == image_.get())
        displayCopy_ = nullptr;
    image_.reset(image);
}

void CImageView::SetDisplayCopy(ImageHeader* copy)
{
    if (copy == displayCopy_)
        return;
    // The image is owned by image_, so a copy that is the image is never freed here.
    if (displayCopy_ && displayCopy_ != image_.get())
        FreeImageAll(displayCopy_);
    displayCopy_ = copy;
}

void CImageView::ReleaseImages()
{
    dib_ = QImage();
    // The copy goes first, while image_ still holds the image it is compared with. lutStamp -1
    // differs from updateCount 0, which forces a table rebuild.
    SetDisplayCopy(nullptr);
    image_.reset();
    updateCount = 0;
    mapMin = mapMax = 0;
    lutStamp = -1;
}

QPoint CImageView::ScrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void CImageView::SetScrollSizes(QSize total)
{
    scrollSize_ = total;
    // Content that fits the whole view needs no scroll bars (which would take room from it).
    const bool fits = total.width() <= width() && total.height() <= height();
    // For example, 800x600 content in an 820x620 widget gets ranges of 0, and so no scroll bars.
    const QSize page = fits ? size() : viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, total.width() - page.width()));
    verticalScrollBar()->setRange(0, std::max(0, total.height() - page.height()));
    // A page step is a tenth of the content and a single step a hundredth, each at least 10.
    horizontalScrollBar()->setPageStep(std::max(total.width() / 10, 10));
    verticalScrollBar()->setPageStep(std::max(total.height() / 10, 10));
    horizontalScrollBar()->setSingleStep(std::max(total.width() / 100, 10));
    verticalScrollBar()->setSingleStep(std::max(total.height() / 100, 10));
}

void CImageView::OnUpdate(int hint)
{
    if (hint == 1) {
        viewport()->update();
        return;
    }
    ImageHeader* image = image_.get();
    if (!image)
        return;
    try {
        // Only the first update after a new image builds the copy and range; later ones keep them.
        if (updateCount == 0) {
            // The display copy: a one-plane image, smoothed unless it is a map.
            if (!displayCopy_)
                SetDisplayCopy(image->nChannels == 1 ? image : ToGrayscale(image));
            if (displayCopy_ && !isMap) {
                // Each replacement goes through SetDisplayCopy, which frees the grey copy unless
                // it is the image.
                if (ImageHeader* smooth = GaussianSmooth(displayCopy_))
                    SetDisplayCopy(smooth);
            }
            const ViewHost& app = TheViewHost();
            DisplayRangeInput in;
            in.image = image;
            in.displayCopy = displayCopy_ ? displayCopy_ : image;
            in.isMap = isMap;
            in.logStretch = logStretch;
            in.defaultDisplayMin = app.defaultDisplayMin;
            in.defaultDisplayRange = app.defaultDisplayRange;
            in.defaultMapDisplayMin = app.defaultMapDisplayMin;
            in.defaultMapDisplayRange = app.defaultMapDisplayRange;
            const DisplayRange range = ComputeDisplayRange(in);
            // Map extremes are overwritten only when they were read from the data.
            if (range.mapRangeSet) {
                mapMin = range.mapMin;
                mapMax = range.mapMax;
            }
            displayMin = range.displayMin;
            displayRange = range.displayRange;
        }

        const QSize zoomed = ZoomedSize(image->width, image->height, zoom);
        // A change of zoom also redoes the scroll sizes and the title.
        if (updateCount == 0 || zoomed != scrollSize_) {
            SetScrollSizes(zoomed);
            if (!sized) {
                const ScreenMetrics m = GetScreenMetrics();
                const QRect frame = viewer_->frameGeometry();
                const int left = std::max(0, frame.left()), top = std::max(0, frame.top());
                QSize grown = WindowSizeForClient(zoomed, m);
                // The window is cut to the screen, less the caption height, only when it overflows
                // on both axes.
                if (top + grown.height() > m.screenHeight && left + grown.width() > m.screenWidth)
                    grown = QSize(m.screenWidth - left - m.captionHeight, m.screenHeight - top - m.captionHeight);
                const QSize decoration = WindowSizeForClient(QSize(0, 0), m);
                viewer_->move(left, top);
                // resize() takes the size without the frame, so the decoration of an empty client
                // is subtracted.
                viewer_->resize((grown - decoration).expandedTo(QSize(1, 1)));
                // In 3-D the scroll size equals the viewport, so no scroll bars appear.
                if (threeD)
                    SetScrollSizes(viewport()->size());
            }
            sized = true;
            viewer_->setWindowTitle(QString::fromStdString(ViewerTitle(
                threeD, viewer_->title, image->width, image->height, zoom, isMap, viewer_->imageCount)));
        }
        // Extremes that are still equal, as after the default-range cases, are filled from the
        // copy's non-zero range for the log table and the statistics.
        if (mapMin == mapMax && displayCopy_)
            NonZeroMinMax(displayCopy_, &mapMin, &mapMax);
        if (hint != 2)
            viewport()->update();
    } catch (...) {
        // The view keeps what it had; the next update tries again.
    }
    // The count rises even after a failure, so lutStamp falls behind and the next paint rebuilds
    // the tables.
    ++updateCount;
}

void CImageView::BuildDisplayLut()
{
    ::BuildDisplayLut(lut, displayMin, displayRange, gamma, logStretch, mapMin, mapMax);
    // Three-plane images read lut per plane and need no colour table.
    const bool oneTable = isMap || !image_ || image_->nChannels < 3;
    if (oneTable)
        BuildColourTable(lut, isMap, contourStep, &colours_);
    // Marks the tables as current for this update.
    lutStamp = updateCount;
}

void CImageView::RenderDib(QRect box, bool whole)
{
    ImageHeader* image = image_.get();
    QSize target;
    if (whole) {
        if (!image)
            return;
        target = ZoomedSize(image->width, image->height, zoom);
    } else {
        const ScreenMetrics m = GetScreenMetrics();
        // A partial render uses a dib the size of the full screen, so any visible box fits and the
        // dib is kept while that size holds.
        target = QSize(std::max(1, m.fullScreenWidth), std::max(1, m.fullScreenHeight));
    }
    // A whole render always starts a new dib.
    if (whole || dib_.isNull() || dib_.size() != target) {
        dib_ = QImage();
        if (target.isEmpty())
            return;
        QImage dib(target, QImage::Format_RGB888);
        if (dib.isNull())
            return;  // nothing painted this pass
        dib_ = std::move(dib);
    }
    if (!image) {
        dib_.fill(QColor(64, 64, 64));
        return;
    }
    const bool oneTable = isMap || image->nChannels < 3;
    // The tables are rebuilt when they are out of date, for a whole render, or when a needed
    // colour table was never built.
    if (lutStamp != updateCount || whole || (oneTable && colours_.size() != 65536))
        BuildDisplayLut();
    const QRect area = whole ? QRect(QPoint(0, 0), target) : box;
    dibOrigin_ = RenderImageArea(image, zoom, oneTable, lut, colours_, kWorkspaceColour, area, &dib_);
}

QSize CImageView::ClientSize() const { return viewport()->size(); }

void CImageView::ShowFrame(const QImage& frame)
{
    frame_ = frame;
    if (!presenting_)
        viewport()->update();
}

HRESULT CImageView::SetViewpoint(bool redraw)
{
    if (!plot)
        return E_UNEXPECTED;
    // Degrees become radians. The eye sits at `distance` from the origin, with elevation above the
    // x-y plane and azimuth about z; the defaults 90.1, 60 and 8 give about (0, 4, 6.93).
    const float el = elevation * 0.017453292f, az = azimuth * 0.017453292f;
    return plot->SetEye(std::cos(el) * std::cos(az) * distance, std::cos(el) * std::sin(az) * distance,
                        std::sin(el) * distance, redraw);
}

HRESULT CImageView::Create3DFrame(RenderWindow* /*window*/, C3DGraphic* graphic)
{
    plot = graphic;
    const HRESULT hr = SetViewpoint(false);
    // Negative HRESULTs are failures; any success code is returned as 0.
    return hr < 0 ? hr : 0;
}

void CImageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    OnDraw(painter, event->rect());
}

void CImageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // scrollSize_ stays invalid until the first SetScrollSizes, so an early resize changes
    // nothing.
    if (scrollSize_.isValid())
        SetScrollSizes(threeD ? viewport()->size() : scrollSize_);
}

// Nothing is moved pixel by pixel; the repaint renders the new view box.
void CImageView::scrollContentsBy(int, int) { viewport()->update(); }

void CImageView::OnDraw(QPainter& painter, QRect box)
{
    if (!image_) {
        painter.fillRect(box, Qt::black);
        return;
    }
    if (isMap && threeD && plot) {
        // While Present runs, ShowFrame stores the frame without asking for another repaint.
        presenting_ = true;
        const HRESULT hr = plot->Present();
        presenting_ = false;
        if (hr < 0) {
            // Build the plot afresh a second later.
            plot->Release();
            QTimer::singleShot(1000, viewer_, [viewer = viewer_] { viewer->ProcessImage(false); });
            return;
        }
        painter.drawImage(QPoint(0, 0), frame_);
        return;
    }
    contourStep = viewer_->contourStep;
    // The paint box is moved into view coordinates, which is what RenderDib and paintRect use.
    const QRect viewBox = box.translated(ScrollPosition());
    if (viewBox != paintRect || lutStamp != updateCount || dib_.isNull()) {
        RenderDib(viewBox, false);
        paintRect = viewBox;
    }
    if (dib_.isNull())
        return;
    // The dib starts at the view position it was rendered for (zoomed areas start on whole samples).
    const QPoint at = dibOrigin_ - ScrollPosition();
    // Only the part of the dib inside the visible box is drawn.
    const int w = std::min(dib_.width(), viewBox.right() + 1 - dibOrigin_.x());
    const int h = std::min(dib_.height(), viewBox.bottom() + 1 - dibOrigin_.y());
    painter.drawImage(at, dib_, QRect(0, 0, w, h));
    if (isMap || viewer_->kind == 10)
        DrawStats(painter, viewport()->rect(), ScrollPosition());
}

void CImageView::DrawStats(QPainter& painter, QRect area, QPoint scroll)
{
    if (!viewer_->showStats)
        return;
    StatsInput in;
    in.mapMin = mapMin;
    in.mapMax = mapMax;
    in.scale = scale;
    in.width = image_->width;
    in.height = image_->height;
    std::copy(viewer_->coeffs, viewer_->coeffs + 6, in.coeffs);
    in.axisX = viewer_->axisX;
    in.axisY = viewer_->axisY;
    in.starCount = viewer_->starCount;
    const auto lines = StatsLines(in);

    painter.save();
    painter.setFont(StatsFont());
    painter.setPen(Qt::white);
    // The lines go down the top-left corner, each lowered by the height of the one before.
    QRect rect = area.adjusted(4, 0, 0, 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The overlay changes the pen and the translation, so it is drawn inside save/restore
        // before the sixth line.
        if (i == 5 && isMap) {
            painter.save();
            DrawCollimationOverlay(painter, scroll);
            painter.restore();
            painter.setFont(StatsFont());
            painter.setPen(Qt::white);
        }
        const QRect used = painter.boundingRect(rect, Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(lines[i]));
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(lines[i]));
        rect.setTop(rect.top() + used.height());
    }
    painter.restore();
}

void CImageView::DrawCollimationOverlay(QPainter& painter, QPoint scroll)
{
    const int W = image_->width, H = image_->height;
    // The centre and axis are scaled to view coordinates the same way ZoomedSize scales sizes.
    QPoint c(W / 2, H / 2), a(viewer_->axisX, viewer_->axisY);
    if (zoom >= 1) {
        c *= zoom;
        a *= zoom;
    } else {
        c = QPoint(c.x() / (2 - zoom), c.y() / (2 - zoom));
        a = QPoint(a.x() / (2 - zoom), a.y() / (2 - zoom));
    }
    if (magnify)
        a = QPoint(9 * a.x() - 8 * c.x(), 9 * a.y() - 8 * c.y());
    // Shifting by the scroll puts view coordinates onto the viewport.
    painter.translate(-scroll);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    auto cross = [&](QPoint p, int half, const QColor& colour, int width) {
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(p.x() - half, p.y(), p.x() + half, p.y());
        painter.drawLine(p.x(), p.y() - half, p.x(), p.y() + half);
    };
    const QColor lightGrey(192, 192, 192), cyan(0, 255, 255);
    cross(a, 100, lightGrey, 1);
    cross(a, 30, cyan, 1);
    cross(c, 250, lightGrey, 2);
    painter.setPen(QPen(cyan, 1));
    painter.drawLine(c, a);
    painter.setPen(QPen(QColor(128, 128, 128), 1, Qt::DashLine));
    painter.drawEllipse(a, 100, 100);
    painter.drawEllipse(c, 200, 200);
}
