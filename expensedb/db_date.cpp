/*
 * Converts packed expense dates to and from month-first text, checks them against month lengths,
 * and gives today's date and a day count for comparing dates. TextToDate drops blanks and reads at
 * most ten characters. Where needed, it lets CompleteDateDigits put slashes into a run of bare
 * digits and CompleteDateYear append the current year. It then reads the three numbers and turns
 * the year into a count from 1900. DateToText writes the reverse form, with an apostrophe before
 * the two-digit year from 2000 on.
 */
#include "db_date.h"

#include <cstdio>
#include <cstring>

#include "cl_system.h"

namespace {

constexpr int kWorkTextSize = 32;             // a copy of 10 characters grows by at most 6 in completion
constexpr int kReadLimit = 10;                // TextToDate reads this many characters of its text
constexpr long long kLastYear = 9999 - 1900;  // the last year TextToDate accepts, from 1900
// Days before each month in a non-leap year, indexed by month 1..12 with index 0 unused; March (3)
// has 59 = 31 + 28 before it.
constexpr int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Decimal number at `text` up to its first non-digit; the text is at most kWorkTextSize long, so
// the value stays far inside a long long.
long long ReadNumber(const char* text) {
    long long value = 0;
    // Stops at the first non-digit, so reading "03/15" gives 3; an empty digit run gives 0, which
    // callers rule out by testing IsDigit first.
    for (; IsDigit(*text); ++text) value = value * 10 + (*text - '0');
    return value;
}

}  // namespace

BOOL IsLeapYear(int yearFrom1900) {
    // Only the remainder by four decides, so year 100 (2000) and year 0 (1900) both count as leap.
    return yearFrom1900 % 4 == 0 ? TRUE : FALSE;
}

int DaysInMonth(int month, int yearFrom1900) {
    switch (month) {
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12:
            return 31;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 2:
            return IsLeapYear(yearFrom1900) ? 29 : 28;
        default:
            return 0;
    }
}

BOOL IsValidDate(const DbPackedDate& date, BOOL emptyAllowed) {
    // The all-zero date means no date and passes only when emptyAllowed; the year itself is never
    // range-checked here.
    if (emptyAllowed && date.day == 0 && date.month == 0 && date.year == 0) return TRUE;
    if (date.month < 1 || date.month > 12) return FALSE;
    // 29 February passes for year 96 (1996) and fails for year 97.
    if (date.day < 1 || date.day > DaysInMonth(date.month, date.year)) return FALSE;
    return TRUE;
}

char* DateToText(char* out, const DbPackedDate& date) {
    // Cleared first, so a refused date leaves an empty buffer as well as a nullptr return.
    out[0] = '\0';
    if (!IsValidDate(date, TRUE)) return nullptr;
    // Only the empty date can reach here with a zero day or month, because IsValidDate refused
    // every other one; it gives the empty text.
    if (date.day == 0 || date.month == 0) return out;
    // Year 99 prints "03/15/99"; year 105 prints "03/15'05", the year less 100 after an
    // apostrophe.
    if (date.year < 100) {
        std::snprintf(out, kDateTextSize, "%02d%c%02d%c%02d", date.month, '/', date.day, '/', date.year);
    } else {
        std::snprintf(out, kDateTextSize, "%02d%c%02d'%02d", date.month, '/', date.day, date.year - 100);
    }
    return out;
}

void CompleteDateDigits(char* text) {
    const std::size_t length = std::strlen(text);
    // Fewer than two characters stay as they are; TextToDate then finds no slash and refuses them.
    if (length < 2) return;
    char s[kWorkTextSize];
    // An odd count gets a leading zero so the digits pair up: "315" becomes "0315".
    std::snprintf(s, sizeof s, "%s%s", length % 2 != 0 ? "0" : "", text);
    const std::size_t sLength = std::strlen(s);
    // Two or three digits keep only their first pair, which has no slash, so TextToDate refuses
    // them.
    if (length < 4) {
        std::snprintf(text, kWorkTextSize, "%.2s", s);
    } else if (length < 6) {
        // Four or five digits give month and day only: "31599" becomes "031599" and then "03/15",
        // and the current year is added later.
        std::snprintf(text, kWorkTextSize, "%.2s/%.2s", s, s + 2);
    } else {
        // Six or more digits give the first two pairs and the last two digits: "031599" and
        // "03151999" both become "03/15/99".
        std::snprintf(text, kWorkTextSize, "%.2s/%.2s/%.2s", s, s + 2, s + sLength - 2);
    }
}

