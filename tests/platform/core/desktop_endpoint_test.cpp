#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/core/desktop_endpoint.h"
#include "platform/desktop/core/desktop_socket.h"

#include "tests/platform/core/desktop_test_loop.h"
#include "tests/platform/core/peer_process.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

using namespace desktop;
using namespace std::chrono_literals;

namespace {

class DesktopEndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = temp_.path() + "/desk";
        setenv("QRVX_DESKTOP_DIR", dir_.c_str(), 1);
        SetMessagePumpHook(nullptr);
    }
    void TearDown() override
    {
        SetMessagePumpHook(nullptr);
        unsetenv("QRVX_DESKTOP_DIR");
    }

    std::unique_ptr<Endpoint> Open(const std::string& title, Endpoint::Handler handler,
                                   Endpoint::Options options = Endpoint::Options())
    {
        std::string error;
        auto ep = Endpoint::Create(title, std::move(handler), loop_.Dispatcher(), &error, options);
        EXPECT_TRUE(ep) << error;
        return ep;
    }

    testsupport::TempDir temp_;
    std::string dir_;
    TestUiLoop loop_;
};

// Waits (polling, five seconds at most) until `done` holds.
bool WaitUntil(const std::function<bool()>& done)
{
    const auto bound = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > bound)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

size_t SocketFilesIn(const std::string& dir)
{
    size_t n = 0;
    for (const DesktopWindow& w : EnumerateWindows())
        n += w.endpoint.rfind(dir, 0) == 0;
    return n;
}

} // namespace

