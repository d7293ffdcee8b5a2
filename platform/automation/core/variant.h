// Automation variants: one tagged value of a small set of kinds, passed by members called by DISPID.
//
// `QrvxVariant` is the plain C layout that crosses a plug-in boundary (see dispatch_abi.h); `Variant`
// is the C++ owner of one, derived from it without adding data, so a `Variant*` can be handed to a
// C entry point as a `QrvxVariant*`. Every block a variant owns comes from malloc, so the library
// that made a value and the one that clears it need not be the same.
//
// Kinds use the automation type numbers, so more kinds (dispatch values, arrays) slot in by number:
// a new kind adds its member to the union and its cases to QrvxVariantClear / QrvxVariantCopy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" {

typedef uint16_t QrvxVarType;

enum : uint16_t {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_BOOL = 11,
    VT_VARIANT = 12,  // only as the element kind of an array
    VT_ARRAY = 0x2000, // flag: vt = VT_ARRAY | element kind, value in `parray`
};

typedef struct QrvxDispatch QrvxDispatch;    // dispatch_abi.h
typedef struct QrvxSafeArray QrvxSafeArray;  // safe_array.h

typedef int16_t VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// An owned string: UTF-8 bytes from malloc, `length` bytes followed by a terminating zero (the
// bytes themselves may hold zeros). A null `text` is the empty string.
typedef struct QrvxString {
    char* text;
    uint32_t length;
} QrvxString;

typedef struct QrvxVariant {
    QrvxVarType vt;
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t reserved3;
    union {
        int16_t iVal;         // VT_I2
        int32_t lVal;         // VT_I4
        float fltVal;         // VT_R4
        double dblVal;        // VT_R8
        VARIANT_BOOL boolVal; // VT_BOOL
        QrvxString bstrVal;   // VT_BSTR
        QrvxDispatch* pdispVal; // VT_DISPATCH: one reference held by the variant (may be null)
        QrvxSafeArray* parray;  // VT_ARRAY | kind: owned by the variant (may be null)
        void* byref;          // room for pointer kinds
        uint64_t raw[2];      // keeps the size fixed as kinds are added
    };
} QrvxVariant;

// Sets the variant to empty without looking at what it held.
void QrvxVariantInit(QrvxVariant* v);
// Frees what the variant owns and sets it to empty.
void QrvxVariantClear(QrvxVariant* v);
// Clears dst and makes it a deep copy of src. Returns 0, or a failure code (E_OUTOFMEMORY,
// DISP_E_BADVARTYPE) with dst left empty.
int32_t QrvxVariantCopy(QrvxVariant* dst, const QrvxVariant* src);
// Clears v and makes it a string holding a copy of `length` bytes of text.
int32_t QrvxVariantSetString(QrvxVariant* v, const char* text, uint32_t length);

} // extern "C"

static_assert(sizeof(QrvxVariant) == 24, "QrvxVariant layout is part of the plug-in interface");

// Longest string a variant holds (bytes); longer text is refused rather than allocated.
constexpr uint32_t kMaxVariantStringBytes = 16u * 1024u * 1024u;

class Variant : public QrvxVariant {
public:
    Variant() noexcept { QrvxVariantInit(this); }
    ~Variant() { QrvxVariantClear(this); }
    Variant(const Variant& other);
    explicit Variant(const QrvxVariant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;

    static Variant I2(int16_t value);
    static Variant I4(int32_t value);
    static Variant R4(float value);
    static Variant R8(double value);
    static Variant Bool(bool value);
    static Variant String(std::string_view text);
    // A dispatch value holding its own reference to `object` (AddRef); null gives a null dispatch.
    static Variant Dispatch(QrvxDispatch* object);
    // An array value that takes over `array` (kind VT_ARRAY | its element kind); null gives empty.
    static Variant Array(QrvxSafeArray* array);

    QrvxVarType Type() const { return vt; }
    bool IsEmpty() const { return vt == VT_EMPTY; }
    void Clear() { QrvxVariantClear(this); }

    // The text of a string variant; empty for every other kind.
    std::string_view StringView() const;

    // The object of a dispatch variant (no reference added); null for every other kind.
    QrvxDispatch* DispatchValue() const { return vt == VT_DISPATCH ? pdispVal : nullptr; }
    bool IsArray() const { return (vt & VT_ARRAY) != 0; }
    // The array of an array variant; null for every other kind.
    const QrvxSafeArray* ArrayValue() const { return IsArray() ? parray : nullptr; }
    // Takes the array out of an array variant (the caller destroys it); the variant becomes empty.
    // Null, and the variant unchanged, for every other kind.
    QrvxSafeArray* DetachArray() noexcept;

    // The value as text, as a string assignment from a variant gives it: empty for an empty
    // variant, decimal numbers ("%d"; "%.7g" and "%.15g" for R4 and R8, in the C locale), "True" or
    // "False", strings as they are. Empty (no text) for dispatch values and arrays.
    std::optional<std::string> ToText() const;

    // Numeric value as a 32-bit integer: I2, I4 and BOOL as they are; R4 and R8 rounded half to
    // even when in range. Empty for strings, other kinds, NaN and out-of-range values.
    std::optional<int32_t> ToInt32() const;
    // Numeric value as a double (I2, I4, R4, R8, BOOL); empty for other kinds.
    std::optional<double> ToDouble() const;

    // Hands the C value to the caller (who must clear it) and leaves this variant empty.
    QrvxVariant Detach() noexcept;
    // Takes ownership of src's value, leaving src empty.
    void Attach(QrvxVariant* src) noexcept;
};

static_assert(sizeof(Variant) == sizeof(QrvxVariant), "Variant adds no data to QrvxVariant");
