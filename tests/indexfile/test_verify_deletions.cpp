// Verification of sound files that deletions left with empty leaves: runs deleted at the start, in the
// middle and at the end, every record, scattered records, and transactions aborted after adds. Whole
// inner nodes then have only empty leaves below them; the file is sound and must verify clean, before
// and after a reopen, beside the tests' own structural checker. The last cases empty whole inner
// nodes but for the leaf each shares with its right neighbour (a split of an inner node leaves that
// child under both), which the walk reaches only through the neighbour.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_keyops.h"
#include "idx_layout.h"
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

// ---- inner nodes emptied but for the leaf they share with their right neighbour ------------------

struct SharedLeafCase {
    const char* what;
    int firstNode;          // the first inner node of level 1 (0 = the leftmost) whose leaves are emptied
    int nodes;              // how many neighbouring ones
    bool endsInsideRecord;  // the shared leaf's last record goes on into the next leaf
};

const SharedLeafCase kSharedLeafCases[] = {
    {"a shared leaf ending inside a record", 2, 1, true},
    {"a shared leaf ending on a last piece", 1, 1, false},
    {"two neighbouring inner nodes", 4, 2, true},
};

class VerifySharedLeaf : public ::testing::TestWithParam<SharedLeafCase> {
protected:
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }
    void Node(std::int32_t page, std::uint8_t* node) {
        ASSERT_EQ(IdxReadPageUnchecked(&f_, page, node), IDX_OK) << "page " << page;
    }
    std::int32_t Child(const std::uint8_t* node, int i) {  // -1: the leftmost child
        if (i < 0) return IdxNodeLeftmostChild(node);
        int offset = 0;
        for (int j = 0; j < i; ++j) offset += IdxNodeEntries(node)[offset] + 1;
        return IdxEntryChildPage(IdxNodeEntries(node) + offset, IdxFileOrder(&f_));
    }
    // The integer keys of the records with an entry on the leaf.
    void KeysOn(std::int32_t leaf, std::set<std::int32_t>* keys) {
        std::uint8_t node[kIdxPageSize];
        Node(leaf, node);
        int offset = 0;
        for (int i = 0; i < IdxNodeEntryCount(node); ++i) {
            const std::uint8_t* entry = IdxNodeEntries(node) + offset;
            keys->insert(static_cast<std::int32_t>(IdxGetU32(entry + kIdxEntryKey)));
            offset += entry[0] + 1;
        }
    }
    idxtest::TempDir dir_{idxtest::MemoryTempBase()};
    IdxFile f_;
};

// 900 records of 600 bytes (three pieces, the third shorter), added in ascending order: about 560
// leaves, most records spanning two of them, under level-1 nodes that split at the right edge, so
// each keeps the child of its last separator, which is also its right neighbour's leftmost child.
TEST_P(VerifySharedLeaf, SoundFileVerifiesClean) {
    const SharedLeafCase c = GetParam();
    treecheck::ZeroBlock(&f_);
    const std::string path = dir_.File("shared.tbx");
    ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
    Records model;
    ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
    for (std::int32_t k = 0; k < 900; ++k) {
        model[k] = treecheck::RecordBytes(static_cast<std::uint32_t>(k), 600);
        ASSERT_EQ(IdxAddKey(&f_, kIntKey, &k, 1, model[k].data(), 600), IDX_OK);
    }
    ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
    ASSERT_GE(f_.height, 3u);

    // The level-1 nodes from left to right.
    std::uint8_t node[kIdxPageSize];
    std::int32_t page = static_cast<std::int32_t>(f_.rootPage);
    for (Node(page, node); IdxNodeLevel(node) > 1; Node(page, node)) page = IdxNodeLeftmostChild(node);
    std::vector<std::int32_t> level1;
    for (; page != kIdxNoPage; page = IdxNodeRightSibling(node)) {
        level1.push_back(page);
        Node(page, node);
    }
    const int last = c.firstNode + c.nodes - 1;
    ASSERT_GT(static_cast<int>(level1.size()), last + 1) << "the emptied nodes need a right neighbour";

    // Every record with a piece on a leaf of the emptied nodes goes, but for the shared leaf, which
    // keeps the records that begin on it (the last of them going on into the next leaf).
    std::set<std::int32_t> doomed;
    std::int32_t shared = kIdxNoPage;
    for (int n = c.firstNode; n <= last; ++n) {
        Node(level1[static_cast<std::size_t>(n)], node);
        const int count = IdxNodeEntryCount(node);
        std::uint8_t right[kIdxPageSize];
        Node(IdxNodeRightSibling(node), right);
        ASSERT_EQ(Child(node, count - 1), IdxNodeLeftmostChild(right)) << "the split shares the child";
        for (int i = -1; i < count - 1; ++i) KeysOn(Child(node, i), &doomed);
        if (n == last) shared = Child(node, count - 1);
    }
    ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
    for (std::int32_t k : doomed) {
        ASSERT_EQ(IdxDeleteKey(&f_, kIntKey, &k, 1), IDX_OK) << k;
        model.erase(k);
    }
    ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
    Node(shared, node);
    ASSERT_GT(IdxNodeEntryCount(node), 0) << "the shared leaf keeps its records";
    const std::uint8_t* lastEntry = IdxNodeEntries(node);
    for (int i = 1; i < IdxNodeEntryCount(node); ++i) lastEntry += lastEntry[0] + 1;
    ASSERT_EQ((lastEntry[kIdxEntryTag] & kIdxLastPieceBit) == 0, c.endsInsideRecord)
        << "where the shared leaf's last record ends";
    std::uint8_t left[kIdxPageSize];
    Node(IdxNodeLeftSibling(node), left);
    ASSERT_EQ(IdxNodeEntryCount(left), 0) << "the leaf before it is empty";

    for (const char* when : {"open", "reopened"}) {
        SCOPED_TRACE(when);
        if (std::string(when) == "reopened") {
            ASSERT_EQ(IdxClose(&f_), IDX_OK);
            treecheck::ZeroBlock(&f_);
            ASSERT_EQ(IdxOpenFile(&f_, path.c_str(), 'E', 1), IDX_OK);
        }
        EXPECT_EQ(IdxVerify(&f_), IDX_OK) << f_.verify.findingCode << " at page " << f_.verify.findingPage
                                          << " (the shared leaf is " << shared << ")";
        const treecheck::Report report = treecheck::CheckTrees(&f_);
        EXPECT_TRUE(report.ok) << report.problem;
        EXPECT_TRUE(treecheck::ReadIntKeyRecords(&f_) == model);
    }
}

INSTANTIATE_TEST_SUITE_P(Nodes, VerifySharedLeaf, ::testing::ValuesIn(kSharedLeafCases),
                         testsupport::NameFromField<&SharedLeafCase::what>());

INSTANTIATE_TEST_SUITE_P(Patterns, VerifyAfterDeletions, ::testing::ValuesIn(kCases),
                         testsupport::NameFromField<&DeletionCase::what>());

}  // namespace
