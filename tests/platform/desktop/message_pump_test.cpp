/*
 * Tests the pump that a long-running operation calls to keep the program responsive.
 * PumpWithMenuDisabled handles pending events but drops user input and records Esc for
 * EscKeyPressed. While it runs, it disables the first ten menus of the window given to
 * SetPumpWindow. CommandGuard marks a running command so that commands arriving through the pump
 * are refused. Events are posted first and the pump runs afterwards, so each test controls exactly
 * what is pending when the pump starts.
 */
#include "platform/desktop/message_pump.h"
#include "platform/desktop/window_messages.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace {

// Counts the input events that reach it.
class InputCounter : public QWidget {
public:
    InputCounter()
    {
        resize(100, 100);
        show();
    }
    // Counts per event type; an empty map means no input reached the widget.
    std::map<QEvent::Type, int> seen;

protected:
    // Input is accepted and swallowed here so that the counts do not depend on the base widget's
    // handling.
    bool event(QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            ++seen[e->type()];
            e->accept();
            return true;
        default:
            return QWidget::event(e);
        }
    }
};

QKeyEvent* Key(QEvent::Type type, int key)
{
    // Returned raw because postEvent takes ownership of the event and deletes it after delivery.
    return new QKeyEvent(type, key, Qt::NoModifier);
}

QMouseEvent* Mouse(QEvent::Type type)
{
    const QPointF at(10, 10);
    // The release carries no held buttons, matching a real release after the press.
    return new QMouseEvent(type, at, at, Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                           Qt::NoModifier);
}

// Every kind of input the user can give a window, posted so that it arrives during event processing.
void PostAllInput(QWidget* to)
{
    QCoreApplication::postEvent(to, Key(QEvent::KeyPress, Qt::Key_A));
    QCoreApplication::postEvent(to, Key(QEvent::KeyRelease, Qt::Key_A));
    QCoreApplication::postEvent(to, Mouse(QEvent::MouseButtonPress));
    QCoreApplication::postEvent(to, Mouse(QEvent::MouseButtonRelease));
    QCoreApplication::postEvent(to, Mouse(QEvent::MouseButtonDblClick));
    QCoreApplication::postEvent(to, new QWheelEvent(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120),
                                                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
    QCoreApplication::postEvent(to, new QContextMenuEvent(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10)));
}

TEST(MessagePump, UserInputIsThrownAwayWhileOtherEventsAreHandled)
{
    InputCounter window;
    WindowMessageMap map(&window);
    int updates = 0;
    map.On(WM_UPDATE_STATUS, [&](WParam, LParam) { return ++updates; });

    PostAllInput(&window);
    PostMessage(&window, WM_UPDATE_STATUS);
    // The posted WM_UPDATE_STATUS is handled once, while all seven posted inputs are dropped.
    PumpWithMenuDisabled(&window);
    EXPECT_TRUE(window.seen.empty()) << window.seen.size() << " kinds of input got through";
    EXPECT_EQ(updates, 1);
    // No Esc was posted, so nothing is reported.
    EXPECT_FALSE(EscKeyPressed());

    // Outside the pump the same input arrives as usual.
    PostAllInput(&window);
    QCoreApplication::processEvents();
    const std::map<QEvent::Type, int> all{
        {QEvent::KeyPress, 1},           {QEvent::KeyRelease, 1}, {QEvent::MouseButtonPress, 1},
        {QEvent::MouseButtonRelease, 1}, {QEvent::MouseButtonDblClick, 1}, {QEvent::Wheel, 1},
        {QEvent::ContextMenu, 1},
    };
    EXPECT_EQ(window.seen, all);
}

