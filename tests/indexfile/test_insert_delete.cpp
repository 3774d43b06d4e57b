// Insert, split and delete: leaf fill of ascending adds, middle splits, the first root split, add
// modes, size limits, and deletion of records whose pieces span leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "idx_bracket.h"
#include "idx_cache.h"
#include "idx_delete.h"
#include "idx_insert.h"
#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_open.h"
#include "idx_search.h"
#include "idx_test_support.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kIntKey;
using treecheck::kTestKeys;
using treecheck::kTextKey;

class InsertDelete : public ::testing::Test {
protected:
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("i.tbx");
        ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
    }
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }
    IdxStatus AddInt(std::int32_t key, std::uint32_t pos, std::size_t size) {
        auto data = treecheck::RecordBytes(static_cast<std::uint32_t>(key), size);
        return IdxAddKey(&f_, kIntKey, &key, pos, data.data(), static_cast<std::int32_t>(size));
    }
    // The leaves from left to right: (page, entry count, free bytes).
    struct Leaf {
        std::int32_t page;
        int count;
        int freeBytes;
    };
    std::vector<Leaf> Leaves() {
        IdxNodeBuffer b{};
        std::int32_t page = static_cast<std::int32_t>(f_.rootPage);
        for (;;) {
            EXPECT_EQ(IdxReadNode(&f_, &b, page), IDX_OK);
            if (IdxNodeLevel(b.bytes) == 0) break;
            page = IdxNodeLeftmostChild(b.bytes);
        }
        std::vector<Leaf> out;
        while (page != -1 && out.size() < 10000) {
            EXPECT_EQ(IdxReadNode(&f_, &b, page), IDX_OK);
            out.push_back({page, IdxNodeEntryCount(b.bytes), IdxNodeFreeBytes(b.bytes)});
            page = IdxNodeRightSibling(b.bytes);
        }
        IdxClearTag(&b);
        return out;
    }
    idxtest::TempDir dir_;
    std::string path_;
    IdxFile f_;
    std::uint8_t buf_[40000];
};

TEST_F(InsertDelete, AscendingAddsFillLeavesAlmostCompletely) {
    ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
    for (std::int32_t i = 0; i < 300; ++i) ASSERT_EQ(AddInt(i, 1, 100), IDX_OK);  // 111-byte entries
    ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
    auto leaves = Leaves();
    ASSERT_GT(leaves.size(), 10u);
    for (std::size_t i = 0; i + 1 < leaves.size(); ++i) EXPECT_LT(leaves[i].freeBytes, 112) << "leaf " << i;
    treecheck::Report report = treecheck::CheckTrees(&f_);
    ASSERT_TRUE(report.ok) << report.problem;
    EXPECT_EQ(report.records[kIntKey], 300u);
}

TEST_F(InsertDelete, FirstRootSplitMakesATwoLevelTree) {
    for (std::int32_t i = 0; i < 9; ++i) ASSERT_EQ(AddInt(i, 1, 100), IDX_OK);
    EXPECT_EQ(f_.height, 1u);
    ASSERT_EQ(AddInt(9, 1, 100), IDX_OK);  // the tenth 111-byte entry overflows the root leaf
    EXPECT_EQ(f_.height, 2u);
    IdxNodeBuffer b{};
    ASSERT_EQ(IdxReadNode(&f_, &b, static_cast<std::int32_t>(f_.rootPage)), IDX_OK);
    EXPECT_EQ(IdxNodeLevel(b.bytes), 1);
    EXPECT_EQ(IdxNodeLeftmostChild(b.bytes), 0);  // the old root
    ASSERT_EQ(IdxNodeEntryCount(b.bytes), 1);
    const std::uint8_t* sep = IdxEntryAt(b.bytes, 0);
    EXPECT_EQ(sep[0], 4 + 10);
    std::int32_t sepKey;
    std::memcpy(&sepKey, sep + 7, 4);
    EXPECT_EQ(sepKey, 8);  // the last entry kept in the old root
    IdxClearTag(&b);
    auto leaves = Leaves();
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0].count, 9);
    EXPECT_EQ(leaves[1].count, 1);
}

