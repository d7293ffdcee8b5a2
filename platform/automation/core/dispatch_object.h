// The server side of an automation object in C++: reference counting, and one virtual Invoke that
// receives each call by DISPID. In-process libraries, the programs' event receivers and test
// objects derive from it and hand out the object as a QrvxDispatch*.
#pragma once

#include "platform/automation/core/dispatch_abi.h"
#include "platform/automation/core/variant.h"

#include <atomic>
#include <cstdint>

class DispatchObject : public QrvxDispatch {
public:
    DispatchObject();
    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;

    // The object starts with one reference, held by its creator. The last Release deletes it.
    uint32_t AddRef();
    uint32_t Release();
    QrvxDispatch* Dispatch() { return this; }

protected:
    virtual ~DispatchObject();

    // One call: `args` in declaration order (argCount of them), `result` empty on entry. Returns
    // S_OK or a failure code; an AutomationError thrown here returns its code, any other exception
    // DISP_E_EXCEPTION (E_OUTOFMEMORY for std::bad_alloc): nothing is thrown across the interface.
    virtual HRESULT Invoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant& result) = 0;

private:
    static uint32_t CallAddRef(QrvxDispatch* self);
    static uint32_t CallRelease(QrvxDispatch* self);
    static HRESULT CallInvoke(QrvxDispatch* self, DISPID dispid, uint16_t flags, QrvxVariant* args,
                              uint32_t argCount, QrvxVariant* result);
    static const QrvxDispatchVtbl kVtbl;

    std::atomic<uint32_t> refs_{1};
};

// Checks of a member's call, for Invoke implementations: the kind is one of `allowed` (flags) and
// the argument count is `count`. Throw AutomationError (DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT).
void ExpectCall(uint16_t flags, uint16_t allowed, uint32_t argCount, uint32_t count);
