// The star collection: adding stars and images, the coverage check, freeing the stars.
#include "engine/analysis/star_coll.h"

#include "engine/image/user_messages.h"
#include "engine/measure/engine_hooks.h"
#include "star_records.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using analysistest::Blank;
using analysistest::Star;

namespace {

// Captures the engine's user messages while alive.
class MessageCapture {
public:
    // Installs Record and empties the shared list; the destructor puts the previous hook back.
    MessageCapture() { previous_ = SetUserMessageHook(&Record); messages().clear(); }
    ~MessageCapture() { SetUserMessageHook(previous_); }
    static std::vector<std::string>& messages()
    {
        // One list for the whole process, so captures share it and only the constructor clears it.
        static std::vector<std::string> list;
        return list;
    }

private:
    // Keeps caption and text joined by "|"; the message kind is dropped.
    static void Record(const std::string& caption, const std::string& text, UserMessageKind)
    {
        messages().push_back(caption + "|" + text);
    }
    UserMessageHook previous_;
};

TEST(StarCollTest, NewCollectionHasNoStarsNoSizeAndTheFlattenerDefaults)
{
    StarColl coll;
    EXPECT_EQ(coll.starCount, 0);
    EXPECT_EQ(coll.width, 0);
    EXPECT_EQ(coll.height, 0);
    EXPECT_FALSE(coll.offsetX);
    EXPECT_FALSE(coll.stars);
    // The range starts inverted at ±1e99 so the first star added sets both ends.
    EXPECT_EQ(coll.minFwhm, 1e99);
    EXPECT_EQ(coll.maxFwhm, -1e99);
    EXPECT_EQ(coll.termCount, 20);
    EXPECT_EQ(coll.power, 100);
    for (int flag : coll.termFlags)
        EXPECT_EQ(flag, 1);
}

// A star is kept when each coordinate is at least 3 and less than the dimension minus 3: x = 3 is
// kept and w - 3 is not; NaN and infinite coordinates are refused.
TEST(StarCollTest, AddStarsKeepsOnlyStarsAtLeastThreePixelsInside)
{
    const int w = 101, h = 80;
    auto image = Blank(w, h);
    struct Case {
        double x, y;
        bool kept;
    };
    const Case cases[] = {
        {2.9, 40, false}, {3.0, 40, true},   {w - 3.0, 40, false}, {w - 3.001, 40, true},
        {50, 2.999, false}, {50, 3.0, true}, {50, h - 3.0, false}, {50, h - 3.5, true},
        {NAN, 40, false},   {50, INFINITY, false},
    };
    for (const Case& c : cases) {
        // A fresh collection for each case, so the returned count of 0 or 1 judges that single
        // star.
        StarColl coll;
        const StarRecord rec = Star(c.x, c.y, 3.0);
        EXPECT_EQ(coll.AddStars(image.get(), &rec, 1), c.kept ? 1 : 0) << c.x << ", " << c.y;
    }
}

TEST(StarCollTest, AddStarsAppendsOffsetsFromTheIntegerHalvesAndTracksTheFwhmRange)
{
    // Offsets are taken from the integer halves 101 / 2 = 50 and 81 / 2 = 40, so Star(60.5, 44)
    // gets (10.5, 4).
    auto image = Blank(101, 81);  // halves 50 and 40
    StarColl coll;
    const std::vector<StarRecord> first = {Star(60.5, 44, 3.0), Star(1, 1, 9.0), Star(20, 70.25, 2.5)};
    // AddStars returns the running total: Star(1, 1) lies inside the 3-pixel border and is
    // refused, giving 2, then 3, and an empty call leaves 3.
    EXPECT_EQ(coll.AddStars(image.get(), first.data(), 3), 2);
    const std::vector<StarRecord> second = {Star(50, 40, 4.5)};
    EXPECT_EQ(coll.AddStars(image.get(), second.data(), 1), 3);
    EXPECT_EQ(coll.AddStars(image.get(), nullptr, 0), 3);

    ASSERT_EQ(coll.starCount, 3);
    const double dx[] = {10.5, -30, 0}, dy[] = {4, 30.25, 0}, fwhm[] = {3.0, 2.5, 4.5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(coll.offsetX[i], dx[i]);
        EXPECT_EQ(coll.offsetY[i], dy[i]);
        EXPECT_EQ(coll.starFwhm[i], fwhm[i]);
        EXPECT_EQ(coll.stars[i].fwhm, fwhm[i]);
        // radiusCubed is the cube of the distance from the centre; for the first star (10.5² +
        // 4²)^1.5 = 126.25^1.5 ≈ 1418.6.
        EXPECT_NEAR(coll.radiusCubed[i], std::pow(dx[i] * dx[i] + dy[i] * dy[i], 1.5), 1e-9);
    }
    EXPECT_EQ(coll.minFwhm, 2.5);
    EXPECT_EQ(coll.maxFwhm, 4.5);
    // Adding stars never fixes the collection's size; only AddImage does.
    EXPECT_EQ(coll.width, 0);
}

TEST(StarCollTest, FreeStarsKeepsCountSizeCentreAndFit)
{
    auto image = Blank(200, 100);
    StarColl coll;
    const std::vector<StarRecord> recs = {Star(50, 50, 3), Star(150, 50, 4)};
    coll.AddStars(image.get(), recs.data(), 2);
    coll.width = 200;
    coll.height = 100;
    coll.centreX = 101.5;
    coll.flattenerCoeffs[3] = 3.5;
    // FreeStars drops the per-star arrays but keeps the count, size, centre, fit coefficients and
    // FWHM range.
    coll.FreeStars();
    EXPECT_FALSE(coll.offsetX || coll.offsetY || coll.starFwhm || coll.radiusCubed || coll.stars);
    EXPECT_EQ(coll.starCount, 2);
    EXPECT_EQ(coll.width, 200);
    EXPECT_EQ(coll.centreX, 101.5);
    EXPECT_EQ(coll.flattenerCoeffs[3], 3.5);
    EXPECT_EQ(coll.maxFwhm, 4);
    // The operations that read stars see none.
    EXPECT_EQ(coll.ComputeMatrix(nullptr), nullptr);
    auto marks = Blank(200, 100);
    coll.MarkStars(marks.get());
}

// One star in the middle of each cell (column i, row j) of the 7 x 7 grid of a w x h image.
std::vector<StarRecord> OnePerCell(int w, int h)
{
    std::vector<StarRecord> recs;
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 7; ++i)
            recs.push_back(Star((i + 0.5) * (w / 7), (j + 0.5) * (h / 7), 3));
    return recs;
}

