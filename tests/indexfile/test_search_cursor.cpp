// Search and stepping: find results 0/1/2/-1, cursors across leaves and empty leaves, records of
// several pieces read back by every walk, cursors after the entry under them was deleted, damaged
// trees answered with a status.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "idx_bracket.h"
#include "idx_cache.h"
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

class SearchCursor : public ::testing::Test {
protected:
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("s.tbx");
        ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
    }
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }
    IdxStatus AddInt(std::int32_t key, std::uint32_t pos, const std::vector<std::uint8_t>& data) {
        return IdxAddKey(&f_, kIntKey, &key, pos, data.data(), static_cast<std::int32_t>(data.size()));
    }
    idxtest::TempDir dir_;
    std::string path_;
    IdxFile f_;
    std::uint8_t buf_[40000];
};

// Covers each result code of IdxFindKey: key 10 at position 5 gives IDX_OK; key 10 with position 0
// gives IDX_FOUND_OTHER_POSITION and reports the stored position 5; absent key 15 gives
// IDX_FOUND_GREATER with the next record (key 20, data 2); key 21, past every key, gives
// IDX_ERR_NOT_FOUND.
TEST_F(SearchCursor, FindResults) {
    ASSERT_EQ(AddInt(10, 5, {1}), IDX_OK);
    ASSERT_EQ(AddInt(20, 1, {2}), IDX_OK);
    std::int32_t k = 10;
    EXPECT_EQ(IdxFindKey(&f_, kIntKey, &k, 5, buf_, 10), IDX_OK);
    EXPECT_EQ(IdxFindKey(&f_, kIntKey, &k, 0, buf_, 10), IDX_FOUND_OTHER_POSITION);
    EXPECT_EQ(f_.recordPosition, 5u);
    EXPECT_EQ(buf_[0], 1);
    k = 15;
    EXPECT_EQ(IdxFindKey(&f_, kIntKey, &k, 0, buf_, 10), IDX_FOUND_GREATER);
    EXPECT_EQ(buf_[0], 2);
    // After the FOUND_GREATER result the cursor stands on key 20, so stepping reads that record
    // again and succeeds.
    EXPECT_EQ(IdxStepKey(&f_, kIntKey, buf_, 10), IDX_OK);
    k = 21;
    EXPECT_EQ(IdxFindKey(&f_, kIntKey, &k, 0, buf_, 10), IDX_ERR_NOT_FOUND);
    // A failed find clears both the record position and the full length rather than leaving the
    // previous record's values.
    EXPECT_EQ(f_.recordPosition, 0u);
    EXPECT_EQ(f_.fullLength, 0);
    // The cursor stands past the key number: it names key number + 1.
    EXPECT_EQ(IdxCursorKeyNumber(&f_, kIntKey), static_cast<std::int32_t>(kIntKey + 1));
    // Because the cursor has left the key number, a step from there finds no record.
    EXPECT_EQ(IdxStepKey(&f_, kIntKey, buf_, 10), IDX_ERR_NOT_FOUND);
}

