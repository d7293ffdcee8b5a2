/*
 * Checks the dialog's menu commands at two levels: first the helper functions that toggle the
 * mirror flags and decide which noise and update-interval items carry check marks, then whole
 * commands run through the dialog's CommandTable. The fixture tests run each command and then read
 * back dialog members, stored settings, requests to the fixture's HTTPS update server, messages
 * and opened files. MenuCommandsTest sets the running version to 1.3.4 so that a server answer
 * naming 1.3.4 counts as nothing newer and 1.3.5 counts as newer; TearDown puts the version back.
 */
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/menu_commands.h"
#include "analysis/update_checker.h"
#include "platform/desktop/command_table.h"
#include "platform/net/https_get.h"

#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/update_server_fixture.h"
#include "tests/support_qt/https_test_server.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTableView>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace {

// Runs the Qt event loop in 10 ms slices until `done` holds or 20 seconds pass, so queued events
// and finished child processes can be seen. The result is `done` tested once more after the loop,
// so a condition that comes true on the last pass still counts; false means the wait timed out.
bool WaitFor(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(MenuCommands, TogglesAndCheckMarks)
{
    // 0 and 1 swap. In the next lines, FlipBit2Toggled(0) gives 2, and the mirror toggle of 2
    // gives 0 rather than 3, so the mirror toggle is not a plain flip of bit 0 once bit 2's value
    // is set.
    EXPECT_EQ(MirrorFlipToggled(0), 1);
    EXPECT_EQ(MirrorFlipToggled(1), 0);
    EXPECT_EQ(MirrorFlipToggled(MirrorFlipToggled(0)), 0);
    EXPECT_EQ(FlipBit2Toggled(0), 2);
    EXPECT_EQ(MirrorFlipToggled(FlipBit2Toggled(0)), 0);
    EXPECT_EQ(MirrorFlipToggled(FlipBit2Toggled(1)), 0);

    struct Noise {
        double threshold;
        bool high, medium, low;
    };
    // Low is checked at 9.99, 3 and 0.1 but not at 10. High and Medium are checked only at exactly
    // 20 and 15. A threshold of 10, 10.5, 11 or 16 checks none of the three items.
    const Noise noise[] = {
        {20.0, true, false, false}, {15.0, false, true, false}, {3.0, false, false, true},
        {0.1, false, false, true},  {10.5, false, false, false}, {16.0, false, false, false},
        {10.0, false, false, false}, {11.0, false, false, false}, {9.99, false, false, true},
    };
    for (const Noise& n : noise) {
        EXPECT_EQ(NoiseItemChecked(ID_NOISE_HIGH, n.threshold), n.high) << n.threshold;
        EXPECT_EQ(NoiseItemChecked(ID_NOISE_MEDIUM, n.threshold), n.medium) << n.threshold;
        EXPECT_EQ(NoiseItemChecked(ID_NOISE_LOW, n.threshold), n.low) << n.threshold;
    }
    // These are the thresholds the three items set, so each item is checked right after it runs.
    EXPECT_EQ(NoiseThresholdOf(ID_NOISE_HIGH), 20.0);
    EXPECT_EQ(NoiseThresholdOf(ID_NOISE_MEDIUM), 15.0);
    EXPECT_EQ(NoiseThresholdOf(ID_NOISE_LOW), 3.0);

    // Intervals with their own item map to that item. Unlisted values such as 7 and -5 fall back
    // to the 30-day item.
    const std::pair<int, int> checked[] = {
        {-1, ID_UPDATE_NEVER},    {0, ID_UPDATE_EVERY_TIME}, {1, ID_UPDATE_DAILY},  {5, ID_UPDATE_5_DAYS},
        {10, ID_UPDATE_10_DAYS},  {30, ID_UPDATE_30_DAYS},   {7, ID_UPDATE_30_DAYS}, {-5, ID_UPDATE_30_DAYS},
    };
    for (auto [interval, command] : checked)
        EXPECT_EQ(CheckedUpdateIntervalCommand(interval), command) << interval;
}

class MenuCommandsTest : public UpdateServerTest {
protected:
    // The version is saved before it is overwritten, so that TearDown can restore it for later
    // tests.
    void SetUp() override
    {
        UpdateServerTest::SetUp();
        savedVersion_ = TheApp().versionText;
        TheApp().versionText = "1.3.4";
    }
    // The version is restored before the base fixture tears down, the reverse of the order in
    // SetUp.
    void TearDown() override
    {
        TheApp().versionText = savedVersion_;
        UpdateServerTest::TearDown();
    }
    // The check marks of `ids` as the menu holding them shows them when it opens.
    static std::vector<int> CheckedItems(CBrellinDlg& dlg, std::initializer_list<int> ids)
    {
        std::vector<int> checked;
        for (int id : ids) {
            QAction* a = dlg.Action(id);
            // A missing action records a failure and is skipped, so the remaining ids are still
            // checked.
            EXPECT_NE(a, nullptr) << id;
            if (!a)
                continue;
            EXPECT_TRUE(a->isCheckable()) << id;
            // Check marks are read only after UpdateMenu refreshes the action's parent menu, which
            // is the step that opening the menu performs.
            dlg.Commands().UpdateMenu(qobject_cast<QMenu*>(a->parent()));
            if (a->isChecked())
                checked.push_back(id);
        }
        return checked;
    }

    // The running version as it was before SetUp, restored in TearDown.
    std::string savedVersion_;
};


TEST_F(MenuCommandsTest, TogglesChangeTheMembersAndTheirCheckMarks)
{
    // 10.5 matches no noise item. An interval of 7 shows as the 30-day item, as in the table
    // above.
    Write("SN Threshold", "10.5");
    Write("UpdateInterval", "7");
    auto dlg = Start();
    CommandTable& c = dlg->Commands();
    const auto noiseItems = {ID_NOISE_HIGH, ID_NOISE_MEDIUM, ID_NOISE_LOW};
    EXPECT_EQ(CheckedItems(*dlg, noiseItems), std::vector<int>());
    EXPECT_EQ(CheckedItems(*dlg, {ID_UPDATE_NEVER, ID_UPDATE_EVERY_TIME, ID_UPDATE_DAILY, ID_UPDATE_5_DAYS,
                                  ID_UPDATE_10_DAYS, ID_UPDATE_30_DAYS}),
              std::vector<int>{ID_UPDATE_30_DAYS});

    // ID_NOISE_MEDIUM sets snThreshold to 15, and after that only the Medium item is checked.
    ASSERT_TRUE(c.Run(ID_NOISE_MEDIUM));
    EXPECT_EQ(dlg->snThreshold, 15.0f);
    EXPECT_EQ(CheckedItems(*dlg, noiseItems), std::vector<int>{ID_NOISE_MEDIUM});

    ASSERT_TRUE(c.Run(ID_MIRROR_FLIP));
    EXPECT_EQ(dlg->mirrorFlip, 1);
    ASSERT_TRUE(c.Run(ID_MIRROR_FLIP));
    EXPECT_EQ(dlg->mirrorFlip, 0);
    // This sets mirrorFlip from 0 to 2. The mirror item then shows checked, and toggling it gives
    // 0, as in the helper test.
    ASSERT_TRUE(c.Run(ID_FLIP_BIT2));  // in no menu
    EXPECT_EQ(dlg->mirrorFlip, 2);
    EXPECT_EQ(CheckedItems(*dlg, {ID_MIRROR_FLIP}), std::vector<int>{ID_MIRROR_FLIP});
    ASSERT_TRUE(c.Run(ID_MIRROR_FLIP));
    EXPECT_EQ(dlg->mirrorFlip, 0);

    // Push and pull act as a pair with one check mark between them. Each pull also counts up
    // knobPulls, here to 1.
    ASSERT_TRUE(c.Run(ID_KNOB_PUSH));
    EXPECT_EQ(CheckedItems(*dlg, {ID_KNOB_PULL, ID_KNOB_PUSH}), std::vector<int>{ID_KNOB_PUSH});
    ASSERT_TRUE(c.Run(ID_KNOB_PULL));
    EXPECT_EQ(dlg->knobPulls, 1);
    ASSERT_TRUE(c.Run(ID_ALTERNATE_DIRECTIONS));
    EXPECT_EQ(CheckedItems(*dlg, {ID_ALTERNATE_DIRECTIONS}), std::vector<int>{ID_ALTERNATE_DIRECTIONS});
    // Toggles write nothing until the window closes.
    EXPECT_EQ(Read("Mirror Flip"), "<absent>");
    EXPECT_EQ(Read("SN Threshold"), "10.5");
}

TEST_F(MenuCommandsTest, NeverWritesItAtOnceAndTheNextStartAsksNothing)
{
    // The server names the running version, so any check finds nothing newer.
    server_.Answer("/QRVX/qrvxv1.php", {200, {}, "1.3.4 setup.bin 100"});
    // A next-check value is stored first, so the test can see Never clear it.
    Write("NextUpdateCheck", "March 15,2026 12:00:00");
    auto dlg = Start();
    // Unlike the toggles, Never writes -1 at once and empties NextUpdateCheck. With -1,
    // RunUpdateSchedule returns false and sends no request.
    ASSERT_TRUE(dlg->Commands().Run(ID_UPDATE_NEVER));
    EXPECT_EQ(Read("UpdateInterval"), "-1");
    EXPECT_EQ(Read("NextUpdateCheck"), "");
    EXPECT_EQ(CheckedItems(*dlg, {ID_UPDATE_NEVER, ID_UPDATE_30_DAYS}), std::vector<int>{ID_UPDATE_NEVER});
    EXPECT_FALSE(TheApp().RunUpdateSchedule());
    EXPECT_EQ(server_.RequestCount(), 0);

    // Once a day, after the cleared date: the next start asks at once.
    ASSERT_TRUE(dlg->Commands().Run(ID_UPDATE_DAILY));
    EXPECT_EQ(Read("UpdateInterval"), "1");
    EXPECT_FALSE(TheApp().RunUpdateSchedule());
    EXPECT_EQ(server_.RequestCount(), 1);
}

TEST_F(MenuCommandsTest, NowThatOpensAnInstallerClosesTheWindowWithItsSettings)
{
    // The body is 5000 bytes, which matches the size in the version answer. Its signature comes
    // from signer_ over the same bytes.
    const std::string installer(5000, 'N');
    server_.Answer("/QRVX/qrvxv1.php", {200, {}, "1.3.5 setup.bin 5000"});
    server_.Answer("/QRVX/setup.bin", {200, {}, installer});
    server_.Answer("/QRVX/setup.bin.sig", {200, {}, signer_.Sign(installer)});
    Write("NextUpdateCheck", "March 15,2026 12:00:00");
    auto dlg = Start();
    // The sort column is set only in memory. Finding "2" under "Sort By" afterwards shows that the
    // window's settings were written as it closed.
    dlg->sortColumn = 2;
    // This answers Yes to the offer to install the newer version.
    feedback.answers = {MsgAnswer::Yes};
    ASSERT_TRUE(dlg->Commands().Run(ID_CHECK_UPDATES_NOW));
    EXPECT_EQ(feedback.opened.size(), 1u);
    EXPECT_EQ(Read("NextUpdateCheck"), "");
    EXPECT_EQ(Read("Sort By"), "2");
    // An exit was requested, and the wait cursor was released as many times as it was set.
    EXPECT_EQ(g_ExitRequested, 1);
    EXPECT_EQ(feedback.waitCursorDepth, 0);

    // Nothing newer: the window stays and nothing is written.
    g_ExitRequested = 0;
    auto second = Start();
    // This is written after the second Start; finding it unchanged shows that a nothing-newer
    // answer leaves the key alone.
    Write("NextUpdateCheck", "March 15,2026 12:00:00");
    server_.Answer("/QRVX/qrvxv1.php", {200, {}, "1.3.4 setup.bin 5000"});
    feedback.messages.clear();
    ASSERT_TRUE(second->Commands().Run(ID_CHECK_UPDATES_NOW));
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].text, "The latest version 1.3.4 of Quarvex is already installed");
    EXPECT_EQ(Read("NextUpdateCheck"), "March 15,2026 12:00:00");
    EXPECT_EQ(g_ExitRequested, 0);
}

