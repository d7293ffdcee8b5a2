// The image view's computations as tables: display table, display range, map colours, rendering at
// a zoom, titles, the automatic zoom and the statistics lines.
#include "engine/image/image_header.h"
#include "views/image_render.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

ImagePtr Image(int w, int h, const std::vector<uint16_t>& values)
{
    ImagePtr img(NewImage16(w, h, 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Row16(img.get(), y)[x] = values[size_t(y * w + x) % values.size()];
    return img;
}

TEST(DisplayLutTest, LinearGammaAndLogTables)
{
    struct Case {
        int displayMin, displayRange, gamma;
        bool log;
        float mapMin, mapMax;
        int sample, level;
    };
    const Case cases[] = {
        {1000, 2000, 500, false, 0, 0, 500, 0},       // below the range
        {1000, 2000, 500, false, 0, 0, 2000, 128},    // straight
        {1000, 2000, 500, false, 0, 0, 2999, 255},
        {1000, 2000, 500, false, 0, 0, 60000, 255},
        {0, 256, 700, false, 0, 0, 128, 187},         // bent: v = -240, c = 495
        {0, 0, 500, false, 0, 0, 1, 255},             // a range of 0 counts as 1
        {0, 65535, 500, true, 100, 1100, 100, 0},     // log: nothing above the minimum
        {0, 65535, 500, true, 100, 1100, 1100, 223},
        {0, 65535, 500, true, 100, 1100, 600, 201},
    };
    static uint8_t lut[65536];
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.gamma << " " << c.log << " " << c.sample);
        BuildDisplayLut(lut, c.displayMin, c.displayRange, c.gamma, c.log, c.mapMin, c.mapMax);
        EXPECT_EQ(lut[c.sample], c.level);
    }
}

TEST(DisplayLutTest, GammaCodesAtTheEndsActAsTheirNeighbours)
{
    static uint8_t a[65536], b[65536];
    for (auto [code, same] : {std::pair{0, 1}, {1000, 999}}) {
        BuildDisplayLut(a, 0, 65535, code, false, 0, 0);
        BuildDisplayLut(b, 0, 65535, same, false, 0, 0);
        EXPECT_EQ(std::vector<uint8_t>(a, a + 65536), std::vector<uint8_t>(b, b + 65536)) << code;
    }
    BuildDisplayLut(a, 0, 65535, 1000, false, 0, 0);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[300], 255);  // code 999 lifts every level above 0 to the top
}

TEST(DisplayRangeTest, DefaultsPercentilesAndMaps)
{
    // Maps: zero samples are skipped; e = 0.48, 2.99 and 6.01 scale the range by 3, 1 and 2/3, and the
    // minimum is lowered by 163.8375.
    struct MapCase {
        uint16_t max;
        int min, range;
    };
    for (const MapCase& c : {MapCase{6200, 5836, 600}, MapCase{11500, 5836, 5500}, MapCase{20600, 5836, 9733}}) {
        ImagePtr map = Image(4, 1, {0, 6000, c.max, 6100});
        DisplayRangeInput in;
        in.image = in.displayCopy = map.get();
        in.isMap = true;
        const DisplayRange r = ComputeDisplayRange(in);
        EXPECT_EQ(r.displayMin, c.min) << c.max;
        EXPECT_EQ(r.displayRange, c.range) << c.max;
        EXPECT_EQ(r.mapMin, 6000);
        EXPECT_EQ(r.mapMax, c.max);
    }

    // A map without a non-zero sample has no range: 0 and 0, shown over the whole scale.
    ImagePtr empty = Image(4, 4, {0});
    DisplayRangeInput in;
    in.image = in.displayCopy = empty.get();
    in.isMap = true;
    DisplayRange r = ComputeDisplayRange(in);
    EXPECT_EQ(std::make_tuple(r.mapMin, r.mapMax, r.displayMin, r.displayRange), std::make_tuple(0.f, 0.f, 0, 65535));

    // Stored defaults are taken unchanged; a map takes only the map defaults.
    in.defaultDisplayMin = 500;
    in.defaultDisplayRange = 3000;
    r = ComputeDisplayRange(in);
    EXPECT_EQ(r.displayRange, 65535);
    in.isMap = false;
    r = ComputeDisplayRange(in);
    EXPECT_EQ(std::make_pair(r.displayMin, r.displayRange), std::make_pair(500, 3000));
    in.isMap = true;
    in.defaultMapDisplayMin = 2.0;
    in.defaultMapDisplayRange = 1.5;
    r = ComputeDisplayRange(in);
    EXPECT_EQ(std::make_pair(r.displayMin, r.displayRange), std::make_pair(6553, 4915));

    // An all-zero image: min equals range, shown over the whole scale.
    in = {};
    in.image = in.displayCopy = empty.get();
    r = ComputeDisplayRange(in);
    EXPECT_EQ(std::make_pair(r.displayMin, r.displayRange), std::make_pair(0, 65535));
}

