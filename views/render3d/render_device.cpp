/*
 * Draws into a QImage back buffer with a float depth buffer of the same size. FollowWindowSize
 * sizes both to the window and Clear resets them each frame. The draw calls project vertices with
 * world * view * projection, light them per vertex and clip them against near, far and a guard
 * band. They then rasterise with fixed-point edge functions, a less-or-equal depth test and
 * perspective-correct colours. Lines test depth with a bias but never write it, and planar
 * outlines are filled through a QPainter mask. Present copies the back buffer to the front one and
 * hands it to the window.
 */
#include "views/render3d/render_device.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Clipping keeps geometry inside this many viewport half-widths of the centre, so screen
// coordinates stay small enough for exact fixed-point edge functions.
constexpr float kGuardBand = 3.0f;
// Sub-pixel precision of the triangle set-up: 1/256 pixel.
constexpr int kSubBits = 8;
constexpr int64_t kSubOne = int64_t(1) << kSubBits;
// A wireframe pixel shows where it lies at most this far behind the surface's depth, so edges
// drawn over their own triangles are not lost to rounding.
constexpr float kWireDepthBias = 1e-4f;

// Every comparison with NaN is false, so a NaN takes the last branch and gives 0.
inline float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0

// Rounds to the nearest byte: 0.5 gives 127.5 + 0.5 and is stored as 128.
inline uint8_t ToByte(float v) { return uint8_t(int(Clamp01(v) * 255.0f + 0.5f)); }

// Floor and ceiling division for a positive divisor. For example, FloorDiv(-3, 2) is -((3 + 1) /
// 2) = -2 and CeilDiv(-3, 2) is -FloorDiv(3, 2) = -1, where plain C++ division gives -1 for both.
inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

}  // namespace

// Emissive plus ambient plus diffuse, scaled by the cosine to the light, plus a specular term from
// the half vector between light and eye. The specular term applies only when both cosines are
// positive. The light's direction is negated to point at the light, so direction (0, 0, -1) fully
// lights normal (0, 0, 1). The two parts are clamped separately, so their sum can reach 2, and
// ToByte clamps it again.
Rgb LightVertex(const LightingState& s, Vec3 position, Vec3 normal, const Rgb* specularMaterial)
{
    const Material& m = s.material;
    const Light& l = s.light;
    const Vec3 L = Normalize(l.direction) * -1.0f;
    const float nl = Dot(normal, L);
    const float diffuse = nl > 0 ? nl : 0;
    Rgb d{m.emissive.r + m.ambient.r * l.ambient.r + m.diffuse.r * l.diffuse.r * diffuse,
          m.emissive.g + m.ambient.g * l.ambient.g + m.diffuse.g * l.diffuse.g * diffuse,
          m.emissive.b + m.ambient.b * l.ambient.b + m.diffuse.b * l.diffuse.b * diffuse};
    Rgb sp;
    if (nl > 0) {
        const Vec3 V = Normalize(s.eye - position);
        const Vec3 H = Normalize(L + V);
        const float nh = Dot(normal, H);
        if (nh > 0) {
            const float f = std::pow(nh, m.power);
            // A colour passed in replaces the material's specular colour; ShadeStrip passes each
            // vertex's ramp colour.
            const Rgb ms = specularMaterial ? *specularMaterial : Rgb{m.specular.r, m.specular.g, m.specular.b};
            sp = {ms.r * l.specular.r * f, ms.g * l.specular.g * f, ms.b * l.specular.b * f};
        }
    }
    return {Clamp01(d.r) + Clamp01(sp.r), Clamp01(d.g) + Clamp01(sp.g), Clamp01(d.b) + Clamp01(sp.b)};
}

RenderDevice::RenderDevice(RenderWindow* window) : window_(window) {}

