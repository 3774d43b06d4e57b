// Packed dates: validity, text both ways, completion of short texts, day numbers.
#include "db_date.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds a packed date in field order day, month, year; the year is counted from 1900, so 99 is
// 1999 and 105 is 2005, as the text tests show.
DbPackedDate D(int day, int month, int year) {
    return DbPackedDate{static_cast<BYTE>(day), static_cast<BYTE>(month), static_cast<WORD>(year)};
}

// Compares the three fields one by one.
bool Same(const DbPackedDate& a, const DbPackedDate& b) {
    return a.day == b.day && a.month == b.month && a.year == b.year;
}

TEST(PackedDateTest, StoredBytesAreDayMonthAndLittleEndianYear) {
    DbPackedDate date = D(15, 3, 0x0169);
    std::uint8_t bytes[4];
    // Copying the four bytes out checks the stored layout: day, month, then the year with its low
    // byte first, so 0x0169 appears as 0x69 followed by 0x01.
    std::memcpy(bytes, &date, 4);
    EXPECT_EQ(bytes[0], 15);
    EXPECT_EQ(bytes[1], 3);
    EXPECT_EQ(bytes[2], 0x69);
    EXPECT_EQ(bytes[3], 0x01);
}

struct ValidCase {
    const char* name;
    DbPackedDate date;
    BOOL emptyAllowed;
    BOOL valid;
};

class IsValidDateTest : public testing::TestWithParam<ValidCase> {};

TEST_P(IsValidDateTest, Decides) {
    EXPECT_EQ(IsValidDate(GetParam().date, GetParam().emptyAllowed), GetParam().valid);
}

// The all-zero date is valid only when emptyAllowed is set; month 13, day 0 and April 31 are
// refused; February 29 is accepted for offsets 0 and 200 (1900 and 2100) as well as 104, but not
// for 101.
INSTANTIATE_TEST_SUITE_P(Cases, IsValidDateTest,
                         testing::Values(ValidCase{"EmptyAllowed", D(0, 0, 0), TRUE, TRUE},
                                         ValidCase{"EmptyNotAllowed", D(0, 0, 0), FALSE, FALSE},
                                         ValidCase{"Plain", D(15, 3, 99), FALSE, TRUE},
                                         ValidCase{"MonthThirteen", D(1, 13, 99), TRUE, FALSE},
                                         ValidCase{"DayZero", D(0, 5, 99), TRUE, FALSE},
                                         ValidCase{"April31", D(31, 4, 105), TRUE, FALSE},
                                         ValidCase{"Feb29LeapYear", D(29, 2, 104), FALSE, TRUE},
                                         ValidCase{"Feb29NonLeap", D(29, 2, 101), FALSE, FALSE},
                                         ValidCase{"Feb29Of1900CountsAsLeap", D(29, 2, 0), FALSE, TRUE},
                                         ValidCase{"Feb29Of2100CountsAsLeap", D(29, 2, 200), FALSE, TRUE}),
                         [](const testing::TestParamInfo<ValidCase>& info) { return info.param.name; });

struct ToTextCase {
    const char* name;
    DbPackedDate date;
    const char* expected;  // nullptr: no text
};

class DateToTextTest : public testing::TestWithParam<ToTextCase> {};

TEST_P(DateToTextTest, MonthFirstWithApostropheFrom2000) {
    const ToTextCase& c = GetParam();
    char out[kDateTextSize];
    // The 'x' fill shows whether a refused date still leaves an empty string in the buffer.
    std::memset(out, 'x', sizeof out);
    const char* text = DateToText(out, c.date);
    if (c.expected == nullptr) {
        EXPECT_EQ(text, nullptr);
        EXPECT_STREQ(out, "");
    } else {
        ASSERT_EQ(text, out);
        EXPECT_STREQ(out, c.expected);
    }
}

