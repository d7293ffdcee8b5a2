/*
 * Turns a CSurfaceSource into a lit surface and draws it with a RenderDevice. SetSource stores the
 * x and y ranges, BuildMesh samples a SurfaceGrid into one serpentine triangle strip with normals
 * and ramp colours, and Render clears the back buffer, writes the text overlay, sets the camera
 * from eye and target, then draws the axis labels, the strip and its wireframe. Present shows that
 * frame. Pick and CaptureToDib read back what the last BuildMesh and Present left behind.
 */
#include "views/render3d/graphic_3d.h"

#include "views/render3d/surface_source.h"

#include <QFont>
#include <QPainter>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kFieldOfView = 0.34906584f;  // 20 degrees
constexpr float kNear = 0.1f;
constexpr float kFar = 100.0f;
constexpr Vec3 kUp{0, 0, 1};

// Labels are outlines of this many font pixels per em, scaled to one unit per em.
constexpr int kLabelEm = 64;

// The text is laid out at 64 pixels per em, then scaled by 1/64 in x and -1/64 in y. A glyph one
// em tall therefore spans one model unit, with its baseline on y 0 and ascenders at positive y.
QPainterPath LabelOutline(const char* utf8)
{
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kLabelEm);
    QPainterPath path;
    path.addText(0, 0, font, QString::fromUtf8(utf8));
    // The font's y grows downward; the model's grows upward, baseline at y 0.
    QPainterPath model = QTransform::fromScale(1.0 / kLabelEm, -1.0 / kLabelEm).map(path);
    // FillPlanarPath copies this fill rule into its coverage mask, so overlapping glyph contours
    // stay filled.
    model.setFillRule(Qt::WindingFill);
    return model;
}

const QPainterPath& XLabel()
{
    static const QPainterPath path = LabelOutline("\u2014\u2014 X \u2014\u2014>");
    return path;
}

const QPainterPath& YLabel()
{
    static const QPainterPath path = LabelOutline("\u2014\u2014 Y \u2014\u2014>");
    return path;
}

QFont OverlayFont()
{
    // A monospace face standing for "Courier New" at 10 points on a 96 dots-per-inch screen.
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

ColourValue Rgb0(float r, float g, float b) { return {r, g, b, 0}; }

}  // namespace

C3DGraphic::C3DGraphic()
{
    InitMaterial();
    InitLight();
}

C3DGraphic::~C3DGraphic() { Release(); }

std::array<std::string, 3> C3DGraphic::OverlayLines(const CSurfaceSource& s)
{
    // Scales above 0.1 are taken as arcseconds per pixel and multiply the values; smaller scales
    // show the values in pixels. For example, scale 1.5 and minZ 2 make the first line show 3.00
    // followed by the arcsecond sign.
    const bool arcsec = s.scale > 0.1f;
    const float f = arcsec ? s.scale : 1.0f;
    const char* unit = arcsec ? "\"" : "px";
    char buf[96];
    std::array<std::string, 3> lines;
    auto fwhmLine = [&](const char* head, float value) {
        const float v = value * f;
        if (std::isfinite(v))
            std::snprintf(buf, sizeof buf, "%s%4.2f%s", head, double(v), unit);
        else
            std::snprintf(buf, sizeof buf, "%sN/A", head);
        return std::string(buf);
    };
    lines[0] = fwhmLine("Min FWHM:   ", s.minZ);
    lines[1] = fwhmLine("Max FWHM:   ", s.maxZ);
    // Curvature uses the unscaled extremes, so it reads the same in pixels and arcseconds. For
    // example, maxZ 2.5 and minZ 2 give the root of 2.25, which is 1.5, times 10, printed as
    // 15.0%. With maxZ below minZ the root is NaN and the line shows N/A.
    const float curvature = std::sqrt(s.maxZ * s.maxZ - s.minZ * s.minZ) * 10;
    if (s.minZ <= 0 || !std::isfinite(curvature)) {
        lines[2] = "Curvature:   N/A";
    } else {
        std::snprintf(buf, sizeof buf, "Curvature:  %4.1f%%", double(curvature));
        lines[2] = buf;
    }
    return lines;
}

