// The 3-D surface plot drawn offscreen by the software renderer: pinned pixel colours of known
// meshes and lights, depth, picking, capture, the overlay texts and the colour ramp.
#include "engine/image/image_header.h"
#include "views/render3d/graphic_3d.h"
#include "views/render3d/surface_source.h"

#include <gtest/gtest.h>

#include <QImage>

#include <map>
#include <tuple>

namespace {

// The window a plot presents into: a fixed client size, keeping what it was shown.
class FakeWindow : public RenderWindow {
public:
    // Reports a fixed client size, which a test may change between presents.
    explicit FakeWindow(QSize s) : size(s) {}
    QSize ClientSize() const override { return size; }
    // copy() detaches the frame from the renderer's image, so what was shown stays the same when
    // the renderer draws again. shows counts every present.
    void ShowFrame(const QImage& frame) override
    {
        shown = frame.copy();
        ++shows;
    }
    QSize size;
    QImage shown;
    int shows = 0;
};

// z = 0.2 over -1 .. 1 in one colour.
class FlatSource : public CSurfaceSource {
public:
    // image points at a zero-initialised header member, so Render finds an image. GetColour
    // ignores z and gives 100, 50, 0 for every point.
    FlatSource()
    {
        image = &dummy;
        minZ = 2.0f;
        maxZ = 2.5f;
    }
    // Both axes span -1 to 1. The returned code is 0 unless a test sets range; a nonzero code
    // makes the plot use -10 to 10 instead.
    int GetXRange(float* min, float* max) override
    {
        *min = -1;
        *max = 1;
        return range;
    }
    int GetYRange(float* min, float* max) override { return GetXRange(min, max); }
    int Evaluate(float, float, float* z) override
    {
        *z = 0.2f;
        return 0;
    }
    D3DCOLOR GetColour(float) override { return MakeArgb(255, 100, 50, 0); }
    void EvaluateAtCentroid(float*, float*, float*) override {}

    int range = 0;
    ImageHeader dummy{};
};

using Rgb3 = std::tuple<int, int, int>;

// Counts of the colours of a frame below the overlay's three lines.
std::map<Rgb3, int> Histogram(const QImage& frame)
{
    std::map<Rgb3, int> h;
    for (int y = 60; y < frame.height(); ++y) {
        const uchar* p = frame.constScanLine(y);
        for (int x = 0; x < frame.width(); ++x, p += 3)
            ++h[{p[0], p[1], p[2]}];
    }
    return h;
}

// The most frequent colours other than the black background, most frequent first.
std::vector<Rgb3> Commonest(const QImage& frame)
{
    std::vector<std::pair<int, Rgb3>> byCount;
    for (const auto& [c, n] : Histogram(frame))
        if (c != Rgb3{0, 0, 0})
            byCount.push_back({n, c});
    std::sort(byCount.rbegin(), byCount.rend());
    std::vector<Rgb3> out;
    for (const auto& e : byCount)
        out.push_back(e.second);
    return out;
}

// Allows one step per channel for rounding in the lighting.
void ExpectNear(const Rgb3& got, const Rgb3& want)
{
    EXPECT_NEAR(std::get<0>(got), std::get<0>(want), 1);
    EXPECT_NEAR(std::get<1>(got), std::get<1>(want), 1);
    EXPECT_NEAR(std::get<2>(got), std::get<2>(want), 1);
}

// Members are destroyed in reverse order, so plot goes first, while the root, window and source it
// was created with still exist.
struct PlotFixture : ::testing::Test {
    Direct3DRoot root;
    FakeWindow window{QSize(400, 400)};
    FlatSource source;
    C3DGraphic plot;

    // An ASSERT inside a helper returns only from the helper, so a failed Create does not stop the
    // test that called it.
    void CreatePlot() { ASSERT_EQ(plot.Create(&root, &window, &source), 0); }

    // The known set-up: light ambient 0.2, diffuse and specular 1; material ambient 0.1,
    // diffuse 0.5, no emission, power 1; the eye nearly straight above.
    void KnownSetUp(float lightZ)
    {
        CreatePlot();
        plot.SetLightAmbient(0.2f, 0.2f, 0.2f);
        plot.SetLightDiffuse(1, 1, 1);
        plot.SetLightSpecular(1, 1, 1);
        plot.SetLightDirection(0, 0, lightZ);
        plot.SetMaterialAmbient(0.1f, 0.1f, 0.1f);
        plot.SetMaterialDiffuse(0.5f, 0.5f, 0.5f);
        plot.SetMaterialEmissive(0, 0, 0);
        plot.SetMaterialSpecular(1, 1, 1, 1);
        plot.SetEye(0, -1, 50, false);
    }

