// Transactions with undo logs and mirrors, separate trees, and the page journal with its roll-back.
//
// The crash test runs brackets inside a transaction with a journal attached and rebuilds the data
// file and the journal at every cut of the recorded write log: each image opens as the state before
// or after its bracket, or is refused as interrupted and is then rolled back by the journal to the
// state before; in every case aborting the transaction afterwards gives the state before it began.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "hhs/byte_order.h"
#include "hhs/crc32.h"
#include "idx_bracket.h"
#include "idx_journal.h"
#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_open.h"
#include "idx_os.h"
#include "idx_test_support.h"
#include "idx_trees.h"
#include "idx_txn.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kBytesKey;
using treecheck::kIntKey;
using treecheck::kTestKeys;
using Bytes = std::vector<std::uint8_t>;
using Records = std::map<std::int32_t, Bytes>;  // int key (position 1) -> record

constexpr std::uint32_t kNoLog = 0xFFFFFFFFu;

// The seed mixes key and size, so one key stored at two sizes gets unrelated bytes: key 3 at 250
// bytes uses seed 3*7+250 = 271.
Bytes RecordFor(std::int32_t key, std::size_t size) {
    return treecheck::RecordBytes(static_cast<std::uint32_t>(key) * 7u + static_cast<std::uint32_t>(size),
                                  size);
}

// Stores by the int key, which adds or replaces. The model, if given, changes only when the engine
// reports IDX_OK.
IdxStatus Put(IdxFile* f, std::int32_t key, std::size_t size, Records* model) {
    Bytes data = RecordFor(key, size);
    IdxStatus st = IdxStoreKey(f, kIntKey, &key, 1, data.data(), static_cast<std::int32_t>(data.size()));
    if (st == IDX_OK && model != nullptr) (*model)[key] = data;
    return st;
}

// Deletes by the int key; the model loses the key only on IDX_OK.
IdxStatus Remove(IdxFile* f, std::int32_t key, Records* model) {
    IdxStatus st = IdxDeleteKey(f, kIntKey, &key, 1);
    if (st == IDX_OK && model != nullptr) model->erase(key);
    return st;
}

Records ReadAll(IdxFile* f) {
    return treecheck::ReadIntKeyRecords(f);
}

// Steps of every page of the file's current log chain.
int LoggedSteps(IdxFile* f) {
    // Follows the chain from transactionLogHead through right-sibling links and adds up each
    // page's entry count. kNoLog cast to int32 is -1, so a file with no log gives 0. A failed read
    // gives -1, and the hop limit stops a looping chain.
    int steps = 0;
    std::int32_t page = static_cast<std::int32_t>(f->transactionLogHead);
    for (int hops = 0; page > 0 && hops < 1000; ++hops) {
        std::uint8_t bytes[kIdxPageSize];
        if (IdxReadLogPage(f, page, bytes) != IDX_OK) return -1;
        steps += IdxNodeEntryCount(bytes);
        page = IdxNodeRightSibling(bytes);
    }
    return steps;
}

class Transactions : public ::testing::Test {
protected:
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("data.tbx");
        ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
    }
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }
    void ExpectSound() {
        treecheck::Report report = treecheck::CheckTrees(&f_);
        EXPECT_TRUE(report.ok) << report.problem;
    }
    idxtest::TempDir dir_;
    std::string path_;
    IdxFile f_;
};

TEST_F(Transactions, WithoutOneNothingIsLogged) {
    // Twenty stores and a delete with no transaction open must grow the file (nextUnusedPage
    // rises) yet leave no log chain.
    const std::uint32_t pagesBefore = f_.nextUnusedPage;
    for (std::int32_t k = 0; k < 20; ++k) ASSERT_EQ(Put(&f_, k, 300, nullptr), IDX_OK);
    ASSERT_EQ(Remove(&f_, 3, nullptr), IDX_OK);
    EXPECT_EQ(f_.transactionLogHead, kNoLog);
    EXPECT_EQ(IdxTransactionState(&f_), IDX_OK);
    EXPECT_GT(f_.nextUnusedPage, pagesBefore);
}

