/*
 * Checks that calls from another apartment into an object served here run on the Qt GUI thread
 * once InstallRemoteCallDispatcher is installed, and that the GUI thread serves callbacks while it
 * waits on its own call. Recorder is the served object in both tests and also the callback sink in
 * the second. Calls are delivered only while something pumps: the event loop through SpinUntil, or
 * a server thread looping on PumpRemoteCalls. SetUp gives each test a private desktop folder and a
 * 3000ms call bound; TearDown ends the apartment, clears the pump hook and sets the bound to
 * 30000ms.
 */
#include "platform/automation/remote_call_qt.h"

#include "platform/automation/core/dispatch.h"
#include "platform/automation/core/dispatch_object.h"
#include "platform/automation/core/remote_objects.h"
#include "platform/desktop/core/desktop_client.h"
#include "tests/support/star_field.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Member 1 (get): 7, noting the thread it ran on. Member 2 (method, one dispatch argument): calls
// member 1 of that object and answers with its value plus 100.
class Recorder : public DispatchObject {
public:
    // Atomic because member 1 may be run by a thread other than the one that reads this after the
    // call.
    std::atomic<QThread*> ranOn{nullptr};

protected:
    HRESULT Invoke(DISPID id, uint16_t, Variant* args, uint32_t n, Variant& result) override
    {
        if (id == 1) {
            ranOn = QThread::currentThread();
            result = Variant::I4(7);
            return S_OK;
        }
        // Member 2 calls member 1 on the object it is handed; when that object lives in the
        // caller, this is a call back into a program that is still waiting for its own answer.
        if (id == 2 && n == 1) {
            DispatchDriver other(args[0].DispatchValue(), false);
            const Variant v = other.GetProperty(1, VT_I4);
            // With a Recorder as the argument: 7 + 100 = 107, the value the second test expects.
            result = Variant::I4(v.lVal + 100);
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }
};

class RemoteCallQt : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QRVX_DESKTOP_DIR", dir_.path().c_str(), 1);
        // The 3000ms bound sits above the 2500ms the second test allows, so a call that only ends
        // by its bound fails that check.
        SetRemoteCallBound(3000ms);
    }
    void TearDown() override
    {
        EndApartment();
        desktop::SetMessagePumpHook(nullptr);
        unsetenv("QRVX_DESKTOP_DIR");
        SetRemoteCallBound(30000ms);
    }
    // Runs the event loop until `done` is ready, at most five seconds.
    template <class T>
    static bool SpinUntil(std::future<T>& done)
    {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (done.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < end) {
            // The GUI thread's calls run only from the event loop, so the wait must pump it rather
            // than block on the future.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(1ms);
        }
        return done.wait_for(0ms) == std::future_status::ready;
    }
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(RemoteCallQt, CallsFromAnotherProgramRunOnTheGuiThreadFromTheEventLoop)
{
    InstallRemoteCallDispatcher();
    Recorder* served = new Recorder;
    // Adds a reference for each object handed out, so the test's own reference from new is still
    // its own to drop at the end.
    const uint32_t cookie = ServeClassRemotely("Test.QtServed", [served](QrvxDispatch** object) {
        served->AddRef();
        *object = served->Dispatch();
        return S_OK;
    });
    ASSERT_NE(0u, cookie);

    // The client has its own apartment on its own thread, as another program would.
    std::future<int32_t> answer = std::async(std::launch::async, [] {
        int32_t value = -1;
        {
            DispatchDriver driver;
            AutomationError error(S_OK);
            if (driver.CreateDispatch("Test.QtServed", &error))
                value = driver.GetProperty(1, VT_I4).lVal;
        }
        // Runs after the driver's scope closes, so its release goes out before the apartment ends.
        EndApartment();
        return value;
    });
    ASSERT_TRUE(SpinUntil(answer));
    EXPECT_EQ(7, answer.get());
    EXPECT_EQ(QCoreApplication::instance()->thread(), served->ranOn.load());
    StopServingClass(cookie);
    served->Release();
}

TEST_F(RemoteCallQt, GuiThreadServesCallbacksWhileItWaitsForItsOwnCall)
{
    // A server on a plain thread that calls back into the object it is given before it answers.
    std::promise<void> ready;
    std::atomic<bool> stop{false};
    std::thread server([&] {
        const uint32_t cookie = ServeClassRemotely("Test.CallsBack", [](QrvxDispatch** object) {
            *object = (new Recorder)->Dispatch();
            return S_OK;
        });
        // Signalled only after the class is served, so CreateDispatch below cannot ask before
        // then.
        ready.set_value();
        while (!stop) {
            if (!PumpRemoteCalls()) std::this_thread::sleep_for(1ms);
        }
        StopServingClass(cookie);
        EndApartment();
    });
    ready.get_future().wait();

    InstallRemoteCallDispatcher();
    Recorder* sink = new Recorder;
    HRESULT failure = S_OK;
    int32_t value = -1;
    const auto start = std::chrono::steady_clock::now();
    try {
        DispatchDriver caller;
        ASSERT_TRUE(caller.CreateDispatch("Test.CallsBack"));
        value = caller.InvokeHelper(2, DISPATCH_METHOD, VT_I4, {Variant::Dispatch(sink->Dispatch())}).lVal;
    } catch (const AutomationError& e) {
        failure = e.Code();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // Set only after the call returns, since the server thread must keep pumping to answer it.
    stop = true;
    server.join();

    EXPECT_EQ(S_OK, failure);
    EXPECT_EQ(107, value);
    EXPECT_EQ(QCoreApplication::instance()->thread(), sink->ranOn.load());
    EXPECT_LT(took, 2500ms);  // answered, not ended by the call's bound
    sink->Release();
}
