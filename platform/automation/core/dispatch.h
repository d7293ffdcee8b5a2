// The dispatch driver: the client side of an automation object. It holds one reference to an
// object, creates objects by ProgID through the class registry, and calls members by DISPID:
// property get and put and methods, with variant arguments and a result converted to the type the
// caller asks for. Failures are thrown as AutomationError.
#pragma once

#include "platform/automation/core/automation_error.h"
#include "platform/automation/core/dispatch_abi.h"
#include "platform/automation/core/variant.h"

#include <initializer_list>
#include <string_view>

class DispatchDriver {
public:
    DispatchDriver() = default;
    // Attaches `object`; with autoRelease the driver takes over one reference.
    explicit DispatchDriver(QrvxDispatch* object, bool autoRelease = true) { AttachDispatch(object, autoRelease); }
    ~DispatchDriver() { ReleaseDispatch(); }
    DispatchDriver(const DispatchDriver&) = delete;
    DispatchDriver& operator=(const DispatchDriver&) = delete;
    DispatchDriver(DispatchDriver&& other) noexcept;
    DispatchDriver& operator=(DispatchDriver&& other) noexcept;

    // Creates the object of progId and holds it: a class object of this program (class_objects.h),
    // else a library of the class registry, else a running program that serves the class
    // (remote_objects.h). False when that fails, with the
    // failure in *error when given; the driver is then empty.
    bool CreateDispatch(std::string_view progId, AutomationError* error = nullptr);
    // Releases what the driver holds and holds `object` instead.
    void AttachDispatch(QrvxDispatch* object, bool autoRelease = true);
    // Hands the object (and the driver's reference, if it had one) to the caller; the driver is empty.
    QrvxDispatch* DetachDispatch();
    // Drops the driver's reference (when it owns one); the driver is empty.
    void ReleaseDispatch();

    QrvxDispatch* Object() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Calls member `dispid` as `flags` says (DISPATCH_METHOD, DISPATCH_PROPERTYGET,
    // DISPATCH_PROPERTYPUT) with `args` in declaration order. The result is converted to
    // `resultType`: VT_EMPTY discards it, VT_VARIANT keeps it as it came. Throws AutomationError on
    // an empty driver (E_POINTER), a failed call (its code) or a result that does not convert.
    Variant InvokeHelper(DISPID dispid, uint16_t flags, QrvxVarType resultType,
                         std::initializer_list<Variant> args = {});
    Variant InvokeHelper(DISPID dispid, uint16_t flags, QrvxVarType resultType, const Variant* args, size_t argCount);

    Variant GetProperty(DISPID dispid, QrvxVarType type = VT_VARIANT)
    {
        return InvokeHelper(dispid, DISPATCH_PROPERTYGET, type);
    }
    void SetProperty(DISPID dispid, const Variant& value) { InvokeHelper(dispid, DISPATCH_PROPERTYPUT, VT_EMPTY, {value}); }

private:
    QrvxDispatch* object_ = nullptr;
    bool autoRelease_ = false;
};

// Converts `value` to `type` as a dispatch call's result is converted: numbers between the numeric
// kinds (rounded half to even into integers; out of range: DISP_E_OVERFLOW), numeric text in the C
// locale into numbers, empty into 0, "" or a null dispatch, anything into text that has one.
// VT_VARIANT keeps the value. Throws AutomationError (DISP_E_TYPEMISMATCH) when there is no conversion.
Variant ChangeType(const Variant& value, QrvxVarType type);
