// qrvx-command against Quarvex itself, each in its own process, as a user runs them from a shell:
// what the tool prints and its exit status when the command ran, when Quarvex did not run it (one
// of its message boxes is open), when Quarvex is stopped, when it ends during the command, and
// when it is gone. Exit status 0 means the command ran.
#include "analysis/command_ids.h"
#include "platform/desktop/core/desktop_client.h"
#include "tests/analysis/desktop_peer.h"
#include "tests/support/star_field.h"
#include "tests/support_qt/child_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

namespace {

const std::string kTool = std::string(QRVX_BINARY_DIR) + "/tools/qrvx-command/qrvx-command";

// Quarvex started as the user starts it, with settings of its own (no update check).
class Quarvex {
public:
    Quarvex()
    {
        const QString config = QString::fromStdString(folder_.path());
        QDir().mkpath(config + "/Lindvarn");
        QFile settings(config + "/Lindvarn/Quarvex.ini");
        if (settings.open(QIODevice::WriteOnly))
            settings.write("[Settings]\nUpdateInterval=-1\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.setProgram(QString::fromUtf8(QRVX_BINARY_DIR "/analysis/quarvex"));
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        testsupport::EndWithThisProcess(process_);
        process_.start();
    }
    ~Quarvex() { Kill(); }

    // Its main window is found by its title.
    bool WaitForWindow()
    {
        return QTest::qWaitFor(
            [] {
                return desktop::FindWindowWhere([](std::string_view t) { return t.substr(0, 8) == "Quarvex "; })
                    .has_value();
            },
            20000);
    }
    // Only to Quarvex itself: once it has ended its id is 0, and kill(0, ...) reaches our own group.
    void Signal(int sig)
    {
        const qint64 pid = process_.processId();
        if (pid <= 0)
            return;
        ::kill(pid_t(pid), sig);
    }
    void Kill()
    {
        if (process_.state() != QProcess::NotRunning) {
            Signal(SIGCONT);
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

private:
    testsupport::TempDir folder_;
    QProcess process_;
};

std::string Tool(const std::vector<std::string>& args, const std::string& out)
{
    return peertest::RunPeer(kTool, args, out);
}

}  // namespace

TEST(CommandToolTest, TheExitStatusSaysWhetherQuarvexRanTheCommand)
{
    testsupport::TempDir files;
    const std::string out = files.file("tool.out");
    Quarvex quarvex;
    ASSERT_TRUE(quarvex.WaitForWindow());

    // Taken: a command that ends at once.
    EXPECT_EQ(Tool({std::to_string(ID_USE_CHECKBOXES)}, out), "completed 0\n");
    // The link command finds no receiver and says so in a message box, which stays open: the tool
    // stops waiting and does not claim that the command ran.
    const std::string late = Tool({"--wait", "1", "32913"}, out);
    EXPECT_EQ(late.rfind("exit 4 timedout: no answer within 1 s", 0), 0u) << late;
    // While the box is open Quarvex runs no other command: it says so, and so does the tool. The box
    // may open a little after the tool gave up waiting.
    std::string refused;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            refused = Tool({std::to_string(ID_USE_CHECKBOXES)}, out);
            return refused.rfind("exit 3 not run", 0) == 0;
        },
        20000));
    EXPECT_EQ(refused.rfind("exit 3 not run: Quarvex did not run command 32807", 0), 0u) << refused;

    // A stopped Quarvex is there but does not answer: not "not running".
    quarvex.Signal(SIGSTOP);
    const std::string stopped = Tool({"32913"}, out);
    EXPECT_EQ(stopped.rfind("exit 1 no answer: a window that may be Quarvex's does not answer", 0), 0u) << stopped;
    quarvex.Signal(SIGCONT);

    // Gone (its window's socket is left behind): not running.
    quarvex.Kill();
    EXPECT_EQ(Tool({"32913"}, out), "exit 1 no window: Quarvex is not running\n");
}

TEST(CommandToolTest, QuarvexEndingDuringTheCommandIsAFailure)
{
    testsupport::TempDir files;
    Quarvex quarvex;
    ASSERT_TRUE(quarvex.WaitForWindow());
    // The link command's message box keeps the command running while the tool waits for it.
    QProcess waiting;
    waiting.setProgram(QString::fromStdString(kTool));
    waiting.setArguments({QStringLiteral("--wait"), QStringLiteral("60"), QStringLiteral("32913")});
    waiting.start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Tool({std::to_string(ID_USE_CHECKBOXES)}, files.file("probe.out")).rfind("exit 3 not run", 0) == 0;
        },
        20000));
    quarvex.Kill();
    ASSERT_TRUE(waiting.waitForFinished(20000));
    EXPECT_EQ(waiting.exitCode(), 3);
    EXPECT_EQ(waiting.readAllStandardOutput().toStdString().rfind("failed: ", 0), 0u);
}
