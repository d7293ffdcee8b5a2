// A findable top-level window, served to other programs of the same user through a Unix socket in
// the desktop folder (see desktop_socket.h). The endpoint publishes the window's title and the texts
// of its named child controls, and receives posted and sent messages and data blocks.
//
// A small receive thread serves all connections at once (request_server.h), so a peer that connects
// and stays silent delays nobody else; it checks that the peer runs as the same user, checks every
// frame, and answers questions about the title and child texts itself. Messages are never
// handled on that thread: each one is handed to the dispatcher, which must run it later on the
// window's own user-interface thread; there the handler runs and, for a sent message, its result is
// returned to the sender as the completion of that one call.
#pragma once

#include "platform/desktop/core/desktop_frame.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace desktop {

struct IncomingMessage {
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    bool wantsResult = false; // sent (the sender waits for the result) rather than posted
    bool isDataBlock = false; // a data block: message is kCopyDataMessage
    uint64_t dataKind = 0;    // the block's dwData
    std::vector<unsigned char> data;
};

class Endpoint {
public:
    // Handles one message on the window's thread; the result goes back to a waiting sender.
    // A window answers messages it does not know with 0.
    using Handler = std::function<int64_t(const IncomingMessage&)>;
    // Queues a task to run on the window's user-interface thread (never runs it at once).
    using Dispatcher = std::function<void(std::function<void()>)>;

    struct Options {
        // The user whose programs may talk to this window; the process's own user unless a test
        // says otherwise.
        uid_t allowedUid;
        Options();
    };

    // Publishes a window titled `title`. Null, with a reason in *error, when the desktop folder or
    // the socket cannot be set up.
    static std::unique_ptr<Endpoint> Create(const std::string& title, Handler handler, Dispatcher dispatcher,
                                            std::string* error = nullptr, Options options = Options());
    // Withdraws the window: the socket goes away, queued messages are not handled, and their
    // senders see the send fail.
    ~Endpoint();

    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    void SetTitle(const std::string& title);
    // Sets the text of the child control `name` (adding it when new).
    void SetChildText(const std::string& name, const std::string& text);

    // The socket path: the window's identity for callers.
    const std::string& Path() const;
    // The window's number on this desktop, never 0, and the leading number of its socket's name: what
    // a message carries where it names a window (the sender of a data block).
    uint64_t Id() const;
    // Connections refused so far (wrong user, malformed or unknown frames).
    uint64_t RefusedCount() const;

    struct State;

private:
    Endpoint() = default;
    void Run();

    std::shared_ptr<State> state_;
};

} // namespace desktop
