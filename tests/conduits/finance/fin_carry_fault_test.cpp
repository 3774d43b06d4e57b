// One failed file call of the balances record (what an upload that did not finish added to the
// balances, fin_balance_carry.h) in a posting sync that downloads the balances: each open, write,
// flush, rename and removal of the record, and each flush of its folder right after one, in turn.
// The sync that meets it says so naming the record; the next sync then leaves the balances a clean
// sync leaves in its place: those of one sync when the failed sync's upload did not reach its end
// (the next one finishes it), those of a second sync (the desktop's alone) when it did. Every
// transaction is posted once and marked.
#include <gtest/gtest.h>

#include <algorithm>

#include "fin_faulty_sync.h"
#include "readable_test_name.h"

namespace {

using hhs::Fault;
using hhs::FaultOp;

constexpr int kTransactions = 90;  // two batches in the first account, one in the second
constexpr char kRecord[] = "PMConduit.balances";

struct RecordCall {
    FaultOp op;
    std::uint64_t nth;  // among the calls of `op` on paths holding `under`
    std::string under;  // the record's name, or the user folder for its folder's flushes
    std::string what;   // names the call in a failure
};

class CarryFault : public fintest::FaultySync {
protected:
    void Fresh() { FaultySync::Fresh(3, kTransactions); }

    // Two clean syncs: the balances after each, and the calls of the first that touch the record.
    std::vector<RecordCall> MeasureCleanSyncs() {
        Fresh();
        hhs::FaultyFileSystem counting;
        counting.RecordNames(true);
        EXPECT_EQ(RunWith(counting), 0) << ::testing::PrintToString(Log());
        oneSync_ = Balances();
        EXPECT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        twoSyncs_ = Balances();
        EXPECT_NE(oneSync_, twoSyncs_);

        std::vector<RecordCall> calls;
        for (FaultOp op :
             {FaultOp::kOpen, FaultOp::kWrite, FaultOp::kFlush, FaultOp::kRename, FaultOp::kRemove})
            for (std::uint64_t n = 1; n <= counting.Calls(op, kRecord); ++n)
                calls.push_back(
                    {op, n, kRecord,
                     std::string(fintest::OpName(op)) + " " + std::to_string(n) + " of the record"});
        // The folder flushes that follow a call on the record (they count among the user folder's).
        const std::string user = env_.user();
        std::uint64_t flushes = 0;
        bool afterRecord = false;
        for (const hhs::FileEvent& e : counting.Log()) {
            if (e.path.rfind(user, 0) != 0) continue;
            const bool flush =
                e.kind == hhs::FileEventKind::kFlush || e.kind == hhs::FileEventKind::kFlushFolder;
            if (flush) ++flushes;
            if (e.kind == hhs::FileEventKind::kFlushFolder && afterRecord)
                calls.push_back({FaultOp::kFlush, flushes, user,
                                 "the folder flush after a call of the record (flush " +
                                     std::to_string(flushes) + " of the user folder)"});
            afterRecord =
                e.path.find(kRecord) != std::string::npos || e.target.find(kRecord) != std::string::npos;
        }
        return calls;
    }

    // The failed sync, then one clean sync: "" when nothing was harmed.
    std::string Trial(const RecordCall& call) {
        Fresh();
        long status = 0;
        std::vector<std::string> failedLog;
        {
            hhs::FaultyFileSystem faulty;
            faulty.Arm(Fault::FailNth(call.op, call.nth, ERROR_WRITE_FAULT).OnlyPaths(call.under));
            status = RunWith(faulty);
            failedLog = Log();
            if (faulty.FaultsHit() == 0) return call.what + ": the fault was not met";
        }
        std::string harm;
        const bool said = std::any_of(failedLog.begin(), failedLog.end(), [](const std::string& line) {
            return line.find(kRecord) != std::string::npos;
        });
        if (status != 0 && !said) harm += "the failed sync does not name the record; ";
        // An upload that reached its end leaves nothing to finish: the next sync is a second one.
        const bool finished = Harm(true, kTransactions).empty();
        if (Run() != 0) harm += "the next sync failed: " + ::testing::PrintToString(Log()) + "; ";
        const std::string& expected = finished ? twoSyncs_ : oneSync_;
        if (Balances() != expected)
            harm += "balances " + Balances() + " where a clean sync leaves " + expected + "; ";
        harm += Harm(true, kTransactions);
        if (harm.empty()) return harm;
        return call.what + ": " + harm + "\nthe failed sync: " + ::testing::PrintToString(failedLog);
    }

    std::string oneSync_, twoSyncs_;
};

TEST_F(CarryFault, OneFailedCallOfTheBalancesRecordLeavesTheNextSyncsBalancesRight) {
    const std::vector<RecordCall> calls = MeasureCleanSyncs();
    ASSERT_GE(calls.size(), 6u);
    for (const RecordCall& call : calls) EXPECT_EQ(Trial(call), "");
}

// The removal of the record fails after a finished upload: the sync says so, the record says the
// upload finished, and the next sync carries nothing over and removes it.
TEST_F(CarryFault, ARecordThatCouldNotBeRemovedSaysTheUploadFinished) {
    Fresh();
    {
        hhs::FaultyFileSystem faulty;
        faulty.Arm(Fault::FailNth(FaultOp::kRemove, 1, ERROR_ACCESS_DENIED).OnlyPaths(kRecord));
        EXPECT_NE(RunWith(faulty), 0);
    }
    const std::string record = env_.user() + "/" + kRecord;
    EXPECT_NE(std::find(Log().begin(), Log().end(),
                        "8|Unable to remove the balances record " + record +
                            " (access denied); it now says that the upload finished, so the next sync "
                            "carries nothing over and removes it"),
              Log().end())
        << ::testing::PrintToString(Log());
    EXPECT_EQ(Harm(true, kTransactions), "");
    EXPECT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Balances(), "1,000.00 / 0.00");
    EXPECT_FALSE(std::filesystem::exists(record));
}

}  // namespace
