// Another program sending one message to a window of this test program (qrvx_test_sender or a tool), while
// this program's event loop keeps running so that the window can answer.
#pragma once

#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace peertest {

// Runs the program `exe` of the build with `args` and returns what it printed, "exit <code>" and that
// when it ended otherwise, or "still running" when it did not end within 20 s.
inline std::string RunPeer(const std::string& exe, const std::vector<std::string>& args, const std::string& outputFile)
{
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << exe;
    if (spawned != 0)
        return "not started";
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        QTest::qWait(5);  // the window answers from this loop
    if (done != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return "still running";
    }
    std::ifstream in(outputFile);
    std::stringstream text;
    text << in.rdbuf();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " + text.str();
    return text.str();
}

// Runs the sender with `args` (see tests/relay/sender/test_sender.cpp).
inline std::string RunSender(const std::vector<std::string>& args, const std::string& outputFile)
{
    return RunPeer(std::string(QRVX_BINARY_DIR) + "/tests/qrvx_test_sender", args, outputFile);
}

}  // namespace peertest
