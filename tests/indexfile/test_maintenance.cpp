// Verify, salvage, re-index and record copy.
//
// Verification runs beside the tests' own structural checker: sound files pass both, and a table of
// single mutations of a fresh file (one row per finding code) is found by verification with exactly
// that code, and, where the damage lies in a tree, by the checker too.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_open.h"
#include "idx_test_support.h"
#include "idx_trees.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kBytesKey;
using treecheck::kIntKey;
using treecheck::kTestKeys;
using treecheck::kTextKey;
using Bytes = std::vector<std::uint8_t>;
using Records = std::map<std::pair<int, std::string>, Bytes>;  // (key number, key bytes) -> record

// Tests for verification, salvage, re-indexing and record copy. Each test builds its file through
// the public calls, often patches bytes of the closed image by hand, then reopens it. The offset
// helpers below (root at header offset 12, first child word of a page, right sibling at page
// offset 4, entries from page offset 18) find the pages and entries to damage. The fixture's
// TearDown closes whatever a test left open, so a failed ASSERT does not leak the handle.
constexpr std::size_t kPage = 1024;
// Page n starts after the 1024-byte header: page 0 at 1024, page 2 at 1024 + 2048 = 3072.
std::size_t PageAt(std::int32_t n) {
    return kPage + kPage * static_cast<std::size_t>(n);
}

Records ReadAll(IdxFile* f) {
    return treecheck::ReadTestKeyRecords(f);
}

class Maintenance : public ::testing::Test {
protected:
    // The file block is zeroed before first use, so TearDown's open check sees a closed block when
    // a test never opens one.
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("data.tbx");
    }
    void TearDown() override {
        // Only a block reported open ('O') is closed, so tests that already closed theirs, or
        // never opened one, are left alone.
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }
    // A file of `n` int-key records of `size` bytes (height 2 for the defaults), closed.
    void MakeFile(int n = 60, std::size_t size = 90) {
        // Records are 90 bytes by default, keyed 0..n-1 under the int key; the file is closed
        // again, so a test may edit its bytes on disk.
        ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
        for (std::int32_t k = 0; k < n; ++k) {
            Bytes data = treecheck::RecordBytes(static_cast<std::uint32_t>(k), size);
            ASSERT_EQ(IdxAddKey(&f_, kIntKey, &k, 1, data.data(), static_cast<std::int32_t>(size)), IDX_OK);
        }
        ASSERT_EQ(IdxClose(&f_), IDX_OK);
    }
    IdxStatus OpenForVerify() {
        // Re-zeroing before each reopen keeps state from the earlier handle out of the new open.
        treecheck::ZeroBlock(&f_);
        return IdxOpenFile(&f_, path_.c_str(), 'E', 1);
    }
    idxtest::TempDir dir_;
    std::string path_;
    IdxFile f_;
};

TEST_F(Maintenance, SoundFilesPassBothCheckersAndStayUnchanged) {
    ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
    // An empty new file must already verify.
    EXPECT_EQ(IdxVerify(&f_), IDX_OK);
    ASSERT_EQ(IdxAssignTree(&f_, kBytesKey, 3), IDX_OK);
    // Write mode 4 is in force for every update of this test.
    ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
    const int n = treecheck::Scaled(400);
    for (std::int32_t i = 0; i < n; ++i) {
        // Lengths run 0..1499 (i * 37 % 1500; i = 41 gives 1517 % 1500 = 17), and the text and
        // bytes keys store shorter cuts of the same data.
        Bytes data =
            treecheck::RecordBytes(static_cast<std::uint32_t>(i), static_cast<std::size_t>(i * 37 % 1500));
        const auto len = static_cast<std::int32_t>(data.size());
        // The int keys are spread out, not in insertion order, so stores land all over the tree.
        std::int32_t key = i * 7919 % 1000;
        ASSERT_EQ(IdxStoreKey(&f_, kIntKey, &key, 1, data.data(), len), IDX_OK);
        const std::string text = treecheck::TextKey(static_cast<std::uint32_t>(i * 31 % 500));
        ASSERT_EQ(IdxStoreKey(&f_, kTextKey, text.c_str(), 2, data.data(), len % 300), IDX_OK);
        Bytes bytes = treecheck::BytesKey(text);
        ASSERT_EQ(IdxStoreKey(&f_, kBytesKey, bytes.data(), 3, data.data(), len % 200), IDX_OK);
        // Every third int key is deleted right after its store, so the tree also shrinks while it
        // grows.
        if (i % 3 == 0) {
            ASSERT_EQ(IdxDeleteKey(&f_, kIntKey, &key, 1), IDX_OK);
        }
        // Both checkers run every 50 rounds and after the last, so damage is caught near the
        // update that made it.
        if (i % 50 == 49 || i == n - 1) {
            ASSERT_EQ(IdxVerify(&f_), IDX_OK)
                << f_.verify.findingCode << " at page " << f_.verify.findingPage;
            treecheck::Report report = treecheck::CheckTrees(&f_);
            ASSERT_TRUE(report.ok) << report.problem;
            // The entries verification counted must equal the sum, over all keys, of the entries
            // the structural checker saw.
            EXPECT_EQ(f_.verify.entriesSeen, [&] {
                std::uint64_t n = 0;
                for (auto& [k, v] : report.entries) n += v;
                return n;
            }());
        }
    }
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    // The bytes on disk are kept here so the verify below can be shown to write nothing.
    const Bytes before = idxtest::ReadFileBytes(path_);
    ASSERT_EQ(OpenForVerify(), IDX_OK);  // read-only
    int calls = 0;
    // The callback must be a captureless lambda, so it reaches the local counter through this
    // static pointer.
    static int* counter;
    counter = &calls;
    EXPECT_EQ(IdxVerify(&f_, [](IdxFile*, std::uint32_t) { ++*counter; }), IDX_OK);
    // Verification calls back more than ten times on this file.
    EXPECT_GT(calls, 10);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    EXPECT_TRUE(idxtest::ReadFileBytes(path_) == before) << "verification changed the file";
}