TEST_F(Transactions, BeginRefusesWrongModesAndArguments) {
    IdxFile other;
    treecheck::ZeroBlock(&other);
    // With kind 3, a mirror argument is rejected before its open state is checked; with kind 1,
    // the same unopened block is reported as not open.
    EXPECT_EQ(IdxBeginTransaction(&f_, 3, &other), IDX_ERR_BAD_ARGUMENT);  // kind 3 has no mirror
    EXPECT_EQ(IdxBeginTransaction(&f_, 1, &other), IDX_ERR_NOT_OPEN);      // mirror not open
    ASSERT_EQ(IdxSetWriteMode(&f_, 3), IDX_OK);
    EXPECT_EQ(IdxBeginTransaction(&f_, 3, nullptr), IDX_ERR_TXN_NEEDS_MODE_4);
    // With no transaction open, abort finds nothing to undo and end reports IDX_ERR_NOT_FOUND.
    EXPECT_EQ(IdxAbortTransaction(&f_, nullptr, 0, nullptr), IDX_ERR_TXN_NOTHING_TO_UNDO);
    EXPECT_EQ(IdxEndTransaction(&f_, 1), IDX_ERR_NOT_FOUND);
}

// Aborting undoes adds, replacements (pieces spanning leaves) and deletes, across many brackets and
// splits, and leaves no log behind.
TEST_F(Transactions, AbortPutsTheFileBackAsItWasAtTheBegin) {
    Records model;
    // Sizes grow by 37 bytes per key, from 100 at k = 0 up to 1173 at k = 29.
    for (std::int32_t k = 0; k < 30; ++k) ASSERT_EQ(Put(&f_, k, 100 + 37 * k, &model), IDX_OK);
    const Records before = model;
    // The free-list head is kept so that the test can see the abort hand the log pages to the
    // free-page list.
    const std::uint32_t freeHead = f_.freeListHead;
    ASSERT_EQ(IdxBeginTransaction(&f_, 3, nullptr), IDX_OK);
    EXPECT_NE(f_.transactionLogHead, kNoLog);
    for (std::int32_t k = 100; k < 160; ++k) ASSERT_EQ(Put(&f_, k, 700, &model), IDX_OK);
    ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
    // Inside one bracket, every even key is replaced with a 2500-byte record, and keys 1, 4, …, 28
    // are deleted.
    for (std::int32_t k = 0; k < 30; k += 2) ASSERT_EQ(Put(&f_, k, 2500, &model), IDX_OK);
    for (std::int32_t k = 1; k < 30; k += 3) ASSERT_EQ(Remove(&f_, k, &model), IDX_OK);
    ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
    ASSERT_TRUE(ReadAll(&f_) == model);
    EXPECT_EQ(IdxTransactionState(&f_), IDX_ERR_TXN_LOG_WAITING);

    int progressCalls = 0;
    // The progress callback is a lambda without captures, so that it can convert to a function
    // pointer; it reaches the counter through this static pointer instead.
    static int* calls;
    calls = &progressCalls;
    ASSERT_EQ(IdxAbortTransaction(
                  &f_, [](IdxFile*, double) -> IdxStatus { return ++*calls, IDX_OK; }, 0, nullptr),
              IDX_OK);
    EXPECT_GT(progressCalls, 100);
    EXPECT_EQ(f_.transactionLogHead, kNoLog);
    EXPECT_TRUE(ReadAll(&f_) == before);
    EXPECT_NE(f_.freeListHead, freeHead) << "the log pages go to the free-page list";
    ExpectSound();
    // The state survives a reopen.
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    // After the reopen there is no log and the records are those from before the transaction.
    ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_OK);
    EXPECT_TRUE(ReadAll(&f_) == before);
    EXPECT_EQ(IdxTransactionState(&f_), IDX_OK);
}