// ValidateStars returns 1 for enough well-spread stars, 0 for too few and -1 for enough stars
// badly spread.
TEST(StarCollTest, ValidateStarsJudgesCountAndSpread)
{
    const int w = 700, h = 490;
    auto image = Blank(w, h);
    {
        StarColl empty;
        EXPECT_EQ(empty.ValidateStars(image.get(), 1), 0);
    }
    {
        StarColl coll;
        auto recs = OnePerCell(w, h);
        coll.AddStars(image.get(), recs.data(), int(recs.size()));
        EXPECT_EQ(coll.ValidateStars(image.get(), 1), 1);
        // One star per cell passes with the second argument at 1 and at 0.
        EXPECT_EQ(coll.ValidateStars(image.get(), 0), 1);
        // Two per cell wanted: 49 stars are fewer than 196.
        EXPECT_EQ(coll.ValidateStars(image.get(), 2), 0);
    }
    {
        StarColl corner;  // 100 stars, all in the top-left cell
        std::vector<StarRecord> recs;
        for (int i = 0; i < 100; ++i)
            recs.push_back(Star(10 + i % 10 * 8, 10 + i / 10 * 6, 3));
        corner.AddStars(image.get(), recs.data(), 100);
        EXPECT_EQ(corner.ValidateStars(image.get(), 1), -1);
    }
    {
        // 97 concentrated stars give 0 and the 98th turns the result into -1, so the spread is
        // judged only from 98 stars on.
        StarColl few;  // 97 stars in one cell: not enough for the spread to matter
        std::vector<StarRecord> recs;
        for (int i = 0; i < 97; ++i)
            recs.push_back(Star(10 + i % 10 * 8, 10 + i / 10 * 6, 3));
        few.AddStars(image.get(), recs.data(), 97);
        EXPECT_EQ(few.ValidateStars(image.get(), 1), 0);
        // 98 stars: enough stars, badly spread.
        const StarRecord one = Star(30, 30, 3);
        few.AddStars(image.get(), &one, 1);
        EXPECT_EQ(few.ValidateStars(image.get(), 1), -1);
    }
}

