// The 3-D surface plot: a surface source drawn as a lit, colour-ramped triangle strip with its
// wireframe, two axis labels and a three-line text overlay, by the software device into the frame
// of its window; picking of surface points and capture of the presented frame.
#pragma once

#include "views/render3d/render_device.h"
#include "views/render3d/surface_grid.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class CSurfaceSource;

class C3DGraphic {
public:
    C3DGraphic();
    virtual ~C3DGraphic();
    C3DGraphic(const C3DGraphic&) = delete;
    C3DGraphic& operator=(const C3DGraphic&) = delete;

    // Binds the plot to `window` with a device from `root` (the application's root object).
    HRESULT Create(Direct3DRoot* root, RenderWindow* window, CSurfaceSource* source);
    HRESULT SetSource(CSurfaceSource* source);
    // One frame into the back buffer; `rebuild` first samples the surface anew.
    HRESULT Render(bool rebuild);
    HRESULT Present();
    HRESULT SetEye(float x, float y, float z, bool redraw);
    // x and y in normalised device coordinates (-1 .. 1, y downward); on a hit the surface point.
    bool Pick(float x, float y, float* px, float* py, float* pz);
    // Copies the presented frame into `dib` (24-bit), clipped to both; E_FAIL (dib unchanged)
    // when nothing has been presented.
    HRESULT CaptureToDib(RenderWindow* window, QImage* dib);
    void Release();

    HRESULT SetMaterialAmbient(float r, float g, float b);
    HRESULT SetMaterialDiffuse(float r, float g, float b);
    HRESULT SetMaterialEmissive(float r, float g, float b);
    HRESULT SetMaterialSpecular(float r, float g, float b, float power);
    HRESULT SetLightAmbient(float r, float g, float b);
    HRESULT SetLightDiffuse(float r, float g, float b);
    HRESULT SetLightSpecular(float r, float g, float b);
    HRESULT SetLightDirection(float x, float y, float z);
    HRESULT InitMaterial();
    HRESULT InitLight();

    // The overlay's three lines for a source.
    static std::array<std::string, 3> OverlayLines(const CSurfaceSource& source);

    float xMin = -10, xMax = 10, yMin = -10, yMax = 10;
    CSurfaceSource* source = nullptr;
    std::unique_ptr<RenderDevice> device;
    Direct3DRoot* root = nullptr;
    int gridPoints = 4000;
    int vertexCount = 0;
    std::unique_ptr<std::vector<Vertex>> vertexBuffer;
    std::unique_ptr<std::vector<Vertex>> mesh;  // the same triangles, for picking
    Vec3 eye{10, 10, 10};
    Vec3 target{0, 0, 0};
    Material material;
    Light light;
    D3DCOLOR clearColour = 0;
    RenderWindow* window = nullptr;
    // Draw the three-line text overlay (a viewer without statistics clears it).
    bool showOverlay = true;

protected:
    HRESULT BuildMesh();
    HRESULT AllocVertexBuffer(int count);
    static void ComputeNormal(const SurfaceGrid& grid, int i, int j, Vertex* vertex);

private:
    void DrawOverlay();
    void DrawLabels();
    bool viewUsable_ = false;  // the last frame's camera was well defined
};
