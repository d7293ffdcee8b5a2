// camsim as a child process of a test, for the tests that cross processes: started with the
// test's environment (its own desktop and class folders) and killed when the guard goes.
#pragma once

#include "platform/automation/core/remote_objects.h"
#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/messages.h"
#include "tools/camsim/sim_window.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <chrono>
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

class CamSimProcess {
public:
    explicit CamSimProcess(const QStringList& arguments)
    {
        process_.setProgram(QString::fromStdString(std::string(QRVX_BINARY_DIR) + "/tools/camsim/camsim"));
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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
            return process_.state() == QProcess::Running && desktop::FindWindowByTitle(kSimWindowTitle) &&
                   desktop::FindWindowByTitle(std::string(kServerTitlePrefix) + progId);
        });
    }

    // Takes an exposure, as the window's button does.
    bool TakeImage()
    {
        const auto window = desktop::FindWindowByTitle(kSimWindowTitle);
        return window && desktop::PostToWindow(window->endpoint, WM_COMMAND, kCommandTakeImage, 0);
    }

    // Closes camsim's window as a user would and waits (five seconds at most) for the program to
    // end; true when it ended by itself with status 0.
    bool Close()
    {
        const auto window = desktop::FindWindowByTitle(kSimWindowTitle);
        if (!window || !desktop::PostToWindow(window->endpoint, WM_CLOSE, 0, 0))
            return false;
        SpinUntil([this] { return process_.state() == QProcess::NotRunning; }, std::chrono::milliseconds(5000));
        return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }

private:
    QProcess process_;
};

}  // namespace testsupport
