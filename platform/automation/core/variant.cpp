/*
 * Implements the C variant functions and the C++ Variant owner on top of them. QrvxVariantClear
 * and QrvxVariantCopy switch on the kind to free or duplicate what a variant owns: string bytes, a
 * dispatch reference or a safe array. Every Variant constructor and assignment reaches them, while
 * Init only resets without freeing. The conversions read the union member that matches vt and
 * refuse the kinds they do not cover.
 */
#include "platform/automation/core/variant.h"

#include "platform/automation/core/dispatch_abi.h"
#include "platform/automation/core/safe_array.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <utility>

extern "C" void QrvxVariantInit(QrvxVariant* v)
{
    // Zeroes every byte, including the reserved fields and the union, so a later Clear on the
    // result frees nothing.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

extern "C" void QrvxVariantClear(QrvxVariant* v)
{
    if (!v)
        return;
    switch (v->vt) {
    case VT_BSTR:
        std::free(v->bstrVal.text);
        break;
    case VT_DISPATCH:
        if (v->pdispVal)
            v->pdispVal->vtbl->Release(v->pdispVal);
        break;
    default:
        // Every array kind carries the VT_ARRAY flag, whatever its element kind; a null parray
        // goes to Destroy, which accepts null.
        if (v->vt & VT_ARRAY)
            QrvxSafeArrayDestroy(v->parray);
        break;
    }
    QrvxVariantInit(v);
}

extern "C" int32_t QrvxVariantSetString(QrvxVariant* v, const char* text, uint32_t length)
{
    // Cleared first, so on any failure below the variant is left empty rather than holding its old
    // value.
    QrvxVariantClear(v);
    if (length > kMaxVariantStringBytes || (length && !text))
        return E_INVALIDARG;
    // One extra byte holds the terminating zero; length 0 still allocates, so a string set here
    // always has non-null text.
    char* copy = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (!copy)
        return E_OUTOFMEMORY;
    if (length)
        std::memcpy(copy, text, length);
    copy[length] = '\0';
    v->vt = VT_BSTR;
    v->bstrVal.text = copy;
    v->bstrVal.length = length;
    return S_OK;
}

extern "C" int32_t QrvxVariantCopy(QrvxVariant* dst, const QrvxVariant* src)
{
    // Without this check, clearing dst would free the very value about to be copied.
    if (dst == src)
        return S_OK;
    QrvxVariantClear(dst);
    switch (src->vt) {
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
        *dst = *src;
        return S_OK;
    case VT_BSTR:
        return QrvxVariantSetString(dst, src->bstrVal.text, src->bstrVal.length);
    case VT_DISPATCH:
        *dst = *src;
        if (dst->pdispVal)
            dst->pdispVal->vtbl->AddRef(dst->pdispVal);
        return S_OK;
    default:
        // An array whose kind disagrees with its variant's is refused, not copied.
        if ((src->vt & VT_ARRAY) && (!src->parray || src->parray->vt == (src->vt & ~VT_ARRAY))) {
            QrvxSafeArray* copy = nullptr;
            // A null array is copied as a null array of the same kind.
            if (src->parray) {
                const int32_t hr = QrvxSafeArrayCopy(src->parray, &copy);
                if (hr != S_OK)
                    return hr;
            }
            dst->vt = src->vt;
            dst->parray = copy;
            return S_OK;
        }
        return DISP_E_BADVARTYPE;
    }
}

Variant::Variant(const Variant& other) : Variant(static_cast<const QrvxVariant&>(other)) {}

Variant::Variant(const QrvxVariant& other)
{
    QrvxVariantInit(this);
    // Init comes first because Copy clears dst, which must not read uninitialized bytes; a failed
    // copy leaves this variant empty.
    QrvxVariantCopy(this, &other);
}

Variant::Variant(Variant&& other) noexcept
{
    QrvxVariantInit(this);
    Attach(&other);
}

Variant& Variant::operator=(const Variant& other)
{
    if (this != &other)
        QrvxVariantCopy(this, &other);
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept
{
    if (this != &other)
        Attach(&other);
    return *this;
}

Variant Variant::I2(int16_t value)
{
    Variant v;
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}

Variant Variant::I4(int32_t value)
{
    Variant v;
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

Variant Variant::R4(float value)
{
    Variant v;
    v.vt = VT_R4;
    v.fltVal = value;
    return v;
}

Variant Variant::R8(double value)
{
    Variant v;
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

Variant Variant::Bool(bool value)
{
    Variant v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::String(std::string_view text)
{
    Variant v;
    // Longer text leaves the variant empty rather than failing.
    if (text.size() <= kMaxVariantStringBytes)
        QrvxVariantSetString(&v, text.data(), uint32_t(text.size()));
    return v;
}

Variant Variant::Dispatch(QrvxDispatch* object)
{
    Variant v;
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    if (object)
        object->vtbl->AddRef(object);
    return v;
}

Variant Variant::Array(QrvxSafeArray* array)
{
    Variant v;
    if (array) {
        // The variant takes ownership, and Destroy runs when the variant is cleared.
        v.vt = QrvxVarType(VT_ARRAY | array->vt);
        v.parray = array;
    }
    return v;
}

QrvxSafeArray* Variant::DetachArray() noexcept
{
    if (!IsArray())
        return nullptr;
    QrvxSafeArray* array = parray;
    // Init rather than Clear, so the array survives for the caller.
    QrvxVariantInit(this);
    return array;
}

namespace {

std::string FormatC(const char* format, double value)
{
    // Made once and reused; uselocale switches only this thread, so the decimal point is '.'
    // whatever the process locale is.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const locale_t previous = uselocale(c);
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    uselocale(previous);
    return text;
}

} // namespace

std::optional<std::string> Variant::ToText() const
{
    switch (vt) {
    case VT_EMPTY:
        return std::string();
    case VT_I2:
        return std::to_string(iVal);
    case VT_I4:
        return std::to_string(lVal);
    case VT_R4:
        return FormatC("%.7g", fltVal);
    case VT_R8:
        return FormatC("%.15g", dblVal);
    case VT_BOOL:
        return std::string(boolVal ? "True" : "False");
    case VT_BSTR:
        return std::string(StringView());
    default:
        return std::nullopt;
    }
}

std::string_view Variant::StringView() const
{
    if (vt != VT_BSTR || !bstrVal.text)
        return {};
    return std::string_view(bstrVal.text, bstrVal.length);
}

std::optional<int32_t> Variant::ToInt32() const
{
    double d;
    switch (vt) {
    case VT_I2:
        return iVal;
    case VT_I4:
        return lVal;
    case VT_BOOL:
        // VARIANT_TRUE is -1, so true converts to -1.
        return boolVal;
    case VT_R4:
        d = fltVal;
        break;
    case VT_R8:
        d = dblVal;
        break;
    default:
        return std::nullopt;
    }
    if (std::isnan(d))
        return std::nullopt;
    const double r = std::nearbyint(d); // the default rounding mode: half to even
    // The range is checked after rounding: 2.5 gives 2, 3.5 gives 4, and -2147483648.4 rounds to
    // -2147483648, which still fits.
    if (r < -2147483648.0 || r > 2147483647.0)
        return std::nullopt;
    return int32_t(r);
}

std::optional<double> Variant::ToDouble() const
{
    switch (vt) {
    case VT_I2:
        return iVal;
    case VT_I4:
        return lVal;
    case VT_BOOL:
        return boolVal;
    case VT_R4:
        return fltVal;
    case VT_R8:
        return dblVal;
    default:
        return std::nullopt;
    }
}

QrvxVariant Variant::Detach() noexcept
{
    // The bitwise copy moves ownership out, and Init then forgets the value here without freeing
    // it.
    QrvxVariant out = *static_cast<QrvxVariant*>(this);
    QrvxVariantInit(this);
    return out;
}

void Variant::Attach(QrvxVariant* src) noexcept
{
    // Whatever this variant held is freed first, and src is reset so the value has exactly one
    // owner.
    QrvxVariantClear(this);
    *static_cast<QrvxVariant*>(this) = *src;
    QrvxVariantInit(src);
}
