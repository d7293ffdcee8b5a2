// Quarvex as start-up runs it: the application object starts, the main window runs its own loop, and
// the windows opened from it take keys, clicks and the close box as the window system delivers
// them, while the main window keeps running.
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/optics_commands.h"
#include "engine/files/fits_file.h"
#include "engine/image/c_number.h"
#include "platform/desktop/messages.h"
#include "tests/analysis/desktop_peer.h"
#include "tests/analysis/running_program.h"
#include "views/chart_dlg.h"
#include "views/image_view.h"
#include "views/viewer.h"
#include "views/workbench.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTableView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <functional>
#include <string>
#include <vector>

TEST_F(RunningProgramTest, AViewerStepsOnDownShowsItsMenuAndClosesByItsCloseBox)
{
    RunProgram([&](CBrellinDlg& main) {
        const auto paths = OpenFrames(main, 3);
        main.Model()->SetChecked(0, true);
        const std::string first = main.Model()->Prop(0)->fullPath;
        const std::string second = main.Model()->Prop(1)->fullPath;

        // View from the main window's own key: Ctrl+Enter.
        testsupport::PressKey(main.List(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(WaitFor([] { return OpenWindows<CViewer>().size() == 1; }));
        QPointer<CViewer> viewer = OpenWindows<CViewer>()[0];
        EXPECT_EQ(viewer->title, first);
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);

        // Down in the viewer shows the next row in the same viewer.
        testsupport::PressKey(viewer->view, Qt::Key_Down);
        EXPECT_TRUE(WaitFor([&] { return viewer && viewer->title == second; })) << viewer->title;

        // The right mouse button opens the viewer's menu.
        QStringList items;
        testsupport::WhenPopupOpens([&](QWidget* popup) {
            if (auto* menu = qobject_cast<QMenu*>(popup))
                for (QAction* a : menu->actions())
                    items << a->text();
            popup->close();
        });
        testsupport::ClickOn(viewer->view->viewport(), Qt::RightButton);
        EXPECT_FALSE(items.isEmpty());

        // Its close box closes it; the main window runs on.
        EXPECT_TRUE(testsupport::PressCloseBox(viewer));
        EXPECT_TRUE(WaitFor([&] { return viewer.isNull(); }));
        EXPECT_TRUE(main.isVisible());
    });
}

TEST_F(RunningProgramTest, TheChartsComboBoxOpensOnAClick)
{
    RunProgram([&](CBrellinDlg& main) {
        OpenFrames(main, 2);
        for (int row = 0; row < 2; ++row)
            main.Model()->Prop(row)->fwhm = 2.0f + float(row);
        testsupport::ClickOn(main.Button(IDC_CHARTS));
        ASSERT_TRUE(WaitFor([] { return OpenWindows<CChartDlg>().size() == 1; }));
        CChartDlg* chart = OpenWindows<CChartDlg>()[0];

        bool opened = false;
        testsupport::WhenPopupOpens([&](QWidget* popup) {
            opened = true;
            testsupport::PressKey(popup, Qt::Key_Escape);
        });
        testsupport::ClickOn(chart->yCombo);
        EXPECT_TRUE(WaitFor([&] { return opened; }));
        EXPECT_TRUE(testsupport::PressCloseBox(chart));
    });
}

TEST_F(RunningProgramTest, TheTimedMessageTakesIgnoreAndOk)
{
    RunProgram([&](CBrellinDlg& main) {
        CTimedMessage& message = main.timedMessage;
        message.Show("Quarvex", "Curvature fit failed", 60000);
        ASSERT_TRUE(message.isVisible());

        testsupport::ClickOn(message.IgnoreBox());
        EXPECT_TRUE(message.IgnoreBox()->isChecked());
        testsupport::ClickOn(message.findChild<QPushButton*>());
        EXPECT_FALSE(message.isVisible());

        // Ignored from now on: the next warning of the run does not come back.
        message.Show("Quarvex", "Curvature fit failed", 60000);
        EXPECT_FALSE(message.isVisible());
        message.ignore = 0;

        // While another program is active the message still comes (that it leaves the other
        // program the keyboard is seen under a window manager: WindowFocusTest).
        QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(nullptr);
        ASSERT_NE(QGuiApplication::applicationState(), Qt::ApplicationActive);
        message.Show("Quarvex", "Curvature fit failed", 60000);
        EXPECT_TRUE(message.isVisible());
        message.OnOK();
    });
}

TEST_F(RunningProgramTest, TheWorkbenchSentByAnotherProgramCalculatesOnItsButton)
{
    RunProgram([&](CBrellinDlg& main) {
        OpenFrames(main, 2);
        main.OnCommand(ID_CHECK_ALL);
        // The optical workbench is reached only by a command message from another program.
        const std::string out = files.file("sender.out");
        const std::vector<std::string> args{main.windowTitle().toStdString(), std::to_string(WM_COMMAND),
                                            std::to_string(ID_OPTICAL_WORKBENCH), "0"};
        EXPECT_EQ(peertest::RunSender(args, out), "completed 0\n");
        ASSERT_TRUE(WaitFor([] { return OpenWindows<CWorkbench>().size() == 1; }));
        QPointer<CWorkbench> bench = OpenWindows<CWorkbench>()[0];
        bench->termList->clear();

        testsupport::ClickOn(bench->calculateButton);
        EXPECT_TRUE(WaitFor([&] { return bench && bench->termList->topLevelItemCount() > 0; }));
        EXPECT_FALSE(bench->rmsEdit->text().isEmpty());
        EXPECT_TRUE(testsupport::PressCloseBox(bench));
        EXPECT_TRUE(WaitFor([&] { return bench.isNull(); }));
    });
}
