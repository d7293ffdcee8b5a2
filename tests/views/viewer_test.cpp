// Viewer windows opened as the commands open them: the real frame, a map, a 3-D plot, the real-time
// viewers, and many viewers opened and closed.
#include "analysis/brellin_app.h"
#include "analysis/image_list_model.h"
#include "engine/files/image_loading.h"
#include "engine/files/image_prop.h"
#include "engine/image/image_header.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/desktop/window_messages.h"
#include "tests/views/viewer_fixture.h"
#include "views/image_render.h"
#include "views/image_view.h"
#include "views/realtime_update.h"
#include "views/viewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>

#include <malloc.h>

#include <memory>

namespace {

constexpr const char* kRealFrame = QRVX_TESTDATA_DIR "/rasa11-field-931x568.fits";

class ViewerTest : public OpenViewersTest {
protected:
    // A viewer filled, created and shown as the view commands do it.
    CViewer* Open(ImageHeader* image, const std::string& title, bool isMap = false, bool threeD = false,
                  bool realTime = false)
    {
        auto* v = new CViewer;
        v->image = image;
        v->title = title;
        v->isMap = isMap;
        v->threeD = threeD;
        v->realTime = realTime;
        v->imageCount = 3;
        v->posX = 10;
        v->posY = 20;
        v->Create();
        v->show();
        QCoreApplication::processEvents();  // scroll bars follow their ranges through the queue
        open_.push_back(v);
        return v;
    }

    static QImage Grab(CViewer* v) { return v->view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB888); }

    // A 400 x 300 FWHM map: 2 px at the left rising to 4 px at the right, zero in the first column.
    static ImageHeader* Map()
    {
        ImageHeader* map = NewImage16(400, 300, 1);
        for (int y = 0; y < 300; ++y)
            for (int x = 1; x < 400; ++x)
                Row16(map, y)[x] = uint16_t(6554 + x * 16);
        return map;
    }

    static std::string Title(CViewer* v) { return v->windowTitle().toStdString(); }
};

