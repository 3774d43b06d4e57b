// Chunk records: golden bytes of built blocks, in-place and moved replacements, and blocks from
// the handheld whose lengths lie.
#include "chunk_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tbconduit {
namespace {

std::vector<BYTE> Bytes(std::initializer_list<int> values) {
    std::vector<BYTE> out;
    for (int v : values) out.push_back(static_cast<BYTE>(v));
    return out;
}

ChunkBlock NewBlock() {
    auto block = ChunkBlockNew();
    EXPECT_TRUE(block.has_value());
    return *block;
}

TEST(ChunkBlock, BuildsTheGoldenBytes) {
    ChunkBlock block = NewBlock();
    EXPECT_EQ(block.bytes, Bytes({0, 4, 0, 0}));
    ASSERT_EQ(ChunkBlockSetText(block, 8293, "Trip"), kChunkSetDone);  // 5 bytes, padded to 8
    ASSERT_EQ(ChunkBlockSet(block, 16484, nullptr, "\x00\x00\x01\x02", 4, true), kChunkSetDone);
    ASSERT_EQ(ChunkBlockSet(block, 4397, nullptr, nullptr, 0, true), kChunkSetDone);  // empty: 4 bytes
    EXPECT_EQ(block.bytes, Bytes({0, 28, 0,    0,                                     // header, total 28
                                  0, 5,  0x20, 0x65, 'T', 'r', 'i', 'p', 0, 0, 0, 0,  // 8293 "Trip"
                                  0, 4,  0x40, 0x64, 0,   0,   1,   2,                // 16484
                                  0, 0,  0x11, 0x2D}));                               // 4397, no data
}

TEST(ChunkBlock, ReplacesInPlaceWhenThePaddedLengthMatchesElseMovesToTheEnd) {
    ChunkBlock block = NewBlock();
    ChunkBlockSetText(block, 1, "abcdef");  // 7 bytes -> 8
    ChunkBlockSetText(block, 2, "x");
    const std::size_t size = block.bytes.size();
    ASSERT_EQ(ChunkBlockSetText(block, 1, "abcd"), kChunkSetDone);  // 5 bytes -> 8: in place
    EXPECT_EQ(block.bytes.size(), size);
    std::size_t offset = 0;
    WORD length = 0;
    ASSERT_TRUE(ChunkBlockFind(block, 1, &offset, &length));
    EXPECT_EQ(offset, 8u);
    EXPECT_EQ(length, 5);
    ASSERT_EQ(ChunkBlockSetText(block, 1, "abcdefgh"), kChunkSetDone);  // 9 bytes -> 12: moved
    ASSERT_TRUE(ChunkBlockFind(block, 1, &offset, &length));
    EXPECT_EQ(length, 9);
    std::size_t offsetOf2 = 0;
    ASSERT_TRUE(ChunkBlockFind(block, 2, &offsetOf2, nullptr));
    EXPECT_LT(offsetOf2, offset);
    EXPECT_EQ(ChunkBlockGetLength(block), block.bytes.size());
    EXPECT_EQ(ChunkBlockGetText(block, 1), "abcdefgh");
    EXPECT_EQ(ChunkBlockSetText(block, 1, "no"), kChunkSetDone);
    EXPECT_EQ(ChunkBlockSet(block, 1, nullptr, "zz", 3, false), kChunkSetExists);
}

TEST(ChunkBlock, DeleteRemovesOnlyWhatIsThere) {
    ChunkBlock block = NewBlock();
    ChunkBlockSetText(block, 7, "seven");
    ChunkBlockSetText(block, 8, "eight");
    const auto before = block.bytes;
    EXPECT_FALSE(ChunkBlockDelete(block, 9));
    EXPECT_EQ(block.bytes, before);
    EXPECT_TRUE(ChunkBlockDelete(block, 7));
    EXPECT_FALSE(ChunkBlockFind(block, 7, nullptr, nullptr));
    EXPECT_EQ(ChunkBlockGetText(block, 8), "eight");
    EXPECT_EQ(ChunkBlockGetLength(block), 4 + 4 + 8);
}

TEST(ChunkBlock, ALengthWordOfZeroMeansTheWholeBlock) {
    ChunkBlock block = NewBlock();
    ChunkBlockSetText(block, 5, "five");
    ChunkBlockSetText(block, 6, "six");
    ChunkBlockSetLength(block, 0);
    EXPECT_EQ(ChunkBlockGetText(block, 5), "five");
    // Deleting from such a block keeps the rest of it.
    EXPECT_TRUE(ChunkBlockDelete(block, 5));
    EXPECT_EQ(ChunkBlockGetText(block, 6), "six");
    EXPECT_EQ(ChunkBlockGetLength(block), block.bytes.size());
}

TEST(ChunkBlock, GrowthPastTheLengthWordIsRefused) {
    ChunkBlock block = NewBlock();
    const std::string big(40000, 'a');
    ASSERT_EQ(ChunkBlockSetText(block, 1, big), kChunkSetDone);
    EXPECT_EQ(ChunkBlockSetText(block, 2, big), kChunkSetOutOfMemory);
    EXPECT_EQ(ChunkBlockGetLength(block), block.bytes.size());
}

// The handheld may end a record with a chunk that lacks its padding; replacing it with data of the
// same padded length grows the block instead of writing past it.
TEST(ChunkBlock, ReplacingAnUnpaddedLastChunkGrowsTheBlock) {
    ChunkBlock block;
    block.bytes = Bytes({0, 9, 0, 0, 0, 1, 0, 7, 'a'});  // tag 7, one byte, no padding
    block.bytes.shrink_to_fit();
    ASSERT_EQ(ChunkBlockSetText(block, 7, "xyz"), kChunkSetDone);  // 4 bytes, padded to 4
    EXPECT_EQ(block.bytes, Bytes({0, 12, 0, 0, 0, 4, 0, 7, 'x', 'y', 'z', 0}));
    EXPECT_EQ(ChunkBlockGetText(block, 7), "xyz");
}

// A new chunk goes where every walk finds it: past an unpadded last chunk's padding, and in place
// of a damaged tail (a chunk running past the block), which no walk could reach anyway.
TEST(ChunkBlock, AppendingLandsWhereTheWalkFindsIt) {
    ChunkBlock unpadded;
    unpadded.bytes = Bytes({0, 9, 0, 0, 0, 1, 0, 7, 'a'});
    ASSERT_EQ(ChunkBlockSetText(unpadded, 8, "b"), kChunkSetDone);
    EXPECT_EQ(unpadded.bytes, Bytes({0, 20, 0, 0, 0, 1, 0, 7, 'a', 0, 0, 0, 0, 2, 0, 8, 'b', 0, 0, 0}));
    EXPECT_EQ(ChunkBlockGetText(unpadded, 7), "a");
    EXPECT_EQ(ChunkBlockGetText(unpadded, 8), "b");

    ChunkBlock damaged;
    damaged.bytes = Bytes({0, 16, 0, 0, 0, 1, 0, 7, 'a', 0, 0, 0, 0, 0x40, 0, 9});  // tag 9 claims 64 bytes
    ASSERT_EQ(ChunkBlockSetText(damaged, 8, "b"), kChunkSetDone);
    EXPECT_EQ(damaged.bytes, Bytes({0, 20, 0, 0, 0, 1, 0, 7, 'a', 0, 0, 0, 0, 2, 0, 8, 'b', 0, 0, 0}));
    EXPECT_EQ(ChunkBlockGetText(damaged, 8), "b");
}

// Blocks as the handheld may send them: every walk stays inside the bytes really there.
struct LyingBlockCase {
    const char* name;
    std::vector<BYTE> bytes;
    WORD tag;
    bool found;
};

class ChunkBlockFromHandheld : public ::testing::TestWithParam<LyingBlockCase> {};

TEST_P(ChunkBlockFromHandheld, NeverReadsPastTheRecord) {
    const auto& c = GetParam();
    // An exact-size heap copy, so the address sanitizer sees any read past the record.
    std::vector<BYTE> exact(c.bytes);
    std::size_t offset = 0;
    WORD length = 0;
    EXPECT_EQ(ChunkBlockFindInBuffer(exact.data(), exact.size(), c.tag, &offset, &length) != 0, c.found);
    if (c.found) {
        EXPECT_LE(offset + length, exact.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChunkBlockFromHandheld,
    ::testing::Values(
        LyingBlockCase{"TotalLongerThanRecord", Bytes({0x40, 0, 0, 0, 0, 2, 0, 1, 'a', 0}), 1, true},
        LyingBlockCase{"ChunkLengthPastTheEnd", Bytes({0, 12, 0, 0, 0x7F, 0xFF, 0, 1, 'a', 'b', 'c', 'd'}), 1,
                       false},
        LyingBlockCase{"ChunkAfterADamagedOneIsNotTrusted",
                       Bytes({0, 16, 0, 0, 0, 40, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}), 2, false},
        LyingBlockCase{"HeaderCutOff", Bytes({0, 6, 0, 0, 0, 1}), 1, false},
        LyingBlockCase{"ShorterThanTheBlockHeader", Bytes({0, 4}), 1, false},
        LyingBlockCase{"TotalShorterThanTheChunks", Bytes({0, 4, 0, 0, 0, 1, 0, 1, 'x', 0, 0, 0}), 1, false}),
    [](const ::testing::TestParamInfo<LyingBlockCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tbconduit
