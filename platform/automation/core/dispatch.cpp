/*
 * Implements DispatchDriver, which holds one QrvxDispatch pointer, either owned or borrowed, and
 * calls its members through Invoke. CreateDispatch tries this program's class objects first, then
 * the class registry, then a running server, and attaches the result as owned. InvokeHelper passes
 * copies of the arguments and throws AutomationError on a failed call. Its result is converted by
 * ChangeType, which uses ParseNumber, NumberOf and IntegerOf for text and numeric conversions.
 */
#include "platform/automation/core/dispatch.h"

#include "platform/automation/core/class_objects.h"
#include "platform/automation/core/class_registry.h"
#include "platform/automation/core/remote_objects.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <utility>
#include <vector>

// The moved-from driver is left empty and not owning, so its destructor releases nothing.
DispatchDriver::DispatchDriver(DispatchDriver&& other) noexcept
    : object_(std::exchange(other.object_, nullptr)), autoRelease_(std::exchange(other.autoRelease_, false))
{
}

DispatchDriver& DispatchDriver::operator=(DispatchDriver&& other) noexcept
{
    // Without this check, a self-move would release the object before taking it back.
    if (this != &other) {
        ReleaseDispatch();
        object_ = std::exchange(other.object_, nullptr);
        autoRelease_ = std::exchange(other.autoRelease_, false);
    }
    return *this;
}

bool DispatchDriver::CreateDispatch(std::string_view progId, AutomationError* error)
{
    ReleaseDispatch();
    QrvxDispatch* object = nullptr;
    HRESULT hr = S_OK;
    // When CreateFromClassObject returns true, its hr is the outcome; otherwise the registry is
    // tried, and then a remote server.
    if (!CreateFromClassObject(progId, &object, hr)) {
        hr = CreateObjectByProgId(progId, &object);
        // Not an in-process class: a program serving it may be running.
        if (hr == REGDB_E_CLASSNOTREG) hr = CreateRemoteObject(progId, &object);
    }
    // A success code with no object still counts as failure, reported as E_FAIL.
    if (FAILED(hr) || !object) {
        if (object) object->vtbl->Release(object);
        if (error) *error = AutomationError(FAILED(hr) ? hr : E_FAIL);
        return false;
    }
    AttachDispatch(object, true);
    return true;
}

void DispatchDriver::AttachDispatch(QrvxDispatch* object, bool autoRelease)
{
    ReleaseDispatch();
    object_ = object;
    autoRelease_ = autoRelease;
}

QrvxDispatch* DispatchDriver::DetachDispatch()
{
    // autoRelease_ is cleared, so the reference passes to the caller and the driver never releases
    // it.
    autoRelease_ = false;
    return std::exchange(object_, nullptr);
}

void DispatchDriver::ReleaseDispatch()
{
    QrvxDispatch* object = std::exchange(object_, nullptr);
    // A borrowed object (autoRelease_ false) is only forgotten.
    if (object && autoRelease_) object->vtbl->Release(object);
    autoRelease_ = false;
}

Variant DispatchDriver::InvokeHelper(DISPID dispid, uint16_t flags, QrvxVarType resultType,
                                     std::initializer_list<Variant> args)
{
    return InvokeHelper(dispid, flags, resultType, args.begin(), args.size());
}

Variant DispatchDriver::InvokeHelper(DISPID dispid, uint16_t flags, QrvxVarType resultType, const Variant* args,
                                     size_t argCount)
{
    if (!object_) throw AutomationError(E_POINTER);
    // The member may change its arguments: it gets copies.
    std::vector<Variant> copies(args, args + argCount);
    Variant result;
    const HRESULT hr = object_->vtbl->Invoke(object_, dispid, flags, copies.data(), uint32_t(copies.size()), &result);
    if (FAILED(hr)) throw AutomationError(hr);
    // VT_EMPTY discards any value the member returned.
    if (resultType == VT_EMPTY) return Variant();
    // A result of the asked kind is handed over as it is (an array is not copied).
    if (resultType == VT_VARIANT || resultType == result.Type()) return result;
    return ChangeType(result, resultType);
}

namespace {

// Whole text as a number in the C locale (blanks around it allowed); empty when it is not one.
bool ParseNumber(std::string_view text, double& value)
{
    // The C locale is made once, so '.' is the decimal point whatever locale the program uses;
    // "1.5" always parses as 1.5.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string s(text);
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    value = strtod_l(begin, &end, c);
    // Nothing was parsed, as for "" or "abc".
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0';
}

[[noreturn]] void Mismatch() { throw AutomationError(DISP_E_TYPEMISMATCH); }

double NumberOf(const Variant& value)
{
    // Empty counts as 0, so it converts to I4 0, to R8 0.0 and to Bool false.
    if (value.IsEmpty()) return 0;
    if (value.Type() == VT_BSTR) {
        double d = 0;
        if (!ParseNumber(value.StringView(), d)) Mismatch();
        return d;
    }
    const std::optional<double> d = value.ToDouble();
    if (!d) Mismatch();
    return *d;
}

// Rounded half to even, checked against [lo, hi].
int64_t IntegerOf(const Variant& value, int64_t lo, int64_t hi)
{
    switch (value.Type()) {
    // An I2 fits every range asked of it here: an I2 value never reaches this with an I2 target,
    // because ChangeType returns it unchanged.
    case VT_I2:
        return value.iVal;
    case VT_I4:
        // For example, 40000 as I4 asked as I2 gives DISP_E_OVERFLOW.
        if (value.lVal < lo || value.lVal > hi) throw AutomationError(DISP_E_OVERFLOW);
        return value.lVal;
    default:
        break;
    }
    const double d = NumberOf(value);
    // NaN compares false against both bounds, so it needs its own check.
    if (std::isnan(d)) throw AutomationError(DISP_E_OVERFLOW);
    // Under the default rounding mode, nearbyint rounds half to even: 2.5 becomes 2 and 3.5
    // becomes 4. Infinities then fail the range check.
    const double r = std::nearbyint(d);
    if (r < double(lo) || r > double(hi)) throw AutomationError(DISP_E_OVERFLOW);
    return int64_t(r);
}

} // namespace

Variant ChangeType(const Variant& value, QrvxVarType type)
{
    if (type == VT_VARIANT || type == value.Type()) return value;
    switch (type) {
    case VT_EMPTY:
        return Variant();
    case VT_I2:
        return Variant::I2(int16_t(IntegerOf(value, INT16_MIN, INT16_MAX)));
    case VT_I4:
        return Variant::I4(int32_t(IntegerOf(value, INT32_MIN, INT32_MAX)));
    case VT_R4: {
        const double d = NumberOf(value);
        // The limit is the largest finite float: 1e39 overflows, while infinities and NaN convert
        // as they are.
        if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) throw AutomationError(DISP_E_OVERFLOW);
        return Variant::R4(float(d));
    }
    case VT_R8:
        return Variant::R8(NumberOf(value));
    case VT_BOOL:
        // Any value other than 0 is true, NaN included; the text "0" is false.
        return Variant::Bool(NumberOf(value) != 0);
    case VT_BSTR: {
        const std::optional<std::string> text = value.ToText();
        if (!text) Mismatch();
        return Variant::String(*text);
    }
    case VT_DISPATCH:
        // Only empty converts to a null dispatch; Mismatch does not return, so other values fail
        // here.
        if (value.IsEmpty()) return Variant::Dispatch(nullptr);
        Mismatch();
    default:
        Mismatch();
    }
}