TEST_F(Transactions, EndKeepsTheChangesInEachWay) {
    Records model;
    for (int how = 1; how <= 3; ++how) {
        SCOPED_TRACE(how);
        ASSERT_EQ(IdxBeginTransaction(&f_, 3, nullptr), IDX_OK);
        for (std::int32_t k = 0; k < 25; ++k) ASSERT_EQ(Put(&f_, how * 100 + k, 400, &model), IDX_OK);
        // The head is taken before the end so each way of ending can be checked against it.
        const std::uint32_t head = f_.transactionLogHead;
        ASSERT_EQ(IdxEndTransaction(&f_, how), IDX_OK);
        EXPECT_TRUE(ReadAll(&f_) == model);
        // how = 2 keeps the emptied chain, and the next begin reuses it at the same head; that
        // transaction is ended with how = 1 so that the checks below see no log. how = 3 moves the
        // chain to keptLogHead.
        if (how == 2) {
            EXPECT_EQ(f_.transactionLogHead, head) << "an emptied log stays for the next transaction";
            EXPECT_EQ(IdxTransactionState(&f_), IDX_ERR_TXN_LOG_EMPTY);
            ASSERT_EQ(IdxBeginTransaction(&f_, 3, nullptr), IDX_OK);
            EXPECT_EQ(f_.transactionLogHead, head);
            ASSERT_EQ(IdxEndTransaction(&f_, 1), IDX_OK);
        } else if (how == 3) {
            EXPECT_EQ(f_.keptLogHead, head);
        }
        EXPECT_EQ(f_.transactionLogHead, kNoLog);
        EXPECT_EQ(IdxAbortTransaction(&f_, nullptr, 0, nullptr), IDX_ERR_TXN_NOTHING_TO_UNDO);
        ExpectSound();
    }
    // Only how = 1 to 3 are accepted.
    EXPECT_EQ(IdxEndTransaction(&f_, 4), IDX_ERR_BAD_ARGUMENT);
}

// A change that fails part way is undone in memory; the steps it had logged go with it, so the abort
// that follows does not take back entries that were never stored.
TEST_F(Transactions, AFailedChangeTakesItsStepsBack) {
    Records model;
    for (std::int32_t k = 0; k < 10; ++k) ASSERT_EQ(Put(&f_, k, 200, &model), IDX_OK);
    ASSERT_EQ(IdxBeginTransaction(&f_, 3, nullptr), IDX_OK);
    ASSERT_EQ(Put(&f_, 50, 200, &model), IDX_OK);
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use(faulty);
    for (int nth = 1; nth <= 12; ++nth) {
        SCOPED_TRACE(nth);
        ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
        const int stepsBefore = LoggedSteps(&f_);
        ASSERT_GT(stepsBefore, 0);
        faulty.Arm(idxtest::FailNth(hhs::FaultOp::kWrite, static_cast<std::uint64_t>(nth)));
        const IdxStatus st = Put(&f_, 60 + nth, 3000, nullptr);  // 13 pieces, a log write each
        faulty.DisarmAll();
        // A store that survived its fault added steps. It is deleted again so that the next pass
        // starts from the same records.
        if (st == IDX_OK) {
            EXPECT_GT(LoggedSteps(&f_), stepsBefore);
            ASSERT_EQ(Remove(&f_, 60 + nth, nullptr), IDX_OK);
        } else {
            EXPECT_EQ(LoggedSteps(&f_), stepsBefore);
        }
        // The bracket of a failed change stays failed (and marked); give the file a clean restart.
        IdxEndWrite(&f_);
        f_.deferredStatus = IDX_OK;
        IdxFile* block = &f_;
        // A non-zero markerOnDisk means the failed bracket left its update marker on disk. The
        // file is opened without keys in mode 3 to clear the marker, reopened in mode 4, and the
        // old log is aborted into a new kind-3 transaction. Key 50 is stored again so that the
        // next pass still finds steps in the log.
        if (block->markerOnDisk != 0) {
            IdxClose(&f_);
            treecheck::ZeroBlock(&f_);
            ASSERT_EQ(IdxOpenFile(&f_, path_.c_str(), 'E', 2), IDX_OK);
            ASSERT_EQ(IdxSetWriteMode(&f_, 3), IDX_OK);
            ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
            ASSERT_EQ(IdxClearUpdateMarker(&f_), IDX_OK);
            ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
            ASSERT_EQ(IdxClose(&f_), IDX_OK);
            ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_OK);
            ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
            // A log left by a closed session is continued by abort only.
            ASSERT_EQ(IdxAbortTransaction(&f_, nullptr, 3, nullptr), IDX_OK);
            model.erase(50);
            ASSERT_EQ(Put(&f_, 50, 200, &model), IDX_OK);
        }
    }
    // The final abort takes back key 50 and every stored trace of the passes, leaving only the ten
    // records stored before the transaction.
    ASSERT_EQ(IdxAbortTransaction(&f_, nullptr, 0, nullptr), IDX_OK);
    model.erase(50);
    EXPECT_TRUE(ReadAll(&f_) == model);
    ExpectSound();
}

