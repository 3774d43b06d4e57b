// An upload killed for real once the handheld's change log holds the marks of several batches,
// then the handheld file written before the next sync (as the handheld side writes it: its
// modification number raised, a record added, a record edited, a record of the batch the killed
// sync had announced in its upload intent edited or removed), then clean syncs: every transaction
// is on the desktop exactly once, every edit the handheld side made is kept - a transaction edited
// after it was written goes up again as edited, as after a clean sync - and the balance counts
// what the export files hold. The cases of the intent's batch run for the QIF file, a new QIF file
// each sync and the posting session.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "change_log_read.h"
#include "fin_amount.h"
#include "fin_fixture.h"
#include "fin_upload_batch.h"
#include "upload_intent.h"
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
    // The last transaction of the batch the leftover intent names: its memo edited (with its
    // payee and amount when `amountToo`), or the record removed.
    enum class IntentBatch { kNone, kEdited, kRemoved } intentBatch = IntentBatch::kNone;
    bool amountToo = false;
    int format = 0;        // 0 QIF, 3 posting
    bool newFile = false;  // a new QIF file each sync
};

using Batch = HandheldWrite::IntentBatch;

HandheldWrite OfIntentBatch(std::string what, Batch batch, bool amountToo, int format, bool newFile) {
    HandheldWrite w{std::move(what)};
    w.intentBatch = batch;
    w.amountToo = amountToo;
    w.format = format;
    w.newFile = newFile;
    return w;
}

// A signed amount text of the QIF ("T-12.25") or the balance, in cents.
long long Cents(const std::string& text) {
    finance::Amount amount;
    if (!finance::ParseAmountCents(text.c_str(), amount)) return 0;
    return amount.negative ? -static_cast<long long>(amount.cents) : static_cast<long long>(amount.cents);
}

