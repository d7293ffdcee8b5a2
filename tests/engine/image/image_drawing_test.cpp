/*
 * Tests DrawImageLine and StampText on 16-bit images. Plotted collects the nonzero pixels of plane
 * 0 so line cases compare point sets. Two TextRenderer doubles installed through RendererScope
 * give StampText a known mask (StripeRenderer) or one whose coverage is shorter than its box
 * (ShortRenderer). The checks cover box writing clipped to the image, colour per plane, and
 * drawing nothing without a renderer or a usable mask.
 */
#include "engine/image/image_operations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Returns (x, y) for every nonzero sample of plane 0, ordered as a set so draw order does not
// matter.
std::set<std::pair<int, int>> Plotted(const ImageHeader* img)
{
    std::set<std::pair<int, int>> points;
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x)
            if (Row16(img, y)[x] != 0)
                points.insert({x, y});
    return points;
}

// Renders every text as a box of (4 x length) x 3 pixels whose middle row is ink.
class StripeRenderer : public TextRenderer {
public:
    // The font is recorded even for empty text, which returns false. "ab" gives an 8 x 3 mask of
    // 24 bytes with ink at indices 8 to 15, the middle row.
    bool RenderText(const std::string& text, const TextFont& font, TextMask& mask) override
    {
        lastFont = font;
        if (text.empty())
            return false;
        mask.width = int(text.size()) * 4;
        mask.height = 3;
        mask.coverage.assign(size_t(mask.width) * 3, 0);
        for (int x = 0; x < mask.width; ++x)
            mask.coverage[size_t(mask.width) + x] = 255;
        return true;
    }
    TextFont lastFont;
};

// Reports a box larger than the pixels it delivers.
class ShortRenderer : public TextRenderer {
public:
    bool RenderText(const std::string&, const TextFont&, TextMask& mask) override
    {
        mask.width = 100;
        mask.height = 100;
        // Only 10 coverage bytes for a box that claims 100 x 100 = 10000 pixels.
        mask.coverage.assign(10, 255);
        return true;
    }
};

struct RendererScope {
    // Installing on construction and resetting to nullptr on destruction keeps a renderer from
    // leaking into later StampText calls.
    explicit RendererScope(TextRenderer* r) { SetTextRenderer(r); }
    ~RendererScope() { SetTextRenderer(nullptr); }
};

}  // namespace

TEST(DrawImageLine, BresenhamPointsWithoutTheEndPoint)
{
    using Points = std::set<std::pair<int, int>>;
    // The end point is never plotted: (0, 0)->(3, 1) stops before (3, 1), and a zero-length line
    // draws nothing. Points off the 8 x 8 image are skipped, as with x = -2 and -1 on the last
    // line.
    const struct {
        int x0, y0, x1, y1;
        Points expected;
    } cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}}},
        {2, 2, 2, 2, {}},
        {0, 0, 0, -3, {{0, 0}}},  // (0, -1) and (0, -2) lie outside
        {5, 5, 2, 5, {{5, 5}, {4, 5}, {3, 5}}},
        {1, 1, 3, 6, {{1, 1}, {1, 2}, {2, 3}, {2, 4}, {3, 5}}},
        {6, 6, 3, 3, {{6, 6}, {5, 5}, {4, 4}}},
        {-2, 0, 2, 0, {{0, 0}, {1, 0}}},
    };
    for (const auto& c : cases) {
        ImagePtr img(NewImage16(8, 8, 1));
        const uint16_t value[1] = {500};
        DrawImageLine(img.get(), c.x0, c.y0, c.x1, c.y1, value);
        EXPECT_EQ(Plotted(img.get()), c.expected) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    }

    ImagePtr rgb(NewImage16(4, 4, 3));
    const uint16_t values[3] = {65535, 0, 7};
    FillImage(rgb.get(), 1);
    // Points (0, 3) and (1, 3) are drawn with one value per plane; (2, 3) is the end point and
    // keeps the fill value 1.
    DrawImageLine(rgb.get(), 0, 3, 2, 3, values);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(Row16(rgb.get(), 3, c)[1], values[c]);
    EXPECT_EQ(Row16(rgb.get(), 3, 0)[2], 1);
}