TEST(StarCollTest, ValidateStarsCountsTheStripBeyondTheLastFullCellInTheLastCell)
{
    // 103 / 7 = 14: the last full cell ends at 98, and 98 .. 102 belong to column 6.
    const int w = 103, h = 103;
    auto image = Blank(w, h);
    auto recs = OnePerCell(w, h);
    for (StarRecord& s : recs) {
        // Stars past 6 · 14 = 84 (the centres at 91) move to 99, inside both the 3-pixel border
        // and the strip 98 .. 102.
        if (s.x > 6 * 14)
            s.x = w - 4;
        if (s.y > 6 * 14)
            s.y = h - 4;
    }
    StarColl coll;
    coll.AddStars(image.get(), recs.data(), int(recs.size()));
    ASSERT_EQ(coll.starCount, 49);
    EXPECT_EQ(coll.ValidateStars(image.get(), 1), 1);
    // Without an image the collection's own size is used.
    coll.width = w;
    coll.height = h;
    EXPECT_EQ(coll.ValidateStars(nullptr, 1), 1);
}

TEST(StarCollTest, ValidateStarsOnAnImageNarrowerThanTheGridDoesNotDivideByZero)
{
    auto large = Blank(700, 490);
    auto recs = OnePerCell(700, 490);
    StarColl coll;
    coll.AddStars(large.get(), recs.data(), int(recs.size()));
    // The same 49 stars added twice reach the 98 needed for the spread to be judged.
    coll.AddStars(large.get(), recs.data(), int(recs.size()));
    ASSERT_EQ(coll.starCount, 98);
    // Cells of one pixel: the stars crowd into the outer cells.
    auto tiny = Blank(5, 5);
    // On 5 x 5 the cell size 5 / 7 is 0; the result must be -1 rather than a division by zero, and
    // a 400 x 6 image tests the height alone.
    EXPECT_EQ(coll.ValidateStars(tiny.get(), 1), -1);
    auto flat = Blank(400, 6);
    EXPECT_EQ(coll.ValidateStars(flat.get(), 1), -1);
}

testsupport::StarFieldParams FieldParams(int w, int h, uint32_t seed)
{
    testsupport::StarFieldParams params;
    params.width = w;
    params.height = h;
    params.count = 150;
    params.seed = seed;
    params.fwhmModel = {0, 0, 0, 3.0, 0, 0};
    return params;
}

TEST(StarCollTest, AddImageCollectsStarsAndFixesTheSize)
{
    auto field = testsupport::MakeStarField(FieldParams(400, 300, 7));
    StarColl coll;
    coll.snThreshold = 5;
    coll.lastError = "old";
    // Success returns 1, clears lastError and fixes the size; offsets are then taken from 200 and
    // 150.
    EXPECT_EQ(coll.AddImage(field.image.get(), nullptr), 1);
    EXPECT_EQ(coll.lastError, "");
    EXPECT_EQ(coll.width, 400);
    EXPECT_EQ(coll.height, 300);
    // At least 100 of the 150 stars drawn must be found, with FWHM near the drawn 3.
    EXPECT_GT(coll.starCount, 100);
    EXPECT_LE(coll.starCount, 150);
    EXPECT_NEAR(coll.minFwhm, 3.0, 0.3);
    EXPECT_NEAR(coll.maxFwhm, 3.0, 0.3);
    for (int i = 0; i < coll.starCount; ++i) {
        EXPECT_EQ(coll.offsetX[i], coll.stars[i].x - 200);
        EXPECT_EQ(coll.offsetY[i], coll.stars[i].y - 150);
    }

    // A second image of the same size adds its stars.
    const int first = coll.starCount;
    auto second = testsupport::MakeStarField(FieldParams(400, 300, 8));
    EXPECT_EQ(coll.AddImage(second.image.get(), nullptr), 1);
    // The second field's stars are appended to the first's.
    EXPECT_GT(coll.starCount, first + 100);
}

