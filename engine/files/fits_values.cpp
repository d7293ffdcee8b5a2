// Header values that need more than a number conversion: the observation date and the altitude.
#include "engine/files/fits_file.h"

#include "engine/image/c_number.h"

#include <cmath>

namespace {

// Characters [from, to) of s, clipped to the text; empty when the range is empty.
std::string Mid(const std::string& s, size_t from, size_t to)
{
    if (from >= s.size() || to <= from)
        return {};
    return s.substr(from, std::min(to, s.size()) - from);
}

}  // namespace

int64_t ParseFitsDate(const std::string& value) { return ParseFitsDate(value, UnknownObservationTime()); }

int64_t ParseFitsDate(const std::string& value, int64_t unusable)
{
    // 'YYYY-MM-DDThh:mm:ss': each field ends at its delimiter; a missing delimiter lets the field run to
    // the end of the text and leaves the later fields 0.
    const char delims[] = {'-', '-', 'T', ':', ':'};
    int fields[6] = {0, 0, 0, 0, 0, 0};
    size_t start = 1;  // the leading quote is skipped
    int f = 0;
    for (; f < 5; ++f) {
        const size_t p = start > value.size() ? std::string::npos : value.find(delims[f], start);
        fields[f] = CAtoi(Mid(value, start, p));
        if (p == std::string::npos)
            break;
        start = p + 1;
    }
    if (f == 5)
        fields[5] = CAtoi(Mid(value, start, std::string::npos));
    // A leap second (23:59:60) is the moment after it: the following 00:00:00.
    const bool leapSecond = fields[3] == 23 && fields[4] == 59 && fields[5] == 60;
    const int64_t t =
        LocalCalendarTime(fields[0], fields[1], fields[2], fields[3], fields[4], leapSecond ? 59 : fields[5]);
    return t < 0 ? unusable : t + (leapSecond ? 1 : 0);
}

double ParseAltitude(const std::string& value)
{
    // A quoted value loses its opening quote; a sign or a digit is part of the number.
    std::string s = (!value.empty() && value[0] == '\'') ? value.substr(1) : value;
    const size_t blank = s.find(' ');
    if (blank == std::string::npos || (blank > 0 && s.substr(0, blank).find('.') != std::string::npos))
        return HeaderNumber(s);
    // sDD MM SS
    const double degrees = CAtof(Mid(s, 0, 3));
    const double minutes = CAtof(Mid(s, 4, 6));
    const double seconds = CAtof(Mid(s, 7, std::string::npos));
    if (!s.empty() && s[0] == '-')
        return -(std::fabs(degrees) + minutes / 60.0 + seconds / 3600.0);
    return degrees + minutes / 60.0 + seconds / 3600.0;
}
