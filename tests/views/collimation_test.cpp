// The collimation viewer: knob advice as a table, the offset text, the display's pixels (lit knob,
// arrow, turn arrow), drags that turn the camera, Ctrl+F4, and the window as the main window opens
// and updates it.
#include "analysis/app_globals.h"
#include "platform/desktop/window_messages.h"
#include "platform/profile/profile.h"
#include "tests/support/star_field.h"
#include "views/knob_advice.h"
#include "views/knob_dlg.h"
#include "views/realtime_update.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180;

class CollimationTest : public ::testing::Test {
protected:
    void SetUp() override { Profile::SetConfigFolder(config_.path()); }

    static std::string Read(const std::string& name)
    {
        Profile profile(kProgramName);
        return profile.Get(name, "<absent>");
    }
    static void Write(const std::string& name, const std::string& value)
    {
        Profile profile(kProgramName);
        profile.Write(name, value);
    }

    // The viewer as the view command makes it.
    static CKnobDlg* Open(int knobPulls, int mirrorFlip, int alternate)
    {
        auto* dlg = new CKnobDlg;
        dlg->knobs.knobNames[0] = QStringLiteral("A");
        dlg->knobs.knobNames[1] = QStringLiteral("B");
        dlg->knobs.knobNames[2] = QStringLiteral("C");
        dlg->knobs.knobPulls = knobPulls;
        dlg->knobs.mirrorFlip = mirrorFlip;
        dlg->knobs.alternate = alternate;
        dlg->Create();
        dlg->show();
        return dlg;
    }

private:
    testsupport::TempDir config_;
};

TEST_F(CollimationTest, KnobAdviceTable)
{
    struct Case {
        const char* what;
        double knobDegrees, x, y;
        int pulls, alternate;
        int selected;
        int turn[3];
    };
    const Case cases[] = {
        {"up, knob A at the top", 0, 0, 10, 1, 0, 0, {1, 0, 0}},
        {"knobs push", 0, 0, 10, 0, 0, 0, {-1, 0, 0}},
        {"alternate directions", 0, 0, 10, 0, -1, 0, {0, 1, 1}},
        {"down", 0, 0, -10, 1, 0, 0, {-1, 0, 0}},
        {"350: left selects B", 350, -10, 0, 1, 0, 1, {0, 1, 0}},
        {"350: right selects B the other way", 350, 10, 0, 1, 0, 1, {0, -1, 0}},
        {"10: right selects C near 2 pi", 10, 10, 0, 1, 0, 2, {0, 0, 1}},
        {"no offset, no advice", 0, 0, 0, 1, 0, -1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const double angle = c.knobDegrees * kDeg;
        const KnobAdvice advice = ComputeKnobAdvice(c.x, c.y, OffsetDirection(c.x, c.y), angle, c.pulls, c.alternate);
        EXPECT_EQ(advice.selectedKnob, c.selected) << c.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(advice.turn[i], c.turn[i]) << c.what << " knob " << i;
    }
    // Knob A of angle 0 sits at 90 degrees, B at 210, C at 330.
    EXPECT_NEAR(KnobPositionAngle(0, 0) / kDeg, 90, 1e-9);
    EXPECT_NEAR(KnobPositionAngle(1, 0) / kDeg, 210, 1e-9);
    EXPECT_NEAR(KnobPositionAngle(2, 0) / kDeg, 330, 1e-9);
}

TEST_F(CollimationTest, DirectionOffsetTextAndDragStep)
{
    EXPECT_EQ(OffsetDirection(0, 0), kPi / 2);
    EXPECT_EQ(OffsetDirection(0, -3), 3 * kPi / 2);
    EXPECT_EQ(OffsetDirection(-2, 0), kPi);
    EXPECT_NEAR(OffsetDirection(-1, -1), 5 * kPi / 4, 1e-12);
    EXPECT_NEAR(OffsetDirection(1, -1), 7 * kPi / 4, 1e-12);
    EXPECT_NEAR(WrapAngle(2 * kPi + 0.25), 0.25, 1e-12);
    EXPECT_NEAR(WrapAngle(-0.25), 2 * kPi - 0.25, 1e-12);

    EXPECT_EQ(KnobOffsetText(3, 4, 1.5), "7.5\"");
    EXPECT_EQ(KnobOffsetText(3, 4, -1), "5.0px");
    EXPECT_EQ(KnobOffsetText(3, 4, 0), "5.0px");

    // Upper right quarter, 10 pixels up: 20 pixels of turn, 20 x (pi / 3) / 300 radians.
    EXPECT_NEAR(KnobDragStep(200, 100, 200, 90, 300, 300), 20 * (kPi / 3) / 300, 1e-15);
    // Lower left quarter, 10 pixels right: (px - x) x sy = -10 x -1.
    EXPECT_NEAR(KnobDragStep(100, 200, 110, 200, 300, 300), 20 * (kPi / 3) / 300, 1e-15);
    EXPECT_EQ(KnobDragStep(0, 0, 5, 5, 0, 0), 0);
}

// Knob centres on a 400 x 400 display (R = 200, knobs on the circle of radius 2 R / 3 = 133.3,
// truncated): with knob A at 0 they sit at 90, 210 and 330 degrees; with A at 20 at 110, 230 and 350.
const QPoint kKnobsAt0[3] = {{200, 66}, {84, 266}, {315, 266}};
const QPoint kKnobsAt20[3] = {{154, 74}, {114, 302}, {331, 223}};

bool BlackNear(const QImage& image, QPoint at, int radius)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (image.pixelColor(at + QPoint(dx, dy)) == QColor(Qt::black))
                return true;
    return false;
}