TEST_F(InsertDelete, InsertIntoAFullMiddleLeafHalvesIt) {
    for (std::int32_t i = 0; i < 40; ++i) ASSERT_EQ(AddInt(i * 10, 1, 100), IDX_OK);
    auto before = Leaves();
    ASSERT_GE(before.size(), 3u);
    ASSERT_LT(before[0].freeBytes, 112);
    ASSERT_EQ(AddInt(5, 1, 100), IDX_OK);  // into the full first leaf, which has a right sibling
    auto after = Leaves();
    ASSERT_EQ(after.size(), before.size() + 1);
    // The left node keeps the entries that end within 503 bytes, the new node takes the rest.
    const int left = kIdxEntryAreaSize - after[0].freeBytes;
    EXPECT_LE(left, 503);
    EXPECT_GT(left, 503 - 111);
    EXPECT_EQ(left + kIdxEntryAreaSize - after[1].freeBytes, kIdxEntryAreaSize - before[0].freeBytes + 111);
    treecheck::Report report = treecheck::CheckTrees(&f_);
    ASSERT_TRUE(report.ok) << report.problem;
}

TEST_F(InsertDelete, AddModes) {
    ASSERT_EQ(AddInt(1, 1, 10), IDX_OK);
    std::int32_t k = 1;
    auto other = treecheck::RecordBytes(99, 30);
    EXPECT_EQ(IdxAddKey(&f_, kIntKey, &k, 1, other.data(), 30), IDX_ERR_NOT_FOUND);
    ASSERT_EQ(IdxFindKey(&f_, kIntKey, &k, 1, buf_, 100), IDX_OK);
    EXPECT_EQ(f_.fullLength, 10);  // unchanged
    EXPECT_EQ(IdxUpdateKey(&f_, kIntKey, &k, 2, other.data(), 30), IDX_ERR_NOT_FOUND);
    ASSERT_EQ(IdxStoreKey(&f_, kIntKey, &k, 2, other.data(), 30), IDX_OK);
    ASSERT_EQ(IdxFindKey(&f_, kIntKey, &k, 2, buf_, 100), IDX_OK);
    EXPECT_EQ(f_.fullLength, 30);
    ASSERT_EQ(IdxUpdateKey(&f_, kIntKey, &k, 1, other.data(), 30), IDX_OK);
    ASSERT_EQ(IdxFindKey(&f_, kIntKey, &k, 1, buf_, 100), IDX_OK);
    EXPECT_EQ(f_.fullLength, 30);
    EXPECT_EQ(IdxAddUniqueKey(&f_, kIntKey, &k, 7, other.data(), 30), IDX_ERR_NOT_FOUND);
    k = 2;
    EXPECT_EQ(IdxAddUniqueKey(&f_, kIntKey, &k, 7, other.data(), 30), IDX_OK);
    EXPECT_EQ(IdxFindKey(&f_, kIntKey, &k, 7, buf_, 100), IDX_OK);
}

TEST_F(InsertDelete, SizeLimits) {
    std::string longKey(243, 'a');
    EXPECT_EQ(IdxAddKey(&f_, kTextKey, longKey.c_str(), 1, "x", 1), IDX_ERR_BAD_ARGUMENT);
    std::string maxKey(241, 'a');  // 242 bytes with its zero: no room for record bytes, one empty piece only
    EXPECT_EQ(IdxAddKey(&f_, kTextKey, maxKey.c_str(), 1, nullptr, 0), IDX_OK);
    const std::int32_t s = 244 - 4;
    auto big = treecheck::RecordBytes(5, 128 * s + 1);
    std::int32_t k = 3;
    EXPECT_EQ(IdxAddKey(&f_, kIntKey, &k, 1, big.data(), 128 * s + 1), IDX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(IdxAddKey(&f_, kIntKey, &k, 1, big.data(), -1), IDX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(IdxFindKey(&f_, kIntKey, &k, 1, buf_, sizeof buf_), IDX_ERR_NOT_FOUND);
    ASSERT_EQ(IdxAddKey(&f_, kIntKey, &k, 1, big.data(), 128 * s), IDX_OK);
    treecheck::Report report = treecheck::CheckTrees(&f_);
    ASSERT_TRUE(report.ok) << report.problem;
    EXPECT_EQ(report.entries[kIntKey], 128u);
    ASSERT_EQ(IdxFindKey(&f_, kIntKey, &k, 1, buf_, sizeof buf_), IDX_OK);
    EXPECT_EQ(f_.fullLength, 128 * s);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 128 * s, buf_));
    // Bracket state is back where it was after the refusals.
    EXPECT_EQ(f_.writeDepth, 0);
}

