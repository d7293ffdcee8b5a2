/*
 * Checks how the logo window is placed and shown. LogoCentre picks a centre from the main window,
 * a saved "left top width height" position or the screen, in that order of preference. Create
 * shows a frameless, always-on-top splash holding the pictures, and StartHideTimer hides it again.
 * DoModal on a window given the main window as parent runs it as a modal dialog centred on that
 * window.
 */
#include "analysis/logo_window.h"

#include "tests/analysis/analysis_fixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>

namespace {

// Runs the event loop until `done`, for at most 10 s.
bool WaitFor(const std::function<bool()>& done)
{
    // The deadline is fixed once, so a `done` that never turns true stops the loop after about 10
    // s instead of hanging the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each pass processes events for at most 10 ms before `done` is asked again.
    while (!done() && std::chrono::steady_clock::now() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // `done` is asked once more, so a condition met just as the deadline passed still counts as
    // success.
    return done();
}

TEST(LogoCentre, MainWindowThenSavedPositionThenScreen)
{
    const QSize screen(1600, 1000);
    // This rect is the whole 1600 x 1000 screen, so its centre (800, 500) is also the screen's
    // centre.
    const QRect maximised(0, 0, 1600, 1000);
    // Centre of this rect: (100 + 640 / 2, 50 + 480 / 2) = (420, 290), the expected centre of the
    // "main window" case.
    const QRect placed(100, 50, 640, 480);
    struct Case {
        const char* what;
        const QRect* main;
        bool minimised;
        const char* position;
        QPoint centre;
    };
    // A saved position "100 200 800 600" centres at (100 + 400, 200 + 300) = (500, 500). The
    // minimised case shows that a minimised main window skips the saved position too and falls
    // back to the screen. The last case expects INT_MAX on each axis rather than a wrapped value.
    const Case cases[] = {
        {"first start", nullptr, false, "", {800, 500}},
        {"saved position", nullptr, false, "100 200 800 600", {500, 500}},
        {"saved off the screen (not tested against it)", nullptr, false, "-3000 5000 800 600", {-2600, 5300}},
        {"maximised main window", &maximised, false, "100 200 800 600", {800, 500}},
        {"main window", &placed, false, "", {420, 290}},
        {"minimised main window", &placed, true, "100 200 800 600", {800, 500}},
        {"zero width", nullptr, false, "100 200 0 600", {800, 500}},
        {"negative height", nullptr, false, "100 200 800 -1", {800, 500}},
        {"three numbers", nullptr, false, "100 200 800", {800, 500}},
        {"five numbers", nullptr, false, "100 200 800 600 7", {800, 500}},
        {"words", nullptr, false, "left top width height", {800, 500}},
        {"beyond int", nullptr, false, "99999999999 0 800 600", {800, 500}},
        {"largest values", nullptr, false, "2147483647 2147483647 2147483647 2147483647", {INT_MAX, INT_MAX}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogoCentre(c.main, c.minimised, c.position, screen), c.centre) << c.what;
}

class LogoWindowTest : public AnalysisTest {};

TEST_F(LogoWindowTest, SplashIsTheFramelessPictureCentredOnTheSavedPosition)
{
    Write("Window Position", "100 200 800 600");
    CLogo logo;
    logo.Create();
    EXPECT_TRUE(logo.isVisible());
    EXPECT_TRUE(logo.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(logo.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(logo.size(), QSize(420, 210));
    EXPECT_EQ(logo.Button()->geometry(), QRect(0, 0, 420, 210));
    // The saved position centres at (500, 500), so the 420 x 210 splash starts half its size up
    // and to the left of that point.
    EXPECT_EQ(logo.geometry().topLeft(), QPoint(500 - 210, 500 - 105));

    // The picture, the version on white at (20, 15), the second picture 48 pixels above the bottom.
    const QImage shot = logo.Button()->grab().toImage();
    const QImage picture(QStringLiteral(":/quarvex_logo.png"));
    const QImage second(QStringLiteral(":/quarvex_logo_stars.png"));
    ASSERT_FALSE(picture.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(shot.pixel(400, 5), picture.pixel(400, 5));
    EXPECT_EQ(shot.pixel(20, 15), qRgb(255, 255, 255));
    // Bottom row of the splash (210) minus the picture's height and the 48-pixel gap gives the
    // second picture's top row; its left edge is at x = 45.
    const int top = 210 - second.height() - 48;
    for (QPoint p : {QPoint(0, 0), QPoint(second.width() / 2, second.height() / 2), QPoint(second.width() - 1, 0)})
        EXPECT_EQ(shot.pixel(45 + p.x(), top + p.y()), second.pixel(p)) << p.x() << "," << p.y();

    // The hide timer hides it.
    logo.StartHideTimer(10);
    // The hide timer is started with 10, and WaitFor gives it up to 10 s before the test fails.
    EXPECT_TRUE(WaitFor([&] { return !logo.isVisible(); }));
}

TEST_F(LogoWindowTest, AboutCentresOnTheMainWindowAndEscCloses)
{
    auto dlg = Start();
    dlg->show();
    dlg->setGeometry(200, 150, 700, 500);
    TheApp().mainWindow = dlg.get();
    QPoint centre;
    int result = -1;
    CLogo about(dlg.get());
    bool wasModal = false;
    // A zero-delay single shot runs only once DoModal's event loop is turning, so it can check
    // that the window is the active modal widget and read its geometry before Esc rejects it.
    QTimer::singleShot(0, [&] {
        wasModal = QApplication::activeModalWidget() == &about;
        centre = about.geometry().center();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&about, &esc);
    });
    result = about.DoModal();
    EXPECT_TRUE(wasModal);
    // The main window pointer is cleared before `dlg` is destroyed at the end of the test.
    TheApp().mainWindow = nullptr;
    EXPECT_EQ(result, QDialog::Rejected);
    const QPoint expected = dlg->frameGeometry().center();
    // Allows up to 2 pixels of difference from the main window's frame centre, for rounding of the
    // half sizes.
    EXPECT_LE((centre - expected).manhattanLength(), 2) << centre.x() << "," << centre.y();
}

}  // namespace
