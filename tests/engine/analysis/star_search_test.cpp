// A star search handed from MeasureImage to StarColl::AddImage against the collection's own search.
#include "engine/analysis/star_coll.h"

#include "engine/files/image_loading.h"
#include "engine/image/interpolation.h"
#include "engine/measure/image_analyzer.h"
#include "engine/measure/star_search.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every field of every star, and the figures derived from them, as bits.
std::vector<uint64_t> Fingerprint(const StarColl& c)
{
    // Doubles are kept as bit patterns so equality is exact, with signed zeros and NaNs told
    // apart.
    std::vector<uint64_t> f;
    auto d = [&](double v) { f.push_back(std::bit_cast<uint64_t>(v)); };
    f.push_back(uint64_t(c.starCount));
    d(c.minFwhm);
    d(c.maxFwhm);
    for (int i = 0; i < c.starCount; ++i) {
        const StarRecord& s = c.stars[i];
        d(s.x), d(s.y), d(s.fwhm), d(s.aspect);
        // peak, background and brightness are added as integers rather than as bits.
        f.push_back(s.peak), f.push_back(s.background), f.push_back(uint64_t(s.brightness));
        d(c.offsetX[i]), d(c.offsetY[i]), d(c.starFwhm[i]), d(c.radiusCubed[i]);
    }
    return f;
}

// Runs MeasureImage only for the StarSearch it fills; the other outputs are dropped.
StarSearch Search(const ImageHeader* image, float threshold)
{
    ImageAnalyzer analyzer;
    analyzer.snThreshold = threshold;
    double fwhm = 0, aspect = 0;
    float background = 0;
    int count = 0;
    StarSearch search;
    analyzer.MeasureImage(image, &fwhm, &aspect, &background, &count, &search);
    return search;
}

std::vector<uint64_t> Collect(const ImageHeader* image, float threshold, const StarSearch* search)
{
    StarColl coll;
    coll.snThreshold = threshold;
    // AddImage is handed the search, or null for the collection's own.
    coll.AddImage(image, nullptr, search);
    std::vector<uint64_t> f = Fingerprint(coll);
    // The fitted model is owned and freed here; its six values join the fingerprint only when a
    // fit is returned.
    std::unique_ptr<double[]> model(coll.ComputeMatrix(nullptr));
    if (model)
        for (int i = 0; i < 6; ++i)
            f.push_back(std::bit_cast<uint64_t>(model[i]));
    return f;
}

struct Frame {
    std::string name;
    ImagePtr image;
};

// Two 1200 x 900 grey fields with a varying FWHM model, a 700 x 500 colour field and a real frame
// read from file.
std::vector<Frame> Frames()
{
    std::vector<Frame> frames;
    for (uint32_t seed : {3u, 4u}) {
        testsupport::StarFieldParams p;
        p.width = 1200;
        p.height = 900;
        p.count = 400;
        p.seed = seed;
        p.fwhmModel = {2e-4, -1.5e-4, 0, 3.5, 5e-7, 6e-7};
        frames.push_back({"synthetic " + std::to_string(seed), std::move(testsupport::MakeStarField(p).image)});
    }
    testsupport::StarFieldParams colour;
    colour.width = 700;
    colour.height = 500;
    colour.channels = 3;
    colour.count = 150;
    colour.seed = 9;
    frames.push_back({"synthetic colour", std::move(testsupport::MakeStarField(colour).image)});

    const std::string real = testsupport::TestDataPath("rasa11-field-931x568.fits");
    // A missing file is reported by EXPECT here, and the ASSERT on the image in the test loop then
    // stops the test.
    EXPECT_TRUE(std::filesystem::exists(real)) << "test frame missing: " << real;
    double scale = -1;
    frames.push_back({"real frame", ImagePtr(LoadImageFile(real, &scale))});
    EXPECT_TRUE(frames.back().image) << "cannot read " << real;
    return frames;
}

