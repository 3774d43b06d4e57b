/*
 * Converts the handheld's packed date word to and from text and checks it against the calendar.
 * Formatting and checking unpack the same three fields from the big-endian word. Parsing reads
 * three numbers in the chosen order, widens two-digit years, checks the ranges and packs the
 * fields back.
 */
#include "handheld_date.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale.h>

#include "hhs/byte_order.h"

namespace conduit {
namespace {

// Seven year bits hold 0..127, so the word covers 1904..2031.
constexpr int kBaseYear = 1904;
constexpr int kLastYear = 2031;

// Reads an optionally blank-led, optionally signed decimal number (as a scanf "%hd" would).
bool ReadNumber(const char*& p, int& value) {
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Stops above 32767, the largest short, so a long run of digits fails instead of
        // overflowing.
        if (v > 32767) return false;
    }
    value = static_cast<int>(negative ? -v : v);
    return true;
}

bool Expect(const char*& p, char c) {
    if (*p != c) return false;
    ++p;
    return true;
}

}  // namespace

void FormatHandheldDate(const BYTE dateWord[2], int order, char* buffer) {
    const unsigned word = hhs::GetBe16(dateWord);
    // Example: the word 0xC267 gives year 97 + 1904 = 2001, month (0xC267 >> 5) & 15 = 3 and day
    // 0xC267 & 31 = 7.
    const int year = static_cast<int>(word >> 9) + kBaseYear;
    const int month = static_cast<int>((word >> 5) & 0x0F);
    const int day = static_cast<int>(word & 0x1F);
    switch (order) {
        case 1:
            std::snprintf(buffer, kHandheldDateTextSize, "%2.2i%s%2.2i%s%4.4i", day, "/", month, "/", year);
            return;
        case 2:
            std::snprintf(buffer, kHandheldDateTextSize, "%4.4i%s%2.2i%s%2.2i", year, "/", month, "/", day);
            return;
        case 3: {
            std::tm tm{};
            tm.tm_year = year - 1900;
            tm.tm_mon = month - 1;
            tm.tm_mday = day;
            tm.tm_hour = 12;
            tm.tm_isdst = -1;
            // The empty name takes LC_TIME from the environment, with "C" as the fallback;
            // whichever locale was made is freed before returning.
            locale_t userLocale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
            if (!userLocale) userLocale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
            std::size_t n = userLocale ? strftime_l(buffer, kHandheldDateTextSize, "%x", &tm, userLocale) : 0;
            if (userLocale) freelocale(userLocale);
            // When no locale could be made or strftime did not fit the text, month/day/year is
            // written instead.
            if (n == 0) std::snprintf(buffer, kHandheldDateTextSize, "%2.2i/%2.2i/%4.4i", month, day, year);
            return;
        }
        default:
            std::snprintf(buffer, kHandheldDateTextSize, "%2.2i%s%2.2i%s%4.4i", month, "/", day, "/", year);
            return;
    }
}

BOOL IsHandheldDate(const BYTE dateWord[2]) {
    // February allows 29 here; the leap-year test below rejects the 29th in other years, such as
    // 29 February 2001.
    static constexpr int kDaysIn[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned word = hhs::GetBe16(dateWord);
    const int year = static_cast<int>(word >> 9) + kBaseYear;
    const int month = static_cast<int>((word >> 5) & 0x0F);
    const int day = static_cast<int>(word & 0x1F);
    if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1]) return FALSE;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day < 29 || leap ? TRUE : FALSE;
}

BOOL ParseHandheldDate(const char* text, int order, BYTE dateWord[2]) {
    // Cleared first, so every FALSE return leaves the word 0.
    dateWord[0] = dateWord[1] = 0;
    if (!text) return FALSE;
    const char* p = text;
    int a = 0, b = 0, c = 0;
    char between = 0;
    if (!ReadNumber(p, a) || !Expect(p, '/') || !ReadNumber(p, b)) return FALSE;
    if (order == 3) {
        // Order 3 takes any one character as the second separator and keeps it in `between`.
        if (!*p) return FALSE;
        between = *p++;
    } else if (!Expect(p, '/')) {
        return FALSE;
    }
    if (!ReadNumber(p, c)) return FALSE;
    int year, month, day;
    switch (order) {
        case 1:
            day = a, month = b, year = c;
            break;
        case 2:
            year = a, month = b, day = c;
            break;
        default:
            month = a, day = b, year = c;
            break;
    }
    // Examples: "1/2/49" gives 2049 and "1/2/75" gives 1975, while in order 3 "3/7'75" gives 2075;
    // 2049 and 2075 then fail the range check below.
    if (year >= 0 && (year < 50 || (order == 3 && between == '\'')) && year < 100) {
        year += 2000;
    } else if (year >= 50 && year < 100) {
        year += 1900;
    }
    // The day is checked against 31 only, not against the length of its month.
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < kBaseYear || year > kLastYear) return FALSE;
    // 2001-03-07 packs as (97 << 9) | (3 << 5) | 7 = 0xC267, stored high byte first.
    const unsigned word = (unsigned(year - kBaseYear) << 9) | (unsigned(month) << 5) | unsigned(day);
    hhs::PutBe16(dateWord, static_cast<std::uint16_t>(word));
    return TRUE;
}

}  // namespace conduit
