/*
 * Tests the adapter that makes a window reachable from another program under its title. A
 * FindableWindow registers an endpoint, and the desktop client finds it by title and sends, posts
 * or copies data to it. Handlers on the window's WindowMessageMap answer on the GUI thread while
 * the caller waits on another thread, so the fixture pumps the event loop until the caller's
 * future is ready. Further tests follow the endpoint through a title change and window deletion,
 * and show that a send from the GUI thread to its own window needs InstallDesktopMessagePump.
 */
#include "platform/desktop/endpoint_adapter.h"

#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/window_messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class EndpointAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The desktop directory variable points at a folder named after this process id, so the
        // endpoints created here live in a folder that TearDown removes.
        dir_ = QDir::tempPath().toStdString() + "/qrvx-adapter-" + std::to_string(getpid());
        setenv("QRVX_DESKTOP_DIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        // The pump hook installed by the last test is cleared so that it does not carry into the
        // next test.
        desktop::SetMessagePumpHook(nullptr);
        unsetenv("QRVX_DESKTOP_DIR");
        QDir(QString::fromStdString(dir_)).removeRecursively();
    }

    // Runs the GUI thread's event loop until `f` is ready, as another program calls in.
    template <class T>
    T Await(std::future<T>& f)
    {
        // Pumping lasts ten seconds at most; after that get() blocks on its own.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (f.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return f.get();
    }

    std::string dir_;
};

} // namespace

TEST_F(EndpointAdapterTest, MessagesFromAnotherProgramReachTheWindowOnTheGuiThread)
{
    QWidget window;
    window.setWindowTitle("Oskavel RealTime");
    WindowMessageMap map(&window);
    QThread* handledOn = nullptr;
    WParam postedW = 0;
    std::string block;
    uintptr_t blockKind = 0;
    // The caller's first send passes 21 and 1, giving 21 * 10 + 1 = 211.
    map.On(WM_CAMERA_EVENT, [&](WParam w, LParam l) -> LResult {
        handledOn = QThread::currentThread();
        return LResult(w) * 10 + l;
    });
    map.On(WM_AUTOOPEN_CHANGED, [&](WParam w, LParam) -> LResult {
        postedW = w;
        return 0;
    });
    map.On(WM_COPYDATA, [&](WParam, LParam l) -> LResult {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
        block.assign(static_cast<const char*>(cds->lpData), cds->cbData);
        blockKind = cds->dwData;
        return 5;
    });
    auto* findable = new FindableWindow(&window, window.windowTitle());
    ASSERT_TRUE(findable->IsRegistered()) << findable->ErrorText().toStdString();

    auto other = std::async(std::launch::async, [] {
        std::vector<int64_t> results;
        const auto w = desktop::FindWindowByTitle("Oskavel RealTime");
        if (!w)
            return results;
        results.push_back(desktop::SendToWindow(w->endpoint, WM_CAMERA_EVENT, 21, 1, 5000ms).result);
        // A message number that no handler takes is answered with 0.
        results.push_back(desktop::SendToWindow(w->endpoint, 0x7777, 1, 1, 5000ms).result);
        desktop::PostToWindow(w->endpoint, WM_AUTOOPEN_CHANGED, 2, 0);
        const std::string text = "x.fit:fwhm=2.500000:aspect=91.000000|";
        // The text travels as a copied data block of kind 0, and the handler's 5 comes back as the
        // result.
        results.push_back(desktop::SendDataToWindow(w->endpoint, 0, text.data(), text.size(), 5000ms).result);
        return results;
    });
    const std::vector<int64_t> results = Await(other);
    EXPECT_EQ((std::vector<int64_t>{211, 0, 5}), results);
    EXPECT_EQ(QCoreApplication::instance()->thread(), handledOn);
    EXPECT_EQ("x.fit:fwhm=2.500000:aspect=91.000000|", block);
    EXPECT_EQ(0u, blockKind);
    // A post returns without waiting, so the check polls until the handler has run.
    QTRY_COMPARE_WITH_TIMEOUT(postedW, WParam(2), 5000);
}

TEST_F(EndpointAdapterTest, TitleFollowsTheWindowAndTheEndpointGoesWithIt)
{
    auto* window = new QWidget;
    window->setWindowTitle("Zephane");
    auto* findable = new FindableWindow(window, window->windowTitle());
    // Another program can read child text set on the window through the endpoint path and the
    // child's class name.
    findable->SetChildText("msctls_statusbar32", "(Box L:1 T:2 W:3 H:4)");
    ASSERT_TRUE(desktop::FindWindowByTitle("Zephane"));
    EXPECT_EQ("(Box L:1 T:2 W:3 H:4)",
              desktop::GetChildText(findable->EndpointPath().toStdString(), "msctls_statusbar32").value_or(""));

    // Renaming the window moves its endpoint to the new title, and the old title no longer finds
    // it.
    window->setWindowTitle("Tolmix Panel");
    EXPECT_FALSE(desktop::FindWindowByTitle("Zephane"));
    EXPECT_TRUE(desktop::FindWindowByTitle("Tolmix Panel"));

    delete window;
    EXPECT_FALSE(desktop::FindWindowByTitle("Tolmix Panel"));
}

TEST_F(EndpointAdapterTest, GuiThreadKeepsServingItsWindowsWhileItWaits)
{
    QObject window;
    WindowMessageMap map(&window);
    map.On(WM_CAMERA_EVENT, [](WParam, LParam) -> LResult { return 42; });
    FindableWindow findable(&window, "Tolmix Panel");
    const std::string path = findable.EndpointPath().toStdString();

    // Without a pump the GUI thread cannot answer its own window while it waits.
    EXPECT_EQ(desktop::SendStatus::TimedOut, desktop::SendToWindow(path, WM_CAMERA_EVENT, 21, 0, 200ms).status);
    QCoreApplication::processEvents(); // the stale message is handled; its answer goes nowhere

    // With the pump installed, the wait keeps handling this thread's events, so the window answers
    // 42 in time.
    InstallDesktopMessagePump();
    const desktop::SendOutcome r = desktop::SendToWindow(path, WM_CAMERA_EVENT, 21, 0, 5000ms);
    EXPECT_EQ(desktop::SendStatus::Completed, r.status);
    EXPECT_EQ(42, r.result);
}