    // The viewer's set-up: white light from above, only specular material.
    void ViewerSetUp()
    {
        CreatePlot();
        plot.SetLightAmbient(1, 1, 1);
        plot.SetLightDiffuse(1, 1, 1);
        plot.SetLightSpecular(1, 1, 1);
        plot.SetLightDirection(0, 0, -1);
        plot.SetMaterialAmbient(0, 0, 0);
        plot.SetMaterialDiffuse(0, 0, 0);
        plot.SetMaterialEmissive(0, 0, 0);
        plot.SetMaterialSpecular(1, 1, 1, 1);
    }

    // Renders with rebuild passed through, presents, and returns the copy the window kept.
    QImage Draw(bool rebuild = true)
    {
        EXPECT_EQ(plot.Render(rebuild), 0);
        EXPECT_EQ(plot.Present(), 0);
        return window.shown;
    }
};

TEST_F(PlotFixture, KnownMeshAndLightGiveThePinnedColours)
{
    // A coarse grid leaves room between the wireframe's lines for the surface's own pixels.
    plot.gridPoints = 16;
    KnownSetUp(-1);
    const QImage lit = Draw();
    ASSERT_EQ(lit.size(), QSize(400, 400));
    ASSERT_FALSE(Commonest(lit).empty());
    // Lit from above, each channel sits 133 above the source colour 100, 50, 0.
    ExpectNear(Commonest(lit)[0], {233, 183, 133});
    // The surface (about 45 pixels across) leaves no background pixel inside it: no gaps.
    for (int y = 185; y <= 215; ++y)
        for (int x = 185; x <= 215; ++x)
            ASSERT_NE(lit.pixelColor(x, y), QColor(0, 0, 0)) << x << "," << y;

    KnownSetUp(1);  // lit from below: ambient only, for the surface and its wireframe
    const auto below = Commonest(Draw());
    ASSERT_FALSE(below.empty());
    // 5 is about 255 × 0.2 × 0.1, the light's ambient times the material's.
    ExpectNear(below[0], {5, 5, 5});

    // Nearer, the axis labels show in their own material: emissive 0.2, 0.8, 0.8 plus the ambient term.
    plot.SetEye(0, -1, 8, false);
    // 0.2, 0.8 and 0.8 of 255 give 51, 204 and 204, and the ambient 5 brings them to 56, 209, 209.
    // Draw(false) renders again without a rebuild, since only the eye moved.
    EXPECT_GT((Histogram(Draw(false))[Rgb3{56, 209, 209}]), 50);
}

TEST_F(PlotFixture, ViewerSetUpDrawsTheWireframeBrighterThanTheSurface)
{
    plot.gridPoints = 16;
    ViewerSetUp();
    plot.SetEye(0, -1, 50, false);
    const auto colours = Commonest(Draw());
    ASSERT_GE(colours.size(), 2u);
    // The surface covers the most pixels and shows the source colour unchanged; the wireframe is
    // 13 higher in every channel.
    ExpectNear(colours[0], {100, 50, 0});
    ExpectNear(colours[1], {113, 63, 13});
}

TEST(RenderDeviceTest, NearPartsHideFarOnesInEitherOrder)
{
    FakeWindow window(QSize(64, 64));
    Direct3DRoot root;
    std::unique_ptr<RenderDevice> device;
    ASSERT_EQ(root.CreateDevice(&window, &device), 0);
    // The eye at z = -5 looks toward +z, so the quad at z = 0 is nearer than the one at z = 2.
    device->view = Matrix4::LookAtLH({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
    device->projection = Matrix4::PerspectiveFovLH(0.8f, 1, 0.1f, 100);
    // Four corners in strip order make two triangles. The far quad, with half size 3, appears
    // larger than the near one with half size 1, and only it reaches the border.
    auto quad = [](float z, float half) {
        std::vector<Vertex> v;
        for (auto [x, y] : {std::pair{-half, -half}, {-half, half}, {half, -half}, {half, half}})
            v.push_back({x, y, z, 0, 0, -1, 0});
        return v;
    };
    // Unlit: each quad shows its emissive colour.
    LightingState red{}, blue{};
    red.material.emissive = {1, 0, 0, 0};
    blue.material.emissive = {0, 0, 1, 0};
    const auto nearQuad = quad(0, 1), farQuad = quad(2, 3);
    auto pixel = [&](int x, int y) {
        const uchar* p = device->BackBuffer().constScanLine(y) + 3 * x;
        return Rgb3{p[0], p[1], p[2]};
    };

    for (bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst);
        // Cleared before each order, so nothing from the first round remains.
        device->Clear(0, 1);
        if (nearFirst)
            device->DrawTriangleStrip(nearQuad.data(), 2, red);
        device->DrawTriangleStrip(farQuad.data(), 2, blue);
        device->DrawStripWireframe(farQuad.data(), 2, blue);  // its diagonal crosses the centre
        if (!nearFirst)
            device->DrawTriangleStrip(nearQuad.data(), 2, red);
        // The centre is red in both orders, so depth decides rather than drawing order, and the
        // far wireframe is hidden as well.
        EXPECT_EQ(pixel(32, 32), (Rgb3{255, 0, 0}));
        EXPECT_EQ(pixel(2, 32), (Rgb3{0, 0, 255}));  // only the far quad reaches the border
    }
}

TEST_F(PlotFixture, PickFindsTheSurfacePointAndMissesBesideIt)
{
    KnownSetUp(-1);
    Draw();
    float x = 9, y = 9, z = 9;
    // Screen point 0, 0 hits the middle of the surface.
    ASSERT_TRUE(plot.Pick(0, 0, &x, &y, &z));
    // One cell of a 63-point grid over -1 to 1 is 2/62; x and y may be that far from the centre.
    const float cell = 2.0f / 62;
    EXPECT_NEAR(x, 0, cell);
    EXPECT_NEAR(y, 0, cell);
    EXPECT_NEAR(z, 0.2f, 1e-5f);

    x = y = z = 9;
    // A point well beside the surface misses, and a miss leaves all three outputs as they were.
    EXPECT_FALSE(plot.Pick(0.9f, -0.9f, &x, &y, &z));
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 9);
    EXPECT_EQ(z, 9);
}

TEST_F(PlotFixture, TurningAwayAndBackGivesIdenticalBytes)
{
    ViewerSetUp();
    plot.SetEye(0.5f, 4, 7, false);
    const QImage first = Draw();
    // Passing true makes SetEye render and present by itself, so window.shown changes without a
    // call to Draw.
    ASSERT_EQ(plot.SetEye(3, -2, 5, true), 0);
    EXPECT_NE(window.shown, first);
    ASSERT_EQ(plot.SetEye(0.5f, 4, 7, true), 0);
    // Going back to the first eye gives the first frame byte for byte, so the other view leaves
    // nothing behind in the drawing.
    EXPECT_EQ(window.shown, first);
}

TEST_F(PlotFixture, DegenerateViewsShowBackgroundAndOverlayOnly)
{
    ViewerSetUp();
    // An eye at the origin, or on the z axis on either side, shows no surface.
    for (Vec3 eye : {Vec3{0, 0, 0}, Vec3{0, 0, 5}, Vec3{0, 0, -5}}) {
        SCOPED_TRACE(eye.z);
        plot.SetEye(eye.x, eye.y, eye.z, false);
        const QImage frame = Draw();
        const auto h = Histogram(frame);
        // Below the overlay only the black background remains.
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h.begin()->first, (Rgb3{0, 0, 0}));
        bool overlay = false;
        // The overlay still draws white text within the top 60 rows.
        for (int y = 0; y < 60 && !overlay; ++y)
            for (int x = 0; x < frame.width() && !overlay; ++x)
                overlay = frame.pixelColor(x, y) == QColor(255, 255, 255);
        EXPECT_TRUE(overlay);
        float px = 9, py = 9, pz = 9;
        // With nothing drawn, picking the centre misses.
        EXPECT_FALSE(plot.Pick(0, 0, &px, &py, &pz));
    }
}