HRESULT C3DGraphic::SetSource(CSurfaceSource* s)
{
    if (!s)
        return E_INVALIDARG;
    source = s;
    float lo = -10, hi = 10;
    // A return of 1 means the source has no range, and -10 to 10 is used. A negative return stops
    // at once; a failure on y comes after x is already stored.
    int hr = s->GetXRange(&lo, &hi);
    if (hr < 0)
        return hr;
    if (hr == 1) {
        lo = -10;
        hi = 10;
    }
    xMin = lo;
    xMax = hi;
    lo = -10;
    hi = 10;
    hr = s->GetYRange(&lo, &hi);
    if (hr < 0)
        return hr;
    if (hr == 1) {
        lo = -10;
        hi = 10;
    }
    yMin = lo;
    yMax = hi;
    return 0;
}

HRESULT C3DGraphic::Create(Direct3DRoot* r, RenderWindow* w, CSurfaceSource* s)
{
    // The source is bound first, so a null source fails before any device is made. The defaults
    // are then restored and partly overridden below, so each Create starts from the same lighting
    // whatever setters ran before.
    HRESULT hr = SetSource(s);
    if (hr < 0)
        return hr;
    InitMaterial();
    InitLight();
    window = w;
    clearColour = 0;
    root = r;
    if (!device) {
        if (!root)
            return E_FAIL;
        hr = root->CreateDevice(window, &device);
        if (hr < 0)
            return hr;
    }
    light.ambient = Rgb0(0.5f, 0.5f, 0.5f);
    light.diffuse = Rgb0(1, 1, 1);
    light.specular = Rgb0(0.3f, 0.3f, 0.3f);
    light.direction = {0, 0, -1};
    material.emissive = Rgb0(0.3f, 0.3f, 0.3f);
    material.diffuse = material.ambient = material.specular = {};
    material.power = 0;
    return 0;
}

HRESULT C3DGraphic::AllocVertexBuffer(int count)
{
    // A buffer of the same length is kept, so rebuilding a grid of unchanged size allocates
    // nothing. Otherwise vertexCount stays 0 until the new buffer exists, so after a failure
    // Render draws no strip.
    if (vertexBuffer && count == vertexCount)
        return 0;
    vertexBuffer.reset();
    vertexCount = 0;
    if (count <= 0)
        return E_INVALIDARG;
    try {
        vertexBuffer = std::make_unique<std::vector<Vertex>>(size_t(count));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    vertexCount = count;
    return 0;
}

// Averages the unit normals of the four quadrants around point (i, j); on a flat grid each cross
// product points along +z. At the border a missing neighbour is replaced by a unit step along the
// matching axis, so edge and corner points still get four terms.
void C3DGraphic::ComputeNormal(const SurfaceGrid& grid, int i, int j, Vertex* vertex)
{
    const Vec3 p = grid.Point(i, j);
    const Vec3 L = i > 0 ? grid.Point(i - 1, j) - p : Vec3{-1, 0, 0};
    const Vec3 U = j + 1 < grid.ny ? grid.Point(i, j + 1) - p : Vec3{0, 1, 0};
    const Vec3 R = i + 1 < grid.nx ? grid.Point(i + 1, j) - p : Vec3{1, 0, 0};
    const Vec3 D = j > 0 ? grid.Point(i, j - 1) - p : Vec3{0, -1, 0};
    const Vec3 n = (Normalize(Cross(U, L)) + Normalize(Cross(R, U)) + Normalize(Cross(D, R)) + Normalize(Cross(L, D))) * 0.25f;
    vertex->nx = n.x;
    vertex->ny = n.y;
    vertex->nz = n.z;
}

HRESULT C3DGraphic::BuildMesh()
{
    if (!source || !source->image)
        return E_FAIL;
    SurfaceGrid grid;
    grid.xMin = xMin;
    grid.xMax = xMax;
    grid.yMin = yMin;
    grid.yMax = yMax;
    grid.source = source;
    HRESULT hr = grid.BuildSquare(gridPoints);
    if (hr < 0)
        return hr;
    // Each pair of rows gives two vertices per column. For example, nx 3 and ny 3 give 2 * 3 * 2 =
    // 12 vertices, drawn as 10 triangles. A grid of one row asks for 0 and fails with
    // E_INVALIDARG.
    hr = AllocVertexBuffer(2 * grid.nx * (grid.ny - 1));
    if (hr < 0)
        return hr;

    // A serpentine strip: even row pairs left to right, odd ones right to left.
    Vertex* out = vertexBuffer->data();
    auto put = [&](int i, int row) {
        Vertex& v = *out++;
        const Vec3 p = grid.Point(i, row);
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        ComputeNormal(grid, i, row, &v);
        v.colour = source->GetColour(p.z);
    };
    for (int j = 0; j + 1 < grid.ny; ++j) {
        // Each row pair starts at the column where the previous one ended. The strip turns on a
        // repeated vertex of the shared row, (nx-1, j+1), (nx-1, j), then (nx-1, j+1) again, so it
        // continues without a break.
        if (j % 2 == 0) {
            for (int i = 0; i < grid.nx; ++i) {
                put(i, j + 1);
                put(i, j);
            }
        } else {
            for (int i = grid.nx - 1; i >= 0; --i) {
                put(i, j);
                put(i, j + 1);
            }
        }
    }

    mesh.reset();
    try {
        mesh = std::make_unique<std::vector<Vertex>>(*vertexBuffer);
    } catch (const std::bad_alloc&) {
        // Without its picking copy the surface still draws; Pick then finds nothing.
    }
    return 0;
}

void C3DGraphic::DrawOverlay()
{
    const auto lines = OverlayLines(*source);
    QImage& frame = device->BackBuffer();
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(OverlayFont());
    painter.setPen(QColor(255, 255, 255));
    QRect rect(2, 0, frame.width() - 2, frame.height());
    for (const std::string& line : lines) {
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QString::fromStdString(line));
        rect.translate(0, 20);
    }
}

