// A program that serves one findable window for the relay tests, so that messages really cross
// processes. Usage: qrvx_test_receiver <log file> <title> [<first hang ms>]
// Each handled message appends "begin <title> <message> <wParam> <lParam>" and "end <title>" lines
// to the log; the first message is held for <first hang ms> before it ends. The program runs until
// it is terminated.
#include "platform/desktop/core/desktop_endpoint.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex g_lock;
std::condition_variable g_wake;
std::deque<std::function<void()>> g_tasks;

void AppendLine(int fd, const std::string& line)
{
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != ssize_t(text.size()))
        std::perror("log");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const int log = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log < 0)
        return 1;
    const std::string title = argv[2];
    const int firstHangMs = argc > 3 ? std::atoi(argv[3]) : 0;
    int handled = 0;

    auto handler = [&](const desktop::IncomingMessage& m) -> int64_t {
        char line[160];
        std::snprintf(line, sizeof line, "begin %s %u %llu %lld", title.c_str(), m.message,
                      (unsigned long long)m.wParam, (long long)m.lParam);
        AppendLine(log, line);
        if (m.isDataBlock)
            AppendLine(log, "data " + std::to_string(m.dataKind) + " [" + std::string(m.data.begin(), m.data.end()) + "]");
        if (handled++ == 0 && firstHangMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(firstHangMs));
        AppendLine(log, "end " + title);
        return 1;
    };
    auto dispatcher = [](std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(g_lock);
            g_tasks.push_back(std::move(task));
        }
        g_wake.notify_one();
    };
    std::string error;
    auto endpoint = desktop::Endpoint::Create(title, handler, dispatcher, &error);
    if (!endpoint) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The window's thread: runs queued messages until the program is terminated.
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(g_lock);
            g_wake.wait(lock, [] { return !g_tasks.empty(); });
            task = std::move(g_tasks.front());
            g_tasks.pop_front();
        }
        task();
    }
}