TEST_F(PlotFixture, WithoutTheOverlayTheFrameHoldsNoText)
{
    ViewerSetUp();
    plot.showOverlay = false;
    plot.SetEye(0, 0, 5, false);  // a view of the background only
    const QImage frame = Draw();
    // Every pixel, the overlay rows included, must be black.
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            ASSERT_EQ(QColor(0, 0, 0), frame.pixelColor(x, y)) << x << "," << y;
}

TEST_F(PlotFixture, CreateNeedsRootAndWindowAndRenderNeedsAnImage)
{
    // A null root or window fails with a negative code and leaves no device.
    EXPECT_LT(plot.Create(nullptr, &window, &source), 0);
    EXPECT_LT(plot.Create(&root, nullptr, &source), 0);
    EXPECT_EQ(plot.device, nullptr);

    CreatePlot();
    // Render fails with E_FAIL once the source has no image, even after a successful Create.
    source.image = nullptr;
    EXPECT_EQ(plot.Render(true), E_FAIL);
}

TEST_F(PlotFixture, SourceWithoutRangeIsPlottedOverTenEachWay)
{
    // A nonzero code from the range getters means the source gives no range.
    source.range = 1;
    CreatePlot();
    EXPECT_EQ(std::tie(plot.xMin, plot.xMax, plot.yMin, plot.yMax), std::make_tuple(-10.f, 10.f, -10.f, 10.f));
}

