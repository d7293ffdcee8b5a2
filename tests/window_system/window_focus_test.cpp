// Which window the window manager gives the keyboard, on a desktop of the test's own (an X server
// with a window manager, next to another program): keys go where the window system sends them,
// never straight to the window the test expects.
#include "analysis/timed_message.h"
#include "tests/analysis/running_program.h"
#include "tests/support_qt/child_process.h"
#include "views/display_range.h"
#include "views/image_view.h"
#include "views/viewer.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QWindow>

#include <string>

namespace {

class WindowFocusTest : public RunningProgramTest {
protected:
    void SetUp() override
    {
        RunningProgramTest::SetUp();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs a desktop with a window manager (run through under_window_manager.sh)";
    }

    // Another program's window, which takes the keyboard when it opens; its lines say when it has it.
    class OtherProgram {
    public:
        OtherProgram()
        {
            process_.setProgram(QString::fromUtf8(QRVX_BINARY_DIR "/tests/qrvx_test_other_program"));
            process_.setArguments({QStringLiteral("Other Program")});
            process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
                while (process_.canReadLine())
                    state_ = process_.readLine().trimmed().toStdString();
            });
            testsupport::EndWithThisProcess(process_);
            process_.start();
        }
        ~OtherProgram()
        {
            process_.closeWriteChannel();  // it ends when its input closes
            if (!process_.waitForFinished(5000))
                process_.kill();
        }
        bool Active() const { return state_ == "active"; }
        // "active" or "inactive" as last reported; empty before its window first showed.
        const std::string& State() const { return state_; }

    private:
        QProcess process_;
        std::string state_;
    };

    // The window that has the keyboard now, as the window system reports it to this program.
    static QWindow* KeyboardWindow() { return QGuiApplication::focusWindow(); }
};

}  // namespace

TEST_F(WindowFocusTest, TheDisplayRangeOpenedFromTheViewersMenuTakesTheKeys)
{
    RunProgram([&](CBrellinDlg& main) {
        OpenFrames(main, 1);
        main.Model()->SetChecked(0, true);
        main.OnCommand(ID_VIEW);
        ASSERT_TRUE(WaitFor([] { return OpenWindows<CViewer>().size() == 1; }));
        QPointer<CViewer> viewer = OpenWindows<CViewer>()[0];
        // The user works in the viewer: it has the keyboard when its menu opens.
        ASSERT_TRUE(WaitFor([&] { return viewer->windowHandle()->isExposed(); }));
        viewer->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return KeyboardWindow() == viewer->windowHandle(); }));

        testsupport::ChooseContextMenuItem(viewer->view->viewport(), QStringLiteral("Display Range..."));
        ASSERT_TRUE(WaitFor([] { return OpenWindows<CDisplayRange>().size() == 1; }));
        QPointer<CDisplayRange> range = OpenWindows<CDisplayRange>()[0];
        ASSERT_TRUE(WaitFor([&] { return range->windowHandle() && range->windowHandle()->isExposed(); }));

        // The dialog gets the keyboard from the window manager: the user types into it at once.
        EXPECT_TRUE(WaitFor([&] { return KeyboardWindow() == range->windowHandle(); }))
            << "the keyboard is with " << (KeyboardWindow() ? KeyboardWindow()->title().toStdString() : "nobody");
        QWindow* keys = KeyboardWindow();
        ASSERT_NE(keys, nullptr);
        QTest::keyClick(keys, Qt::Key_1);
        QTest::keyClick(keys, Qt::Key_Return);
        EXPECT_TRUE(WaitFor([&] { return !range->isVisible(); }));
        EXPECT_EQ(range->MinimumEdit()->text().right(1), QStringLiteral("1"));
        EXPECT_TRUE(viewer->isVisible());

        // Shown again from the menu, it takes the keyboard again.
        ASSERT_TRUE(viewer && range);
        viewer->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return KeyboardWindow() == viewer->windowHandle(); }));
        viewer->view->OnDisplayRange();
        EXPECT_TRUE(WaitFor([&] { return KeyboardWindow() == range->windowHandle(); }));
        ASSERT_TRUE(viewer && range);
        if (KeyboardWindow() == range->windowHandle())
            QTest::keyClick(KeyboardWindow(), Qt::Key_Escape);
        EXPECT_TRUE(WaitFor([&] { return !range || !range->isVisible(); }));
        ASSERT_TRUE(viewer);
        EXPECT_TRUE(testsupport::PressCloseBox(viewer));
    });
}

TEST_F(WindowFocusTest, TheTimedMessageLeavesTheKeyboardWithAnotherProgram)
{
    RunProgram([&](CBrellinDlg& main) {
        CTimedMessage& message = main.timedMessage;
        // Shown while Quarvex is in use, the message takes the keyboard (the user reads and closes it).
        ASSERT_TRUE(WaitFor([&] { return KeyboardWindow() == main.windowHandle(); }));
        message.Show("Quarvex", "Curvature fit failed", 60000);
        EXPECT_TRUE(WaitFor([&] { return KeyboardWindow() == message.windowHandle(); }));
        message.OnOK();

        // The user goes on in another program (the camera program during live monitoring).
        OtherProgram other;
        ASSERT_TRUE(WaitFor([&] { return other.Active(); })) << other.State();
        ASSERT_TRUE(WaitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));

        // A warning comes: it shows, and the other program keeps the keyboard. Nothing is to happen,
        // so the check gives the window manager a second after the message is on the screen.
        message.Show("Quarvex", "Curvature fit failed", 60000);
        ASSERT_TRUE(WaitFor([&] { return message.windowHandle()->isExposed(); }));
        EXPECT_FALSE(QTest::qWaitFor([&] { return !other.Active() || KeyboardWindow() != nullptr; }, 1000))
            << "the other program is " << other.State() << "; this program's keyboard window is "
            << (KeyboardWindow() ? KeyboardWindow()->title().toStdString() : "none");
        EXPECT_TRUE(message.isVisible());
        message.OnOK();
    });
}