// A record whose pieces span two leaves is deleted whole, and the deletion reports that it went on.
TEST_F(InsertDelete, DeletingARecordAcrossLeaves) {
    // Fill the first leaf with small records, then put a three-piece record at its end so that the
    // split leaves its first piece as the leaf's last entry.
    bool spanned = false;
    for (std::int32_t filler = 1; filler < 12 && !spanned; ++filler) {
        treecheck::ZeroBlock(&f_);
        std::string path = dir_.File("span" + std::to_string(filler) + ".tbx");
        ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
        for (std::int32_t i = 0; i < filler; ++i) ASSERT_EQ(AddInt(i, 1, 60), IDX_OK);
        ASSERT_EQ(AddInt(100, 1, 700), IDX_OK);
        ASSERT_EQ(AddInt(200, 1, 10), IDX_OK);
        std::int32_t k = 100;
        ASSERT_EQ(IdxFindKey(&f_, kIntKey, &k, 1, nullptr, 0), IDX_OK);
        IdxNodeBuffer b{};
        ASSERT_EQ(IdxReadNode(&f_, &b, IdxCursorLeaf(&f_, kIntKey)), IDX_OK);
        const int count = IdxNodeEntryCount(b.bytes);
        IdxClearTag(&b);
        if (IdxCursorIndex(&f_, kIntKey) + 2 < count) {
            IdxClose(&f_);
            continue;
        }
        spanned = true;
        ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
        ASSERT_EQ(IdxReadNode(&f_, &IdxSearchBuffer, IdxCursorLeaf(&f_, kIntKey)), IDX_OK);
        f_.keyNumber = kIntKey;
        EXPECT_EQ(IdxDeleteRecordAt(&f_, IdxCursorIndex(&f_, kIntKey), IdxCursorLeaf(&f_, kIntKey)), 1);
        ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
        treecheck::Report report = treecheck::CheckTrees(&f_);
        ASSERT_TRUE(report.ok) << report.problem;
        EXPECT_EQ(report.entries[kIntKey], static_cast<std::uint64_t>(filler + 1));
        EXPECT_EQ(IdxFindKey(&f_, kIntKey, &k, 1, buf_, sizeof buf_), IDX_FOUND_GREATER);
        EXPECT_EQ(f_.fullLength, 10);
    }
    EXPECT_TRUE(spanned);
}

