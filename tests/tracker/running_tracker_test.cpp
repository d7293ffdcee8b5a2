// Tolmix as start-up runs it: the dialog runs its own loop, and its window menu and the settings
// dialog it opens take clicks and keys as the window system delivers them.
#include "tests/support_qt/window_system_input.h"
#include "tests/tracker/tracker_fixture.h"
#include "tracker/scale_dlg.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>

namespace {

class RunningTrackerTest : public TrackerTest {};

template <class W>
W* OpenWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<W*>(w); window && window->isVisible())
            return window;
    return nullptr;
}

}  // namespace

TEST_F(RunningTrackerTest, TheWindowMenuOpensTheSettingsWhichTakeKeys)
{
    Write("Camera Software", "2");  // the monitor folder: no camera program is asked for
    Write("Monitor Folder", files.path() + "/");
    bool ran = false;
    QStringList items;
    bool settingsShown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        QWidget* dlg = tracker::TheApp().mainWindow;
        if (ran || !dlg || !dlg->isVisible())
            return;
        ran = true;
        poll.stop();
        // The settings dialog, once it is open, is closed with Esc.
        QTimer settingsPoll;
        QObject::connect(&settingsPoll, &QTimer::timeout, &settingsPoll, [&] {
            if (auto* settings = OpenWindow<tracker::CScaleDlg>()) {
                settingsPoll.stop();
                settingsShown = true;
                testsupport::PressKey(settings, Qt::Key_Escape);
            }
        });
        settingsPoll.start(5);
        // A right click on the dialog opens its window menu; "Zephane Settings..." is chosen by key.
        testsupport::WhenPopupOpens([&](QWidget* popup) {
            if (auto* menu = qobject_cast<QMenu*>(popup))
                for (QAction* a : menu->actions())
                    items << a->text();
            testsupport::PressKey(popup, Qt::Key_S);
        });
        testsupport::ClickOn(dlg, Qt::RightButton, QPoint(5, 5));
        EXPECT_TRUE(QTest::qWaitFor([&] { return settingsShown && !OpenWindow<tracker::CScaleDlg>(); }, 10000));
        EXPECT_TRUE(dlg->isVisible());
        testsupport::PressCloseBox(dlg);
    });
    poll.start(10);
    tracker::TheApp().InitInstance();
    EXPECT_TRUE(ran);
    EXPECT_EQ(tracker::TheApp().mainWindow, nullptr);
    EXPECT_EQ(items, (QStringList{"Zephane &Settings...", "&About Zephane...", "Zephane &Help..."}));
    EXPECT_TRUE(settingsShown);
}