// A 600-byte record under a one-byte key: pieces 0, 1 and 130 of 243, 243 and 114 bytes; every walk
// reads it whole and Next goes on to the following record, not to its second piece.
TEST_F(SearchCursor, RecordOfThreePiecesReadsBackWhole) {
    auto big = treecheck::RecordBytes(7, 600);
    auto before = treecheck::RecordBytes(8, 10);
    auto after = treecheck::RecordBytes(9, 20);
    // The empty text key sorts by position alone, so the big record at position 2 sits between the
    // records at positions 1 and 3.
    ASSERT_EQ(IdxAddKey(&f_, kTextKey, "", 2, big.data(), 600), IDX_OK);
    EXPECT_EQ(IdxCursorTag(&f_, kTextKey), 0);  // the add leaves the cursor on piece 0
    ASSERT_EQ(IdxAddKey(&f_, kTextKey, "", 1, before.data(), 10), IDX_OK);
    ASSERT_EQ(IdxAddKey(&f_, kTextKey, "", 3, after.data(), 20), IDX_OK);
    treecheck::Report report = treecheck::CheckTrees(&f_);
    ASSERT_TRUE(report.ok) << report.problem;
    // Five entries: the three pieces of the 600-byte record plus one each for the two small
    // records.
    EXPECT_EQ(report.entries[kTextKey], 5u);
    auto expectBig = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(f_.recordPosition, 2u);
        EXPECT_EQ(f_.fullLength, 600);
        EXPECT_EQ(f_.length, 600);
        EXPECT_TRUE(std::equal(big.begin(), big.end(), buf_));
    };
    // Find, Step, Next, Prev and Prev again, then Next, trace the record order 2, 2, 3, 2, 1, 2,
    // so each direction is checked both into and out of the multi-piece record.
    ASSERT_EQ(IdxFindKey(&f_, kTextKey, "", 2, buf_, sizeof buf_), IDX_OK);
    expectBig("find");
    ASSERT_EQ(IdxStepKey(&f_, kTextKey, buf_, sizeof buf_), IDX_OK);
    expectBig("step");
    // Next lands on position 3, passing over pieces 1 and 130 of the current record.
    ASSERT_EQ(IdxNextKey(&f_, kTextKey, buf_, sizeof buf_), IDX_OK);
    EXPECT_EQ(f_.recordPosition, 3u);
    ASSERT_EQ(IdxPrevKey(&f_, kTextKey, buf_, sizeof buf_), IDX_OK);
    expectBig("prev");
    ASSERT_EQ(IdxPrevKey(&f_, kTextKey, buf_, sizeof buf_), IDX_OK);
    EXPECT_EQ(f_.recordPosition, 1u);
    ASSERT_EQ(IdxNextKey(&f_, kTextKey, buf_, sizeof buf_), IDX_OK);
    expectBig("next");
    // A short buffer holds the first part; length = buffer length, full length = the whole record.
    ASSERT_EQ(IdxFindKey(&f_, kTextKey, "", 2, buf_, 300), IDX_OK);
    EXPECT_EQ(f_.length, 300);
    EXPECT_EQ(f_.fullLength, 600);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 300, buf_));
    // No buffer: positions only; the length field holds the piece length of the entry reached.
    ASSERT_EQ(IdxFindKey(&f_, kTextKey, "", 2, nullptr, 0), IDX_OK);
    EXPECT_EQ(f_.fullLength, 0);
    EXPECT_EQ(f_.length, 243);
    ASSERT_EQ(IdxLastKey(&f_, kTextKey, buf_, sizeof buf_), IDX_OK);
    EXPECT_EQ(f_.recordPosition, 3u);
    ASSERT_EQ(IdxFirstKey(&f_, kTextKey, buf_, sizeof buf_), IDX_OK);
    EXPECT_EQ(f_.recordPosition, 1u);
    // Prev from the first record fails rather than wrapping around.
    EXPECT_EQ(IdxPrevKey(&f_, kTextKey, buf_, sizeof buf_), IDX_ERR_NOT_FOUND);
}

TEST_F(SearchCursor, MissingMiddlePieceReadsWithSequenceFault) {
    auto big = treecheck::RecordBytes(7, 600);
    ASSERT_EQ(IdxAddKey(&f_, kTextKey, "", 2, big.data(), 600), IDX_OK);
    ASSERT_EQ(IdxFindKey(&f_, kTextKey, "", 2, nullptr, 0), IDX_OK);
    // Remove piece 1 behind the engine's back.
    ASSERT_EQ(IdxReadNode(&f_, &IdxSearchBuffer, IdxCursorLeaf(&f_, kTextKey)), IDX_OK);
    int index = IdxCursorIndex(&f_, kTextKey) + 1;
    ASSERT_EQ(IdxEntryAt(IdxSearchBuffer.bytes, index)[2], 1);
    IdxRemoveEntry(IdxSearchBuffer.bytes, index);
    ASSERT_EQ(IdxWriteNode(&f_, &IdxSearchBuffer, IdxCursorLeaf(&f_, kTextKey)), IDX_OK);
    // The reader reaches piece 130 where it expects piece 1 and reports a sequence fault.
    EXPECT_EQ(IdxFindKey(&f_, kTextKey, "", 2, buf_, sizeof buf_), IDX_ERR_PIECE_SEQUENCE);
    // The full length counts only the pieces still present: 243 + 114 = 357.
    EXPECT_EQ(f_.fullLength, 243 + 114);
}

