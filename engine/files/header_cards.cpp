/*
 * Defines the program-wide header table and the helpers that read its lines: splitting a card at
 * its first '=', comparing keywords without regard to case, and reading a leading number that also
 * accepts a D exponent.
 */
#include "engine/files/header_cards.h"

#include "engine/image/c_number.h"

#include <cctype>

std::string g_HeaderCards[kMaxHeaderCards];
int g_HeaderCardCount = 0;

HeaderCard SplitHeaderCard(const std::string& card)
{
    HeaderCard out;
    const size_t eq = card.find('=');
    if (eq == std::string::npos) {
        const size_t first = card.find_first_not_of(' ');
        out.value = first == std::string::npos ? std::string() : card.substr(first);
        return out;
    }
    // When eq is 0 the search would start before the string, so npos is passed and the key is
    // forced empty below; "EXPTIME  = 30" gives key "EXPTIME" and value "30".
    const size_t keyEnd = card.find_last_not_of(' ', eq == 0 ? std::string::npos : eq - 1);
    out.key = (eq == 0 || keyEnd == std::string::npos) ? std::string() : card.substr(0, keyEnd + 1);
    const size_t valueStart = card.find_first_not_of(' ', eq + 1);
    out.value = valueStart == std::string::npos ? std::string() : card.substr(valueStart);
    return out;
}

bool SameKeyword(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both strings must end together: a = "DATE" against "DATE-OBS" stops at i = 4 with b[4] =
    // '-', so the result is false.
    return i == a.size() && b[i] == '\0';
}

double HeaderNumber(const std::string& text, size_t* end)
{
    const char* s = text.c_str();
    char* after = nullptr;
    double value = CStrtod(s, &after);
    size_t stop = size_t(after - s);
    // Only when a number was read and the read stopped at a D: "3.0D1" first reads 3.0 with stop
    // 3; the copy "3.0E1" is read again, giving 30 and stop 5.
    if (stop > 0 && stop < text.size() && (text[stop] == 'D' || text[stop] == 'd')) {
        // A D exponent: the letter, an optional sign and at least one digit.
        size_t digits = stop + 1;
        if (digits < text.size() && (text[digits] == '+' || text[digits] == '-'))
            ++digits;
        // Without a digit after the letter and optional sign ("2D", "2D+") the D is not an
        // exponent, so the value stays 2 and stop stays at the D.
        if (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
            std::string standard = text;
            standard[stop] = 'E';
            value = CStrtod(standard.c_str(), &after);
            stop = size_t(after - standard.c_str());
        }
    }
    if (end)
        *end = stop;
    return value;
}
