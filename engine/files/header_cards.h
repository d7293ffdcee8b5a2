// The header of the FITS or SBIG file read last, as text lines "key = value", shared program-wide.
#pragma once

#include <string>

constexpr int kMaxHeaderCards = 1024;

// One line per header card in file order. Entries beyond g_HeaderCardCount keep older text.
extern std::string g_HeaderCards[kMaxHeaderCards];
// Number of valid lines in g_HeaderCards.
extern int g_HeaderCardCount;

// A header card split at its first '=': key without trailing blanks, value without leading blanks
// (quotes and any "/ comment" kept). A card without '=' gives an empty key and the whole card,
// leading blanks removed, as value.
struct HeaderCard {
    std::string key;
    std::string value;
};
HeaderCard SplitHeaderCard(const std::string& card);

// The leading number of a header value as CAtof reads it (leading blanks skipped, 0 when none), with
// the exponent letter D of Fortran writers read as E: "3.0D1" is 30. *end, when given, receives the
// position after the number (where it would start when there is none).
double HeaderNumber(const std::string& text, size_t* end = nullptr);

// True when a and b are equal without regard to ASCII case.
bool SameKeyword(const std::string& a, const char* b);