void C3DGraphic::DrawLabels()
{
    Material labelMaterial = material;
    labelMaterial.diffuse = {0, 0, 0, 1};
    labelMaterial.emissive = {0.2f, 0.8f, 0.8f, 1};
    const LightingState lighting{light, labelMaterial, eye};
    const Matrix4 scaling = Matrix4::Scaling(0.1f, 0.1f, 1);
    const Matrix4 place = Matrix4::Translation(-1.1f, 1.1f, 0.2f);
    // The matrices apply left to right: the outline, one unit per em, is scaled to 0.1 per em and
    // then moved to (-1.1, 1.1, 0.2). The y label is first turned half a turn about x, then three
    // quarters of a turn about z, before the same move.
    device->world = scaling * place;
    device->FillPlanarPath(XLabel(), lighting);
    device->world = scaling * Matrix4::RotationX(kPi) * Matrix4::RotationZ(3 * kPi / 2) * place;
    device->FillPlanarPath(YLabel(), lighting);
    device->world = Matrix4::Identity();
}

HRESULT C3DGraphic::Render(bool rebuild)
{
    HRESULT hr;
    // A plot without a device is created here from its stored root, window and source. Any
    // non-zero result stops the frame, not only a negative one.
    if (!device) {
        hr = Create(root, window, source);
        if (hr != 0)
            return hr;
    }
    if (!device->FollowWindowSize())
        return E_OUTOFMEMORY;
    if (rebuild) {
        hr = BuildMesh();
        if (hr < 0)
            return hr;
    }
    device->Clear(clearColour, 1.0f);
    if (source && showOverlay)
        DrawOverlay();

    // An eye on the target or on the up axis through it leaves the camera undefined: the frame
    // then holds the background and the overlay only.
    const Vec3 toTarget = target - eye;
    // For example, with the target at the origin, an eye at (0, 0, 10) looks straight along the up
    // axis: the cross product is zero and the frame stops after the overlay.
    viewUsable_ = std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z) && Length(toTarget) > 0 &&
                  Length(Cross(kUp, Normalize(toTarget))) > 1e-6f;
    device->world = Matrix4::Identity();
    device->view = Matrix4::LookAtLH(eye, target, kUp);
    device->projection = Matrix4::PerspectiveFovLH(kFieldOfView, 1.0f, kNear, kFar);
    if (!viewUsable_ || !device->view.IsFinite())
        return 0;

    DrawLabels();
    if (vertexBuffer && vertexCount >= 3) {
        // A strip of vertexCount vertices holds vertexCount - 2 triangles. The wireframe comes
        // after the surface so its depth test can see the surface's depth.
        device->DrawTriangleStrip(vertexBuffer->data(), vertexCount - 2, LightingState{light, material, eye});
        // The wireframe takes a copy of the material, so the next frame starts from the same state.
        Material wire = material;
        wire.diffuse = {0.05f, 0.05f, 0.05f, 0.05f};
        device->DrawStripWireframe(vertexBuffer->data(), vertexCount - 2, LightingState{light, wire, eye});
    }
    return 0;
}

