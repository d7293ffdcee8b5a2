#include "platform/automation/core/automation_error.h"
#include "platform/automation/core/connection_points.h"
#include "platform/automation/core/dispatch.h"
#include "platform/automation/core/dispatch_object.h"
#include "platform/automation/core/remote_objects.h"
#include "platform/automation/core/remote_wire.h"
#include "platform/automation/core/safe_array.h"
#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/core/desktop_endpoint.h"
#include "platform/desktop/core/desktop_socket.h"
#include "tests/platform/core/peer_process.h"
#include "tests/support/automation_call.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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

TEST_F(RemoteObjects, ACallerFloodingTheServerCostsOnlyItself)
{
    ServerThread server;
    ASSERT_TRUE(server.ok);
    const std::string apartment = ApartmentOf(kProgId);
    ASSERT_FALSE(apartment.empty());
    // Another program holds more idle connections than the server keeps open (each of which it
    // would keep for the whole request time) and opens a new one in place of its oldest in a loop.
    peertest::PeerProcess flooder([&apartment](const std::function<void()>& ready) {
        peertest::FloodConnections(apartment.c_str(), 300, 60, ready);
    });
    ASSERT_TRUE(flooder.WaitReady(10s)) << "the server did not take three hundred connections";

    SetRemoteCallBound(2000ms);
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        DispatchDriver driver;
        ASSERT_TRUE(driver.CreateDispatch(kProgId)) << i;
        EXPECT_EQ(driver.GetProperty(1, VT_I4).lVal, 42);
        driver.ReleaseDispatch();
        EXPECT_LT(peertest::MsSince(start), 3 * 2000 + kMarginMs);
    }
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
    // Each step gets a minute of its own before the watchdog ends the peer, however long the test
    // takes on a busy machine. Should the peer end all the same, the last check says so: its calls
    // then fail as calls to a program that is gone.
    auto begin = [&peer] {
        peer.KillAfter(60s);
        return std::chrono::steady_clock::now();
    };
    // Its window takes the question and never answers: the class may be served, only not in time.
    QrvxDispatch* object = nullptr;
    auto start = begin();
    EXPECT_EQ(CreateRemoteObject(kStoppedId, &object), RPC_E_TIMEOUT);
    EXPECT_EQ(object, nullptr);
    EXPECT_LT(peertest::MsSince(start), 2000 + kMarginMs);

    begin();
    bool full = false;
    std::vector<desktop::Fd> queue = peertest::IdleConnections(apartment, 10000, &full);
    ASSERT_TRUE(full);
    std::vector<desktop::Fd> windowQueue = peertest::IdleConnections(window->endpoint, 10000, &full);
    ASSERT_TRUE(full);

    SetRemoteCallBound(1000ms);
    start = begin();
    EXPECT_EQ(CodeOf([&] { driver.GetProperty(1); }), RPC_E_TIMEOUT);
    EXPECT_LT(peertest::MsSince(start), 1000 + kMarginMs);
    start = begin();
    driver.ReleaseDispatch();
    EXPECT_LT(peertest::MsSince(start), 1000 + kMarginMs);
    start = begin();
    EXPECT_EQ(CreateRemoteObject(kStoppedId, &object), RPC_E_TIMEOUT);
    EXPECT_EQ(object, nullptr);
    EXPECT_LT(peertest::MsSince(start), 2000 + kMarginMs);
    ASSERT_EQ("", peer.Ended()) << "the stopped peer ended during the test";

    // Gone for good, the class is served by nobody.
    queue.clear();
    windowQueue.clear();
    kill(peer.Pid(), SIGKILL);
    waitpid(peer.Pid(), nullptr, 0);
    EXPECT_EQ(CreateRemoteObject(kStoppedId, &object), REGDB_E_CLASSNOTREG);
}