TEST(StampText, WritesTheWholeBoxClippedToTheImage)
{
    StripeRenderer renderer;
    RendererScope scope(&renderer);
    ImagePtr rgb(NewImage16(10, 6, 3));
    FillImage(rgb.get(), 1234);
    const TextFont font = TextFont::FromPointSize("Sans", 180);
    EXPECT_EQ(font.pixelHeight, 24);
    // The 8 x 3 box at (4, 4) on a 10 x 6 image is clipped to columns 4 to 9 and rows 4 and 5. Row
    // 4 is mask row 0, background 0; row 5 is mask row 1, ink.
    StampText(rgb.get(), "ab", 4, 4, MakeColorRef(255, 255, 255), font);  // box 8 x 3 at (4, 4)
    EXPECT_EQ(renderer.lastFont.family, "Sans");
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x) {
                int expected = 1234;
                if (x >= 4 && y == 4)
                    expected = 0;  // background of the box
                else if (x >= 4 && y == 5)
                    expected = 65280;  // white ink: 255 x 256 in every plane
                EXPECT_EQ(Row16(rgb.get(), y, c)[x], expected) << c << " " << x << "," << y;
            }

    ImagePtr grey(NewImage16(6, 6, 1));
    FillImage(grey.get(), 9);
    // The box covers columns -1 to 2 and rows -1 to 1. Image row 0 is the ink row at x 0 to 2, row
    // 1 is background, and x 3 and row 2 lie outside and keep 9. A grey image takes the red 255,
    // giving 65280.
    StampText(grey.get(), "a", -1, -1, MakeColorRef(255, 10, 20), font);  // box 4 x 3 at (-1, -1)
    EXPECT_EQ(Row16(grey.get(), 0)[0], 65280);  // red in plane 0
    EXPECT_EQ(Row16(grey.get(), 0)[2], 65280);
    EXPECT_EQ(Row16(grey.get(), 0)[3], 9);
    EXPECT_EQ(Row16(grey.get(), 1)[1], 0);
    EXPECT_EQ(Row16(grey.get(), 2)[0], 9);

    ImagePtr colour(NewImage16(8, 3, 3));
    // Pure red writes 65280 into plane 0 and 0 into planes 1 and 2, since each plane takes its own
    // colour component.
    StampText(colour.get(), "a", 0, 0, MakeColorRef(255, 0, 0), font);
    EXPECT_EQ(Row16(colour.get(), 1, 0)[0], 65280);
    EXPECT_EQ(Row16(colour.get(), 1, 1)[0], 0);
    EXPECT_EQ(Row16(colour.get(), 1, 2)[0], 0);
}

TEST(StampText, NothingWithoutRendererOrUsableBitmap)
{
    ImagePtr img(NewImage16(5, 5, 1));
    FillImage(img.get(), 3);
    // No renderer is installed here, so nothing is drawn.
    StampText(img.get(), "x", 0, 0, MakeColorRef(255, 255, 255), TextFont{});
    StripeRenderer stripes;
    {
        RendererScope scope(&stripes);
        // StripeRenderer returns false for empty text, so nothing is drawn.
        StampText(img.get(), "", 0, 0, MakeColorRef(255, 255, 255), TextFont{});
    }
    ShortRenderer shortRenderer;
    {
        RendererScope scope(&shortRenderer);
        // A mask whose coverage is shorter than its box is not used.
        StampText(img.get(), "x", 0, 0, MakeColorRef(255, 255, 255), TextFont{});
    }
    // Every pixel must still hold the fill value 3 after all three calls.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(Row16(img.get(), y)[x], 3);
}
