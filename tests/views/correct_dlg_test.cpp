// The correction dialog's term mask, header numbers and paths.
#include "views/correct_dlg.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

std::vector<int> Cleared(const CorrectionFlags& f)
{
    int mask[41];
    GetTermMask(f, mask);
    std::vector<int> out;
    for (int i = 0; i < 41; ++i)
        if (!mask[i])
            out.push_back(i);
    return out;
}

TEST(CorrectionMaskTest, EachBoxClearsItsTermsAndTheBoxesComeBack)
{
    std::vector<int> higher;
    for (int i = 9; i < 41; ++i)
        higher.push_back(i);
    struct Case {
        CorrectionFlags flags;
        std::vector<int> cleared;
    };
    CorrectionFlags all, tx, ty, coma, astig, sph, high;
    tx.tiltX = false;
    ty.tiltY = false;
    coma.coma = false;
    astig.astigmatism = false;
    sph.spherical = false;
    high.higherOrder = false;
    const Case cases[] = {{all, {}},         {tx, {1}},           {ty, {2}},    {coma, {6, 7, 17, 18}},
                          {astig, {4, 5, 11, 12}}, {sph, {8, 19}}, {high, higher}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.cleared, Cleared(c.flags));
        int mask[41];
        GetTermMask(c.flags, mask);
        EXPECT_TRUE(SetTermMask(mask) == c.flags);
    }
    // Higher order off leaves terms 1 to 9 only, less the other unchecked groups.
    CorrectionFlags both = high;
    both.coma = false;
    int mask[41];
    GetTermMask(both, mask);
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0, 1, 0}), std::vector<int>(mask, mask + 10));
}

TEST(CorrectionHeaderTest, NumbersFromHeaderLinesInTheCLocale)
{
    const std::string lines[] = {"SIMPLE = T", "focallen = 1000", "XPIXSZ = 9.5 / microns", "APTDIA", "OBJECT = x"};
    // A locale with a decimal comma must not change what the header says.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_DOUBLE_EQ(1.0, GetHeaderValue(lines, 5, "FOCALLEN", 0.001));
    EXPECT_DOUBLE_EQ(9.5e-6, GetHeaderValue(lines, 5, "XPIXSZ", 1e-6));
    EXPECT_DOUBLE_EQ(-1, GetHeaderValue(lines, 5, "APTDIA", 0.001));  // no '='
    EXPECT_DOUBLE_EQ(0, GetHeaderValue(lines, 5, "OBJECT", 2));
    EXPECT_DOUBLE_EQ(-1, GetHeaderValue(lines, 1, "FOCALLEN", 0.001));
    EXPECT_DOUBLE_EQ(-1, GetHeaderValue(nullptr, 0, "FOCALLEN", 0.001));
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(CorrectionPathTest, TiffPathsAndFlattenedTitles)
{
    for (const char* p : {"a.tiff", "b.TIF", "c.Tiff", "/x/y.tif"})
        EXPECT_TRUE(IsTiffPath(p)) << p;
    for (const char* p : {"a.fits", "b.fit", "tif", "a.tifx"})
        EXPECT_FALSE(IsTiffPath(p)) << p;
    EXPECT_EQ("/d/m31.v2-qrvxFF.fit", FlattenedTitle("/d/m31.v2.fits"));
    EXPECT_EQ("/d/frame-qrvxFF.fit", FlattenedTitle("/d/frame"));
}

}  // namespace
