/*
 * Tests ToGrayscale, SubtractImage and DeBayer on small 16-bit images. ColourImage fills each of
 * three planes with one level, so every expected output follows from plane means. The checks cover
 * which plane ToGrayscale picks or whether it averages, cloning of grey input and keeping of
 * alpha, subtraction clamped at zero with mismatched shapes refused, and the 2 x 2 box mean
 * DeBayer writes into plane 0.
 */
#include "engine/image/image_operations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// Each plane `c` holds the single value `level[c]` everywhere, so a plane's mean equals its level.
ImagePtr ColourImage(int w, int h, const uint16_t level[3])
{
    ImagePtr img(NewImage16(w, h, 3));
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Row16(img.get(), y, c)[x] = level[c];
    return img;
}

}  // namespace

// A plane is chosen only when its mean is more than five times each other plane's mean.
TEST(ToGrayscale, PlaneChoice)
{
    // {500, 100, 100} is exactly five times, not more, so the planes are averaged. {6, 1, 0} picks
    // plane 0 since 6 > 5 and 6 > 0. {0, 0, 1} picks plane 2 since 1 > 0 twice. {0, 0, 0} averages
    // to 0.
    const struct {
        uint16_t means[3];
        int plane;  // -1: the average of the three planes
    } cases[] = {
        {{600, 100, 100}, 0}, {{500, 100, 100}, -1}, {{100, 601, 120}, 1}, {{100, 120, 601}, 2},
        {{100, 120, 600}, -1}, {{10, 10, 51}, 2},    {{6, 1, 0}, 0},        {{0, 0, 1}, 2},
        {{0, 0, 0}, -1},
    };
    for (const auto& c : cases) {
        auto img = ColourImage(6, 4, c.means);
        ImagePtr grey(ToGrayscale(img.get()));
        ASSERT_TRUE(grey);
        EXPECT_EQ(grey->nChannels, 1);
        EXPECT_EQ(std::memcmp(grey->colorModel, "GRAY", 4), 0);
        // The average is integer division: (500 + 100 + 100) / 3 = 233.
        const int expected = c.plane >= 0 ? c.means[c.plane] : (c.means[0] + c.means[1] + c.means[2]) / 3;
        EXPECT_EQ(Row16(grey.get(), 3)[5], expected) << c.means[0] << "," << c.means[1] << "," << c.means[2];
    }

    // Means are whole numbers: (599.5, 100, 100) has mean 599 in plane 0, still chosen, and every
    // output pixel is the chosen plane's own sample.
    const uint16_t levels[3] = {600, 100, 100};
    auto img = ColourImage(2, 1, levels);
    // Plane 0's mean becomes (600 + 599) / 2 = 599, still above 5 x 100, so plane 0 is still
    // chosen. Plane 1 gets a 3 at the same pixel, which an average would blend in.
    Row16(img.get(), 0, 0)[1] = 599;
    Row16(img.get(), 0, 1)[1] = 3;
    ImagePtr grey(ToGrayscale(img.get()));
    EXPECT_EQ(Row16(grey.get(), 0)[0], 600);
    EXPECT_EQ(Row16(grey.get(), 0)[1], 599);
}

TEST(ToGrayscale, GreyImageIsClonedAndAlphaKept)
{
    ImagePtr g(NewImage16(3, 3, 1));
    FillImage(g.get(), 77);
    ImagePtr copy(ToGrayscale(g.get()));
    ASSERT_TRUE(copy);
    // A different data pointer shows that grey input is copied rather than returned as it is.
    EXPECT_NE(copy->imageData, g->imageData);
    EXPECT_EQ(Row16(copy.get(), 2)[2], 77);

    const uint16_t levels[3] = {1, 2, 3};
    auto rgb = ColourImage(3, 3, levels);
    // The alpha flag set on the RGB source must carry over to the grey result.
    rgb->alphaChannel = 1;
    ImagePtr grey(ToGrayscale(rgb.get()));
    EXPECT_EQ(grey->alphaChannel, 1);
}

