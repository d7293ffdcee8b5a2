// A main window's own loop leaves the program's other windows usable; a dialog with an owner blocks
// that owner only.
#include "platform/desktop/window_loop.h"
#include "tests/support_qt/window_system_input.h"

#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

TEST(WindowLoopTest, TheMainWindowsLoopBlocksNoOtherWindowAndReturnsItsResult)
{
    QDialog main;
    QDialog other;  // a viewer beside the main window
    auto* button = new QPushButton(QStringLiteral("Press"), &other);
    int presses = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++presses; });
    other.show();

    QTimer::singleShot(0, [&] {
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
        testsupport::ClickOn(button);
        EXPECT_EQ(presses, 1);
        // The owner's dialog blocks its owner, not the window beside it.
        QDialog question(&main);
        QTimer::singleShot(0, [&] {
            EXPECT_EQ(QGuiApplication::modalWindow(), question.windowHandle());
            testsupport::ClickOn(button);
            EXPECT_EQ(presses, 2);
            testsupport::PressKey(&question, Qt::Key_Escape);
        });
        EXPECT_EQ(ExecModalToOwner(question), QDialog::Rejected);
        main.done(7);
    });
    EXPECT_EQ(RunMainWindowLoop(main), 7);
    EXPECT_FALSE(main.isVisible());
}
