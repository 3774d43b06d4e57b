// The read paths at several cache sizes (none at all included): descents that search inner nodes in
// their cache blocks, pages read from the file straight into the block that takes them, and walks
// that step over a record's pieces without loading each one. Every record read is checked against a
// model of the file: walks both ways, lookups, and the step after a change made while a record of
// several pieces, split over two leaves, had just been read.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "idx_cache.h"
#include "idx_open.h"
#include "idx_test_support.h"
#include "readable_test_name.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kTestKeys;
using treecheck::kTextKey;

constexpr char kKey[] = "R";

struct ReadCase {
    std::string what;
    int cacheBlocks;
    int minSize;  // record sizes run over minSize..maxSize (a piece holds at most 242 bytes here)
    int maxSize;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.what;
}

class ReadPaths : public ::testing::TestWithParam<ReadCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(IDX_OK, IdxInitCache(GetParam().cacheBlocks));
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("r.tbx");
        ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
    }
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
        IdxInitCache(kIdxDefaultCacheBlocks);
    }
    int SizeOf(std::uint32_t position) const {
        const ReadCase& c = GetParam();
        return c.minSize +
               static_cast<int>((position * 7919u) % static_cast<std::uint32_t>(c.maxSize - c.minSize + 1));
    }
    void Put(std::uint32_t position, int size) {
        model_[position] = treecheck::RecordBytes(position * 31u + static_cast<std::uint32_t>(size), size);
        ASSERT_EQ(IDX_OK, IdxStoreKey(&f_, kTextKey, kKey, position, model_[position].data(), size));
    }
    // Records at the even positions 2..2n.
    void Fill(int n) {
        ASSERT_EQ(IDX_OK, IdxBeginWrite(&f_));
        for (int i = 1; i <= n; ++i) Put(2u * i, SizeOf(2u * i));
        ASSERT_EQ(IDX_OK, IdxEndWrite(&f_));
        const treecheck::Report report = treecheck::CheckTrees(&f_);
        ASSERT_TRUE(report.ok) << report.problem;
    }
    // The record the last call read is the model's record at `position`, whole.
    void ExpectRecord(IdxStatus st, std::uint32_t position) {
        ASSERT_EQ(IDX_OK, st) << "position " << position;
        ASSERT_EQ(position, f_.recordPosition);
        const std::vector<std::uint8_t>& want = model_.at(position);
        ASSERT_EQ(static_cast<std::int32_t>(want.size()), f_.fullLength) << "position " << position;
        ASSERT_EQ(0, std::memcmp(buf_, want.data(), want.size())) << "position " << position;
    }
    IdxStatus Next() { return IdxNextKey(&f_, kTextKey, buf_, sizeof buf_); }
    IdxStatus Prev() { return IdxPrevKey(&f_, kTextKey, buf_, sizeof buf_); }
    IdxStatus Find(std::uint32_t position) {
        return IdxFindKey(&f_, kTextKey, kKey, position, buf_, sizeof buf_);
    }

    idxtest::TempDir dir_;
    std::string path_;
    IdxFile f_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> model_;
    std::uint8_t buf_[4096];
};

TEST_P(ReadPaths, WalksBothWaysAndLookupsReadEveryRecordWhole) {
    Fill(treecheck::Scaled(400));
    auto it = model_.begin();
    ExpectRecord(IdxFirstKey(&f_, kTextKey, buf_, sizeof buf_), it->first);
    for (++it; it != model_.end(); ++it) ExpectRecord(Next(), it->first);
    EXPECT_EQ(IDX_ERR_NOT_FOUND, Next());

    auto back = model_.rbegin();
    ExpectRecord(IdxLastKey(&f_, kTextKey, buf_, sizeof buf_), back->first);
    for (++back; back != model_.rend(); ++back) ExpectRecord(Prev(), back->first);
    EXPECT_EQ(IDX_ERR_NOT_FOUND, Prev());

    // Lookups in an order that jumps about the tree; a missing position finds the next record.
    const auto n = static_cast<std::uint32_t>(model_.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t position = 2u * (1u + (i * 37u) % n);
        ExpectRecord(Find(position), position);
        EXPECT_EQ(IDX_FOUND_OTHER_POSITION, Find(position - 1));
        EXPECT_EQ(position, f_.recordPosition);
    }
    // After a lookup the walk goes on from the record found, both ways.
    ExpectRecord(Find(20), 20);
    ExpectRecord(Next(), 22);
    ExpectRecord(Prev(), 20);
    ExpectRecord(Prev(), 18);
    ExpectRecord(IdxStepKey(&f_, kTextKey, buf_, sizeof buf_), 18);
    ExpectRecord(Next(), 20);
}

// Each record in turn is read, then changed (a size with another number of pieces), or the record
// after it deleted, or a record added right after it; the next step must give what the file now
// holds after it, whatever the walk remembered of where the pieces it read lay.
TEST_P(ReadPaths, TheStepAfterAChangeGoesToWhatTheFileNowHolds) {
    const int n = treecheck::Scaled(60);
    Fill(n);
    for (std::uint32_t position = 2; position < 2u * n; position += 2) {
        if (model_.count(position) == 0) continue;  // deleted as the record after another
        SCOPED_TRACE("record " + std::to_string(position));
        ExpectRecord(Find(position), position);
        ExpectRecord(Next(), position + 2);
        ExpectRecord(Prev(), position);
        switch (position / 2 % 3) {
            case 0: {  // the record read gets another size, under the cursor
                const int size = SizeOf(position) > 300 ? 100 : 1100;
                model_[position] = treecheck::RecordBytes(position + 5u, size);
                ASSERT_EQ(IDX_OK, IdxUpdateCurrent(&f_, kTextKey, model_[position].data(), size));
                break;
            }
            case 1:  // the record after it goes
                if (model_.count(position + 2) == 0) continue;
                ASSERT_EQ(IDX_OK, IdxDeleteKey(&f_, kTextKey, kKey, position + 2));
                model_.erase(position + 2);
                break;
            default:  // a record comes right after it
                Put(position + 1, 700);
                ASSERT_EQ(IDX_OK, Find(position));
                break;
        }
        auto after = model_.upper_bound(position);
        ASSERT_NE(after, model_.end());
        ExpectRecord(Next(), after->first);
        ExpectRecord(Prev(), position);
    }
    const treecheck::Report report = treecheck::CheckTrees(&f_);
    ASSERT_TRUE(report.ok) << report.problem;
    auto it = model_.begin();
    ExpectRecord(IdxFirstKey(&f_, kTextKey, buf_, sizeof buf_), it->first);
    for (++it; it != model_.end(); ++it) ExpectRecord(Next(), it->first);
}

INSTANTIATE_TEST_SUITE_P(Caches, ReadPaths,
                         ::testing::Values(ReadCase{"no cache, records of 1 to 5 pieces", 0, 1, 1200},
                                           ReadCase{"three blocks, 600-byte records", 3, 600, 600},
                                           ReadCase{"ten blocks, 100-byte records", 10, 100, 100},
                                           ReadCase{"ten blocks, records of 1 to 5 pieces", 10, 1, 1200},
                                           ReadCase{"two thousand blocks, 600-byte records", 2000, 600, 600}),
                         testsupport::NameFromField<&ReadCase::what>());

}  // namespace