TEST(SubtractImage, ClampsAtZeroAndRefusesMismatches)
{
    ImagePtr a(NewImage16(3, 2, 3)), b(NewImage16(3, 2, 3)), out(NewImage16(3, 2, 3));
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                Row16(a.get(), y, c)[x] = uint16_t(1000 + 10 * x + c);
                Row16(b.get(), y, c)[x] = uint16_t(y == 0 ? 100 : 2000);
            }
    ASSERT_EQ(SubtractImage(a.get(), b.get(), out.get()), 1);
    // Plane 2, row 0, x 1 of `a` is 1000 + 10 + 2 = 1012, and `b` holds 100 in row 0.
    EXPECT_EQ(Row16(out.get(), 0, 2)[1], 1012 - 100);
    EXPECT_EQ(Row16(out.get(), 1, 1)[2], 0);  // b > a

    ImagePtr grey2x3(NewImage16(3, 2, 1)), wide(NewImage16(4, 2, 3)), tall(NewImage16(3, 3, 3));
    // A header for a two-plane image, as the first refused case notes, given its pixel data by
    // AllocateImage below.
    ImagePtr two(CreateImageHeader(2, 0, 16, "RGB", "RGB", 1, 0, 8, 3, 2, nullptr, nullptr, nullptr, nullptr));
    AllocateImage(two.get(), 1, 0);
    // `out` is filled with 4242 beforehand so that any write by a refused call would show.
    FillImage(out.get(), 4242);
    const struct {
        const ImageHeader *a, *b, *out;
    } refused[] = {
        {two.get(), a.get(), out.get()},     // 2 planes against 3
        {a.get(), grey2x3.get(), out.get()}, // plane counts differ
        {a.get(), wide.get(), out.get()},    // widths differ
        {a.get(), tall.get(), out.get()},    // heights differ
        {a.get(), b.get(), grey2x3.get()},   // output plane count differs
        {a.get(), b.get(), tall.get()},      // output too small for a
    };
    for (const auto& r : refused) {
        // const_cast is needed because the table holds const pointers while SubtractImage's output
        // parameter is not const.
        EXPECT_EQ(SubtractImage(r.a, r.b, const_cast<ImageHeader*>(r.out)), 0);
    }
    EXPECT_EQ(Row16(out.get(), 0, 0)[0], 4242);  // nothing written
}

TEST(DeBayer, BoxMeanLeavesLastRowAndColumn)
{
    ImagePtr two(NewImage16(2, 2, 1));
    const uint16_t v[4] = {10, 20, 30, 40};
    for (int i = 0; i < 4; ++i)
        Row16(two.get(), i / 2)[i % 2] = v[i];
    ImagePtr d(DeBayer(two.get()));
    ASSERT_TRUE(d);
    // Only (0, 0) has a full 2 x 2 box: (10 + 20 + 30 + 40) / 4 = 25. The other three pixels lie
    // in the last row or column and keep 20, 30 and 40.
    EXPECT_EQ(Row16(d.get(), 0)[0], 25);
    EXPECT_EQ(Row16(d.get(), 0)[1], 20);
    EXPECT_EQ(Row16(d.get(), 1)[0], 30);
    EXPECT_EQ(Row16(d.get(), 1)[1], 40);

    // 3 x 3 with three planes: rounding down, last row and column and planes 1, 2 untouched.
    ImagePtr img(NewImage16(3, 3, 3));
    // Values near 65535 make each sum of four exceed 16 bits, so the mean must be summed wider
    // than uint16_t to match the int expectation.
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                Row16(img.get(), y, c)[x] = uint16_t(65535 - 7 * (x + 3 * y) - c);
    ImagePtr out(DeBayer(img.get()));
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                const auto s = [&](int xx, int yy) { return int(Row16(img.get(), yy, 0)[xx]); };
                // Only plane 0 inside the last row and column gets the box mean of its own 2 x 2
                // neighbourhood; everything else must equal the source.
                const int expected = (c == 0 && x < 2 && y < 2)
                                         ? (s(x, y) + s(x + 1, y) + s(x, y + 1) + s(x + 1, y + 1)) / 4
                                         : Row16(img.get(), y, c)[x];
                EXPECT_EQ(Row16(out.get(), y, c)[x], expected) << c << " " << x << "," << y;
            }
}
