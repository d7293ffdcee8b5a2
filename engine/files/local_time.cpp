#include "engine/files/local_time.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <string>

int64_t UnusableDateTime() { return LocalCalendarTime(2000, 1, 1, 0, 0, 1); }

int64_t TimeZoneBias()
{
    tzset();
    int64_t bias = int64_t(timezone);
    if (daylight) {
        // The bias is the difference of the zone's summer and winter offsets this year.
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        long offsets[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            std::tm probe{};
            probe.tm_year = tm.tm_year;
            probe.tm_mon = i == 0 ? 0 : 6;
            probe.tm_mday = 1;
            probe.tm_hour = 12;
            probe.tm_isdst = -1;
            std::time_t t = std::mktime(&probe);
            std::tm out{};
            localtime_r(&t, &out);
            offsets[i] = out.tm_gmtoff;
        }
        long diff = std::labs(offsets[1] - offsets[0]);
        bias -= diff != 0 ? diff : 3600;
    }
    return bias;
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