TEST_F(DesktopEndpointTest, FolderIsPrivate)
{
    ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
    auto ep = Open("A", nullptr);
    struct stat st;
    ASSERT_EQ(0, stat(dir_.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST_F(DesktopEndpointTest, FindsNewestByExactTitleAndReadsChildTexts)
{
    auto older = Open("Zephane", nullptr);
    std::this_thread::sleep_for(2ms);
    auto newer = Open("Zephane", nullptr);
    auto other = Open("Zephane 2", nullptr);
    newer->SetChildText("msctls_statusbar32", "(Box L:1 T:2 W:3 H:4)");

    const auto found = FindWindowByTitle("Zephane");
    ASSERT_TRUE(found);
    EXPECT_EQ(newer->Path(), found->endpoint);
    EXPECT_FALSE(FindWindowByTitle("zephane"));
    EXPECT_FALSE(FindWindowByTitle("Zeph"));
    EXPECT_EQ("(Box L:1 T:2 W:3 H:4)", GetChildText(newer->Path(), "msctls_statusbar32").value_or("?"));
    EXPECT_FALSE(GetChildText(newer->Path(), "missing"));

    newer->SetChildText("msctls_statusbar32", "changed");
    EXPECT_EQ("changed", GetChildText(newer->Path(), "msctls_statusbar32").value_or("?"));
    newer->SetTitle("Renamed");
    EXPECT_EQ(older->Path(), FindWindowByTitle("Zephane")->endpoint);

    const std::vector<DesktopWindow> all = EnumerateWindows();
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ("Zephane", all[2].description.title); // the oldest last
}

TEST_F(DesktopEndpointTest, DeadEndpointIsSkippedAndRemoved)
{
    auto live = Open("Oskavel RealTime", nullptr);
    // A program that ended without withdrawing its window leaves a socket nobody listens on,
    // and it is newer than the live one.
    const std::string stale = dir_ + "/99999999999999999999-1-0.sock";
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, stale.c_str());
        ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        close(fd);
    }
    const auto found = FindWindowByTitle("Oskavel RealTime");
    ASSERT_TRUE(found);
    EXPECT_EQ(live->Path(), found->endpoint);
    EXPECT_NE(0, access(stale.c_str(), F_OK));

    live.reset();
    EXPECT_FALSE(FindWindowByTitle("Oskavel RealTime"));
    EXPECT_EQ(0u, SocketFilesIn(dir_));
}

TEST_F(DesktopEndpointTest, SendRunsHandlerOnWindowThreadAndReturnsItsResult)
{
    std::thread::id handledOn;
    auto ep = Open("W", [&](const IncomingMessage& m) -> int64_t {
        handledOn = std::this_thread::get_id();
        EXPECT_TRUE(m.wantsResult);
        EXPECT_FALSE(m.isDataBlock);
        return m.message == 0x47B ? int64_t(m.wParam) * 1000 + m.lParam : 0;
    });
    const SendOutcome r = SendToWindow(ep->Path(), 0x47B, 21, 1, 5000ms);
    EXPECT_EQ(SendStatus::Completed, r.status);
    EXPECT_EQ(21001, r.result);
    EXPECT_EQ(loop_.Id(), handledOn);

    const SendOutcome unknown = SendToWindow(ep->Path(), 0x999, 1, 1, 5000ms);
    EXPECT_EQ(SendStatus::Completed, unknown.status);
    EXPECT_EQ(0, unknown.result);
}

TEST_F(DesktopEndpointTest, PostAndDataBlockArrive)
{
    std::promise<IncomingMessage> posted;
    std::vector<IncomingMessage> blocks;
    auto ep = Open("QRVXS:Link", [&](const IncomingMessage& m) -> int64_t {
        if (!m.wantsResult)
            posted.set_value(m);
        else
            blocks.push_back(m);
        return 7;
    });
    ASSERT_TRUE(PostToWindow(ep->Path(), 0x4C9, 2, -5));
    auto f = posted.get_future();
    ASSERT_EQ(std::future_status::ready, f.wait_for(5s));
    const IncomingMessage p = f.get();
    EXPECT_EQ(0x4C9u, p.message);
    EXPECT_EQ(2u, p.wParam);
    EXPECT_EQ(-5, p.lParam);

    const std::string text = "a.fit:fwhm=2.500000:aspect=91.000000|";
    EXPECT_EQ(7, SendDataToWindow(ep->Path(), 3, text.data(), text.size(), 5000ms).result);
    EXPECT_EQ(SendStatus::Completed, SendDataToWindow(ep->Path(), 0, nullptr, 0, 5000ms).status);
    ASSERT_EQ(2u, blocks.size());
    EXPECT_TRUE(blocks[0].isDataBlock);
    EXPECT_EQ(kCopyDataMessage, blocks[0].message);
    EXPECT_EQ(3u, blocks[0].dataKind);
    EXPECT_EQ(text, std::string(blocks[0].data.begin(), blocks[0].data.end()));
    EXPECT_TRUE(blocks[1].data.empty());

    std::vector<unsigned char> tooBig(kMaxPayload + 1);
    EXPECT_EQ(SendStatus::Failed, SendDataToWindow(ep->Path(), 0, tooBig.data(), tooBig.size(), 5000ms).status);
}

TEST_F(DesktopEndpointTest, HungReceiverTimesOutAndItsLateCompletionEndsNoLaterWait)
{
    std::atomic<int> calls{0};
    std::promise<void> release;
    auto gate = release.get_future().share();
    auto ep = Open("Tolmix Panel", [&](const IncomingMessage& m) -> int64_t {
        if (calls++ == 0)
            gate.wait_for(10s);  // the first message hangs past its sender's bound, until released
        return int64_t(m.wParam);
    });
    const auto start = std::chrono::steady_clock::now();
    const SendOutcome first = SendToWindow(ep->Path(), 0x47B, 1, 0, 100ms);
    EXPECT_EQ(SendStatus::TimedOut, first.status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);

    // The second call is queued behind the first; the first is released while the second sender
    // waits (from its pump), so the first's completion arrives during this wait and must not end
    // it or lend it its result.
    bool released = false;
    SetMessagePumpHook([&] {
        if (!released) {
            released = true;
            release.set_value();
        }
    });
    const SendOutcome second = SendToWindow(ep->Path(), 0x47B, 2, 0, 5000ms);
    SetMessagePumpHook(nullptr);
    EXPECT_TRUE(released);
    EXPECT_EQ(SendStatus::Completed, second.status);
    EXPECT_EQ(2, second.result);
    EXPECT_EQ(2, calls.load());
}

TEST_F(DesktopEndpointTest, WaitingSenderKeepsPumping)
{
    std::atomic<int> pumped{0};
    SetMessagePumpHook([&] { ++pumped; });
    // The window answers only once the waiting sender has pumped its messages a few times (or
    // after five seconds, when it does not pump).
    auto ep = Open("W", [&](const IncomingMessage&) -> int64_t {
        WaitUntil([&] { return pumped.load() > 3; });
        return 1;
    });
    EXPECT_EQ(SendStatus::Completed, SendToWindow(ep->Path(), 1, 0, 0, 10000ms).status);
    EXPECT_GT(pumped.load(), 3);
}

TEST_F(DesktopEndpointTest, WithdrawnWindowFailsQueuedSendAndPost)
{
    std::promise<void> entered;
    std::promise<void> release;
    auto gate = release.get_future().share();
    // The window's thread, counting the messages handed to it.
    std::atomic<int> dispatched{0};
    const auto post = loop_.Dispatcher();
    std::string error;
    auto ep = Endpoint::Create(
        "W",
        [&](const IncomingMessage& m) -> int64_t {
            if (m.message == 1) {
                entered.set_value();
                gate.wait_for(10s);
            }
            return 9;
        },
        [&, post](std::function<void()> task) {
            ++dispatched;
            post(std::move(task));
        },
        &error);
    ASSERT_TRUE(ep) << error;
    const std::string path = ep->Path();
    auto blocker = std::async(std::launch::async, [&] { return SendToWindow(path, 1, 0, 0, 5000ms); });
    entered.get_future().wait();
    // Queued behind the blocked message, then the window goes away before it is handled.
    const int before = dispatched.load();
    auto queued = std::async(std::launch::async, [&] { return SendToWindow(path, 2, 0, 0, 5000ms); });
    ASSERT_TRUE(WaitUntil([&] { return dispatched.load() > before; })) << "the second message never arrived";
    ep.reset();
    release.set_value();
    EXPECT_EQ(SendStatus::Failed, queued.get().status);
    EXPECT_EQ(SendStatus::Completed, blocker.get().status);
    EXPECT_FALSE(PostToWindow(path, 1, 0, 0));
    EXPECT_EQ(SendStatus::Failed, SendToWindow(path, 1, 0, 0, 100ms).status);
}

TEST_F(DesktopEndpointTest, OtherUserAndMalformedFramesAreRefused)
{
    EXPECT_TRUE(PeerAllowed(getuid(), getuid()));
    EXPECT_FALSE(PeerAllowed(getuid() + 1, getuid()));
    EXPECT_FALSE(PeerAllowed(std::nullopt, getuid()));

    std::atomic<int> handled{0};
    auto handler = [&](const IncomingMessage&) -> int64_t {
        ++handled;
        return 1;
    };
    // A window that admits only another user sees this process as a stranger.
    Endpoint::Options strangerOnly;
    strangerOnly.allowedUid = getuid() + 1;
    auto guarded = Open("Guarded", handler, strangerOnly);
    EXPECT_EQ(SendStatus::Failed, SendToWindow(guarded->Path(), 1, 0, 0, 2000ms).status);
    EXPECT_FALSE(QueryWindow(guarded->Path()));
    EXPECT_EQ(2u, guarded->RefusedCount());

    // The caller likewise talks only to windows of its own user.
    auto open = Open("Open", handler);
    Fd fd;
    EXPECT_EQ(ConnectResult::Failed, ConnectEndpoint(open->Path(), &fd, Clock::now() + 2000ms, getuid() + 1));
    EXPECT_FALSE(fd.Valid());

    struct Bad {
        const char* what;
        std::vector<unsigned char> bytes;
    } bads[] = {
        {"garbage", std::vector<unsigned char>(kFrameHeaderSize, 0xAB)},
        {"a reply as a request", {}},
        {"half a header", {'Q', 'D', 'S', 'K', 1, 0}},
    };
    FrameHeader reply;
    reply.type = FrameType::Reply;
    bads[1].bytes.resize(kFrameHeaderSize);
    EncodeHeader(reply, bads[1].bytes.data());
    for (const Bad& bad : bads) {
        Fd fd;
        ASSERT_EQ(ConnectResult::Connected, ConnectEndpoint(open->Path(), &fd, Clock::now() + 2000ms));
        ASSERT_EQ(ssize_t(bad.bytes.size()), send(fd.Get(), bad.bytes.data(), bad.bytes.size(), MSG_NOSIGNAL));
        if (bad.bytes.size() < kFrameHeaderSize)
            shutdown(fd.Get(), SHUT_WR);
        char c;
        EXPECT_EQ(0, recv(fd.Get(), &c, 1, 0)) << bad.what; // closed without an answer
    }
    EXPECT_EQ(4u, open->RefusedCount()); // the three, and the caller above that hung up unheard
    // The window still serves well-formed requests.
    EXPECT_EQ(1, SendToWindow(open->Path(), 1, 0, 0, 5000ms).result);
    EXPECT_EQ(1, handled.load());
}

// ------------------------------------------------------------------------------------------------
// Peers that do not answer: every wait ends within its own bound.

namespace {

// Margin for scheduling on a loaded machine (and under the sanitizers) above a wait's bound.
constexpr long long kMarginMs = 800;

// A window served by a child process; its handler answers 7.
std::unique_ptr<peertest::PeerProcess> PeerWindow(const std::string& title)
{
    auto peer = std::make_unique<peertest::PeerProcess>([title](const std::function<void()>& ready) {
        auto run = [](std::function<void()> task) { task(); };
        static std::unique_ptr<Endpoint> endpoint;
        endpoint = Endpoint::Create(title, [](const IncomingMessage&) -> int64_t { return 7; }, run);
        if (endpoint)
            ready();
    });
    return peer;
}

} // namespace

TEST_F(DesktopEndpointTest, StoppedPeerWithAFullQueueCostsEachCallOnlyItsBound)
{
    auto live = Open("Live", [](const IncomingMessage&) -> int64_t { return 1; });
    std::this_thread::sleep_for(2ms);  // the peer's window is the newer one, asked first
    auto peer = PeerWindow("Stopped");
    ASSERT_TRUE(peer->WaitReady(10s));
    const auto stopped = FindWindowByTitle("Stopped");
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(peer->Stop());
    // Each step below gets a minute of its own before the watchdog ends the peer (a call without a
    // bound would hang the test otherwise). A peer that has ended, for whatever reason, leaves a
    // window that is gone: its calls fail instead of timing out and the look-ups rightly remove its
    // socket. The test says so rather than report those failures.
    auto begin = [&peer] {
        peer->KillAfter(60s);
        return std::chrono::steady_clock::now();
    };
    begin();
    bool full = false;
    std::vector<Fd> queue = peertest::IdleConnections(stopped->endpoint, 10000, &full);
    ASSERT_TRUE(full) << "the stopped window's queue took " << queue.size() << " connections";

    auto start = begin();
    const auto found = FindWindowByTitle("Live");
    EXPECT_LT(peertest::MsSince(start), 2000 + kMarginMs);
    ASSERT_TRUE(found);
    EXPECT_EQ(live->Path(), found->endpoint);

    start = begin();
    const std::vector<DesktopWindow> all = EnumerateWindows();
    EXPECT_LT(peertest::MsSince(start), 2000 + kMarginMs);
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ("Live", all[0].description.title);
    // The look-ups took nothing away from the stopped window.
    ASSERT_EQ("", peer->Ended()) << "the stopped peer ended during the test";
    EXPECT_EQ(0, access(stopped->endpoint.c_str(), F_OK));

    start = begin();
    EXPECT_EQ(SendStatus::TimedOut, SendToWindow(stopped->endpoint, 1, 0, 0, 1000ms).status);
    EXPECT_LT(peertest::MsSince(start), 1000 + kMarginMs);
    start = begin();
    EXPECT_EQ(SendStatus::TimedOut, SendDataToWindow(stopped->endpoint, 1, "x", 1, 500ms).status);
    EXPECT_LT(peertest::MsSince(start), 500 + kMarginMs);
    start = begin();
    EXPECT_FALSE(PostToWindow(stopped->endpoint, 1, 0, 0));
    EXPECT_FALSE(QueryWindow(stopped->endpoint));
    EXPECT_LT(peertest::MsSince(start), 2 * 2000 + kMarginMs);
    ASSERT_EQ("", peer->Ended()) << "the stopped peer ended during the test";

    // Running again, the window serves its callers once more.
    queue.clear();
    peer->Continue();
    begin();
    EXPECT_EQ(7, SendToWindow(stopped->endpoint, 1, 0, 0, 5000ms).result);
}

TEST_F(DesktopEndpointTest, PeerHoldingIdleConnectionsDelaysNobodyElse)
{
    std::atomic<int> handled{0};
    auto busy = Open("Busy", [&](const IncomingMessage&) -> int64_t { return ++handled; });
    const std::string path = busy->Path();
    // Another program opens a hundred connections (more than the listen queue) and sends nothing.
    peertest::PeerProcess holder([&path](const std::function<void()>& ready) {
        if (peertest::HoldIdleConnections(path.c_str(), 100) == 100)
            ready();
    });
    ASSERT_TRUE(holder.WaitReady(10s)) << "the window did not take a hundred connections";

    // A window that waited for the idle connections in turn would hold each for its request time (a
    // second), a hundred seconds in all, and these calls would end unanswered at their own bounds:
    // answered within them, they were served beside the idle connections.
    const auto found = FindWindowByTitle("Busy");
    ASSERT_TRUE(found);
    EXPECT_EQ(1, SendToWindow(found->endpoint, 1, 0, 0, 2000ms).result);
    EXPECT_TRUE(PostToWindow(found->endpoint, 1, 0, 0));
    EXPECT_EQ(3, SendToWindow(found->endpoint, 1, 0, 0, 2000ms).result);
}

TEST_F(DesktopEndpointTest, APeerFloodingConnectionsCostsOnlyItself)
{
    std::atomic<int> handled{0};
    auto busy = Open("Busy", [&](const IncomingMessage&) -> int64_t { return ++handled; });
    const std::string path = busy->Path();
    // Another program holds more idle connections than the window keeps open, and opens a new one
    // in place of its oldest in a loop.
    peertest::PeerProcess flooder([&path](const std::function<void()>& ready) {
        peertest::FloodConnections(path.c_str(), 300, 60, ready);
    });
    ASSERT_TRUE(flooder.WaitReady(10s)) << "the window did not take three hundred connections";

    for (int i = 1; i <= 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto found = FindWindowByTitle("Busy");
        ASSERT_TRUE(found) << "find " << i;
        EXPECT_EQ(i, SendToWindow(found->endpoint, 1, 0, 0, 2000ms).result) << "send " << i;
        EXPECT_LT(peertest::MsSince(start), 2000 + 2000 + kMarginMs);
    }
}

TEST_F(DesktopEndpointTest, FolderIsCheckedOnEveryUse)
{
    auto mine = Open("Mine", nullptr);
    ASSERT_TRUE(FindWindowByTitle("Mine"));

    // Opened up to others after it was made: neither listed nor connected in.
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
    std::string error;
    EXPECT_FALSE(CheckEndpointFolder(dir_, &error));
    EXPECT_NE(std::string::npos, error.find("open to other users")) << error;
    EXPECT_FALSE(FindWindowByTitle("Mine"));
    Fd fd;
    EXPECT_EQ(ConnectResult::Failed, ConnectEndpoint(mine->Path(), &fd, Clock::now() + 1000ms));
    EXPECT_EQ(SendStatus::Failed, SendToWindow(mine->Path(), 1, 0, 0, 1000ms).status);
    ASSERT_EQ(0, chmod(dir_.c_str(), 0700));
    EXPECT_TRUE(FindWindowByTitle("Mine"));

    // A link to our own folder is not the folder.
    const std::string link = temp_.path() + "/link";
    ASSERT_EQ(0, symlink(dir_.c_str(), link.c_str()));
    setenv("QRVX_DESKTOP_DIR", link.c_str(), 1);
    EXPECT_FALSE(Endpoint::Create("Linked", nullptr, nullptr, &error));
    EXPECT_NE(std::string::npos, error.find("is not a folder")) << error;
    EXPECT_TRUE(EnumerateWindows().empty());

    // A folder that another user made first (as in the shared temporary folder): refused with the
    // reason, so that user can at most keep our windows from being published, never reach them.
    std::string foreign = "/";  // root's, when the test does not run as root
    if (geteuid() == 0) {
        foreign = temp_.path() + "/other";
        ASSERT_EQ(0, mkdir(foreign.c_str(), 0700));
        ASSERT_EQ(0, chown(foreign.c_str(), 65534, 65534));
    }
    setenv("QRVX_DESKTOP_DIR", foreign.c_str(), 1);
    EXPECT_FALSE(Endpoint::Create("Foreign", nullptr, nullptr, &error));
    EXPECT_NE(std::string::npos, error.find("belongs to another user")) << error;
    EXPECT_TRUE(EnumerateWindows().empty());
    EXPECT_FALSE(FindWindowByTitle("Foreign"));
}

TEST_F(DesktopEndpointTest, DeepFolderLongerThanASocketAddressStillServes)
{
    const std::string deep = temp_.path() + "/" + std::string(120, 'd');
    setenv("QRVX_DESKTOP_DIR", deep.c_str(), 1);
    auto ep = Open("Deep", [](const IncomingMessage&) -> int64_t { return 5; });
    ASSERT_TRUE(ep);
    EXPECT_GT(ep->Path().size(), sizeof(sockaddr_un::sun_path));
    const auto found = FindWindowByTitle("Deep");
    ASSERT_TRUE(found);
    EXPECT_EQ(5, SendToWindow(found->endpoint, 1, 0, 0, 5000ms).result);
}
