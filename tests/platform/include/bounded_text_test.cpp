// Texts of fixed-size fields from outside: cut at the first zero, never read past the field.
#include "hhs/bounded_text.h"

#include <gtest/gtest.h>

namespace {

TEST(BoundedText, StopsAtTheFirstZeroOrTheFieldsEnd) {
    const char terminated[8] = {'a', 'b', 0, 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(hhs::BoundedText(terminated, sizeof terminated), "ab");
    // A field filled to its last byte is taken whole; the byte after it is never looked at.
    const char record[12] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'N', 'E', 'X', 'T'};
    EXPECT_EQ(hhs::BoundedText(record, 8), "abcdefgh");
    EXPECT_EQ(hhs::BoundedText(record, 0), "");
}

}  // namespace