bool RenderDevice::FollowWindowSize()
{
    // The size is at least 1x1, even for a null or empty window. Buffers are replaced only on a
    // size change; new pixels hold nothing defined until the next Clear, and depth starts at 1,
    // the far plane.
    QSize size = window_ ? window_->ClientSize() : QSize(1, 1);
    size = size.expandedTo(QSize(1, 1));
    if (size == back_.size() && !back_.isNull())
        return true;
    try {
        QImage frame(size, QImage::Format_RGB888);
        if (frame.isNull())
            return false;
        depth_.assign(size_t(size.width()) * size_t(size.height()), 1.0f);
        back_ = std::move(frame);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void RenderDevice::Clear(D3DCOLOR colour, float depth)
{
    back_.fill(QColor((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
    std::fill(depth_.begin(), depth_.end(), depth);
}

HRESULT RenderDevice::Present()
{
    if (!window_ || back_.isNull())
        return E_FAIL;
    // QImage copies share their data until one is written, so no pixels are copied here. The next
    // draw into back_ detaches the two, and front_ keeps the shown frame for capture.
    front_ = back_;
    window_->ShowFrame(front_);
    return 0;
}

void RenderDevice::ShadeStrip(const Vertex* vertices, int vertexCount, const LightingState& lighting)
{
    // Each vertex gets its clip-space position and a colour lit in world space, with the vertex's
    // packed colour as the specular colour.
    const Matrix4 wvp = world * view * projection;
    shaded_.resize(size_t(vertexCount));
    for (int i = 0; i < vertexCount; ++i) {
        const Vertex& v = vertices[i];
        const Vec3 p{v.x, v.y, v.z};
        const Vec4 c = Transform(p, wvp);
        const Rgb ms{float((v.colour >> 16) & 0xFF) / 255.0f, float((v.colour >> 8) & 0xFF) / 255.0f,
                     float(v.colour & 0xFF) / 255.0f};
        const Rgb lit = LightVertex(lighting, TransformCoord(p, world), TransformNormal({v.nx, v.ny, v.nz}, world), &ms);
        shaded_[size_t(i)] = {c.x, c.y, c.z, c.w, lit.r, lit.g, lit.b};
    }
}

namespace {

// Signed distances of a clip-space point to the clipping planes (inside >= 0): near, far and the
// guard band's four sides.
constexpr int kPlaneCount = 6;

// Inside means 0 <= z <= w and |x|, |y| <= 3w. Points off the viewport but inside the guard band,
// such as x = 2.5w, are kept for the raster's bounding box to cut.
template <class V>
float PlaneDistance(const V& v, int plane)
{
    switch (plane) {
    case 0: return v.z;
    case 1: return v.w - v.z;
    case 2: return v.x + kGuardBand * v.w;
    case 3: return kGuardBand * v.w - v.x;
    case 4: return v.y + kGuardBand * v.w;
    default: return kGuardBand * v.w - v.y;
    }
}

template <class V>
bool Inside(const V& v)
{
    for (int p = 0; p < kPlaneCount; ++p)
        if (!(PlaneDistance(v, p) >= 0))
            return false;
    return true;
}

// V is read as an array of floats, so it must consist of floats only.
template <class V>
V Lerp(const V& a, const V& b, float t)
{
    V r = a;
    const float* pa = reinterpret_cast<const float*>(&a);
    const float* pb = reinterpret_cast<const float*>(&b);
    float* pr = reinterpret_cast<float*>(&r);
    for (size_t k = 0; k < sizeof(V) / sizeof(float); ++k)
        pr[k] = pa[k] + (pb[k] - pa[k]) * t;
    return r;
}

// Clips a convex polygon (in place, at most `cap` vertices) against every plane; returns the count.
template <class V>
int ClipPolygon(V* poly, int n, V* scratch, int cap)
{
    // Works one plane at a time: each edge keeps its start when that start is inside, and adds the
    // crossing when the edge changes side. The cut lands on the plane: da 2 and db -1 give t 2/3
    // and distance 2 - 3 * 2/3 = 0. Each plane adds at most one vertex, so a triangle ends with at
    // most 9 vertices.
    for (int p = 0; p < kPlaneCount && n > 0; ++p) {
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const V& a = poly[i];
            const V& b = poly[(i + 1) % n];
            const float da = PlaneDistance(a, p), db = PlaneDistance(b, p);
            if (da >= 0 && m < cap)
                scratch[m++] = a;
            if ((da >= 0) != (db >= 0) && m < cap)
                scratch[m++] = Lerp(a, b, da / (da - db));
        }
        std::copy(scratch, scratch + m, poly);
        n = m;
    }
    return n;
}

// Clips a segment against every plane; false when nothing is left.
template <class V>
bool ClipSegment(V& a, V& b)
{
    // A segment with both ends outside any one plane is rejected. An end outside is moved to the
    // crossing, and later planes test the shortened segment.
    for (int p = 0; p < kPlaneCount; ++p) {
        const float da = PlaneDistance(a, p), db = PlaneDistance(b, p);
        if (!(da >= 0) && !(db >= 0))
            return false;
        if (da >= 0 && db >= 0)
            continue;
        const V cut = Lerp(a, b, da / (da - db));
        if (da < 0)
            a = cut;
        else
            b = cut;
    }
    return true;
}

struct ScreenVertex {
    int64_t X, Y;      // fixed point
    double z, iw;      // depth z/w and 1/w
    double r, g, b;    // colour / w
};

inline int64_t Orient(const ScreenVertex& a, const ScreenVertex& b, int64_t px, int64_t py)
{
    return (b.X - a.X) * (py - a.Y) - (b.Y - a.Y) * (px - a.X);
}

}  // namespace

void RenderDevice::RasterTriangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c)
{
    const int W = back_.width(), H = back_.height();
    auto toScreen = [&](const ClipVertex& v) {
        const double iw = 1.0 / v.w;
        // Device x from -1 to 1 maps to 0 .. W, and y is flipped to grow downward. Pixels are
        // sampled at whole coordinates, hence the ceiling and floor on the box.
        const double sx = (v.x * iw + 1.0) * W * 0.5, sy = (1.0 - v.y * iw) * H * 0.5;
        return ScreenVertex{int64_t(std::llround(sx * kSubOne)), int64_t(std::llround(sy * kSubOne)), v.z * iw, iw,
                            v.r * iw, v.g * iw, v.b * iw};
    };
    ScreenVertex v[3] = {toScreen(a), toScreen(b), toScreen(c)};
    int64_t area = Orient(v[0], v[1], v[2].X, v[2].Y);
    if (area == 0)
        return;
    // Both windings are drawn: a negative area swaps two vertices, so every edge function is
    // positive inside.
    if (area < 0) {
        std::swap(v[1], v[2]);
        area = -area;
    }
    const int64_t minX = std::max<int64_t>(0, CeilDiv(std::min({v[0].X, v[1].X, v[2].X}), kSubOne));
    const int64_t maxX = std::min<int64_t>(W - 1, FloorDiv(std::max({v[0].X, v[1].X, v[2].X}), kSubOne));
    const int64_t minY = std::max<int64_t>(0, CeilDiv(std::min({v[0].Y, v[1].Y, v[2].Y}), kSubOne));
    const int64_t maxY = std::min<int64_t>(H - 1, FloorDiv(std::max({v[0].Y, v[1].Y, v[2].Y}), kSubOne));
    if (minX > maxX || minY > maxY)
        return;

    // Edge k lies opposite vertex k. A pixel centre exactly on an edge belongs to the triangle
    // only when the edge is a top or a left one.
    int64_t row[3], stepX[3], stepY[3], bias[3];
    for (int k = 0; k < 3; ++k) {
        const ScreenVertex& ea = v[(k + 1) % 3];
        const ScreenVertex& eb = v[(k + 2) % 3];
        const int64_t dx = eb.X - ea.X, dy = eb.Y - ea.Y;
        row[k] = Orient(ea, eb, minX * kSubOne, minY * kSubOne);
        stepX[k] = -dy * kSubOne;
        stepY[k] = dx * kSubOne;
        // Top-left rule: an edge with dy < 0, or a horizontal one with dx > 0, takes pixels lying
        // exactly on it (bias 0). Other edges need the integer value to reach 1. Two triangles
        // sharing an edge then neither both draw nor both miss a pixel on it.
        bias[k] = ((dy == 0 && dx > 0) || dy < 0) ? 0 : 1;
    }
    // Every interpolated value is affine in screen space (colours divided by w): its value at the
    // first pixel of a span and its step per pixel.
    const double inv = 1.0 / double(area);
    struct Affine {
        double dx, dy, base;  // value = base + dx * x + dy * y, x and y relative to (minX, minY)
    };
    // Edge k divided by the area is the barycentric weight of vertex k. A value is therefore a0
    // plus the weights of vertices 1 and 2 times their differences from a0.
    auto affine = [&](double a0, double a1, double a2) {
        const double d1 = a1 - a0, d2 = a2 - a0;
        return Affine{(stepX[1] * d1 + stepX[2] * d2) * inv, (stepY[1] * d1 + stepY[2] * d2) * inv,
                      a0 + (row[1] * d1 + row[2] * d2) * inv};
    };
    const Affine fz = affine(v[0].z, v[1].z, v[2].z);
    const Affine fw = affine(v[0].iw, v[1].iw, v[2].iw);
    const Affine fr = affine(v[0].r, v[1].r, v[2].r);
    const Affine fg = affine(v[0].g, v[1].g, v[2].g);
    const Affine fb = affine(v[0].b, v[1].b, v[2].b);

    uchar* bits = back_.bits();
    const qsizetype bpl = back_.bytesPerLine();
    const int64_t width = maxX - minX;
    for (int64_t y = minY; y <= maxY; ++y) {
        // The span of the row where every edge function reaches its bias.
        int64_t x0 = 0, x1 = width;
        // Solves row[k] + stepX[k] * x >= bias[k] for x instead of testing each pixel. For
        // example, row -5, step 2 and bias 1 need 6, so x0 = ceil(6 / 2) = 3, where -5 + 6 = 1. An
        // edge with step 0 either passes the whole row or empties it.
        for (int k = 0; k < 3; ++k) {
            const int64_t need = bias[k] - row[k];  // stepX[k] * x >= need
            if (stepX[k] > 0)
                x0 = std::max(x0, CeilDiv(need, stepX[k]));
            else if (stepX[k] < 0)
                x1 = std::min(x1, FloorDiv(-need, -stepX[k]));
            else if (need > 0)
                x1 = -1;
        }
        const int64_t ry = y - minY;
        // The rows advance before the empty-span skip, so the next row starts from the right edge
        // values.
        row[0] += stepY[0];
        row[1] += stepY[1];
        row[2] += stepY[2];
        if (x0 > x1)
            continue;
        uchar* px = bits + y * bpl + 3 * (minX + x0);
        float* zp = depth_.data() + y * W + minX + x0;
        double z = fz.base + fz.dy * ry + fz.dx * x0;
        double iw = fw.base + fw.dy * ry + fw.dx * x0;
        double r = fr.base + fr.dy * ry + fr.dx * x0;
        double g = fg.base + fg.dy * ry + fg.dx * x0;
        double b = fb.base + fb.dy * ry + fb.dx * x0;
        for (int64_t x = x0; x <= x1; ++x, px += 3, ++zp) {
            const float zf = float(z);
            // The colour is the interpolated colour / w divided by the interpolated 1 / w, which
            // keeps the shading correct under perspective.
            if (zf <= *zp) {
                *zp = zf;
                const double k = 1.0 / iw;
                px[0] = ToByte(float(r * k));
                px[1] = ToByte(float(g * k));
                px[2] = ToByte(float(b * k));
            }
            z += fz.dx;
            iw += fw.dx;
            r += fr.dx;
            g += fg.dx;
            b += fb.dx;
        }
    }
}

void RenderDevice::DrawTriangleStrip(const Vertex* vertices, int triangleCount, const LightingState& lighting)
{
    if (triangleCount <= 0 || back_.isNull())
        return;
    // Triangle i uses vertices i, i + 1 and i + 2. Triangles wholly inside are drawn as they are;
    // others are clipped and drawn as a fan from the first vertex, n vertices giving n - 2
    // triangles.
    ShadeStrip(vertices, triangleCount + 2, lighting);
    ClipVertex poly[12], scratch[12];
    for (int i = 0; i < triangleCount; ++i) {
        const ClipVertex& a = shaded_[size_t(i)];
        const ClipVertex& b = shaded_[size_t(i) + 1];
        const ClipVertex& c = shaded_[size_t(i) + 2];
        if (Inside(a) && Inside(b) && Inside(c)) {
            RasterTriangle(a, b, c);
            continue;
        }
        poly[0] = a;
        poly[1] = b;
        poly[2] = c;
        const int n = ClipPolygon(poly, 3, scratch, 12);
        for (int k = 1; k + 1 < n; ++k)
            RasterTriangle(poly[0], poly[k], poly[k + 1]);
    }
}

void RenderDevice::RasterLine(const ClipVertex& a, const ClipVertex& b)
{
    const int W = back_.width(), H = back_.height();
    const double iwa = 1.0 / a.w, iwb = 1.0 / b.w;
    const double xa = (a.x * iwa + 1.0) * W * 0.5, ya = (1.0 - a.y * iwa) * H * 0.5;
    const double xb = (b.x * iwb + 1.0) * W * 0.5, yb = (1.0 - b.y * iwb) * H * 0.5;
    const double dx = xb - xa, dy = yb - ya;
    // Walks one pixel per step along the longer axis and rounds the other coordinate. t is the
    // fraction along the line, clamped to 0 .. 1.
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const double from = xMajor ? xa : ya, to = xMajor ? xb : yb;
    const double span = to - from;
    int64_t s0 = std::llround(from), s1 = std::llround(to);
    const int64_t step = s1 >= s0 ? 1 : -1;
    const int64_t limit = xMajor ? W : H;
    // Only the part of the line on the frame is walked.
    if (step > 0) {
        s0 = std::max<int64_t>(s0, 0);
        s1 = std::min<int64_t>(s1, limit - 1);
    } else {
        s0 = std::min<int64_t>(s0, limit - 1);
        s1 = std::max<int64_t>(s1, 0);
    }
    // A line wholly off the frame along its major axis ends with s1 behind s0. For example, step
    // 1, s0 -5 raised to 0 and s1 -2 give (-2 - 0) * 1 < 0.
    if ((s1 - s0) * step < 0)
        return;
    // Values along the line, affine in t: depth, 1/w and the colours divided by w.
    const double za = a.z * iwa, zb = b.z * iwb;
    const double ra = a.r * iwa, ga = a.g * iwa, ba = a.b * iwa;
    const double rb = b.r * iwb, gb = b.g * iwb, bb = b.b * iwb;
    const double minorFrom = xMajor ? ya : xa, minorSpan = xMajor ? dy : dx;
    uchar* bits = back_.bits();
    const qsizetype bpl = back_.bytesPerLine();
    for (int64_t s = s0;; s += step) {
        const double t = span != 0 ? std::clamp((double(s) - from) / span, 0.0, 1.0) : 0.0;
        const int64_t m = int64_t(std::floor(minorFrom + t * minorSpan + 0.5));
        const int64_t x = xMajor ? s : m, y = xMajor ? m : s;
        if (x >= 0 && x < W && y >= 0 && y < H) {
            const float z = float(za + t * (zb - za));
            // Lines never write depth, so they never hide one another.
            if (z <= depth_[size_t(y * W + x)] + kWireDepthBias) {
                const double k = 1.0 / (iwa + t * (iwb - iwa));
                uchar* px = bits + y * bpl + 3 * x;
                px[0] = ToByte(float((ra + t * (rb - ra)) * k));
                px[1] = ToByte(float((ga + t * (gb - ga)) * k));
                px[2] = ToByte(float((ba + t * (bb - ba)) * k));
            }
        }
        if (s == s1)
            break;
    }
}

void RenderDevice::DrawStripWireframe(const Vertex* vertices, int triangleCount, const LightingState& lighting)
{
    if (triangleCount <= 0 || back_.isNull())
        return;
    ShadeStrip(vertices, triangleCount + 2, lighting);
    // A degenerate triangle draws nothing, its edges neither. Neighbouring strip triangles share
    // the edge (i + 1, i + 2), which is drawn once, for the first of them that is drawn.
    auto degenerate = [&](int i) {
        const Vec3 p0{vertices[i].x, vertices[i].y, vertices[i].z};
        const Vec3 p1{vertices[i + 1].x, vertices[i + 1].y, vertices[i + 1].z};
        const Vec3 p2{vertices[i + 2].x, vertices[i + 2].y, vertices[i + 2].z};
        return Length(Cross(p1 - p0, p2 - p0)) == 0;
    };
    auto line = [&](int from, int to) {
        ClipVertex a = shaded_[size_t(from)], b = shaded_[size_t(to)];
        if (ClipSegment(a, b))
            RasterLine(a, b);
    };
    bool previousDrawn = false;
    // Example with triangles 0 and 1 both drawn: triangle 0 draws (0, 1), (1, 2) and (2, 0), and
    // triangle 1 draws (2, 3) and (3, 1), its edge (1, 2) already done.
    for (int i = 0; i < triangleCount; ++i) {
        const bool drawn = !degenerate(i);
        if (drawn) {
            if (!previousDrawn)
                line(i, i + 1);
            line(i + 1, i + 2);
            line(i + 2, i);
        }
        previousDrawn = drawn;
    }
}

void RenderDevice::FillPlanarPath(const QPainterPath& path, const LightingState& lighting)
{
    if (back_.isNull())
        return;
    const int W = back_.width(), H = back_.height();
    const Matrix4 worldView = world * view;
    const Matrix4 wvp = worldView * projection;

    // The outline in screen space, clipped in clip space polygon by polygon.
    struct Point4 {
        float x, y, z, w;
    };
    QPainterPath screen;
    screen.setFillRule(path.fillRule());
    std::vector<Point4> poly, scratch;
    for (const QPolygonF& sub : path.toSubpathPolygons()) {
        poly.clear();
        for (const QPointF& q : sub) {
            const Vec4 c = Transform(Vec3{float(q.x()), float(q.y()), 0.0f}, wvp);
            poly.push_back({c.x, c.y, c.z, c.w});
        }
        // Each of the six planes adds at most one vertex, and 2n + 8 leaves room for n + 6.
        const int cap = int(poly.size()) * 2 + 8;
        poly.resize(size_t(cap));
        scratch.resize(size_t(cap));
        const int n = ClipPolygon(poly.data(), int(sub.size()), scratch.data(), cap);
        if (n < 3)
            continue;
        QPolygonF out;
        for (int i = 0; i < n; ++i) {
            const double iw = 1.0 / poly[size_t(i)].w;
            // Pixel centres lie at whole screen coordinates; the painter's at half ones.
            out << QPointF((poly[size_t(i)].x * iw + 1.0) * W * 0.5 + 0.5, (1.0 - poly[size_t(i)].y * iw) * H * 0.5 + 0.5);
        }
        screen.addPolygon(out);
        screen.closeSubpath();
    }
    // Coverage comes from painting the screen outline without antialiasing into a mask the size of
    // its on-frame bounding box. The path's fill rule decides overlapping contours.
    const QRect box = screen.boundingRect().toAlignedRect().intersected(QRect(0, 0, W, H));
    if (box.isEmpty())
        return;
    QImage mask(box.size(), QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull())
        return;
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.translate(-box.x(), -box.y());
        painter.fillPath(screen, Qt::white);
    }

    // Depth from the plane of the outline in view space, met by each pixel's ray.
    const Vec3 origin = TransformCoord({}, worldView);
    const Vec3 planeNormal = Cross(TransformNormal({1, 0, 0}, worldView), TransformNormal({0, 1, 0}, worldView));
    const float planeD = Dot(planeNormal, origin);
    const float p00 = projection.m[0][0], p11 = projection.m[1][1];

    // One colour, lit at the origin with the normal (that of the model's front, -z, through the
    // inverse transpose of the world matrix) turned toward the eye.
    Matrix4 inv;
    Vec3 normal{0, 0, -1};
    if (world.Inverse(&inv))
        normal = {-inv.m[0][2], -inv.m[1][2], -inv.m[2][2]};
    const Vec3 worldOrigin = TransformCoord({}, world);
    if (Dot(normal, lighting.eye - worldOrigin) < 0)
        normal = normal * -1.0f;
    // One colour serves the whole outline, lit at the model origin in world space. The normal is
    // flipped toward the eye, so either face is lit the same.
    const Rgb lit = LightVertex(lighting, worldOrigin, normal, nullptr);
    const uint8_t rgb[3] = {ToByte(lit.r), ToByte(lit.g), ToByte(lit.b)};

    uchar* bits = back_.bits();
    const qsizetype bpl = back_.bytesPerLine();
    for (int my = 0; my < box.height(); ++my) {
        const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(my));
        const int y = box.y() + my;
        for (int mx = 0; mx < box.width(); ++mx) {
            if (!m[mx])
                continue;
            const int x = box.x() + mx;
            // A ray from the eye through the pixel centre at view depth 1, scaled by t to meet the
            // outline's plane. Projecting the hit gives the depth. Hits behind the eye, nearer
            // than the near plane or failing the depth test are skipped.
            const Vec3 ray{(float(x) / (W * 0.5f) - 1.0f) / p00, (1.0f - float(y) / (H * 0.5f)) / p11, 1.0f};
            const float denom = Dot(planeNormal, ray);
            if (denom == 0)
                continue;
            const float t = planeD / denom;
            const Vec4 c = Transform(ray * t, projection);
            const float z = c.z / c.w;
            if (!(t > 0) || !(z >= 0) || !(z <= depth_[size_t(y) * W + x]))
                continue;
            depth_[size_t(y) * W + x] = z;
            uchar* px = bits + y * bpl + 3 * x;
            px[0] = rgb[0];
            px[1] = rgb[1];
            px[2] = rgb[2];
        }
    }
}

HRESULT Direct3DRoot::CreateDevice(RenderWindow* window, std::unique_ptr<RenderDevice>* device)
{
    // *device is replaced only when the new device could size its buffers; on any failure it is
    // left as it was.
    if (!window || !device)
        return E_FAIL;
    try {
        auto d = std::make_unique<RenderDevice>(window);
        if (!d->FollowWindowSize())
            return E_OUTOFMEMORY;
        *device = std::move(d);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return 0;
}