class FinanceLeftoverLog : public fintest::FinanceFolders,
                           public ::testing::WithParamInterface<HandheldWrite> {
protected:
    void Reset() {
        for (const fs::path& folder : {fs::path(env_.handheld()), fs::path(driveC_) / "PktMervane"}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        for (const auto& entry : fs::directory_iterator(env_.user())) fs::remove_all(entry.path());
        const HandheldWrite& w = GetParam();
        MakeKey(0x400 | fintest::FormatBits(w.format) | (w.newFile ? finance::kFlagNewFileEachTime : 0));
        fs::remove(DesktopData("posted.jnl"));
        PutDesktopData(
            {{"mervane.ini", "Version=99\n"}, {"accounts.txt", "Checking\tBank\t100.00\t12/01/2026\t\n"}});
        editedIndex_ = removedIndex_ = -1;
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

    std::vector<std::string> HostArgs(const char* host = SYNCHOST_PATH) const {
        return {host,          "--quiet",       "--wait",     "30",
                "--sync-root", env_.syncRoot(), "--handheld", env_.handheld(),
                "--conduit",   PM_CONDUIT_PATH, "--key",      fintest::kKey};
    }

    // Entries in the transaction database's change log.
    std::size_t LoggedChanges() const {
        const std::string log = testsupport::ReadFileText(LogPath());
        return Count(log, "HHSE");
    }

    // A fresh start whose sync kills itself with its conduit at the first sync call it makes once
    // the change log holds `changes` entries (the kill point of synchost_kill_point); false when
    // the sync ended before. What it left is taken down for the model of the outcome.
    bool FreshSyncKilledAt(std::size_t changes) {
        Reset();
        const bool killed =
            testsupport::RunProgramToKillPoint(HostArgs(SYNCHOST_KILL_POINT_PATH), LogPath(), changes,
                                               {"HHS_PRESENTER=scripted", "ASAN_OPTIONS=detect_leaks=0"})
                .killed;
        if (killed) TakeDownWhatTheKillLeft();
        return killed;
    }

    std::string IntentPath() const { return env_.user() + "/PMConduit.intent"; }

    // The part of what is on the desktop that the next sync takes back: of a QIF batch the
    // leftover intent names that had not wholly reached its file, what of it did; of the posting
    // journal, a record cut off part way at its end.
    std::string TakenBackByTheNextSync() const {
        const std::string output = Output();
        if (GetParam().format == 3) {
            const std::string recordEnd = "\r\n\r\n";  // the journal is a text file
            const std::size_t whole = output.rfind(recordEnd);
            return output.substr(whole == std::string::npos ? 0 : whole + recordEnd.size());
        }
        conduit::UploadIntent intent;
        if (conduit::ReadUploadIntent(IntentPath(), intent, nullptr) != conduit::IntentStatus::kFound)
            return {};
        const std::string file = testsupport::ReadFileText(intent.target);
        return file.size() > intent.start && file.size() < intent.end ? file.substr(intent.start) : "";
    }

    // What the killed sync left, before the handheld side writes: which transactions stay on the
    // desktop for good, and which of them the change log holds a mark of.
    void TakeDownWhatTheKillLeft() {
        hhs::pdb::Database db;
        ASSERT_TRUE(ReadDatabase("MervaneTransactions", db));
        const bool posting = GetParam().format == 3;
        const std::string output = Output(), takenBack = TakenBackByTheNextSync();
        const std::string log = testsupport::ReadFileText(LogPath());
        std::set<std::uint32_t> marked;
        for (const auto& entry :
             hhs::pdb::ReadChangeLog({reinterpret_cast<const std::uint8_t*>(log.data()), log.size()}).entries)
            if (entry.change.kind == hhs::pdb::ChangeKind::kRecordWritten)
                marked.insert(entry.change.recordId);
        ASSERT_EQ(db.records.size(), static_cast<std::size_t>(kTransactions));
        kept_.assign(kTransactions, false);
        marked_.assign(kTransactions, false);
        for (int i = 0; i < kTransactions; ++i) {
            kept_[i] = Written(output, posting, Memo(i)) == 1 && Written(takenBack, posting, Memo(i)) == 0;
            marked_[i] = marked.count(db.records[static_cast<std::size_t>(i)].uniqueId) != 0;
        }
    }

    int CleanSync() {
        return testsupport::RunProgramKilledAfter(HostArgs(), std::chrono::microseconds(-1),
                                                  {"HHS_PRESENTER=scripted", "ASAN_OPTIONS=detect_leaks=0"})
            .exitStatus;
    }

    // The index of the last transaction of the leftover intent's batch in `db`, -1 when there is
    // no intent with records.
    int LastOfIntentBatch(const hhs::pdb::Database& db) const {
        conduit::UploadIntent intent;
        if (conduit::ReadUploadIntent(IntentPath(), intent, nullptr) != conduit::IntentStatus::kFound ||
            intent.records.empty())
            return -1;
        for (std::size_t i = 0; i < db.records.size(); ++i)
            if (db.records[i].uniqueId == intent.records.back().id) return static_cast<int>(i);
        return -1;
    }

    // The handheld side writes its file (without the log, which it knows nothing of). False when
    // there was no intent whose batch it could change.
    bool WriteOnTheHandheld(const HandheldWrite& w) {
        if (w.damageLog) {
            std::string log = testsupport::ReadFileText(LogPath());
            log[log.size() / 2] ^= 0x04;
            testsupport::WriteFileText(LogPath(), log);
        }
        if (!w.touched) return true;
        hhs::pdb::Database db;
        EXPECT_TRUE(ReadDatabase("MervaneTransactions", db));
        int edited = w.edited;
        if (w.intentBatch != Batch::kNone) {
            const int last = LastOfIntentBatch(db);
            if (last < 0) return false;
            (w.intentBatch == Batch::kEdited ? editedIndex_ : removedIndex_) = last;
            // The batch is written in order: its last transaction on the desktop, all of it is.
            reachedDesktop_ = kept_[static_cast<std::size_t>(last)];
            if (w.intentBatch == Batch::kEdited) edited = last;
        }
        if (edited >= 0) {
            hhs::pdb::Record& r = db.records[static_cast<std::size_t>(edited)];
            finance::FinanceRecord record;
            EXPECT_TRUE(finance::UnpackFinanceRecord(r.data.data(), r.data.size(), record));
            record.memo = Edited(edited);
            if (w.amountToo) {
                record.payee += " edited";
                record.amount = "77.77";
            }
            record.flags |= finance::kFlagNotUploaded;
            r.data = finance::PackFinanceRecord(record);
            r.attributes |= SYNC_REC_DIRTY;
        }
        if (removedIndex_ >= 0) db.records.erase(db.records.begin() + removedIndex_);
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
        return true;
    }

    std::string Output() const { return UploadedText(GetParam().format == 3); }

    // The balance the QIF text gives the account: its opening balance and every amount in it.
    static long long BalanceOfQif(const std::string& qif) {
        long long cents = Cents("100.00");
        for (std::size_t at = 0; (at = qif.find("\nT", at)) != std::string::npos; ++at)
            cents += Cents(qif.substr(at + 2, qif.find('\r', at) - at - 2));
        return cents;
    }

    // What is wrong after the clean syncs ("" when nothing is).
    std::string Harm(const HandheldWrite& w) const {
        const std::string output = Output();
        const bool posting = w.format == 3;
        auto once = [&](const std::string& memo) { return Written(output, posting, memo); };
        int twice = 0, missing = 0;
        std::string harm;
        const int edited = EditedIndex(w);
        for (int i = 0; i < kTransactions; ++i) {
            // A transaction the handheld side edited or removed is there as the killed sync had
            // written it for good, or not at all (an edit sends it again, edited); every other
            // transaction is there once.
            const bool changed = i == edited || i == removedIndex_;
            const std::size_t expected = !changed || kept_[static_cast<std::size_t>(i)] ? 1 : 0;
            twice += once(Memo(i)) > expected ? 1 : 0;
            missing += once(Memo(i)) < expected ? 1 : 0;
        }
        if (edited >= 0 && once(Edited(edited)) != 1)
            harm += "the edited transaction is there " + std::to_string(once(Edited(edited))) + " times; ";
        // A change lost with a damaged part of the log may be a block that held the balance (the
        // line says a change was lost), so the balance is checked where the log is whole.
        if (!posting && !w.damageLog && Cents(EntryText(1, finance::kEntryBalance)) != BalanceOfQif(output))
            harm += "the balance " + EntryText(1, finance::kEntryBalance) +
                    " is not what the export files hold (" + std::to_string(BalanceOfQif(output)) +
                    " cents); ";
        if (w.added && once(kAddedMemo) != 1) harm += "the added transaction is not there once; ";
        // One entry of the log is lost with the damaged part: at most its mark, so at most that
        // transaction goes up again (and the line says changes were lost).
        if (twice > (w.damageLog ? 1 : 0)) harm += std::to_string(twice) + " written twice; ";
        if (missing) harm += std::to_string(missing) + " missing; ";
        const auto stored = Transactions();
        int unmarked = 0;
        for (const auto& t : stored) unmarked += t.NotUploaded() ? 1 : 0;
        if (unmarked) harm += std::to_string(unmarked) + " not marked; ";
        if (stored.size() !=
            static_cast<std::size_t>(kTransactions + (w.added ? 1 : 0) - (removedIndex_ >= 0 ? 1 : 0)))
            harm += "handheld records lost; ";
        if (edited >= 0 && static_cast<std::size_t>(edited) < stored.size() &&
            stored[static_cast<std::size_t>(edited)].record.memo != Edited(edited))
            harm += "the handheld's edit is lost; ";
        if (!posting && EmptyExportFiles()) harm += "empty export files left; ";
        if (fs::exists(LogPath())) harm += "change log left; ";
        if (fs::exists(env_.user() + "/PMConduit.intent")) harm += "intent left; ";
        return harm;
    }

    // The transaction the handheld side edited in this trial (-1: none).
    int EditedIndex(const HandheldWrite& w) const {
        return w.intentBatch == Batch::kEdited ? editedIndex_ : w.edited;
    }

    // Whether the leftover change log held a mark of the transaction the handheld side edited or
    // removed: the next sync says that mark was not applied.
    bool ChangedMarkLogged(const HandheldWrite& w) const {
        const int changed = EditedIndex(w) >= 0 ? EditedIndex(w) : removedIndex_;
        return changed >= 0 && marked_[static_cast<std::size_t>(changed)];
    }

    // How often `memo` is on the desktop in `output`.
    static std::size_t Written(const std::string& output, bool posting, const std::string& memo) {
        return Count(output, posting ? "MainMemo=" + memo + "<*>" : "M" + memo + "\r\n");
    }

    int editedIndex_ = -1, removedIndex_ = -1;  // of the intent's batch, in this trial
    bool reachedDesktop_ = false;               // that batch had reached the desktop at the kill
    // By transaction, what the kill left: it stays on the desktop for good; its mark is logged.
    std::vector<bool> kept_, marked_;
};

TEST_P(FinanceLeftoverLog, EveryTransactionOnceAndEveryHandheldEditKept) {
    const HandheldWrite& w = GetParam();
    const std::size_t batch = finance::kUploadBatchSize;
    int reachedTrials = 0;
    // Kills inside the third to sixth batch's marks, early and late in each.
    for (const std::size_t changes : {3 * batch + 1, 4 * batch + batch / 2, 5 * batch + batch - 2}) {
        SCOPED_TRACE("killed at " + std::to_string(changes) + " logged changes");
        ASSERT_TRUE(FreshSyncKilledAt(changes));
        ASSERT_GE(LoggedChanges(), changes);
        if (!WriteOnTheHandheld(w)) {
            ADD_FAILURE() << "the killed sync left no upload intent whose batch could be changed";
            continue;
        }
        int status = -1;
        for (int run = 0; run < kMaxCleanSyncs && status != 0; ++run) status = CleanSync();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Harm(w), "");
        // A transaction marked and edited or removed since keeps the handheld's change, and the
        // line says its mark was not applied.
        const std::string log = testsupport::ReadFileText(env_.user() + "/HotSync.log");
        const std::size_t overtaken = Count(
            log, "handheld database 'MervaneTransactions' (file 'MervaneTransactions.pdb'): 1 to records");
        if (!w.damageLog) {
            EXPECT_EQ(overtaken, ChangedMarkLogged(w) ? 1u : 0u) << log;
        }
        EXPECT_EQ(Count(log, "1 in damaged parts of its change log"), w.damageLog ? 1u : 0u) << log;
        // When the intent's batch had reached the desktop, the settled upload says what became of
        // the transaction the handheld side changed or removed; otherwise it has nothing to say.
        if (w.intentBatch != Batch::kNone) {
            const std::string said = w.intentBatch == Batch::kEdited
                                         ? "1 changed on the handheld since, which goes up again as changed"
                                         : "1 removed from the handheld since";
            const std::size_t lines = reachedDesktop_ ? 1 : 0;
            EXPECT_EQ(Count(log, std::string("The upload the last sync left unfinished had ") +
                                     (w.format == 3 ? "posted " : "written ")),
                      lines)
                << log;
            EXPECT_EQ(Count(log, said), lines) << log;
            reachedTrials += reachedDesktop_ ? 1 : 0;
        }
    }
    if (w.intentBatch != Batch::kNone) {
        EXPECT_GT(reachedTrials, 0) << "no kill came after the intent's batch had reached the desktop";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FinanceLeftoverLog,
    ::testing::Values(
        HandheldWrite{"untouched", -1, false, false},
        HandheldWrite{"modification number raised", -1, false, true},
        HandheldWrite{"a record added", -1, true, true},
        HandheldWrite{"an unrelated record edited", kTransactions - 1, false, true},
        HandheldWrite{"a posted record edited", 0, false, true},
        HandheldWrite{"change log damaged in its middle", -1, false, false, true},
        OfIntentBatch("QIF file, a record of the intent's batch edited", Batch::kEdited, false, 0, false),
        OfIntentBatch("QIF file, a record of the intent's batch edited with its amount", Batch::kEdited, true,
                      0, false),
        OfIntentBatch("QIF file, a record of the intent's batch removed", Batch::kRemoved, false, 0, false),
        OfIntentBatch("new QIF file each sync, a record of the intent's batch edited with its amount",
                      Batch::kEdited, true, 0, true),
        OfIntentBatch("new QIF file each sync, a record of the intent's batch removed", Batch::kRemoved,
                      false, 0, true),
        OfIntentBatch("posting, a record of the intent's batch edited with its amount", Batch::kEdited, true,
                      3, false),
        OfIntentBatch("posting, a record of the intent's batch removed", Batch::kRemoved, false, 3, false)),
    testsupport::NameFromField<&HandheldWrite::what>());

}  // namespace
