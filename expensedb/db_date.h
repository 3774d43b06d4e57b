// Packed expense dates, their validity rule, their text (month first, '/' as separator, an
// apostrophe before the two-digit year from 2000 on), today's date and the day number by which
// dates compare.
//
// Packed expense date (4 raw bytes in the records' 'B' fields):
//   offset  size  content
//   0       1     day of the month, 1..31
//   1       1     month, 1..12
//   2       2     year counted from 1900 (2000 is 100), little-endian
// All four bytes zero: no date.
#pragma once

#include <bit>
#include <cstdint>

#include "win_types.h"

struct DbPackedDate {
    BYTE day;
    BYTE month;
    WORD year;  // from 1900; held in memory in the stored (little-endian) order, see below
};
static_assert(sizeof(DbPackedDate) == 4, "a packed date is 4 raw bytes");
static_assert(std::endian::native == std::endian::little,
              "packed dates are bound to 'B' fields as raw bytes: the year must be little-endian");

// Size of a buffer that holds any date text (the longest is "12/31'65435").
constexpr int kDateTextSize = 32;

BOOL IsValidDate(const DbPackedDate& date, BOOL emptyAllowed);
// 28..31; 0 for a month outside 1..12.
int DaysInMonth(int month, int yearFrom1900);
// Every year divisible by four, 1900 included.
BOOL IsLeapYear(int yearFrom1900);
// The text of a valid date ("03/15/99", "03/15'05", empty for no date); nullptr (and an empty
// buffer) for an invalid one.
char* DateToText(char* out, const DbPackedDate& date);
// 1 and the date read (the empty date for an empty text); 0 and the empty date when refused.
// Years before 1900 and after 9999 are refused.
BOOL TextToDate(const char* text, DbPackedDate* out);
void GetToday(DbPackedDate* out);
// Day count by which dates compare (1900 counts as a leap year only after its February).
LONG DayNumber(const DbPackedDate& date);

// Text completions used by TextToDate, on a zero-terminated work text of at least 16 bytes.
void CompleteDateDigits(char* text);
void CompleteDateYear(char* text);

// The date value of record members: one packed date, empty when new.
class CDbDate {
public:
    CDbDate() = default;
    explicit CDbDate(const DbPackedDate& date) : m_date(date) {}

    const DbPackedDate& Get() const { return m_date; }
    void Set(const DbPackedDate& date) { m_date = date; }
    void Copy(const CDbDate& other) { m_date = other.m_date; }
    // The 4 bytes, for a record image's 'B' descriptor of width 4.
    DbPackedDate* Slot() { return &m_date; }
    bool IsEmpty() const { return m_date.day == 0 && m_date.month == 0 && m_date.year == 0; }

    // The text in one library-wide buffer that the next call overwrites; nullptr when invalid.
    const char* ToText() const;
    // TextToDate into the member; a refused text leaves the empty date.
    BOOL FromText(const char* text);

private:
    DbPackedDate m_date{0, 0, 0};
};