TEST_F(PlotFixture, ResizedWindowGetsAFrameOfItsNewSize)
{
    ViewerSetUp();
    Draw();
    // Present takes the window's current client size, so a frame of the new size comes from
    // Present alone.
    window.size = QSize(300, 120);
    ASSERT_EQ(plot.Present(), 0);
    EXPECT_EQ(window.shown.size(), QSize(300, 120));
}

TEST_F(PlotFixture, CaptureCopiesThePresentedFrameClippedToBoth)
{
    ViewerSetUp();
    QImage dib(500, 100, QImage::Format_RGB888);
    dib.fill(QColor(1, 2, 3));
    const QImage untouched = dib.copy();
    // Before any present there is nothing to copy: the call returns E_FAIL and the image keeps its
    // fill.
    EXPECT_EQ(plot.CaptureToDib(&window, &dib), E_FAIL);  // nothing presented yet
    EXPECT_EQ(dib, untouched);

    plot.SetEye(0.5f, 4, 7, false);
    const QImage frame = Draw();
    // The frame is 400 × 400 and the image 500 × 100, so only the shared 400 × 100 area is copied
    // and the right 100 columns keep their fill.
    ASSERT_EQ(plot.CaptureToDib(&window, &dib), 0);
    EXPECT_EQ(dib.copy(0, 0, 400, 100), frame.copy(0, 0, 400, 100));
    EXPECT_EQ(dib.copy(400, 0, 100, 100), untouched.copy(400, 0, 100, 100));
}

TEST(SurfaceGridTest, SquareGridsOfRequestedPoints)
{
    FlatSource source;
    SurfaceGrid grid;
    grid.source = &source;
    grid.xMin = grid.yMin = -1;
    grid.xMax = grid.yMax = 1;
    // A request for 3 points is refused with E_INVALIDARG.
    EXPECT_EQ(grid.BuildSquare(3), E_INVALIDARG);
    ASSERT_EQ(grid.BuildSquare(4000), 0);
    // 63 × 63 = 3969 fits within the 4000 requested, while 64 × 64 = 4096 would not.
    EXPECT_EQ(grid.nx, 63);
    EXPECT_EQ(grid.ny, 63);
    EXPECT_EQ(grid.xValues.front(), -1);
    EXPECT_EQ(grid.xValues.back(), 1);
    EXPECT_EQ(grid.zValues.size(), 63u * 63u);
    // Index 62 + 62 × 63 = 3968 is the last of the 3969 values, and it holds the source's constant
    // 0.2 like every other point.
    EXPECT_EQ(grid.zValues[62 + 62 * 63], 0.2f);
}

