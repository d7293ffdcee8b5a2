#include "platform/automation/core/automation_error.h"
#include "platform/automation/core/connection_points.h"
#include "platform/automation/core/dispatch.h"
#include "platform/automation/core/dispatch_object.h"
#include "platform/automation/core/remote_objects.h"
#include "platform/automation/core/remote_wire.h"
#include "platform/automation/core/safe_array.h"
#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/core/desktop_socket.h"
#include "tests/platform/core/peer_process.h"
#include "tests/support/automation_call.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr char kProgId[] = "Test.RemoteObject";
constexpr char kEventIid[] = "{11111111-2222-3333-4444-555555555555}";

std::atomic<int> g_alive{0};

// The served object: 1 get -> 42; 2 method echoes its first argument; 3 method -> a new object;
// 4 method sleeps the given milliseconds; 5 method fires event 1 with its argument to the sinks and
// returns how many were called; 6 method fails.
class ServedObject : public DispatchObject {
public:
    ServedObject() { ++g_alive; }
    ConnectionPoints points{{kEventIid}};

protected:
    ~ServedObject() override { --g_alive; }
    HRESULT Invoke(DISPID id, uint16_t flags, Variant* args, uint32_t n, Variant& result) override
    {
        HRESULT hr = S_OK;
        if (points.HandleInvoke(id, flags, args, n, result, hr)) return hr;
        switch (id) {
        case 1:
            result = Variant::I4(42);
            return S_OK;
        case 2:
            if (n != 1) return DISP_E_BADPARAMCOUNT;
            result = args[0];
            return S_OK;
        case 3: {
            auto* child = new ServedObject;
            result = Variant::Dispatch(child->Dispatch());
            child->Release();
            return S_OK;
        }
        case 4:
            std::this_thread::sleep_for(std::chrono::milliseconds(args[0].ToInt32().value_or(0)));
            return S_OK;
        case 5:
            result = Variant::I4(points.Fire(kEventIid, 1, {args[0]}));
            return S_OK;
        case 6:
            throw AutomationError(E_FAIL, "camera not connected");
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }
};

// A program serving kProgId on its own thread, running its calls until stopped.
class ServerThread {
public:
    ServerThread()
    {
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] {
            std::string error;
            const uint32_t cookie = ServeClassRemotely(kProgId, [](QrvxDispatch** object) {
                *object = (new ServedObject)->Dispatch();
                return S_OK;
            }, &error);
            ready.set_value(cookie != 0);
            while (!stop_) {
                if (!PumpRemoteCalls()) std::this_thread::sleep_for(1ms);
            }
            StopServingClass(cookie);
            EndApartment();
        });
        ok = started.get();
    }
    ~ServerThread() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok = false;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A private desktop folder for the test's windows and sockets.
class RemoteObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QRVX_DESKTOP_DIR", dir_.path().c_str(), 1);
        SetRemoteCallBound(5000ms);
    }
    void TearDown() override
    {
        EndApartment();
        unsetenv("QRVX_DESKTOP_DIR");
        SetRemoteCallBound(30000ms);
    }
    // Waits (pumping this thread's calls) until `done` or two seconds have passed.
    static bool WaitFor(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            PumpRemoteCalls();
            std::this_thread::sleep_for(1ms);
        }
        return done();
    }
    testsupport::TempDir dir_;
};

using testsupport::CodeOf;

// An event receiver in the calling program: records each event and, when given, makes a call back
// into the server while the server waits for it.
class Sink : public DispatchObject {
public:
    std::vector<int> events;
    std::function<void()> during;

protected:
    HRESULT Invoke(DISPID id, uint16_t, Variant* args, uint32_t n, Variant&) override
    {
        if (id != 1 || n != 1) return DISP_E_MEMBERNOTFOUND;
        events.push_back(args[0].ToInt32().value_or(-1));
        if (during) during();
        return S_OK;
    }
};

}  // namespace