TEST_F(MenuCommandsTest, HelpFileAndTracker)
{
    auto dlg = Start();
    ASSERT_TRUE(dlg->Commands().Run(ID_HELP_CONTENTS));
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].caption, "Quarvex");
    // The help path is the executable's folder plus the help file name. No file is there, so a
    // message is shown and nothing is opened.
    EXPECT_EQ(feedback.messages[0].text, "Cannot find help file: " + ExecutableFolder() + "/Quarvex.chm");
    EXPECT_TRUE(feedback.opened.empty());

    // No tracker beside the test program: the timed message.
    ASSERT_TRUE(dlg->Commands().Run(ID_LAUNCH_TRACKER));
    // With no tracker found, the command shows a timed message for 5000 ms instead of a message
    // box.
    EXPECT_EQ(dlg->timedMessage.Text(), "Zephane not installed");
    EXPECT_EQ(dlg->timedMessage.caption.toStdString(), "Quarvex");
    EXPECT_EQ(dlg->timedMessage.TimerInterval(), 5000);

    // A stand-in tracker that notes its process id: two starts, two processes. The folder's name is
    // one a shell would split: the program is started by its path alone.
    const std::string folder = files.path() + "/tools; echo x";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string tracker = folder + "/tolmix";
    // The script appends its own shell process id to the "started" file in the test folder.
    std::ofstream(tracker) << "#!/bin/sh\necho $$ >> \"" << files.path() << "/started\"\n";
    // The mode 0755 makes the script executable, which it must be before it can be launched.
    ASSERT_EQ(::chmod(tracker.c_str(), 0755), 0);
    // LaunchTracker returns on starting the process, so WaitFor polls the file until both lines
    // appear.
    EXPECT_TRUE(LaunchTracker(folder));
    EXPECT_TRUE(LaunchTracker(folder));
    std::vector<std::string> pids;
    EXPECT_TRUE(WaitFor([&] {
        pids.clear();
        std::ifstream in(files.path() + "/started");
        for (std::string line; std::getline(in, line);)
            pids.push_back(line);
        return pids.size() == 2;
    }));
    ASSERT_EQ(pids.size(), 2u);
    // Different ids show that each call started its own process.
    EXPECT_NE(pids[0], pids[1]);
}

