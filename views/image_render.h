// What the image view computes from an image, as plain functions: the display range, the 65536-entry
// display table and the colour table built with it, the rendering of an area of the image at a zoom
// into a 24-bit buffer, zoom sizes and percentages, the viewer's titles, its automatic zoom, and the
// statistics block's lines.
#pragma once

#include "platform/desktop/screen_metrics.h"

#include <QImage>
#include <QRect>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ImageHeader;

// The display range of a new image.
struct DisplayRangeInput {
    const ImageHeader* image = nullptr;
    const ImageHeader* displayCopy = nullptr;
    bool isMap = false;
    bool logStretch = false;
    int defaultDisplayMin = 0;
    int defaultDisplayRange = 0;
    double defaultMapDisplayMin = 0;
    double defaultMapDisplayRange = 0;
};
struct DisplayRange {
    int displayMin = 0;
    int displayRange = 65535;
    bool mapRangeSet = false;  // mapMin and mapMax were taken from the data
    float mapMin = 0, mapMax = 0;
};
DisplayRange ComputeDisplayRange(const DisplayRangeInput& in);

// Smallest and largest non-zero sample of plane 0..n; both 0 when there is none.
void NonZeroMinMax(const ImageHeader* image, float* min, float* max);

// The display table: sample value to level 0..255.
void BuildDisplayLut(uint8_t lut[65536], int displayMin, int displayRange, int gamma, bool logStretch, float mapMin,
                     float mapMax);

// The false colour of a map level M (0..255) as 0xRRGGBB.
uint32_t MapLevelColour(int level);

// A 0xRRGGBB colour with its bytes in pixel order (red first in memory).
inline uint32_t PackRgb(uint32_t rgb) { return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16); }

// One colour per sample value, packed as PackRgb does: the map's false colour of the
// (contour-banded) level, or the grey level.
void BuildColourTable(const uint8_t lut[65536], bool isMap, int contourStep, std::vector<uint32_t>* table);

// Zoom code n >= 1 shows n:1, n <= 0 shows 1:(2 - n).
QSize ZoomedSize(int width, int height, int zoom);
int ZoomPercent(int zoom);

// Renders the view area `area` (view coordinates, zoomed) of the image into the top-left of `dib`
// (Format_RGB888), up to its last row and column. One plane goes through `colours`, three planes
// through `lut` per plane; places outside the image get `workspace`. `area` for a whole render is
// the zoomed image. Returns the view position that the dib's top-left pixel shows.
QPoint RenderImageArea(const ImageHeader* image, int zoom, bool oneTable, const uint8_t lut[65536],
                       const std::vector<uint32_t>& colours, uint32_t workspace, QRect area, QImage* dib);

// "Quarvex %sViewer - %s %dx%d (%d%%)" (and "  [%d images]" for maps).
std::string ViewerTitle(bool threeD, const std::string& title, int width, int height, int zoom, bool isMap,
                        int imageCount);

// The automatic zoom code of an image in a window whose top-left is (left, top): 1:1, 1:2 or 1:3.
int FitZoom(int width, int height, int left, int top, const ScreenMetrics& metrics);

// The tool tip of a camera image at (column, row): the star there measured in the display copy
// ("FWHM=..px, Aspect=..%, Peak=..adu", in arcseconds when scale > 0.01), or "N/A".
std::string StarTipText(const ImageHeader* displayCopy, int column, int row, double scale);

// The statistics block of a map.
struct StatsInput {
    float mapMin = 0, mapMax = 0;
    double scale = 0;
    int width = 0, height = 0;
    double coeffs[6] = {};
    int axisX = 0, axisY = 0;
    int starCount = 0;
};
// Seven lines; the collimation overlay is drawn between the fifth and the sixth.
std::array<std::string, 7> StatsLines(const StatsInput& in);
