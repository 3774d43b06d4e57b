// Amount text both ways and rounding to cents.
#include "db_amount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One row of the formatting table; name becomes the gtest case name through the lambda at the end
// of the instantiation.
struct ToTextCase {
    const char* name;
    double value;
    LONG decimals;
    BOOL group;
    const char* expected;
};

class AmountToTextTest : public testing::TestWithParam<ToTextCase> {};

TEST_P(AmountToTextTest, FormatsWithFixedSeparators) {
    const ToTextCase& c = GetParam();
    char out[kAmountTextSize];
    // Filling the buffer with 'x' first means a text written without its terminator, or not
    // written at all, shows up as stray characters in the string compare instead of passing on
    // leftover zeros.
    std::memset(out, 'x', sizeof out);
    // The call returns the buffer it was given, so its result can be used directly as the text.
    EXPECT_EQ(AmountToText(out, c.value, c.decimals, c.group), out);
    EXPECT_STREQ(out, c.expected);
    // Thirteen characters is the widest text: 99,999,999.99 is exactly 13, while 100000000.0
    // grouped would be 100,000,000.00, 14 characters, which is why that row expects 1E+08.
    EXPECT_LE(std::strlen(out), 13u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AmountToTextTest,
    testing::Values(ToTextCase{"Grouped", 1234.5, 2, TRUE, "1,234.50"},
                    ToTextCase{"Ungrouped", 1234.5, 2, FALSE, "1234.50"},
                    ToTextCase{"FourDecimalsCutToTwo", 1234.5, 4, TRUE, "1,234.50"},
                    ToTextCase{"FourDecimalsKeptWhenSignificant", 1.2345, 4, FALSE, "1.2345"},
                    ToTextCase{"ThreeDecimalsOneCut", 2.5, 3, FALSE, "2.50"},
                    ToTextCase{"TooManyDecimalsBecomeTwo", 3.14159, 11, FALSE, "3.14"},
                    ToTextCase{"NoDecimals", 1234567.4, 0, TRUE, "1,234,567"},
                    ToTextCase{"NegativeSmall", -0.001, 2, TRUE, "-0.00"},
                    ToTextCase{"NegativeGrouped", -1234.56, 2, TRUE, "-1,234.56"},
                    ToTextCase{"TinyIsZero", 0.000000000001, 2, TRUE, "0"},
                    ToTextCase{"NegativeTinyIsZero", -0.000000000001, 2, TRUE, "0"},
                    ToTextCase{"AboveLimitIsZero", 1000000000.0, 2, TRUE, "0"},
                    ToTextCase{"LargestWhole", 99999999.99, 2, TRUE, "99,999,999.99"},
                    ToTextCase{"FourteenCharactersTakeShortForm", 100000000.0, 2, TRUE, "1E+08"},
                    ToTextCase{"NegativeShortForm", -10000000.0, 2, TRUE, "-1E+07"},
                    ToTextCase{"NegativeUngroupedFits", -10000000.0, 2, FALSE, "-10000000.00"},
                    // No lower limit: the fixed-point work text of the largest magnitude is held whole.
                    ToTextCase{"HugeNegative", -1.7e308, 10, TRUE, "-1.7E+308"},
                    ToTextCase{"NotANumberIsZero", std::nan(""), 2, TRUE, "0"}),
    [](const testing::TestParamInfo<ToTextCase>& info) { return info.param.name; });

// Whole amounts are written without printf; every text must still be the one printf's rounding of
// the exact value gives, also for values that lie on or beside a half of the last decimal, that are
// no whole count of it, or that are near the largest shown.
TEST(AmountToTextDigitsTest, EveryValueReadsAsPrintfRoundsIt) {
    // Values a double cannot hold exactly, such as 2.675 or 0.1 + 0.2, and values near the top
    // such as 1e9 - 0.005 check that rounding follows the stored double, not the decimal literal.
    std::vector<double> values = {0.125,      0.375,      2.675,       1.005,        0.5,
                                  1.5,        2.5,        1.0 / 3.0,   0.1 + 0.2,    1e-10,
                                  5e-11,      123456.785, 999999999.0, 999999998.99, 4503599.62737049,
                                  1.23456789, 0.00000001, 7.0,         1e9 - 0.005};
    // Cent amounts from 0 to 1999.99 in steps of 0.97, then tiny amounts from 1e-8 in steps of
    // 997e-8.
    for (int cents = 0; cents < 200000; cents += 97) values.push_back(cents / 100.0);
    for (int units = 1; units < 100000; units += 997) values.push_back(units / 100000000.0);
    // The loop runs over a copy because it appends to values; each base adds its two neighbouring
    // doubles and its negation, so a value just beside a half is checked on both sides.
    for (const double base : std::vector<double>(values)) {
        values.push_back(std::nextafter(base, 0.0));
        values.push_back(std::nextafter(base, 2e9));
        values.push_back(-base);
    }
    for (const double value : values) {
        // These are left out because, as the table rows for 1e-12 and 1e9 show, such values give 0
        // rather than printf's digits.
        if (std::fabs(value) <= 0.00000000001 || value > 999999999.0) continue;
        for (int decimals = 0; decimals <= 10; ++decimals) {
            char printed[400];
            std::snprintf(printed, sizeof printed, "%.*f", decimals, value);
            // For example 1234.5 with four decimals prints 1234.5000 and is cut to 1234.50,
            // matching the FourDecimalsCutToTwo row.
            std::string expected = printed;
            // Beyond two decimals the trailing zeros go while more than two remain.
            const std::size_t point = expected.find('.');
            while (decimals > 2 && expected.size() > point + 3 && expected.back() == '0') expected.pop_back();
            if (expected.size() > 13) continue;  // the short form, not the digits
            char out[kAmountTextSize];
            // Grouping is off because printf never inserts thousands separators.
            AmountToText(out, value, decimals, FALSE);
            // std::hexfloat prints the exact bits of the failing double, which a decimal print
            // could round away.
            EXPECT_EQ(std::string(out), expected)
                << "value " << std::hexfloat << value << ", " << decimals << " decimals";
        }
    }
}

struct FromTextCase {
    const char* name;
    const char* text;
    double expected;
};

class TextToAmountTest : public testing::TestWithParam<FromTextCase> {};

TEST_P(TextToAmountTest, ReadsDigitsAndPointOnly) {
    const FromTextCase& c = GetParam();
    // Starting from -42 makes a call that never writes the result fail the compare; every row, the
    // empty text included, expects the return 1.
    double value = -42.0;
    EXPECT_EQ(TextToAmount(c.text, &value), 1);
    EXPECT_DOUBLE_EQ(value, c.expected);
}

// As the rows show, $ and commas vanish, parentheses or a minus in the first place make the value
// negative while a minus after a blank does not, a second point ends the number, and positive
// values are clamped to 99999999 while negatives are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToAmountTest,
    testing::Values(
        FromTextCase{"CurrencyAndThousands", "$1,234.56", 1234.56},
        FromTextCase{"Parentheses", "(12.00)", -12.0}, FromTextCase{"LeadingMinus", "-7.25", -7.25},
        FromTextCase{"SignOnlyInFirstPlace", " -5", 5.0}, FromTextCase{"AboveLimit", "123456789", 99999999.0},
        FromTextCase{"AtLimit", "99999999", 99999999.0}, FromTextCase{"Empty", "", 0.0},
        FromTextCase{"LettersDropped", "12abc34", 1234.0}, FromTextCase{"SecondPointStops", "1.2.3", 1.2},
        // Only the first 31 characters count.
        FromTextCase{"ReadsThirtyOneCharacters", "-0000000000000000000000000000019", -1.0},
        FromTextCase{"NoLowerLimit", "-999999999999", -999999999999.0}),
    [](const testing::TestParamInfo<FromTextCase>& info) { return info.param.name; });