TEST_F(ViewerTest, RealFrameOpensAtFullSizeAndPaintsThroughTheTable)
{
    double scale = 0;
    ImageHeader* frame = LoadImageFile(kRealFrame, &scale);
    ASSERT_NE(frame, nullptr) << "test frame missing: " << kRealFrame;
    CViewer* v = Open(frame, "rasa11-field-931x568.fits");
    EXPECT_EQ(Title(v), "Quarvex Viewer - rasa11-field-931x568.fits 931x568 (100%)");
    EXPECT_EQ(v->view->zoom, 1);
    EXPECT_EQ(v->size(), QSize(931, 568));
    EXPECT_EQ(v->pos(), QPoint(10, 20));
    EXPECT_GT(v->view->displayRange, 0);

    const QImage shown = Grab(v);
    ASSERT_EQ(shown.size(), QSize(931, 568));
    int mismatches = 0;
    for (int y = 0; y < 568; ++y) {
        const uchar* p = shown.constScanLine(y);
        for (int x = 0; x < 931; ++x, p += 3) {
            const int level = v->view->lut[Row16(frame, y)[x]];
            mismatches += p[0] != level || p[1] != level || p[2] != level;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ViewerTest, MapShowsFalseColourStatisticsAndTheCollimationMarks)
{
    CViewer* v = Open(Map(), "Field Curvature Map", true);
    v->axisX = 260;
    v->axisY = 180;
    v->view->OnUpdate(0);
    EXPECT_EQ(Title(v), "Quarvex Viewer - Field Curvature Map 400x300 (100%)  [3 images]");
    EXPECT_EQ(v->view->mapMin, 6570);
    EXPECT_EQ(v->view->mapMax, 6554 + 399 * 16);

    QImage shown = Grab(v);
    const uint32_t expected = MapLevelColour(v->view->lut[6554 + 350 * 16]);
    EXPECT_EQ(shown.pixel(350, 250) & 0xFFFFFF, expected);
    EXPECT_EQ(shown.pixel(0, 290) & 0xFFFFFF, MapLevelColour(v->view->lut[0]));
    // The statistics block: white text at the top left.
    int white = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 4; x < 200; ++x)
            white += (shown.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_GT(white, 100);

    // The cyan line from the centre (200, 150) to the axis mark; with Magnify Crosshair the mark
    // lies nine times farther out, so the line passes (300, 200).
    auto cyanNear = [](const QImage& img, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if ((img.pixel(x + dx, y + dy) & 0xFFFFFF) == 0x00FFFF)
                    return true;
        return false;
    };
    EXPECT_TRUE(cyanNear(shown, 230, 165));
    EXPECT_FALSE(cyanNear(shown, 300, 200));
    v->view->magnify = true;
    shown = Grab(v);
    EXPECT_TRUE(cyanNear(shown, 300, 200));
}

TEST_F(ViewerTest, ThreeDViewerPresentsThePlotWithItsRange)
{
    CViewer* v = Open(Map(), "Field Curvature Map", true, true);
    EXPECT_EQ(Title(v), "Quarvex 3-D Viewer - Field Curvature Map 400x300 (100%)  [3 images]");
    EXPECT_TRUE(v->threeD);
    // InitView gives the surface its range, as real-time images get it.
    EXPECT_NEAR(v->surface.minZ, 6570 / 3276.8, 1e-4);
    EXPECT_NEAR(v->surface.maxZ, (6554 + 399 * 16) / 3276.8, 1e-4);
    EXPECT_EQ(C3DGraphic::OverlayLines(v->surface)[0], "Min FWHM:   2.01px");

    const QImage shown = Grab(v);
    ASSERT_EQ(shown.size(), QSize(400, 300));
    int overlay = 0, surface = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 150; ++x)
            overlay += (shown.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    for (int y = 100; y < 200; ++y)
        for (int x = 150; x < 250; ++x)
            surface += (shown.pixel(x, y) & 0xFFFFFF) != 0;
    EXPECT_GT(overlay, 50);
    EXPECT_GT(surface, 5000);
    float px = 0, py = 0, pz = 0;
    EXPECT_TRUE(v->plot.Pick(0, 0, &px, &py, &pz));
}

TEST_F(ViewerTest, WithoutRootObjectThreeDShowsTheFlatMap)
{
    TheApp().direct3D.reset();
    CViewer* v = Open(Map(), "Field Curvature Map", true, true);
    EXPECT_FALSE(v->threeD);
    EXPECT_FALSE(v->view->threeD);
    EXPECT_EQ(Title(v), "Quarvex Viewer - Field Curvature Map 400x300 (100%)  [3 images]");
    const QImage shown = Grab(v);
    EXPECT_EQ(shown.pixel(350, 250) & 0xFFFFFF, MapLevelColour(v->view->lut[6554 + 350 * 16]));
}

TEST_F(ViewerTest, WithoutImageTheViewIsBlackAndTheDibGrey)
{
    CViewer* v = Open(nullptr, "none");
    EXPECT_EQ(Title(v), "Quarvex Viewer - Waiting for image");
    const QImage shown = Grab(v);
    EXPECT_EQ(shown.pixel(5, 5) & 0xFFFFFF, 0u);
    v->view->RenderDib(QRect(0, 0, 10, 10), false);
    ASSERT_FALSE(v->view->Dib().isNull());
    EXPECT_EQ(v->view->Dib().pixel(3, 3) & 0xFFFFFF, 0x404040u);
}

TEST_F(ViewerTest, RealTimeViewersFollowTheResults)
{
    CViewer* plain = Open(Map(), "plain", true);
    EXPECT_FALSE(IsRealTimeReceiver(plain));

    CViewer* flat = Open(nullptr, "Field Curvature Map", true, false, true);
    CViewer* plot = Open(nullptr, "Field Curvature Map", true, true, true);
    EXPECT_TRUE(IsRealTimeReceiver(flat));
    EXPECT_EQ(Title(plot), "Quarvex 3-D Viewer - Waiting for image");

    RealTimeUpdate progress;
    progress.imagesDone = 2;
    progress.imagesTotal = 5;
    EXPECT_EQ(SendMessage(flat, WM_CAMERA_EVENT, 0, LParam(&progress)), 1);
    EXPECT_EQ(SendMessage(plot, WM_CAMERA_EVENT, 0, LParam(&progress)), 1);
    EXPECT_EQ(Title(flat), "Quarvex Viewer - Averaging: 2 of 5");
    EXPECT_EQ(Title(plot), "Quarvex 3-D Viewer - Averaging: 2 of 5");
    EXPECT_EQ(SendMessage(plain, WM_CAMERA_EVENT, 0, LParam(&progress)), 0);

    ImagePtr map(Map());
    RealTimeUpdate result;
    result.image = map.get();
    result.imagesTotal = 5;
    result.centreX = 210.7;
    result.centreY = 140.2;
    result.starCount = 77;
    result.coeffs[0] = 0.001;
    SendMessage(flat, WM_CAMERA_EVENT, 0, LParam(&result));
    EXPECT_EQ(Title(flat), "Quarvex Viewer - Field Curvature Map 400x300 (100%)  [5 images]");
    EXPECT_EQ(flat->axisX, 210);
    EXPECT_EQ(flat->axisY, 140);
    EXPECT_EQ(flat->starCount, 77);
    EXPECT_NE(flat->image, map.get());  // a copy: the record lives only during the call

    // The user zooms out and sets a range; the next result keeps both.
    flat->view->zoom = 0;
    flat->view->sized = false;
    flat->view->OnUpdate(0);
    flat->view->displayMin = 1234;
    SendMessage(flat, WM_CAMERA_EVENT, 0, LParam(&result));
    EXPECT_EQ(Title(flat), "Quarvex Viewer - Real Time Monitor 400x300 (50%)  [5 images]");
    EXPECT_EQ(flat->view->zoom, 0);
    EXPECT_EQ(flat->view->displayMin, 1234);

    SendMessage(plot, WM_CAMERA_EVENT, 0, LParam(&result));
    EXPECT_EQ(Title(plot), "Quarvex 3-D Viewer - Field Curvature Map 400x300 (100%)  [5 images]");
    EXPECT_GT(plot->surface.maxZ, 0);

    // Minimised, a viewer keeps its picture.
    const ImageHeader* before = flat->image;
    flat->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(flat->isMinimized());
    EXPECT_EQ(SendMessage(flat, WM_CAMERA_EVENT, 0, LParam(&result)), 0);
    EXPECT_EQ(flat->image, before);
}

TEST_F(ViewerTest, PixelSizeComesOnlyFromARecordStillInTheList)
{
    ImageListModel list;
    auto record = std::make_unique<ImageProp>();
    record->pixelSize = 5.4f;
    list.InsertRow(0, std::move(record));
    std::weak_ptr<ImageProp> prop = list.PropRef(0);
    CViewer* kept = [&] {
        auto* v = new CViewer;
        v->image = Map();
        v->isMap = v->threeD = true;
        v->imageProp = prop;
        v->Create();
        open_.push_back(v);
        return v;
    }();
    EXPECT_FLOAT_EQ(kept->surface.pixelSize, 5.4f);

    list.DeleteRow(0);  // the row is removed while the viewer is open
    kept->image = Map();
    kept->surface.pixelSize = 0;
    kept->InitView();
    EXPECT_EQ(kept->surface.pixelSize, 0);
    EXPECT_TRUE(kept->imageProp.expired());
}

// A colour image shows plane 0 as red, 1 as green and 2 as blue at every zoom, each sample where the
// zoom puts it: a 93 x 61 image whose planes rise along different axes.
TEST_F(ViewerTest, ColourImageShowsItsPlanesAtEveryZoom)
{
    const int W = 93, H = 61;
    ImageHeader* colour = NewImage16(W, H, 3);
    auto red = [](int x, int y) { return uint16_t(1000 + 300 * x + y); };
    auto green = [](int x, int y) { return uint16_t(1000 + 400 * y + x); };
    auto blue = [](int x, int y) { return uint16_t(30000 - 250 * x - 100 * y); };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Row16(colour, y, 0)[x] = red(x, y);
            Row16(colour, y, 1)[x] = green(x, y);
            Row16(colour, y, 2)[x] = blue(x, y);
        }
    CViewer* v = Open(colour, "colour.fits");
    for (int zoom : {1, 2, 3, 0, -1, -8}) {
        SCOPED_TRACE(zoom);
        v->view->OnZoom(zoom);
        QCoreApplication::processEvents();
        const QImage shown = Grab(v);
        const QSize zoomed = zoom >= 1 ? QSize(W * zoom, H * zoom) : QSize(W / (2 - zoom), H / (2 - zoom));
        const int w = std::min(zoomed.width(), shown.width()), h = std::min(zoomed.height(), shown.height());
        ASSERT_GT(w, 5);
        ASSERT_GT(h, 5);
        int wrong = 0, unequal = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int sx = zoom >= 1 ? x / zoom : x * (2 - zoom);
                const int sy = zoom >= 1 ? y / zoom : y * (2 - zoom);
                const uchar* p = shown.constScanLine(y) + 3 * x;
                const uint8_t* lut = v->view->lut;
                wrong += p[0] != lut[red(sx, sy)] || p[1] != lut[green(sx, sy)] || p[2] != lut[blue(sx, sy)];
                unequal += p[0] != p[1] && p[1] != p[2];
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(unequal, w * h / 2);  // the planes differ on most of the picture
    }
}

// Bytes the heap holds, small blocks and mapped ones (a 400 x 300 map is mapped); 0 under the
// sanitizers, whose own leak check covers this.
size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Closing viewers frees every window and every picture they held, maps replaced while open included.
TEST_F(ViewerTest, ManyViewersOpenAndCloseFreeEverything)
{
    auto round = [this] {
        std::vector<QPointer<CViewer>> viewers;
        for (int i = 0; i < 12; ++i) {
            // Maps, plots and plain images (these get a smoothed display copy of their own).
            CViewer* v = Open(Map(), "map", i % 3 != 2, i % 2 == 1, i % 3 == 0);
            if (i % 4 == 0) {
                v->image = Map();  // reused for another image
                v->InitView();
            }
            Grab(v);
            viewers.emplace_back(v);
        }
        for (CViewer* v : open_)
            v->close();
        open_.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QPointer<CViewer>& v : viewers)
            EXPECT_TRUE(v.isNull());
        for (QWidget* w : QApplication::allWidgets())
            EXPECT_EQ(dynamic_cast<CViewer*>(w), nullptr);
    };
    round();  // the first round fills the toolkit's caches
    const size_t before = HeapInUse();
    round();
    const size_t after = HeapInUse();
    // One map left behind would hold 240000 bytes.
    EXPECT_LT(after, before + 120000) << "bytes held after closing: " << after - before;
}

}  // namespace