TEST_F(CollimationTest, DisplayLightsTheAdvisedKnobAndDrawsItsTurnArrow)
{
    CKnobs knobs;
    knobs.knobNames[0] = QStringLiteral("A");
    knobs.knobNames[1] = QStringLiteral("B");
    knobs.knobNames[2] = QStringLiteral("C");
    knobs.advice = 1;
    knobs.knobPulls = 1;
    knobs.offsetX = 0;
    knobs.offsetY = 10;
    const int d = 400, R = 200, r = 50, q = 60, h = q - r;
    const QColor darkRed(128, 0, 0), cyan(0, 255, 255), white(Qt::white);

    QImage image = knobs.DrawItem(QSize(d, d));
    EXPECT_EQ(knobs.selectedKnob, 0);
    EXPECT_EQ(knobs.turn[0], 1);
    const QPoint a = kKnobsAt0[0], b = kKnobsAt0[1], c = kKnobsAt0[2];
    // Left of each knob's name: lit dark red for A, black for B and C.
    EXPECT_EQ(image.pixelColor(a.x() - 35, a.y() - 15), darkRed);
    EXPECT_EQ(image.pixelColor(b.x() - 35, b.y() - 15), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(c.x() - 35, c.y() - 15), QColor(Qt::black));
    // The arrow points up from the centre.
    EXPECT_EQ(image.pixelColor(R, R - 60), cyan);
    EXPECT_EQ(image.pixelColor(R, R + 60), QColor(128, 128, 128));
    // The turn arrow's head is at the right end of its half circle: a stroke up and to the left.
    EXPECT_EQ(image.pixelColor(a.x() + q - h / 2, a.y() - h / 2), white);
    EXPECT_NE(image.pixelColor(a.x() - q - h / 2, a.y() - h / 2), white);
    EXPECT_EQ(image.pixelColor(a.x(), a.y() + q), white);

    // Knobs that push: the head on the left.
    knobs.knobPulls = 0;
    image = knobs.DrawItem(QSize(d, d));
    EXPECT_EQ(knobs.turn[0], -1);
    EXPECT_EQ(image.pixelColor(a.x() - q + h / 2, a.y() - h / 2), white);
    EXPECT_NE(image.pixelColor(a.x() + q - h / 2, a.y() - h / 2), white);

    // Alternate directions: B and C lit and turned, A dark.
    knobs.alternate = -1;
    image = knobs.DrawItem(QSize(d, d));
    EXPECT_EQ(image.pixelColor(a.x() - 35, a.y() - 15), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(b.x() - 35, b.y() - 15), darkRed);
    EXPECT_EQ(image.pixelColor(c.x() - 35, c.y() - 15), darkRed);

    // A stale result keeps the advice but lights nothing; advice off draws no knob advice at all.
    knobs.alternate = 0;
    knobs.stale = true;
    image = knobs.DrawItem(QSize(d, d));
    EXPECT_EQ(knobs.selectedKnob, 0);
    EXPECT_EQ(image.pixelColor(a.x() - 35, a.y() - 15), QColor(Qt::black));
    knobs.stale = false;
    knobs.advice = 0;
    image = knobs.DrawItem(QSize(d, d));
    EXPECT_EQ(knobs.selectedKnob, -1);
    EXPECT_EQ(image.pixelColor(a.x() - 35, a.y() - 15), QColor(Qt::black));
    EXPECT_NE(image.pixelColor(a.x() + q - h / 2, a.y() - h / 2), white);

    // Tiny and empty displays paint without fault.
    knobs.advice = 1;
    EXPECT_FALSE(knobs.DrawItem(QSize(3, 3)).isNull());
    EXPECT_FALSE(knobs.DrawItem(QSize(0, 0)).isNull());
}