// Keys 10 to 50 carry data bytes 1 to 5. The test deletes under a positioned cursor and checks
// that each later cursor call sees the gap rather than the removed entry.
TEST_F(SearchCursor, CursorAfterTheEntryUnderItWasDeleted) {
    for (std::int32_t i = 1; i <= 5; ++i)
        ASSERT_EQ(AddInt(i * 10, 0, {static_cast<std::uint8_t>(i)}), IDX_OK);
    std::int32_t k = 30;
    ASSERT_EQ(IdxFindKey(&f_, kIntKey, &k, 0, buf_, 10), IDX_OK);
    ASSERT_EQ(IdxDeleteCurrent(&f_, kIntKey), IDX_OK);
    // The entry under the cursor is gone, so neither a step nor a second delete has anything to
    // act on.
    EXPECT_EQ(IdxStepKey(&f_, kIntKey, buf_, 10), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(IdxDeleteCurrent(&f_, kIntKey), IDX_ERR_NOT_FOUND);
    // Prev still moves relative to the deleted key 30 and reaches key 20.
    ASSERT_EQ(IdxPrevKey(&f_, kIntKey, buf_, 10), IDX_OK);
    EXPECT_EQ(buf_[0], 2);
    ASSERT_EQ(IdxFindKey(&f_, kIntKey, &k, 0, buf_, 10), IDX_FOUND_GREATER);
    EXPECT_EQ(buf_[0], 4);
    // Key 30 is really gone: a find lands on 40 and a delete by key fails.
    ASSERT_EQ(IdxDeleteKey(&f_, kIntKey, &k, 0), IDX_ERR_NOT_FOUND);
    k = 40;
    ASSERT_EQ(IdxFindKey(&f_, kIntKey, &k, 0, buf_, 10), IDX_OK);
    ASSERT_EQ(IdxDeleteCurrent(&f_, kIntKey), IDX_OK);
    // After deleting key 40 under the cursor, Next continues to key 50.
    ASSERT_EQ(IdxNextKey(&f_, kIntKey, buf_, 10), IDX_OK);
    EXPECT_EQ(buf_[0], 5);
}

TEST_F(SearchCursor, FreshCursorsAndEmptyKeys) {
    // A key number with no records answers NOT_FOUND from both ends.
    EXPECT_EQ(IdxFirstKey(&f_, kIntKey, buf_, 10), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(IdxLastKey(&f_, kIntKey, buf_, 10), IDX_ERR_NOT_FOUND);
    ASSERT_EQ(AddInt(7, 0, {7}), IDX_OK);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    treecheck::ZeroBlock(&f_);
    ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_OK);
    // Each reopen starts with fresh cursors. Prev from an unpositioned cursor fails, while Next
    // starts at the first record.
    EXPECT_EQ(IdxPrevKey(&f_, kIntKey, buf_, 10), IDX_ERR_NOT_FOUND);  // never positioned
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    treecheck::ZeroBlock(&f_);
    ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_OK);
    ASSERT_EQ(IdxNextKey(&f_, kIntKey, buf_, 10), IDX_OK);  // never positioned: the first record
    EXPECT_EQ(buf_[0], 7);
    ASSERT_EQ(IdxLastKey(&f_, kIntKey, buf_, 10), IDX_OK);
    EXPECT_EQ(buf_[0], 7);
    // Key numbers 0 and 60 are both rejected before any search.
    EXPECT_EQ(IdxFindKey(&f_, 0, "x", 0, buf_, 10), IDX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(IdxFindKey(&f_, 60, "x", 0, buf_, 10), IDX_ERR_BAD_ARGUMENT);
}

// The walk hands every record of the key number to the callback until it says stop.
TEST_F(SearchCursor, WalkCallsBackPerRecord) {
    // Record i is 300·i bytes, so every record of two or more pieces is read whole by the walk.
    // The text-key record checks that the walk stays within its key number.
    for (std::int32_t i = 1; i <= 6; ++i) ASSERT_EQ(AddInt(i, 0, treecheck::RecordBytes(i, 300 * i)), IDX_OK);
    ASSERT_EQ(IdxAddKey(&f_, kTextKey, "other", 1, "x", 1), IDX_OK);
    // Static storage lets the captureless callbacks record what they see.
    static std::vector<std::int32_t> seen;
    static std::vector<std::int32_t> sizes;
    seen.clear();
    sizes.clear();
    auto collect = [](IdxFile* f, std::uint32_t, std::uint8_t*, std::int32_t bytes) -> int {
        std::int32_t key;
        std::memcpy(&key, f->keyValue, 4);
        seen.push_back(key);
        sizes.push_back(bytes);
        return 1;
    };
    // The walk goes on from the cursor: the add left it on the last record.
    EXPECT_EQ(IdxWalkKey(&f_, kIntKey, buf_, sizeof buf_, collect), IDX_ERR_NOT_FOUND);
    EXPECT_TRUE(seen.empty());
    ASSERT_EQ(IdxFirstKey(&f_, kIntKey, nullptr, 0), IDX_OK);
    // Prev from the first record fails and leaves the cursor before it, so the next walk starts at
    // key 1.
    ASSERT_EQ(IdxPrevKey(&f_, kIntKey, nullptr, 0), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(IdxWalkKey(&f_, kIntKey, buf_, sizeof buf_, collect), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(sizes, (std::vector<std::int32_t>{300, 600, 900, 1200, 1500, 1800}));
    seen.clear();
    auto stopAtThree = [](IdxFile* f, std::uint32_t, std::uint8_t*, std::int32_t) -> int {
        std::int32_t key;
        std::memcpy(&key, f->keyValue, 4);
        seen.push_back(key);
        // Returns 1 for keys 1 and 2 and 0 for key 3. The walk then stops early with IDX_OK
        // instead of running to NOT_FOUND.
        return key < 3;
    };
    ASSERT_EQ(IdxFirstKey(&f_, kIntKey, nullptr, 0), IDX_OK);
    ASSERT_EQ(IdxPrevKey(&f_, kIntKey, nullptr, 0), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(IdxWalkKey(&f_, kIntKey, buf_, sizeof buf_, stopAtThree), IDX_OK);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 3}));
}

// Emptied leaves stay linked in their level; steps in both directions pass over them.
TEST_F(SearchCursor, StepsSkipEmptyLeaves) {
    std::vector<std::uint8_t> rec(200, 1);
    // Eighty 200-byte records span several leaves. Deleting keys 20 to 59 empties the leaves in
    // the middle while keys 19 and 60 survive on either side.
    for (std::int32_t i = 0; i < 80; ++i) ASSERT_EQ(AddInt(i, 0, rec), IDX_OK);
    for (std::int32_t i = 20; i < 60; ++i) ASSERT_EQ(IdxDeleteKey(&f_, kIntKey, &i, 0), IDX_OK);
    treecheck::Report report = treecheck::CheckTrees(&f_);
    ASSERT_TRUE(report.ok) << report.problem;
    EXPECT_EQ(report.records[kIntKey], 40u);
    std::int32_t k = 19;
    ASSERT_EQ(IdxFindKey(&f_, kIntKey, &k, 0, buf_, 300), IDX_OK);
    ASSERT_EQ(IdxNextKey(&f_, kIntKey, buf_, 300), IDX_OK);
    EXPECT_EQ(*static_cast<const std::int32_t*>(f_.keyValue), 60);
    ASSERT_EQ(IdxPrevKey(&f_, kIntKey, buf_, 300), IDX_OK);
    EXPECT_EQ(*static_cast<const std::int32_t*>(f_.keyValue), 19);
    k = 30;
    // A find for a deleted key also crosses the emptied leaves, landing on 60.
    ASSERT_EQ(IdxFindKey(&f_, kIntKey, &k, 0, buf_, 300), IDX_FOUND_GREATER);
    EXPECT_EQ(*static_cast<const std::int32_t*>(f_.keyValue), 60);
}

// Key values given in machine order are found on a byte-reversed file, whose pages hold them
// big-endian.
TEST_F(SearchCursor, ByteReversedFileKeepsNumericKeysBigEndian) {
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    treecheck::ZeroBlock(&f_);
    std::string path = dir_.File("be.tbx");
    ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 2, kTestKeys), IDX_OK);
    std::int32_t k = 0x01020304;
    ASSERT_EQ(IdxAddKey(&f_, kIntKey, &k, 9, "r", 1), IDX_OK);
    // The caller's key value is left in machine order after the add.
    EXPECT_EQ(k, 0x01020304);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    auto image = idxtest::ReadFileBytes(path);
    // First entry of page 0: past the 1024-byte header block and the 18-byte node header.
    const std::uint8_t* entry = image.data() + 1024 + 18;
    EXPECT_EQ(entry[1], kIntKey);
    // Bytes 3 to 6 hold position 9 and bytes 7 to 10 hold the key 0x01020304, both most
    // significant byte first.
    EXPECT_EQ(std::vector<std::uint8_t>(entry + 3, entry + 11),
              (std::vector<std::uint8_t>{0, 0, 0, 9, 1, 2, 3, 4}));
    treecheck::ZeroBlock(&f_);
    ASSERT_EQ(IdxOpenWithKeys(&f_, path.c_str(), 'E', 2, kTestKeys), IDX_OK);
    ASSERT_EQ(IdxFindKey(&f_, kIntKey, &k, 9, buf_, 10), IDX_OK);
    EXPECT_EQ(buf_[0], 'r');
}