// A byte-reversed file: keys, positions and child pages are compared and copied in machine order.
TEST_F(Maintenance, BigEndianFileVerifiesAndSalvagesIntoMachineOrder) {
    ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_OK);
    // Negative and positive keys both go in; k & 255 makes lengths 70..325 (k = -1 gives 70 +
    // 255), and the fourth argument cycles 1..8.
    for (std::int32_t k = -150; k < 150; ++k) {
        Bytes data = treecheck::RecordBytes(static_cast<std::uint32_t>(k + 1000),
                                            70 + static_cast<std::size_t>(k & 255));
        ASSERT_EQ(IdxAddKey(&f_, kIntKey, &k, static_cast<std::uint32_t>(k & 7) + 1, data.data(),
                            static_cast<std::int32_t>(data.size())),
                  IDX_OK);
    }
    // At least two levels, so inner pages with child numbers are compared and copied too.
    ASSERT_GE(f_.height, 2u);
    EXPECT_EQ(IdxVerify(&f_), IDX_OK) << f_.verify.findingCode << " at page " << f_.verify.findingPage;
    // Contents are read through the original byte order before salvage, to compare with the copy.
    const Records expected = ReadAll(&f_);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    const std::string salvaged = dir_.File("salvaged.tbx");
    ASSERT_EQ(IdxSalvageToNewFile(path_.c_str(), salvaged.c_str(), nullptr), IDX_OK);
    treecheck::ZeroBlock(&f_);
    ASSERT_EQ(IdxOpenWithKeys(&f_, salvaged.c_str(), 'E', 2, kTestKeys), IDX_OK);
    // The salvaged file's low byte-order byte is 1, the value a file created in machine order
    // holds at offset 8.
    EXPECT_EQ(f_.byteOrderWord & 0xFFu, 1u);
    EXPECT_TRUE(ReadAll(&f_) == expected);
    EXPECT_EQ(IdxVerify(&f_), IDX_OK);
}

TEST_F(Maintenance, AnAbortRequestStopsVerification) {
    MakeFile();
    ASSERT_EQ(OpenForVerify(), IDX_OK);
    EXPECT_EQ(IdxVerify(&f_,
                        [](IdxFile* f, std::uint32_t count) {
                            // On the third callback the request is set; IdxVerify stops and
                            // returns that value, 77.
                            if (count == 3) f->abortRequest = 77;
                        }),
              77);
}

// One single mutation of the file image per finding code.
struct Mutation {
    const char* name;
    // The finding code that verification must report first for this damage.
    IdxStatus code;
    bool inTree;  // the damage lies in a tree, where the structural checker must see it too
    // Patches the closed file image in memory; the test writes it back.
    void (*apply)(Bytes& image);
};

