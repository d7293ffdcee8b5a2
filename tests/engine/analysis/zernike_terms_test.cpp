// The Zernike basis, its names and the flattener's ray means.
#include "engine/analysis/zernike_terms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(ZernikeTermsTest, NamesCarryTheDegreeSignAndTheTwoBlanksBeforeZero)
{
    // Names are checked by index; every entry from 36 up must be the empty string.
    EXPECT_STREQ(g_ZernikeTermNames[0], "Bias/Phase");
    EXPECT_STREQ(g_ZernikeTermNames[3], "Defocus");
    EXPECT_EQ(std::string(g_ZernikeTermNames[4]), "Astig. & Focus  0\xC2\xB0");
    EXPECT_EQ(std::string(g_ZernikeTermNames[5]), "Astig. & Focus 45\xC2\xB0");
    EXPECT_EQ(std::string(g_ZernikeTermNames[11]), "2nd Astigmatism  0\xC2\xB0");
    EXPECT_EQ(std::string(g_ZernikeTermNames[20]), "3rd Astigmatism 0\xC2\xB0");
    EXPECT_STREQ(g_ZernikeTermNames[35], "4th Spherical");
    for (int j = 36; j < kZernikeTerms; ++j)
        EXPECT_STREQ(g_ZernikeTermNames[j], "") << j;
}

TEST(ZernikeTermsTest, TermsAtOnePointMatchTheirPolynomials)
{
    // Worked with exact fractions at x = 1/2, y = -1/4 (all values are exact in binary).
    const double expected[kZernikeTerms] = {
        1.0, 0.5, -0.25, -0.375, 0.1875, -0.25, -0.53125, 0.265625, -0.2890625, 0.03125, -0.171875,
        -0.328125, 0.4375, 0.11328125, -0.056640625, 0.4306640625, -0.02734375, -0.09375, -0.076171875,
        0.4189453125, 0.227783203125, -0.3037109375, 0.2918701171875, -0.14593505859375, -0.065826416015625,
        -0.037109375, -0.0400390625, 0.08544921875, 0.29296875, 0.0836181640625, -0.45989990234375,
        0.0384521484375, -0.05126953125, -0.2927398681640625, 0.14636993408203125, -0.3000984191894531,
        -0.028564453125, -0.0107421875, 0.1414794921875, 0.15264892578125, -0.12603759765625};
    double t[kZernikeTerms];
    // At (0.5, -0.25) terms 1 and 2 are x and y, and defocus is 2r² - 1 = 2 · 0.3125 - 1 = -0.375.
    ZernikeTermValues(0.5, -0.25, kZernikeTerms, t);
    for (int j = 0; j < kZernikeTerms; ++j)
        EXPECT_NEAR(t[j], expected[j], 1e-15) << "term " << j + 1;

    // Fewer terms write only those.
    double few[4] = {7, 7, 7, 7};
    // With n = 3 only indices 0 to 2 are written; index 3 keeps the 7 it held.
    ZernikeTermValues(0.5, -0.25, 3, few);
    EXPECT_EQ(few[2], -0.25);
    EXPECT_EQ(few[3], 7);
}

TEST(ZernikeTermsTest, FlattenerTermsAreTheRayMeansOfTheFirstTwenty)
{
    const double expected[kFlattenerTerms] = {
        1.0, 0.25, -0.125, -0.7916666666666666, 0.0625, -0.08333333333333333, -0.3828125, 0.19140625,
        0.4921875, 0.0078125, -0.04296875, -0.140625, 0.1875, 0.3626302083333333, -0.18131510416666666,
        -0.24874441964285715, -0.00546875, -0.01875, -0.023111979166666668, 0.12711588541666666};
    double m[kFlattenerTerms];
    // Each flattener value at (0.5, -0.25) is compared to 1e-15.
    FlattenerTermValues(0.5, -0.25, kFlattenerTerms, m);
    for (int j = 0; j < kFlattenerTerms; ++j)
        EXPECT_NEAR(m[j], expected[j], 1e-15) << "term " << j + 1;
}

TEST(ZernikeTermsTest, WavefrontSumsTheMaskedTerms)
{
    double c[kZernikeTerms] = {};
    c[0] = 0.5;   // piston
    c[1] = 2.0;   // tilt in X
    c[3] = -1.0;  // defocus
    int mask[kZernikeTerms];
    std::fill(std::begin(mask), std::end(mask), 1);
    // At (0.5, -0.25): 0.5 + 2 x 0.5 - 1 x (-0.375).
    EXPECT_DOUBLE_EQ(ZernikeWavefront(c, nullptr, 4, 0.5, -0.25), 1.875);
    mask[1] = 0;
    // Masking tilt drops 2 · 0.5 = 1, leaving 0.875.
    EXPECT_DOUBLE_EQ(ZernikeWavefront(c, mask, 4, 0.5, -0.25), 0.875);
    // Only the first n terms count.
    EXPECT_DOUBLE_EQ(ZernikeWavefront(c, nullptr, 2, 0.5, -0.25), 1.5);
    EXPECT_EQ(ZernikeWavefront(c, nullptr, 0, 0.5, -0.25), 0.0);
}

}  // namespace