TEST(CurvatureSourceTest, ColourRamp)
{
    struct Case {
        float minZ, maxZ, z;
        int r, g, b;
    };
    const Case cases[] = {
        {2.0f, 2.3f, 0.0f, 31, 31, 31},     // compressed by 2/3 (root about 1.13), lowest band
        {2.0f, 2.3f, 0.075f, 31, 95, 159},  // n = 0.75 x 2/3 = 0.5: middle band
        {1.0f, 4.0f, 1.0f, 255, 159, 159},  // n = 1 uncompressed: red limited to 1
        {0.5f, 1.0f, 0.5f, 255, 159, 159},  // root 0.87: n = 3 x 1/3
        {1.0f, 4.0f, -0.5f, 31, 31, 0},     // below the map's minimum: blue held at 0
        {2.0f, 2.0f, 0.5f, 31, 31, 31},     // flat model
        {0.0f, 0.0f, 0.3f, 31, 31, 31},     // no range set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.minZ << " " << c.maxZ << " " << c.z);
        // A fresh source for each case, so minZ and maxZ are the only inputs that vary.
        CCurvatureSource s;
        s.minZ = c.minZ;
        s.maxZ = c.maxZ;
        EXPECT_EQ(s.GetColour(c.z), MakeArgb(255, c.r, c.g, c.b));
    }
}

TEST(CurvatureSourceTest, EvaluateCentresTheModelOnTheImage)
{
    // A 101 × 51 16-bit grey image, on which the model is centred.
    ImagePtr image(CreateImageHeader(1, 0, kDepth16U, "GRAY", "GRAY", 1, 0, 8, 101, 51, nullptr, nullptr, nullptr, nullptr));
    CCurvatureSource s;
    s.image = image.get();
    // minZ is subtracted from the model's value before the division by 3 seen below.
    s.minZ = 1;
    // v = 0.5 dx + 2 dy + 1e-6 r^3 + 4 + 0.01 dx^2 + 0.02 dy^2
    const double coeffs[6] = {0.5, 2, 1e-6, 4, 0.01, 0.02};
    std::copy(coeffs, coeffs + 6, s.coeffs);
    float z = 0;
    ASSERT_EQ(s.Evaluate(0, 0, &z), 0);  // dx = 50.5 - 50, dy = 25.5 - 25
    // Here dx = dy = 0.5, so the terms are 0.25, 1, 1e-6 × 0.5^1.5 (r³ with r² = 0.5), 4, 0.0025
    // and 0.005.
    EXPECT_NEAR(z, (0.25 + 1 + 1e-6 * std::pow(0.5, 1.5) + 4 + 0.0025 + 0.005 - 1) / 3, 1e-6);
    ASSERT_EQ(s.Evaluate(1, -1, &z), 0);  // dx = 51, dy = -25
    // 0.5 × 51 = 25.5, 2 × -25 = -50, r² = 2601 + 625, 0.01 × 2601 = 26.01 and 0.02 × 625 = 12.5.
    // The looser bound suits the larger value.
    EXPECT_NEAR(z, (25.5 - 50 + 1e-6 * std::pow(51.0 * 51 + 625, 1.5) + 4 + 26.01 + 12.5 - 1) / 3, 1e-5);
}

TEST(OverlayTest, LinesAsTexts)
{
    struct Case {
        float scale, minZ, maxZ;
        const char* lines[3];
    };
    const float nan = std::nanf("");
    // With scale 1.5, 2.0 and 2.3 become 3.00 and 3.45 with the arcsecond mark, while scale 0
    // keeps pixels. The last three cases all show N/A for curvature: a zero minimum, a minimum
    // above the maximum, and a maximum that is not a number.
    const Case cases[] = {
        {0.0f, 2.5f, 3.0f, {"Min FWHM:   2.50px", "Max FWHM:   3.00px", "Curvature:  16.6%"}},
        {1.5f, 2.0f, 2.3f, {"Min FWHM:   3.00\"", "Max FWHM:   3.45\"", "Curvature:  11.4%"}},
        {0.1f, 0.0f, 3.0f, {"Min FWHM:   0.00px", "Max FWHM:   3.00px", "Curvature:   N/A"}},
        {0.0f, 3.0f, 2.0f, {"Min FWHM:   3.00px", "Max FWHM:   2.00px", "Curvature:   N/A"}},
        {0.0f, 2.0f, nan, {"Min FWHM:   2.00px", "Max FWHM:   N/A", "Curvature:   N/A"}},
    };
    for (const Case& c : cases) {
        CCurvatureSource s;
        s.scale = c.scale;
        s.minZ = c.minZ;
        s.maxZ = c.maxZ;
        // OverlayLines is static and builds the three lines from the source alone, with no plot.
        const auto lines = C3DGraphic::OverlayLines(s);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(lines[size_t(i)], c.lines[i]);
    }
}

}  // namespace
