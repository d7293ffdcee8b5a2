// Calendar times of image headers. A header's clock reading is taken as local time (daylight saving
// decided by the C library), so a UTC reading is stored as if it were local.
#pragma once

#include <cstdint>

// Seconds (time_t) of the local calendar time, daylight saving decided by the library; -1 when the
// time cannot be represented (before 1970, fields out of range).
int64_t LocalCalendarTime(int year, int month, int day, int hour, int minute, int second);

// 1971-01-01 00:00:01 local: no time is known.
int64_t NoTimeKnown();
// 2000-01-01 00:00:01 local: what an unusable DATE and TIME pair gives.
int64_t UnusableDateTime();