std::int32_t Root(const Bytes& image) {
    // Header offset 12 holds the root page number, read little-endian.
    return static_cast<std::int32_t>(idxtest::Get32(image, 12, false));
}
std::int32_t FirstLeaf(const Bytes& image) {
    // The first 32-bit word of the root page is read as the number of its first child, a leaf in a
    // two-level tree.
    return static_cast<std::int32_t>(idxtest::Get32(image, PageAt(Root(image)), false));
}
std::int32_t SecondLeaf(const Bytes& image) {
    // Offset 4 of a page is its right sibling, so this follows the first leaf one step right.
    return static_cast<std::int32_t>(idxtest::Get32(image, PageAt(FirstLeaf(image)) + 4, false));
}
// Entries start at page offset 18, and each entry's first byte is its length less one; walking
// index entries yields the byte offset of entry number index.
std::size_t EntryAt(const Bytes& image, std::int32_t page, int index) {
    std::size_t offset = PageAt(page) + 18;
    for (int i = 0; i < index; ++i) offset += image[offset] + 1u;
    return offset;
}
std::size_t EndOfEntries(const Bytes& image, std::int32_t page) {
    // The 16-bit entry count at page offset 14 used as index gives the offset just past the last
    // entry.
    return EntryAt(image, page, idxtest::Get16(image, PageAt(page) + 14, false));
}

// Each row changes one field of the fresh two-level file made by MakeFile; the helpers above
// locate it. The header fields touched are height (28), next unused page (36), page count (52) and
// free-list head (60); page fields are right (4) and left (8) sibling, level (12) and free bytes
// (16).
const Mutation kMutations[] = {
    {"RootLevelAndHeightDisagree", -201, true, [](Bytes& im) { idxtest::Put32(im, 28, 3, false); }},
    {"FreeBytesOutOfRange", -202, true,
     [](Bytes& im) { idxtest::Put16(im, PageAt(SecondLeaf(im)) + 16, 2000, false); }},
    {"NonzeroByteAfterTheLastEntry", -203, true,
     [](Bytes& im) { im[EndOfEntries(im, SecondLeaf(im)) + 3] = 0x55; }},
    {"SameRightAndLeftSibling", -204, true,
     [](Bytes& im) {
         // Right sibling is overwritten with the left sibling's value, so both links name the same
         // page.
         const std::size_t p = PageAt(SecondLeaf(im));
         idxtest::Put32(im, p + 4, idxtest::Get32(im, p + 8, false), false);
     }},
    {"RightSiblingBelowMinusOne", -205, true,
     [](Bytes& im) { idxtest::Put32(im, PageAt(SecondLeaf(im)) + 4, 0xFFFFFFF0u, false); }},
    {"LeftSiblingBelowMinusOne", -206, true,
     [](Bytes& im) { idxtest::Put32(im, PageAt(SecondLeaf(im)) + 8, 0xFFFFFFF0u, false); }},
    {"PieceLengthNegative", -207, true,
     [](Bytes& im) {
         // The length byte of the second leaf's last entry is overwritten.
         im[EntryAt(im, SecondLeaf(im), idxtest::Get16(im, PageAt(SecondLeaf(im)) + 14, false) - 1)] = 8;
     }},
    {"ChildPageBeyondTheUsedPages", -208, true,
     [](Bytes& im) { idxtest::Put32(im, EntryAt(im, Root(im), 0) + 11, 9999, false); }},
    {"ChildOnTheWrongLevel", -209, true,
     [](Bytes& im) { idxtest::Put16(im, PageAt(FirstLeaf(im)) + 12, 1, false); }},
    {"KeyNumberZero", -210, true, [](Bytes& im) { im[EntryAt(im, SecondLeaf(im), 1) + 1] = 0; }},
    {"SiblingThatCannotBeRead", -211, true,
     [](Bytes& im) { idxtest::Put32(im, PageAt(FirstLeaf(im)) + 4, 5000, false); }},
    {"FreeListHeadOnALeaf", -212, false,
     [](Bytes& im) { idxtest::Put32(im, 60, static_cast<std::uint32_t>(FirstLeaf(im)), false); }},
    {"NextUnusedBeyondThePageCount", -213, false,
     [](Bytes& im) { idxtest::Put32(im, 36, idxtest::Get32(im, 52, false) + 5, false); }},
    {"TwoEntriesSwapped", -214, true,
     [](Bytes& im) {
         // Both entries must be the same size to swap in place; the ASSERT returns from the lambda
         // early if they are not.
         const std::size_t a = EntryAt(im, SecondLeaf(im), 1), b = EntryAt(im, SecondLeaf(im), 2);
         ASSERT_EQ(im[a], im[b]);
         // The first entry is saved, the second copied over it, then the saved bytes written where
         // the second was.
         Bytes first(im.begin() + static_cast<long>(a), im.begin() + static_cast<long>(b));
         std::copy(im.begin() + static_cast<long>(b), im.begin() + static_cast<long>(b + first.size()),
                   im.begin() + static_cast<long>(a));
         std::copy(first.begin(), first.end(), im.begin() + static_cast<long>(b));
     }},
};

