#include "platform/automation/core/remote_objects.h"

#include "platform/automation/core/automation_error.h"
#include "platform/automation/core/dispatch_object.h"
#include "platform/automation/core/remote_wire.h"
#include "platform/automation/core/variant.h"
#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/core/desktop_endpoint.h"
#include "platform/desktop/core/desktop_socket.h"
#include "platform/desktop/core/request_server.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace automation_wire;
using desktop::Clock;
using desktop::Fd;
using desktop::MillisecondsLeft;
using desktop::WriteAll;

namespace {

std::atomic<int64_t> g_boundMs{30000};
constexpr auto kRequestTime = std::chrono::seconds(10);  // longest time to receive one request
constexpr auto kReleaseTime = std::chrono::seconds(1);   // longest time to hand over a release

// A path received from a peer is used only when it names an entry of the desktop folder.
bool InsideDesktopFolder(const std::string& path)
{
    const std::string dir = desktop::DesktopDirectory();
    return path.size() > dir.size() + 1 && path.size() < kMaxPathBytes &&
           path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/' &&
           path.find('/', dir.size() + 1) == std::string::npos && path.find('\0') == std::string::npos;
}

// Sends a frame whose payload `w` holds, its borrowed blocks straight from where they are.
bool SendFrame(int fd, FrameType type, const Writer& w, Clock::time_point deadline)
{
    if (w.Size() > kMaxPayload) return false;
    const std::vector<Writer::Piece> pieces = w.Pieces();
    // The header goes out with the first piece when that is one of the writer's own.
    std::vector<unsigned char> head;
    const std::array<unsigned char, kHeaderSize> header = FrameHeader(type, uint32_t(w.Size()));
    head.assign(header.begin(), header.end());
    size_t first = 0;
    if (!pieces.empty() && pieces[0].size < kBorrowBytes) {
        head.insert(head.end(), pieces[0].data, pieces[0].data + pieces[0].size);
        first = 1;
    }
    if (!WriteAll(fd, head.data(), head.size(), deadline)) return false;
    for (size_t i = first; i < pieces.size(); ++i)
        if (!WriteAll(fd, pieces[i].data, pieces[i].size, deadline)) return false;
    return true;
}

// The response to a request: its code and result, or the code alone when the result has no wire
// form. The writer borrows the result's element blocks; `result` must outlive the sending.
void Response(Writer& w, HRESULT hr, const QrvxVariant* result, const ExportFunction& exportRef)
{
    w = Writer(true);
    w.I32(hr);
    HRESULT failed = SUCCEEDED(hr) ? DISP_E_BADVARTYPE : hr;
    if (result && w.Variant(*result, exportRef)) {
        if (w.Size() <= kMaxPayload) return;
        failed = E_OUTOFMEMORY;
    }
    w = Writer();
    w.I32(failed);
    Variant empty;
    w.Variant(empty, nullptr);
}

class Apartment;
thread_local std::shared_ptr<Apartment> t_apartment;

bool ExportRef(QrvxDispatch* object, ObjectRef& ref);
QrvxDispatch* ImportRef(const ObjectRef& ref);

class Apartment : public std::enable_shared_from_this<Apartment> {
public:
    ~Apartment() { Stop(); }

