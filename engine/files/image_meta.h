// Values that the readers take from an image's header.
#pragma once

#include <cstdint>

struct ImageMeta {
    double focalLength = 0;       // mm
    double pixelSize = 0;         // micrometres
    double gain = 0;              // electrons per ADU
    int64_t observationTime = 0;  // seconds (time_t), the header's calendar reading taken as local time
    double altitude = 0;          // degrees; -1e8 when the header has none
};

// Altitude value meaning "the header has none".
constexpr double kNoAltitude = -1e8;