// Each row of kMutations becomes one test of the fixture.
class VerifyFinding : public Maintenance, public ::testing::WithParamInterface<Mutation> {};

TEST_P(VerifyFinding, SingleDamageGivesItsCode) {
    const Mutation& m = GetParam();
    MakeFile();
    ASSERT_EQ(OpenForVerify(), IDX_OK);
    // Before damage the file must pass both checkers, so a later finding comes from the one
    // mutation alone.
    ASSERT_EQ(IdxVerify(&f_), IDX_OK) << "the fresh file is sound";
    ASSERT_TRUE(treecheck::CheckTrees(&f_).ok);
    IdxClose(&f_);
    Bytes image = idxtest::ReadFileBytes(path_);
    // The helpers assume height 2: root, one inner level of leaves. A different height would point
    // them at wrong pages.
    ASSERT_EQ(idxtest::Get32(image, 28, false), 2u) << "the fixture needs a tree of two levels";
    m.apply(image);
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));
    ASSERT_EQ(OpenForVerify(), IDX_OK);
    std::vector<IdxStatus> codes;
    // The second argument is left null; the callback collects every finding's code into codes, and
    // the call as a whole returns IDX_ERR_NOT_FOUND when anything is found.
    EXPECT_EQ(IdxVerifyEach(
                  &f_, nullptr,
                  [](void* c, std::int32_t, IdxStatus code) {
                      static_cast<std::vector<IdxStatus>*>(c)->push_back(code);
                  },
                  &codes),
              IDX_ERR_NOT_FOUND);
    EXPECT_EQ(f_.verify.findingCode, m.code);
    ASSERT_FALSE(codes.empty());
    // The first reported code must be the row's code, not just any of them.
    EXPECT_EQ(codes[0], m.code);
    // Damage outside the trees, in the header's page bookkeeping, is not required of the
    // structural checker.
    if (m.inTree) {
        treecheck::Report report = treecheck::CheckTrees(&f_);
        EXPECT_FALSE(report.ok) << "the structural checker missed it";
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, VerifyFinding, ::testing::ValuesIn(kMutations),
                         [](const ::testing::TestParamInfo<Mutation>& info) {
                             // Row names become test names, so each must be a unique valid
                             // identifier.
                             return std::string(info.param.name);
                         });

