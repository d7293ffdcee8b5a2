/*
 * These tests cover QtTextRenderer, which draws a line of text into a TextMask: width by height
 * coverage bytes, stored row by row, each 0 or 255. They check the box size, that '&' is drawn as
 * itself, that empty text fails, and that heavier or larger fonts give more ink. The last test
 * installs the renderer in the engine and checks, pixel by pixel, what StampText writes into a
 * 16-bit image.
 */
#include "platform/text/qt_text_renderer.h"

#include "engine/image/image_operations.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// In these tests, the second field sets the size that 40 makes taller, and the third sets the
// weight that 700 makes bolder.
const TextFont kFont{"DejaVu Sans", 20, 400};

// Ink counts the nonzero coverage bytes. Because the edges are hard, this equals the number of
// glyph pixels.
int Ink(const TextMask& m)
{
    return int(std::count_if(m.coverage.begin(), m.coverage.end(), [](uint8_t c) { return c != 0; }));
}

}  // namespace

TEST(QtTextRenderer, BoxIsTheSingleLineExtentWithHardEdges)
{
    QtTextRenderer renderer;
    TextMask mask;
    ASSERT_TRUE(renderer.RenderText("12%", kFont, mask));
    // DejaVu Sans at 20 pixels, fully hinted: "12%" advances 45 pixels; the line is 24 high.
    EXPECT_EQ(mask.width, 45);
    EXPECT_EQ(mask.height, 24);
    // The mask holds one byte per pixel, so its size must be exactly width times height.
    ASSERT_EQ(mask.coverage.size(), size_t(mask.width) * mask.height);
    EXPECT_GT(Ink(mask), 20);
    // No antialiasing: every pixel is either ink or background.
    std::set<uint8_t> levels(mask.coverage.begin(), mask.coverage.end());
    EXPECT_EQ(levels, (std::set<uint8_t>{0, 255}));
}

TEST(QtTextRenderer, AmpersandIsDrawnAndLinesAreNotBroken)
{
    QtTextRenderer renderer;
    TextMask plain, amp;
    ASSERT_TRUE(renderer.RenderText("AB", kFont, plain));
    ASSERT_TRUE(renderer.RenderText("A&B", kFont, amp));
    EXPECT_GT(amp.width, plain.width);  // '&' takes room of its own instead of marking a mnemonic
    EXPECT_GT(Ink(amp), Ink(plain));

    TextMask empty;
    // Empty text produces no mask and returns false; the contents of `empty` are not checked.
    EXPECT_FALSE(renderer.RenderText("", kFont, empty));
}

TEST(QtTextRenderer, BolderAndLargerFontsGiveMoreInk)
{
    QtTextRenderer renderer;
    TextMask normal, bold, large;
    ASSERT_TRUE(renderer.RenderText("Focus", kFont, normal));
    ASSERT_TRUE(renderer.RenderText("Focus", TextFont{"DejaVu Sans", 20, 700}, bold));
    ASSERT_TRUE(renderer.RenderText("Focus", TextFont{"DejaVu Sans", 40, 400}, large));
    EXPECT_GT(Ink(bold), Ink(normal));
    EXPECT_GT(large.height, normal.height);
    EXPECT_GT(Ink(large), Ink(normal));
}

// Through the engine: the glyphs of white text become 65280 in every plane, the box around them 0.
TEST(QtTextRenderer, StampTextThroughTheInstalledRenderer)
{
    QtTextRenderer renderer;
    // StampText draws through whatever renderer is installed. The renderer is uninstalled straight
    // after, so no later test sees a pointer to this local object.
    SetTextRenderer(&renderer);
    ImagePtr img(NewImage16(120, 60, 3));
    // The fill value 77 marks every pixel that StampText must leave alone outside the text box.
    FillImage(img.get(), 77);
    StampText(img.get(), "88%", 10, 5, MakeColorRef(255, 255, 255), kFont);
    SetTextRenderer(nullptr);

    TextMask mask;
    ASSERT_TRUE(renderer.RenderText("88%", kFont, mask));
    int ink = 0;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 120; ++x) {
                const bool inBox = x >= 10 && x < 10 + mask.width && y >= 5 && y < 5 + mask.height;
                int expected = 77;
                if (inBox)
                    expected = mask.coverage[size_t(y - 5) * mask.width + (x - 10)] ? 65280 : 0;
                // This counts the glyph pixels across all three planes, so the final check proves
                // some ink landed.
                ink += expected == 65280;
                ASSERT_EQ(Row16(img.get(), y, c)[x], expected) << c << " " << x << "," << y;
            }
    EXPECT_GT(ink, 0);
}