// A rotated camera turns the arrow and with it the advice: the offset is seen along its direction plus
// the camera angle. Each case worked out by hand on a 400 x 400 display.
TEST_F(CollimationTest, RotatedCameraTurnsTheArrowAndTheAdvice)
{
    struct Case {
        const char* what;
        double cameraDegrees, knobDegrees, x, y;
        int pulls, alternate;
        int selected;
        int turn[3];
        QPoint arrow;  // a point of the arrow clear of the knobs and the text
    };
    const Case cases[] = {
        // 0 + 90 = 90 degrees: straight up, A (at 90) at pi / 2 with dy > 0. Unrotated, the same
        // offset would name B at pi or C at 2 pi.
        {"camera 90, offset right", 90, 0, 10, 0, 1, 0, 0, {1, 0, 0}, {200, 140}},
        // 90 + 60 = 150: dx = -8.7, dy = 5, mainly horizontal; knobs at 110, 230, 350: C is 10 degrees
        // from 2 pi (B 50 from pi, A 70 from pi), and dx < 0 there gives -3.
        {"camera 60, knobs at 20, offset up", 60, 20, 0, 10, 1, 0, 2, {0, 0, -1}, {70, 125}},
        // 0 + 300 = 300: dx = 5, dy = -8.7, mainly vertical; A is 20 degrees from pi / 2 (B 40 from
        // 3 pi / 2), and dy < 0 there gives -1; alternate directions turn B and C the other way.
        {"camera 300, knobs at 20, offset right, alternate", 300, 20, 10, 0, 1, -1, 0, {0, 1, 1}, {275, 329}},
        {"the same, knobs push", 300, 20, 10, 0, 0, 0, 0, {1, 0, 0}, {275, 329}},
    };
    const QColor darkRed(128, 0, 0), cyan(0, 255, 255);
    for (const Case& k : cases) {
        CKnobs knobs;
        knobs.knobNames[0] = QStringLiteral("A");
        knobs.knobNames[1] = QStringLiteral("B");
        knobs.knobNames[2] = QStringLiteral("C");
        knobs.advice = 1;
        knobs.knobPulls = k.pulls;
        knobs.alternate = k.alternate;
        knobs.cameraAngle = float(k.cameraDegrees * kDeg);
        knobs.knobAngle = k.knobDegrees * kDeg;
        knobs.offsetX = k.x;
        knobs.offsetY = k.y;
        const QImage image = knobs.DrawItem(QSize(400, 400));
        EXPECT_EQ(knobs.selectedKnob, k.selected) << k.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(knobs.turn[i], k.turn[i]) << k.what << " knob " << i;
        EXPECT_EQ(image.pixelColor(k.arrow), cyan) << k.what;
        const QPoint* centres = k.knobDegrees == 0 ? kKnobsAt0 : kKnobsAt20;
        for (int i = 0; i < 3; ++i) {
            const bool lit = k.alternate < 0 ? i != k.selected : i == k.selected;
            EXPECT_EQ(image.pixelColor(centres[i] + QPoint(-35, -15)), lit ? darkRed : QColor(Qt::black))
                << k.what << " knob " << i;
        }
    }

    // The camera's frame turns with it: at 60 degrees the middle of its right side (3 r, 0) lies at
    // (200 + 150 cos 60, 200 - 150 sin 60) = (275, 70); turned the other way it would be at (275, 330).
    CKnobs knobs;
    knobs.advice = 1;
    knobs.cameraAngle = float(60 * kDeg);
    knobs.offsetY = 10;
    const QImage image = knobs.DrawItem(QSize(400, 400));
    EXPECT_TRUE(BlackNear(image, {275, 70}, 1));
    EXPECT_FALSE(BlackNear(image, {275, 330}, 3));
    // Without advice the camera angle is not applied: the arrow points straight up.
    knobs.advice = 0;
    EXPECT_EQ(knobs.DrawItem(QSize(400, 400)).pixelColor(200, 140), cyan);
}

