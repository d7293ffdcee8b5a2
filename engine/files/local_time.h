// Calendar times of image headers. A header's clock reading is taken as local time (daylight saving
// decided by the C library), so a UTC reading is stored as if it were local.
#pragma once

#include "engine/files/image_meta.h"  // LocalCalendarTime, UnknownObservationTime

#include <cstdint>

// 2000-01-01 00:00:01 local: what an unusable DATE and TIME pair gives.
int64_t UnusableDateTime();

// Seconds west of UTC of the standard time, plus the daylight-saving bias (minus the difference of
// the zone's summer and winter offsets this year; none where the offset stays the same all year),
// whatever the date: the offset that turns a UTC clock reading into the header convention and back.
int64_t TimeZoneBias();

// A date and time as the user's locale (LC_TIME) writes it: the short numeric date in the order of
// the locale's date format (month/day/year, day.month.year ...), ISO year-month-day, or a date with
// the locale's month name ("June 14,2005"), followed by a 24-hour time h:mm[:ss]. False when the text
// is not such a date and time.
bool ParseLocaleDateTime(const char* text, int& year, int& month, int& day, int& hour, int& minute,
                         int& second);
