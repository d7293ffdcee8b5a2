/*
 * Tests the message layer that gives Qt objects numbered messages with two word-sized parameters.
 * PostMessage queues messages in order on the receiver's thread, SendMessage waits for the
 * handler's result, and RemovePendingMessages drops queued messages of one number. Windows can
 * also be found by title. A WindowMessageMap attached to an object supplies the handlers, and
 * messages it has no handler for reach the object's own event(). The tests post or send from this
 * thread and from worker threads, then pump the event loop and check order, results and the thread
 * each handler ran on.
 */
#include "platform/desktop/window_messages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// One handled message, as the handler saw it.
struct Received {
    unsigned message;
    WParam wParam;
    LParam lParam;
};

// A window that logs every message it handles.
class LoggingWindow : public QWidget {
public:
    // Each of the three numbers is logged with its parameters and answered with wParam * 10, so a
    // result shows which value arrived.
    LoggingWindow() : map(this)
    {
        for (unsigned m : {WM_CAMERA_EVENT, WM_MAXIM_EVENT, WM_UPDATE_STATUS}) {
            map.On(m, [this, m](WParam w, LParam l) {
                log.push_back({m, w, l});
                handlerThread = QThread::currentThread();
                return LResult(w) * 10;
            });
        }
    }
    WindowMessageMap map;
    std::vector<Received> log;
    QThread* handlerThread = nullptr;
};

std::vector<WParam> WParams(const std::vector<Received>& log)
{
    std::vector<WParam> w;
    for (const Received& r : log)
        w.push_back(r.wParam);
    return w;
}

TEST(WindowMessages, PostedMessagesArriveInOrderAndPendingOnesOfOneNumberCanBeRemoved)
{
    LoggingWindow window, other;
    // PostMessage reports success for a live window; it returns false for nullptr, as the next
    // test checks.
    ASSERT_TRUE(PostMessage(&window, WM_CAMERA_EVENT, 1, 0));
    PostMessage(&window, WM_UPDATE_STATUS, 2);
    PostMessage(&window, WM_CAMERA_EVENT, 3, 1);
    PostMessage(&other, WM_CAMERA_EVENT, 4);
    EXPECT_TRUE(window.log.empty()) << "posting returns before delivery";
    QCoreApplication::processEvents();
    // Messages to one window keep their posting order whatever their number, and each window gets
    // only its own.
    EXPECT_EQ(WParams(window.log), (std::vector<WParam>{1, 2, 3}));
    EXPECT_EQ(WParams(other.log), std::vector<WParam>{4});

    window.log.clear();
    other.log.clear();
    PostMessage(&window, WM_CAMERA_EVENT, 5);
    PostMessage(&window, WM_UPDATE_STATUS, 6);
    PostMessage(&window, WM_CAMERA_EVENT, 7);
    PostMessage(&other, WM_CAMERA_EVENT, 8);
    // Only camera events still queued for this window go; the status message and the other
    // window's message stay.
    RemovePendingMessages(&window, WM_CAMERA_EVENT);
    QCoreApplication::processEvents();
    EXPECT_EQ(WParams(window.log), std::vector<WParam>{6});
    EXPECT_EQ(WParams(other.log), std::vector<WParam>{8});

    // A handler may take its own later messages out of the queue.
    window.log.clear();
    window.map.On(WM_CAMERA_EVENT, [&](WParam w, LParam l) {
        window.log.push_back({WM_CAMERA_EVENT, w, l});
        RemovePendingMessages(&window, WM_CAMERA_EVENT);
        return 0;
    });
    for (WParam w : {9, 10, 11})
        PostMessage(&window, WM_CAMERA_EVENT, w);
    PostMessage(&window, WM_UPDATE_STATUS, 12);
    QCoreApplication::processEvents();
    // The handler for 9 removes 10 and 11, which are still queued; 12 has another number and
    // survives.
    EXPECT_EQ(WParams(window.log), (std::vector<WParam>{9, 12}));
}

