// Number text as the C library reads and writes it in the "C" locale, whatever the process locale.
// Header values, settings and automation keywords are parsed with these, never with atof/atoi,
// so that a decimal-comma locale cannot change a value.
#pragma once

#include <string>

// Leading decimal (or hexadecimal/inf/nan, as strtod) number of s; 0 when none. Like atof.
double CAtof(const char* s);
inline double CAtof(const std::string& s) { return CAtof(s.c_str()); }
// The same, with where the number ends in *end (s itself when there is none). Like strtod.
double CStrtod(const char* s, char** end);

// Leading decimal integer of s (optional sign, leading blanks skipped); 0 when none. Like atoi,
// but saturating instead of undefined on overflow.
int CAtoi(const char* s);
inline int CAtoi(const std::string& s) { return CAtoi(s.c_str()); }

// printf-style formatting in the C locale ("%d", "%lf", "%.2f" ...).
std::string CFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