TEST_F(Transactions, MirrorReceivesEveryCommittedBracket) {
    IdxFile mirror;
    treecheck::ZeroBlock(&mirror);
    const std::string mirrorPath = dir_.File("mirror.tbx");
    ASSERT_EQ(IdxCreateFile(&mirror, mirrorPath.c_str(), 'E', 1, kTestKeys), IDX_OK);
    Records model;
    // A kind-1 transaction with the mirror. After the end and a close, the mirror reopened on its
    // own must hold every record and sound trees.
    ASSERT_EQ(IdxBeginTransaction(&f_, 1, &mirror), IDX_OK);
    for (std::int32_t k = 0; k < 80; ++k) ASSERT_EQ(Put(&f_, k, 350, &model), IDX_OK);
    ASSERT_EQ(IdxEndTransaction(&f_, 1), IDX_OK);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    ASSERT_EQ(IdxClose(&mirror), IDX_OK);
    treecheck::ZeroBlock(&mirror);
    ASSERT_EQ(IdxOpenWithKeys(&mirror, mirrorPath.c_str(), 'E', 2, kTestKeys), IDX_OK);
    EXPECT_TRUE(ReadAll(&mirror) == model);
    treecheck::Report report = treecheck::CheckTrees(&mirror);
    EXPECT_TRUE(report.ok) << report.problem;
    IdxClose(&mirror);
}

TEST_F(Transactions, SeparateTreeHoldsItsKeyNumber) {
    Records model;
    for (std::int32_t k = 0; k < 10; ++k) ASSERT_EQ(Put(&f_, k, 100, &model), IDX_OK);
    // The int key's entries already sit in tree 1, so moving that key to tree 2 is refused; tree
    // number 60 is refused as out of range.
    EXPECT_EQ(IdxAssignTree(&f_, kIntKey, 2), IDX_ERR_NOT_FOUND) << "entries would be left behind";
    EXPECT_EQ(IdxAssignTree(&f_, kBytesKey, 60), IDX_ERR_BAD_ARGUMENT);
    ASSERT_EQ(IdxAssignTree(&f_, kBytesKey, 2), IDX_OK);
    // Tree numbers index these arrays from 1: tree 2 is treeRoots[1], and treeMap is indexed by
    // key number minus one.
    EXPECT_NE(f_.treeRoots[1], 0u);
    EXPECT_EQ(f_.treeMap[kBytesKey - 1], 2);
    std::map<std::string, Bytes> bytesModel;
    for (int i = 0; i < 150; ++i) {
        // 7919 mod 1000 is 919, which shares no factor with 1000, so the first 150 values of i
        // give 150 distinct texts.
        const std::string text = "key" + std::to_string(i * 7919 % 1000);
        Bytes key = treecheck::BytesKey(text);
        Bytes data = RecordFor(i, 300);
        ASSERT_EQ(IdxStoreKey(&f_, kBytesKey, key.data(), 1, data.data(), 300), IDX_OK);
        bytesModel[text] = data;
    }
    for (std::int32_t k = 10; k < 40; ++k) ASSERT_EQ(Put(&f_, k, 100, &model), IDX_OK);
    EXPECT_GT(f_.treeHeights[1], 1) << "the separate tree grew on its own";
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_OK);
    EXPECT_TRUE(ReadAll(&f_) == model);
    Bytes buffer(400);
    int count = 0;
    for (IdxStatus st = IdxFirstKey(&f_, kBytesKey, buffer.data(), 400); st == IDX_OK;
         st = IdxNextKey(&f_, kBytesKey, buffer.data(), 400))
        ++count;
    EXPECT_EQ(count, static_cast<int>(bytesModel.size()));
    ExpectSound();

    const std::uint32_t freeBefore = f_.freeListHead;
    // Dropping the tree clears its root and its map entry and puts its pages on the free list. The
    // int records in tree 1 are untouched.
    ASSERT_EQ(IdxDropTree(&f_, kBytesKey), IDX_OK);
    EXPECT_EQ(f_.treeRoots[1], 0u);
    EXPECT_EQ(f_.treeMap[kBytesKey - 1], 0);
    EXPECT_NE(f_.freeListHead, freeBefore);
    EXPECT_EQ(IdxFirstKey(&f_, kBytesKey, nullptr, 0), IDX_ERR_NOT_FOUND);
    EXPECT_TRUE(ReadAll(&f_) == model);
    EXPECT_EQ(IdxDropTree(&f_, kIntKey), IDX_ERR_BAD_ARGUMENT) << "tree 0 is never dropped";
    ExpectSound();
}