TEST(WindowMessages, SendAnswersAtOnceWithTheHandlersResultAndUnknownMessagesWithZero)
{
    LoggingWindow window;
    int payload = 0;
    const WParam address = reinterpret_cast<WParam>(&payload);
    // 7 * 10 = 70, and lParam -1 reaches the handler unchanged.
    EXPECT_EQ(SendMessage(&window, WM_UPDATE_STATUS, 7, -1), 70);
    // A full pointer and INTPTR_MIN pass through without truncation.
    EXPECT_EQ(SendMessage(&window, WM_MAXIM_EVENT, address, INTPTR_MIN), LResult(address * 10));
    ASSERT_EQ(window.log.size(), 2u);
    EXPECT_EQ(window.log[0].lParam, -1);
    EXPECT_EQ(window.log[1].wParam, address) << "parameters carry a whole address";
    EXPECT_EQ(window.log[1].lParam, INTPTR_MIN);

    // The map has no handler for these numbers and plain has no map, so each send answers 0 and
    // nothing is logged.
    EXPECT_EQ(SendMessage(&window, WM_NOOP, 1, 2), 0);
    EXPECT_EQ(SendMessage(&window, 0x7FFF0, 1, 2), 0);
    QWidget plain;
    EXPECT_EQ(SendMessage(&plain, WM_CAMERA_EVENT, 3, 4), 0);
    EXPECT_EQ(SendMessage(nullptr, WM_CAMERA_EVENT, 3, 4), 0);
    EXPECT_FALSE(PostMessage(nullptr, WM_CAMERA_EVENT));
    EXPECT_EQ(window.log.size(), 2u);

    // A message without a handler in the map reaches the window's own event handling.
    class SelfAnswering : public QWidget {
    protected:
        bool event(QEvent* e) override
        {
            // AsWindowMessage gives the message event, or null for other events. Setting result
            // and returning true is what SendMessage then reports.
            if (WindowMessageEvent* msg = AsWindowMessage(e); msg && msg->message == WM_NOOP) {
                msg->result = 99;
                return true;
            }
            return QWidget::event(e);
        }
    } self;
    WindowMessageMap map(&self);
    map.On(WM_CAMERA_EVENT, [](WParam, LParam) { return LResult(5); });
    EXPECT_EQ(SendMessage(&self, WM_CAMERA_EVENT), 5);
    EXPECT_EQ(SendMessage(&self, WM_NOOP), 99);
}

TEST(WindowMessages, OtherThreadsPostAndSendToTheWindowsOwnThread)
{
    LoggingWindow window;
    std::thread watcher([&] {
        for (WParam w = 1; w <= 50; ++w)
            PostMessage(&window, WM_CAMERA_EVENT, w, 2);
    });
    watcher.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(window.log.size(), 50u);
    for (size_t i = 0; i < window.log.size(); ++i)
        EXPECT_EQ(window.log[i].wParam, WParam(i + 1));
    EXPECT_EQ(window.handlerThread, QThread::currentThread());

    window.log.clear();
    window.handlerThread = nullptr;
    LResult answer = -1;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        // SendMessage from another thread blocks until the window's thread handles the message,
        // then returns 4 * 10 = 40.
        answer = SendMessage(&window, WM_UPDATE_STATUS, 4, 0);
        done = true;
    });
    // The sender waits until this thread handles the message.
    for (int i = 0; i < 500 && window.log.empty(); ++i) {
        // At most 500 rounds of about 2 ms each.
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    sender.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(answer, 40);
    EXPECT_EQ(window.handlerThread, QThread::currentThread());
}

TEST(WindowMessages, TopLevelWindowsAreFoundByExactTitleOrByPrefixInAnyCase)
{
    auto make = [](const QString& title, QWidget* parent = nullptr) {
        auto* w = new QWidget(parent);
        w->setWindowTitle(title);
        return w;
    };
    std::unique_ptr<QWidget> viewer(make("Quarvex Viewer - m31.fit"));
    std::unique_ptr<QWidget> lower(make("quarvex viewer - M42.FIT"));
    std::unique_ptr<QWidget> plot(make("Quarvex 3-D Viewer - map"));
    std::unique_ptr<QWidget> realTime(make("Oskavel RealTime"));  // never shown
    std::unique_ptr<QWidget> host(make("Host"));
    make("Quarvex Viewer - a child, not a window", host.get());
    viewer->show();
    plot->show();

    // An exact title match finds a window that was never shown.
    EXPECT_EQ(FindTopLevelWindow("Oskavel RealTime"), realTime.get());
    EXPECT_EQ(FindTopLevelWindow("Quarvex Viewer - m31.fit"), viewer.get());
    // Exact lookup is case-sensitive and needs the whole title, so these lookups find nothing.
    EXPECT_EQ(FindTopLevelWindow("oskavel realtime"), nullptr);
    EXPECT_EQ(FindTopLevelWindow("Oskavel"), nullptr);
    EXPECT_EQ(FindTopLevelWindow("Nobody"), nullptr);

    // Prefix lookup ignores case and includes hidden top-level windows, but not the child widget
    // whose title also matches.
    std::vector<QWidget*> viewers = FindTopLevelWindowsByPrefix("Quarvex Viewer - ");
    std::sort(viewers.begin(), viewers.end());
    std::vector<QWidget*> expected{viewer.get(), lower.get()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(viewers, expected);
    EXPECT_EQ(FindTopLevelWindowsByPrefix("QUARVEX 3-D VIEWER -"), std::vector<QWidget*>{plot.get()});
    EXPECT_TRUE(FindTopLevelWindowsByPrefix("Collimation Viewer").empty());

    // A closed window that deletes itself is gone once deleted.
    plot->setAttribute(Qt::WA_DeleteOnClose);
    QWidget* closing = plot.release();
    closing->close();
    // Delivers the deferred deletion queued by close, so the window is destroyed before the
    // lookup.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(FindTopLevelWindowsByPrefix("Quarvex 3-D Viewer -").empty());
}

}  // namespace