    bool Start(std::string* error)
    {
        if (listener_.Valid()) return true;
        if (!desktop::PrepareDesktopDirectory(error)) return false;
        static std::atomic<unsigned> counter{0};
        path_ = desktop::DesktopDirectory() + "/automation-" + std::to_string(getpid()) + "-" +
                std::to_string(counter++);
        sockaddr_un addr{};
        Fd folder;
        if (!desktop::SocketAddressOf(path_, &addr, &folder)) {
            if (error) *error = "the desktop folder's path is too long for a socket";
            return false;
        }
        unlink(path_.c_str());
        Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.Valid() || bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd.Get(), 64) != 0) {
            if (error) *error = std::string("cannot listen on ") + path_ + ": " + std::strerror(errno);
            return false;
        }
        wake_ = Fd(eventfd(0, EFD_CLOEXEC));
        if (!wake_.Valid()) return false;
        listener_ = std::move(fd);
        thread_ = std::thread([this] { AcceptLoop(); });
        return true;
    }

    const std::string& Path() const { return path_; }

    // One more reference of a peer to `object`: the object is kept (one reference of its own) while
    // any peer holds one.
    uint64_t Export(QrvxDispatch* object)
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto& [id, e] : exports_) {
            if (e.object == object) {
                ++e.peerRefs;
                return id;
            }
        }
        object->vtbl->AddRef(object);
        const uint64_t id = nextId_++;
        exports_[id] = {object, 1};
        return id;
    }

    void ReleaseExport(uint64_t id)
    {
        QrvxDispatch* drop = nullptr;
        {
            std::lock_guard<std::mutex> lock(lock_);
            const auto it = exports_.find(id);
            if (it == exports_.end()) return;
            if (--it->second.peerRefs == 0) {
                drop = it->second.object;
                exports_.erase(it);
            }
        }
        if (drop) drop->vtbl->Release(drop);
    }

    // The exported object `id` with a new reference for the caller; null when unknown.
    QrvxDispatch* Local(uint64_t id)
    {
        std::lock_guard<std::mutex> lock(lock_);
        const auto it = exports_.find(id);
        if (it == exports_.end()) return nullptr;
        it->second.object->vtbl->AddRef(it->second.object);
        return it->second.object;
    }

    void SetDispatcher(RemoteCallDispatcher dispatcher)
    {
        std::lock_guard<std::mutex> lock(lock_);
        dispatcher_ = std::move(dispatcher);
    }

    bool UsesQueue()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return !dispatcher_;
    }

    int RunQueued()
    {
        int ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(lock_);
                if (queue_.empty()) return ran;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
            ++ran;
        }
    }

    uint32_t AddClass(std::string_view progId, ClassObjectFunction create, std::string* error)
    {
        if (!Start(error)) return 0;
        auto window = desktop::Endpoint::Create(kServerTitlePrefix + std::string(progId), {}, {}, error);
        if (!window) return 0;
        window->SetChildText(kServerObjectsChild, path_);
        static std::atomic<uint32_t> cookies{1};
        const uint32_t cookie = cookies++;
        std::lock_guard<std::mutex> lock(lock_);
        classes_.push_back({cookie, std::string(progId), std::move(create), std::move(window)});
        return cookie;
    }

    bool RemoveClass(uint32_t cookie)
    {
        std::unique_ptr<desktop::Endpoint> window;
        {
            std::lock_guard<std::mutex> lock(lock_);
            for (auto it = classes_.begin(); it != classes_.end(); ++it) {
                if (it->cookie == cookie) {
                    window = std::move(it->window);
                    classes_.erase(it);
                    return true;
                }
            }
        }
        return false;
    }

