// camsim as a child process of a test, for the tests that cross processes: started with the
// test's environment (its own desktop and class folders) and killed when the guard goes, or when
// the test process dies. With
// "--maxim" among its arguments it plays MaxIm DL, otherwise CCDSoft.
#pragma once

#include "platform/automation/core/remote_objects.h"
#include "platform/automation/remote_call_qt.h"
#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/messages.h"
#include "tests/support_qt/child_process.h"
#include "tools/camsim/sim_window.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// Runs the event loop until `done`, at most `bound` (generous: a loaded machine and a sanitizer
// build are slow).
inline bool SpinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::milliseconds(30000))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Runs the event loop for `time`.
inline void Spin(std::chrono::milliseconds time)
{
    SpinUntil([] { return false; }, time);
}

// A test that talks to camsim from this process: its own desktop and class folders below `dir`,
// calls from other programs run on the GUI thread, and calls into them are bounded at five seconds.
inline void EnterCamSimTest(const std::string& dir)
{
    setenv("QRVX_DESKTOP_DIR", (dir + "/d").c_str(), 1);
    setenv("QRVX_CLASS_DIR", (dir + "/c").c_str(), 1);
    InstallRemoteCallDispatcher();
    SetRemoteCallBound(std::chrono::milliseconds(5000));
}

// Undoes EnterCamSimTest: ends this thread's automation and restores the defaults.
inline void LeaveCamSimTest()
{
    EndApartment();
    desktop::SetMessagePumpHook(nullptr);
    SetRemoteCallBound(std::chrono::milliseconds(30000));
    unsetenv("QRVX_DESKTOP_DIR");
    unsetenv("QRVX_CLASS_DIR");
}

class CamSimProcess {
public:
    explicit CamSimProcess(const QStringList& arguments)
        : title_(arguments.contains(QStringLiteral("--maxim")) ? kSimMaximWindowTitle : kSimWindowTitle)
    {
        process_.setProgram(QString::fromStdString(std::string(QRVX_BINARY_DIR) + "/tools/camsim/camsim"));
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        EndWithThisProcess(process_);
        process_.start();
    }
    ~CamSimProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    CamSimProcess(const CamSimProcess&) = delete;
    CamSimProcess& operator=(const CamSimProcess&) = delete;

    // True once its window and the server of `progId` are findable.
    bool WaitServing(const std::string& progId)
    {
        return SpinUntil([&] {
            return process_.state() == QProcess::Running && desktop::FindWindowByTitle(title_) &&
                   desktop::FindWindowByTitle(std::string(kServerTitlePrefix) + progId);
        });
    }

    // Takes an exposure, as the window's button does.
    bool TakeImage()
    {
        const auto window = desktop::FindWindowByTitle(title_);
        return window && desktop::PostToWindow(window->endpoint, WM_COMMAND, kCommandTakeImage, 0);
    }

    // Runs the event loop until camsim reports its event n (1-based) as done and returns the report,
    // "camsim: event <n> (<image>): <s> sink(s), <relay>"; empty when none comes within the bound.
    // camsim reports an event once every sink and the relay have been called, and each call waits
    // until the receiving window has handled it: whatever that event causes has happened by then.
    std::string WaitForEventReport(int n)
    {
        const std::string prefix = "camsim: event " + std::to_string(n) + " (";
        std::string report;
        SpinUntil([&] {
            output_ += process_.readAllStandardOutput().toStdString();
            for (size_t end; report.empty() && (end = output_.find('\n')) != std::string::npos;) {
                const std::string line = output_.substr(0, end);
                output_.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0)
                    report = line;
            }
            return !report.empty();
        });
        return report;
    }

    // Closes camsim's window as a user would and waits (five seconds at most) for the program to
    // end; true when it ended by itself with status 0.
    bool Close()
    {
        const auto window = desktop::FindWindowByTitle(title_);
        if (!window || !desktop::PostToWindow(window->endpoint, WM_CLOSE, 0, 0))
            return false;
        SpinUntil([this] { return process_.state() == QProcess::NotRunning; }, std::chrono::milliseconds(5000));
        return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }

private:
    const char* title_;  // the window's, by the camera program camsim plays
    QProcess process_;
    std::string output_;  // standard output not yet taken apart into reports
};

}  // namespace testsupport