TEST(StarCollTest, AddImageRefusesAnotherSizeAndLeavesTheCollectionAsItWas)
{
    auto field = testsupport::MakeStarField(FieldParams(400, 300, 7));
    StarColl coll;
    coll.snThreshold = 5;
    ASSERT_EQ(coll.AddImage(field.image.get(), nullptr), 1);
    const int count = coll.starCount;
    const double* arrays = coll.offsetX.get();

    // Each pair differs from 400 x 300 in one dimension only.
    for (auto [w, h] : {std::pair{401, 300}, std::pair{400, 299}}) {
        auto other = testsupport::MakeStarField(FieldParams(w, h, 9));
        EXPECT_EQ(coll.AddImage(other.image.get(), nullptr), -1);
        EXPECT_EQ(coll.lastError, "Images must have the same dimensions");
        EXPECT_EQ(coll.starCount, count);
        // The offset array keeps its address, so a refused image reallocates nothing.
        EXPECT_EQ(coll.offsetX.get(), arrays);
        EXPECT_EQ(coll.width, 400);
    }
}

TEST(StarCollTest, AddImageWithoutStarsReportsNoStarsFound)
{
    auto flat = Blank(200, 200);
    FillImage(flat.get(), 1000);
    StarColl coll;
    coll.snThreshold = 5;
    // A uniform image has no stars: -1, "No stars found", and the size stays unset; a null image
    // gives the same result.
    EXPECT_EQ(coll.AddImage(flat.get(), nullptr), -1);
    EXPECT_EQ(coll.lastError, "No stars found");
    EXPECT_EQ(coll.width, 0);
    EXPECT_EQ(coll.starCount, 0);
    EXPECT_EQ(coll.AddImage(nullptr, nullptr), -1);
    EXPECT_EQ(coll.lastError, "No stars found");
}

TEST(StarCollTest, AddImageOfAColourImageMeasuresItsGreyCopy)
{
    auto params = FieldParams(400, 300, 7);
    auto grey = testsupport::MakeStarField(params);
    params.channels = 3;
    auto colour = testsupport::MakeStarField(params);
    StarColl fromGrey, fromColour;
    fromGrey.snThreshold = fromColour.snThreshold = 5;
    ASSERT_EQ(fromGrey.AddImage(grey.image.get(), nullptr), 1);
    ASSERT_EQ(fromColour.AddImage(colour.image.get(), nullptr), 1);
    EXPECT_GT(fromColour.starCount, 100);
    // The colour field is measured through a grey copy and must find nearly the grey field's
    // count.
    EXPECT_NEAR(fromColour.starCount, fromGrey.starCount, 10);
}

// A progress indicator that fails as soon as the detector touches it.
class FailingProgress : public ProgressControl {
protected:
    // Throws the first time the detector reports progress.
    void OnProgressChanged() override { throw std::runtime_error("progress failed"); }
};

TEST(StarCollTest, AddImageThatFailsInsideReportsReleasesAndKeepsEarlierStars)
{
    MessageCapture capture;
    auto params = FieldParams(400, 300, 7);
    params.channels = 3;  // so that a grey copy is made and must be released
    auto colour = testsupport::MakeStarField(params);

    StarColl coll;
    coll.snThreshold = 5;
    ASSERT_EQ(coll.AddImage(colour.image.get(), nullptr), 1);
    const int count = coll.starCount;

    FailingProgress progress;
    // A failure inside still returns 1, reports exactly one message naming the method and the
    // step, and leaves the earlier stars as they were.
    EXPECT_EQ(coll.AddImage(colour.image.get(), &progress), 1);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0],
              "Quarvex Error|Critical error has occurred in: StarColl::AddImage\nextractStars\nprogress failed");
    EXPECT_EQ(coll.starCount, count);
}

}  // namespace
