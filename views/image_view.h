// The scrolling view of every viewer window: keeps the image and its display copy, derives the
// display range, renders the visible part through the display table at the chosen zoom and paints
// it, with the statistics block and the collimation marks over maps. When its viewer shows the 3-D
// plot, the client area shows the plot's presented frame instead.
#pragma once

#include "engine/image/image_header.h"
#include "views/render3d/render_device.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QTimer>

#include <cstdint>
#include <vector>

class C3DGraphic;
class CDisplayRange;
class CKnobDlg;
class CViewer;
class QMenu;
class QPainter;

// Commands of the view's context menu and keys.
enum ImageViewCommand {
    ID_ZOOM_10 = 32823, ID_ZOOM_20 = 32822, ID_ZOOM_25 = 32821, ID_ZOOM_33 = 32778, ID_ZOOM_50 = 32777,
    ID_ZOOM_100 = 32772, ID_ZOOM_200 = 32773, ID_ZOOM_300 = 32774,
    ID_COPY_TO_CLIPBOARD = 32790, ID_DISPLAY_RANGE = 32791, ID_MAGNIFY = 32834, ID_NEXT_IMAGE = 32846,
    ID_PREVIOUS_IMAGE = 32847, ID_START_ANIMATION = 32848, ID_STOP_ANIMATION = 32849,
    ID_COLLIMATION_DISPLAY = 32864, ID_SAVE_IMAGE = 32904,
};

class CImageView : public QAbstractScrollArea, public RenderWindow {
public:
    explicit CImageView(CViewer* viewer);
    ~CImageView() override;

    // hint 1 repaints only, 2 updates without repainting, anything else updates and repaints.
    void OnUpdate(int hint);
    void ReleaseImages();
    // Renders `box` (view coordinates) into the dib; `whole` renders the entire zoomed image.
    void RenderDib(QRect box, bool whole);
    void BuildDisplayLut();
    // Frames the plot for this view and sets its eye without drawing.
    HRESULT Create3DFrame(RenderWindow* window, C3DGraphic* plot);
    HRESULT SetViewpoint(bool redraw);

    // The image and its display copy, both owned from here on (the copy may be the image itself).
    void SetImage(ImageHeader* image);
    void SetDisplayCopy(ImageHeader* copy);
    ImageHeader* Image() const { return image_.get(); }
    const ImageHeader* DisplayCopy() const { return displayCopy_; }
    const QImage& Dib() const { return dib_; }

    // The context menu as it is shown at a right click: check marks and enabled items set.
    void BuildContextMenu(QMenu* menu);
    // Runs a command of the menu or the keys; false for an id the view does not know.
    bool OnCommand(int id);
    void OnZoom(int code);
    void OnMagnify();
    void OnNextImage();
    void OnPreviousImage();
    void OnStartAnimation();
    void OnStopAnimation();
    void OnCopyToClipboard();
    void OnSaveImage();
    // Shows the display-range dialog with the view's values, or hides it when it is shown.
    void OnDisplayRange();
    // Opens a collimation viewer on this map's axis offset (it deletes itself when closed).
    CKnobDlg* OnCollimationDisplay();
    // The tool tip's text for the cursor at `point` (client coordinates).
    std::string ToolTipText(QPoint point);
    // The left-button drag and the wheel of the 3-D plot.
    void OnMouseDrag(QPoint point, bool control);
    void OnWheel(int delta);
    bool Animating() const { return animating_; }

    // RenderWindow
    QSize ClientSize() const override;
    void ShowFrame(const QImage& frame) override;

    int lutStamp = 1000;
    int updateCount = 0;
    QRect paintRect;
    int displayMin = 0;
    int displayRange = 0;
    int gamma = 500;
    bool sized = false;
    bool isMap = false;
    bool threeD = false;
    int contourStep = 0;
    bool magnify = false;
    double scale = 0;
    bool logStretch = false;
    uint8_t lut[65536] = {};
    int dragX = 0, dragY = 0;
    float mapMin = 0, mapMax = 0;
    C3DGraphic* plot = nullptr;
    float azimuth = 90.1f, elevation = 60, distance = 8;
    int zoom = 1;
    CDisplayRange* rangeDialog = nullptr;  // made on first use, a child of the view

    // The colour of places outside the image.
    static constexpr uint32_t kWorkspaceColour = 0xABABAB;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void OnDraw(QPainter& painter, QRect box);
    // The statistics block into `area`, the collimation marks shifted by -scroll.
    void DrawStats(QPainter& painter, QRect area, QPoint scroll);
    void DrawCollimationOverlay(QPainter& painter, QPoint scroll);
    void SetScrollSizes(QSize total);
    QPoint ScrollPosition() const;

    CViewer* viewer_;
    ImagePtr image_;
    ImageHeader* displayCopy_ = nullptr;  // owned unless it is the image
    QImage dib_;
    QPoint dibOrigin_;                    // view position of the dib's top-left pixel
    std::vector<uint32_t> colours_;       // one colour per sample value, built with the table
    QSize scrollSize_;
    QImage frame_;                        // the plot's presented frame
    bool presenting_ = false;
    bool animating_ = false;
    QTimer animation_;  // the animation's 1000 ms tick
};
