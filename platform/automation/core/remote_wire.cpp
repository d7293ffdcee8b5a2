/*
 * Encodes and decodes the automation wire form. Writer appends numbers, strings and variants to
 * its byte vector; when borrowing, it leaves large array element blocks in place and records where
 * each belongs, so Pieces can give the sender an ordered gather list. Reader takes bytes from one
 * memory block or from a source callback, and keeps in left_ what the frame still holds so that
 * every length is checked before anything is allocated. Writer::Variant and Reader::Variant
 * recurse for VARIANT arrays up to kMaxWireDepth. FrameHeader, Frame and CheckHeader build and
 * check the 12-byte header around a payload.
 */
#include "platform/automation/core/remote_wire.h"

#include "platform/automation/core/dispatch_abi.h"
#include "platform/automation/core/safe_array.h"

#include <algorithm>
#include <cstring>

// Numbers are copied in host order, so this assertion is what makes them little-endian on the
// wire.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire form is written in host order");

namespace automation_wire {

void Writer::Put(const void* data, size_t size)
{
    const auto* b = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), b, b + size);
}

std::vector<Writer::Piece> Writer::Pieces() const
{
    std::vector<Piece> pieces;
    size_t from = 0;
    // Each borrowed block follows the writer's own bytes up to its offset. For example, 20 own
    // bytes, a 70000-byte block recorded at 20, then 8 more own bytes give the pieces 0..20, the
    // block, and 20..28. The b.at > from test avoids an empty run between two blocks recorded at
    // the same offset.
    for (const Borrowed& b : borrowed_) {
        if (b.at > from) pieces.push_back({bytes_.data() + from, b.at - from});
        pieces.push_back(b.block);
        from = b.at;
    }
    if (bytes_.size() > from) pieces.push_back({bytes_.data() + from, bytes_.size() - from});
    return pieces;
}

void Writer::String(const std::string& s)
{
    U32(uint32_t(s.size()));
    Put(s.data(), s.size());
}

bool Writer::Variant(const QrvxVariant& v, const ExportFunction& exportRef, int depth)
{
    // The kind is written before the value is checked, so when this returns false the bytes
    // written so far are incomplete.
    U16(v.vt);
    switch (v.vt) {
    case VT_EMPTY:
        return true;
    case VT_I2:
    case VT_BOOL:
        Put(&v.iVal, 2);
        return true;
    case VT_I4:
        Put(&v.lVal, 4);
        return true;
    case VT_R4:
        Put(&v.fltVal, 4);
        return true;
    case VT_R8:
        Put(&v.dblVal, 8);
        return true;
    case VT_BSTR:
        U32(v.bstrVal.length);
        if (v.bstrVal.length) Put(v.bstrVal.text, v.bstrVal.length);
        return true;
    case VT_DISPATCH: {
        if (!v.pdispVal) {
            bytes_.push_back(0);
            return true;
        }
        ObjectRef ref;
        // Without an export function, any non-null object makes the whole value fail.
        if (!exportRef || !exportRef(v.pdispVal, ref)) return false;
        bytes_.push_back(1);
        String(ref.path);
        U64(ref.id);
        return true;
    }
    default:
        break;
    }
    // Any kind other than the scalars above must be an array, and the depth test keeps nesting
    // within the limit the reader enforces.
    if (!(v.vt & VT_ARRAY) || depth >= kMaxWireDepth) return false;
    const QrvxSafeArray* a = v.parray;
    // The block is sent raw and the reader allocates by the table element size, so a mismatched
    // kind or cbElements is refused.
    if (!a || a->vt != (v.vt & ~VT_ARRAY) || a->cDims < 1 || a->cDims > 2 || a->cbElements != SafeArrayElementSize(a->vt))
        return false;
    U16(a->cDims);
    for (uint16_t d = 0; d < a->cDims; ++d) {
        U32(a->rgsabound[d].cElements);
        I32(a->rgsabound[d].lLbound);
    }
    const uint64_t n = SafeArrayElementCount(a);
    if (a->vt == VT_VARIANT) {
        const auto* e = static_cast<const QrvxVariant*>(a->pvData);
        for (uint64_t i = 0; i < n; ++i)
            if (!Variant(e[i], exportRef, depth + 1)) return false;
    } else if (n) {
        const size_t size = size_t(n * a->cbElements);
        // A block of 64 KiB or more is recorded at the current offset instead of copied; the
        // writer's own bytes continue from that offset, and Pieces splices the block back in.
        if (borrow_ && size >= kBorrowBytes) {
            borrowed_.push_back({bytes_.size(), {static_cast<const unsigned char*>(a->pvData), size}});
            borrowedBytes_ += size;
        } else {
            Put(a->pvData, size);
        }
    }
    return true;
}

bool Reader::Fail()
{
    // With left_ at zero, every later Get of one byte or more fails before calling the source, so
    // nothing more is read after a failure.
    p_ = nullptr;
    avail_ = left_ = 0;
    return false;
}

bool Reader::Get(void* out, size_t size)
{
    // left_ covers the whole frame, so a request past its end fails without touching the source.
    if (size > left_) return false;
    auto* to = static_cast<unsigned char*>(out);
    const size_t have = std::min(size, avail_);
    if (have) std::memcpy(to, p_, have);
    p_ += have;
    avail_ -= have;
    left_ -= have;
    to += have;
    size -= have;
    if (!size) return true;
    // Only a reader with a source gets here: its buffer is empty.
    if (size >= kBorrowBytes) {
        if (!source_(to, size)) return Fail();
        left_ -= size;
        return true;
    }
    constexpr size_t kBufferBytes = size_t(64) << 10;
    buffer_.resize(kBufferBytes);
    // A refill never asks the source for more than the frame still holds. For example, with 100
    // bytes left, fill is 100. Because size is below kBorrowBytes and at most left_, the recursive
    // call is met from the new buffer.
    const size_t fill = std::min(kBufferBytes, left_);
    if (!source_(buffer_.data(), fill)) return Fail();
    p_ = buffer_.data();
    avail_ = fill;
    return Get(to, size);
}

