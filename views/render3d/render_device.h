// The software device of the 3-D plot: a frame (24-bit image of the window's client size with a
// float depth buffer) bound to one window, the fixed-function lighting, and the drawing of lit
// triangle strips, their wireframe and planar filled outlines. Presenting hands the frame to the
// window, which paints it. Deterministic and headless: the same state gives the same bytes.
#pragma once

#include "platform/automation/core/dispatch_abi.h"
#include "views/render3d/render_math.h"

#include <QImage>
#include <QPainterPath>
#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

#ifndef E_UNEXPECTED
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#endif

// A colour as 0xAARRGGBB.
using D3DCOLOR = uint32_t;
constexpr D3DCOLOR MakeArgb(int a, int r, int g, int b)
{
    return (D3DCOLOR(a & 0xFF) << 24) | (D3DCOLOR(r & 0xFF) << 16) | (D3DCOLOR(g & 0xFF) << 8) | D3DCOLOR(b & 0xFF);
}

struct ColourValue {
    float r = 0, g = 0, b = 0, a = 0;
};

struct Material {
    ColourValue diffuse, ambient, specular, emissive;
    float power = 0;
};

constexpr int kLightDirectional = 3;

struct Light {
    int type = 0;
    ColourValue diffuse, specular, ambient;
    Vec3 position, direction;
};

// One vertex of the plot's strip (28 bytes): position, normal, and the colour that the lighting
// takes as specular material.
struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR colour;
};
static_assert(sizeof(Vertex) == 28);

// The window a plot presents into: its client size and the place where presented frames go.
class RenderWindow {
public:
    virtual ~RenderWindow() = default;
    virtual QSize ClientSize() const = 0;
    // Takes the presented frame and shows it.
    virtual void ShowFrame(const QImage& frame) = 0;
};

// The lighting of one draw: light 0 (directional), the material and the eye (local viewer).
struct LightingState {
    Light light;
    Material material;
    Vec3 eye;
};

// The colour a lit vertex gets, D + S with each part clamped to 0..1 per channel (so up to 2). `Ms`
// is the vertex colour scaled to 0..1, or null to take the material's specular.
struct Rgb {
    float r = 0, g = 0, b = 0;
};
Rgb LightVertex(const LightingState& state, Vec3 position, Vec3 normal, const Rgb* specularMaterial);

class RenderDevice {
public:
    explicit RenderDevice(RenderWindow* window);

    RenderWindow* Window() const { return window_; }
    // Sizes the frame to the window's client area (at least 1 x 1); the contents are undefined
    // after a change. Returns false when the frame cannot be allocated.
    bool FollowWindowSize();
    QSize FrameSize() const { return back_.size(); }

    void Clear(D3DCOLOR colour, float depth);

    // The back buffer for direct painting (the text overlay).
    QImage& BackBuffer() { return back_; }
    const QImage& FrontBuffer() const { return front_; }

    Matrix4 world = Matrix4::Identity();
    Matrix4 view = Matrix4::Identity();
    Matrix4 projection = Matrix4::Identity();

    // Lit, Gouraud-shaded triangle strip (count triangles from vertex 0), depth-tested and written.
    void DrawTriangleStrip(const Vertex* vertices, int triangleCount, const LightingState& lighting);
    // The edges of each strip triangle as 1-pixel lines, shown where not behind what is drawn.
    void DrawStripWireframe(const Vertex* vertices, int triangleCount, const LightingState& lighting);
    // A planar outline (z = 0 in model space, filled by its own fill rule) under `world`, in one
    // colour lit at the model origin with the normal turned toward the eye; depth-tested and written.
    void FillPlanarPath(const QPainterPath& path, const LightingState& lighting);

    // Hands the back buffer to the window. A window resized since the frame was drawn gets
    // nothing here: the caller renders anew and presents again.
    HRESULT Present();

private:
    struct ClipVertex {
        float x, y, z, w;  // clip space
        float r, g, b;     // lit colour
    };
    void ShadeStrip(const Vertex* vertices, int vertexCount, const LightingState& lighting);
    void RasterTriangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c);
    void RasterLine(const ClipVertex& a, const ClipVertex& b);

    RenderWindow* window_;
    QImage back_;
    QImage front_;
    std::vector<float> depth_;
    std::vector<ClipVertex> shaded_;  // scratch: the strip in clip space with its colours
};

// The root object of the renderer, from which plots create their devices. The application holds
// one; a plot without it (or without a window to bind to) has no device.
class Direct3DRoot {
public:
    virtual ~Direct3DRoot() = default;
    // A device bound to `window`, its frame of the window's client size.
    virtual HRESULT CreateDevice(RenderWindow* window, std::unique_ptr<RenderDevice>* device);
};
