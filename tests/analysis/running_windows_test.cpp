// Every window of Quarvex opened as the user opens it from the running program (a menu item, a
// key, a button, the viewer's menu, a command message from another program) takes the user's input:
// modal dialogs answer Esc and leave the other windows in use, modeless windows their close box, the
// display range Enter.
#include "analysis/cols_dlg.h"
#include "analysis/logo_window.h"
#include "analysis/optics_commands.h"
#include "analysis/reduction_dlg.h"
#include "analysis/scale_dlg.h"
#include "platform/desktop/messages.h"
#include "tests/analysis/desktop_peer.h"
#include "tests/analysis/running_program.h"
#include "views/correct_dlg.h"
#include "views/display_range.h"
#include "views/fits_header.h"
#include "views/image_view.h"
#include "views/knob_dlg.h"
#include "views/viewer.h"

#include <QCheckBox>
#include <QTableView>
#include <QMenuBar>
#include <QPointer>

#include <functional>
#include <string>

namespace {

template <class W>
bool Is(QWidget* w)
{
    return dynamic_cast<W*>(w) != nullptr;
}

bool IsMapViewer(QWidget* w, bool threeD)
{
    auto* v = dynamic_cast<CViewer*>(w);
    return v && v->threeD == threeD && (threeD || v->windowTitle().contains(QStringLiteral("images]")));
}

class RunningWindowsTest : public RunningProgramTest {
protected:
    // The main window with two ticked star fields.
    void Prepare(CBrellinDlg& main)
    {
        OpenFrames(main, 2);
        main.OnCommand(ID_CHECK_ALL);
    }
    static QMenuBar* MenuBar(CBrellinDlg& main) { return main.findChild<QMenuBar*>(); }
};

struct ModalCase {
    const char* window;
    std::function<bool(QWidget*)> matches;
    std::function<void(CBrellinDlg&)> open;  // returns once the dialog has ended
};

}  // namespace

