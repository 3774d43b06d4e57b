// Randomised runs of transactions: adds, replaces and deletes (also of keys that exist or are missing,
// so some changes are refused), single or grouped in brackets, records of one piece or many, ended in
// every way (drop, empty, keep the log; abort, abort into a new transaction). After every transaction
// the trees are sound, the engine's own verification finds nothing, the records are the model's, and
// every page is in exactly one of a tree, the free-page list and a log chain.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "idx_bracket.h"
#include "idx_cache.h"
#include "idx_journal.h"
#include "idx_keyops.h"
#include "idx_open.h"
#include "idx_test_support.h"
#include "idx_txn.h"
#include "page_account.h"
#include "readable_test_name.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kIntKey;
using treecheck::kTestKeys;
using Bytes = std::vector<std::uint8_t>;
using Records = std::map<std::int32_t, Bytes>;

struct TxnSetup {
    const char* what;
    int kind;         // transaction kind 1..3
    bool journal;     // a page journal attached
    int cacheBlocks;  // 0: the default cache
};

const TxnSetup kSetups[] = {
    {"undo log", 3, false, 0},
    {"undo log with a journal", 3, true, 0},
    {"undo log and mirror", 1, false, 0},
    {"mirror only", 2, false, 0},
    // Nearly every read evicts a block, so page allocations meet log pages taken in their midst.
    {"undo log in a three page cache", 3, false, 3},
    {"undo log and mirror in a three page cache", 1, false, 3},
};

// Reads every record through the int key into a map from key to record bytes, so it can be
// compared directly with the model.
Records ReadAll(IdxFile* f) {
    return treecheck::ReadIntKeyRecords(f);
}

class TransactionPages : public ::testing::TestWithParam<TxnSetup> {
protected:
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        treecheck::ZeroBlock(&journal_);
        treecheck::ZeroBlock(&mirror_);
        // The block count in force is saved before any resize so that TearDown can put it back;
        // without this, later suites would run in a three-block cache.
        defaultBlocks_ = IdxCacheBlockCount();
        if (GetParam().cacheBlocks != 0) {
            ASSERT_EQ(IdxInitCache(GetParam().cacheBlocks), IDX_OK);
        }
    }
    void TearDown() override {
        // Closes whatever a failed assertion left open in the middle of a run, so the next test
        // starts with no open files.
        for (IdxFile* f : {&f_, &journal_, &mirror_})
            if (IdxCheckOpen(f) == 'O') IdxClose(f);
        IdxInitCache(defaultBlocks_);
    }

    // One change chosen at random; the model follows what the engine reports.
    void RandomChange(std::mt19937& rng, Records& model) {
        // Keys are drawn from only 120 values, so adds often meet keys that exist and deletes or
        // replaces often meet keys that are missing; those changes are refused. Record sizes range
        // from 20 to 4000 bytes.
        const auto key = static_cast<std::int32_t>(rng() % 120);
        static const std::size_t sizes[] = {20, 150, 600, 1500, 4000};
        const std::size_t size = sizes[rng() % 5];
        const Bytes data = treecheck::RecordBytes(static_cast<std::uint32_t>(rng()), size);
        const auto length = static_cast<std::int32_t>(data.size());
        // Presence is read from the model before the change, because the expected status depends
        // on it: for example, an add of a present key must be refused with IDX_ERR_NOT_FOUND and
        // must leave the model untouched.
        const bool present = model.count(key) != 0;
        IdxStatus st = IDX_OK;
        switch (rng() % 4) {
            case 0:
                st = IdxAddKey(&f_, kIntKey, &key, 1, data.data(), length);
                ASSERT_EQ(st, present ? IDX_ERR_NOT_FOUND : IDX_OK) << "add of key " << key;
                if (!present) model[key] = data;
                break;
            case 1:
                st = IdxUpdateKey(&f_, kIntKey, &key, 1, data.data(), length);
                ASSERT_EQ(st, present ? IDX_OK : IDX_ERR_NOT_FOUND) << "replace of key " << key;
                if (present) model[key] = data;
                break;
            case 2:
                // A store is accepted whether or not the key exists: it adds the record or
                // replaces it, so the model always takes the new data.
                ASSERT_EQ(IdxStoreKey(&f_, kIntKey, &key, 1, data.data(), length), IDX_OK) << "store " << key;
                model[key] = data;
                break;
            default:
                st = IdxDeleteKey(&f_, kIntKey, &key, 1);
                ASSERT_EQ(st, present ? IDX_OK : IDX_ERR_NOT_FOUND) << "delete of key " << key;
                // Erasing a key the model lacks does nothing, so the refused case needs no branch.
                model.erase(key);
                break;
        }
    }

    // The account passes only when every page lies in exactly one place: a tree, the free-page
    // list or a log chain.
    void ExpectEveryPageInOnePlace(const std::string& when) {
        const treecheck::PageAccount account = treecheck::AccountPages(&f_);
        EXPECT_TRUE(account.ok) << when << ": " << account.problem;
    }
    // When verification fails, the message reports the engine's finding code and the page it was
    // found on.
    void ExpectVerifiedSound(const std::string& when) {
        EXPECT_EQ(IdxVerify(&f_), IDX_OK)
            << when << ": finding " << f_.verify.findingCode << " at page " << f_.verify.findingPage;
    }

    idxtest::TempDir dir_{idxtest::MemoryTempBase()};
    IdxFile f_, journal_, mirror_;
    int defaultBlocks_ = 0;
};

