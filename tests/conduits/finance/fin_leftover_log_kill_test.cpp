// A QIF upload killed for real once the handheld's change log holds the marks of several batches,
// then the handheld file written before the next sync (as the handheld side writes it: its
// modification number raised, a record added, a record edited), then clean syncs: every
// transaction is in the QIF exactly once, and every edit the handheld side made is kept - a
// transaction edited after it was posted goes up again as edited, as after a clean sync.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "fin_fixture.h"
#include "fin_upload_batch.h"
#include "process_kill.h"
#include "readable_test_name.h"

namespace {

using fintest::Transaction;
namespace fs = std::filesystem;

constexpr int kTransactions = 10 * static_cast<int>(finance::kUploadBatchSize);
constexpr int kMaxCleanSyncs = 4;
const std::string kAddedMemo = "added-on-the-handheld";

std::string Memo(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "leftover-memo-%04d", i);
    return text;
}

std::string Edited(int i) {
    return Memo(i) + "-edited";
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What the handheld side does to its file between the killed sync and the next one.
struct HandheldWrite {
    std::string what;
    int edited = -1;      // the transaction whose memo it edits (-1: none)
    bool added = false;   // it adds a transaction
    bool touched = true;  // it writes the file at all
    // Not the handheld side: a byte of the change log flipped in its middle (one mark lost).
    bool damageLog = false;
};

class FinanceLeftoverLog : public fintest::FinanceFolders,
                           public ::testing::WithParamInterface<HandheldWrite> {
protected:
    void Reset() {
        for (const fs::path& folder : {fs::path(env_.handheld()), fs::path(driveC_) / "PktMervane"}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        for (const auto& entry : fs::directory_iterator(env_.user())) fs::remove_all(entry.path());
        MakeKey(0x400 | fintest::FormatBits(0));
        std::vector<Transaction> transactions;
        for (int i = 0; i < kTransactions; ++i) {
            Transaction t;
            t.account = 1;
            t.amount = std::to_string(1 + i % 40) + ".25";
            t.payee = "Payee " + std::to_string(i % 9);
            t.memo = Memo(i);
            transactions.push_back(t);
        }
        PutHandheld({{1, "Checking", 0, "100.00"}}, transactions);
    }

    std::string LogPath() const { return env_.handheld() + "/.MervaneTransactions.pdb.changes"; }

    std::vector<std::string> HostArgs() const {
        return {SYNCHOST_PATH, "--quiet",       "--wait",     "30",
                "--sync-root", env_.syncRoot(), "--handheld", env_.handheld(),
                "--conduit",   PM_CONDUIT_PATH, "--key",      fintest::kKey};
    }

    // Entries in the transaction database's change log.
    std::size_t LoggedChanges() const {
        const std::string log = testsupport::ReadFileText(LogPath());
        return Count(log, "HHSE");
    }

    // Runs the host and SIGKILLs it with its conduit once the change log holds `changes` entries;
    // false when the sync ended or moved past that point first.
    bool SyncKilledAt(std::size_t changes) {
        const std::vector<std::string> argv = HostArgs();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            testsupport::detail::RedirectStandardStreams({});
            ::putenv(const_cast<char*>("HHS_PRESENTER=scripted"));
            ::putenv(const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"));
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        bool killed = false;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            if (LoggedChanges() >= changes) {
                // Stopped first, so that what is counted is what the kill leaves: on a loaded
                // machine the sync can fold its log between the count and the kill.
                ::kill(-pid, SIGSTOP);
                killed = LoggedChanges() >= changes;
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            ::usleep(100);
        }
        testsupport::detail::EndGroup(pid);
        return killed;
    }

    // A fresh start killed with at least `changes` entries in the log; the kill point is tried
    // again when the sync ran past it before it could be stopped.
    bool FreshSyncKilledAt(std::size_t changes) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            Reset();
            if (SyncKilledAt(changes)) return true;
        }
        return false;
    }

    int CleanSync() {
        return testsupport::RunProgramKilledAfter(HostArgs(), std::chrono::microseconds(-1),
                                                  {"HHS_PRESENTER=scripted", "ASAN_OPTIONS=detect_leaks=0"})
            .exitStatus;
    }

    // The handheld side writes its file (without the log, which it knows nothing of).
    void WriteOnTheHandheld(const HandheldWrite& w) {
        if (w.damageLog) {
            std::string log = testsupport::ReadFileText(LogPath());
            log[log.size() / 2] ^= 0x04;
            testsupport::WriteFileText(LogPath(), log);
        }
        if (!w.touched) return;
        hhs::pdb::Database db;
        ASSERT_TRUE(ReadDatabase("MervaneTransactions", db));
        if (w.edited >= 0) {
            hhs::pdb::Record& r = db.records[static_cast<std::size_t>(w.edited)];
            finance::FinanceRecord record;
            ASSERT_TRUE(finance::UnpackFinanceRecord(r.data.data(), r.data.size(), record));
            record.memo = Edited(w.edited);
            record.flags |= finance::kFlagNotUploaded;
            r.data = finance::PackFinanceRecord(record);
            r.attributes |= SYNC_REC_DIRTY;
        }
        if (w.added) {
            Transaction t;
            t.account = 1;
            t.memo = kAddedMemo;
            hhs::pdb::Record r;
            r.category = 1;
            r.attributes = SYNC_REC_DIRTY;
            r.uniqueId = db.uniqueIdSeed++;
            r.data = finance::PackFinanceRecord(fintest::ToRecord(t));
            db.records.push_back(r);
        }
        db.modificationNumber += 1;
        WriteDatabase(db);
    }

    // What is wrong after the clean syncs ("" when nothing is).
    std::string Harm(const HandheldWrite& w) const {
        const std::string qif = testsupport::ReadFileText(Export("transactions.QIF"));
        auto once = [&](const std::string& memo) { return Count(qif, "M" + memo + "\r\n"); };
        int twice = 0, missing = 0;
        std::string harm;
        for (int i = 0; i < kTransactions; ++i) {
            // An edit before the transaction was posted replaces it; one after posts it again.
            const bool postedBeforeEdit = i != w.edited || i < static_cast<int>(finance::kUploadBatchSize);
            const std::size_t expected = postedBeforeEdit ? 1 : 0;
            twice += once(Memo(i)) > expected ? 1 : 0;
            missing += once(Memo(i)) < expected ? 1 : 0;
        }
        if (w.edited >= 0 && once(Edited(w.edited)) != 1)
            harm += "the edited transaction is there " + std::to_string(once(Edited(w.edited))) + " times; ";
        if (w.added && once(kAddedMemo) != 1) harm += "the added transaction is not there once; ";
        // One entry of the log is lost with the damaged part: at most its mark, so at most that
        // transaction goes up again (and the line says changes were lost).
        if (twice > (w.damageLog ? 1 : 0)) harm += std::to_string(twice) + " written twice; ";
        if (missing) harm += std::to_string(missing) + " missing; ";
        const auto stored = Transactions();
        int unmarked = 0;
        for (const auto& t : stored) unmarked += t.NotUploaded() ? 1 : 0;
        if (unmarked) harm += std::to_string(unmarked) + " not marked; ";
        if (stored.size() != static_cast<std::size_t>(kTransactions + (w.added ? 1 : 0)))
            harm += "handheld records lost; ";
        if (w.edited >= 0 && static_cast<std::size_t>(w.edited) < stored.size() &&
            stored[static_cast<std::size_t>(w.edited)].record.memo != Edited(w.edited))
            harm += "the handheld's edit is lost; ";
        if (fs::exists(LogPath())) harm += "change log left; ";
        if (fs::exists(env_.user() + "/PMConduit.intent")) harm += "intent left; ";
        return harm;
    }
};

TEST_P(FinanceLeftoverLog, EveryTransactionOnceAndEveryHandheldEditKept) {
    const HandheldWrite& w = GetParam();
    const std::size_t batch = finance::kUploadBatchSize;
    // Kills inside the third to sixth batch's marks, early and late in each.
    for (const std::size_t changes : {3 * batch + 1, 4 * batch + batch / 2, 5 * batch + batch - 2}) {
        SCOPED_TRACE("killed at " + std::to_string(changes) + " logged changes");
        ASSERT_TRUE(FreshSyncKilledAt(changes));
        ASSERT_GE(LoggedChanges(), changes);
        WriteOnTheHandheld(w);
        int status = -1;
        for (int run = 0; run < kMaxCleanSyncs && status != 0; ++run) status = CleanSync();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Harm(w), "");
        // A posted transaction edited since keeps its edit, and the line says its mark was not applied.
        const std::string log = testsupport::ReadFileText(env_.user() + "/HotSync.log");
        const std::size_t overtaken = Count(
            log, "handheld database 'MervaneTransactions' (file 'MervaneTransactions.pdb'): 1 to records");
        if (!w.damageLog) {
            EXPECT_EQ(overtaken, w.edited == 0 ? 1u : 0u) << log;
        }
        EXPECT_EQ(Count(log, "1 in damaged parts of its change log"), w.damageLog ? 1u : 0u) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FinanceLeftoverLog,
    ::testing::Values(HandheldWrite{"untouched", -1, false, false},
                      HandheldWrite{"modification number raised", -1, false, true},
                      HandheldWrite{"a record added", -1, true, true},
                      HandheldWrite{"an unrelated record edited", kTransactions - 1, false, true},
                      HandheldWrite{"a posted record edited", 0, false, true},
                      HandheldWrite{"change log damaged in its middle", -1, false, false, true}),
    testsupport::NameFromField<&HandheldWrite::what>());

}  // namespace