namespace {

// Counts the mouse presses that reach a widget: a window that a modal window blocks gets none.
class PressCounter : public QObject {
public:
    explicit PressCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

}  // namespace

TEST_F(RunningWindowsTest, ModalDialogsOpenFromTheirMenusAndEndOnEsc)
{
    RunProgram([&](CBrellinDlg& main) {
        Prepare(main);
        // A viewer is open beside the main window: a dialog of the main window must be answered
        // before the main window goes on, but the viewer stays in use meanwhile.
        testsupport::PressKey(main.List(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([] { return !OpenWindows<CViewer>().empty(); }, 10000));
        QPointer<CViewer> viewer = OpenWindows<CViewer>()[0];
        auto* viewerClicks = new PressCounter(viewer->view->viewport());
        auto* mainClicks = new PressCounter(main.List()->viewport());
        const ModalCase cases[] = {
            {"column selector", Is<CColsDlg>,
             [](CBrellinDlg& m) { testsupport::ChooseMenuItem(MenuBar(m), "Settings", "Display Columns..."); }},
            {"default image properties", Is<CScaleDlg>,
             [](CBrellinDlg& m) {
                 testsupport::ChooseMenuItem(MenuBar(m), "Settings", "Default Image Properties...");
             }},
            {"image header", Is<CFitsHeader>,
             [](CBrellinDlg& m) { testsupport::ChooseMenuItem(MenuBar(m), "Images", "View Image Header..."); }},
            {"about box", Is<CLogo>,
             [](CBrellinDlg& m) { testsupport::ChooseMenuItem(MenuBar(m), "Help", "About Quarvex..."); }},
            {"image reduction", Is<CReductionDlg>,
             [](CBrellinDlg& m) {
                 for (QCheckBox* box : m.findChildren<QCheckBox*>())
                     if (box->text() == QStringLiteral("Re&duce..."))
                         testsupport::ClickOn(box);
             }},
        };
        for (const ModalCase& c : cases) {
            SCOPED_TRACE(c.window);
            int shown = 0;
            QObject watching;  // ends the watch for the next dialog with the case
            // The header viewer opens once per marked row: each is ended in turn.
            std::function<void(QWidget*)> endIt = [&](QWidget* dialog) {
                ++shown;
                EXPECT_EQ(QGuiApplication::modalWindow(), dialog->windowHandle());
                // A click lands in the viewer, not in the main window the dialog belongs to.
                const int inViewer = viewerClicks->presses, inMain = mainClicks->presses;
                testsupport::ClickOn(viewer->view->viewport(), Qt::LeftButton, QPoint(5, 5));
                testsupport::ClickOn(main.List()->viewport());
                EXPECT_EQ(viewerClicks->presses, inViewer + 1) << "the viewer is blocked";
                EXPECT_EQ(mainClicks->presses, inMain) << "the main window is not";
                testsupport::PressKey(dialog, Qt::Key_Escape);
                testsupport::WhenWindowOpens(c.matches, endIt, &watching);
            };
            testsupport::WhenWindowOpens(c.matches, endIt, &watching);
            c.open(main);
            EXPECT_TRUE(QTest::qWaitFor([&] { return shown >= 1 && !QGuiApplication::modalWindow(); }, 10000));
            EXPECT_TRUE(main.isVisible());
        }
        ASSERT_TRUE(viewer);
        EXPECT_TRUE(testsupport::PressCloseBox(viewer));
    });
}

TEST_F(RunningWindowsTest, ModelessWindowsOpenAsTheUserOpensThemAndCloseByTheirCloseBox)
{
    RunProgram([&](CBrellinDlg& main) {
        Prepare(main);
        struct Case {
            const char* window;
            std::function<bool(QWidget*)> matches;
            std::function<void()> open;
        };
        const std::string out = files.file("sender.out");
        const Case cases[] = {
            {"curvature map", [](QWidget* w) { return IsMapViewer(w, false); },
             [&] { testsupport::PressKey(main.List(), Qt::Key_2, Qt::ControlModifier); }},
            {"3-D plot", [](QWidget* w) { return IsMapViewer(w, true); },
             [&] { testsupport::PressKey(main.List(), Qt::Key_3, Qt::ControlModifier); }},
            {"collimation viewer", Is<CKnobDlg>,
             [&] { testsupport::ChooseMenuItem(MenuBar(main), "Real-Time", "Collimation Viewer..."); }},
            {"correction dialog", Is<CCorrectDlg>,
             [&] {
                 const std::vector<std::string> args{main.windowTitle().toStdString(), std::to_string(WM_COMMAND),
                                                     std::to_string(ID_FLATTEN_IMAGE), "0"};
                 EXPECT_EQ(peertest::RunSender(args, out), "completed 0\n");
             }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.window);
            testsupport::Activate(&main);
            c.open();
            QPointer<QWidget> window;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (w->isVisible() && c.matches(w))
                            window = w;
                    return !window.isNull();
                },
                10000));
            EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
            EXPECT_TRUE(testsupport::PressCloseBox(window));
            EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull() || !window->isVisible(); }, 5000));
            EXPECT_TRUE(main.isVisible());
        }
    });
}

TEST_F(RunningWindowsTest, TheDisplayRangeOpensFromTheViewersMenuAndHidesOnEnter)
{
    RunProgram([&](CBrellinDlg& main) {
        OpenFrames(main, 1);
        main.Model()->SetChecked(0, true);
        testsupport::PressKey(main.List(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([] { return OpenWindows<CViewer>().size() == 1; }, 10000));
        CViewer* viewer = OpenWindows<CViewer>()[0];

        testsupport::ChooseContextMenuItem(viewer->view->viewport(), QStringLiteral("Display Range..."));
        ASSERT_TRUE(QTest::qWaitFor([] { return OpenWindows<CDisplayRange>().size() == 1; }, 5000));
        CDisplayRange* range = OpenWindows<CDisplayRange>()[0];
        // Enter goes to the window that has the keyboard (WindowFocusTest shows that a window
        // manager gives it to the dialog).
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == range->windowHandle(); }, 5000));
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !range->isVisible(); }, 5000));
        EXPECT_TRUE(viewer->isVisible());
        EXPECT_TRUE(testsupport::PressCloseBox(viewer));
    });
}