TEST_P(TransactionPages, EveryEndKeepsTheFreeListApartFromTheLogs) {
    const TxnSetup setup = GetParam();
    // The seed count and the changes per transaction scale with treecheck::Scaled. The loop stops
    // at the first failure so that only one seed's trace is reported.
    const int seeds = treecheck::Scaled(16), transactions = 12, changes = treecheck::Scaled(30);
    for (int seed = 1; seed <= seeds && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(static_cast<std::uint32_t>(seed));
        const std::string path = dir_.File("run" + std::to_string(seed) + ".tbx");
        ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
        // Write mode 4 comes before any transaction, because IdxBeginTransaction refuses other
        // modes (see IDX_ERR_TXN_NEEDS_MODE_4 in test_transactions.cpp).
        ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
        IdxFile* mirror = nullptr;
        if (setup.kind != 3) {
            const std::string mirrorPath = dir_.File("mirror" + std::to_string(seed) + ".tbx");
            ASSERT_EQ(IdxCreateFile(&mirror_, mirrorPath.c_str(), 'E', 1, kTestKeys), IDX_OK);
            mirror = &mirror_;
        }
        if (setup.journal) {
            const std::string journalPath = dir_.File("run" + std::to_string(seed) + ".jnl");
            ASSERT_EQ(IdxCreateFile(&journal_, journalPath.c_str(), 'E', 1, nullptr), IDX_OK);
            ASSERT_EQ(IdxAttachJournal(&f_, &journal_), IDX_OK);
        }
        Records model;
        // `running` carries over between iterations, because an abort into a new transaction
        // leaves one open. `atBegin` is the model at the moment the open transaction began.
        bool running = false;
        Records atBegin;
        for (int t = 0; t < transactions && !HasFailure(); ++t) {
            const std::string when = "transaction " + std::to_string(t + 1);
            SCOPED_TRACE(when);
            if (!running) {
                ASSERT_EQ(IdxBeginTransaction(&f_, setup.kind, mirror), IDX_OK);
                atBegin = model;
                running = true;
            }
            for (int c = 0; c < changes && !HasFailure();) {
                // A group of 1 to 4 changes. Only groups of two or more are wrapped in an explicit
                // write bracket; a single change runs on its own.
                const int group = 1 + static_cast<int>(rng() % 4);  // changes in one bracket
                if (group > 1) {
                    ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
                }
                for (int g = 0; g < group && !HasFailure(); ++g, ++c) RandomChange(rng, model);
                if (group > 1) {
                    ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
                }
            }
            if (HasFailure()) break;
            // The end is picked at random. Values 0 to 2 end the transaction with how = 1 to 3; 3
            // aborts; 4 aborts into a new transaction of the same kind. For example, end = 4 with
            // kind 1 gives newKind 1, so `running` stays true.
            const int end = static_cast<int>(rng() % 5);
            if (end < 3) {
                ASSERT_EQ(IdxEndTransaction(&f_, end + 1), IDX_OK) << "end how " << end + 1;
                running = false;
            } else if (setup.kind == 2) {
                // A mirror-only transaction logs no entries: there is nothing to undo.
                ASSERT_EQ(IdxEndTransaction(&f_, 1), IDX_OK);
                // A kind-2 transaction takes the normal end even when an abort was drawn.
                running = false;
            } else {
                // After an abort the model returns to `atBegin`, so an aborted-into transaction
                // begins from a state equal to `atBegin`; that is why `atBegin` needs no reset
                // when `running` stays true.
                const int newKind = end == 4 ? setup.kind : 0;
                ASSERT_EQ(IdxAbortTransaction(&f_, nullptr, newKind, newKind != 0 ? mirror : nullptr),
                          IDX_OK);
                model = atBegin;
                running = newKind != 0;
            }
            // All three checks run after every transaction end, not only at the end of the run.
            EXPECT_TRUE(ReadAll(&f_) == model) << "records after the end";
            ExpectEveryPageInOnePlace(when);
            ExpectVerifiedSound(when);
        }
        // A transaction left open by the final abort-into-new is ended before the closing checks
        // and the close.
        if (running) {
            ASSERT_EQ(IdxEndTransaction(&f_, 1), IDX_OK);
        }
        ExpectEveryPageInOnePlace("after the last transaction");
        ExpectVerifiedSound("after the last transaction");
        ASSERT_EQ(IdxClose(&f_), IDX_OK);
        if (setup.journal) IdxClose(&journal_);
        if (mirror != nullptr) IdxClose(&mirror_);
        // The blocks are zeroed so that the next seed's IdxCreateFile starts from the same state
        // as the first.
        treecheck::ZeroBlock(&f_);
        treecheck::ZeroBlock(&journal_);
        treecheck::ZeroBlock(&mirror_);
    }
}