TEST_F(RemoteObjects, CreateCallAndReleaseAcrossPrograms)
{
    ServerThread server;
    ASSERT_TRUE(server.ok);
    {
        DispatchDriver driver;
        AutomationError error(S_OK);
        ASSERT_TRUE(driver.CreateDispatch(kProgId, &error)) << error.what();
        EXPECT_EQ(driver.GetProperty(1, VT_I2).iVal, 42);

        // A two-dimensional array with bounds and an array of mixed values come back as they went.
        SafeArrayPtr floats = MakeSafeArray2D(VT_R4, 3, 2, 0, 0);
        for (int i = 0; i < 6; ++i) SafeArrayData<float>(floats.get())[i] = float(i) + 0.5f;
        const Variant echoed = driver.InvokeHelper(2, DISPATCH_METHOD, VT_VARIANT, {Variant::Array(floats.release())});
        ASSERT_EQ(echoed.Type(), VT_ARRAY | VT_R4);
        ASSERT_EQ(echoed.ArrayValue()->cDims, 2);
        EXPECT_EQ(echoed.ArrayValue()->rgsabound[0].cElements, 3u);
        EXPECT_EQ(SafeArrayData<float>(echoed.ArrayValue())[5], 5.5f);
        SafeArrayPtr mixed = MakeSafeArray1D(VT_VARIANT, 2, 1);
        SafeArrayData<Variant>(mixed.get())[0] = Variant::String("L:10");
        SafeArrayData<Variant>(mixed.get())[1] = Variant::R8(-2.25);
        const Variant back = driver.InvokeHelper(2, DISPATCH_METHOD, VT_VARIANT, {Variant::Array(mixed.release())});
        ASSERT_EQ(back.Type(), VT_ARRAY | VT_VARIANT);
        EXPECT_EQ(back.ArrayValue()->rgsabound[0].lLbound, 1);
        EXPECT_EQ(SafeArrayData<Variant>(back.ArrayValue())[0].StringView(), "L:10");
        EXPECT_EQ(SafeArrayData<Variant>(back.ArrayValue())[1].dblVal, -2.25);

        // An object handed out by the server is a live object of the server.
        Variant childValue = driver.InvokeHelper(3, DISPATCH_METHOD, VT_DISPATCH);
        DispatchDriver childDriver(childValue.DispatchValue(), false);
        EXPECT_EQ(childDriver.GetProperty(1, VT_I4).lVal, 42);
        EXPECT_TRUE(WaitFor([] { return g_alive == 2; }));

        EXPECT_EQ(CodeOf([&] { driver.GetProperty(99); }), DISP_E_MEMBERNOTFOUND);
        EXPECT_EQ(CodeOf([&] { driver.InvokeHelper(6, DISPATCH_METHOD, VT_EMPTY); }), E_FAIL);
    }
    // The client's references are dropped: the server releases its objects.
    EXPECT_TRUE(WaitFor([] { return g_alive == 0; }));

    DispatchDriver none;
    AutomationError error(S_OK);
    EXPECT_FALSE(none.CreateDispatch("Test.NobodyServesThis", &error));
    EXPECT_EQ(error.Code(), REGDB_E_CLASSNOTREG);
}

TEST_F(RemoteObjects, AServerThatDoesNotAnswerFailsAfterTheBound)
{
    ServerThread server;
    ASSERT_TRUE(server.ok);
    DispatchDriver driver;
    ASSERT_TRUE(driver.CreateDispatch(kProgId));
    SetRemoteCallBound(300ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CodeOf([&] { driver.InvokeHelper(4, DISPATCH_METHOD, VT_EMPTY, {Variant::I4(1500)}); }), RPC_E_TIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 1200ms);
    // The late answer is dropped; the next call gets its own answer once the server is free again.
    SetRemoteCallBound(5000ms);
    EXPECT_EQ(driver.GetProperty(1, VT_I4).lVal, 42);

    server.Stop();
    EXPECT_EQ(CodeOf([&] { driver.GetProperty(1); }), RPC_E_DISCONNECTED);
}