// Salvage recovers every leaf entry with the inner nodes destroyed, for each key type.
TEST_F(Maintenance, SalvageRecoversEveryLeafEntryWithoutInnerNodes) {
    ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
    // The bytes key is given tree 4 of its own, which salvage must keep.
    ASSERT_EQ(IdxAssignTree(&f_, kBytesKey, 4), IDX_OK);
    ASSERT_EQ(IdxWriteUserData(&f_, "header!", 7), IDX_OK);
    // 300 records under each of three keys: 900 keys, with int-key data up to 899 bytes long.
    for (std::int32_t i = 0; i < 300; ++i) {
        Bytes data =
            treecheck::RecordBytes(static_cast<std::uint32_t>(i), static_cast<std::size_t>(i * 53 % 900));
        const auto len = static_cast<std::int32_t>(data.size());
        ASSERT_EQ(IdxAddKey(&f_, kIntKey, &i, 1, data.data(), len), IDX_OK);
        const std::string text = treecheck::TextKey(static_cast<std::uint32_t>(i));
        ASSERT_EQ(IdxAddKey(&f_, kTextKey, text.c_str(), 1, data.data(), len % 250), IDX_OK);
        Bytes bytes = treecheck::BytesKey(text);
        ASSERT_EQ(IdxAddKey(&f_, kBytesKey, bytes.data(), 1, data.data(), len % 100), IDX_OK);
    }
    const Records expected = ReadAll(&f_);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    Bytes image = idxtest::ReadFileBytes(path_);
    int destroyed = 0;
    // Every page whose level word (page offset 12) is above 0 is an inner node; it is overwritten
    // with 0xA5 so only leaves stay readable.
    for (std::size_t p = kPage; p + kPage <= image.size(); p += kPage) {
        const auto level = static_cast<std::int16_t>(idxtest::Get16(image, p + 12, false));
        if (level > 0) {
            std::fill(image.begin() + static_cast<long>(p), image.begin() + static_cast<long>(p + kPage),
                      0xA5);
            ++destroyed;
        }
    }
    // More than two inner pages must have been destroyed, or the test shows little.
    ASSERT_GT(destroyed, 2);
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));
    ASSERT_EQ(OpenForVerify(), IDX_OK);
    // With inner pages gone the file no longer verifies.
    EXPECT_EQ(IdxVerify(&f_), IDX_ERR_NOT_FOUND);
    IdxClose(&f_);

    const std::string salvaged = dir_.File("salvaged.tbx");
    IdxSalvageSummary summary{};
    EXPECT_EQ(IdxSalvageToNewFileWithSummary(path_.c_str(), salvaged.c_str(), nullptr, &summary), IDX_OK);
    EXPECT_EQ(summary.damagedPages, 0u) << "destroyed inner pages are no leaves";
    // 900 keys were added, so more than 900 recovered entries are required.
    EXPECT_GT(summary.entriesRecovered, 900u);
    treecheck::ZeroBlock(&f_);
    // The salvaged copy gets the same key descriptors and must read back exactly the records read
    // before the damage.
    ASSERT_EQ(IdxOpenWithKeys(&f_, salvaged.c_str(), 'E', 2, kTestKeys), IDX_OK);
    EXPECT_TRUE(ReadAll(&f_) == expected);
    EXPECT_EQ(f_.treeMap[kBytesKey - 1], 4) << "separate trees are kept";
    // The buffer is zeroed and larger than the 7 stored bytes, so the string compare finds a
    // terminator.
    char user[16] = {};
    EXPECT_EQ(IdxReadUserData(&f_, user, sizeof user), IDX_OK);
    EXPECT_STREQ(user, "header!");
    EXPECT_EQ(IdxVerify(&f_), IDX_OK);
    EXPECT_TRUE(treecheck::CheckTrees(&f_).ok);
}

// A page whose read fails in the middle of the file is lost, but the file does not end there: the scan
// reads the pages after it, and nothing is counted as missing past the file's end.
TEST_F(Maintenance, SalvageCountsAFailedReadMidFileAsUnreadableAndReadsOn) {
    // 200 records of 120 bytes give enough pages for a read in the middle of the scan.
    MakeFile(200, 120);
    IdxSalvageSummary sound{};
    std::uint64_t reads = 0;
    {
        hhs::FaultyFileSystem counting;
        hhs::ScopedFileSystem use(counting);
        ASSERT_EQ(
            IdxSalvageToNewFileWithSummary(path_.c_str(), dir_.File("sound.tbx").c_str(), nullptr, &sound),
            IDX_OK);
        reads = counting.Calls(hhs::FaultOp::kRead, "data.tbx");
    }
    ASSERT_GT(sound.pagesRead, 4u);
    ASSERT_EQ(sound.pagesUnreadable, 0u);
    // The scan reads the pages last, one each, and ends with the short read past the last page.
    const std::uint32_t failing = sound.pagesRead / 2;
    // The failing read is placed among the page reads by counting back from the total; with 30
    // reads and 20 pages read, failing is 10 and nth is 20.
    const std::uint64_t nth = reads - sound.pagesRead + failing;

    hhs::FaultyFileSystem faulty;
    // This file system stays in force to the end of the test, so the check of the salvaged file
    // also runs under it.
    hhs::ScopedFileSystem use(faulty);
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRead, nth).OnlyPaths("data.tbx"));
    const std::string salvaged = dir_.File("salvaged.tbx");
    IdxSalvageSummary summary{};
    const IdxStatus st = IdxSalvageToNewFileWithSummary(path_.c_str(), salvaged.c_str(), nullptr, &summary);
    // Losing one page may leave a damaged node behind, so either status is accepted.
    EXPECT_TRUE(st == IDX_OK || st == IDX_ERR_DAMAGED_NODE) << st;
    EXPECT_EQ(faulty.FaultsHit(), 1u);
    EXPECT_EQ(summary.pagesUnreadable, 1u);
    EXPECT_EQ(summary.firstUnreadable, static_cast<std::int32_t>(failing));
    // One page fewer than the sound run is read, so the scan went on after the failure.
    EXPECT_EQ(summary.pagesRead, sound.pagesRead - 1) << "the pages after the unreadable one are read";
    EXPECT_EQ(summary.pagesMissing, 0u) << "a failed read is not the file's end";
    EXPECT_EQ(summary.pagesCounted, 0u);
    treecheck::ZeroBlock(&f_);
    // The salvaged file is opened for maintenance and must verify in spite of the lost page.
    ASSERT_EQ(IdxOpenForMaintenance(&f_, salvaged.c_str(), 1), IDX_OK);
    EXPECT_EQ(IdxVerify(&f_), IDX_OK);
}

