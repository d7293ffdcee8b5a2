/*
 * Implements both sides of event subscription over Invoke. The client helpers call a source's two
 * reserved members, and ConnectionPoints is what a source keeps to record its sinks for each IID
 * it offers. Incoming calls reach Advise and Unadvise through HandleInvoke, and Fire then calls
 * every sink listed for one IID. One mutex guards the connection list and the cookie counter. Each
 * listed sink holds one reference. Unadvise, Fire and Clear call or release sinks only after the
 * lock is dropped, because a sink's call or destruction may come back into this object.
 */
#include "platform/automation/core/connection_points.h"

#include "platform/automation/core/automation_error.h"

#include <algorithm>
#include <strings.h>
#include <utility>

namespace {

// IIDs compare without regard to case, as GUID texts do.
bool SameIid(std::string_view a, std::string_view b)
{
    // The sizes must match first, since strncasecmp stops at the shorter length; "{ab}" and "{AB}"
    // then compare equal, and "{ab}" and "{ab}x" do not.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

HRESULT ConnectionAdvise(QrvxDispatch* source, std::string_view iid, QrvxDispatch* sink, uint32_t* cookie)
{
    if (!source || !sink || !cookie) return E_POINTER;
    *cookie = 0;
    QrvxVariant args[2];
    QrvxVariantInit(&args[0]);
    QrvxVariantInit(&args[1]);
    QrvxVariantSetString(&args[0], iid.data(), uint32_t(iid.size()));
    // The AddRef gives args[1] a reference of its own because the argument is cleared after the
    // call; a source that keeps the sink takes its own reference, as ConnectionPoints::Advise
    // does.
    args[1].vt = VT_DISPATCH;
    args[1].pdispVal = sink;
    sink->vtbl->AddRef(sink);
    Variant result;
    const HRESULT hr = source->vtbl->Invoke(source, kDispidAdvise, DISPATCH_METHOD, args, 2, &result);
    QrvxVariantClear(&args[0]);
    QrvxVariantClear(&args[1]);
    if (FAILED(hr)) return hr;
    const std::optional<int32_t> value = result.ToInt32();
    // Cookie 0 means no connection, so a zero or non-integer result is a failure;
    // ConnectionPoints::Advise never hands out 0.
    if (!value || *value == 0) return CONNECT_E_CANNOTCONNECT;
    *cookie = uint32_t(*value);
    return S_OK;
}

HRESULT ConnectionUnadvise(QrvxDispatch* source, std::string_view iid, uint32_t cookie)
{
    if (!source) return E_POINTER;
    // The cookie travels as VT_I4; cookies from ConnectionPoints stay within 1..INT32_MAX, so the
    // cast keeps their value.
    Variant args[2] = {Variant::String(iid), Variant::I4(int32_t(cookie))};
    Variant result;
    return source->vtbl->Invoke(source, kDispidUnadvise, DISPATCH_METHOD, args, 2, &result);
}

ConnectionPoints::ConnectionPoints(std::vector<std::string> iids) : iids_(std::move(iids)) {}

ConnectionPoints::~ConnectionPoints() { Clear(); }

bool ConnectionPoints::Offers(std::string_view iid) const
{
    return std::any_of(iids_.begin(), iids_.end(), [&](const std::string& i) { return SameIid(i, iid); });
}

bool ConnectionPoints::HandleInvoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant& result,
                                    HRESULT& hr)
{
    // Returning false lets the owner's Invoke go on to its own members.
    if (dispid != kDispidAdvise && dispid != kDispidUnadvise) return false;
    if (!(flags & DISPATCH_METHOD)) {
        hr = DISP_E_MEMBERNOTFOUND;
    } else if (argCount != 2) {
        hr = DISP_E_BADPARAMCOUNT;
    } else if (args[0].Type() != VT_BSTR) {
        hr = DISP_E_TYPEMISMATCH;
    } else if (dispid == kDispidAdvise) {
        uint32_t cookie = 0;
        // A sink that is not a dispatch value gives CONNECT_E_CANNOTCONNECT rather than a type
        // mismatch.
        hr = args[1].Type() == VT_DISPATCH ? Advise(args[0].StringView(), args[1].DispatchValue(), &cookie)
                                           : CONNECT_E_CANNOTCONNECT;
        if (SUCCEEDED(hr)) result = Variant::I4(int32_t(cookie));
    } else {
        // Any argument that converts to a 32-bit integer is taken as the cookie.
        const std::optional<int32_t> cookie = args[1].ToInt32();
        hr = cookie ? Unadvise(args[0].StringView(), uint32_t(*cookie)) : DISP_E_TYPEMISMATCH;
    }
    return true;
}

HRESULT ConnectionPoints::Advise(std::string_view iid, QrvxDispatch* sink, uint32_t* cookie)
{
    if (!cookie) return E_POINTER;
    *cookie = 0;
    // An IID that is not offered is reported before a null sink is.
    if (!Offers(iid)) return CONNECT_E_NOCONNECTION;
    if (!sink) return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps cookies within 1..INT32_MAX so they fit VT_I4 and are never 0; after 2147483647 has
    // been handed out, nextCookie_ is 2147483648 and restarts at 1.
    if (nextCookie_ == 0 || nextCookie_ > uint32_t(INT32_MAX)) nextCookie_ = 1;
    sink->vtbl->AddRef(sink);
    // The IID is stored as the caller spelled it; later matches ignore case.
    connections_.push_back({std::string(iid), nextCookie_, sink});
    *cookie = nextCookie_++;
    return S_OK;
}

HRESULT ConnectionPoints::Unadvise(std::string_view iid, uint32_t cookie)
{
    QrvxDispatch* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Both the cookie and the IID must match, so a cookie given for one interface cannot end a
        // connection of another.
        const auto it = std::find_if(connections_.begin(), connections_.end(), [&](const Connection& c) {
            return c.cookie == cookie && SameIid(c.iid, iid);
        });
        if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
        sink = it->sink;
        connections_.erase(it);
    }
    sink->vtbl->Release(sink);  // outside the lock: the sink's destructor may call back
    return S_OK;
}

int ConnectionPoints::Fire(std::string_view iid, DISPID dispid, const std::vector<Variant>& args)
{
    // The sinks to call are taken (with a reference each) before any is called, so that a sink that
    // disconnects or connects during the call changes nothing in this round.
    std::vector<QrvxDispatch*> sinks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Connection& c : connections_) {
            if (!SameIid(c.iid, iid)) continue;
            c.sink->vtbl->AddRef(c.sink);
            sinks.push_back(c.sink);
        }
    }
    for (QrvxDispatch* sink : sinks) {
        // Each sink gets fresh copies, because a member may change its arguments.
        std::vector<Variant> copies(args);
        Variant result;
        // The call's result and code are ignored; a failing sink does not stop the others and
        // still counts in the return value.
        sink->vtbl->Invoke(sink, dispid, DISPATCH_METHOD, copies.data(), uint32_t(copies.size()), &result);
        sink->vtbl->Release(sink);
    }
    return int(sinks.size());
}

size_t ConnectionPoints::SinkCount(std::string_view iid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return size_t(std::count_if(connections_.begin(), connections_.end(),
                                [&](const Connection& c) { return SameIid(c.iid, iid); }));
}

void ConnectionPoints::Clear()
{
    std::vector<Connection> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap empties the list under the lock, and the releases then run without it.
        dropped.swap(connections_);
    }
    for (const Connection& c : dropped) c.sink->vtbl->Release(c.sink);
}
