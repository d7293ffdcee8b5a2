// The wire form of automation calls between programs: frames of a fixed 12-byte header and a
// payload, and variants encoded inside them. Every number is little-endian; an object crosses as a
// reference (its server's socket path and an object id), never as an address. Decoding checks every
// length against the bytes the frame still holds and the variant and array limits, so a malformed
// frame from another program is refused, never read past its end. An array's element block is one
// run of bytes: it goes from the array to the socket and from the socket into the array unchanged.
//
//   header: magic "QAUT" (u32 0x54554151), version (u16 1), frame type (u16), payload length (u32)
//   Create   payload: ProgID (string)
//   Invoke   payload: object id (u64), DISPID (i32), flags (u16), argument count (u32), arguments
//   Release  payload: object id (u64)
//   Response payload: result code (i32), result (variant)
//   string:  length (u32), bytes
//   variant: kind (u16), then I2 i16, I4 i32, R4 f32, R8 f64, BOOL i16, BSTR string,
//            DISPATCH u8 (0 null, 1 reference: path string, object id u64),
//            ARRAY|kind: dimensions (u16, 1 or 2), per dimension count (u32) and lower bound (i32),
//            then the elements (VARIANT elements as variants, nested at most kMaxWireDepth deep)
#pragma once

#include "platform/automation/core/variant.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace automation_wire {

constexpr uint32_t kMagic = 0x54554151;
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 12;
// Largest payload: the largest array plus room for the call around it.
constexpr uint64_t kMaxPayload = (uint64_t(1) << 30) + (uint64_t(1) << 20);
constexpr int kMaxWireDepth = 3;
constexpr size_t kMaxPathBytes = 4096;
constexpr uint32_t kMaxArguments = 64;

enum class FrameType : uint16_t { Create = 1, Invoke = 2, Release = 3, Response = 4 };

struct ObjectRef {
    std::string path;  // socket of the program that serves the object
    uint64_t id = 0;
};

// Turns a local object into a reference for the peer (adding whatever the peer's reference needs);
// false when it cannot be exported.
using ExportFunction = std::function<bool(QrvxDispatch* object, ObjectRef& ref)>;
// Turns a reference from the peer into an object with one reference for the caller; null when the
// reference is unusable.
using ImportFunction = std::function<QrvxDispatch*(const ObjectRef& ref)>;

class Writer {
public:
    // A borrowing writer refers to element blocks of kBorrowBytes or more instead of copying them:
    // they must stay unchanged until its pieces have been sent.
    explicit Writer(bool borrowBlocks = false) : borrow_(borrowBlocks) {}
    void U16(uint16_t v) { Put(&v, 2); }
    void U32(uint32_t v) { Put(&v, 4); }
    void I32(int32_t v) { Put(&v, 4); }
    void U64(uint64_t v) { Put(&v, 8); }
    void String(const std::string& s);
    // False when the value holds an object that cannot be exported or a kind without a wire form.
    bool Variant(const QrvxVariant& v, const ExportFunction& exportRef, int depth = 0);
    // The bytes written (all of them when nothing was borrowed).
    std::vector<unsigned char>& Bytes() { return bytes_; }
    // Bytes in all, borrowed blocks included.
    uint64_t Size() const { return bytes_.size() + borrowedBytes_; }

    struct Piece {
        const unsigned char* data;
        size_t size;
    };
    // The bytes in order: runs of the writer's own bytes and the borrowed blocks between them.
    std::vector<Piece> Pieces() const;

    void Put(const void* data, size_t size);

private:
    struct Borrowed {
        size_t at;  // offset in bytes_ where the block belongs
        Piece block;
    };
    bool borrow_;
    std::vector<unsigned char> bytes_;
    std::vector<Borrowed> borrowed_;
    uint64_t borrowedBytes_ = 0;
};

constexpr size_t kBorrowBytes = size_t(64) << 10;

class Reader {
public:
    Reader(const unsigned char* data, size_t size) : p_(data), avail_(size), left_(size) {}
    // Fills exactly `size` bytes at `out`; false when they cannot be had.
    using Source = std::function<bool(void* out, size_t size)>;
    // Reads `size` bytes in all from `source` as decoding needs them: small items through a buffer
    // of its own, large blocks straight into their place. After a failed read nothing more is read.
    Reader(size_t size, Source source) : p_(nullptr), avail_(0), left_(size), source_(std::move(source)) {}
    bool U16(uint16_t& v) { return Get(&v, 2); }
    bool U32(uint32_t& v) { return Get(&v, 4); }
    bool I32(int32_t& v) { return Get(&v, 4); }
    bool U64(uint64_t& v) { return Get(&v, 8); }
    bool String(std::string& s, size_t maxBytes);
    // Decodes a variant into `out` (cleared first); false (out empty) when malformed.
    bool Variant(QrvxVariant& out, const ImportFunction& importRef, int depth = 0);
    bool AtEnd() const { return left_ == 0; }

    bool Get(void* out, size_t size);

private:
    bool Fail();

    const unsigned char* p_;
    size_t avail_;  // bytes at p_
    size_t left_;   // bytes not yet taken, those at p_ included
    Source source_;
    std::vector<unsigned char> buffer_;
};

// A whole frame: header and payload.
std::vector<unsigned char> Frame(FrameType type, const std::vector<unsigned char>& payload);
// The header of a frame whose payload has `length` bytes.
std::array<unsigned char, kHeaderSize> FrameHeader(FrameType type, uint32_t length);
// Checks a received header; the payload length when acceptable.
std::optional<uint32_t> CheckHeader(const unsigned char header[kHeaderSize], FrameType& type);

}  // namespace automation_wire
