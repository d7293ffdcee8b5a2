// The Wexolan class and the library's entry points: class object, can-unload, self-registration,
// and the host's message pump.
#include "platform/automation/core/class_registry.h"
#include "platform/desktop/core/desktop_client.h"
#include "relay/camera_event_relay.h"
#include "relay/wexolan_typelib.h"

#include <atomic>
#include <cstring>
#include <new>
#include <optional>

namespace wexolan {

namespace {

// Live objects and outstanding class-object references: the library may be unloaded at zero.
std::atomic<long> g_locks{0};

// base must stay the first member. The QrvxDispatch* handed out is &relay->base, and AddRef and
// Release cast it straight back to Relay*. refs starts at 1 for the reference
// FactoryCreateInstance returns.
struct Relay {
    QrvxDispatch base;
    std::atomic<uint32_t> refs{1};
};

uint32_t RelayAddRef(QrvxDispatch* self)
{
    return ++reinterpret_cast<Relay*>(self)->refs;
}

uint32_t RelayRelease(QrvxDispatch* self)
{
    Relay* relay = reinterpret_cast<Relay*>(self);
    // left comes from the decrement itself, so the return reads nothing from a deleted object.
    const uint32_t left = --relay->refs;
    if (left == 0) {
        delete relay;
        // Drops the lock taken in FactoryCreateInstance, so DllCanUnloadNow counts this object
        // only while it lives.
        --g_locks;
    }
    return left;
}

bool IsGet(uint16_t flags)
{
    // Either bit is enough, so WantEvent can be invoked as a property or as a method.
    return flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD);
}

HRESULT LongArgument(const QrvxVariant& arg, int32_t* out)
{
    // If the variant does not convert, the result is DISP_E_TYPEMISMATCH and *out is not written.
    const std::optional<int32_t> value = static_cast<const Variant&>(arg).ToInt32();
    if (!value)
        return DISP_E_TYPEMISMATCH;
    *out = *value;
    return S_OK;
}

HRESULT RelayInvoke(QrvxDispatch*, DISPID dispid, uint16_t flags, QrvxVariant* args, uint32_t argCount,
                    QrvxVariant* result)
{
    // args may be null only when argCount is 0. This check comes before any element is indexed.
    if (argCount && !args)
        return E_POINTER;
    // Each member checks flags, then the argument count, then the argument types. So a call with
    // wrong flags gets DISP_E_MEMBERNOTFOUND whatever its count.
    switch (dispid) {
    case DISPID_NAME: {
        if (!(flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (argCount != 0)
            return DISP_E_BADPARAMCOUNT;
        // When result is null, the call still succeeds and nothing is written.
        if (result) {
            const std::string name = DisplayName();
            return QrvxVariantSetString(result, name.data(), uint32_t(name.size()));
        }
        return S_OK;
    }
    case DISPID_WANT_EVENT: {
        if (!IsGet(flags))
            return DISP_E_MEMBERNOTFOUND;
        if (argCount != 1)
            return DISP_E_BADPARAMCOUNT;
        int32_t which = 0;
        if (HRESULT hr = LongArgument(args[0], &which); FAILED(hr))
            return hr;
        if (result) {
            // The result is cleared first, so the value it held is not simply overwritten by the
            // long.
            QrvxVariantClear(result);
            result->vt = VT_I4;
            result->lVal = WantEvent(which);
        }
        return S_OK;
    }
    case DISPID_CAMERA_EVENT: {
        if (!(flags & DISPATCH_METHOD))
            return DISP_E_MEMBERNOTFOUND;
        if (argCount != 5)
            return DISP_E_BADPARAMCOUNT;
        int32_t which = 0, camera = 0;
        if (HRESULT hr = LongArgument(args[0], &which); FAILED(hr))
            return hr;
        if (HRESULT hr = LongArgument(args[1], &camera); FAILED(hr))
            return hr;
        // MyString, Param1 and Param2 are not used; no argument is changed.
        ForwardCameraEvent(which, camera);
        return S_OK;
    }
    case DISPID_SETTINGS:
        if (!(flags & DISPATCH_METHOD))
            return DISP_E_MEMBERNOTFOUND;
        // Settings takes no arguments and does nothing.
        return argCount == 0 ? S_OK : DISP_E_BADPARAMCOUNT;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// The version and the table size come first, then AddRef, Release and Invoke in that order.
const QrvxDispatchVtbl kRelayVtbl = {
    kDispatchAbiVersion, sizeof(QrvxDispatchVtbl), &RelayAddRef, &RelayRelease, &RelayInvoke,
};

// g_factory is a static object that is never freed. Its references count in the same g_locks as
// live relays.
uint32_t FactoryAddRef(QrvxClassFactory*)
{
    return uint32_t(++g_locks);
}

uint32_t FactoryRelease(QrvxClassFactory*)
{
    return uint32_t(--g_locks);
}

HRESULT FactoryCreateInstance(QrvxClassFactory*, QrvxDispatch** object)
{
    if (!object)
        return E_POINTER;
    // A failed allocation becomes E_OUTOFMEMORY rather than an exception.
    Relay* relay = new (std::nothrow) Relay;
    if (!relay) {
        *object = nullptr;
        return E_OUTOFMEMORY;
    }
    relay->base.vtbl = &kRelayVtbl;
    ++g_locks;
    *object = &relay->base;
    return S_OK;
}

const QrvxClassFactoryVtbl kFactoryVtbl = {
    kDispatchAbiVersion, sizeof(QrvxClassFactoryVtbl), &FactoryAddRef, &FactoryRelease, &FactoryCreateInstance,
};

QrvxClassFactory g_factory = {&kFactoryVtbl};

} // namespace

} // namespace wexolan

using namespace wexolan;

// *factory is nulled before the version and class checks, so every failure leaves it null. A wrong
// abiVersion returns QRVX_E_VERSION even when the class id matches.
extern "C" QRVX_EXPORT HRESULT DllGetClassObject(const char* clsid, uint32_t abiVersion, QrvxClassFactory** factory)
{
    if (!factory)
        return E_POINTER;
    *factory = nullptr;
    if (abiVersion != kDispatchAbiVersion)
        return QRVX_E_VERSION;
    if (!clsid || std::strcmp(clsid, kClassId) != 0)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The reference taken here is the one the caller's FactoryRelease balances.
    FactoryAddRef(&g_factory);
    *factory = &g_factory;
    return S_OK;
}

extern "C" QRVX_EXPORT HRESULT DllCanUnloadNow(void)
{
    // S_OK only when no relay is alive and no factory reference is outstanding.
    return g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" QRVX_EXPORT HRESULT DllRegisterServer(void)
{
    ClassRegistration reg;
    reg.progId = kProgId;
    reg.clsid = kClassId;
    // The path comes from this function's own address, so the file that is registered is the one
    // this code was loaded from.
    reg.library = ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    reg.version = kVersionText;
    reg.className = kClassName;
    reg.typeLibrary = kLibraryName;
    reg.typeLibraryId = kLibraryId;
    reg.interfaceName = kInterfaceName;
    reg.interfaceId = kInterfaceId;
    if (reg.library.empty())
        return SELFREG_E_CLASS;
    const HRESULT hr = RegisterClassEntry(reg);
    // Any failure from RegisterClassEntry is reported as SELFREG_E_CLASS.
    return SUCCEEDED(hr) ? S_OK : SELFREG_E_CLASS;
}

extern "C" QRVX_EXPORT HRESULT DllUnregisterServer(void)
{
    // The entry is removed by ProgID alone.
    const HRESULT hr = UnregisterClassEntry(kProgId);
    return SUCCEEDED(hr) ? S_OK : SELFREG_E_CLASS;
}

extern "C" QRVX_EXPORT void DllSetMessagePump(QrvxMessagePumpFn pump, void* context)
{
    // A null pump clears the hook.
    if (!pump) {
        desktop::SetMessagePumpHook(nullptr);
        return;
    }
    // Otherwise pump and context are captured by value, and context is passed to pump unchanged on
    // each call.
    desktop::SetMessagePumpHook([pump, context] { pump(context); });
}
