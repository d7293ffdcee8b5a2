// Frames of the desktop window messages between programs: a fixed 48-byte header followed by a
// payload, every number little-endian. Frames carry numbers and bytes only, never an address.
//
//   offset  size  field
//        0     4  magic "QDSK" (0x4B534451)
//        4     2  version (1)
//        6     2  frame type (FrameType)
//        8     8  call id: a reply carries the id of the request it answers
//       16     4  message number
//       20     4  payload length in bytes
//       24     8  wParam
//       32     8  lParam; in a reply, the handler's result
//       40     8  data kind (dwData of a data block)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace desktop {

constexpr uint32_t kFrameMagic = 0x4B534451;
constexpr uint16_t kFrameVersion = 1;
constexpr size_t kFrameHeaderSize = 48;
// Largest payload of any frame; a data block larger than this is refused by both sides.
constexpr uint32_t kMaxPayload = 4u * 1024u * 1024u;
// Bounds of a window's description.
constexpr size_t kMaxTitleBytes = 4096;
constexpr size_t kMaxChildren = 64;
constexpr size_t kMaxChildNameBytes = 256;
constexpr size_t kMaxChildTextBytes = 64 * 1024;

// The message number of a data block (as WM_COPYDATA).
constexpr uint32_t kCopyDataMessage = 0x004A;

enum class FrameType : uint16_t {
    InfoRequest = 1, // asks for the window's title and child texts
    InfoReply = 2,   // payload: the window's description
    Post = 3,        // a message, no answer
    Send = 4,        // a message whose result is answered with Reply
    CopyData = 5,    // a data block (payload) whose result is answered with Reply
    Reply = 6,       // lParam holds the result
};

struct FrameHeader {
    FrameType type = FrameType::Post;
    uint64_t callId = 0;
    uint32_t message = 0;
    uint32_t payloadLength = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    uint64_t dataKind = 0;
};

void EncodeHeader(const FrameHeader& header, unsigned char out[kFrameHeaderSize]);

// Checks and decodes a received header: magic, version, a known type, a payload within kMaxPayload,
// and a payload only where the type has one. Empty when the header is not acceptable.
std::optional<FrameHeader> DecodeHeader(const unsigned char in[kFrameHeaderSize]);

// A window as another program sees it.
struct WindowDescription {
    std::string title;
    std::vector<std::pair<std::string, std::string>> children; // (control name, text)
};

// Payload of InfoReply: title length (u32), title, child count (u32), then per child its name
// length, name, text length and text. Decoding checks every length against the bounds above and the
// bytes at hand; empty when the payload is malformed.
std::vector<unsigned char> EncodeDescription(const WindowDescription& description);
std::optional<WindowDescription> DecodeDescription(const unsigned char* data, size_t size);

} // namespace desktop