// The server fires an event while the client's call is running; the client's receiver calls the
// server again before it answers. Both programs keep serving while they wait.
TEST_F(RemoteObjects, EventsReachTheSinkAndTheSinkCanCallBack)
{
    ServerThread server;
    ASSERT_TRUE(server.ok);
    DispatchDriver driver;
    ASSERT_TRUE(driver.CreateDispatch(kProgId));
    auto* sink = new Sink;
    int fetched = 0;
    sink->during = [&] { fetched = driver.GetProperty(1, VT_I4).lVal; };
    uint32_t cookie = 0;
    ASSERT_EQ(ConnectionAdvise(driver.Object(), kEventIid, sink->Dispatch(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);

    EXPECT_EQ(driver.InvokeHelper(5, DISPATCH_METHOD, VT_I4, {Variant::I2(21)}).lVal, 1);
    EXPECT_EQ(sink->events, std::vector<int>{21});
    EXPECT_EQ(fetched, 42);

    EXPECT_EQ(ConnectionUnadvise(driver.Object(), kEventIid, cookie), S_OK);
    EXPECT_EQ(driver.InvokeHelper(5, DISPATCH_METHOD, VT_I4, {Variant::I2(22)}).lVal, 0);
    EXPECT_EQ(ConnectionUnadvise(driver.Object(), kEventIid, cookie), CONNECT_E_NOCONNECTION);
    sink->Release();
}

TEST_F(RemoteObjects, MalformedFramesAreRefusedAndServingGoesOn)
{
    ServerThread server;
    ASSERT_TRUE(server.ok);
    DispatchDriver driver;
    ASSERT_TRUE(driver.CreateDispatch(kProgId));
    // Find the server's socket: the one automation socket in the folder besides ours (if any).
    std::vector<std::string> sockets;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        if (entry.path().filename().string().rfind("automation-", 0) == 0) sockets.push_back(entry.path().string());
    ASSERT_FALSE(sockets.empty());

    using namespace automation_wire;
    std::vector<std::vector<unsigned char>> frames;
    frames.push_back({1, 2, 3});                                      // short header
    frames.push_back(std::vector<unsigned char>(kHeaderSize, 0xFF));  // bad magic
    Writer bigHeader;
    bigHeader.U32(kMagic);
    bigHeader.U16(kVersion);
    bigHeader.U16(uint16_t(FrameType::Invoke));
    bigHeader.U32(0xFFFFFFFF);                                        // beyond the largest payload
    frames.push_back(bigHeader.Bytes());
    Writer lying;                                                     // an array longer than its bytes
    lying.U64(1);
    lying.I32(2);
    lying.U16(DISPATCH_METHOD);
    lying.U32(1);
    lying.U16(VT_ARRAY | VT_R8);
    lying.U16(2);
    lying.U32(100000);
    lying.I32(0);
    lying.U32(100000);
    lying.I32(0);
    frames.push_back(Frame(FrameType::Invoke, lying.Bytes()));
    Writer badPath;                                                   // an object outside the desktop folder
    badPath.U64(1);
    badPath.I32(2);
    badPath.U16(DISPATCH_METHOD);
    badPath.U32(1);
    badPath.U16(VT_DISPATCH);
    badPath.Put("\x01", 1);
    badPath.String("/etc/passwd");
    badPath.U64(1);
    frames.push_back(Frame(FrameType::Invoke, badPath.Bytes()));
    for (const std::string& path : sockets) {
        for (const auto& frame : frames) {
            desktop::Fd fd;
            if (desktop::ConnectEndpoint(path, &fd, desktop::Clock::now() + std::chrono::seconds(2)) != desktop::ConnectResult::Connected) continue;
            send(fd.Get(), frame.data(), frame.size(), MSG_NOSIGNAL);
            shutdown(fd.Get(), SHUT_WR);
            unsigned char answer[64];
            // Either no answer or a refusal; never a crash.
            recv(fd.Get(), answer, sizeof answer, 0);
        }
    }
    EXPECT_EQ(driver.GetProperty(1, VT_I4).lVal, 42);
}

TEST(RemoteWire, TruncatedVariantsAreRefusedAtEveryLength)
{
    using namespace automation_wire;
    SafeArrayPtr mixed = MakeSafeArray1D(VT_VARIANT, 3);
    SafeArrayData<Variant>(mixed.get())[0] = Variant::String("EGAIN");
    SafeArrayPtr inner = MakeSafeArray2D(VT_I4, 2, 2, -1, 3);
    SafeArrayData<Variant>(mixed.get())[1] = Variant::Array(inner.release());
    SafeArrayData<Variant>(mixed.get())[2] = Variant::R8(1.5);
    const Variant value = Variant::Array(mixed.release());
    Writer w;
    ASSERT_TRUE(w.Variant(value, nullptr));
    const std::vector<unsigned char> bytes = w.Bytes();
    for (size_t n = 0; n < bytes.size(); ++n) {
        Reader r(bytes.data(), n);
        Variant out;
        EXPECT_FALSE(r.Variant(out, nullptr)) << n;
        EXPECT_TRUE(out.IsEmpty());
    }
    Reader whole(bytes.data(), bytes.size());
    Variant out;
    ASSERT_TRUE(whole.Variant(out, nullptr));
    EXPECT_TRUE(whole.AtEnd());
    const QrvxSafeArray* nested = SafeArrayData<Variant>(out.ArrayValue())[1].ArrayValue();
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->rgsabound[0].lLbound, -1);
    EXPECT_EQ(nested->rgsabound[1].lLbound, 3);

    // A reference to an object cannot be decoded without an importer.
    Writer ref;
    ref.U16(VT_DISPATCH);
    ref.Put("\x01", 1);
    ref.String("/tmp/x");
    ref.U64(1);
    Reader rr(ref.Bytes().data(), ref.Bytes().size());
    EXPECT_FALSE(rr.Variant(out, nullptr));
}

// ------------------------------------------------------------------------------------------------
// Servers and callers that do not answer: every wait ends within its own bound.

namespace {

constexpr long long kMarginMs = 800;

// The apartment socket that serves progId, as a caller finds it.
std::string ApartmentOf(const std::string& progId)
{
    const auto window = desktop::FindWindowByTitle(kServerTitlePrefix + progId);
    if (!window) return {};
    return desktop::GetChildText(window->endpoint, kServerObjectsChild).value_or("");
}

}  // namespace

TEST_F(RemoteObjects, CallersHoldingIdleConnectionsDelayNobodyElse)
{
    ServerThread server;
    ASSERT_TRUE(server.ok);
    const std::string apartment = ApartmentOf(kProgId);
    ASSERT_FALSE(apartment.empty());
    // Another program opens a hundred connections to the server and sends nothing.
    peertest::PeerProcess holder([&apartment](const std::function<void()>& ready) {
        if (peertest::HoldIdleConnections(apartment.c_str(), 100) == 100) ready();
    });
    ASSERT_TRUE(holder.WaitReady(10s)) << "the server did not take a hundred connections";

    const auto start = std::chrono::steady_clock::now();
    DispatchDriver driver;
    ASSERT_TRUE(driver.CreateDispatch(kProgId));
    EXPECT_EQ(driver.GetProperty(1, VT_I4).lVal, 42);
    driver.ReleaseDispatch();
    EXPECT_LT(peertest::MsSince(start), 1000);
}

TEST_F(RemoteObjects, StoppedServerCostsEachCallOnlyItsBound)
{
    constexpr char kStoppedId[] = "Test.StoppedServer";
    // The server is another program; this thread has no apartment of its own when it forks.
    peertest::PeerProcess peer([&](const std::function<void()>& ready) {
        const uint32_t cookie = ServeClassRemotely(kStoppedId, [](QrvxDispatch** object) {
            *object = (new ServedObject)->Dispatch();
            return S_OK;
        });
        if (!cookie) return;
        ready();
        for (;;)
            if (!PumpRemoteCalls()) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(peer.WaitReady(10s));
    DispatchDriver driver;
    ASSERT_TRUE(driver.CreateDispatch(kStoppedId));
    EXPECT_EQ(driver.GetProperty(1, VT_I4).lVal, 42);
    const std::string apartment = ApartmentOf(kStoppedId);
    const auto window = desktop::FindWindowByTitle(kServerTitlePrefix + std::string(kStoppedId));
    ASSERT_TRUE(!apartment.empty() && window);

    ASSERT_TRUE(peer.Stop());
    peer.KillAfter(60s);
    bool full = false;
    std::vector<desktop::Fd> queue = peertest::IdleConnections(apartment, 10000, &full);
    ASSERT_TRUE(full);
    std::vector<desktop::Fd> windowQueue = peertest::IdleConnections(window->endpoint, 10000, &full);
    ASSERT_TRUE(full);

    SetRemoteCallBound(1000ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CodeOf([&] { driver.GetProperty(1); }), RPC_E_TIMEOUT);
    EXPECT_LT(peertest::MsSince(start), 1000 + kMarginMs);
    start = std::chrono::steady_clock::now();
    driver.ReleaseDispatch();
    EXPECT_LT(peertest::MsSince(start), 1000 + kMarginMs);
    start = std::chrono::steady_clock::now();
    QrvxDispatch* object = nullptr;
    EXPECT_EQ(CreateRemoteObject(kStoppedId, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_LT(peertest::MsSince(start), 2000 + kMarginMs);
}