TEST(MapColourTest, BandEdges)
{
    EXPECT_EQ(MapLevelColour(85), 0x2020A0u);   // (32, 32, 160)
    EXPECT_EQ(MapLevelColour(86), 0x2021A0u);   // (32, 33, 160)
    EXPECT_EQ(MapLevelColour(170), 0x20A0A0u);  // (32, 160, 160)
    EXPECT_EQ(MapLevelColour(171), 0x22A0A0u);  // (34, 160, 160)
    EXPECT_EQ(MapLevelColour(0), 0x202020u);
    EXPECT_EQ(MapLevelColour(255), 0xFFA0A0u);
}

TEST(RenderAreaTest, ZoomCodesAgainstTheSource)
{
    const int W = 80, H = 60;  // at zoom 3 larger than the dib, at -8 smaller
    std::vector<uint16_t> values;
    for (int i = 0; i < W * H; ++i)
        values.push_back(uint16_t((i * 7) % 256));
    ImagePtr img = Image(W, H, values);
    static uint8_t lut[65536];
    BuildDisplayLut(lut, 0, 256, 500, false, 0, 0);  // level = sample below 256
    std::vector<uint32_t> colours;
    BuildColourTable(lut, false, 0, &colours);
    auto sample = [&](int x, int y) { return int(Row16(img.get(), y)[x]); };

    for (int zoom : {3, -8, 1}) {
        SCOPED_TRACE(zoom);
        QImage dib(200, 150, QImage::Format_RGB888);
        const QRect area(0, 0, 200, 150);
        RenderImageArea(img.get(), zoom, true, lut, colours, 0xABABAB, area, &dib);
        const QSize zoomed = ZoomedSize(W, H, zoom);
        for (int y = 0; y < dib.height(); ++y)
            for (int x = 0; x < dib.width(); ++x) {
                const uchar* p = dib.constScanLine(y) + 3 * x;
                if (x >= zoomed.width() || y >= zoomed.height()) {
                    ASSERT_EQ(p[0], 0xAB) << x << "," << y;  // beyond the image: workspace
                    continue;
                }
                const int sx = zoom >= 1 ? x / zoom : x * (2 - zoom);
                const int sy = zoom >= 1 ? y / zoom : y * (2 - zoom);
                ASSERT_EQ(p[0], sample(sx, sy)) << x << "," << y;
                ASSERT_EQ(p[2], sample(sx, sy)) << x << "," << y;
            }
    }

    // A zoomed area starts on a whole sample: the dib's first pixel is the view position 3 * 5.
    QImage dib(20, 20, QImage::Format_RGB888);
    EXPECT_EQ(RenderImageArea(img.get(), 3, true, lut, colours, 0, QRect(16, 17, 10, 10), &dib), QPoint(15, 15));
    EXPECT_EQ(dib.constScanLine(0)[0], sample(5, 5));
}

TEST(ViewerTextTest, TitlesZoomAndStatistics)
{
    EXPECT_EQ(ViewerTitle(false, "m31.fit", 931, 568, 1, false, 0), "Quarvex Viewer - m31.fit 931x568 (100%)");
    EXPECT_EQ(ViewerTitle(true, "Field Curvature Map", 200, 150, -1, true, 3),
              "Quarvex 3-D Viewer - Field Curvature Map 200x150 (33%)  [3 images]");
    EXPECT_EQ(ZoomPercent(-8), 10);
    EXPECT_EQ(ZoomPercent(0), 50);
    EXPECT_EQ(ZoomPercent(3), 300);

    const ScreenMetrics m{1280, 1024, 23, 4, 1280, 977};
    EXPECT_EQ(FitZoom(4000, 3000, 0, 0, m), -1);  // even 1:4 fits, but the automatic zoom stops at 1:3
    EXPECT_EQ(FitZoom(2000, 1500, 0, 0, m), 0);
    EXPECT_EQ(FitZoom(931, 568, 0, 0, m), 1);
    EXPECT_EQ(FitZoom(9000, 9000, 0, 0, m), -1);  // nothing fits

    StatsInput in;
    in.mapMin = 6553.6f;
    in.mapMax = 9830.4f;
    in.width = 1000;
    in.height = 800;
    in.coeffs[0] = 0.001;
    in.coeffs[1] = -0.002;
    in.axisX = 530;
    in.axisY = 360;
    in.starCount = 123;
    const std::array<std::string, 7> pixels = {"Min FWHM:     2.00px", "Max FWHM:     3.00px", "Curvature:   22.4%",
                                               "Tilt in X:   +1.0px",  "Tilt in Y:   -1.6px",  "Collimation: 50.0px",
                                               "Stars Used:   123"};
    EXPECT_EQ(StatsLines(in), pixels);
    in.scale = 1.5;
    in.mapMin = 0;
    const auto arcsec = StatsLines(in);
    EXPECT_EQ(arcsec[0], "Min FWHM:     0.00\"");
    EXPECT_EQ(arcsec[1], "Max FWHM:     4.50\"");
    EXPECT_EQ(arcsec[2], "Curvature:     N/A");
    EXPECT_EQ(arcsec[5], "Collimation: 75.0\"");
}

}  // namespace