// Month comes first; before 2000 a slash and the two-digit offset follow, from 2000 an apostrophe
// and the offset minus 100, which is not cut to two digits: offset 65535 prints as 65435. An empty
// date gives an empty text, an invalid one nullptr.
INSTANTIATE_TEST_SUITE_P(Cases, DateToTextTest,
                         testing::Values(ToTextCase{"Before2000", D(15, 3, 99), "03/15/99"},
                                         ToTextCase{"From2000", D(15, 3, 105), "03/15'05"},
                                         ToTextCase{"Year2000", D(1, 1, 100), "01/01'00"},
                                         ToTextCase{"Year1900", D(2, 12, 0), "12/02/00"},
                                         ToTextCase{"Empty", D(0, 0, 0), ""},
                                         ToTextCase{"Invalid", D(30, 2, 99), nullptr},
                                         ToTextCase{"LargestYear", D(31, 12, 65535), "12/31'65435"}),
                         [](const testing::TestParamInfo<ToTextCase>& info) { return info.param.name; });

struct FromTextCase {
    const char* name;
    const char* text;
    BOOL accepted;
    DbPackedDate expected;  // the empty date when refused
};

class TextToDateTest : public testing::TestWithParam<FromTextCase> {};

TEST_P(TextToDateTest, ReadsEachForm) {
    const FromTextCase& c = GetParam();
    // Presetting 9/9/9 proves a refusal also writes the empty date rather than leaving the output
    // alone.
    DbPackedDate out = D(9, 9, 9);
    EXPECT_EQ(TextToDate(c.text, &out), c.accepted);
    EXPECT_TRUE(Same(out, c.expected)) << int(out.day) << "/" << int(out.month) << "/" << out.year;
}

// Two-digit years always mean 19xx, four-digit years lose 1900, and an apostrophe means 2000 plus
// the digits after it; six bare digits read as MMDDYY. In ReadsTenCharacters the first ten
// characters are 03/15/9999, giving offset 9999 - 1900 = 8099, and LastYear's '7999 is 2000 + 7999
// = 9999, the same offset; 51999 and '9999 (11999) are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToDateTest,
    testing::Values(FromTextCase{"Short", "3/15/99", TRUE, D(15, 3, 99)},
                    FromTextCase{"FourDigitYear", "03/15/1999", TRUE, D(15, 3, 99)},
                    FromTextCase{"DigitsOnly", "031599", TRUE, D(15, 3, 99)},
                    FromTextCase{"Blanks", "3 / 15 / 99", TRUE, D(15, 3, 99)},
                    FromTextCase{"ApostropheAsSeparator", "3/15'05", TRUE, D(15, 3, 105)},
                    FromTextCase{"ApostropheBeforeYear", "3/15/'05", TRUE, D(15, 3, 105)},
                    FromTextCase{"FourDigitYear2005", "3/15/2005", TRUE, D(15, 3, 105)},
                    FromTextCase{"TwoDigitYearIs1900s", "3/15/05", TRUE, D(15, 3, 5)},
                    FromTextCase{"ThreeDigits", "315", FALSE, D(0, 0, 0)},
                    FromTextCase{"OneDigit", "3", FALSE, D(0, 0, 0)},
                    FromTextCase{"Feb29NonLeap", "2/29/01", FALSE, D(0, 0, 0)},
                    FromTextCase{"Feb29Of1900", "2/29/00", TRUE, D(29, 2, 0)},
                    FromTextCase{"Empty", "", TRUE, D(0, 0, 0)},
                    FromTextCase{"MonthNotADigit", "x/15/99", FALSE, D(0, 0, 0)},
                    FromTextCase{"DayNotADigit", "3//99", FALSE, D(0, 0, 0)},
                    FromTextCase{"YearNotADigit", "3/15/x", FALSE, D(0, 0, 0)},
                    FromTextCase{"YearBefore1900", "3/15/1850", FALSE, D(0, 0, 0)},
                    FromTextCase{"MonthOutOfRange", "13/15/99", FALSE, D(0, 0, 0)},
                    FromTextCase{"HugeMonth", "9999999999", FALSE, D(0, 0, 0)},
                    // Only ten characters are read: the year is 9999, not 99999 (which would be refused).
                    FromTextCase{"ReadsTenCharacters", "03/15/99999", TRUE, D(15, 3, 8099)},
                    FromTextCase{"LastYear", "12/31'7999", TRUE, D(31, 12, 8099)},
                    // Its text ("03/01'49999") would be longer than what is read back.
                    FromTextCase{"YearAfter9999", "03/1/51999", FALSE, D(0, 0, 0)},
                    FromTextCase{"ApostropheYearAfter9999", "3/1'9999", FALSE, D(0, 0, 0)}),
    [](const testing::TestParamInfo<FromTextCase>& info) { return info.param.name; });

