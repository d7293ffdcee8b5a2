/*
 * Binds the C dispatch table to the C++ DispatchObject. kVtbl's static functions cast the
 * QrvxDispatch* back to the object and forward to it. CallInvoke turns every exception into an
 * HRESULT and moves the value into the caller's result only on success.
 */
#include "platform/automation/core/dispatch_object.h"

#include "platform/automation/core/automation_error.h"

#include <new>

// One shared table for every DispatchObject, stamped with this build's interface version and table
// size.
const QrvxDispatchVtbl DispatchObject::kVtbl = {
    kDispatchAbiVersion, sizeof(QrvxDispatchVtbl), &DispatchObject::CallAddRef, &DispatchObject::CallRelease,
    &DispatchObject::CallInvoke,
};

DispatchObject::DispatchObject() { vtbl = &kVtbl; }

DispatchObject::~DispatchObject() = default;

uint32_t DispatchObject::AddRef() { return ++refs_; }

uint32_t DispatchObject::Release()
{
    // The decrement is atomic, so exactly one caller sees zero and deletes; deletion goes through
    // the virtual destructor.
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

uint32_t DispatchObject::CallAddRef(QrvxDispatch* self) { return static_cast<DispatchObject*>(self)->AddRef(); }

uint32_t DispatchObject::CallRelease(QrvxDispatch* self) { return static_cast<DispatchObject*>(self)->Release(); }

HRESULT DispatchObject::CallInvoke(QrvxDispatch* self, DISPID dispid, uint16_t flags, QrvxVariant* args,
                                   uint32_t argCount, QrvxVariant* result)
{
    // A null args is allowed only when argCount is zero.
    if (argCount && !args) return E_POINTER;
    Variant value;
    HRESULT hr;
    try {
        // Variant adds no data to QrvxVariant: the caller's arguments are used in place.
        hr = static_cast<DispatchObject*>(self)->Invoke(dispid, flags, static_cast<Variant*>(args), argCount, value);
    } catch (const AutomationError& e) {
        hr = e.Code();
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = DISP_E_EXCEPTION;
    }
    // On failure the caller's result is left untouched; on success anything already in it is
    // cleared before the value is moved in.
    if (SUCCEEDED(hr) && result) {
        QrvxVariantClear(result);
        *result = value.Detach();
    }
    return hr;
}

// flags is a bit mask: with allowed = PROPERTYGET|PROPERTYPUT, a METHOD call fails with
// DISP_E_MEMBERNOTFOUND.
void ExpectCall(uint16_t flags, uint16_t allowed, uint32_t argCount, uint32_t count)
{
    if (!(flags & allowed)) throw AutomationError(DISP_E_MEMBERNOTFOUND);
    if (argCount != count) throw AutomationError(DISP_E_BADPARAMCOUNT);
}
