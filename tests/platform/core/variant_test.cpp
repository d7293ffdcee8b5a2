#include "platform/automation/core/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

TEST(Variant, StringsAreOwnedCopiedAndMoved)
{
    // Three bytes with a NUL inside, so the length must be kept rather than found by scanning; a
    // terminator still follows at index 3.
    const std::string text("a\0b", 3);
    Variant a = Variant::String(text);
    EXPECT_EQ(VT_BSTR, a.Type());
    EXPECT_EQ(text, a.StringView());
    EXPECT_EQ('\0', a.bstrVal.text[3]);

    Variant b = a;
    EXPECT_NE(a.bstrVal.text, b.bstrVal.text);
    EXPECT_EQ(text, b.StringView());
    Variant c = std::move(a);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(text, c.StringView());
    c = b;
    c = c;
    EXPECT_EQ(text, c.StringView());
    c = Variant::I4(3);
    EXPECT_EQ(VT_I4, c.Type());
    EXPECT_TRUE(Variant::String("").StringView().empty());

    // A C value handed out and taken back keeps its one owner.
    QrvxVariant raw = b.Detach();
    EXPECT_TRUE(b.IsEmpty());
    Variant d;
    d.Attach(&raw);
    EXPECT_EQ(VT_EMPTY, raw.vt);
    EXPECT_EQ(text, d.StringView());
}

TEST(Variant, NumericConversions)
{
    // The expected results show halves rounding to even (2.5 to 2, 3.5 to 4, -2.5 to -2) and true
    // as -1. Values beyond int32, NaN, infinity, strings and the empty variant give nullopt.
    struct Case {
        Variant v;
        std::optional<int32_t> asInt;
    } cases[] = {
        {Variant::I2(-7), -7},
        {Variant::I4(2147483647), 2147483647},
        {Variant::Bool(true), -1},
        {Variant::Bool(false), 0},
        {Variant::R8(2.5), 2},
        {Variant::R8(3.5), 4},
        {Variant::R8(-2.5), -2},
        {Variant::R4(21.4f), 21},
        {Variant::R8(2147483647.4), 2147483647},
        {Variant::R8(2147483648.0), std::nullopt},
        {Variant::R8(-2147483649.0), std::nullopt},
        {Variant::R8(std::nan("")), std::nullopt},
        {Variant::R8(std::numeric_limits<double>::infinity()), std::nullopt},
        {Variant::String("21"), std::nullopt},
        {Variant(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.asInt, c.v.ToInt32()) << c.v.Type();
    EXPECT_EQ(0.25, Variant::R4(0.25f).ToDouble().value());
    EXPECT_EQ(-3.0, Variant::I2(-3).ToDouble().value());
    EXPECT_FALSE(Variant::String("1").ToDouble());
}