private:
    struct Exported {
        QrvxDispatch* object = nullptr;
        uint64_t peerRefs = 0;
    };
    struct ServedClass {
        uint32_t cookie;
        std::string progId;
        ClassObjectFunction create;
        std::unique_ptr<desktop::Endpoint> window;
    };

    void Stop()
    {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            if (write(wake_.Get(), &one, sizeof one) < 0) {
                // An eventfd written once cannot be full.
            }
            thread_.join();
        }
        if (listener_.Valid()) unlink(path_.c_str());
        listener_.Reset();
        std::map<uint64_t, Exported> exports;
        std::vector<ServedClass> classes;
        {
            std::lock_guard<std::mutex> lock(lock_);
            exports.swap(exports_);
            classes.swap(classes_);
            queue_.clear();
        }
        for (auto& [id, e] : exports) e.object->vtbl->Release(e.object);
    }

    void Post(std::function<void()> task)
    {
        RemoteCallDispatcher dispatcher;
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (!dispatcher_) {
                queue_.push_back(std::move(task));
                return;
            }
            dispatcher = dispatcher_;
        }
        dispatcher(std::move(task));
    }

    // Receives the requests of all connections at once (an idle peer delays nobody else) and hands
    // each one to the apartment's thread; the response goes back on the request's connection.
    void AcceptLoop()
    {
        desktop::RequestProtocol protocol;
        protocol.headerSize = kHeaderSize;
        protocol.payloadLength = [](const unsigned char* header) -> std::optional<size_t> {
            FrameType type;
            const std::optional<uint32_t> length = CheckHeader(header, type);
            if (!length || type == FrameType::Response) return std::nullopt;
            return size_t(*length);
        };
        desktop::RequestServerOptions options;
        // Only programs of this user may call the objects.
        options.allowedUid = geteuid();
        options.requestTime = kRequestTime;
        std::weak_ptr<Apartment> weak = weak_from_this();
        options.handler = [this, weak](desktop::ServedRequest& served) {
            FrameType type;
            if (!CheckHeader(served.header.data(), type)) return;
            auto conn = std::make_shared<Fd>(std::move(served.connection));
            auto payload = std::make_shared<std::vector<unsigned char>>(std::move(served.payload));
            Post([weak, conn, type, payload] {
                const std::shared_ptr<Apartment> self = weak.lock();
                if (!self) return;
                Reply reply;
                self->Handle(type, *payload, reply);
                SendFrame(conn->Get(), FrameType::Response, reply.payload, Clock::now() + RemoteCallBound());
            });
        };
        desktop::ServeRequests(listener_.Get(), wake_.Get(), protocol, options);
    }

    // A response on its way: the payload may refer to the result's element blocks.
    struct Reply {
        Variant result;
        Writer payload;
    };

    // Runs one request on the apartment's thread and makes its response.
    void Handle(FrameType type, const std::vector<unsigned char>& payload, Reply& reply)
    {
        Writer& out = reply.payload;
        Reader r(payload.data(), payload.size());
        switch (type) {
        case FrameType::Create: {
            std::string progId;
            if (!r.String(progId, 256) || !r.AtEnd()) return Response(out, E_INVALIDARG, nullptr, nullptr);
            ClassObjectFunction create;
            {
                std::lock_guard<std::mutex> lock(lock_);
                for (const ServedClass& c : classes_)
                    if (c.progId.size() == progId.size() && strcasecmp(c.progId.c_str(), progId.c_str()) == 0)
                        create = c.create;
            }
            if (!create) return Response(out, REGDB_E_CLASSNOTREG, nullptr, nullptr);
            QrvxDispatch* object = nullptr;
            HRESULT hr = E_FAIL;
            try {
                hr = create(&object);
            } catch (...) {
                hr = E_FAIL;
            }
            if (FAILED(hr) || !object) {
                if (object) object->vtbl->Release(object);
                return Response(out, FAILED(hr) ? hr : E_FAIL, nullptr, nullptr);
            }
            reply.result.vt = VT_DISPATCH;
            reply.result.pdispVal = object;  // the variant takes the creation's reference
            return Response(out, S_OK, &reply.result, ExportRef);
        }
        case FrameType::Invoke: {
            uint64_t id = 0;
            int32_t dispid = 0;
            uint16_t flags = 0;
            uint32_t count = 0;
            if (!r.U64(id) || !r.I32(dispid) || !r.U16(flags) || !r.U32(count) || count > kMaxArguments)
                return Response(out, E_INVALIDARG, nullptr, nullptr);
            std::vector<Variant> args(count);
            for (Variant& a : args)
                if (!r.Variant(a, ImportRef)) return Response(out, E_INVALIDARG, nullptr, nullptr);
            if (!r.AtEnd()) return Response(out, E_INVALIDARG, nullptr, nullptr);
            QrvxDispatch* object = Local(id);
            if (!object) return Response(out, RPC_E_DISCONNECTED, nullptr, nullptr);
            const HRESULT hr = object->vtbl->Invoke(object, dispid, flags, args.data(), count, &reply.result);
            object->vtbl->Release(object);
            return Response(out, hr, &reply.result, ExportRef);
        }
        case FrameType::Release: {
            uint64_t id = 0;
            if (!r.U64(id) || !r.AtEnd()) return Response(out, E_INVALIDARG, nullptr, nullptr);
            ReleaseExport(id);
            return Response(out, S_OK, &reply.result, nullptr);
        }
        default:
            return Response(out, E_INVALIDARG, nullptr, nullptr);
        }
    }

    std::string path_;
    Fd listener_;
    Fd wake_;
    std::thread thread_;
    std::mutex lock_;
    std::map<uint64_t, Exported> exports_;
    uint64_t nextId_ = 1;
    std::deque<std::function<void()>> queue_;
    RemoteCallDispatcher dispatcher_;
    std::vector<ServedClass> classes_;
};