// A damaged tree answers a status: a sibling cycle among the leaves, a level out of range.
TEST_F(SearchCursor, DamagedTreesAnswerAStatus) {
    std::vector<std::uint8_t> rec(200, 1);
    for (std::int32_t i = 0; i < 60; ++i) ASSERT_EQ(AddInt(i, 0, rec), IDX_OK);
    // A height of at least 2 guarantees the leftmost leaf has a right sibling to damage.
    ASSERT_GE(f_.height, 2u);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    auto sound = idxtest::ReadFileBytes(path_);
    // The leftmost leaf: follow leftmost children from the root.
    auto pageAt = [](std::vector<std::uint8_t>& img, std::uint32_t n) {
        return img.data() + 1024 + 1024 * n;
    };
    // The root's page number is read from header offset 12. The loop then descends by each node's
    // leftmost child at offset 0 until a page's level at offset 12 is 0.
    std::uint32_t root = idxtest::Get32(sound, 12, false);
    std::uint32_t leaf = root;
    while (idxtest::Get16(sound, 1024 + 1024 * leaf + 12, false) != 0)
        leaf = idxtest::Get32(sound, 1024 + 1024 * leaf, false);
    // The right sibling at node offset 4 gives the second leaf used by the first damage.
    std::uint32_t second = idxtest::Get32(sound, 1024 + 1024 * leaf + 4, false);
    struct Damage {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> apply;
    } damages[] = {
        {"second leaf points back to the first",
         [&](auto& img) { std::memcpy(pageAt(img, second) + 4, &leaf, 4); }},
        {"leaf points to itself", [&](auto& img) { std::memcpy(pageAt(img, leaf) + 4, &leaf, 4); }},
        {"root level out of range",
         [&](auto& img) {
             std::uint16_t l = 30;
             std::memcpy(pageAt(img, root) + 12, &l, 2);
         }},
        {"height out of range",
         [&](auto& img) {
             std::uint32_t h = 40;
             std::memcpy(img.data() + 28, &h, 4);
         }},
        {"child on a wrong level",
         [&](auto& img) {
             std::uint16_t l = 5;
             std::memcpy(pageAt(img, leaf) + 12, &l, 2);
         }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Each damage is applied to a fresh copy of the sound image, so the cases do not compound.
        auto image = sound;
        d.apply(image);
        ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));
        treecheck::ZeroBlock(&f_);
        ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_OK);
        IdxStatus st = IdxFirstKey(&f_, kIntKey, buf_, 300);
        int steps = 0;
        // The 1000-step cap ends the loop if a sibling cycle makes Next go round forever. Sixty
        // records need far fewer steps.
        while (st == IDX_OK && steps < 1000) {
            st = IdxNextKey(&f_, kIntKey, buf_, 300);
            ++steps;
        }
        EXPECT_LT(steps, 1000) << "the walk went round";
        EXPECT_NE(st, IDX_OK);
        std::int32_t k = 59;
        st = IdxFindKey(&f_, kIntKey, &k, 0, buf_, 300);
        // A find may still succeed on the damaged tree, but it must not return a positive search
        // result; it either answers OK or a negative status.
        EXPECT_TRUE(st == IDX_OK || st < 0);
        treecheck::Report report = treecheck::CheckTrees(&f_);
        // The tree checker must flag every one of the damages.
        EXPECT_FALSE(report.ok);
        IdxClose(&f_);
    }
}

}  // namespace
