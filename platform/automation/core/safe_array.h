// Safe arrays: one- or two-dimensional arrays of automation values with their bounds, as variants
// carry them (VT_ARRAY | element kind). The layout is plain C so that an array can cross a plug-in
// boundary; the element block comes from malloc.
//
// Elements are stored with the first dimension varying fastest: element (i, j) of a two-dimensional
// array is at (i - lower bound 1) + (j - lower bound 2) x count of dimension 1. rgsabound[0]
// describes dimension 1.
#pragma once

#include "platform/automation/core/variant.h"

#include <cstdint>
#include <memory>

extern "C" {

typedef struct QrvxSafeArrayBound {
    uint32_t cElements;  // number of elements of the dimension
    int32_t lLbound;     // its lower bound
} QrvxSafeArrayBound;

struct QrvxSafeArray {
    uint16_t cDims;        // 1 or 2
    QrvxVarType vt;        // element kind: VT_I2, VT_I4, VT_R4, VT_R8 or VT_VARIANT
    uint32_t cbElements;   // bytes per element
    void* pvData;          // the elements (VT_VARIANT: QrvxVariant values owned by the array)
    QrvxSafeArrayBound rgsabound[2];
};

// Creates an array of `cDims` (1 or 2) dimensions filled with zeros (empty variants). Null when the
// kind or a bound is unusable, when an upper bound would not fit 32 bits, or when the elements would
// take more than kMaxSafeArrayBytes.
QrvxSafeArray* QrvxSafeArrayCreate(QrvxVarType vt, uint16_t cDims, const QrvxSafeArrayBound* bounds);
// Frees the array and everything its elements own. Null is accepted.
void QrvxSafeArrayDestroy(QrvxSafeArray* array);
// Makes *dst a deep copy of src. Returns 0 or a failure code (*dst null).
int32_t QrvxSafeArrayCopy(const QrvxSafeArray* src, QrvxSafeArray** dst);
// Bounds of dimension `dim` (1-based). DISP_E_BADINDEX for a dimension the array does not have.
int32_t QrvxSafeArrayGetLBound(const QrvxSafeArray* array, uint32_t dim, int32_t* bound);
int32_t QrvxSafeArrayGetUBound(const QrvxSafeArray* array, uint32_t dim, int32_t* bound);

} // extern "C"

// Largest element block an array may have (bytes).
constexpr uint64_t kMaxSafeArrayBytes = uint64_t(1) << 30;

// Bytes per element of a kind that arrays hold; 0 for other kinds.
uint32_t SafeArrayElementSize(QrvxVarType vt);
// Number of elements of all dimensions (64-bit, so it cannot overflow).
uint64_t SafeArrayElementCount(const QrvxSafeArray* array);

struct SafeArrayDestroy {
    void operator()(QrvxSafeArray* array) const { QrvxSafeArrayDestroy(array); }
};
using SafeArrayPtr = std::unique_ptr<QrvxSafeArray, SafeArrayDestroy>;

// Convenience forms of QrvxSafeArrayCreate.
SafeArrayPtr MakeSafeArray1D(QrvxVarType vt, uint32_t count, int32_t lower = 0);
SafeArrayPtr MakeSafeArray2D(QrvxVarType vt, uint32_t count1, uint32_t count2, int32_t lower1 = 0, int32_t lower2 = 0);

// The elements as an array of T (T must match the element kind and size; checked by the caller).
template <class T>
T* SafeArrayData(QrvxSafeArray* array)
{
    return static_cast<T*>(array->pvData);
}
template <class T>
const T* SafeArrayData(const QrvxSafeArray* array)
{
    return static_cast<const T*>(array->pvData);
}
