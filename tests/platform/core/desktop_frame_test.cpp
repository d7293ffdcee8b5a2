/*
 * Checks the desktop frame codec in three ways. A sample header encodes to a fixed byte layout and
 * decodes back field by field. Single-byte spoils of an encoded header are each refused. A window
 * description round-trips, while each of its truncations, a trailing byte and oversized length
 * fields are refused.
 */
#include "platform/desktop/core/desktop_frame.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace desktop;

namespace {

// The fields are set so that a swapped, cut or sign-lost field shows in the round trip. The
// nonzero payload length is what makes the Send and Reply cases below fail, since those cases
// change only the type byte.
FrameHeader SampleHeader()
{
    FrameHeader h;
    h.type = FrameType::CopyData;
    h.callId = 0x0102030405060708ull;
    h.message = kCopyDataMessage;
    h.payloadLength = 17;
    h.wParam = 0xFFFFFFFFFFFFFFFEull;
    h.lParam = -2;
    h.dataKind = 42;
    return h;
}

} // namespace

TEST(DesktopFrame, HeaderRoundTripIsLittleEndian)
{
    unsigned char bytes[kFrameHeaderSize];
    EncodeHeader(SampleHeader(), bytes);
    // Only the first 22 bytes are compared with the literal; the later fields are checked only
    // through the decoded values below.
    EXPECT_EQ(0, std::memcmp(bytes, "QDSK\x01\x00\x05\x00\x08\x07\x06\x05\x04\x03\x02\x01\x4A\x00\x00\x00\x11\x00", 22));
    const std::optional<FrameHeader> h = DecodeHeader(bytes);
    ASSERT_TRUE(h);
    EXPECT_EQ(FrameType::CopyData, h->type);
    EXPECT_EQ(0x0102030405060708ull, h->callId);
    EXPECT_EQ(17u, h->payloadLength);
    EXPECT_EQ(0xFFFFFFFFFFFFFFFEull, h->wParam);
    EXPECT_EQ(-2, h->lParam);
    EXPECT_EQ(42u, h->dataKind);
}

TEST(DesktopFrame, UnacceptableHeadersAreRefused)
{
    // Each case starts from a freshly encoded valid header and changes one thing, so a refusal can
    // only come from that change; `what` names the case in the failure output.
    struct Case {
        const char* what;
        void (*spoil)(unsigned char*);
    } cases[] = {
        {"magic", [](unsigned char* b) { b[0] = 'X'; }},
        {"version", [](unsigned char* b) { b[4] = 2; }},
        {"type 0", [](unsigned char* b) { b[6] = 0; }},
        {"type 7", [](unsigned char* b) { b[6] = 7; }},
        {"payload over the bound", [](unsigned char* b) { b[20] = 1; b[21] = 0; b[22] = 0x40; b[23] = 0; }},
        {"payload on a sent message", [](unsigned char* b) { b[6] = uint8_t(FrameType::Send); }},
        {"payload on a reply", [](unsigned char* b) { b[6] = uint8_t(FrameType::Reply); }},
    };
    for (const Case& c : cases) {
        unsigned char bytes[kFrameHeaderSize];
        EncodeHeader(SampleHeader(), bytes);
        c.spoil(bytes);
        EXPECT_FALSE(DecodeHeader(bytes)) << c.what;
    }
}

TEST(DesktopFrame, DescriptionRoundTripAndMalformedPayloads)
{
    WindowDescription d;
    d.title = "CCDSoft - Camera";
    d.children = {{"msctls_statusbar32", "(Box L:10 T:20 W:300 H:200)"}, {"empty", ""}};
    const std::vector<unsigned char> bytes = EncodeDescription(d);
    const auto back = DecodeDescription(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(d.title, back->title);
    EXPECT_EQ(d.children, back->children);

    // Every truncation, and trailing bytes, are refused.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(DecodeDescription(bytes.data(), n)) << n;
    // One extra byte after a valid description must fail too, so the decoder has to use up exactly
    // the length it is given.
    std::vector<unsigned char> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(DecodeDescription(longer.data(), longer.size()));

    // A title length beyond its bound, and a child count beyond its bound.
    std::vector<unsigned char> bigTitle = {0xFF, 0xFF, 0x00, 0x00};
    // The buffer holds the whole claimed title plus four more bytes, so the refusal comes from the
    // length bound rather than from running short.
    bigTitle.resize(4 + 0xFFFF + 4, 'a');
    EXPECT_FALSE(DecodeDescription(bigTitle.data(), bigTitle.size()));
    const unsigned char manyChildren[] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(DecodeDescription(manyChildren, sizeof manyChildren));
}
