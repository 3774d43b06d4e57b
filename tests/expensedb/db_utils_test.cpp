// Trimming, the trimmed case-blind comparison and the handheld expense-type map.
#include "db_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the trim table: the test name, the text given to TrimString, and the text expected
// after trimming.
struct TrimCase {
    const char* name;
    const char* input;
    const char* expected;
};

class TrimStringTest : public testing::TestWithParam<TrimCase> {};

// Both overloads run on the same row, a writable char buffer trimmed in place and a CString, so
// they must agree; the tab rows show that only blanks are removed from the ends, never tabs.
TEST_P(TrimStringTest, RemovesOnlyOuterBlanks) {
    const TrimCase& c = GetParam();
    // The input is copied into a std::string first because TrimString writes into its buffer, and
    // the table's literals cannot be written.
    std::string buffer = c.input;
    TrimString(buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.expected);
    CString text(c.input);
    TrimString(text);
    EXPECT_STREQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimStringTest,
                         testing::Values(TrimCase{"Both", "  Dinner ", "Dinner"},
                                         TrimCase{"InnerKept", " a  b ", "a  b"},
                                         TrimCase{"BlanksOnly", "    ", ""}, TrimCase{"Empty", "", ""},
                                         TrimCase{"LeadingTabStays", "\tTaxi ", "\tTaxi"},
                                         TrimCase{"TrailingTabStays", "Taxi\t", "Taxi\t"}),
                         [](const testing::TestParamInfo<TrimCase>& info) { return info.param.name; });

// equal is the BOOL that CompareTrimmed must return for the pair in either order.
struct CompareCase {
    const char* name;
    const char* a;
    const char* b;
    BOOL equal;
};

class CompareTrimmedTest : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareTrimmedTest, ComparesTrimmedIgnoringCase) {
    const CompareCase& c = GetParam();
    // Both argument orders are checked, so the comparison must be symmetric: "" against "  " is
    // TRUE both ways.
    EXPECT_EQ(CompareTrimmed(c.a, c.b), c.equal);
    EXPECT_EQ(CompareTrimmed(c.b, c.a), c.equal);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareTrimmedTest,
                         testing::Values(CompareCase{"BlanksAndCase", "  New York ", "new york", TRUE},
                                         CompareCase{"InnerBlankDiffers", "New York", "New  York", FALSE},
                                         CompareCase{"BlanksOnlyEqual", "   ", " ", TRUE},
                                         CompareCase{"EmptyAndBlanks", "", "  ", TRUE},
                                         CompareCase{"TabIsNotTrimmed", "\tParis", "Paris", FALSE},
                                         CompareCase{"Prefix", "Par", "Paris", FALSE}),
                         [](const testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

TEST(MapExpenseTypeCodeTest, MapsEveryHandheldIndexAndDefaultsTheRest) {
    // Expected codes in index order, so index 3 must map to 125 and index 15 to 104.
    const WORD expected[16] = {100, 101, 120, 125, 103, 108, 102, 119,
                               111, 109, 110, 112, 124, 107, 114, 104};
    for (WORD index = 0; index < 16; ++index) {
        EXPECT_EQ(MapExpenseTypeCode(index), expected[index]) << "index " << index;
    }
    // Any index past 15, up to the largest WORD, falls back to 114, the same code that index 14
    // maps to.
    EXPECT_EQ(MapExpenseTypeCode(16), 114);
    EXPECT_EQ(MapExpenseTypeCode(65535), 114);
}

}  // namespace
