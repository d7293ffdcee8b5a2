#include "platform/automation/core/variant.h"

#include "platform/automation/core/dispatch_abi.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

extern "C" void QrvxVariantInit(QrvxVariant* v)
{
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
    default:
        break;
    }
    QrvxVariantInit(v);
}

extern "C" int32_t QrvxVariantSetString(QrvxVariant* v, const char* text, uint32_t length)
{
    QrvxVariantClear(v);
    if (length > kMaxVariantStringBytes || (length && !text))
        return E_INVALIDARG;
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
    default:
        return DISP_E_BADVARTYPE;
    }
}

Variant::Variant(const Variant& other) : Variant(static_cast<const QrvxVariant&>(other)) {}

Variant::Variant(const QrvxVariant& other)
{
    QrvxVariantInit(this);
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
    if (text.size() <= kMaxVariantStringBytes)
        QrvxVariantSetString(&v, text.data(), uint32_t(text.size()));
    return v;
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
    QrvxVariant out = *static_cast<QrvxVariant*>(this);
    QrvxVariantInit(this);
    return out;
}

void Variant::Attach(QrvxVariant* src) noexcept
{
    QrvxVariantClear(this);
    *static_cast<QrvxVariant*>(this) = *src;
    QrvxVariantInit(src);
}