HRESULT C3DGraphic::Present()
{
    if (!device && Render(false) < 0)
        return E_FAIL;
    // A window resized since the last frame gets a frame of its new size.
    const QSize client = window ? window->ClientSize().expandedTo(QSize(1, 1)) : device->FrameSize();
    if (client != device->FrameSize()) {
        const HRESULT hr = Render(false);
        if (hr < 0)
            return hr;
    }
    // If presenting fails, one fresh frame is rendered and presented. When that render fails too,
    // the first error is returned.
    const HRESULT first = device->Present();
    if (first >= 0)
        return 0;
    if (Render(false) < 0)
        return first;
    return device->Present();
}

HRESULT C3DGraphic::SetEye(float x, float y, float z, bool redraw)
{
    eye = {x, y, z};
    if (redraw) {
        HRESULT hr = Render(false);
        if (hr < 0)
            return hr;
        hr = Present();
        if (hr < 0)
            return hr;
    }
    return 0;
}

bool C3DGraphic::Pick(float x, float y, float* px, float* py, float* pz)
{
    if (!mesh || !device || !viewUsable_ || mesh->size() < 3 || !vertexBuffer)
        return false;
    const Matrix4& p = device->projection;
    // Turns the device coordinates into a view-space direction at depth 1. Dividing by the
    // projection's scale terms undoes the field of view, and y is negated because the input grows
    // downward.
    const Vec3 v{x / p.m[0][0], -y / p.m[1][1], 1};
    Matrix4 m;
    if (!device->view.Inverse(&m))
        return false;
    Vec3 dir{v.x * m.m[0][0] + v.y * m.m[1][0] + m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + m.m[2][1],
             v.x * m.m[0][2] + v.y * m.m[1][2] + m.m[2][2]};
    Vec3 origin{m.m[3][0], m.m[3][1], m.m[3][2]};
    Matrix4 invWorld;
    if (!device->world.Inverse(&invWorld))
        return false;
    origin = TransformCoord(origin, invWorld);
    dir = Normalize(TransformNormal(dir, invWorld));
    if (!(Length(dir) > 0))
        return false;

    // Nearest strip triangle met by the ray (face i = vertices i, i + 1, i + 2).
    const std::vector<Vertex>& vs = *mesh;
    const double ox = origin.x, oy = origin.y, oz = origin.z, dx = dir.x, dy = dir.y, dz = dir.z;
    int face = -1;
    double bestT = 0, bestU = 0, bestV = 0;
    // The ray meets a triangle's plane where det is not 0. The hit lies inside when u is within 0
    // .. 1, w is at least 0 and u + w is at most 1. Only hits with t >= 0 count, and a later face
    // wins only when strictly nearer, so ties keep the first face.
    for (size_t i = 0; i + 2 < vs.size(); ++i) {
        const Vertex& a = vs[i];
        const Vertex& b = vs[i + 1];
        const Vertex& c = vs[i + 2];
        const double e1x = b.x - a.x, e1y = b.y - a.y, e1z = b.z - a.z;
        const double e2x = c.x - a.x, e2y = c.y - a.y, e2z = c.z - a.z;
        const double nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
        if (nx == 0 && ny == 0 && nz == 0)
            continue;  // degenerate: never hit
        const double qx = dy * e2z - dz * e2y, qy = dz * e2x - dx * e2z, qz = dx * e2y - dy * e2x;
        const double det = e1x * qx + e1y * qy + e1z * qz;
        if (det == 0)
            continue;
        const double inv = 1.0 / det;
        const double tx = ox - a.x, ty = oy - a.y, tz = oz - a.z;
        const double u = (tx * qx + ty * qy + tz * qz) * inv;
        if (u < 0 || u > 1)
            continue;
        const double rx = ty * e1z - tz * e1y, ry = tz * e1x - tx * e1z, rz = tx * e1y - ty * e1x;
        const double w = (dx * rx + dy * ry + dz * rz) * inv;
        if (w < 0 || u + w > 1)
            continue;
        const double t = (e2x * rx + e2y * ry + e2z * rz) * inv;
        if (t < 0 || (face >= 0 && t >= bestT))
            continue;
        face = int(i);
        bestT = t;
        bestU = u;
        bestV = w;
    }
    // The point is interpolated from the same three vertices with weights 1 - u - w, u and w. For
    // example, u 0.25 and w 0.25 give half of the first vertex plus a quarter of each of the
    // others.
    if (face < 0 || size_t(face) + 2 >= vertexBuffer->size())
        return false;
    const Vertex* f = vertexBuffer->data() + face;
    const double k0 = 1 - bestU - bestV;
    *px = float(k0 * f[0].x + bestU * f[1].x + bestV * f[2].x);
    *py = float(k0 * f[0].y + bestU * f[1].y + bestV * f[2].y);
    *pz = float(k0 * f[0].z + bestU * f[1].z + bestV * f[2].z);
    return true;
}

