/*
 * Exercises a table that maps command numbers to a handler plus optional enabling and checked
 * rules, and binds menu actions, buttons and window command messages to those numbers. Each way of
 * invoking a command funnels into Run, which consults the enabling rule, and a runner installed
 * with SetRunner wraps each handler call. UpdateMenu refreshes menu state from the rules and
 * ResetMenu opens it up again. Setting or removing a handler updates bound items straight away,
 * and deleted buttons drop out of the table.
 */
#include "platform/desktop/command_table.h"

#include "platform/desktop/window_messages.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// kMissing is bound to items but has no handler until the second test sets one.
constexpr int kOpen = 100, kRemove = 101, kToggle = 102, kMissing = 103;

// kRemove is enabled only while haveRows is true and kToggle reports toggled as its checked state,
// so the tests switch a rule by changing these fields.
struct Window {
    QWidget widget;
    CommandTable commands{&widget};
    std::vector<int> ran;
    bool haveRows = false;
    bool toggled = false;

    Window()
    {
        commands.Set(kOpen, [this] { ran.push_back(kOpen); });
        commands.Set(kRemove, [this] { ran.push_back(kRemove); }, [this] { return haveRows; });
        commands.Set(kToggle, [this] { toggled = !toggled; });
        commands.SetCheck(kToggle, [this] { return toggled; });
    }
};

// Menu items, buttons, command messages and direct calls all end in Run, which asks the rule.
TEST(CommandTable, EveryWayOfAskingRunsThroughTheEnablingRule)
{
    Window w;
    QMenu menu(&w.widget);
    w.commands.Bind(menu.addAction("Remove"), kRemove);
    auto* button = new QPushButton("Remove", &w.widget);
    w.commands.Bind(button, kRemove);
    WindowMessageMap map(&w.widget);
    w.commands.BindMessages(map);

    w.commands.Action(kRemove)->trigger();
    button->click();
    // A refused command answers the message with kCommandNotRun; the same value comes back for a
    // number with no handler.
    EXPECT_EQ(SendMessage(&w.widget, WM_COMMAND, kRemove), kCommandNotRun);
    EXPECT_FALSE(w.commands.Run(kRemove));
    EXPECT_TRUE(w.ran.empty());

    w.haveRows = true;
    w.commands.Action(kRemove)->trigger();
    button->click();
    EXPECT_EQ(SendMessage(&w.widget, WM_COMMAND, kRemove), kCommandTaken);
    EXPECT_TRUE(w.commands.Run(kRemove));
    // One entry each from the action, the button, the message and the direct call.
    EXPECT_EQ(w.ran, (std::vector<int>{kRemove, kRemove, kRemove, kRemove}));

    EXPECT_FALSE(w.commands.Run(kMissing));
    EXPECT_EQ(SendMessage(&w.widget, WM_COMMAND, kMissing), kCommandNotRun);
}

TEST(CommandTable, MenusShowTheRulesWhileOpenAndOfferEveryHandledCommandOtherwise)
{
    Window w;
    QMenu menu(&w.widget);
    QAction* open = w.commands.Bind(menu.addAction("Open"), kOpen);
    QAction* remove = w.commands.Bind(menu.addAction("Remove"), kRemove);
    QAction* toggle = w.commands.Bind(menu.addAction("Toggle"), kToggle);
    toggle->setCheckable(true);
    QAction* missing = w.commands.Bind(menu.addAction("Missing"), kMissing);
    menu.addSeparator();
    EXPECT_FALSE(missing->isEnabled());  // no handler: disabled from the start

    w.commands.Run(kToggle);
    // UpdateMenu applies each bound item's rules: kRemove is off because haveRows is false, and
    // kToggle shows the state its handler just set.
    w.commands.UpdateMenu(&menu);
    EXPECT_TRUE(open->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(missing->isEnabled());

    w.commands.ResetMenu(&menu);
    EXPECT_TRUE(remove->isEnabled());  // its accelerator is offered; Run decides when pressed
    EXPECT_FALSE(missing->isEnabled());

    // A handler set later enables the bound items; one taken away disables them.
    w.commands.Set(kMissing, [] {});
    EXPECT_TRUE(missing->isEnabled());
    w.commands.Remove(kOpen);
    EXPECT_FALSE(open->isEnabled());
    EXPECT_FALSE(w.commands.Run(kOpen));
}

TEST(CommandTable, RunnerWrapsEveryHandlerAndDeletedControlsAreForgotten)
{
    Window w;
    int depth = 0;
    std::vector<int> refused;
    // Refusing when depth is above zero makes the runner a guard against nesting; Run then returns
    // false and the inner handler does not run.
    w.commands.SetRunner([&](const CommandTable::Handler& handler) {
        if (depth > 0)
            return false;  // a command inside a running one does not start
        ++depth;
        handler();
        --depth;
        return true;
    });
    w.commands.Set(kOpen, [&] {
        w.ran.push_back(kOpen);
        if (!w.commands.Run(kToggle))
            refused.push_back(kToggle);
    });
    EXPECT_TRUE(w.commands.Run(kOpen));
    EXPECT_EQ(w.ran, (std::vector<int>{kOpen}));
    EXPECT_EQ(refused, (std::vector<int>{kToggle}));
    EXPECT_FALSE(w.toggled);

    auto* button = new QPushButton(&w.widget);
    w.commands.Bind(button, kRemove);
    w.commands.UpdateButtons();
    EXPECT_FALSE(button->isEnabled());
    w.haveRows = true;
    w.commands.UpdateButtons();
    EXPECT_TRUE(button->isEnabled());
    delete button;
    // The table notices the button's destruction and drops its entry.
    EXPECT_EQ(w.commands.Button(kRemove), nullptr);
    w.commands.UpdateButtons();  // no dangling control is touched
}

}  // namespace