TEST_F(Transactions, JournalOfAnotherBracketRestoresNoPage) {
    IdxFile journal;
    treecheck::ZeroBlock(&journal);
    const std::string journalPath = dir_.File("journal.jnl");
    ASSERT_EQ(IdxCreateFile(&journal, journalPath.c_str(), 'E', 1, nullptr), IDX_OK);
    ASSERT_EQ(IdxAttachJournal(&f_, &journal), IDX_OK);
    Records model;
    for (std::int32_t k = 0; k < 40; ++k) ASSERT_EQ(Put(&f_, k, 300, &model), IDX_OK);
    // A bracket that changes no page: the journal's header is then the file's own.
    ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
    ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
    const Bytes image = idxtest::ReadFileBytes(path_);
    // Stamp the journal header with another counter (its check value made again over it): no
    // record matches it.
    std::uint8_t block[kIdxPageSize];
    ASSERT_EQ(IdxOsReadAt(&journal, 0, block, sizeof block), IDX_OK);
    const std::uint8_t counter[4] = {0x77, 0x77, 0, 0};
    std::memcpy(block, counter, sizeof counter);
    const std::uint32_t check =
        hhs::Crc32(block + kIdxJournalHeaderLayout, 4, hhs::Crc32(block, kIdxHeaderRecordSize));
    hhs::StoreNative(block + kIdxJournalHeaderCheck, check);
    ASSERT_EQ(IdxOsSeek(&journal, 0, 0, 0), IDX_OK);
    ASSERT_EQ(IdxOsWrite(&journal, block, sizeof block), IDX_OK);
    // The restore reports success, yet every page after page 0 must be byte for byte as before.
    ASSERT_EQ(IdxRestoreFromJournal(&f_, &journal), IDX_OK);
    const Bytes restored = idxtest::ReadFileBytes(path_);
    EXPECT_TRUE(std::equal(image.begin() + kIdxPageSize, image.end(), restored.begin() + kIdxPageSize))
        << "no page may change";
    // Closing the journal first detaches it; the data file still closes cleanly.
    IdxClose(&journal);
    for (std::int32_t k = 40; k < 45; ++k) ASSERT_EQ(Put(&f_, k, 300, &model), IDX_OK);
    EXPECT_EQ(IdxClose(&f_), IDX_OK);
}