HRESULT C3DGraphic::CaptureToDib(RenderWindow* /*window*/, QImage* dib)
{
    if (!dib || dib->format() != QImage::Format_RGB888)
        return E_INVALIDARG;
    if (!device)
        return E_FAIL;
    // The render writes the back buffer and its result is ignored. The copy reads the front
    // buffer, which holds the frame last shown by Present.
    Render(false);
    const QImage& front = device->FrontBuffer();
    if (front.isNull())
        return E_FAIL;
    const int rows = std::min(front.height(), dib->height());
    const int cols = std::min(front.width(), dib->width());
    for (int y = 0; y < rows; ++y)
        std::memcpy(dib->scanLine(y), front.constScanLine(y), size_t(cols) * 3);
    return 0;
}

void C3DGraphic::Release()
{
    vertexBuffer.reset();
    device.reset();
    mesh.reset();
    vertexCount = 0;
    window = nullptr;
}

// The setters only store their values, which reach the picture at the next Render; colours go in
// with alpha 0.
HRESULT C3DGraphic::SetMaterialAmbient(float r, float g, float b)
{
    material.ambient = Rgb0(r, g, b);
    return 0;
}

HRESULT C3DGraphic::SetMaterialDiffuse(float r, float g, float b)
{
    material.diffuse = Rgb0(r, g, b);
    return 0;
}

HRESULT C3DGraphic::SetMaterialEmissive(float r, float g, float b)
{
    material.emissive = Rgb0(r, g, b);
    return 0;
}

HRESULT C3DGraphic::SetMaterialSpecular(float r, float g, float b, float power)
{
    material.specular = Rgb0(r, g, b);
    material.power = power;
    return 0;
}

HRESULT C3DGraphic::SetLightAmbient(float r, float g, float b)
{
    light.ambient = Rgb0(r, g, b);
    return 0;
}

HRESULT C3DGraphic::SetLightDiffuse(float r, float g, float b)
{
    light.diffuse = Rgb0(r, g, b);
    return 0;
}

HRESULT C3DGraphic::SetLightSpecular(float r, float g, float b)
{
    light.specular = Rgb0(r, g, b);
    return 0;
}

HRESULT C3DGraphic::SetLightDirection(float x, float y, float z)
{
    light.direction = {x, y, z};
    return 0;
}

// These defaults serve the constructor and Create, which then overrides the emissive, diffuse,
// ambient and specular colours and the power.
HRESULT C3DGraphic::InitMaterial()
{
    material = {};
    material.diffuse = {0.5f, 0.5f, 0.5f, 0.5f};
    material.specular = {0.7f, 0.7f, 0.7f, 0.7f};
    material.power = 0.5f;
    return 0;
}

HRESULT C3DGraphic::InitLight()
{
    light = {};
    light.type = kLightDirectional;
    light.diffuse = {1, 1, 1, 1};
    light.specular = {1, 1, 1, 1};
    light.ambient = {0, 0.3f, 0, 0};
    light.direction = {0, 0, -1};
    return 0;
}