// A log left by a transaction that never ended is replayed into the salvaged file's own log, so the
// transaction can still be aborted there.
TEST_F(Maintenance, SalvageReplaysAWaitingTransactionLog) {
    // 20 records of 200 bytes are the state before the transaction.
    MakeFile(20, 200);
    treecheck::ZeroBlock(&f_);
    ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_OK);
    const Records before = ReadAll(&f_);
    ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
    // Inside the transaction, 30 keys are added (100..129) and the 10 even keys below 20 are
    // deleted, so after holds 40 records.
    ASSERT_EQ(IdxBeginTransaction(&f_, 3, nullptr), IDX_OK);
    for (std::int32_t k = 100; k < 130; ++k) {
        Bytes data = treecheck::RecordBytes(static_cast<std::uint32_t>(k), 300);
        ASSERT_EQ(IdxAddKey(&f_, kIntKey, &k, 1, data.data(), 300), IDX_OK);
    }
    for (std::int32_t k = 0; k < 20; k += 2) ASSERT_EQ(IdxDeleteKey(&f_, kIntKey, &k, 1), IDX_OK);
    const Records after = ReadAll(&f_);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);  // the log stays, waiting

    const std::string salvaged = dir_.File("salvaged.tbx");
    IdxFile target;
    treecheck::ZeroBlock(&target);
    // Salvage here goes into a target block created beforehand rather than a new file path.
    ASSERT_EQ(IdxCreateFile(&target, salvaged.c_str(), 'E', 1, kTestKeys), IDX_OK);
    ASSERT_EQ(IdxSalvage(path_.c_str(), &target, 1), IDX_OK);
    treecheck::ZeroBlock(&target);
    ASSERT_EQ(IdxOpenWithKeys(&target, salvaged.c_str(), 'E', 2, kTestKeys), IDX_OK);
    EXPECT_TRUE(ReadAll(&target) == after);
    // The waiting transaction is carried into the copy, which reports its log as waiting.
    EXPECT_EQ(IdxTransactionState(&target), IDX_ERR_TXN_LOG_WAITING);
    ASSERT_EQ(IdxSetWriteMode(&target, 4), IDX_OK);
    // Aborting in the copy must roll back to the 20 records before the transaction.
    ASSERT_EQ(IdxAbortTransaction(&target, nullptr, 0, nullptr), IDX_OK);
    EXPECT_TRUE(ReadAll(&target) == before);
    EXPECT_EQ(IdxVerify(&target), IDX_OK);
    IdxClose(&target);
}

TEST_F(Maintenance, SalvageRefusesBadArguments) {
    MakeFile(5);
    IdxFile target;
    treecheck::ZeroBlock(&target);
    const std::string out = dir_.File("out.tbx");
    // A missing source fails before any target is made.
    EXPECT_EQ(IdxSalvageToNewFile(dir_.File("missing.tbx").c_str(), out.c_str(), nullptr),
              IDX_ERR_SALVAGE_OPEN_SOURCE);
    // Naming the source as target is refused when opening the target.
    EXPECT_EQ(IdxSalvageToNewFile(path_.c_str(), path_.c_str(), nullptr), IDX_ERR_SALVAGE_OPEN_TARGET);
    const std::string other = dir_.File("other.tbx");
    ASSERT_TRUE(idxtest::WriteFileBytes(other, {1, 2, 3}));
    // An existing file at the target path is refused, and its 3 bytes stay.
    EXPECT_EQ(IdxSalvageToNewFile(path_.c_str(), other.c_str(), nullptr), IDX_ERR_FILE_EXISTS);
    EXPECT_EQ(idxtest::ReadFileBytes(other).size(), 3u) << "an existing file is never overwritten";
    ASSERT_EQ(IdxCreateFile(&target, out.c_str(), 'E', 1, kTestKeys), IDX_OK);
    // Byte order 4 is refused; the same target then takes a salvage with order 1.
    EXPECT_EQ(IdxSalvage(path_.c_str(), &target, 4), IDX_ERR_BAD_BYTE_ORDER);
    EXPECT_EQ(IdxSalvage(path_.c_str(), &target, 1), IDX_OK);
    treecheck::ZeroBlock(&target);
    ASSERT_EQ(IdxOpenWithKeys(&target, out.c_str(), 'E', 2, kTestKeys), IDX_OK);
    EXPECT_EQ(ReadAll(&target).size(), 5u);
    IdxClose(&target);
}