TEST(MessagePump, EscIsReportedOncePerPressAndNeverReachesTheWindow)
{
    QDialog dialog;  // Esc would close it
    dialog.show();
    EscKeyPressed();  // forget earlier presses, as a loop does before it starts

    QCoreApplication::postEvent(&dialog, Key(QEvent::KeyPress, Qt::Key_Escape));
    QCoreApplication::postEvent(&dialog, Key(QEvent::KeyRelease, Qt::Key_Escape));
    EXPECT_FALSE(EscKeyPressed()) << "nothing is seen before the pump runs";
    PumpWithMenuDisabled(nullptr);
    // The pump swallowed the Esc, so the dialog was not rejected.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(EscKeyPressed());
    EXPECT_FALSE(EscKeyPressed()) << "one press is reported once";

    PumpWithMenuDisabled(nullptr);
    EXPECT_FALSE(EscKeyPressed());

    // A held key repeats its presses: each pump sees it again.
    for (int unit = 0; unit < 3; ++unit) {
        // Every press after the first is marked as an auto-repeat.
        QCoreApplication::postEvent(&dialog, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier,
                                                           QString(), unit > 0));
        PumpWithMenuDisabled(nullptr);
        EXPECT_TRUE(EscKeyPressed()) << unit;
    }

    // Esc outside a pump is the window's own.
    QCoreApplication::postEvent(&dialog, Key(QEvent::KeyPress, Qt::Key_Escape));
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(EscKeyPressed());
}

TEST(MessagePump, TheFirstTenMenusAreDisabledWhileItRunsAndRestoredAfter)
{
    QMainWindow window;
    std::vector<QAction*> menus;
    // Twelve menus, so that the two past the first ten show the limit.
    for (int i = 0; i < 12; ++i)
        menus.push_back(window.menuBar()->addMenu(QString("Menu %1").arg(i))->menuAction());
    // Menu 2 starts disabled and must still be disabled once the pump restores the others.
    menus[2]->setEnabled(false);
    window.show();

    std::vector<bool> during;
    WindowMessageMap map(&window);
    map.On(WM_UPDATE_STATUS, [&](WParam nested, LParam) {
        if (nested)
            PumpWithMenuDisabled();  // a handler that pumps in turn
        // The states are read after any inner pump returns, while the outer one is still running,
        // so an inner pump that has ended must not have re-enabled the menus.
        for (QAction* m : menus)
            during.push_back(m->isEnabled());
        return 0;
    });
    SetPumpWindow(&window);
    PostMessage(&window, WM_UPDATE_STATUS, 1);
    PumpWithMenuDisabled();
    SetPumpWindow(nullptr);

    std::vector<bool> expected(12, false);
    // Only menus 10 and 11 stay enabled during the pump.
    expected[10] = expected[11] = true;
    EXPECT_EQ(during, expected);
    for (size_t i = 0; i < menus.size(); ++i)
        EXPECT_EQ(menus[i]->isEnabled(), i != 2) << i;

    // Without a window nothing is disabled; a deleted window is forgotten.
    auto* gone = new QMainWindow;
    SetPumpWindow(gone);
    // The pump must not touch the deleted window; with no live window the menus stay enabled.
    delete gone;
    during.clear();
    PostMessage(&window, WM_UPDATE_STATUS, 0);
    PumpWithMenuDisabled();
    ASSERT_EQ(during.size(), menus.size());
    EXPECT_TRUE(during[0]);
}

TEST(MessagePump, NoCommandStartsInsideARunningOne)
{
    QWidget window;
    WindowMessageMap map(&window);
    int started = 0, refused = 0;
    std::function<void(int)> command = [&](int units) {
        CommandGuard guard;
        // A guard that finds another command running converts to false, and the command gives up.
        if (!guard) {
            ++refused;
            return;
        }
        ++started;
        for (int i = 0; i < units; ++i) {
            PostMessage(&window, WM_CAMERA_EVENT);  // another command arriving meanwhile
            PumpWithMenuDisabled(&window);
        }
    };
    map.On(WM_CAMERA_EVENT, [&](WParam, LParam) {
        command(0);
        return 0;
    });

    EXPECT_FALSE(CommandGuard::Running());
    // The outer command posts one message per unit and pumps. Each message runs command(0) inside
    // it and is refused, which gives 1 start and 3 refusals.
    command(3);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(refused, 3);
    EXPECT_FALSE(CommandGuard::Running());

    {
        CommandGuard outer;
        EXPECT_TRUE(outer);
        {
            CommandGuard inner;
            EXPECT_FALSE(inner);
        }
        EXPECT_TRUE(CommandGuard::Running()) << "a refused guard leaves the mark alone";
    }
    EXPECT_FALSE(CommandGuard::Running());
    // Once the outer guard is gone, a new guard takes the mark again.
    CommandGuard again;
    EXPECT_TRUE(again);
}

}  // namespace
