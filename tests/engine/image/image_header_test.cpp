/*
 * Checks the 16-bit image header: row stride and total size for grey and three-plane images, the
 * planar layout of planes, pixel reads outside the image, filling with and without a region of
 * interest, deep cloning, and rejection of sizes that are zero, negative or too large. Every
 * sample check reads through Row16(img, y, c), so the plane offset it uses is itself tested.
 */
#include "engine/image/image_header.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ImageHeader, LayoutOfGreyAndColourImages)
{
    ImagePtr grey(NewImage16(101, 10, 1));
    ASSERT_TRUE(grey);
    // 101 samples are 202 bytes, rounded up to the next multiple of 8 gives 208; 208 x 10 rows =
    // 2080.
    EXPECT_EQ(grey->widthStep, 208);
    EXPECT_EQ(grey->imageSize, 2080);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grey->imageData) % 8, 0u);
    // Compared over four bytes only, so no terminator after the name is required here.
    EXPECT_EQ(std::memcmp(grey->colorModel, "GRAY", 4), 0);

    ImagePtr rgb(NewImage16(100, 50, 3));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->widthStep, 200);
    // 200 bytes per row is already a multiple of 8; imageSize spans all planes: 200 x 50 x 3 =
    // 30000.
    EXPECT_EQ(rgb->imageSize, 30000);
    EXPECT_STREQ(rgb->colorModel, "RGB");
}

TEST(ImageHeader, PlanesArePlanarAndPutTouchesOnePixel)
{
    ImagePtr img(NewImage16(7, 5, 3));
    const uint16_t v[3] = {65535, 0, 0};
    FillImage(img.get(), 9);
    PutImagePixel(img.get(), 3, 2, v);
    // The same row and column in plane 2 and plane 0 lie two whole planes apart, widthStep x
    // height bytes each.
    EXPECT_EQ(reinterpret_cast<char*>(Row16(img.get(), 2, 2) + 3) - reinterpret_cast<char*>(Row16(img.get(), 2, 0) + 3),
              2 * img->widthStep * img->height);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                uint16_t expect = (x == 3 && y == 2) ? v[c] : 9;
                EXPECT_EQ(Row16(img.get(), y, c)[x], expect) << c << "," << x << "," << y;
            }
    uint16_t out[3] = {1, 2, 3};
    // x = 7 equals the width and y = -1 is above the image; both reads must leave out unchanged.
    GetImagePixel(img.get(), 7, 0, out);
    GetImagePixel(img.get(), 0, -1, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
}

TEST(ImageHeader, FillWithRoiClipsToImageAndHonoursChannel)
{
    struct Case { ImageRoi roi; int expectFilled; };
    // coi 0 selects every plane, so the first case clips to 6 x 4 samples over 3 planes = 72; the
    // second fills a 2 x 2 block of plane 2 only.
    const Case cases[] = {
        {{0, -3, -3, 100, 100}, 3 * 6 * 4},  // sticks out on all sides: whole image, all planes
        {{2, 1, 1, 2, 2}, 4},                // plane 2 alone
        {{0, 1, 1, 0, 3}, 0},                // empty width
    };
    for (const Case& c : cases) {
        ImagePtr img(NewImage16(6, 4, 3));
        img->roi = CreateImageRoi(c.roi.coi, c.roi.xOffset, c.roi.yOffset, c.roi.width, c.roi.height);
        FillImage(img.get(), 7);
        int filled = 0;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 6; ++x)
                    filled += Row16(img.get(), y, p)[x] == 7;
        EXPECT_EQ(filled, c.expectFilled);
        if (c.roi.coi == 2) {
            EXPECT_EQ(Row16(img.get(), 1, 2)[1], 7);
            // The expected 0 means a new image starts with zeroed samples.
            EXPECT_EQ(Row16(img.get(), 1, 0)[1], 0);
        }
    }
}

TEST(ImageHeader, FillWithoutRoiCoversRowPadding)
{
    ImagePtr img(NewImage16(3, 2, 1));  // 6 bytes of samples, 8 per row
    FillImage(img.get(), 0x1234);
    const uint16_t* words = reinterpret_cast<const uint16_t*>(img->imageData);
    // imageSize / 2 = 8 words, so the padding word after each row's three samples is checked as
    // well.
    for (int i = 0; i < img->imageSize / 2; ++i)
        EXPECT_EQ(words[i], 0x1234);
}

TEST(ImageHeader, CloneIsIndependent)
{
    ImagePtr a(NewImage16(5, 5, 1));
    FillImage(a.get(), 3);
    ImagePtr b(CloneImage(a.get()));
    ASSERT_TRUE(b);
    FillImage(a.get(), 4);
    // b keeps the first fill after a is refilled, so the clone has its own samples.
    EXPECT_EQ(Row16(b.get(), 4)[4], 3);
    a.reset();
    EXPECT_EQ(Row16(b.get(), 0)[0], 3);
    // A null image is passed; the test only requires the call to return.
    ReleaseImage(nullptr, 31);
}

TEST(ImageHeader, SizesFromFilesNeverWrap)
{
    struct Case { int w, h, ch; };
    // 70000 x 70000, 40000 x 40000 x 3, and 2^30 samples of two bytes each all exceed the int
    // range.
    const Case bad[] = {{0, 10, 1}, {10, 0, 1}, {-5, 10, 1}, {70000, 70000, 1}, {1 << 30, 2, 1}, {40000, 40000, 3}};
    for (const Case& c : bad) {
        ImageHeader* img = CreateImageHeader(c.ch, 0, 16, "GRAY", "GRAY", 1, 0, 8, c.w, c.h, nullptr, nullptr,
                                             nullptr, nullptr);
        ASSERT_NE(img, nullptr);
        AllocateImage(img, 1, 0);
        // The header exists, but AllocateImage must leave imageData null for each of these sizes.
        EXPECT_EQ(img->imageData, nullptr) << c.w << "x" << c.h;
        FreeImageAll(img);
        EXPECT_EQ(NewImage16(c.w, c.h, c.ch), nullptr);
    }
}