void CompleteDateYear(char* text) {
    DbPackedDate today{};
    GetToday(&today);
    const std::size_t length = std::strlen(text);
    // The year is written with four digits so that TextToDate sees more than two year digits and
    // subtracts 1900; text must have room for kWorkTextSize bytes.
    std::snprintf(text + length, kWorkTextSize - length, "/%04d", today.year + 1900);
}

BOOL TextToDate(const char* text, DbPackedDate* out) {
    *out = DbPackedDate{0, 0, 0};
    // A null or empty text is accepted as the empty date.
    if (text == nullptr || text[0] == '\0') return 1;

    // Blanks do not count toward the characters read, so "3 / 15 / 99" reads whole.
    char work[kWorkTextSize];
    int n = 0;
    for (const char* p = text; *p != '\0' && n < kReadLimit; ++p) {
        if (*p != ' ') work[n++] = *p;
    }
    // n is at most 10, so the terminator fits, with room left for the completions.
    work[n] = '\0';

    char* first = std::strchr(work, '/');
    // No slash means bare digits; if completion still yields no slash, there were too few digits.
    if (first == nullptr) {
        CompleteDateDigits(work);
        first = std::strchr(work, '/');
        if (first == nullptr) return 0;
    }
    bool from2000 = false;
    char* second = std::strchr(first + 1, '/');
    if (second == nullptr) {
        // The apostrophe form, as in "03/15'05", uses the apostrophe in place of the second slash.
        second = std::strchr(first + 1, '\'');
        if (second != nullptr) {
            from2000 = true;
        } else {
            // Only month and day were given: the current year is appended, and both separators are
            // searched for again in the longer text.
            CompleteDateYear(work);
            first = std::strchr(work, '/');
            second = std::strchr(first + 1, '/');
            if (second == nullptr) return 0;
        }
    }

    const char* monthText = work;
    const char* dayText = first + 1;
    const char* yearText = second + 1;
    // Month and day must each start with a digit, or ReadNumber would silently give 0.
    if (!IsDigit(*monthText) || !IsDigit(*dayText)) return 0;
    const long long month = ReadNumber(monthText);
    const long long day = ReadNumber(dayText);

    // An apostrophe right after the second slash, as in "03/15/'05", also marks a year from 2000.
    if (*yearText == '\'') {
        ++yearText;
        from2000 = true;
    }
    if (!IsDigit(*yearText)) return 0;
    long long year = ReadNumber(yearText);
    // "'05" gives 5 + 100 = 105, "99" stays 99 (1999), and "2005" gives 105; a three-digit "105"
    // becomes 105 - 1900 and is refused below.
    if (from2000) {
        year += 100;
    } else if (std::strlen(yearText) > 2) {
        year -= 1900;
    }
    // Years before 1900 have no packed form; years after 9999 would give a date text longer than
    // the ten characters read here, so such a date could not be read back from its own text.
    if (year < 0 || year > kLastYear || month > 12 || day > 31) return 0;

    // The range checks above keep these casts from wrapping; without them a day of 257 would
    // become 1.
    const DbPackedDate date{static_cast<BYTE>(day), static_cast<BYTE>(month), static_cast<WORD>(year)};
    // A zero day or month, or a day past the month's end, is refused here.
    if (!IsValidDate(date, FALSE)) return 0;
    *out = date;
    return 1;
}

void GetToday(DbPackedDate* out) {
    const CLocalTime now = GetLocalDateTime();
    *out = DbPackedDate{static_cast<BYTE>(now.day), static_cast<BYTE>(now.month),
                        static_cast<WORD>(now.year - 1900)};
}

LONG DayNumber(const DbPackedDate& date) {
    const LONG y = date.year;
    // A month outside 1..12, as in the empty date, indexes as January, so the table is never read
    // out of range.
    const int month = date.month >= 1 && date.month <= 12 ? date.month : 1;
    // 365 days per year since 1900, plus (y - 1) / 4 earlier leap days, plus the days before the
    // month and the day. For 15 March of year 100: 36500 + 24 + 59 + 15, plus 1 for the leap year,
    // gives 36599.
    LONG days = y * 365 + (y - 1) / 4 + kDaysBeforeMonth[month] + date.day;
    if (IsLeapYear(y) && date.month > 2) ++days;
    return days;
}

const char* CDbDate::ToText() const {
    static char buffer[kDateTextSize];
    return DateToText(buffer, m_date);
}

BOOL CDbDate::FromText(const char* text) {
    return TextToDate(text, &m_date);
}