bool Reader::String(std::string& s, size_t maxBytes)
{
    uint32_t n = 0;
    // The length is checked against the remaining bytes before resize, so a forged length cannot
    // force a large allocation.
    if (!U32(n) || n > maxBytes || n > left_) return false;
    s.resize(n);
    return Get(s.data(), n);
}

bool Reader::Variant(QrvxVariant& out, const ImportFunction& importRef, int depth)
{
    QrvxVariantClear(&out);
    uint16_t vt = 0;
    if (!U16(vt)) return false;
    switch (vt) {
    case VT_EMPTY:
        return true;
    case VT_I2:
    case VT_BOOL:
        if (!Get(&out.iVal, 2)) return false;
        out.vt = vt;
        return true;
    case VT_I4:
        if (!Get(&out.lVal, 4)) return false;
        out.vt = vt;
        return true;
    case VT_R4:
        if (!Get(&out.fltVal, 4)) return false;
        out.vt = vt;
        return true;
    case VT_R8:
        if (!Get(&out.dblVal, 8)) return false;
        out.vt = vt;
        return true;
    case VT_BSTR: {
        uint32_t n = 0;
        std::string text;
        if (!U32(n) || n > kMaxVariantStringBytes || n > left_) return false;
        text.resize(n);
        return Get(text.data(), n) && QrvxVariantSetString(&out, text.data(), n) == 0;
    }
    case VT_DISPATCH: {
        unsigned char present = 0;
        // Any presence byte other than 0 or 1 is malformed.
        if (!Get(&present, 1) || present > 1) return false;
        QrvxDispatch* object = nullptr;
        if (present) {
            ObjectRef ref;
            if (!String(ref.path, kMaxPathBytes) || !U64(ref.id) || !importRef) return false;
            object = importRef(ref);
            if (!object) return false;
        }
        out.vt = VT_DISPATCH;
        out.pdispVal = object;
        return true;
    }
    default:
        break;
    }
    const QrvxVarType kind = QrvxVarType(vt & ~VT_ARRAY);
    // An element size of zero marks an element kind without a wire form.
    if (!(vt & VT_ARRAY) || depth >= kMaxWireDepth || !SafeArrayElementSize(kind)) return false;
    uint16_t dims = 0;
    if (!U16(dims) || dims < 1 || dims > 2) return false;
    QrvxSafeArrayBound bounds[2] = {};
    uint64_t n = 1;
    for (uint16_t d = 0; d < dims; ++d) {
        if (!U32(bounds[d].cElements) || !I32(bounds[d].lLbound)) return false;
        n *= bounds[d].cElements;
    }
    // Each element takes at least two bytes on the wire: a count beyond the bytes the frame still
    // holds is refused before anything is allocated. A block that fits is read straight into the
    // array, so its pages are touched only as its bytes arrive.
    const uint64_t minBytes = kind == VT_VARIANT ? 2 : SafeArrayElementSize(kind);
    // For example, with 1000 bytes left and R8 elements, at most 125 elements are accepted.
    // Dividing instead of multiplying keeps the check free of overflow.
    if (n > left_ / minBytes) return false;
    SafeArrayPtr array(QrvxSafeArrayCreate(kind, dims, bounds));
    if (!array) return false;
    if (kind == VT_VARIANT) {
        auto* e = static_cast<QrvxVariant*>(array->pvData);
        for (uint64_t i = 0; i < n; ++i)
            if (!Variant(e[i], importRef, depth + 1)) return false;
    } else if (n && !Get(array->pvData, size_t(n * array->cbElements))) {
        return false;
    }
    out.vt = vt;
    out.parray = array.release();
    return true;
}

std::array<unsigned char, kHeaderSize> FrameHeader(FrameType type, uint32_t length)
{
    std::array<unsigned char, kHeaderSize> header;
    const uint16_t version = kVersion, t = uint16_t(type);
    // The layout is magic at offset 0, version at 4, type at 6 and length at 8.
    std::memcpy(header.data(), &kMagic, 4);
    std::memcpy(header.data() + 4, &version, 2);
    std::memcpy(header.data() + 6, &t, 2);
    std::memcpy(header.data() + 8, &length, 4);
    return header;
}

std::vector<unsigned char> Frame(FrameType type, const std::vector<unsigned char>& payload)
{
    const std::array<unsigned char, kHeaderSize> header = FrameHeader(type, uint32_t(payload.size()));
    std::vector<unsigned char> bytes;
    bytes.reserve(kHeaderSize + payload.size());
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::optional<uint32_t> CheckHeader(const unsigned char header[kHeaderSize], FrameType& type)
{
    // The header is exactly 12 bytes, so all four reads succeed and need no check.
    Reader r(header, kHeaderSize);
    uint32_t magic = 0, length = 0;
    uint16_t version = 0, t = 0;
    r.U32(magic);
    r.U16(version);
    r.U16(t);
    r.U32(length);
    // Only types 1 to 4 are accepted, and a length above kMaxPayload is refused before any payload
    // is read.
    if (magic != kMagic || version != kVersion || t < 1 || t > 4 || length > kMaxPayload) return std::nullopt;
    type = FrameType(t);
    return length;
}

}  // namespace automation_wire
