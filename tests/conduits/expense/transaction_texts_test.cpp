// Attendee and split texts of handheld transactions, with the library's split call recorded.
#include "transaction_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Every record that reaches TBXAddSplit is copied in here, in call order; each split test clears
// it first.
std::vector<TBXSplitRecord> g_splits;
// Value the stub returns; a test sets it to 0 to make an add fail, then sets it back to 1.
std::int32_t g_splitResult = 1;

}  // namespace

// Stands in for the library's export in this test binary.
extern "C" std::int32_t TBXAddSplit(std::int32_t, const TBXSplitRecord* record) {
    // Stores a copy, so later changes the caller makes to its record do not change what the test
    // checks.
    g_splits.push_back(*record);
    return g_splitResult;
}

namespace tbconduit {
namespace {

// The length comes from bytes.size(), so zero bytes placed inside a string built with an explicit
// length still end up in the block.
ChunkBlock BlockWith(WORD tag, const std::string& bytes) {
    ChunkBlock block = *ChunkBlockNew();
    ChunkBlockSet(block, tag, nullptr, bytes.data(), bytes.size(), true);
    return block;
}

// Pre-filling with 'x' makes any byte the unpack never wrote show up in the result.
std::string Unpacked(const ChunkBlock& block, std::size_t size = kAttendeeBufferSize) {
    std::vector<char> out(size, 'x');
    UnpackGuestList(block, out.data(), out.size());
    std::string list;
    // Stops at a zero that comes first or right after another zero, and writes each other zero as
    // '|'. For example, "Ann\tY\tX\0\0" reads as "Ann\tY\tX|".
    for (std::size_t i = 0; i < out.size() && !(out[i] == '\0' && (i == 0 || out[i - 1] == '\0')); ++i)
        list += out[i] == '\0' ? '|' : out[i];
    return list;
}

TEST(AttendeeList, SwapsTheSecondAndThirdFields) {
    EXPECT_EQ(Unpacked(BlockWith(8399, std::string("Ann\\X\\Y\0", 8))), "Ann\tY\tX|");
    EXPECT_EQ(Unpacked(BlockWith(8399, std::string("Ann\\X\\Y\tBob\\\\Z\0", 15))), "Ann\tY\tX|Bob\tZ\t|");
    EXPECT_EQ(Unpacked(*ChunkBlockNew()), "");
}

TEST(AttendeeList, ALongFieldIsCutAndAListThatDoesNotFitEnds) {
    const std::string longName(100, 'n');
    EXPECT_EQ(Unpacked(BlockWith(8399, longName + '\0')), std::string(kAttendeeFieldLength, 'n') + "\t\t|");
    // "Ann\t\t\0" takes 6 bytes. With a 12-byte buffer, only the first entry comes out.
    EXPECT_EQ(Unpacked(BlockWith(8399, std::string("Ann\tBob\0", 8)), 12), "Ann\t\t|");
}

TEST(AttendeeList, AChunkWithoutItsZeroEndsAtTheChunk) {
    EXPECT_EQ(Unpacked(BlockWith(8399, "Ann\\X")), "Ann\t\tX|");
}

TEST(AttendeeList, ABufferTooSmallForAnyEntryStaysEmpty) {
    // An entry for "Ann" needs 6 bytes plus the list's closing zero, so 6 is the largest size too
    // small for it.
    for (std::size_t size : {1u, 2u, 3u, 6u}) {
        std::vector<char> out(size, 'x');  // exact size: the sanitizers see any write past it
        UnpackGuestList(BlockWith(8399, std::string("Ann\0", 4)), out.data(), out.size());
        EXPECT_EQ(std::string(out.data(), out.size()), std::string(size, '\0')) << "size " << size;
    }
}

TEST(HandheldSplits, EachSplitTakesItsFourFieldsOverTheTemplate) {
    g_splits.clear();
    g_splitResult = 1;
    TBXSplitRecord base{};
    std::strcpy(base.expenseType, "Meals");
    std::strcpy(base.amount, "99.00");
    std::strcpy(base.freeText99, "note");
    // The 22 bytes include the trailing TAB and the zero.
    const auto block = BlockWith(8410, std::string("1\\Client\\Taxi\\12.50\t\0", 22));
    EXPECT_TRUE(AddHandheldSplits(7, block, base));
    ASSERT_EQ(g_splits.size(), 2u);
    EXPECT_EQ(g_splits[0].chargeKind, 1);
    EXPECT_STREQ(g_splits[0].billTo, "Client");
    EXPECT_STREQ(g_splits[0].freeText31A, "Taxi");
    EXPECT_STREQ(g_splits[0].amount, "12.50");
    EXPECT_STREQ(g_splits[0].expenseType, "Meals");
    EXPECT_STREQ(g_splits[0].freeText99, "note");
    EXPECT_STREQ(g_splits[1].amount, "");  // the trailing TAB gives a second, empty split
    EXPECT_EQ(g_splits[1].chargeKind, 0);
}

TEST(HandheldSplits, AFailedAddStopsTheWalk) {
    g_splits.clear();
    g_splitResult = 0;
    // The first add returns 0, so the second split never reaches TBXAddSplit.
    EXPECT_FALSE(AddHandheldSplits(7, BlockWith(8410, std::string("1\\a\\b\\1\t2\\c\\d\\2\0", 17)), {}));
    EXPECT_EQ(g_splits.size(), 1u);
    g_splitResult = 1;
    EXPECT_TRUE(AddHandheldSplits(7, *ChunkBlockNew(), {}));  // no splits: nothing to do
}

}  // namespace
}  // namespace tbconduit
