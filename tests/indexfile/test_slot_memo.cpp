// A cache block remembers where the entries of the inner node it holds lie. Keys of every length make
// inner nodes whose entries lie at offsets of their own; with a cache of a few blocks each block holds
// one node after another, and every search must still find every key, after adds and after deletes
// that change the nodes under the blocks. Nodes equal in entry count and free bytes but not in where
// their entries lie are found afresh once the memo is forgotten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "idx_cache.h"
#include "idx_slots.h"
#include "idx_test_support.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kTestKeys;
using treecheck::kTextKey;

// Key n: a text of 1 to 40 characters that sorts by nothing in particular.
std::string KeyOf(int n) {
    std::string key = "k" + std::to_string((n * 7919) % 10007);
    key.append(static_cast<std::size_t>((n * 31) % 40), static_cast<char>('a' + n % 26));
    return key.substr(0, 40);
}

struct CacheCase {
    std::string name;
    int blocks;
};

class SlotMemo : public ::testing::TestWithParam<CacheCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(IdxInitCache(GetParam().blocks), IDX_OK);
        treecheck::ZeroBlock(&f_);
        ASSERT_EQ(IdxCreateFile(&f_, dir_.File("m.tbx").c_str(), 'E', 1, kTestKeys), IDX_OK);
    }
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
        IdxInitCache(kIdxDefaultCacheBlocks);
    }
    // Every key of `present` is found with its record; every other key of 0..n is not.
    void ExpectFinds(int n, const std::vector<bool>& present) {
        std::uint8_t buf[64];
        for (int i = 0; i < n; ++i) {
            const int key = (i * 4099) % n;
            const std::string text = KeyOf(key);
            const IdxStatus found =
                IdxFindKey(&f_, kTextKey, text.c_str(), static_cast<std::uint32_t>(key + 1), buf, sizeof buf);
            if (present[key]) {
                ASSERT_EQ(found, IDX_OK) << text;
                ASSERT_EQ(buf[0], static_cast<std::uint8_t>(key));
            } else {
                ASSERT_NE(found, IDX_OK) << text;
            }
        }
    }
    idxtest::TempDir dir_;
    IdxFile f_;
};

TEST_P(SlotMemo, EveryKeyIsFoundWhileBlocksTakeOtherInnerNodes) {
    constexpr int kKeys = 3000;
    std::vector<int> order(kKeys);
    for (int i = 0; i < kKeys; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(52));
    std::vector<bool> present(kKeys, false);
    for (int step = 0; step < kKeys; ++step) {
        const int key = order[step];
        const std::uint8_t data[3] = {static_cast<std::uint8_t>(key), 1, 2};
        ASSERT_EQ(IdxAddKey(&f_, kTextKey, KeyOf(key).c_str(), static_cast<std::uint32_t>(key + 1), data, 3),
                  IDX_OK);
        present[key] = true;
        // Searches between the adds: the memos made by them must follow the nodes the adds split.
        if (step % 500 == 499) ExpectFinds(kKeys, present);
    }
    ASSERT_GE(f_.height, 3u) << "no inner level below the root";
    ExpectFinds(kKeys, present);
    for (int step = 0; step < kKeys; step += 3) {
        const int key = order[step];
        ASSERT_EQ(IdxDeleteKey(&f_, kTextKey, KeyOf(key).c_str(), static_cast<std::uint32_t>(key + 1)),
                  IDX_OK);
        present[key] = false;
    }
    ExpectFinds(kKeys, present);
    const treecheck::Report report = treecheck::CheckTrees(&f_);
    EXPECT_TRUE(report.ok) << report.problem;
}

INSTANTIATE_TEST_SUITE_P(Caches, SlotMemo,
                         ::testing::Values(CacheCase{"ThreeBlocks", 3}, CacheCase{"TheDefaultTen", 10},
                                           CacheCase{"RoomForEveryPage", 4000}),
                         [](const ::testing::TestParamInfo<CacheCase>& info) { return info.param.name; });

// Two nodes of two entries and the same free bytes, their first entries of different sizes.
TEST(SlotMemoOfANode, IsTakenForTheSameNodeAndWalkedAfreshOnceForgotten) {
    std::uint8_t a[kIdxPageSize] = {}, b[kIdxPageSize] = {};
    for (std::uint8_t* node : {a, b}) {
        IdxNodeSetEntryCount(node, 2);
        IdxNodeSetFreeBytes(node, static_cast<std::int16_t>(kIdxEntryAreaSize - 30));
    }
    a[kIdxNodeHeaderSize] = 9;  // entries of 10 and 20 bytes
    a[kIdxNodeHeaderSize + 10] = 19;
    b[kIdxNodeHeaderSize] = 19;  // entries of 20 and 10 bytes
    b[kIdxNodeHeaderSize + 20] = 9;
    std::uint16_t scratch[kIdxMaxEntries + 1];
    IdxSlotMemo memo{};
    IdxForgetSlots(&memo);
    const std::uint16_t* first = IdxSlotOffsetsOf(a, 2, kIdxPageSize, &memo, scratch);
    ASSERT_EQ(first, memo.offsets);
    EXPECT_EQ(first[1], kIdxNodeHeaderSize + 10);
    EXPECT_EQ(first[2], kIdxNodeHeaderSize + 30);
    // The same node again: the memo, not a walk (the scratch is spoiled to show it).
    std::fill(std::begin(scratch), std::end(scratch), 0);
    EXPECT_EQ(IdxSlotOffsetsOf(a, 2, kIdxPageSize, &memo, scratch)[1], kIdxNodeHeaderSize + 10);
    // Another limit is another question.
    EXPECT_EQ(IdxSlotOffsetsOf(a, 2, kIdxPageSize - 1, &memo, scratch)[1], kIdxNodeHeaderSize + 10);
    IdxForgetSlots(&memo);
    EXPECT_EQ(IdxSlotOffsetsOf(b, 2, kIdxPageSize, &memo, scratch)[1], kIdxNodeHeaderSize + 20);
    // A node whose entry count or free bytes differ from the memo's is walked afresh even unforgotten.
    IdxNodeSetFreeBytes(a, static_cast<std::int16_t>(kIdxEntryAreaSize - 31));
    a[kIdxNodeHeaderSize] = 10;
    EXPECT_EQ(IdxSlotOffsetsOf(a, 2, kIdxPageSize, &memo, scratch)[1], kIdxNodeHeaderSize + 11);
    // An entry reaching past the limit: nothing.
    a[kIdxNodeHeaderSize + 11] = 255;
    IdxForgetSlots(&memo);
    EXPECT_EQ(IdxSlotOffsetsOf(a, 2, kIdxNodeHeaderSize + 100, &memo, scratch), nullptr);
}

}  // namespace