TEST_F(Maintenance, ReindexMovesOutOfOrderEntriesAndKeepsThem) {
    MakeFile();
    Bytes image = idxtest::ReadFileBytes(path_);
    // Row 13 of kMutations is TwoEntriesSwapped, the same damage as in the finding test.
    kMutations[13].apply(image);  // two entries of the second leaf swapped
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));
    const std::string cut = dir_.File("cut.tbx");
    // IDX_ERR_REINDEX here signals that entries were moved out, not that the call failed to run.
    EXPECT_EQ(IdxReindex(path_.c_str(), cut.c_str(), nullptr, nullptr), IDX_ERR_REINDEX);
    ASSERT_EQ(OpenForVerify(), IDX_OK);
    // After the moved entry is out, the remaining file verifies.
    EXPECT_EQ(IdxVerify(&f_), IDX_OK);
    const std::size_t left = ReadAll(&f_).size();
    IdxClose(&f_);
    IdxFile moved;
    treecheck::ZeroBlock(&moved);
    ASSERT_EQ(IdxOpenWithKeys(&moved, cut.c_str(), 'E', 2, kTestKeys), IDX_OK);
    EXPECT_EQ(ReadAll(&moved).size(), 1u);
    // Of the 60 records, 59 stay and 1 goes to the cut file, so nothing is lost.
    EXPECT_EQ(left + 1, 60u) << "nothing is lost";
    IdxClose(&moved);
    // On a sound file nothing moves and the call returns IDX_OK, even with no target named.
    EXPECT_EQ(IdxReindex(path_.c_str(), nullptr, nullptr, nullptr), IDX_OK)
        << "a sound file has nothing to move";
}

TEST_F(Maintenance, ReindexMovesARecordThatLostAPieceAsAWhole) {
    // Record 30 of 600 bytes: pieces 0, 1, 2 (last); its middle piece is removed by hand.
    ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
    for (std::int32_t k = 28; k <= 32; ++k) {
        // Record 30 is 600 bytes, which takes three pieces; the others take one.
        Bytes data = treecheck::RecordBytes(static_cast<std::uint32_t>(k), k == 30 ? 600 : 50);
        ASSERT_EQ(IdxAddKey(&f_, kIntKey, &k, 1, data.data(), static_cast<std::int32_t>(data.size())),
                  IDX_OK);
    }
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    Bytes image = idxtest::ReadFileBytes(path_);
    // Height 1, so the root page is the only leaf.
    ASSERT_EQ(idxtest::Get32(image, 28, false), 1u);
    const std::int32_t leaf = Root(image);
    const std::size_t middle = EntryAt(image, leaf, 3);  // 28, 29, 30/0, 30/1, ...
    // Byte 2 of the entry holds its piece number, which must be 1 for the middle piece.
    ASSERT_EQ(image[middle + 2], 1);
    // Size comes from the length byte; end is taken before the erase.
    const std::size_t size = image[middle] + 1u, end = EndOfEntries(image, leaf);
    // Erasing shifts the rest of the file left by size; inserting as many zeros at the new end of
    // the entries restores the page length and every later offset.
    image.erase(image.begin() + static_cast<long>(middle), image.begin() + static_cast<long>(middle + size));
    image.insert(image.begin() + static_cast<long>(end - size), size, 0);
    // Entry count goes down by one and free bytes up by size, so only the piece order is wrong.
    idxtest::Put16(image, PageAt(leaf) + 14,
                   static_cast<std::uint16_t>(idxtest::Get16(image, PageAt(leaf) + 14, false) - 1), false);
    idxtest::Put16(image, PageAt(leaf) + 16,
                   static_cast<std::uint16_t>(idxtest::Get16(image, PageAt(leaf) + 16, false) + size), false);
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));
    ASSERT_EQ(OpenForVerify(), IDX_OK);
    EXPECT_EQ(IdxVerify(&f_), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(f_.verify.findingCode, IDX_FINDING_ORDER);
    IdxClose(&f_);

    // The two pieces of record 30 that are left are moved out together, leaving 4 whole records.
    EXPECT_EQ(IdxReindex(path_.c_str(), nullptr, nullptr, nullptr), IDX_ERR_REINDEX);
    ASSERT_EQ(OpenForVerify(), IDX_OK);
    EXPECT_EQ(IdxVerify(&f_), IDX_OK);
    EXPECT_EQ(ReadAll(&f_).size(), 4u);
    IdxClose(&f_);
    // Without a target the pieces went to the side file, both of them.
    IdxFile side;
    treecheck::ZeroBlock(&side);
    // With no target named, the moved pieces land in a side file named after the source plus
    // ".cut".
    ASSERT_EQ(IdxOpenWithKeys(&side, (path_ + ".cut").c_str(), 'E', 2, kTestKeys), IDX_OK);
    EXPECT_EQ(treecheck::CheckTrees(&side).entries[kIntKey], 2u);
    IdxClose(&side);
}

