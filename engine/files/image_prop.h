// The record of one row of Quarvex's image list: paths, header values, measured values and flags.
// Other parts of the system (the star collection, the charts) keep copies of it, so it is a plain
// copyable value with public fields.
#pragma once

#include <cstdint>
#include <string>

// Sentinels of the record.
constexpr float kPropNoAltitude = -100000000.0f;
constexpr float kPropNoTilt = 100000000.0f;
constexpr float kPropNoTemperature = 100.0f;

class ImageProp {
public:
    ImageProp();
    virtual ~ImageProp() = default;
    ImageProp(const ImageProp&) = default;
    ImageProp& operator=(const ImageProp&) = default;

    std::string fullPath;     // folder + file name                                  (column 0)
    std::string fileName;     // file name with extension                            (column 9)
    std::string folder;       // folder of the file, ending with a path separator    (column 10)
    std::string darkFrame;    // dark frame used when measured; empty without reduction
    float scale = -1;         // image scale used for the row, arcsec per pixel; -1 not set (1)
    float headerScale = -1;   // image scale from the header (2)
    float fwhm = -1;          // pixels; -1 not measured (3)
    float aspect = -1;        // aspect ratio, percent (4)
    float gain = -1;          // electrons per ADU (7)
    float focalLength = -1;   // mm (11)
    float pixelSize = -1;     // micrometres (12)
    float contrast = 0;       // contrast ratio (13)
    int64_t dateTime;         // observation time, local; 1971-01-01 00:00:01 = not known (15)
    float altitude = kPropNoAltitude;  // degrees; the sentinel when not set (14, air mass 20, 21)
    int32_t background = 0;   // ADU (5)
    uint32_t starCount = 0;   // stars used (6)
    float curvature = -1;     // (19)
    float tiltX = kPropNoTilt;  // pixels; the sentinel when none (17)
    float tiltY = kPropNoTilt;  // (18)
    float collimation = -1;   // pixels (16)
    float exposure = 0;       // seconds; 0 not set (22)
    float binning = 0;        // 0 not set (23)
    float temperature = kPropNoTemperature;  // degrees Celsius; exactly the sentinel = not set (24)
    int needsRedraw = 1;      // the row's cell texts must be rebuilt (8)
};

// Splits a path at its last separator into a record's folder (which keeps the separator) and file
// name; without a separator the whole path is the name.
void SplitPath(const std::string& path, std::string& folder, std::string& name);
