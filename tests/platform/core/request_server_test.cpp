// The connection table of a listening socket as a flooding program meets it: which connection goes
// when the table is full, and how many connections one pass of the loop takes from the queue.
#include "platform/desktop/core/request_server.h"

#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace desktop;

namespace {

// A server on its own thread over a socket in a temporary folder; requests are one byte long and
// answered with one byte.
class Server {
public:
    Server(size_t maxConnections, int backlog)
    {
        path_ = temp_.path() + "/s";
        listener_ = Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(0, bind(listener_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        EXPECT_EQ(0, listen(listener_.Get(), backlog));
        wake_ = Fd(eventfd(0, EFD_CLOEXEC));
        options_.allowedUid = geteuid();
        options_.maxConnections = maxConnections;
        options_.requestTime = std::chrono::milliseconds(20000);
        options_.handler = [this](ServedRequest& r) {
            ++handled;
            r.reply = {1};
        };
        protocol_.headerSize = 1;
        protocol_.payloadLength = [](const unsigned char*) { return std::optional<size_t>(0); };
    }
    ~Server()
    {
        const uint64_t one = 1;
        if (write(wake_.Get(), &one, sizeof one) != sizeof one)
            ADD_FAILURE() << "the server was not woken";
        if (thread_.joinable())
            thread_.join();
    }
    void Start()
    {
        thread_ = std::thread([this] { ServeRequests(listener_.Get(), wake_.Get(), protocol_, options_); });
    }
    // A connection of this process; `request` sends the whole request at once.
    Fd Connect(bool request) const
    {
        Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(0, connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr)) << std::strerror(errno);
        const unsigned char byte = 7;
        if (request) {
            EXPECT_EQ(1, send(fd.Get(), &byte, 1, MSG_NOSIGNAL));
        }
        return fd;
    }

    std::atomic<int> handled{0};

private:
    testsupport::TempDir temp_;
    std::string path_;
    Fd listener_, wake_;
    RequestProtocol protocol_;
    RequestServerOptions options_;
    std::thread thread_;
};

// The connections the server has closed (the peer sees the end of the stream), waiting up to
// `bound` for the first one.
std::vector<size_t> Closed(const std::vector<Fd>& fds, std::chrono::milliseconds bound)
{
    std::vector<pollfd> p;
    for (const Fd& fd : fds)
        p.push_back({fd.Get(), POLLIN, 0});
    std::vector<size_t> closed;
    if (poll(p.data(), p.size(), int(bound.count())) <= 0)
        return closed;
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i].revents & (POLLIN | POLLHUP)) {
            char c;
            if (recv(fds[i].Get(), &c, 1, MSG_DONTWAIT) == 0)
                closed.push_back(i);
        }
    return closed;
}

}  // namespace

TEST(RequestServer, AFullTableClosesTheOldestConnectionOfThePeerThatHoldsTheMost)
{
    Server server(4, 16);
    server.Start();
    // Four idle connections fill the table; each further one of the same program closes the oldest
    // one it holds, and only that one.
    std::vector<Fd> fds;
    for (int i = 0; i < 4; ++i)
        fds.push_back(server.Connect(false));
    for (size_t oldest = 0; oldest < 3; ++oldest) {
        SCOPED_TRACE(oldest);
        fds.push_back(server.Connect(false));
        EXPECT_EQ(Closed(fds, std::chrono::milliseconds(10000)), std::vector<size_t>{oldest});
        fds[oldest].Reset();
    }
    // The newest is served (the server has handled everything before it), and the three before it
    // are still open.
    const unsigned char byte = 7;
    ASSERT_EQ(1, send(fds.back().Get(), &byte, 1, MSG_NOSIGNAL));
    char reply = 0;
    EXPECT_EQ(1, recv(fds.back().Get(), &reply, 1, 0));
    fds.back().Reset();
    EXPECT_TRUE(Closed(fds, std::chrono::milliseconds(0)).empty());
    EXPECT_EQ(server.handled, 1);
}

TEST(RequestServer, OnePassTakesABoundedNumberOfConnectionsBeforeServingThem)
{
    // Two hundred complete requests wait in the queue before the loop starts, more than three passes'
    // worth, for a table of eight. Each pass takes kMaxAcceptsPerPass of them, of which the newest
    // eight stay in the table, and serves those before it takes more. A loop taking the whole queue
    // at once would keep only the last eight of all.
    constexpr int kQueued = 200;
    constexpr size_t kTable = 8;
    Server server(kTable, kQueued);
    std::vector<Fd> fds;
    for (int i = 0; i < kQueued; ++i)
        fds.push_back(server.Connect(true));
    server.Start();
    int answered = 0;
    for (Fd& fd : fds) {
        pollfd p{fd.Get(), POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 10000));
        char reply = 0;
        answered += recv(fd.Get(), &reply, 1, 0) == 1 ? 1 : 0;
    }
    const int passes = (kQueued + kMaxAcceptsPerPass - 1) / kMaxAcceptsPerPass;
    EXPECT_EQ(answered, passes * int(kTable));
    EXPECT_EQ(server.handled, passes * int(kTable));
}
