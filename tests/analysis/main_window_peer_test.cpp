// The main window as other programs of the user reach it: found by its current title, it runs the
// command messages they send as its menus run them, and takes their data blocks.
#include "analysis/command_ids.h"
#include "platform/desktop/endpoint_adapter.h"
#include "platform/desktop/message_pump.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/desktop_peer.h"
#include "tests/support/foreign_folder.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace {

class MainWindowPeerTest : public AnalysisTest {};

}  // namespace

TEST_F(MainWindowPeerTest, CommandMessagesFromAnotherProgramRunTableCommandsOnly)
{
    auto dlg = Start();
    // The window is found by the title it has now.
    dlg->setWindowTitle(QStringLiteral("Quarvex 9.8.7"));
    const std::string title = "Quarvex 9.8.7";
    const std::string out = files.file("sender.out");

    // The link command (in no menu) shows its message when no receiver is there: that it ran.
    // The answer tells the sender whether the command ran: 0 when it did, 1 when it did not.
    struct Case {
        const char* what;
        std::string wParam;
        bool duringRun;
        size_t messagesAfter;
        const char* answer;
    };
    const Case cases[] = {
        {"the link command by its id", "32913", false, 1, "completed 0\n"},
        {"a notification code in the high word", std::to_string((1 << 16) | 32913), false, 2, "completed 0\n"},
        {"an id the window has no command for", "40000", false, 2, "completed 1\n"},
        {"a command while another one runs", "32913", true, 2, "completed 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<CommandGuard> running;
        if (c.duringRun)
            running.emplace();
        EXPECT_EQ(peertest::RunSender({title, std::to_string(WM_COMMAND), c.wParam, "0"}, out), c.answer);
        EXPECT_EQ(feedback.messages.size(), c.messagesAfter);
    }
    ASSERT_EQ(feedback.messages.size(), 2u);
    EXPECT_EQ(feedback.messages[0].text, "Unable to find other app.");
    EXPECT_EQ(feedback.messages[0].caption, "Quarvex");

    // A data block is taken and answered with 0; nothing happens.
    EXPECT_EQ(peertest::RunSender({title, "data", "7", "some text"}, out), "completed 0\n");
    EXPECT_EQ(feedback.messages.size(), 2u);

    // The old title no longer finds it.
    dlg->setWindowTitle(QStringLiteral("Quarvex 9.8.8"));
    EXPECT_EQ(peertest::RunSender({title, std::to_string(WM_COMMAND), "32913", "0"}, out), "exit 1 no window\n");
    EXPECT_EQ(peertest::RunSender({"Quarvex 9.8.8", std::to_string(WM_COMMAND), "32913", "0"}, out), "completed 0\n");
    EXPECT_EQ(feedback.messages.size(), 3u);
}

TEST_F(MainWindowPeerTest, ARefusedWindowFolderIsToldOnceWithWhatToDo)
{
    const std::string foreign = testsupport::ForeignFolder(files);
    ASSERT_FALSE(foreign.empty());
    testsupport::DesktopFolderOverride folder(foreign);
    ResetUnfindableReportForTests();
    auto dlg = Start();
    ASSERT_FALSE(dlg->Endpoint()->IsRegistered());
    ASSERT_EQ(feedback.messages.size(), 1u);
    const auto& m = feedback.messages[0];
    EXPECT_EQ(m.caption, "Quarvex");
    EXPECT_EQ(m.icon, MsgIcon::Warning);
    for (const char* part : {"camera events and the commands between programs will not work",
                             "belongs to another user", "Remove it, or set XDG_RUNTIME_DIR"})
        EXPECT_NE(m.text.find(part), std::string::npos) << part << " in " << m.text;
    EXPECT_NE(m.text.find(foreign), std::string::npos) << m.text;

    // Told once in the program's run, however many of its windows fail.
    auto second = Start();
    EXPECT_EQ(feedback.messages.size(), 1u);
    ResetUnfindableReportForTests();
}

TEST_F(MainWindowPeerTest, TheCommandToolRunsCommandsThatNoMenuOffers)
{
    const std::string tool = std::string(QRVX_BINARY_DIR) + "/tools/qrvx-command/qrvx-command";
    const std::string out = files.file("tool.out");
    auto dlg = Start();
    dlg->setWindowTitle(QStringLiteral("Quarvex 9.8.7"));
    // Windows of the program that are not its main window are passed over.
    QWidget viewer;
    FindableWindow viewerEndpoint(&viewer, QStringLiteral("Quarvex Viewer - a.fits"));

    // Found by the main window's title form, or by the title given; each command runs as its menu
    // item would.
    EXPECT_EQ(peertest::RunPeer(tool, {"32903"}, out), "completed 0\n");
    ASSERT_EQ(feedback.fileDialogs.size(), 1u);
    EXPECT_EQ(feedback.fileDialogs[0].title, "Load Field Flattener");
    EXPECT_EQ(peertest::RunPeer(tool, {"--title", "Quarvex 9.8.7", "0x8091"}, out), "completed 0\n");
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].text, "Unable to find other app.");

    struct Case {
        std::vector<std::string> args;
        std::string printed;  // starts with
    };
    const Case refused[] = {
        {{}, "exit 2 "},
        {{"32903x"}, "exit 2 "},
        {{"70000"}, "exit 2 "},
        {{"0"}, "exit 2 "},
        {{"32903", "32913"}, "exit 2 "},
        {{"--wait", "soon", "32903"}, "exit 2 "},
        {{"--title", "Quarvex 9.8.6", "32903"}, "exit 1 no window: Quarvex 9.8.6"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args[0]);
        const std::string printed = peertest::RunPeer(tool, c.args, out);
        EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
    }
    EXPECT_EQ(feedback.fileDialogs.size(), 1u);
    EXPECT_EQ(feedback.messages.size(), 1u);

    dlg.reset();
    EXPECT_EQ(peertest::RunPeer(tool, {"32903"}, out), "exit 1 no window: Quarvex is not running\n");
}