TEST_F(CollimationTest, ViewerReadsItsSettingsAndFollowsRealTimeResults)
{
    Write("Knob Position Angle", "0.5");
    Write("Camera Angle", "1.25");
    Write("Collimation Knob Advice", "1");
    QPointer<CKnobDlg> dlg = Open(1, 1, 0);
    EXPECT_EQ(dlg->knobs.knobAngle, 0.5);
    EXPECT_EQ(dlg->knobs.cameraAngle, 1.25f);
    EXPECT_EQ(dlg->knobs.advice, 1);
    EXPECT_EQ(dlg->width(), dlg->height());
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg->knobs.geometry(), dlg->rect());

    // The main window's walk reaches it by its title.
    RealTimeUpdate progress;
    progress.imagesDone = 2;
    progress.imagesTotal = 5;
    EXPECT_EQ(WalkViewerWindows(&progress), 1);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Collimation Viewer - Averaging: 2 of 5"));

    ImageHeader map{};
    map.width = 101;
    map.height = 80;
    RealTimeUpdate result;
    result.image = &map;
    result.centreX = 63;
    result.centreY = 30;
    result.starCount = 42;
    result.inArcsecs = 1;
    result.scale = 1.5;
    Write("Collimation Knob Advice", "0");
    EXPECT_EQ(SendMessage(dlg, WM_CAMERA_EVENT, 0, reinterpret_cast<LParam>(&result)), 0);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Collimation Viewer - 42 stars"));
    EXPECT_EQ(dlg->starCount, 42);
    EXPECT_EQ(dlg->knobs.advice, 0);  // read again at each result
    EXPECT_EQ(dlg->knobs.scale, 1.5);
    // 63 - 101 / 2 = 13 right, 80 / 2 - 30 = 10 up; mirrored.
    EXPECT_EQ(dlg->knobs.offsetX, -13);
    EXPECT_EQ(dlg->knobs.offsetY, -10);
    EXPECT_FALSE(dlg->knobs.stale);
    EXPECT_TRUE(dlg->StaleTimerActive());
    EXPECT_EQ(dlg->StaleTimerInterval(), 3000);

    // Timer 100 marks the result stale after 3 s; the next result makes it current again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->knobs.stale; }, 10000));
    EXPECT_FALSE(dlg->StaleTimerActive());
    result.inArcsecs = 0;
    SendMessage(dlg, WM_CAMERA_EVENT, 0, reinterpret_cast<LParam>(&result));
    EXPECT_FALSE(dlg->knobs.stale);
    EXPECT_EQ(dlg->knobs.scale, -1);

    // A minimised viewer ignores results.
    dlg->showMinimized();
    result.starCount = 7;
    ASSERT_TRUE(dlg->isMinimized());
    SendMessage(dlg, WM_CAMERA_EVENT, 0, reinterpret_cast<LParam>(&result));
    EXPECT_EQ(dlg->starCount, 42);
    delete dlg;
}

