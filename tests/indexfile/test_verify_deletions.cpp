// Verification of sound files that deletions left with empty leaves: runs deleted at the start, in the
// middle and at the end, every record, scattered records, and transactions aborted after adds. Whole
// inner nodes then have only empty leaves below them; the file is sound and must verify clean, before
// and after a reopen, beside the tests' own structural checker.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "idx_bracket.h"
#include "idx_keyops.h"
#include "idx_maintenance.h"
#include "idx_open.h"
#include "idx_test_support.h"
#include "idx_txn.h"
#include "readable_test_name.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kIntKey;
using treecheck::kTestKeys;
using Bytes = std::vector<std::uint8_t>;
using Records = std::map<std::int32_t, Bytes>;

// 1500 records of 300 bytes: three to a leaf, about seven inner nodes above 500 leaves.
constexpr std::int32_t kRecords = 1500;
constexpr std::size_t kSize = 300;

struct DeletionCase {
    const char* what;
    std::int32_t from, to;  // records [from, to) deleted (step apart)
    std::int32_t step;
    std::int32_t keepEvery;  // records whose key is a multiple of it stay (0: none)
    bool abortedAdds;        // instead: records [from, to) added in a transaction that is aborted
};

const DeletionCase kCases[] = {
    {"a run at the start", 0, 600, 1, 0, false},
    {"a run in the middle", 450, 1100, 1, 0, false},
    {"a run at the end", 800, kRecords, 1, 0, false},
    {"every record", 0, kRecords, 1, 0, false},
    {"every record but the last", 0, kRecords - 1, 1, 0, false},
    {"every other record", 0, kRecords, 2, 0, false},
    {"long runs with one record between them", 100, 1400, 1, 500, false},
    {"an aborted transaction of adds past the end", kRecords, kRecords + 900, 1, 0, true},
    {"an aborted transaction of adds among the records", 0, 900, 1, 0, true},
};

class VerifyAfterDeletions : public ::testing::TestWithParam<DeletionCase> {
protected:
    void SetUp() override { treecheck::ZeroBlock(&f_); }
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }
    IdxStatus Put(std::int32_t key, std::uint32_t position) {
        const Bytes data = treecheck::RecordBytes(static_cast<std::uint32_t>(key) * 3u + position, kSize);
        model_[key] = data;
        return IdxAddKey(&f_, kIntKey, &key, position, data.data(), static_cast<std::int32_t>(kSize));
    }
    void ExpectSoundEverywhere(const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(IdxVerify(&f_), IDX_OK) << f_.verify.findingCode << " at page " << f_.verify.findingPage;
        const treecheck::Report report = treecheck::CheckTrees(&f_);
        EXPECT_TRUE(report.ok) << report.problem;
        EXPECT_TRUE(treecheck::ReadIntKeyRecords(&f_) == model_);
    }
    idxtest::TempDir dir_{idxtest::MemoryTempBase()};
    IdxFile f_;
    Records model_;
};

TEST_P(VerifyAfterDeletions, SoundFileVerifiesClean) {
    const DeletionCase c = GetParam();
    const std::string path = dir_.File("deleted.tbx");
    ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
    ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
    ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
    // The aborted adds among the records go between them: the file then holds the odd keys.
    const bool between = c.abortedAdds && c.to <= kRecords;
    for (std::int32_t k = 0; k < kRecords; ++k) ASSERT_EQ(Put(between ? 2 * k + 1 : k, 1), IDX_OK);
    ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
    ASSERT_GE(f_.height, 3u) << "the file needs inner nodes below the root";
    if (c.abortedAdds) {
        const Records before = model_;
        ASSERT_EQ(IdxBeginTransaction(&f_, 3, nullptr), IDX_OK);
        for (std::int32_t k = c.from; k < c.to; ++k) ASSERT_EQ(Put(between ? 2 * k : k, 1), IDX_OK);
        ASSERT_EQ(IdxAbortTransaction(&f_, nullptr, 0, nullptr), IDX_OK);
        model_ = before;
    } else {
        ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
        for (std::int32_t k = c.from; k < c.to; k += c.step) {
            if (c.keepEvery != 0 && k % c.keepEvery == 0) continue;
            ASSERT_EQ(IdxDeleteKey(&f_, kIntKey, &k, 1), IDX_OK) << k;
            model_.erase(k);
        }
        ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
    }
    ExpectSoundEverywhere("open");
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    treecheck::ZeroBlock(&f_);
    ASSERT_EQ(IdxOpenFile(&f_, path.c_str(), 'E', 1), IDX_OK);  // read-only, as the repair tool opens
    ExpectSoundEverywhere("reopened");
}

INSTANTIATE_TEST_SUITE_P(Patterns, VerifyAfterDeletions, ::testing::ValuesIn(kCases),
                         testsupport::NameFromField<&DeletionCase::what>());

}  // namespace