TEST(StarSearchTest, TakenOverSearchGivesTheCollectionOfItsOwnSearchToTheLastBit)
{
    // Each frame's collection from the handed search must match its own search bit for bit.
    for (const Frame& frame : Frames()) {
        ASSERT_TRUE(frame.image) << frame.name;
        const StarSearch search = Search(frame.image.get(), 5.0f);
        ASSERT_TRUE(search.found) << frame.name;
        ASSERT_GT(search.stars.size(), 20u) << frame.name;
        const std::vector<uint64_t> own = Collect(frame.image.get(), 5.0f, nullptr);
        EXPECT_EQ(Collect(frame.image.get(), 5.0f, &search), own) << frame.name;

        // The list is really taken over: a search that lost its first star gives another collection.
        StarSearch shorter = search;
        // Dropping one star must change the fingerprint, showing that the handed list is what gets
        // collected.
        shorter.stars.erase(shorter.stars.begin());
        EXPECT_NE(Collect(frame.image.get(), 5.0f, &shorter), own) << frame.name;
    }
}

TEST(StarSearchTest, SearchesWithOtherInputsAreNotTaken)
{
    testsupport::StarFieldParams p;
    p.width = 900;
    p.height = 700;
    p.count = 200;
    p.seed = 5;
    ImagePtr image = testsupport::MakeStarField(p).image;
    ImagePtr copy(CloneImage(image.get()));
    const std::vector<uint64_t> own = Collect(image.get(), 5.0f, nullptr);

    // Each search below would spoil the collection if it were taken: it has lost its stars.
    auto spoiled = [&](StarSearch s) {
        // An emptied list would change the fingerprint if it were taken, so equality with own
        // shows the search was refused.
        s.stars.clear();
        return s;
    };
    // The unchanged search is taken and gives the same collection.
    const StarSearch search = Search(image.get(), 5.0f);
    ASSERT_TRUE(search.found);
    EXPECT_EQ(Collect(image.get(), 5.0f, &search), own);

    StarSearch otherThreshold = spoiled(search);
    otherThreshold.snThreshold = 6.0f;
    EXPECT_EQ(Collect(image.get(), 5.0f, &otherThreshold), own);
    // Another image of the same size and samples is not known to be the same.
    const StarSearch emptied = spoiled(search);
    EXPECT_EQ(Collect(copy.get(), 5.0f, &emptied), own);
    StarSearch otherArea = spoiled(search);
    otherArea.area.left = 0;
    EXPECT_EQ(Collect(image.get(), 5.0f, &otherArea), own);
    StarSearch otherCount = spoiled(search);
    otherCount.wanted = 2000;
    EXPECT_EQ(Collect(image.get(), 5.0f, &otherCount), own);
    StarSearch otherKernel = spoiled(search);
    // The next interpolation kernel, wrapping back to 0 after the last.
    otherKernel.kernel = (GetInterpolationKernel() + 1) % kInterpolationKernelCount;
    EXPECT_EQ(Collect(image.get(), 5.0f, &otherKernel), own);
    StarSearch otherWidth = spoiled(search);
    // One more than the image's 900 columns.
    otherWidth.width = 901;
    EXPECT_EQ(Collect(image.get(), 5.0f, &otherWidth), own);

    // Small images are searched over all of their area by MeasureImage, the collection keeps a
    // one-pixel border: never the same search.
    p.width = 300;
    p.height = 300;
    p.count = 40;
    ImagePtr small = testsupport::MakeStarField(p).image;
    StarSearch smallSearch = Search(small.get(), 5.0f);
    // MeasureImage searched a 300 x 300 image from column 0, unlike the collection.
    EXPECT_EQ(smallSearch.area.left, 0);
    EXPECT_EQ(Collect(small.get(), 5.0f, &smallSearch), Collect(small.get(), 5.0f, nullptr));
}

}  // namespace
