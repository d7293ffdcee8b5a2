#include "engine/files/local_time.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <string>

namespace {

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : days[month - 1];
}

// Offset east of UTC, and whether daylight saving is in force, at the instant t.
bool ZoneAt(std::time_t t, long& offset, bool& dst)
{
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return false;
    offset = tm.tm_gmtoff;
    dst = tm.tm_isdst > 0;
    return true;
}

}  // namespace

int64_t LocalCalendarTime(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return -1;
    tzset();
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // The clock reading as if it were UTC; the instant is that minus the zone's offset at the instant.
    const int64_t wall = int64_t(timegm(&tm));
    // The offsets in force around the reading (a zone changes its offset at most once a day).
    long offsets[3];
    bool dsts[3];
    int n = 0;
    for (int64_t probe : {wall - 86400, wall, wall + 86400}) {
        long o;
        bool d;
        if (!ZoneAt(std::time_t(probe), o, d))
            continue;
        bool seen = false;
        for (int i = 0; i < n; ++i)
            seen |= offsets[i] == o;
        if (!seen) {
            offsets[n] = o;
            dsts[n] = d;
            ++n;
        }
    }
    if (n == 0)
        return -1;
    // Every offset under which the reading names a real instant; the earliest is the first occurrence.
    bool found = false;
    int64_t best = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t t = wall - offsets[i];
        long o;
        bool d;
        if (ZoneAt(std::time_t(t), o, d) && o == offsets[i] && (!found || t < best)) {
            best = t;
            found = true;
        }
    }
    if (!found) {
        // A reading in the hour skipped when daylight saving begins: standard time.
        for (int i = 0; i < n; ++i)
            if (!dsts[i]) {
                best = wall - offsets[i];
                found = true;
                break;
            }
        if (!found)
            best = wall - offsets[0];
    }
    return best < 0 ? -1 : best;
}

int64_t UnusableDateTime() { return LocalCalendarTime(2000, 1, 1, 0, 0, 1); }

int64_t TimeZoneBias()
{
    tzset();
    // This year's rules decide, not the C library's `daylight` flag: that flag is also set for zones
    // that once had daylight saving and no longer do. The offsets of 1 January and 1 July at noon are
    // the standard and the daylight-saving offsets (in either order); a zone with one offset the
    // whole year has no shift.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    long offsets[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        std::tm probe{};
        probe.tm_year = today.tm_year;
        probe.tm_mon = i == 0 ? 0 : 6;
        probe.tm_mday = 1;
        probe.tm_hour = 12;
        probe.tm_isdst = -1;
        const std::time_t t = std::mktime(&probe);
        std::tm out{};
        localtime_r(&t, &out);
        offsets[i] = out.tm_gmtoff;
    }
    const long standard = std::min(offsets[0], offsets[1]);
    const long shift = std::labs(offsets[1] - offsets[0]);
    // Seconds west of UTC of the standard time, minus the shift.
    return -int64_t(standard) - int64_t(shift);
}

namespace {

// Reads an unsigned decimal number; false when there is none.
bool ReadNumber(const char*& p, int& value, int& digits)
{
    digits = 0;
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (v < 100000)
            v = v * 10 + (*p - '0');
        ++p;
        ++digits;
    }
    value = int(v);
    return digits > 0;
}

void SkipBlanks(const char*& p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
}

// Month number of a month name (full or abbreviated) of the current LC_TIME locale, else 0.
int MonthByName(const char*& p)
{
    static const nl_item full[12] = {MON_1, MON_2, MON_3, MON_4, MON_5, MON_6,
                                     MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
    static const nl_item abbrev[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4, ABMON_5, ABMON_6,
                                       ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    size_t best = 0;
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        for (const char* name : {nl_langinfo(full[m]), nl_langinfo(abbrev[m])}) {
            size_t n = name ? std::strlen(name) : 0;
            if (n > best && strncasecmp(p, name, n) == 0) {
                best = n;
                month = m + 1;
            }
        }
    }
    p += best;
    return month;
}

int FullYear(int year, int digits) { return digits <= 2 ? (year < 50 ? 2000 + year : 1900 + year) : year; }

}  // namespace

bool ParseLocaleDateTime(const char* text, int& year, int& month, int& day, int& hour, int& minute, int& second)
{
    if (!text)
        return false;
    const char* p = text;
    SkipBlanks(p);
    int a = 0, b = 0, c = 0, da = 0, db = 0, dc = 0;
    if (std::isalpha(static_cast<unsigned char>(*p))) {
        // "June 14,2005" / "Jun 14, 2005"
        month = MonthByName(p);
        if (month == 0)
            return false;
        SkipBlanks(p);
        if (!ReadNumber(p, day, db))
            return false;
        SkipBlanks(p);
        if (*p == ',')
            ++p;
        SkipBlanks(p);
        if (!ReadNumber(p, year, dc))
            return false;
        year = FullYear(year, dc);
    } else {
        if (!ReadNumber(p, a, da))
            return false;
        char sep = *p;
        if (sep != '/' && sep != '.' && sep != '-')
            return false;
        ++p;
        if (!ReadNumber(p, b, db) || *p != sep)
            return false;
        ++p;
        if (!ReadNumber(p, c, dc))
            return false;
        if (da == 4) {
            year = a;
            month = b;
            day = c;
        } else {
            // Field order of the locale's short date format.
            const char* fmt = nl_langinfo(D_FMT);
            std::string order;
            for (const char* f = fmt ? fmt : ""; *f; ++f)
                if (*f == '%' && f[1]) {
                    ++f;
                    char k = *f;
                    if (k == 'd' || k == 'e')
                        order += 'd';
                    else if (k == 'm')
                        order += 'm';
                    else if (k == 'y' || k == 'Y')
                        order += 'y';
                    else if (k == 'D' || k == 'x')
                        order += "mdy";
                }
            if (order.size() != 3)
                order = "mdy";
            const int values[3] = {a, b, c};
            const int digits[3] = {da, db, dc};
            for (int i = 0; i < 3; ++i) {
                if (order[i] == 'd')
                    day = values[i];
                else if (order[i] == 'm')
                    month = values[i];
                else
                    year = FullYear(values[i], digits[i]);
            }
        }
    }
    SkipBlanks(p);
    int d1 = 0;
    if (!ReadNumber(p, hour, d1) || *p != ':')
        return false;
    ++p;
    if (!ReadNumber(p, minute, d1))
        return false;
    second = 0;
    if (*p == ':') {
        ++p;
        if (!ReadNumber(p, second, d1))
            return false;
    }
    SkipBlanks(p);
    return *p == 0;
}
