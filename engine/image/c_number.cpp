/*
 * Reads and writes numbers in the "C" locale. The parsers pass one shared C locale object to the
 * _l variants of strtod and strtol, while CFormat switches the calling thread's locale around its
 * vsnprintf calls.
 */
#include "engine/image/c_number.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

locale_t CLocale()
{
    // Created once on first use, thread-safe as a function-local static, and kept for the life of
    // the process.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Switches the calling thread to the C locale for the lifetime of the guard.
class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(CLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

}  // namespace

double CAtof(const char* s)
{
    if (!s)
        return 0.0;
    return strtod_l(s, nullptr, CLocale());
}

double CStrtod(const char* s, char** end) { return strtod_l(s, end, CLocale()); }

int CAtoi(const char* s)
{
    if (!s)
        return 0;
    errno = 0;
    // A long outside int clamps to the int limits, e.g. "3000000000" gives INT_MAX.
    long v = strtol_l(s, nullptr, 10, CLocale());
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}

std::string CFormat(const char* format, ...)
{
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(size_t(n));
    }
    va_end(args);
    return out;
}