std::shared_ptr<Apartment> CurrentApartment(bool create)
{
    if (!t_apartment && create) t_apartment = std::make_shared<Apartment>();
    return t_apartment;
}

// Keeps the calling thread's own calls and messages flowing while it waits for a peer.
void PumpWhileWaiting()
{
    const std::shared_ptr<Apartment> apartment = CurrentApartment(false);
    if (apartment && apartment->UsesQueue())
        apartment->RunQueued();
    else
        desktop::PumpMessages();
}

// Reads a response frame before the deadline: its code, and its result into *result when given. The
// result's element blocks are read from the socket straight into their arrays.
HRESULT ReadResponse(int fd, QrvxVariant* result, Clock::time_point deadline)
{
    const auto failed = [&] { return Clock::now() >= deadline ? RPC_E_TIMEOUT : RPC_E_DISCONNECTED; };
    unsigned char header[kHeaderSize];
    if (!desktop::ReadFull(fd, header, sizeof header, deadline)) return failed();
    FrameType type;
    const std::optional<uint32_t> length = CheckHeader(header, type);
    if (!length || type != FrameType::Response) return RPC_E_DISCONNECTED;
    Reader r(*length, [fd, deadline](void* out, size_t size) { return desktop::ReadFull(fd, out, size, deadline); });
    int32_t hr = 0;
    Variant value;
    if (!r.I32(hr) || !r.Variant(value, ImportRef) || !r.AtEnd()) return failed();
    if (SUCCEEDED(hr) && result) {
        QrvxVariantClear(result);
        *result = value.Detach();
    }
    return hr;
}

// Sends one request to the apartment at `path` and waits for its response: its code, and its
// result into *result when given.
HRESULT Roundtrip(const std::string& path, FrameType type, const Writer& request, QrvxVariant* result)
{
    const Clock::time_point deadline = Clock::now() + RemoteCallBound();
    Fd fd;
    switch (desktop::ConnectEndpoint(path, &fd, deadline)) {
    case desktop::ConnectResult::Connected:
        break;
    case desktop::ConnectResult::Failed:
        // A server whose queue stayed full for the whole bound has not answered in time.
        if (Clock::now() >= deadline) return RPC_E_TIMEOUT;
        return RPC_E_DISCONNECTED;
    case desktop::ConnectResult::Dead:
        return RPC_E_DISCONNECTED;
    }
    if (!SendFrame(fd.Get(), type, request, deadline)) return RPC_E_TIMEOUT;
    for (;;) {
        pollfd p{fd.Get(), POLLIN, 0};
        const int n = poll(&p, 1, std::min(10, MillisecondsLeft(deadline)));
        if (n > 0) return ReadResponse(fd.Get(), result, deadline);
        if (n < 0 && errno != EINTR) return RPC_E_DISCONNECTED;
        if (Clock::now() >= deadline) return RPC_E_TIMEOUT;
        PumpWhileWaiting();
    }
}

// The live proxies and the apartment socket each one's calls go to.
std::mutex g_proxiesLock;
std::map<const QrvxDispatch*, std::string> g_proxies;

// An object of another program (or another apartment): calls travel to it.
class RemoteProxy : public DispatchObject {
public:
    explicit RemoteProxy(ObjectRef ref) : ref_(std::move(ref))
    {
        std::lock_guard<std::mutex> lock(g_proxiesLock);
        g_proxies[Dispatch()] = ref_.path;
    }
    const ObjectRef& Ref() const { return ref_; }

protected:
    ~RemoteProxy() override
    {
        {
            std::lock_guard<std::mutex> lock(g_proxiesLock);
            g_proxies.erase(Dispatch());
        }
        // The peer drops its reference; nobody waits for the answer.
        Writer w;
        w.U64(ref_.id);
        const std::vector<unsigned char> frame = Frame(FrameType::Release, w.Bytes());
        const Clock::time_point deadline = Clock::now() + kReleaseTime;
        Fd fd;
        if (desktop::ConnectEndpoint(ref_.path, &fd, deadline) == desktop::ConnectResult::Connected)
            WriteAll(fd.Get(), frame.data(), frame.size(), deadline);
    }

