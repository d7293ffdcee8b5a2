// The binary interface between a program and an in-process automation library (a plug-in loaded
// with dlopen). Everything here has C layout and C linkage, so a library built separately can
// serve objects to any program of the suite.
//
// An object exposes one dispatch table: reference counting and `Invoke`, which calls a member by its
// DISPID with variant arguments. There is no lookup by name; callers know the DISPIDs.
//
// A library exports four entry points (see the typedefs at the end): DllGetClassObject hands out the
// class object (a factory) of a CLSID, DllCanUnloadNow says whether it holds no live objects,
// DllRegisterServer and DllUnregisterServer add and remove its classes from the class registry;
// and may export DllSetMessagePump to be given the program's message pump.
//
// Interface versions: a program passes kDispatchAbiVersion to DllGetClassObject; a library that
// does not speak that version refuses with QRVX_E_VERSION. Every table starts with its own
// version and size, so later versions can append entries and older callers can tell.
#pragma once

#include "platform/automation/core/variant.h"

#include <cstdint>

#define QRVX_EXPORT __attribute__((visibility("default")))

extern "C" {

typedef int32_t HRESULT;
typedef int32_t DISPID;

// Result codes: the automation values, so a code means the same on both sides.
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000E)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define SELFREG_E_CLASS ((HRESULT)0x80040201)
// The library does not speak the caller's interface version.
#define QRVX_E_VERSION ((HRESULT)0x80040FF0)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// Kinds of an Invoke call (the automation flag values).
#define DISPATCH_METHOD ((uint16_t)1)
#define DISPATCH_PROPERTYGET ((uint16_t)2)
#define DISPATCH_PROPERTYPUT ((uint16_t)4)

typedef struct QrvxDispatch QrvxDispatch;

typedef struct QrvxDispatchVtbl {
    uint32_t abiVersion; // kDispatchAbiVersion of the library that made the table
    uint32_t size;       // sizeof the table as that library knows it
    uint32_t (*AddRef)(QrvxDispatch* self);
    uint32_t (*Release)(QrvxDispatch* self);
    // Calls member `dispid` as `flags` says. `args` holds `argCount` arguments in declaration order
    // (first parameter first); they are passed by reference, so the member may change them and the
    // caller clears them afterwards. `result` (may be null when the caller wants none) is empty on
    // entry and receives the member's value. Unknown members give DISP_E_MEMBERNOTFOUND.
    HRESULT (*Invoke)(QrvxDispatch* self, DISPID dispid, uint16_t flags, QrvxVariant* args,
                      uint32_t argCount, QrvxVariant* result);
} QrvxDispatchVtbl;

struct QrvxDispatch {
    const QrvxDispatchVtbl* vtbl;
};

typedef struct QrvxClassFactory QrvxClassFactory;

typedef struct QrvxClassFactoryVtbl {
    uint32_t abiVersion;
    uint32_t size;
    uint32_t (*AddRef)(QrvxClassFactory* self);
    uint32_t (*Release)(QrvxClassFactory* self);
    // Creates a new object of the factory's class with one reference held by the caller.
    HRESULT (*CreateInstance)(QrvxClassFactory* self, QrvxDispatch** object);
} QrvxClassFactoryVtbl;

struct QrvxClassFactory {
    const QrvxClassFactoryVtbl* vtbl;
};

// Entry points of an in-process library, looked up by these names with dlsym.
// `clsid` is the class's CLSID text as registered ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}").
typedef HRESULT (*DllGetClassObjectFn)(const char* clsid, uint32_t abiVersion, QrvxClassFactory** factory);
typedef HRESULT (*DllCanUnloadNowFn)(void);
typedef HRESULT (*DllRegisterServerFn)(void);
typedef HRESULT (*DllUnregisterServerFn)(void);

// Optional entry point: the program hands the library its message pump, which processes the
// calling thread's pending messages once. A library that waits on the program's thread (for a
// window of another program to answer) calls it so the program stays responsive. The class
// registry passes it to every library it loads that exports this name.
typedef void (*QrvxMessagePumpFn)(void* context);
typedef void (*DllSetMessagePumpFn)(QrvxMessagePumpFn pump, void* context);

} // extern "C"

constexpr uint32_t kDispatchAbiVersion = 1;
