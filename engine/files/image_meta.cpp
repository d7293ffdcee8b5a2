#include "engine/files/image_meta.h"

#include <ctime>

int64_t LocalCalendarTime(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return -1;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t < 0)
        return -1;
    return int64_t(t);
}

int64_t UnknownObservationTime() { return LocalCalendarTime(1971, 1, 1, 0, 0, 1); }
