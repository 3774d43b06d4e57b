// The full account download removes an account the desktop no longer has and moves its
// transactions to "Unfiled" before a new desktop account takes the freed index. One read or write
// of that move failing - the sync layer refusing it, or the handheld folder full as the move's
// change is logged - stops the sync with a line naming the handheld file and the cause, before the
// block with the new accounts is stored or anything is posted; the next sync finishes the move, so
// no transaction is posted under the account that took the index.
#include <gtest/gtest.h>

#include <algorithm>

#include "faulty_file_system.h"
#include "fin_inprocess_run.h"
#include "readable_test_name.h"
#include "sync_testing.h"

namespace {

using fintest::FormatBits;
using fintest::Transaction;
namespace hs = hhs::sync;

constexpr DWORD kFlags = 0x10 | 0x400 | FormatBits(3);  // download accounts, upload by posting

struct MoveFault {
    std::string what;
    hs::testing::SyncCall call;  // failed through the sync layer; kCount_ = the handheld folder full
    int nth;                     // the call of the move that fails (the folder: its write)
    long error;
    std::string cause;  // the line's "could not be <cause> (error <n>: <text>)"
};

class DownloadMove : public fintest::InProcessFinance, public ::testing::WithParamInterface<MoveFault> {
protected:
    void SetUp() override {
        InProcessFinance::SetUp();
        MakeKey(kFlags);
        PutDesktopData(
            {{"mervane.ini", "Version=99\n"},
             {"accounts.txt", "Checking\tBank\t1,000.00\t12/01/2026\t\nHoliday Fund\tBank\t600.00\t\t\n"}});
        auto tx = [](int account, const char* payee, const char* amount, int kind) {
            Transaction t;
            t.account = account;
            t.payee = payee;
            t.memo = std::string("memo of ") + payee;
            t.amount = amount;
            t.kind = kind;
            return t;
        };
        PutHandheld({{1, "Checking", 0, "1,000.00"}, {2, "Savings", 0, "250.00"}},
                    {tx(2, "Interest", "5.00", 1), tx(1, "Rent", "300.00", 0), tx(2, "Fee", "1.00", 0),
                     tx(2, "Transfer", "20.00", 0)});
    }
    void TearDown() override {
        hs::UseFileSystem(nullptr);
        InProcessFinance::TearDown();
    }

    long RunWithFault() {
        const MoveFault& f = GetParam();
        if (f.call != hs::testing::SyncCall::kCount_) {
            hs::testing::FailCall(f.call, f.nth, f.error, "MervaneTransactions");
            return Run();
        }
        // The move's first change is the first write of the transaction database's change log.
        hhs::FaultyFileSystem faulty;
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, f.nth, ERROR_DISK_FULL)
                       .OnlyPaths(".MervaneTransactions.pdb.changes"));
        hhs::ScopedFileSystem use(faulty);
        hs::UseFileSystem(&faulty);
        const long result = Run();
        hs::UseFileSystem(nullptr);
        return result;
    }

    std::string Journal() const { return UploadedText(true); }
};

TEST_P(DownloadMove, AFailedReadOrWriteStopsTheSyncAndTheNextOneFinishesTheMove) {
    const MoveFault& f = GetParam();
    EXPECT_NE(RunWithFault(), 0);
    const std::string line =
        "11|Unable to move the transactions of the accounts removed on the desktop to "
        "\"Unfiled\": the handheld file 'MervaneTransactions.pdb' could not be " +
        f.cause +
        "; the accounts on the handheld were left as they were, and the next sync "
        "finishes the move";
    const std::vector<std::string> failed = Log();
    EXPECT_NE(std::find(failed.begin(), failed.end(), line), failed.end())
        << ::testing::PrintToString(failed);
    EXPECT_NE(std::find(failed.begin(), failed.end(), "11|Unable to download accounts to handheld"),
              failed.end());
    // Nothing relies on the move yet: the handheld keeps its accounts, nothing is posted.
    EXPECT_EQ(CategoryName(2), "Savings");
    EXPECT_EQ(EntryText(2, finance::kEntryBalance), "250.00");
    EXPECT_EQ(Journal(), "");
    EXPECT_EQ(Flags(), kFlags);

    hs::testing::ResetFaults();
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(CategoryName(2), "Holiday Fund");
    EXPECT_EQ(EntryText(2, finance::kEntryBalance), "600.00");
    for (const auto& t : Transactions())
        EXPECT_EQ(t.category, t.record.payee == "Rent" ? 1 : 0) << t.record.payee;
    const std::string journal = Journal();
    EXPECT_EQ(fintest::CountOf(journal, "AcctName=Holiday Fund"), 0u) << journal;
    for (const char* payee : {"Interest", "Fee", "Transfer"})
        EXPECT_EQ(fintest::CountOf(journal, std::string("AcctName=Unfiled<*>\r\nTxType=") +
                                                (payee == std::string("Interest") ? "DEP" : "PMT") +
                                                "<*>\r\nPayee=" + payee + "<*>"),
                  1u)
            << payee << "\n"
            << journal;
    EXPECT_EQ(UploadHarm(true, {"memo of Interest", "memo of Rent", "memo of Fee", "memo of Transfer"}), "");
}

using Call = hs::testing::SyncCall;
constexpr long kIo = SYNC_ERR_FILE_IO;

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadMove,
    ::testing::Values(MoveFault{"first read", Call::kReadRecordByIndex, 1, kIo,
                                "read (error 16392: database file could not be read or written)"},
                      MoveFault{"read after a move", Call::kReadRecordByIndex, 2, kIo,
                                "read (error 16392: database file could not be read or written)"},
                      MoveFault{"last read", Call::kReadRecordByIndex, 4, kIo,
                                "read (error 16392: database file could not be read or written)"},
                      MoveFault{"first move", Call::kWriteRecord, 1, kIo,
                                "written (error 16392: database file could not be read or written)"},
                      MoveFault{"last move", Call::kWriteRecord, 3, SYNC_ERR_DISK_FULL,
                                "written (error 16402: the handheld folder is full)"},
                      MoveFault{"the change log of the second move with no room", Call::kCount_, 2, 0,
                                "written (error 16402: the handheld folder is full)"}),
    testsupport::NameFromField<&MoveFault::what>());

}  // namespace
