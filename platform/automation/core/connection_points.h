// Connection points: how an automation object calls back the programs that subscribe to its events.
//
// A subscriber hands its event receiver (a dispatch object, the "sink") to the source object for
// one event interface, named by its IID text, and gets a cookie back; it gives the cookie back to
// end the subscription. The source holds a reference to each sink while it is connected and calls
// the sink's members by DISPID to fire an event.
//
// On the dispatch interface the subscription is two reserved members that every source answers:
// kDispidAdvise (method; the IID as a string and the sink as a dispatch value; result the cookie
// as VT_I4) and kDispidUnadvise (method; the IID and the cookie).
#pragma once

#include "platform/automation/core/dispatch_abi.h"
#include "platform/automation/core/variant.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

constexpr DISPID kDispidAdvise = -20001;
constexpr DISPID kDispidUnadvise = -20002;

// Client side. `source` is the object firing the events. ConnectionAdvise returns S_OK with a
// non-zero *cookie, or the failure (CONNECT_E_NOCONNECTION when the source has no such interface).
HRESULT ConnectionAdvise(QrvxDispatch* source, std::string_view iid, QrvxDispatch* sink, uint32_t* cookie);
// Ends the subscription of `cookie`; CONNECT_E_NOCONNECTION when there is none.
HRESULT ConnectionUnadvise(QrvxDispatch* source, std::string_view iid, uint32_t cookie);

// Source side: the connections of one object, for the event interfaces it offers.
class ConnectionPoints {
public:
    explicit ConnectionPoints(std::vector<std::string> iids);
    ~ConnectionPoints();
    ConnectionPoints(const ConnectionPoints&) = delete;
    ConnectionPoints& operator=(const ConnectionPoints&) = delete;

    // Answers the two reserved members; returns false (hr untouched) for any other DISPID.
    bool HandleInvoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant& result, HRESULT& hr);

    HRESULT Advise(std::string_view iid, QrvxDispatch* sink, uint32_t* cookie);
    HRESULT Unadvise(std::string_view iid, uint32_t cookie);

    // Calls method `dispid` with `args` on every sink connected for `iid`, in the order they were
    // connected; a sink may disconnect while it is called. Returns how many sinks were called.
    int Fire(std::string_view iid, DISPID dispid, const std::vector<Variant>& args);

    size_t SinkCount(std::string_view iid) const;
    // Drops every connection (releasing the sinks).
    void Clear();

private:
    struct Connection {
        std::string iid;
        uint32_t cookie;
        QrvxDispatch* sink;  // one reference held
    };
    bool Offers(std::string_view iid) const;

    std::vector<std::string> iids_;
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
    uint32_t nextCookie_ = 1;
};
