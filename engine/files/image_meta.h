// Header values of one image, as the FITS and SBIG readers find them.
#pragma once

#include <cstdint>

struct ImageMeta {
    double focalLength = 0;       // mm
    double pixelSize = 0;         // micrometres
    double gain = 0;              // electrons per ADU
    int64_t observationTime = 0;  // seconds of the platform time type (calendar values taken as local time)
    double altitude = 0;          // degrees; -1e8 when the header has none
};

// Altitude stored when a header gives none.
constexpr double kNoAltitude = -1e8;

// The local calendar time year-month-day hour:minute:second in the zone of TZ, or -1 when it cannot
// be represented: fields out of their ranges (February 30 included), a year outside 1970..3000, or a
// moment before 1970-01-01 00:00:00 UTC. A clock reading that the zone skips when daylight saving
// begins is read as standard time; one that it passes twice when it ends is its first occurrence.
int64_t LocalCalendarTime(int year, int month, int day, int hour, int minute, int second);

// 1971-01-01 00:00:01 local: the time of an image whose header gives none.
int64_t UnknownObservationTime();