TEST_F(CollimationTest, DragsTurnTheCameraAndKnobsAndCtrlF4SwitchesTheAdvice)
{
    QPointer<CKnobDlg> dlg = Open(1, 0, 0);
    dlg->resize(300, 300);
    CKnobs& knobs = dlg->knobs;
    ASSERT_EQ(knobs.height(), 300);

    // The camera angle from just below 2 pi past it: wrapped to 0.0366 and stored.
    knobs.cameraAngle = 6.25f;
    QTest::mousePress(&knobs, Qt::RightButton, Qt::NoModifier, QPoint(200, 100));
    EXPECT_TRUE(knobs.cameraDrag);
    knobs.OnMouseMove(QPoint(200, 90));
    QTest::mouseRelease(&knobs, Qt::RightButton, Qt::NoModifier, QPoint(200, 90));
    EXPECT_FALSE(knobs.dragging);
    EXPECT_FALSE(knobs.cameraDrag);
    EXPECT_NEAR(knobs.cameraAngle, 0.0366279, 1e-6);
    EXPECT_EQ(Read("Camera Angle"), "0.036628");

    // A left drag turns the knobs and leaves the camera alone.
    knobs.OnLButtonDown(QPoint(100, 200));
    knobs.OnMouseMove(QPoint(110, 200));
    knobs.OnLButtonUp();
    EXPECT_NEAR(knobs.knobAngle, 20 * (kPi / 3) / 300, 1e-9);
    EXPECT_EQ(Read("Knob Position Angle"), "0.069813");
    EXPECT_NEAR(knobs.cameraAngle, 0.0366279, 1e-6);
    knobs.OnMouseMove(QPoint(150, 150));  // no drag: nothing moves
    EXPECT_NEAR(knobs.knobAngle, 20 * (kPi / 3) / 300, 1e-9);

    knobs.setFocus();
    QTest::keyClick(&knobs, Qt::Key_F4, Qt::ControlModifier);
    EXPECT_EQ(knobs.advice, 1);
    EXPECT_TRUE(knobs.stale);
    EXPECT_EQ(Read("Collimation Knob Advice"), "1");
    QTest::keyClick(&knobs, Qt::Key_F4, Qt::ControlModifier);
    EXPECT_EQ(Read("Collimation Knob Advice"), "0");

    // Enter leaves it open; Esc closes and deletes it.
    QTest::keyClick(dlg, Qt::Key_Return);
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    QTest::keyClick(dlg, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.isNull(); }, 5000));
}

TEST_F(CollimationTest, ClientAreaStaysSquare)
{
    EXPECT_EQ(CKnobDlg::SquareClientSize(QSize(300, 200)), QSize(200, 200));
    EXPECT_EQ(CKnobDlg::SquareClientSize(QSize(180, 260)), QSize(180, 180));
    QPointer<CKnobDlg> dlg = Open(1, 0, 0);
    dlg->resize(400, 250);
    EXPECT_EQ(dlg->size(), QSize(250, 250));
    EXPECT_EQ(dlg->knobs.size(), QSize(250, 250));
    delete dlg;
}

}  // namespace