// A change whose writes fail at any point inside a transaction (in a cache small enough that log pages
// are taken in the middle of it) gives back every page it took: the log page it took as well.
TEST(TransactionPagesFailedChange, UndoLeavesEveryPageInOnePlace) {
    idxtest::TempDir dir{idxtest::MemoryTempBase()};
    const int defaultBlocks = IdxCacheBlockCount();
    // A three-block cache, so blocks are evicted during the failing store and log pages are taken
    // in the middle of it.
    ASSERT_EQ(IdxInitCache(3), IDX_OK);
    hhs::FaultyFileSystem faulty;
    int failed = 0;
    // Each pass builds a fresh file and fails the nth write of the big store, from the 1st up to
    // the 80th.
    for (int nth = 1; nth <= 80 && !::testing::Test::HasFailure(); ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth) + " fails");
        const std::string path = dir.File("fail" + std::to_string(nth) + ".tbx");
        IdxFile f;
        treecheck::ZeroBlock(&f);
        hhs::ScopedFileSystem use(faulty);
        ASSERT_EQ(IdxCreateFile(&f, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f, 4), IDX_OK);
        Records model;
        // Forty records of 300 bytes are stored before the transaction begins, so none of them is
        // logged.
        for (std::int32_t k = 0; k < 40; ++k) {
            const Bytes data = treecheck::RecordBytes(static_cast<std::uint32_t>(k), 300);
            ASSERT_EQ(IdxStoreKey(&f, kIntKey, &k, 1, data.data(), 300), IDX_OK);
            model[k] = data;
        }
        ASSERT_EQ(IdxBeginTransaction(&f, 3, nullptr), IDX_OK);
        // The deletes run inside the transaction, so the log already holds steps when the failing
        // store begins.
        for (std::int32_t k = 0; k < 40; k += 3) ASSERT_EQ(IdxDeleteKey(&f, kIntKey, &k, 1), IDX_OK);
        for (std::int32_t k = 0; k < 40; k += 3) model.erase(k);
        const Bytes big = treecheck::RecordBytes(99, 6000);
        const std::int32_t key = 1000;
        // The fault is armed only around the store and disarmed right after, so that reading the
        // records and counting the pages afterwards see no faults.
        faulty.Arm(idxtest::FailNth(hhs::FaultOp::kWrite, static_cast<std::uint64_t>(nth)));
        const IdxStatus st =
            IdxStoreKey(&f, kIntKey, &key, 1, big.data(), static_cast<std::int32_t>(big.size()));
        faulty.DisarmAll();
        // A store that succeeded joins the model. A failed one must leave the records exactly as
        // they were and leave every page it took in one place.
        if (st == IDX_OK) {
            model[key] = big;
        } else {
            ++failed;
        }
        EXPECT_TRUE(ReadAll(&f) == model);
        const treecheck::PageAccount account = treecheck::AccountPages(&f);
        EXPECT_TRUE(account.ok) << account.problem;
        IdxAbandonFile(&f);
    }
    // If no nth ever made the store fail, the loop checked nothing, so at least one failure is
    // required.
    EXPECT_GT(failed, 0) << "no change failed: the faults missed";
    IdxInitCache(defaultBlocks);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TransactionPages, ::testing::ValuesIn(kSetups),
                         testsupport::NameFromField<&TxnSetup::what>());

}  // namespace
