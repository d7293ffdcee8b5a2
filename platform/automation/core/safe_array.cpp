/*
 * Creates, copies, frees and queries one- and two-dimensional safe arrays. QrvxSafeArrayCreate
 * alone checks the kind, the dimension count, the bounds and the total size, and it allocates the
 * zero-filled element block; Copy and the MakeSafeArray helpers go through it. Destroy and Copy
 * handle VT_VARIANT elements one at a time through the variant functions, so each owned value is
 * released or duplicated.
 */
#include "platform/automation/core/safe_array.h"

#include "platform/automation/core/dispatch_abi.h"

#include <cstdlib>
#include <cstring>

#ifndef DISP_E_BADINDEX
#define DISP_E_BADINDEX ((HRESULT)0x8002000B)
#endif

// Sizes of the kinds an array may hold; 0 marks any other kind, and Create refuses that kind.
uint32_t SafeArrayElementSize(QrvxVarType vt)
{
    switch (vt) {
    case VT_I2:
        return 2;
    case VT_I4:
    case VT_R4:
        return 4;
    case VT_R8:
        return 8;
    case VT_VARIANT:
        return sizeof(QrvxVariant);
    default:
        return 0;
    }
}

uint64_t SafeArrayElementCount(const QrvxSafeArray* array)
{
    if (!array || array->cDims < 1 || array->cDims > 2) return 0;
    uint64_t n = array->rgsabound[0].cElements;
    if (array->cDims == 2) n *= array->rgsabound[1].cElements;
    return n;
}

extern "C" QrvxSafeArray* QrvxSafeArrayCreate(QrvxVarType vt, uint16_t cDims, const QrvxSafeArrayBound* bounds)
{
    const uint32_t size = SafeArrayElementSize(vt);
    if (!size || cDims < 1 || cDims > 2 || !bounds) return nullptr;
    uint64_t count = 1;
    for (uint16_t d = 0; d < cDims; ++d) {
        // Computed in 64 bits so the last index can be checked against int32: lower bound
        // INT32_MAX with 2 elements gives 2^31 and is refused, as is lower bound INT32_MIN with 0
        // elements.
        const int64_t upper = int64_t(bounds[d].lLbound) + int64_t(bounds[d].cElements) - 1;
        if (upper > INT32_MAX || upper < INT32_MIN) return nullptr;
        count *= bounds[d].cElements;
        // Checked after each dimension, before the next multiply: VT_R8 with 1000 x 2000 elements
        // is 16,000,000 bytes and passes under the 2^30-byte limit.
        if (count * size > kMaxSafeArrayBytes) return nullptr;
    }
    auto* array = static_cast<QrvxSafeArray*>(std::calloc(1, sizeof(QrvxSafeArray)));
    if (!array) return nullptr;
    array->cDims = cDims;
    array->vt = vt;
    array->cbElements = size;
    for (uint16_t d = 0; d < cDims; ++d) array->rgsabound[d] = bounds[d];
    // Zero bytes are an empty variant too (VT_EMPTY is 0).
    array->pvData = std::calloc(count ? count : 1, size);
    if (!array->pvData) {
        std::free(array);
        return nullptr;
    }
    return array;
}

extern "C" void QrvxSafeArrayDestroy(QrvxSafeArray* array)
{
    if (!array) return;
    // Elements are cleared only when the block really holds variants, judged by both kind and
    // element size; the other kinds own nothing.
    if (array->vt == VT_VARIANT && array->cbElements == sizeof(QrvxVariant) && array->pvData) {
        auto* v = static_cast<QrvxVariant*>(array->pvData);
        const uint64_t n = SafeArrayElementCount(array);
        for (uint64_t i = 0; i < n; ++i) QrvxVariantClear(&v[i]);
    }
    std::free(array->pvData);
    std::free(array);
}

extern "C" int32_t QrvxSafeArrayCopy(const QrvxSafeArray* src, QrvxSafeArray** dst)
{
    if (!dst) return E_POINTER;
    *dst = nullptr;
    if (!src) return E_INVALIDARG;
    if (src->cbElements != SafeArrayElementSize(src->vt)) return DISP_E_BADVARTYPE;
    QrvxSafeArray* copy = QrvxSafeArrayCreate(src->vt, src->cDims, src->rgsabound);
    // Any refusal by Create, including bad bounds, is reported as E_OUTOFMEMORY.
    if (!copy) return E_OUTOFMEMORY;
    const uint64_t n = SafeArrayElementCount(src);
    if (src->vt == VT_VARIANT) {
        const auto* from = static_cast<const QrvxVariant*>(src->pvData);
        auto* to = static_cast<QrvxVariant*>(copy->pvData);
        for (uint64_t i = 0; i < n; ++i) {
            const int32_t hr = QrvxVariantCopy(&to[i], &from[i]);
            if (hr != S_OK) {
                // Elements not yet copied are still zero (empty) from calloc, so destroying the
                // partial copy frees only what was already duplicated.
                QrvxSafeArrayDestroy(copy);
                return hr;
            }
        }
    } else if (n) {
        std::memcpy(copy->pvData, src->pvData, n * src->cbElements);
    }
    *dst = copy;
    return S_OK;
}

extern "C" int32_t QrvxSafeArrayGetLBound(const QrvxSafeArray* array, uint32_t dim, int32_t* bound)
{
    if (!array || !bound) return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims || dim > 2) return DISP_E_BADINDEX;
    *bound = array->rgsabound[dim - 1].lLbound;
    return S_OK;
}

extern "C" int32_t QrvxSafeArrayGetUBound(const QrvxSafeArray* array, uint32_t dim, int32_t* bound)
{
    if (!array || !bound) return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims || dim > 2) return DISP_E_BADINDEX;
    const QrvxSafeArrayBound& b = array->rgsabound[dim - 1];
    *bound = int32_t(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
    return S_OK;
}

SafeArrayPtr MakeSafeArray1D(QrvxVarType vt, uint32_t count, int32_t lower)
{
    const QrvxSafeArrayBound bound{count, lower};
    return SafeArrayPtr(QrvxSafeArrayCreate(vt, 1, &bound));
}

SafeArrayPtr MakeSafeArray2D(QrvxVarType vt, uint32_t count1, uint32_t count2, int32_t lower1, int32_t lower2)
{
    const QrvxSafeArrayBound bounds[2] = {{count1, lower1}, {count2, lower2}};
    return SafeArrayPtr(QrvxSafeArrayCreate(vt, 2, bounds));
}