// With only month and day the year comes from GetToday, so the check compares against the year the
// test runs in rather than a fixed one.
TEST(TextToDateTest, MonthAndDayAloneTakeTheCurrentYear) {
    DbPackedDate today{};
    GetToday(&today);
    for (const char* text : {"3/15", "0315"}) {
        DbPackedDate out{};
        ASSERT_EQ(TextToDate(text, &out), 1) << text;
        EXPECT_TRUE(Same(out, D(15, 3, today.year))) << text;
    }
}

TEST(DateValueTest, TextRoundTripAndRefusal) {
    CDbDate value;
    EXPECT_TRUE(value.IsEmpty());
    ASSERT_EQ(value.FromText("12/31'04"), 1);
    EXPECT_STREQ(value.ToText(), "12/31'04");
    // A refused text empties the value, so ToText then gives an empty string.
    EXPECT_EQ(value.FromText("2/30/04"), 0);
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_STREQ(value.ToText(), "");
}

// Digit runs become slashed text: 0315 gives 03/15, 031599 and 03151999 both give 03/15/99, a
// single leading month digit is padded with a zero, and shorter runs keep only part, 315 giving 03
// and 31599 giving 03/15.
TEST(TextCompletionTest, CompleteDateDigits) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"1", "1"},
                 {"315", "03"},
                 {"0315", "03/15"},
                 {"31599", "03/15"},
                 {"031599", "03/15/99"},
                 {"3151999", "03/15/99"},
                 {"03151999", "03/15/99"}};
    for (const auto& c : cases) {
        // The buffer is larger than any input because completion adds slashes, 0315 growing to
        // 03/15.
        char text[32];
        std::strcpy(text, c.in);
        CompleteDateDigits(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

// Neighbouring days are one apart across a year end, the end of a leap February, and 1999 to 2000;
// the empty date counts as day 0.
TEST(DayNumberTest, OrdersDatesWithThe1900Quirk) {
    EXPECT_EQ(DayNumber(D(1, 1, 5)), DayNumber(D(31, 12, 4)) + 1);
    EXPECT_EQ(DayNumber(D(1, 3, 104)), DayNumber(D(29, 2, 104)) + 1);
    EXPECT_EQ(DayNumber(D(1, 1, 100)), DayNumber(D(31, 12, 99)) + 1);
    // 1900 is a leap year for IsLeapYear but not in the (y - 1) / 4 term.
    EXPECT_EQ(DayNumber(D(31, 12, 0)), DayNumber(D(1, 1, 1)));
    EXPECT_LT(DayNumber(D(14, 3, 99)), DayNumber(D(15, 3, 99)));
    EXPECT_EQ(DayNumber(D(0, 0, 0)), 0);
}

// Months outside 1 to 12 have 0 days; February has 29 days for offset 100 (2000), which IsLeapYear
// counts as leap like offsets 0 and 200.
TEST(CalendarTest, DaysInMonthAndLeapYears) {
    EXPECT_EQ(DaysInMonth(1, 99), 31);
    EXPECT_EQ(DaysInMonth(4, 99), 30);
    EXPECT_EQ(DaysInMonth(2, 99), 28);
    EXPECT_EQ(DaysInMonth(2, 100), 29);
    EXPECT_EQ(DaysInMonth(0, 99), 0);
    EXPECT_EQ(DaysInMonth(13, 99), 0);
    EXPECT_TRUE(IsLeapYear(0));
    EXPECT_TRUE(IsLeapYear(200));
    EXPECT_FALSE(IsLeapYear(101));
}

}  // namespace