// A replace whose writing fails part way keeps the old record, and a failed add leaves no piece of
// the new one: in write mode 3 every node write goes to the file, so each k-th write failure lands
// somewhere else in the replace (the old record's removal, the new pieces, a split). The new record
// runs over more leaves than the cache has blocks, and in the persistent case every write from the
// k-th on fails, so nothing that the change wrote can be put right through the file.
TEST_F(InsertDelete, FailedReplaceKeepsTheOldRecordAndFailedAddLeavesNothing) {
    constexpr std::int32_t kBig = 6000;
    const auto old = treecheck::RecordBytes(7, 300);
    const auto bigger = treecheck::RecordBytes(70, kBig);
    std::uint64_t calls = 0;
    for (const bool persistent : {false, true}) {
        int failures = 0;
        for (std::uint64_t k = 0; k <= calls; ++k) {  // k = 0: a clean run that counts the writes
            SCOPED_TRACE(std::string(persistent ? "every write from " : "write ") + std::to_string(k));
            hhs::FaultyFileSystem faulty;
            hhs::ScopedFileSystem use(faulty);
            treecheck::ZeroBlock(&f_);
            std::string path = dir_.File((persistent ? "p" : "r") + std::to_string(k) + ".tbx");
            ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
            for (std::int32_t i = 0; i < 12; ++i) ASSERT_EQ(AddInt(i, 1, 300), IDX_OK);
            std::int32_t key = 7;
            faulty.ResetCounters();
            if (k > 0) faulty.Arm(idxtest::FailNth(hhs::FaultOp::kWrite, k, persistent));
            IdxStatus st = IdxUpdateKey(&f_, kIntKey, &key, 1, bigger.data(), kBig);
            key = 100;
            IdxStatus added = st == IDX_OK ? IdxAddKey(&f_, kIntKey, &key, 1, bigger.data(), kBig) : IDX_OK;
            if (k == 0) {
                ASSERT_EQ(st, IDX_OK);
                ASSERT_EQ(added, IDX_OK);
                calls = faulty.Calls(hhs::FaultOp::kWrite);
            }
            faulty.DisarmAll();
            key = 7;
            ASSERT_EQ(IdxFindKey(&f_, kIntKey, &key, 1, buf_, sizeof buf_), IDX_OK);
            if (st != IDX_OK) {
                ++failures;
                EXPECT_EQ(f_.fullLength, 300);
                EXPECT_TRUE(std::equal(old.begin(), old.end(), buf_));
            } else {
                EXPECT_EQ(f_.fullLength, kBig);
                EXPECT_TRUE(std::equal(bigger.begin(), bigger.end(), buf_));
            }
            key = 100;
            if (added != IDX_OK) {
                ++failures;
                EXPECT_EQ(IdxFindKey(&f_, kIntKey, &key, 1, nullptr, 0), IDX_ERR_NOT_FOUND);
            }
            // The tree in memory is whole, and every record is still reached by an ordered walk, in order.
            treecheck::Report report = treecheck::CheckTrees(&f_);
            EXPECT_TRUE(report.ok) << report.problem;
            int walked = 0;
            std::int32_t last = -1;
            for (IdxStatus w = IdxFirstKey(&f_, kIntKey, nullptr, 0); w == IDX_OK;
                 w = IdxNextKey(&f_, kIntKey, nullptr, 0)) {
                std::int32_t now;
                std::memcpy(&now, f_.keyValue, 4);
                EXPECT_GT(now, last);
                last = now;
                ++walked;
            }
            EXPECT_EQ(walked, 12 + (st == IDX_OK && added == IDX_OK ? 1 : 0));
            IdxDiscardPages(&f_);  // the file is left as the failure made it
            IdxClose(&f_);
        }
        EXPECT_GT(failures, 5);
    }
}

// An insert that fails before its over-full leaf is written (the page reserve of its split cannot
// extend the file) must not leave that leaf in the search buffer under the leaf's page: the next
// find of a one-leaf tree reads its root there and would see the entry that never went in.
TEST_F(InsertDelete, FailedSplitLeavesNoOverFullLeafForTheNextFind) {
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use(faulty);
    treecheck::ZeroBlock(&f_);
    const std::string path = dir_.File("split.tbx");
    ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
    ASSERT_EQ(IdxSetWriteMode(&f_, 3), IDX_OK);
    // Three 311-byte entries fill the root leaf; a fourth overflows it.
    for (std::int32_t i = 1; i <= 3; ++i) ASSERT_EQ(AddInt(i, 1, 300), IDX_OK);
    ASSERT_EQ(f_.height, 1u);
    f_.pageCount = f_.nextUnusedPage;  // no reserved page left: the split must append one first
    faulty.Arm(idxtest::FailNth(hhs::FaultOp::kWrite, 1, true));
    EXPECT_LT(AddInt(4, 1, 300), 0);
    faulty.DisarmAll();
    EXPECT_FALSE(IdxTagNames(&IdxSearchBuffer, &f_, IdxSearchBuffer.tagPage) &&
                 IdxNodeFreeBytes(IdxSearchBuffer.bytes) < 0)
        << "the over-full leaf of the failed insert is still served";
    std::int32_t key = 4;
    EXPECT_EQ(IdxFindKey(&f_, kIntKey, &key, 1, buf_, sizeof buf_), IDX_ERR_NOT_FOUND);
    for (key = 1; key <= 3; ++key) EXPECT_EQ(IdxFindKey(&f_, kIntKey, &key, 1, buf_, sizeof buf_), IDX_OK);
    treecheck::Report report = treecheck::CheckTrees(&f_);
    EXPECT_TRUE(report.ok) << report.problem;
    EXPECT_EQ(report.records[kIntKey], 3u);
}

}  // namespace