// Every cut of the write log of brackets run inside a transaction, with a journal attached.
TEST(TransactionCrash, EveryCutIsABoundaryOrRollsBackAndAborts) {
    idxtest::TempDir dir;
    const std::string path = dir.File("crash.tbx"), jpath = dir.File("crash.jnl");
    // The images are opened, rolled back and aborted a thousand times: on a memory file system when
    // there is one, so the flushes cost nothing.
    const std::string probeDir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : dir.path();
    const std::string probeBase = probeDir + "/idx_txn_crash_" + std::to_string(::getpid());
    const std::string probe = probeBase + ".tbx", jprobe = probeBase + ".jnl";
    hhs::FaultyFileSystem faulty;
    Bytes initial, initialJournal;
    std::vector<std::size_t> starts, ends;
    std::vector<Records> models;
    Records begin;
    {
        hhs::ScopedFileSystem use(faulty);
        IdxFile f, j;
        treecheck::ZeroBlock(&f);
        treecheck::ZeroBlock(&j);
        ASSERT_EQ(IdxCreateFile(&f, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxCreateFile(&j, jpath.c_str(), 'E', 1, nullptr), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f, 4), IDX_OK);
        for (std::int32_t k = 0; k < 20; ++k) ASSERT_EQ(Put(&f, k, 250, &begin), IDX_OK);
        ASSERT_EQ(IdxAttachJournal(&f, &j), IDX_OK);
        ASSERT_EQ(IdxBeginTransaction(&f, 3, nullptr), IDX_OK);
        // The write log is cleared and the starting images are taken at the same point, so that
        // cut 0 rebuilds exactly these images and every cut counts only the brackets' writes.
        faulty.ClearLog();
        initial = hhs::FaultyFileSystem::ReadImage(path);
        initialJournal = hhs::FaultyFileSystem::ReadImage(jpath);
        Records model = begin;
        // Under a scale divisor, each bracket stores 12 records instead of 24 and the cuts are
        // taken every 7 writes instead of every write.
        const int scale = treecheck::ScaleDivisor() > 1 ? 2 : 1;
        for (int b = 0; b < 3; ++b) {  // three brackets
            // models[b] is the state before bracket b and models[b + 1] the state after it. starts
            // and ends hold each bracket's write-log position, so models ends up with four
            // entries.
            models.push_back(model);
            starts.push_back(faulty.LogSize());
            ASSERT_EQ(IdxBeginWrite(&f), IDX_OK);
            for (std::int32_t k = 0; k < 24 / scale; ++k) {
                ASSERT_EQ(Put(&f, 100 * b + 50 + k, 500, &model), IDX_OK);
            }
            // Bracket b deletes every fourth original key starting at b: for b = 0 these are 0, 4,
            // 8, 12 and 16.
            for (std::int32_t k = b; k < 20; k += 4) ASSERT_EQ(Remove(&f, k, &model), IDX_OK);
            ASSERT_EQ(IdxEndWrite(&f), IDX_OK);
            ends.push_back(faulty.LogSize());
        }
        models.push_back(model);
        IdxClose(&f);
        IdxClose(&j);
    }
    const std::size_t total = ends.back();
    const std::size_t stride = treecheck::ScaleDivisor() > 1 ? 7 : 1;
    for (std::size_t cut = 0; cut <= total; cut += stride) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        std::size_t b = 0;
        while (b + 1 < starts.size() && cut > ends[b]) ++b;
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(probe, faulty.ImageAtCut(path, initial, cut)));
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(jprobe, faulty.ImageAtCut(jpath, initialJournal, cut)));
        IdxFile f;
        treecheck::ZeroBlock(&f);
        IdxStatus st = IdxOpenWithKeys(&f, probe.c_str(), 'E', 2, kTestKeys);
        Records expected;
        // An image refused as in update is opened without keys, rolled back from the journal image
        // of the same cut, and reopened. It must then show the state before bracket b.
        if (st == IDX_ERR_IN_UPDATE) {
            treecheck::ZeroBlock(&f);
            IdxFile j;
            treecheck::ZeroBlock(&j);
            ASSERT_EQ(IdxOpenFile(&f, probe.c_str(), 'E', 2), IDX_OK);
            ASSERT_EQ(IdxOpenFile(&j, jprobe.c_str(), 'E', 2), IDX_OK);
            ASSERT_EQ(IdxRestoreFromJournal(&f, &j), IDX_OK);
            IdxClose(&j);
            ASSERT_EQ(IdxClose(&f), IDX_OK);
            treecheck::ZeroBlock(&f);
            ASSERT_EQ(IdxOpenWithKeys(&f, probe.c_str(), 'E', 2, kTestKeys), IDX_OK);
            expected = models[b];
        } else {
            ASSERT_EQ(st, IDX_OK);
            Records seen = ReadAll(&f);
            EXPECT_TRUE(seen == models[b] || seen == models[b + 1]);
        }
        if (st == IDX_ERR_IN_UPDATE) {
            Records seen = ReadAll(&f);
            EXPECT_TRUE(seen == expected)
                << "rolled back to the state before bracket " << b << ": " << seen.size()
                << " records, expected " << expected.size() << ", next bracket " << models[b + 1].size();
        }
        treecheck::Report report = treecheck::CheckTrees(&f);
        EXPECT_TRUE(report.ok) << report.problem;
        // Every image, rolled back or not, is switched to mode 4 and aborted, and must then hold
        // the records from before the transaction began.
        ASSERT_EQ(IdxSetWriteMode(&f, 4), IDX_OK);
        ASSERT_EQ(IdxAbortTransaction(&f, nullptr, 0, nullptr), IDX_OK);
        EXPECT_TRUE(ReadAll(&f) == begin) << "abort after the crash";
        IdxClose(&f);
        if (HasFatalFailure()) break;
    }
    // The probe images live outside the test's temporary directory, so they are removed here.
    std::remove(probe.c_str());
    std::remove(jprobe.c_str());
}

}  // namespace