struct RoundCase {
    const char* name;
    double value;
    double expected;
};

class RoundToCentsTest : public testing::TestWithParam<RoundCase> {};

TEST_P(RoundToCentsTest, RoundsHalvesAwayFromZero) {
    const RoundCase& c = GetParam();
    // The result is the double nearest to the cent value, so it compares equal to the literal.
    EXPECT_EQ(RoundToCents(c.value), c.expected);
}

// Halves round away from zero on both sides; 30000000.125 is 3000000012.5 cents, above the
// 2147483647 a signed 32-bit count holds; -1e30 comes back unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, RoundToCentsTest,
                         testing::Values(RoundCase{"HalfUp", 0.125, 0.13},
                                         RoundCase{"HalfDownNegative", -0.125, -0.13},
                                         RoundCase{"Below", 0.124, 0.12}, RoundCase{"Zero", 0.0, 0.0},
                                         RoundCase{"Whole", 12.0, 12.0},
                                         RoundCase{"LargestRead", 99999999.0, 99999999.0},
                                         RoundCase{"LargestShown", 99999999.994, 99999999.99},
                                         // Beyond 2^31 cents: a 32-bit cent count would overflow here.
                                         RoundCase{"BeyondThirtyTwoBitCents", 30000000.125, 30000000.13},
                                         RoundCase{"LargeNegative", -999999999999.0, -999999999999.0},
                                         RoundCase{"HugeNegative", -1e30, -1e30}),
                         [](const testing::TestParamInfo<RoundCase>& info) { return info.param.name; });

// A value built from text or a number has two decimals, so 1,234.5 reads as 1234.5 and prints
// grouped as 1,234.50, and -3.0 prints as -3.00.
TEST(AmountValueTest, MadeFromNumberOrTextWithTwoDecimals) {
    CDbAmount fromText("1,234.5");
    EXPECT_DOUBLE_EQ(fromText.GetValue(), 1234.5);
    EXPECT_EQ(fromText.GetDecimals(), 2);
    EXPECT_STREQ(fromText.ToText(TRUE), "1,234.50");
    CDbAmount fromNumber(-3.0);
    EXPECT_STREQ(fromNumber.ToText(FALSE), "-3.00");
    CDbAmount copy;
    copy.Copy(fromText);
    EXPECT_DOUBLE_EQ(copy.GetValue(), 1234.5);
}

}  // namespace