TEST_F(Maintenance, CopyKeepsRecordNumbersAndFieldKeys) {
    std::vector<std::uint8_t> buffer(300);
    const IdxKeyDesc keys[] = {{kIntKey, 3, nullptr}, {0, 0, nullptr}};
    // Both files are created with a 300-byte record buffer and the int key as type 3.
    ASSERT_EQ(IdxCreateWithBuffer(&f_, path_.c_str(), buffer.data(), 300, 'E', 1, keys), IDX_OK);
    std::int32_t amount = 0;
    IdxFieldDesc fields[] = {{'L', 3, 'D', 4, kIntKey, &amount}, {'E', 0, 0, 0, 0, nullptr}};
    // Records 1..9 get amounts 100..900; records 2 and 5 are then deleted, leaving 7.
    for (std::int32_t i = 1; i <= 9; ++i) {
        amount = i * 100;
        ASSERT_EQ(IdxRecAdd(&f_, fields), IDX_OK);
    }
    for (std::int32_t gone : {2, 5}) {
        // Deletion acts on the current record number, set here directly.
        f_.currentRecordNumber = static_cast<std::uint32_t>(gone);
        ASSERT_EQ(IdxRecDelete(&f_, fields), IDX_OK);
    }
    IdxFile copy;
    treecheck::ZeroBlock(&copy);
    const std::string copyPath = dir_.File("copy.tbx");
    std::vector<std::uint8_t> copyBuffer(300);
    ASSERT_EQ(IdxCreateWithBuffer(&copy, copyPath.c_str(), copyBuffer.data(), 300, 'E', 1, keys), IDX_OK);
    // With neither a field table nor a callback, the copy is refused.
    EXPECT_EQ(IdxCopyRecords(&f_, &copy, buffer.data(), 300, nullptr, nullptr), IDX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(
        IdxCopyRecords(&f_, &copy, buffer.data(), 300, nullptr,
                       [](IdxFile*, std::uint8_t, std::uint32_t) -> const IdxFieldDesc* { return nullptr; }),
        IDX_ERR_COPY_NO_CALLBACK);
    EXPECT_EQ(IdxCopyRecords(&f_, &copy, buffer.data(), 300, fields, nullptr), IDX_OK);
    EXPECT_EQ(copy.recordCount, 7u);
    // Record numbers are kept, so the copy's next number matches the source's and not merely its
    // count of 7.
    EXPECT_EQ(copy.nextRecordNumber, f_.nextRecordNumber);
    std::int32_t seven = 700;
    ASSERT_EQ(IdxRecSeek(&copy, kIntKey, &seven, 3, 1), IDX_OK);
    EXPECT_EQ(copy.currentRecordNumber, 7u);
    std::int32_t five = 500;
    // Record 5 was deleted, so its amount 500 is not found.
    EXPECT_EQ(IdxRecSeek(&copy, kIntKey, &five, 3, 1), IDX_ERR_NOT_FOUND);
    // The failed seek leaves no current record, so a read must fail.
    ASSERT_EQ(IdxRecRead(&copy, fields), IDX_ERR_NO_CURRENT);
    ASSERT_EQ(IdxRecSeek(&copy, kIntKey, &seven, 3, 1), IDX_OK);
    ASSERT_EQ(IdxRecRead(&copy, fields), IDX_OK);
    // Reading through the same field table writes the found value back into amount.
    EXPECT_EQ(amount, 700);
    EXPECT_EQ(IdxVerify(&copy), IDX_OK);
    // A buffer too short for the records.
    EXPECT_EQ(IdxCopyRecords(&f_, &copy, buffer.data(), 5, fields, nullptr), IDX_ERR_BUFFER_TOO_SHORT);
    IdxClose(&copy);
}

}  // namespace