TEST_F(MenuCommandsTest, ContextMenuFollowsTheMarks)
{
    auto dlg = Start();
    // Selects exactly one row whatever modifier keys earlier tests left pressed in the application's
    // state (a selectRow under a held Ctrl would toggle the row instead).
    auto SelectOnly = [](CBrellinDlg& w, int row) {
        w.List()->selectionModel()->select(w.Model()->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    dlg->AddImageFile("/night/a.fit");
    dlg->AddImageFile("/night/b.fit");
    dlg->List()->clearSelection();
    // This maps each item's text to whether it is enabled, skipping separators. Items with the
    // same text would fall into one entry.
    auto texts = [](QMenu& menu) {
        std::map<std::string, bool> items;  // text -> enabled
        for (QAction* a : menu.actions())
            if (!a->isSeparator())
                items[a->text().toStdString()] = a->isEnabled();
        return items;
    };
    {
        std::unique_ptr<QMenu> menu(BuildContextMenu(*dlg, dlg.get()));
        const auto items = texts(*menu);
        // With no row selected, the items that act on rows are greyed out and adding images stays
        // enabled.
        EXPECT_EQ(items.size(), 12u);
        for (const char* grey : {"&View", "&Remove", "&Copy to Folder...", "Mo&ve to Folder..."})
            EXPECT_FALSE(items.at(grey)) << grey;
        EXPECT_EQ(items.count("Check Highlighted"), 0u);
        EXPECT_EQ(items.count("Uncheck Highlighted"), 0u);
        EXPECT_TRUE(items.at("Add More &Images..."));
    }
    // Selecting one row enables Remove.
    SelectOnly(*dlg, 1);
    {
        std::unique_ptr<QMenu> menu(BuildContextMenu(*dlg, dlg.get()));
        EXPECT_TRUE(texts(*menu).at("&Remove"));
    }
    // Checkbox mode: the marks are the ticks; the Highlighted items follow the selection.
    ASSERT_TRUE(dlg->Commands().Run(ID_USE_CHECKBOXES));
    ASSERT_EQ(dlg->useCheckboxes, 1);
    SelectOnly(*dlg, 1);
    {
        std::unique_ptr<QMenu> menu(BuildContextMenu(*dlg, dlg.get()));
        const auto items = texts(*menu);
        EXPECT_EQ(items.size(), 14u);
        EXPECT_FALSE(items.at("&Remove"));
        EXPECT_TRUE(items.at("Check Highlighted"));
        EXPECT_TRUE(items.at("Uncheck Highlighted"));
    }
    // Ticking row 0 with nothing selected enables Remove and disables Check Highlighted.
    dlg->Model()->SetChecked(0, true);
    dlg->List()->clearSelection();
    {
        std::unique_ptr<QMenu> menu(BuildContextMenu(*dlg, dlg.get()));
        const auto items = texts(*menu);
        EXPECT_TRUE(items.at("&Remove"));
        EXPECT_FALSE(items.at("Check Highlighted"));
    }
}

}  // namespace