    HRESULT Invoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant& result) override
    {
        if (argCount > kMaxArguments) return DISP_E_BADPARAMCOUNT;
        Writer w(true);  // the arguments stay with the caller until the call returns
        w.U64(ref_.id);
        w.I32(dispid);
        w.U16(flags);
        w.U32(argCount);
        for (uint32_t i = 0; i < argCount; ++i)
            if (!w.Variant(args[i], ExportRef)) return DISP_E_BADVARTYPE;
        if (w.Size() > kMaxPayload) return E_INVALIDARG;
        return Roundtrip(ref_.path, FrameType::Invoke, w, &result);
    }

private:
    ObjectRef ref_;
};

bool ExportRef(QrvxDispatch* object, ObjectRef& ref)
{
    const std::shared_ptr<Apartment> apartment = CurrentApartment(true);
    if (!apartment->Start(nullptr)) return false;
    ref.path = apartment->Path();
    ref.id = apartment->Export(object);
    return true;
}

QrvxDispatch* ImportRef(const ObjectRef& ref)
{
    const std::shared_ptr<Apartment> apartment = CurrentApartment(false);
    if (apartment && ref.path == apartment->Path()) {
        // One of our own objects coming back: the object itself, and the peer's transfer reference
        // is dropped again.
        QrvxDispatch* object = apartment->Local(ref.id);
        if (object) apartment->ReleaseExport(ref.id);
        return object;
    }
    if (!InsideDesktopFolder(ref.path)) return nullptr;
    return (new RemoteProxy(ref))->Dispatch();
}

}  // namespace

void SetRemoteCallDispatcher(RemoteCallDispatcher dispatcher) { CurrentApartment(true)->SetDispatcher(std::move(dispatcher)); }

int PumpRemoteCalls()
{
    const std::shared_ptr<Apartment> apartment = CurrentApartment(false);
    return apartment ? apartment->RunQueued() : 0;
}

uint32_t ServeClassRemotely(std::string_view progId, ClassObjectFunction create, std::string* error)
{
    return CurrentApartment(true)->AddClass(progId, std::move(create), error);
}

bool StopServingClass(uint32_t cookie)
{
    const std::shared_ptr<Apartment> apartment = CurrentApartment(false);
    return apartment && apartment->RemoveClass(cookie);
}

HRESULT CreateRemoteObject(std::string_view progId, QrvxDispatch** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    bool unanswered = false;
    const std::optional<desktop::DesktopWindow> window =
        desktop::FindWindowByTitle(kServerTitlePrefix + std::string(progId), &unanswered);
    // A program that serves the class but does not answer (stopped, or hung) is a time-out, not a
    // class that nobody serves.
    if (!window) return unanswered ? RPC_E_TIMEOUT : REGDB_E_CLASSNOTREG;
    const std::optional<std::string> path = desktop::GetChildText(window->endpoint, kServerObjectsChild);
    if (!path || !InsideDesktopFolder(*path)) return RPC_E_DISCONNECTED;
    Writer w;
    w.String(std::string(progId));
    Variant result;
    const HRESULT hr = Roundtrip(*path, FrameType::Create, w, &result);
    if (FAILED(hr)) return hr;
    if (result.Type() != VT_DISPATCH || !result.pdispVal) return E_FAIL;
    *object = result.pdispVal;
    result.pdispVal = nullptr;  // the caller takes the reference
    result.vt = VT_EMPTY;
    return S_OK;
}

bool RemotePeerGone(QrvxDispatch* object)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_proxiesLock);
        const auto it = g_proxies.find(object);
        if (it == g_proxies.end()) return false;
        path = it->second;
    }
    // A program that ends removes its apartment's socket; one that was killed leaves the socket
    // behind with nobody listening on it. A stopped program's socket still takes connections (until
    // its queue is full, which reads as busy): it is not gone. The connection is closed unused.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    Fd fd;
    return desktop::TryConnectEndpoint(path, &fd) == desktop::ConnectAttempt::Dead;
}

void SetRemoteCallBound(std::chrono::milliseconds bound) { g_boundMs = bound.count(); }

std::chrono::milliseconds RemoteCallBound() { return std::chrono::milliseconds(g_boundMs.load()); }

void EndApartment() { t_apartment.reset(); }
