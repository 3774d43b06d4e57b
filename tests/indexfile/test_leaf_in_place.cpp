// A find searches its leaf where the leaf lies in the cache, with the block's memo of where the
// entries lie, and leaves the search buffer as it was; walks and changes copy the leaf into the
// buffer. A find must see the leaf as it now is: after a change that keeps the leaf's entry count and
// free bytes but moves its entries, when two files whose leaves agree in count and free bytes take
// turns in the cache's blocks, and after another user of a shared file made such a change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idx_cache.h"
#include "idx_test_support.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kTestKeys;
using treecheck::kTextKey;

struct Record {
    std::string key;
    std::uint8_t id;
};

// Two one-leaf files of five entries each with the same sizes in all (so the same entry count and free
// bytes), the long entry second in one and fourth in the other: every entry after the first lies
// elsewhere.
const std::string kLong(20, 'b');
const std::vector<Record> kLongSecond = {{"a", 1}, {kLong, 2}, {"c", 3}, {"ddddddddd", 4}, {"f", 5}};
const std::vector<Record> kLongFourth = {
    {"a", 1}, {"c", 3}, {"ddddddddd", 4}, {std::string(20, 'e'), 6}, {"f", 5}};

void Add(IdxFile* f, const Record& r) {
    const std::uint8_t data[3] = {r.id, 7, 7};
    ASSERT_EQ(IdxAddKey(f, kTextKey, r.key.c_str(), r.id, data, sizeof data), IDX_OK) << r.key;
}

// Deletes `gone` and adds `added`, an entry of the same size: the leaf keeps its entry count and its
// free bytes while the entries after the first of the two move.
void Swap(IdxFile* f, const Record& gone, const Record& added) {
    ASSERT_EQ(IdxDeleteKey(f, kTextKey, gone.key.c_str(), gone.id), IDX_OK) << gone.key;
    Add(f, added);
}

// Every record of `records` is found with its own data, and the records of `gone` are not found.
void ExpectFinds(IdxFile* f, const std::vector<Record>& records, const std::vector<Record>& gone = {}) {
    std::uint8_t buf[8];
    for (const Record& r : records) {
        ASSERT_EQ(IdxFindKey(f, kTextKey, r.key.c_str(), r.id, buf, sizeof buf), IDX_OK) << r.key;
        EXPECT_EQ(buf[0], r.id) << r.key;
    }
    for (const Record& r : gone)
        EXPECT_NE(IdxFindKey(f, kTextKey, r.key.c_str(), r.id, buf, sizeof buf), IDX_OK);
}

// A walk from the first record reads the records in order, each with its own data.
void ExpectWalk(IdxFile* f, const std::vector<Record>& records) {
    std::uint8_t buf[8];
    IdxStatus st = IdxFirstKey(f, kTextKey, buf, sizeof buf);
    for (const Record& r : records) {
        ASSERT_EQ(st, IDX_OK) << r.key;
        EXPECT_EQ(buf[0], r.id) << r.key;
        st = IdxNextKey(f, kTextKey, buf, sizeof buf);
    }
    EXPECT_EQ(st, IDX_ERR_NOT_FOUND);
}

struct CacheCase {
    std::string name;
    int blocks;
};

class LeafInPlace : public ::testing::TestWithParam<CacheCase> {
protected:
    void SetUp() override { ASSERT_EQ(IdxInitCache(GetParam().blocks), IDX_OK); }
    void TearDown() override {
        for (IdxFile* f : {&a_, &b_})
            if (IdxCheckOpen(f) == 'O') IdxClose(f);
        IdxInitCache(kIdxDefaultCacheBlocks);
    }
    void Create(IdxFile* f, const char* name, int share, const std::vector<Record>& records) {
        treecheck::ZeroBlock(f);
        ASSERT_EQ(IdxCreateFile(f, dir_.File(name).c_str(), share, 1, kTestKeys), IDX_OK);
        for (const Record& r : records) Add(f, r);
        ASSERT_EQ(f->height, 1u) << "the records must share one leaf";
    }
    idxtest::TempDir dir_;
    IdxFile a_, b_;
};

TEST_P(LeafInPlace, AFindAfterAChangeOfTheSameSizeSeesTheMovedEntries) {
    Create(&a_, "a.tbx", 'E', kLongSecond);
    ExpectFinds(&a_, kLongSecond);
    ExpectWalk(&a_, kLongSecond);
    // The long entry leaves the second slot and a new one of its size comes fourth.
    Swap(&a_, kLongSecond[1], kLongFourth[3]);
    ExpectFinds(&a_, kLongFourth, {kLongSecond[1]});
    ExpectWalk(&a_, kLongFourth);
    // And back, between a walk and the finds.
    ExpectWalk(&a_, kLongFourth);
    Swap(&a_, kLongFourth[3], kLongSecond[1]);
    ExpectFinds(&a_, kLongSecond, {kLongFourth[3]});
    ExpectWalk(&a_, kLongSecond);
}

TEST_P(LeafInPlace, TwoFilesWhoseLeavesAgreeInCountAndFreeBytesTakeTurns) {
    Create(&a_, "a.tbx", 'E', kLongSecond);
    Create(&b_, "b.tbx", 'E', kLongFourth);
    for (int round = 0; round < 3; ++round) {
        ExpectFinds(&a_, kLongSecond, {kLongFourth[3]});
        ExpectFinds(&b_, kLongFourth, {kLongSecond[1]});
        ExpectWalk(&a_, kLongSecond);
        ExpectFinds(&b_, kLongFourth);
        ExpectWalk(&b_, kLongFourth);
        ExpectFinds(&a_, kLongSecond);
    }
}

TEST_P(LeafInPlace, AFindSeesTheChangeAnotherUserOfASharedFileMade) {
    Create(&a_, "s.tbx", 'E', kLongSecond);
    ASSERT_EQ(IdxClose(&a_), IDX_OK);
    const std::string path = dir_.File("s.tbx");
    for (IdxFile* f : {&a_, &b_}) {
        treecheck::ZeroBlock(f);
        ASSERT_EQ(IdxOpenWithKeys(f, path.c_str(), 'S', 2, kTestKeys), IDX_OK);
        ASSERT_EQ(f->shareMode, 'S');
    }
    ExpectFinds(&a_, kLongSecond);
    ExpectWalk(&a_, kLongSecond);
    ExpectFinds(&a_, kLongSecond);
    // The other user moves the entries of the leaf that the first one holds in the cache.
    Swap(&b_, kLongSecond[1], kLongFourth[3]);
    ExpectFinds(&a_, kLongFourth, {kLongSecond[1]});
    ExpectWalk(&a_, kLongFourth);
    Swap(&b_, kLongFourth[3], kLongSecond[1]);
    ExpectWalk(&a_, kLongSecond);
    ExpectFinds(&a_, kLongSecond, {kLongFourth[3]});
    for (IdxFile* f : {&a_, &b_}) {
        const treecheck::Report report = treecheck::CheckTrees(f);
        EXPECT_TRUE(report.ok) << report.problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Caches, LeafInPlace,
                         ::testing::Values(CacheCase{"NoCache", 0}, CacheCase{"OneBlock", 1},
                                           CacheCase{"ThreeBlocks", 3}, CacheCase{"TheDefaultTen", 10}),
                         [](const ::testing::TestParamInfo<CacheCase>& info) { return info.param.name; });

}  // namespace
