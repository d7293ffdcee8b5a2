// Contour maps: the lines of hand-built images and the placing and numbering of their labels.
#include "engine/analysis/contour_map.h"

#include "engine/image/image_operations.h"
#include "engine/image/text_renderer.h"
#include "star_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

using analysistest::Blank;

namespace {

// Renders every text as one covered pixel and remembers the texts, in order.
class OnePixelText : public TextRenderer {
public:
    std::vector<std::string> texts;
    std::vector<TextFont> fonts;
    bool RenderText(const std::string& text, const TextFont& font, TextMask& mask) override
    {
        texts.push_back(text);
        fonts.push_back(font);
        mask.width = 1;
        mask.height = 1;
        mask.coverage = {1};
        return true;
    }
};

class ContourMapTest : public ::testing::Test {
protected:
    void SetUp() override { SetTextRenderer(&renderer); }
    void TearDown() override { SetTextRenderer(nullptr); }
    OnePixelText renderer;
};

constexpr uint16_t kLine = 65535;
constexpr uint16_t kLabel = 255 * 256;  // red in the first plane

ImagePtr FromRows(const std::vector<std::vector<uint16_t>>& rows)
{
    ImagePtr img = Blank(int(rows[0].size()), int(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            Row16(img.get(), int(y))[x] = rows[y][x];
    return img;
}

std::set<std::pair<int, int>> Valued(const ImageHeader* img, uint16_t value, int plane = 0)
{
    std::set<std::pair<int, int>> points;
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x)
            if (Row16(img, y, plane)[x] == value)
                points.insert({x, y});
    return points;
}

TEST_F(ContourMapTest, StepEdgesOfFourByFourImagesByHand)
{
    // A level halfway up a step crosses each cell of the step's column (or row) in two segments
    // from the cell centre to its edges; rounded, each cell marks one pixel.
    struct Case {
        const char* what;
        std::vector<std::vector<uint16_t>> rows;
        std::set<std::pair<int, int>> line;
    };
    const Case cases[] = {
        {"vertical step",
         {{0, 0, 100, 100}, {0, 0, 100, 100}, {0, 0, 100, 100}, {0, 0, 100, 100}},
         {{2, 1}, {2, 2}, {2, 3}}},
        {"horizontal step",
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {100, 100, 100, 100}, {100, 100, 100, 100}},
         {{1, 2}, {2, 2}, {3, 2}}},
    };
    for (const Case& c : cases) {
        auto image = FromRows(c.rows);
        int top = -1;
        ImagePtr out(DrawContours(image.get(), 50, 10, 1, &top));
        ASSERT_TRUE(out) << c.what;
        EXPECT_NE(out.get(), image.get());
        EXPECT_EQ(top, 0) << c.what;
        EXPECT_EQ(Valued(out.get(), kLine), c.line) << c.what;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                if (!c.line.count({x, y})) {
                    EXPECT_EQ(Row16(out.get(), y)[x], c.rows[size_t(y)][size_t(x)]) << c.what << " " << x << ", " << y;
                }
        // The input is not drawn into.
        EXPECT_TRUE(Valued(image.get(), kLine).empty());
    }
}

TEST_F(ContourMapTest, NothingToContourGivesAPlainCopy)
{
    auto flat = FromRows({{500, 500, 500}, {500, 500, 500}, {500, 500, 500}});
    auto step = FromRows({{0, 100}, {0, 100}});
    auto thin = FromRows({{0, 100, 200, 300}});
    struct Case {
        const char* what;
        const ImageHeader* image;
        double start, step;
        int levels;
    };
    const Case cases[] = {
        {"no level between minimum and maximum", flat.get(), 600, 10, 5},
        {"levels below the minimum", flat.get(), 100, 10, 5},
        {"no levels", step.get(), 50, 10, 0},
        {"negative level count", step.get(), 50, 10, -3},
        {"one row", thin.get(), 50, 10, 5},
        {"levels that are not numbers", step.get(), NAN, 10, 5},
    };
    for (const Case& c : cases) {
        int top = -1;
        ImagePtr out(DrawContours(c.image, c.start, c.step, c.levels, &top));
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(top, 0) << c.what;
        for (int y = 0; y < c.image->height; ++y)
            for (int x = 0; x < c.image->width; ++x)
                EXPECT_EQ(Row16(out.get(), y)[x], Row16(c.image, y)[x]) << c.what;
    }
    EXPECT_TRUE(renderer.texts.empty());
    int top = -1;
    EXPECT_EQ(DrawContours(nullptr, 0, 1, 5, &top), nullptr);
    EXPECT_EQ(top, 0);
}

// A bowl: the value grows by 100 per pixel of distance from (100, 100), so level z is a circle
// of radius z / 100.
ImagePtr Bowl()
{
    ImagePtr img = Blank(200, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            Row16(img.get(), y)[x] = uint16_t(100 * std::hypot(x - 100, y - 100));
    return img;
}

TEST_F(ContourMapTest, LabelsCountDownFromTheHighestDrawnLevel)
{
    // 21 circles of radius 10 .. 110: level 20 is the highest drawn and reads 1 %, level 0 21 %.
    auto bowl = Bowl();
    int top = -1;
    ImagePtr out(DrawContours(bowl.get(), 1000, 500, 21, &top));
    ASSERT_TRUE(out);
    EXPECT_EQ(top, 20);
    const std::set<std::string> texts(renderer.texts.begin(), renderer.texts.end());
    EXPECT_TRUE(texts.count("1%"));
    EXPECT_TRUE(texts.count("21%"));
    EXPECT_FALSE(texts.count("0%"));
    EXPECT_FALSE(texts.count("22%"));
    ASSERT_FALSE(renderer.fonts.empty());
    EXPECT_EQ(renderer.fonts[0].pixelHeight, 24);  // 18 points
    // With 30 levels the circles reach radius 140, level 26, in the corners: level 20 now reads
    // 7 % and level 0 27 %.
    renderer.texts.clear();
    ImagePtr more(DrawContours(bowl.get(), 1000, 500, 30, &top));
    EXPECT_EQ(top, 26);
    const std::set<std::string> moreTexts(renderer.texts.begin(), renderer.texts.end());
    EXPECT_TRUE(moreTexts.count("7%"));
    EXPECT_TRUE(moreTexts.count("27%"));
    EXPECT_FALSE(moreTexts.count("28%"));
}

TEST_F(ContourMapTest, EvenLevelsAreLabelledAboveTheCentreOddOnesBelow)
{
    auto bowl = Bowl();
    struct Case {
        const char* what;
        double start, step;  // the one drawn level is the circle of radius 50
        int levels;
        bool upper;
    };
    const Case cases[] = {{"level 0", 5000, 1000, 1, true}, {"level 1", -1000, 6000, 2, false}};
    for (const Case& c : cases) {
        renderer.texts.clear();
        int top = -1;
        ImagePtr out(DrawContours(bowl.get(), c.start, c.step, c.levels, &top));
        const auto labels = Valued(out.get(), kLabel);
        ASSERT_EQ(labels.size(), 2u) << c.what;
        ASSERT_EQ(renderer.texts.size(), 2u) << c.what;
        std::set<int> sides;
        for (auto [lx, ly] : labels) {
            // The label's point is 10 pixels down and right of its corner, on the circle near a
            // diagonal.
            const int x = lx + 10, y = ly + 10;
            EXPECT_NEAR(std::hypot(x - 100, y - 100), 50, 1.5) << c.what;
            EXPECT_NEAR(std::abs(x - 100), std::abs(y - 100), 3) << c.what;
            EXPECT_EQ(y < 100, c.upper) << c.what << " " << x << ", " << y;
            sides.insert(x < 100 ? -1 : 1);
        }
        EXPECT_EQ(sides.size(), 2u) << c.what;  // one label left, one right of the centre
    }
}

TEST_F(ContourMapTest, LevelsNearTheRightEdgeAreDrawnButNotLabelled)
{
    // A vertical step 30 pixels from the right edge of a 200 x 200 image.
    ImagePtr image = Blank(200, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 170; x < 200; ++x)
            Row16(image.get(), y)[x] = 1000;
    int top = -1;
    ImagePtr out(DrawContours(image.get(), 500, 100, 1, &top));
    EXPECT_EQ(Valued(out.get(), kLine).size(), 199u);
    EXPECT_TRUE(renderer.texts.empty());
    EXPECT_TRUE(Valued(out.get(), kLabel).empty());
}

TEST_F(ContourMapTest, ColourImagesGetTheirLinesInTheFirstPlaneOnly)
{
    ImagePtr image = Blank(4, 4, 3);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 4; ++y)
            for (int x = 2; x < 4; ++x)
                Row16(image.get(), y, c)[x] = 100;
    ImagePtr out(DrawContours(image.get(), 50, 10, 1, nullptr));
    const std::set<std::pair<int, int>> line = {{2, 1}, {2, 2}, {2, 3}};
    EXPECT_EQ(Valued(out.get(), kLine, 0), line);
    for (auto [x, y] : line) {
        EXPECT_EQ(Row16(out.get(), y, 1)[x], 0);
        EXPECT_EQ(Row16(out.get(), y, 2)[x], 0);
    }
}

}  // namespace