// A program that quits and one that is killed are told apart from one that is only stopped: the
// first two are gone for good, the last may answer again.
TEST_F(RemoteObjects, APeerThatQuitOrWasKilledIsGoneAStoppedOneIsNot)
{
    auto* own = new ServedObject;
    EXPECT_FALSE(RemotePeerGone(own->Dispatch()));  // an object of this program
    own->Release();

    {
        ServerThread server;
        ASSERT_TRUE(server.ok);
        DispatchDriver driver;
        ASSERT_TRUE(driver.CreateDispatch(kProgId));
        EXPECT_FALSE(RemotePeerGone(driver.Object()));
        server.Stop();  // ends its apartment, as a program that quits does
        EXPECT_TRUE(RemotePeerGone(driver.Object()));
    }

    constexpr char kKilledId[] = "Test.KilledServer";
    peertest::PeerProcess peer([&](const std::function<void()>& ready) {
        if (!ServeClassRemotely(kKilledId, [](QrvxDispatch** object) {
                *object = (new ServedObject)->Dispatch();
                return S_OK;
            }))
            return;
        ready();
        for (;;)
            if (!PumpRemoteCalls()) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(peer.WaitReady(10s));
    DispatchDriver driver;
    ASSERT_TRUE(driver.CreateDispatch(kKilledId));
    ASSERT_TRUE(peer.Stop());
    EXPECT_FALSE(RemotePeerGone(driver.Object()));  // stopped: its socket still takes connections
    kill(peer.Pid(), SIGKILL);
    waitpid(peer.Pid(), nullptr, 0);
    EXPECT_TRUE(RemotePeerGone(driver.Object()));  // its socket is left with nobody listening
}

// ------------------------------------------------------------------------------------------------
// Large arrays: element blocks go between the socket and the array whole, however the bytes arrive.

namespace {

// An I4 array of `count` elements from lower bound 5 holding 7 i - 3.
SafeArrayPtr PatternArray(uint32_t count)
{
    SafeArrayPtr a = MakeSafeArray1D(VT_I4, count, 5);
    for (uint32_t i = 0; i < count; ++i) SafeArrayData<int32_t>(a.get())[i] = int32_t(7 * i) - 3;
    return a;
}

bool HoldsPattern(const Variant& v, uint32_t count)
{
    const QrvxSafeArray* a = v.ArrayValue();
    if (v.Type() != (VT_ARRAY | VT_I4) || !a || a->cDims != 1 || a->rgsabound[0].cElements != count ||
        a->rgsabound[0].lLbound != 5)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (SafeArrayData<int32_t>(a)[i] != int32_t(7 * i) - 3) return false;
    return true;
}

// A server of another make that writes its answers to calls by hand: it hands out object 1 on
// creation and answers each call with `answer` (given the connection).
class HandWrittenServer {
public:
    static constexpr char kProgId[] = "Test.HandWritten";

    explicit HandWrittenServer(std::function<void(int fd)> answer) : answer_(std::move(answer))
    {
        path_ = desktop::DesktopDirectory() + "/automation-handwritten";
        sockaddr_un addr{};
        desktop::Fd folder;
        if (!desktop::PrepareDesktopDirectory(nullptr) || !desktop::SocketAddressOf(path_, &addr, &folder)) return;
        listener_ = desktop::Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (bind(listener_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_.Get(), 8) != 0)
            return;
        window_ = desktop::Endpoint::Create(kServerTitlePrefix + std::string(kProgId), {}, {});
        if (!window_) return;
        window_->SetChildText(kServerObjectsChild, path_);
        thread_ = std::thread([this] { Serve(); });
        ok = true;
    }
    ~HandWrittenServer()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        unlink(path_.c_str());
    }
    bool ok = false;

private:
    void Serve()
    {
        while (!stop_) {
            pollfd p{listener_.Get(), POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            desktop::Fd conn(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            unsigned char header[automation_wire::kHeaderSize];
            const auto deadline = desktop::Clock::now() + 5s;
            automation_wire::FrameType type;
            std::optional<uint32_t> length;
            std::vector<unsigned char> payload;
            if (!conn.Valid() || !desktop::ReadFull(conn.Get(), header, sizeof header, deadline) ||
                !(length = automation_wire::CheckHeader(header, type)))
                continue;
            payload.resize(*length);
            if (!desktop::ReadFull(conn.Get(), payload.data(), payload.size(), deadline)) continue;
            if (type == automation_wire::FrameType::Create) {
                automation_wire::Writer w;
                w.I32(S_OK);
                w.U16(VT_DISPATCH);
                w.Put("\x01", 1);
                w.String(path_);
                w.U64(1);
                const auto frame = automation_wire::Frame(automation_wire::FrameType::Response, w.Bytes());
                send(conn.Get(), frame.data(), frame.size(), MSG_NOSIGNAL);
            } else if (type == automation_wire::FrameType::Invoke) {
                answer_(conn.Get());
            }
        }
    }

    std::function<void(int)> answer_;
    std::string path_;
    desktop::Fd listener_;
    std::unique_ptr<desktop::Endpoint> window_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// The response frame of a successful call returning PatternArray(count).
std::vector<unsigned char> PatternResponse(uint32_t count)
{
    automation_wire::Writer w;
    w.I32(S_OK);
    const Variant value = Variant::Array(PatternArray(count).release());
    w.Variant(value, nullptr);
    return automation_wire::Frame(automation_wire::FrameType::Response, w.Bytes());
}

// Sends bytes [from, to) of `frame` in pieces of uneven sizes, each its own write.
void SendInPieces(int fd, const std::vector<unsigned char>& frame, size_t from, size_t to)
{
    static const size_t sizes[] = {1, 2, 5, 13, 4093, 65535, 65537, 200003};
    for (size_t i = 0; from < to; ++i) {
        const size_t n = std::min(sizes[i % std::size(sizes)], to - from);
        if (!desktop::WriteAll(fd, frame.data() + from, n, desktop::Clock::now() + 5s)) return;
        from += n;
        std::this_thread::yield();
    }
}

}  // namespace

TEST_F(RemoteObjects, LargeArraysCrossWholeBothWays)
{
    ServerThread server;
    ASSERT_TRUE(server.ok);
    DispatchDriver driver;
    ASSERT_TRUE(driver.CreateDispatch(kProgId));
    constexpr uint32_t kCount = 3'000'001;
    const Variant echoed = driver.InvokeHelper(2, DISPATCH_METHOD, VT_VARIANT, {Variant::Array(PatternArray(kCount).release())});
    EXPECT_TRUE(HoldsPattern(echoed, kCount));
    // A small array and a string after it still decode through the same buffer.
    SafeArrayPtr mixed = MakeSafeArray1D(VT_VARIANT, 2);
    SafeArrayData<Variant>(mixed.get())[0] = Variant::Array(PatternArray(40000).release());
    SafeArrayData<Variant>(mixed.get())[1] = Variant::String("after the block");
    const Variant back = driver.InvokeHelper(2, DISPATCH_METHOD, VT_VARIANT, {Variant::Array(mixed.release())});
    ASSERT_EQ(back.Type(), VT_ARRAY | VT_VARIANT);
    EXPECT_TRUE(HoldsPattern(SafeArrayData<Variant>(back.ArrayValue())[0], 40000));
    EXPECT_EQ(SafeArrayData<Variant>(back.ArrayValue())[1].StringView(), "after the block");
}

// A response that arrives in pieces is read whole; one whose server dies or stalls inside the
// element block, or whose array claims more than its frame holds, fails with the system's error
// within the call's bound.
TEST_F(RemoteObjects, ResponsesInPiecesCutShortOrLyingAboutTheirLength)
{
    constexpr uint32_t kCount = 500'000;
    const std::vector<unsigned char> whole = PatternResponse(kCount);
    const size_t half = whole.size() / 2;
    std::atomic<bool> callEnded{false};
    const auto waitForCaller = [&] {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!callEnded && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    };
    std::vector<unsigned char> lying = whole;
    const uint32_t shortLength = 4 + 2 + 2 + 8 + 100;  // code, kind, dimensions, bound, 100 bytes
    std::memcpy(lying.data() + 8, &shortLength, 4);
    lying.resize(automation_wire::kHeaderSize + shortLength);
    struct Case {
        const char* name;
        std::function<void(int)> answer;
        HRESULT expected;
        std::chrono::milliseconds bound;
    } const cases[] = {
        {"in pieces", [&](int fd) { SendInPieces(fd, whole, 0, whole.size()); }, S_OK, 5000ms},
        {"server dies inside the block", [&](int fd) { SendInPieces(fd, whole, 0, half); }, RPC_E_DISCONNECTED, 5000ms},
        {"server stalls inside the block",
         [&](int fd) {
             SendInPieces(fd, whole, 0, half);
             waitForCaller();
         },
         RPC_E_TIMEOUT, 500ms},
        {"array longer than its frame",
         [&](int fd) {
             desktop::WriteAll(fd, lying.data(), lying.size(), desktop::Clock::now() + 5s);
             waitForCaller();
         },
         RPC_E_DISCONNECTED, 5000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandWrittenServer server(c.answer);
        ASSERT_TRUE(server.ok);
        DispatchDriver driver;
        ASSERT_TRUE(driver.CreateDispatch(HandWrittenServer::kProgId));
        SetRemoteCallBound(c.bound);
        callEnded = false;
        Variant result;
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = CodeOf([&] { result = driver.GetProperty(1); });
        const long long ms = peertest::MsSince(start);
        callEnded = true;
        EXPECT_EQ(hr, c.expected);
        if (c.expected == S_OK) {
            EXPECT_TRUE(HoldsPattern(result, kCount));
        }
        if (c.expected == RPC_E_TIMEOUT) {
            EXPECT_GE(ms, c.bound.count());
        }
        // No hang: only a stalled server costs the bound.
        EXPECT_LT(ms, c.expected == RPC_E_TIMEOUT ? c.bound.count() + kMarginMs : c.bound.count());
        SetRemoteCallBound(5000ms);
        driver.ReleaseDispatch();
    }
}

// Other programs rely on the wire form: a served array goes out as the same bytes, its block sent
// from the array itself, as an encoder that copies everything into one frame gives.
TEST_F(RemoteObjects, ServedArraysKeepTheirWireBytes)
{
    using namespace automation_wire;
    ServerThread server;
    ASSERT_TRUE(server.ok);
    const std::string apartment = ApartmentOf(kProgId);
    ASSERT_FALSE(apartment.empty());
    const auto call = [&](FrameType type, const std::vector<unsigned char>& payload) {
        desktop::Fd fd;
        std::vector<unsigned char> answer;
        const auto deadline = desktop::Clock::now() + 5s;
        if (desktop::ConnectEndpoint(apartment, &fd, deadline) != desktop::ConnectResult::Connected) return answer;
        const std::vector<unsigned char> frame = Frame(type, payload);
        unsigned char header[kHeaderSize];
        FrameType answerType;
        std::optional<uint32_t> length;
        if (!desktop::WriteAll(fd.Get(), frame.data(), frame.size(), deadline) ||
            !desktop::ReadFull(fd.Get(), header, sizeof header, deadline) || !(length = CheckHeader(header, answerType)))
            return answer;
        answer.assign(header, header + kHeaderSize);
        answer.resize(kHeaderSize + *length);
        if (!desktop::ReadFull(fd.Get(), answer.data() + kHeaderSize, *length, deadline)) answer.clear();
        return answer;
    };
    Writer create;
    create.String(kProgId);
    const std::vector<unsigned char> created = call(FrameType::Create, create.Bytes());
    ASSERT_GT(created.size(), kHeaderSize);
    Reader r(created.data() + kHeaderSize, created.size() - kHeaderSize);
    int32_t hr = -1;
    uint16_t vt = 0;
    unsigned char present = 0;
    std::string path;
    uint64_t id = 0;
    ASSERT_TRUE(r.I32(hr) && r.U16(vt) && r.Get(&present, 1) && r.String(path, kMaxPathBytes) && r.U64(id));
    ASSERT_EQ(hr, S_OK);

    const Variant array = Variant::Array(PatternArray(300'000).release());
    Writer invoke;
    invoke.U64(id);
    invoke.I32(2);
    invoke.U16(DISPATCH_METHOD);
    invoke.U32(1);
    ASSERT_TRUE(invoke.Variant(array, nullptr));
    Writer expected;
    expected.I32(S_OK);
    ASSERT_TRUE(expected.Variant(array, nullptr));
    EXPECT_TRUE(call(FrameType::Invoke, invoke.Bytes()) == Frame(FrameType::Response, expected.Bytes()));
    Writer release;
    release.U64(id);
    call(FrameType::Release, release.Bytes());
}
