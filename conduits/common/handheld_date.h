// The handheld's 16-bit date word and its text forms.
//
// Date word, stored high byte first: bits 15-9 year - 1904 (1904..2031), bits 8-5 month (1-12),
// bits 4-0 day (1-31).
//
// Orders: 0 month/day/year ("03/07/2001"), 1 day/month/year, 2 year/month/day ("2001/03/07"),
// 3 the user's short date form of the locale (LC_TIME of the environment).
#pragma once
#include <cstddef>

#include "win_types.h"

namespace conduit {

constexpr std::size_t kHandheldDateTextSize = 50;

// Writes the date text into `buffer` (at least 50 bytes). An order outside 0..3 gives order 0.
void FormatHandheldDate(const BYTE dateWord[2], int order, char* buffer);

// TRUE when the word is a day of the calendar: month 1..12 and day 1 up to the month's last
// (29 February in leap years). The word 0 (month 0, day 0) is none.
BOOL IsHandheldDate(const BYTE dateWord[2]);

// Reads `text` in `order` into the date word (set to 0 first). Two-digit years: below 50 add 2000,
// 50..99 add 1900; in order 3 an apostrophe before the year adds 2000. FALSE, with the word left
// 0, when the text does not match the order's pattern, the month is not 1..12, the day not 1..31
// or the year lies outside 1904..2031 (such as "1/2/49", which would be 2049).
BOOL ParseHandheldDate(const char* text, int order, BYTE dateWord[2]);

}  // namespace conduit
