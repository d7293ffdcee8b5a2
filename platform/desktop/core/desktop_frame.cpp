/*
 * Converts frame headers and window descriptions to and from bytes, all little-endian through the
 * Put and Get helpers. EncodeHeader writes fixed offsets; DecodeHeader reads the same offsets and
 * refuses a header with the wrong magic or version, an unknown type, or a payload that is too
 * large or not allowed for its type. Descriptions are length-prefixed strings; decoding walks a
 * position through the buffer and checks each length against both its bound and the bytes
 * remaining.
 */
#include "platform/desktop/core/desktop_frame.h"

namespace desktop {

namespace {

// Low byte first: 0x1234 is stored as 34 12.
void Put16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void Put64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint16_t Get16(const unsigned char* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Get32(const unsigned char* p)
{
    // Assembles from the highest byte down, the inverse of Put32: bytes 78 56 34 12 read as
    // 0x12345678.
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint64_t Get64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void AppendString(std::vector<unsigned char>& out, const std::string& s)
{
    unsigned char len[4];
    Put32(len, uint32_t(s.size()));
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), s.begin(), s.end());
}

// Reads a length-prefixed string of at most maxBytes from data[pos..size).
bool TakeString(const unsigned char* data, size_t size, size_t& pos, size_t maxBytes, std::string& out)
{
    // Needs pos <= size, which holds because pos only ever advances past checked bytes;
    // subtracting avoids the wrap that pos + 4 could hit.
    if (size - pos < 4)
        return false;
    const uint32_t len = Get32(data + pos);
    pos += 4;
    // len > size - pos rather than pos + len > size, so a huge length cannot wrap. Example: size
    // 10, pos 4, len 7 fails.
    if (len > maxBytes || len > size - pos)
        return false;
    out.assign(reinterpret_cast<const char*>(data + pos), len);
    pos += len;
    return true;
}

} // namespace

void EncodeHeader(const FrameHeader& h, unsigned char out[kFrameHeaderSize])
{
    Put32(out + 0, kFrameMagic);
    Put16(out + 4, kFrameVersion);
    Put16(out + 6, uint16_t(h.type));
    Put64(out + 8, h.callId);
    Put32(out + 16, h.message);
    Put32(out + 20, h.payloadLength);
    Put64(out + 24, h.wParam);
    // lParam travels as its two's-complement bits and DecodeHeader casts back, so -1 round-trips.
    Put64(out + 32, uint64_t(h.lParam));
    Put64(out + 40, h.dataKind);
}

std::optional<FrameHeader> DecodeHeader(const unsigned char in[kFrameHeaderSize])
{
    if (Get32(in) != kFrameMagic || Get16(in + 4) != kFrameVersion)
        return std::nullopt;
    FrameHeader h;
    const uint16_t type = Get16(in + 6);
    // Accepts types 1 through 6, InfoRequest to Reply.
    if (type < uint16_t(FrameType::InfoRequest) || type > uint16_t(FrameType::Reply))
        return std::nullopt;
    h.type = FrameType(type);
    h.callId = Get64(in + 8);
    h.message = Get32(in + 16);
    h.payloadLength = Get32(in + 20);
    h.wParam = Get64(in + 24);
    h.lParam = int64_t(Get64(in + 32));
    h.dataKind = Get64(in + 40);
    if (h.payloadLength > kMaxPayload)
        return std::nullopt;
    const bool mayCarryPayload = h.type == FrameType::InfoReply || h.type == FrameType::CopyData;
    // For example a Send header with payloadLength 10 is rejected.
    if (!mayCarryPayload && h.payloadLength != 0)
        return std::nullopt;
    return h;
}

std::vector<unsigned char> EncodeDescription(const WindowDescription& d)
{
    std::vector<unsigned char> out;
    AppendString(out, d.title);
    unsigned char count[4];
    Put32(count, uint32_t(d.children.size()));
    out.insert(out.end(), count, count + 4);
    for (const auto& [name, text] : d.children) {
        AppendString(out, name);
        AppendString(out, text);
    }
    return out;
}

std::optional<WindowDescription> DecodeDescription(const unsigned char* data, size_t size)
{
    WindowDescription d;
    size_t pos = 0;
    if (!TakeString(data, size, pos, kMaxTitleBytes, d.title))
        return std::nullopt;
    if (size - pos < 4)
        return std::nullopt;
    const uint32_t count = Get32(data + pos);
    pos += 4;
    // Checked before the loop so an oversized count fails at once.
    if (count > kMaxChildren)
        return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name, text;
        if (!TakeString(data, size, pos, kMaxChildNameBytes, name) ||
            !TakeString(data, size, pos, kMaxChildTextBytes, text))
            return std::nullopt;
        d.children.emplace_back(std::move(name), std::move(text));
    }
    // Trailing bytes after the last child make the payload malformed.
    if (pos != size)
        return std::nullopt;
    return d;
}

} // namespace desktop
