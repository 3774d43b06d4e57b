// Exactly once across a sync cut off in the middle of a batch: the upload intent such a sync
// leaves, with the export file or the posting journal as it left them, is resolved by the next
// sync before anything else, so every transaction is on the desktop once and marked once, and
// the account's balance counts each of them once. A damaged intent stops the upload.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "conduit_interface.h"
#include "faulty_file_system.h"
#include "fin_fixture.h"
#include "fin_inprocess_run.h"
#include "fin_intent_checks.h"
#include "fin_posting.h"
#include "fin_qif.h"
#include "fin_target.h"
#include "fin_upload_batch.h"
#include "readable_test_name.h"
#include "sync_testing.h"
#include "text_file.h"
#include "upload_intent.h"
#include "upload_intent_v1.h"

namespace {

using fintest::Account;
using fintest::FormatBits;
using fintest::Transaction;

constexpr DWORD kUpload = 0x400;
constexpr std::uint32_t kFirstId = 0x100;  // the fixture numbers the records from here
const std::vector<Account> kAccounts = {{1, "A", 0, "10.00"}};

std::vector<Transaction> FiveTransactions() {
    std::vector<Transaction> out;
    for (int i = 0; i < 5; ++i) {
        Transaction t;
        t.account = 1;
        t.payee = "payee" + std::to_string(i);
        t.memo = "memo" + std::to_string(i);
        t.amount = "1.00";
        out.push_back(t);
    }
    return out;
}

std::string CrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The posting record of the i-th of FiveTransactions().
std::string PostText(std::size_t i) {
    std::string record;
    EXPECT_EQ(finance::BuildPostingRecord(finance::PostingHeader("A"),
                                          fintest::ToRecord(FiveTransactions()[i]), 0, record),
              finance::PostingBuild::kReady);
    return record;
}

class ExactlyOnce : public fintest::InProcessFinance {
protected:
    std::string IntentPath() const { return env_.user() + "/PMConduit.intent"; }
    // The posting cookie of the run, the target of a posting batch's intent.
    static std::string Cookie() {
        char cookie[finance::kCookiePathSize];
        finance::BuildCookiePath(cookie);
        return cookie;
    }
    // The intent of a batch of the first `count` of FiveTransactions() as the conduit keeps it:
    // each record as written (its account and bytes), the amount it adds, and the check of the
    // bytes `batch` it was to write to a file.
    static conduit::UploadIntent Intent(std::uint16_t kind, const std::string& target, std::uint64_t start,
                                        std::uint64_t end, std::size_t count, const std::string& batch = {}) {
        conduit::UploadIntent intent;
        intent.kind = kind;
        intent.target = target;
        intent.start = start;
        intent.end = end;
        intent.batchCheck = conduit::BatchCheck(batch.data(), batch.size());
        intent.bytes = batch;
        intent.mark = "1 1000 0";  // account 1, 10.00 before the batch
        const std::vector<Transaction> transactions = FiveTransactions();
        for (std::size_t i = 0; i < count; ++i) {
            const std::vector<BYTE> data = finance::PackFinanceRecord(fintest::ToRecord(transactions[i]));
            conduit::IntentRecord record;
            if (kind == finance::kIntentPostingJournal)
                record.desktopCheck = finance::PostingRecordCheck(PostText(i));
            record.id = kFirstId + static_cast<std::uint32_t>(i);
            record.checksum = conduit::IntentRecordChecksum(1, data.data(), data.size());
            record.value = -100;  // a payment of 1.00
            record.flags = 0x02;  // a payment
            intent.records.push_back(record);
        }
        return intent;
    }
    void PutIntent(std::uint16_t kind, const std::string& target, std::uint64_t start, std::uint64_t end,
                   std::size_t count, const std::string& batch = {}) {
        std::string error;
        ASSERT_TRUE(
            conduit::WriteUploadIntent(IntentPath(), Intent(kind, target, start, end, count, batch), &error))
            << error;
    }
    // The handheld with the first `marked` transactions already marked uploaded.
    void PutTransactions(std::size_t marked) {
        std::vector<Transaction> transactions = FiveTransactions();
        for (std::size_t i = 0; i < marked; ++i) transactions[i].uploaded = true;
        PutHandheld(kAccounts, transactions);
    }
    void ExpectEachOnceAndMarked(const std::string& output, const std::string& memoPrefix) {
        for (const auto& t : Transactions()) {
            EXPECT_FALSE(t.NotUploaded()) << t.record.memo;
            EXPECT_EQ(Count(output, memoPrefix + t.record.memo + "\r\n"), 1u) << t.record.memo << "\n"
                                                                              << output;
        }
        EXPECT_EQ(EntryText(1, finance::kEntryBalance), "5.00");  // 10.00 less five payments of 1.00
        EXPECT_FALSE(std::filesystem::exists(IntentPath()));
    }
};

// The batch of the first three transactions as the cut-off sync wrote it to the QIF file.
std::string FirstBatchText() {
    const std::vector<BYTE> block = fintest::AppInfoOf(kAccounts);
    std::string text = fintest::QifHeaderText(1, finance::AccountEntry(block.data(), 1), block.data());
    const std::vector<Transaction> transactions = FiveTransactions();
    for (int i = 0; i < 3; ++i) text += fintest::QifTransactionText(fintest::ToRecord(transactions[i]), 0);
    return CrLf(text);
}

// What an earlier sync left in the file.
std::string EarlierSyncText() {
    const std::vector<BYTE> block = fintest::AppInfoOf(kAccounts);
    Transaction earlier;
    earlier.account = 1;
    earlier.payee = "earlier";
    return CrLf(fintest::QifHeaderText(1, finance::AccountEntry(block.data(), 1), block.data()) +
                fintest::QifTransactionText(fintest::ToRecord(earlier), 0));
}

struct FileCutCase {
    std::string what;
    std::size_t written;   // bytes of the batch in the file (npos: all of it)
    std::size_t marked;    // transactions the cut-off sync marked before it ended
    bool newFile = false;  // a new file each sync: the cut-off upload made the file itself
    // The bytes of the batch from here on (up to `written`) lost to a power cut: they read as
    // zeros, the file's length kept (npos: none).
    std::size_t lostFrom = std::string::npos;
};

class FileIntent : public ExactlyOnce, public ::testing::WithParamInterface<FileCutCase> {};

TEST_P(FileIntent, NextSyncKeepsOrCutsTheBatchAndWritesEachTransactionOnce) {
    const FileCutCase& c = GetParam();
    MakeKey(kUpload | FormatBits(0) | (c.newFile ? finance::kFlagNewFileEachTime : 0));
    PutTransactions(c.marked);
    const std::string batch = FirstBatchText();
    const std::string prior = c.newFile ? std::string() : EarlierSyncText();
    std::string reached = batch.substr(0, c.written);
    if (c.lostFrom < reached.size())
        std::fill(reached.begin() + static_cast<long>(c.lostFrom),
                  reached.begin() + static_cast<long>(std::min(reached.size(), c.lostFrom + 512)), '\0');
    testsupport::WriteFileText(Export("transactions.QIF"), prior + reached);
    PutIntent(c.newFile ? finance::kIntentNewExportFile : finance::kIntentExportFile,
              Export("transactions.QIF"), prior.size(), prior.size() + batch.size(), 3, batch);

    ASSERT_EQ(Run(), 0);
    // What the export files hold, in the order they were made; none of them is empty.
    std::string output;
    for (const char* name : {"transactions.QIF", "transactions1.QIF", "transactions2.QIF"}) {
        if (!std::filesystem::exists(Export(name))) continue;
        const std::string text = testsupport::ReadFileText(Export(name));
        EXPECT_FALSE(text.empty()) << name << " is left empty";
        output += text;
    }
    EXPECT_EQ(output.substr(0, prior.size()), prior);
    EXPECT_EQ(output.find('\0'), std::string::npos) << "a torn batch is left in the file";
    ExpectEachOnceAndMarked(output, "M");
    std::vector<std::string> expected = {"19|Beginning PocketMervane Sync"};
    const bool whole = c.written == std::string::npos && c.lostFrom == std::string::npos;
    if (c.written != 0 && !whole)
        expected.push_back("-1|The upload the last sync left unfinished had not reached " +
                           Export("transactions.QIF") + " whole: the file was cut back to the " +
                           std::to_string(prior.size()) +
                           " bytes it held before, and the 3 transactions of that batch go up again");
    expected.push_back("20|Ending PocketMervane Sync");
    EXPECT_EQ(Log(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileIntent,
    ::testing::Values(
        FileCutCase{"nothing of the batch written", 0, 0}, FileCutCase{"the header only", 60, 0},
        FileCutCase{"cut inside the second item", 150, 0},
        FileCutCase{"the batch whole, nothing marked", std::string::npos, 0},
        FileCutCase{"the batch whole, two marked", std::string::npos, 2},
        FileCutCase{"the batch whole and marked", std::string::npos, 3},
        FileCutCase{"a file of its own with nothing written", 0, 0, true},
        FileCutCase{"a file of its own with the header only", 60, 0, true},
        FileCutCase{"a file of its own with the batch whole", std::string::npos, 0, true},
        FileCutCase{"the batch's length with its first sector lost", std::string::npos, 0, false, 0},
        FileCutCase{"the batch's length with a sector inside it lost", std::string::npos, 0, false, 100},
        FileCutCase{"a file of its own with a sector of the batch lost", std::string::npos, 0, true, 40}),
    testsupport::NameFromField<&FileCutCase::what>());

// A file batch two of whose marks reached the handheld counts as written whatever the file holds;
// when the file cannot be read to tell whether it still holds the batch, the line says that it
// could not be read, never that the file was changed.
TEST_F(ExactlyOnce, AMarkedBatchWhoseFileCannotBeReadIsNotSaidToBeChanged) {
    MakeKey(kUpload | FormatBits(0));
    PutTransactions(2);
    const std::string batch = FirstBatchText();
    const std::string prior = EarlierSyncText();
    testsupport::WriteFileText(Export("transactions.QIF"), prior + batch);
    PutIntent(finance::kIntentExportFile, Export("transactions.QIF"), prior.size(),
              prior.size() + batch.size(), 3, batch);

    hhs::FaultyFileSystem faulty;
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRead, 1).OnlyPaths("transactions.QIF"));
    {
        hhs::ScopedFileSystem use(faulty);
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    }
    ExpectEachOnceAndMarked(testsupport::ReadFileText(Export("transactions.QIF")), "M");
    const std::string lines = ::testing::PrintToString(Log());
    EXPECT_EQ(Count(lines, "Unable to read " + Export("transactions.QIF") +
                               " to tell whether it still holds the batch of the upload"),
              1u)
        << lines;
    EXPECT_EQ(
        Count(lines, "2 of its 3 transactions marked uploaded on the handheld, so all count as written"), 1u)
        << lines;
    EXPECT_EQ(Count(lines, "no longer holds"), 0u) << lines;
}

// A sync cut off after it announced the export file it was about to make and before its first
// batch: the file it made (empty) is removed, and the next sync makes it again with every
// transaction once.
TEST_F(ExactlyOnce, AFileAnnouncedBeforeItsFirstBatchIsRemovedWhenNothingReachedIt) {
    MakeKey(kUpload | FormatBits(0) | finance::kFlagNewFileEachTime);
    PutTransactions(0);
    testsupport::WriteFileText(Export("transactions.QIF"), "");
    PutIntent(finance::kIntentNewExportFile, Export("transactions.QIF"), 0, 0, 0);

    ASSERT_EQ(Run(), 0);
    EXPECT_FALSE(std::filesystem::exists(Export("transactions1.QIF"))) << "the empty file was left";
    ExpectEachOnceAndMarked(testsupport::ReadFileText(Export("transactions.QIF")), "M");
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"19|Beginning PocketMervane Sync", "20|Ending PocketMervane Sync"}));
}

struct JournalCutCase {
    std::string what;
    std::size_t posted;  // posts of the batch in the journal
    bool torn;           // and a part of the next one
    bool holed = false;  // and the next one at its full length, some of its bytes lost (zeros)
};

class JournalIntent : public ExactlyOnce, public ::testing::WithParamInterface<JournalCutCase> {};

TEST_P(JournalIntent, NextSyncMarksWhatWasPostedAndPostsTheRestOnce) {
    const JournalCutCase& c = GetParam();
    MakeKey(kUpload | FormatBits(3));
    PutDesktopData({{"mervane.ini", "Version=99\n"}, {"accounts.txt", "A\tBank\t10.00\t12/01/2026\t\n"}});
    PutTransactions(0);
    const std::string prior = "[Header]<*>\r\nPayee=earlier<*>\r\n\r\n";
    std::string journal = prior;
    const std::vector<Transaction> transactions = FiveTransactions();
    for (std::size_t i = 0; i < 3 && i <= c.posted; ++i) {
        std::string record;
        ASSERT_EQ(finance::BuildPostingRecord(finance::PostingHeader("A"), fintest::ToRecord(transactions[i]),
                                              0, record),
                  finance::PostingBuild::kReady);
        if (i < c.posted) journal += CrLf(record + "\n");
        if (i == c.posted && c.torn) journal += CrLf(record).substr(0, 70);
        if (i == c.posted && c.holed) {
            std::string lost = CrLf(record + "\n");
            std::fill(lost.begin() + 20, lost.begin() + 60, '\0');
            journal += lost;
        }
    }
    testsupport::WriteFileText(DesktopData("posted.jnl"), journal);
    PutIntent(finance::kIntentPostingJournal, Cookie(), 1, 4, 3);

    ASSERT_EQ(Run(), 0);
    const std::string output = testsupport::ReadFileText(DesktopData("posted.jnl"));
    EXPECT_EQ(output.substr(0, prior.size()), prior);
    EXPECT_EQ(Count(output, "\r\n\r\n"), 6u) << output;  // the earlier record and the five, all whole
    EXPECT_EQ(output.find('\0'), std::string::npos) << "a torn record is left in the journal";
    for (const auto& t : Transactions()) {
        EXPECT_FALSE(t.NotUploaded()) << t.record.memo;
        EXPECT_EQ(Count(output, "MainMemo=" + t.record.memo + "<*>"), 1u) << t.record.memo << "\n" << output;
    }
    EXPECT_FALSE(std::filesystem::exists(IntentPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalIntent,
    ::testing::Values(JournalCutCase{"no post in", 0, false}, JournalCutCase{"one post in", 1, false},
                      JournalCutCase{"one post in and the next cut off", 1, true},
                      JournalCutCase{"one post in and the next torn inside", 1, false, true},
                      JournalCutCase{"every post in", 3, false}),
    testsupport::NameFromField<&JournalCutCase::what>());

// A posting batch of three cut off after its first post, then the desktop finance program at work
// on the journal before the next sync: records of its own appended (none, fewer than the two posts
// left, more), after a start of 0 (the journal it empties after every sync) or of 1, with the
// journal kept, emptied or removed. Only the records that are the batch's posts count as posted:
// another program's are never taken for them, and a batch whose posts are gone goes again with a
// line that says the program may get them twice.
struct JournalFateCase {
    std::string what;
    std::size_t appended;  // records of the desktop program's own
    std::size_t start;     // records in the journal before the batch
    enum Fate { kKept, kEmptied, kRemoved } fate;
};

class JournalFate : public ExactlyOnce, public ::testing::WithParamInterface<JournalFateCase> {};

TEST_P(JournalFate, OnlyTheBatchsOwnPostsCountAndGonePostsAreSaid) {
    const JournalFateCase& c = GetParam();
    MakeKey(kUpload | FormatBits(3));
    PutDesktopData({{"mervane.ini", "Version=99\n"}, {"accounts.txt", "A\tBank\t10.00\t12/01/2026\t\n"}});
    PutTransactions(0);
    std::string journal = c.start ? "[Header]<*>\r\nPayee=earlier<*>\r\n\r\n" : "";
    journal += CrLf(PostText(0) + "\n");
    if (c.fate != JournalFateCase::kKept) journal.clear();
    std::string own;
    for (std::size_t i = 0; i < c.appended; ++i)
        own += "[Header]<*>\r\nPayee=desktop-own-" + std::to_string(i) + "<*>\r\n\r\n";
    journal += own;
    if (c.fate != JournalFateCase::kRemoved || !own.empty())
        testsupport::WriteFileText(DesktopData("posted.jnl"), journal);
    PutIntent(finance::kIntentPostingJournal, Cookie(), c.start, c.start + 3, 3);

    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    const std::string output = testsupport::ReadFileText(DesktopData("posted.jnl"));
    EXPECT_NE(output.find(own), std::string::npos) << "the program's own records were touched\n" << output;
    for (std::size_t i = 0; i < c.appended; ++i)
        EXPECT_EQ(Count(output, "Payee=desktop-own-" + std::to_string(i) + "<*>"), 1u) << output;
    for (const auto& t : Transactions()) {
        EXPECT_FALSE(t.NotUploaded()) << t.record.memo;
        EXPECT_EQ(Count(output, "MainMemo=" + t.record.memo + "<*>"), 1u) << t.record.memo << "\n" << output;
    }
    // The desktop's 10.00 taken first, less what this sync posted: the four left, or all five when
    // the first went again (this hand-made state has no balances record of the cut-off sync).
    EXPECT_EQ(EntryText(1, finance::kEntryBalance), c.fate == JournalFateCase::kKept ? "6.00" : "5.00");
    const std::string lines = ::testing::PrintToString(Log());
    const std::size_t ownAfterStart =
        c.fate == JournalFateCase::kKept ? c.appended : (c.appended > c.start ? c.appended - c.start : 0);
    EXPECT_EQ(Count(lines, "that are not its posts: they are not counted as its posts"),
              ownAfterStart ? 1u : 0u)
        << lines;
    if (ownAfterStart) {
        EXPECT_EQ(Count(lines, "journal holds " + std::to_string(ownAfterStart) + " records after where"), 1u)
            << lines;
    }
    // The first post is gone with the journal: it goes again, and the line says the program may
    // have it twice; kept, only the two posts that never reached it go.
    EXPECT_EQ(Count(lines, c.fate == JournalFateCase::kKept
                               ? "2 of the 3 posts of the upload the last sync left unfinished are not in"
                               : "3 of the 3 posts of the upload the last sync left unfinished are not in"),
              1u)
        << lines;
    EXPECT_EQ(Count(lines, "may get them twice"), 1u) << lines;
    EXPECT_FALSE(std::filesystem::exists(IntentPath()));
}

std::vector<JournalFateCase> JournalFates() {
    std::vector<JournalFateCase> cases;
    const std::pair<JournalFateCase::Fate, const char*> fates[] = {{JournalFateCase::kKept, "kept"},
                                                                   {JournalFateCase::kEmptied, "emptied"},
                                                                   {JournalFateCase::kRemoved, "removed"}};
    const std::pair<std::size_t, const char*> appended[] = {
        {0, "none"}, {1, "fewer than the posts left"}, {5, "more"}};
    for (const auto& [fate, fateName] : fates)
        for (const auto& [count, countName] : appended)
            for (std::size_t start : {0u, 1u})
                cases.push_back({std::string("journal ") + fateName + ", appended " + countName + ", start " +
                                     std::to_string(start),
                                 count, start, fate});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, JournalFate, ::testing::ValuesIn(JournalFates()),
                         testsupport::NameFromField<&JournalFateCase::what>());

// A batch of the first three transactions reached the desktop whole, the sync was cut off before
// its marks, and the handheld side then changed or removed the second of them. The balance counts
// the batch as written; a transaction still as written is marked, one changed goes up again as
// changed (as after a clean sync), one removed stays removed; the line says so.
struct HandheldEditCase {
    std::string what;
    int format;                        // 0 QIF, 3 posting
    Transaction (*edit)(Transaction);  // what the second transaction becomes (nullptr: removed)
    std::string said;                  // the part of the line on the second transaction ("": no line)
    std::string balance;               // QIF: account A's balance after the sync
};

Transaction Untouched(Transaction t) {
    return t;
}
Transaction PayeeAndAmountEdited(Transaction t) {
    t.payee += "-edited";
    t.memo += "-edited";
    t.amount = "7.00";
    return t;
}
Transaction MemoEdited(Transaction t) {
    t.memo += "-edited";
    return t;
}

const std::string kChangedSaid =
    "1 changed on the handheld since, which goes up again as changed instead of being marked uploaded";

class HandheldEditAfterBatch : public ExactlyOnce, public ::testing::WithParamInterface<HandheldEditCase> {};

TEST_P(HandheldEditAfterBatch, TheEditGoesUpTheBalanceCountsWhatWasWrittenAndTheLineSaysSo) {
    const HandheldEditCase& c = GetParam();
    const bool posting = c.format == 3;
    MakeKey(kUpload | FormatBits(c.format));
    std::vector<Transaction> transactions = FiveTransactions();
    const Transaction original = transactions[1];
    if (c.edit) transactions[1] = c.edit(transactions[1]);
    PutHandheld(kAccounts, transactions);
    if (!c.edit) {
        hhs::pdb::Database db;
        ASSERT_TRUE(ReadDatabase("MervaneTransactions", db));
        db.records.erase(db.records.begin() + 1);
        db.modificationNumber += 1;
        WriteDatabase(db);
    }
    std::string target;
    if (posting) {
        PutDesktopData({{"mervane.ini", "Version=99\n"}, {"accounts.txt", "A\tBank\t10.00\t12/01/2026\t\n"}});
        std::string journal = "[Header]<*>\r\nPayee=earlier<*>\r\n\r\n";
        for (std::size_t i = 0; i < 3; ++i) {
            std::string record;
            ASSERT_EQ(finance::BuildPostingRecord(finance::PostingHeader("A"),
                                                  fintest::ToRecord(FiveTransactions()[i]), 0, record),
                      finance::PostingBuild::kReady);
            journal += CrLf(record + "\n");
        }
        testsupport::WriteFileText(DesktopData("posted.jnl"), journal);
        PutIntent(finance::kIntentPostingJournal, Cookie(), 1, 4, 3);
        target = "the Mervane 99 posting journal";
    } else {
        const std::string prior = EarlierSyncText(), batch = FirstBatchText();
        testsupport::WriteFileText(Export("transactions.QIF"), prior + batch);
        PutIntent(finance::kIntentExportFile, Export("transactions.QIF"), prior.size(),
                  prior.size() + batch.size(), 3, batch);
        target = Export("transactions.QIF");
    }

    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    const std::string output =
        testsupport::ReadFileText(posting ? DesktopData("posted.jnl") : Export("transactions.QIF"));
    const std::string memo = posting ? "MainMemo=" : "M", end = posting ? "<*>" : "\r\n";
    EXPECT_EQ(Count(output, memo + original.memo + end), 1u) << output;
    if (c.edit && transactions[1].memo != original.memo) {
        EXPECT_EQ(Count(output, memo + transactions[1].memo + end), 1u) << output;
    }
    for (std::size_t i : {0, 2, 3, 4}) EXPECT_EQ(Count(output, memo + transactions[i].memo + end), 1u) << i;
    for (const auto& t : Transactions()) EXPECT_FALSE(t.NotUploaded()) << t.record.memo;
    EXPECT_EQ(Transactions().size(), c.edit ? 5u : 4u);
    if (!posting) {
        EXPECT_EQ(EntryText(1, finance::kEntryBalance), c.balance);
    }
    std::vector<std::string> expected = {"19|Beginning PocketMervane Sync"};
    if (!c.said.empty())
        expected.push_back("-1|The upload the last sync left unfinished had " +
                           std::string(posting ? "posted" : "written") + " 3 transactions to " + target +
                           ": " + c.said + "; the balance of account 'A' counts all 3 as " +
                           (posting ? "posted" : "written"));
    expected.push_back("20|Ending PocketMervane Sync");
    EXPECT_EQ(Log(), expected);
    EXPECT_FALSE(std::filesystem::exists(IntentPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandheldEditAfterBatch,
    ::testing::Values(
        HandheldEditCase{"QIF, untouched", 0, Untouched, "", "5.00"},
        HandheldEditCase{"QIF, payee and amount edited", 0, PayeeAndAmountEdited, kChangedSaid, "-2.00"},
        HandheldEditCase{"QIF, memo edited", 0, MemoEdited, kChangedSaid, "4.00"},
        HandheldEditCase{"QIF, removed", 0, nullptr, "1 removed from the handheld since", "5.00"},
        HandheldEditCase{"posting, payee and amount edited", 3, PayeeAndAmountEdited, kChangedSaid, ""},
        HandheldEditCase{"posting, removed", 3, nullptr, "1 removed from the handheld since", ""}),
    testsupport::NameFromField<&HandheldEditCase::what>());

// A posting batch holds transactions that are never posted (kind 3), done all the same: the line
// on a batch that reached the journal counts what was posted, and those apart.
TEST_F(ExactlyOnce, ThePostingLineCountsWhatWasPosted) {
    MakeKey(kUpload | FormatBits(3));
    std::vector<Transaction> transactions = FiveTransactions();
    transactions[1].kind = finance::kNotPosted;
    PutDesktopData({{"mervane.ini", "Version=99\n"}, {"accounts.txt", "A\tBank\t10.00\t12/01/2026\t\n"}});
    std::string journal = "[Header]<*>\r\nPayee=earlier<*>\r\n\r\n";
    conduit::UploadIntent intent =
        Intent(finance::kIntentPostingJournal, Cookie(), 1, 3, 3);  // two posts: the first and the third
    for (std::size_t i = 0; i < 3; ++i) {
        const std::vector<BYTE> data = finance::PackFinanceRecord(fintest::ToRecord(transactions[i]));
        intent.records[i].checksum = conduit::IntentRecordChecksum(1, data.data(), data.size());
        std::string record;
        if (finance::BuildPostingRecord(finance::PostingHeader("A"), fintest::ToRecord(transactions[i]), 0,
                                        record) == finance::PostingBuild::kReady)
            journal += CrLf(record + "\n");
        else
            intent.records[i].flags |= finance::kIntentNoPost;
    }
    testsupport::WriteFileText(DesktopData("posted.jnl"), journal);
    std::string error;
    ASSERT_TRUE(conduit::WriteUploadIntent(IntentPath(), intent, &error)) << error;
    PutHandheld(kAccounts, transactions);
    hhs::pdb::Database db;  // the third removed on the handheld since
    ASSERT_TRUE(ReadDatabase("MervaneTransactions", db));
    db.records.erase(db.records.begin() + 2);
    db.modificationNumber += 1;
    WriteDatabase(db);

    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Log(),
              (std::vector<std::string>{
                  "19|Beginning PocketMervane Sync",
                  "-1|The upload the last sync left unfinished had posted 2 transactions to the Mervane 99 "
                  "posting journal and done 1 more that is not posted: 1 removed from the handheld since; "
                  "the balance of account 'A' counts all 3 as done",
                  "20|Ending PocketMervane Sync"}));
    const std::string output = testsupport::ReadFileText(DesktopData("posted.jnl"));
    for (const char* memo : {"memo0", "memo2", "memo3", "memo4"})
        EXPECT_EQ(Count(output, std::string("MainMemo=") + memo + "<*>"), 1u) << memo << "\n" << output;
    EXPECT_EQ(Count(output, "MainMemo=memo1<*>"), 0u) << output;
    for (const auto& t : Transactions()) EXPECT_FALSE(t.NotUploaded()) << t.record.memo;
}

// An intent of the older version keeps the ids alone: its transactions are taken as written as
// the handheld holds them now.
TEST_F(ExactlyOnce, AnIntentOfTheOlderVersionIsStillSettled) {
    MakeKey(kUpload | FormatBits(0));
    PutTransactions(1);
    const std::string prior = EarlierSyncText(), batch = FirstBatchText();
    testsupport::WriteFileText(Export("transactions.QIF"), prior + batch);
    testsupport::WriteUploadIntentV1(
        IntentPath(), Intent(finance::kIntentExportFile, Export("transactions.QIF"), prior.size(),
                             prior.size() + batch.size(), 3));
    ASSERT_EQ(Run(), 0);
    ExpectEachOnceAndMarked(testsupport::ReadFileText(Export("transactions.QIF")).substr(prior.size()), "M");
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"19|Beginning PocketMervane Sync", "20|Ending PocketMervane Sync"}));
}

// A sync with nothing to send (every transaction uploaded already) makes no export file and
// writes no intent, also when each sync makes new files: nothing is made to be removed again, and
// no folder is flushed for it.
class NothingToSend : public ExactlyOnce,
                      public ::testing::WithParamInterface<std::pair<const char*, DWORD>> {};

TEST_P(NothingToSend, MakesNoIntentAndNoFile) {
    MakeKey(kUpload | FormatBits(0) | GetParam().second);
    PutTransactions(5);
    hhs::FaultyFileSystem faulty;
    faulty.RecordNames(true);
    {
        hhs::ScopedFileSystem use(faulty);
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    }
    for (const hhs::FileEvent& event : faulty.Log()) {
        EXPECT_EQ(event.path.find("PMConduit.intent"), std::string::npos) << "an intent was written";
        EXPECT_FALSE(event.path.find("/PktMervane") != std::string::npos &&
                     (event.created || event.kind == hhs::FileEventKind::kRemove ||
                      event.kind == hhs::FileEventKind::kFlushFolder))
            << "the export folder was changed: " << event.path;
    }
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(Export("x")).parent_path()));
}

INSTANTIATE_TEST_SUITE_P(Modes, NothingToSend,
                         ::testing::Values(std::pair<const char*, DWORD>{"one file", 0},
                                           std::pair<const char*, DWORD>{"a new file each sync",
                                                                         finance::kFlagNewFileEachTime},
                                           std::pair<const char*, DWORD>{
                                               "a new file per account each sync",
                                               finance::kFlagNewFileEachTime | finance::kFlagFilePerAccount}),
                         [](const ::testing::TestParamInfo<std::pair<const char*, DWORD>>& info) {
                             return testsupport::ReadableTestName(info.param.first);
                         });

// An intent of version 3 keeps no batch bytes: what follows its start cannot be told to be its
// batch's own, so nothing is removed, the batch goes again at the file's end and the line says it
// may show twice.
TEST_F(ExactlyOnce, AnIntentWithoutTheBatchBytesRemovesNothing) {
    MakeKey(kUpload | FormatBits(0));
    PutTransactions(0);
    const std::string prior = EarlierSyncText(), batch = FirstBatchText();
    const std::string reached =
        batch.substr(0, batch.find("^\r\n", batch.find("^\r\n") + 3) + 3);  // header, item
    testsupport::WriteFileText(Export("transactions.QIF"), prior + reached);
    const std::vector<std::uint8_t> bytes =
        conduit::EncodeUploadIntent(Intent(finance::kIntentExportFile, Export("transactions.QIF"),
                                           prior.size(), prior.size() + batch.size(), 3, batch),
                                    conduit::kIntentVersionNoBatchBytes);
    testsupport::WriteFileText(IntentPath(), std::string(bytes.begin(), bytes.end()));

    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    const std::string output = testsupport::ReadFileText(Export("transactions.QIF"));
    EXPECT_EQ(output.substr(0, prior.size() + reached.size()), prior + reached);
    EXPECT_EQ(Count(output, "Mmemo0\r\n"), 2u) << output;
    for (const char* memo : {"Mmemo1\r\n", "Mmemo2\r\n", "Mmemo3\r\n", "Mmemo4\r\n"})
        EXPECT_EQ(Count(output, memo), 1u) << memo << output;
    EXPECT_EQ(Log(),
              (std::vector<std::string>{
                  "19|Beginning PocketMervane Sync",
                  "8|The export file " + Export("transactions.QIF") + " holds " +
                      std::to_string(reached.size()) + " bytes after the " + std::to_string(prior.size()) +
                      " it held before the batch of the upload the last sync left unfinished, and they are "
                      "not that batch as it was written (the file was changed, replaced or added to since): "
                      "nothing was removed from it, and the 3 transactions of that batch go up again at its "
                      "end, so some of them may show twice there",
                  "20|Ending PocketMervane Sync"}));
}

// The export file was removed after the cut (imported and deleted, say): the batch is not in it,
// which is said, and it goes again into the file made anew.
TEST_F(ExactlyOnce, AnExportFileRemovedSinceTheCutIsSaidAndItsBatchGoesAgain) {
    MakeKey(kUpload | FormatBits(0));
    PutTransactions(0);
    const std::string batch = FirstBatchText();
    PutIntent(finance::kIntentExportFile, Export("transactions.QIF"), 500, 500 + batch.size(), 3, batch);
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"19|Beginning PocketMervane Sync",
                                        "8|The export file " + Export("transactions.QIF") +
                                            " is gone where the upload the last sync left unfinished had "
                                            "found 500 bytes before its batch: the 3 transactions of that "
                                            "batch go up again (a program that took the file since may get "
                                            "them twice)",
                                        "20|Ending PocketMervane Sync"}));
    ExpectEachOnceAndMarked(testsupport::ReadFileText(Export("transactions.QIF")), "M");
}

// An intent whose fields do not fit what the settings now name, or the batch it describes, is made
// by hand (its record's check value right): it is refused like a damaged one, with a line naming
// the field, and nothing is uploaded while it stays.
struct MisfitPlace {
    std::string file, cookie;
    std::uint64_t prior = 0, batch = 0;  // the file's bytes before the batch, and the batch's
};

struct MisfitCase {
    std::string what;
    int format;
    std::uint16_t kind;
    std::string target;  // "{file}" / "{cookie}": the export file / the posting cookie
    std::uint64_t (*start)(const MisfitPlace&);
    std::uint64_t (*end)(const MisfitPlace&);
    std::string why;  // the line's reason; {file}, {cookie}, {P} (prior), {E} (prior + batch) filled in
};

std::uint64_t Zero(const MisfitPlace&) {
    return 0;
}
std::uint64_t One(const MisfitPlace&) {
    return 1;
}
std::uint64_t Prior(const MisfitPlace& p) {
    return p.prior;
}
std::uint64_t PriorAndBatch(const MisfitPlace& p) {
    return p.prior + p.batch;
}
std::uint64_t FarBeyond(const MisfitPlace& p) {
    return p.prior + (std::uint64_t{1} << 40);
}
std::uint64_t JournalStart(const MisfitPlace&) {
    return 1;  // the journal holds one earlier record
}
std::uint64_t JournalEndShort(const MisfitPlace&) {
    return 2;
}
std::uint64_t JournalEnd(const MisfitPlace&) {
    return 4;
}

std::string Filled(std::string text, const MisfitPlace& place) {
    const std::pair<std::string, std::string> fields[] = {{"{file}", place.file},
                                                          {"{cookie}", place.cookie},
                                                          {"{P}", std::to_string(place.prior)},
                                                          {"{E}", std::to_string(place.prior + place.batch)},
                                                          {"{FAR}", std::to_string(FarBeyond(place))}};
    for (const auto& [name, value] : fields)
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    return text;
}

class IntentMisfit : public ExactlyOnce, public ::testing::WithParamInterface<MisfitCase> {};

TEST_P(IntentMisfit, IsRefusedWithALineNamingTheFieldAndNothingIsUploaded) {
    const MisfitCase& c = GetParam();
    MakeKey(kUpload | FormatBits(c.format));
    PutTransactions(0);
    MisfitPlace place{Export("transactions.QIF"), Cookie()};
    const std::string prior = EarlierSyncText(), batch = FirstBatchText();
    place.prior = prior.size();
    place.batch = batch.size();
    testsupport::WriteFileText(place.file, prior + batch);
    const std::string journal = "[Header]<*>\r\nPayee=earlier<*>\r\n\r\n";
    PutDesktopData({{"mervane.ini", "Version=99\n"},
                    {"accounts.txt", "A\tBank\t10.00\t12/01/2026\t\n"},
                    {"posted.jnl", journal}});
    PutIntent(c.kind, Filled(c.target, place), c.start(place), c.end(place), 3, batch);
    const std::vector<std::uint8_t> intent = hhs::FaultyFileSystem::ReadImage(IntentPath());

    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "19|Beginning PocketMervane Sync",
                         "8|Unable to finish the upload of the last sync: its record " + IntentPath() + ": " +
                             Filled(c.why, place) +
                             "; no transactions are uploaded until it fits the settings again or is removed",
                         "21|Ending PocketMervane Sync"}));
    EXPECT_EQ(hhs::FaultyFileSystem::ReadImage(IntentPath()), intent) << "the intent is kept as it was";
    EXPECT_EQ(testsupport::ReadFileText(place.file), prior + batch);
    EXPECT_EQ(testsupport::ReadFileText(DesktopData("posted.jnl")), journal);
    for (const auto& t : Transactions()) EXPECT_TRUE(t.NotUploaded()) << t.record.memo;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntentMisfit,
    ::testing::Values(
        MisfitCase{"QIF, its end before its start", 0, finance::kIntentExportFile, "{file}", PriorAndBatch,
                   Prior, "its end ({P}) is before its start ({E})"},
        MisfitCase{"QIF, its end 1", 0, finance::kIntentExportFile, "{file}", Zero, One,
                   "its end (1) does not fit its start (0) and a batch of 3 transactions"},
        MisfitCase{"QIF, its end beyond any batch of its transactions", 0, finance::kIntentExportFile,
                   "{file}", Prior, FarBeyond,
                   "its end ({FAR}) does not fit its start ({P}) and a batch of 3 transactions"},
        MisfitCase{"QIF, the posting journal's kind", 0, finance::kIntentPostingJournal, "{cookie}",
                   JournalStart, JournalEnd,
                   "its kind (2, the posting journal) is not what the settings name (an export file)"},
        MisfitCase{"QIF, a kind not known", 0, 9, "{file}", Prior, PriorAndBatch,
                   "its kind (9) is not known"},
        MisfitCase{"QIF, a target outside the export folder", 0, finance::kIntentExportFile,
                   "/tmp/elsewhere/transactions.QIF", Prior, PriorAndBatch,
                   "its target '/tmp/elsewhere/transactions.QIF' is not an export file the settings name"},
        MisfitCase{"text files, the QIF file as target", 2, finance::kIntentExportFile, "{file}", Prior,
                   PriorAndBatch, "its target '{file}' is not an export file the settings name"},
        MisfitCase{"posting, an export file's kind", 3, finance::kIntentExportFile, "{file}", Prior,
                   PriorAndBatch,
                   "its kind (1, an export file) is not what the settings name (the posting journal)"},
        MisfitCase{"posting, a target not the cookie", 3, finance::kIntentPostingJournal, "", JournalStart,
                   JournalEnd, "its target '' is not the posting cookie the settings name ('{cookie}')"},
        MisfitCase{"posting, its end not one record per post", 3, finance::kIntentPostingJournal, "{cookie}",
                   JournalStart, JournalEndShort, "its end (2) does not fit its start (1) and its 3 posts"}),
    testsupport::NameFromField<&MisfitCase::what>());

TEST_F(ExactlyOnce, DamagedIntentStopsTheSyncAndIsKept) {
    MakeKey(kUpload | FormatBits(0));
    PutTransactions(0);
    testsupport::WriteFileText(IntentPath(), "UPIN not a whole record");
    EXPECT_EQ(Run(), -1);
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(
        log[1].rfind("8|Unable to finish the upload of the last sync: its record " + IntentPath() + ": ", 0),
        0u)
        << log[1];
    EXPECT_NE(log[1].find("no transactions are uploaded until it can be read or is removed"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Export("transactions.QIF")));
    EXPECT_EQ(testsupport::ReadFileText(IntentPath()), "UPIN not a whole record");
    for (const auto& t : Transactions()) EXPECT_TRUE(t.NotUploaded());
}

// The record of what a cut-off upload added to the balances ("PMConduit.balances"), read by a
// posting sync before it downloads the desktop's balances.
class BalancesRecord : public ExactlyOnce {
protected:
    std::string RecordPath() const { return env_.user() + "/PMConduit.balances"; }
    void PutPostingSync() {
        MakeKey(kUpload | FormatBits(3));
        PutDesktopData({{"mervane.ini", "Version=99\n"}, {"accounts.txt", "A\tBank\t10.00\t12/01/2026\t\n"}});
        PutTransactions(0);
    }
};

// A balances record that cannot be used stops the whole sync before any balance is downloaded
// and anything is uploaded, and is kept: in a posting sync, which downloads the balances, and in
// a QIF upload that downloads none (which would otherwise remove it). Its line names the file,
// says what is wrong with it in the record's own words, what was not done and what the user can
// do.
struct UnusableRecordCase {
    std::string what;
    std::function<void(const std::string& path)> put;
    std::string said;  // what the line says is wrong, after the file's name
};

class UnusableBalancesRecord : public BalancesRecord,
                               public ::testing::WithParamInterface<UnusableRecordCase> {};

conduit::UploadIntent CarryRecord(std::uint16_t stage, const std::string& mark) {
    conduit::UploadIntent record;
    record.kind = stage;
    record.mark = mark;
    return record;
}

void PutRecordBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    testsupport::WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}

TEST_P(UnusableBalancesRecord, StopsTheSyncBeforeAnyDownloadOrUploadAndIsKept) {
    for (const int format : {3, 0}) {
        SCOPED_TRACE(format == 3 ? "posting" : "QIF with no download");
        PutPostingSync();
        MakeKey(kUpload | FormatBits(format));
        GetParam().put(RecordPath());
        const std::string before = std::filesystem::is_regular_file(RecordPath())
                                       ? testsupport::ReadFileText(RecordPath())
                                       : std::string("<folder>");
        const std::vector<BYTE> block = AppInfo();
        EXPECT_EQ(Run(), -1);
        const std::vector<std::string> log = Log();
        ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
        const std::string named =
            "8|The balances record " + RecordPath() +
            " (what an upload the last sync did not finish added to the account balances) ";
        EXPECT_EQ(log[1].rfind(
                      named + GetParam().said + ". Nothing was uploaded and no balance was downloaded; ", 0),
                  0u)
            << log[1];
        EXPECT_EQ(log[1].find("intent"), std::string::npos) << log[1];
        EXPECT_EQ(std::filesystem::is_regular_file(RecordPath()) ? testsupport::ReadFileText(RecordPath())
                                                                 : std::string("<folder>"),
                  before);
        for (const auto& t : Transactions()) EXPECT_TRUE(t.NotUploaded());
        EXPECT_FALSE(std::filesystem::exists(DesktopData("posted.jnl")));
        EXPECT_FALSE(std::filesystem::exists(Export("transactions.QIF")));
        EXPECT_EQ(AppInfo(), block);  // no balance came down
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, UnusableBalancesRecord,
    ::testing::Values(
        UnusableRecordCase{
            "cut short",
            [](const std::string& path) { testsupport::WriteFileText(path, "UPIN not a whole record"); },
            "is damaged: it is cut short"},
        UnusableRecordCase{
            "another kind of file",
            [](const std::string& path) { testsupport::WriteFileText(path, std::string(200, 'x')); },
            "is damaged: it is not a balances record (its first bytes are wrong)"},
        UnusableRecordCase{"a changed byte",
                           [](const std::string& path) {
                               auto bytes = conduit::EncodeUploadIntent(CarryRecord(2, "1 1000 0 0 0 A\n"));
                               bytes[bytes.size() - 6] ^= 0x01;
                               PutRecordBytes(path, bytes);
                           },
                           "is damaged: its bytes do not match their check value"},
        UnusableRecordCase{"a changed byte of a record naming another handheld",
                           [](const std::string& path) {
                               conduit::UploadIntent record = CarryRecord(2, "1 1000 0 0 0 A\n");
                               record.handheld = "/elsewhere/handheld";
                               auto bytes = conduit::EncodeUploadIntent(record);
                               bytes[bytes.size() - 6] ^= 0x01;
                               PutRecordBytes(path, bytes);
                           },
                           "is damaged: its bytes do not match their check value"},
        UnusableRecordCase{"a stage not known",
                           [](const std::string& path) {
                               PutRecordBytes(
                                   path, conduit::EncodeUploadIntent(CarryRecord(7, "1 1000 0 0 0 A\n")));
                           },
                           "is damaged: its stage 7 is not known"},
        UnusableRecordCase{"a line that is no balance",
                           [](const std::string& path) {
                               PutRecordBytes(path, conduit::EncodeUploadIntent(
                                                        CarryRecord(2, "1 1000 0 0 0 A\n2 lots of money\n")));
                           },
                           "is damaged: its line 2 is not an account's balance"},
        UnusableRecordCase{"a folder in its place",
                           [](const std::string& path) { std::filesystem::create_directories(path); },
                           "could not be read: permission denied (or not a regular file)"}),
    testsupport::NameFromField<&UnusableRecordCase::what>());

TEST_F(BalancesRecord, AnAccountRenamedSinceCarriesNothing) {
    PutPostingSync();
    // The cut-off sync started from 20.00 in an account "Old" at the index "A" has now.
    conduit::UploadIntent record;
    record.kind = 2;
    record.mark = "1 2000 0 0 0 Old\n";
    std::string error;
    ASSERT_TRUE(conduit::WriteUploadIntent(RecordPath(), record, &error)) << error;
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(EntryText(1, finance::kEntryBalance), "5.00");  // the desktop's 10.00 less five payments
    EXPECT_FALSE(std::filesystem::exists(RecordPath()));
}

// A record this handheld's sync wrote, and one from before the record named its handheld (of the
// intent format's version 3, or of version 4 naming none), is carried into the balance the sync
// downloads and removed once the upload finished.
struct OwnRecordCase {
    std::string what;
    std::uint16_t version;
    bool namesThisHandheld;
    std::uint16_t stage;
};

class OwnBalancesRecord : public BalancesRecord, public ::testing::WithParamInterface<OwnRecordCase> {};

TEST_P(OwnBalancesRecord, IsCarriedIntoTheDownloadedBalance) {
    PutPostingSync();
    // 2.50 carried: as written in stage 1; in stage 2 what the handheld's 10.00 has above the base.
    conduit::UploadIntent record =
        CarryRecord(GetParam().stage, GetParam().stage == 1 ? "1 1000 0 250 0 A\n" : "1 750 0 0 0 A\n");
    if (GetParam().namesThisHandheld) record.handheld = env_.handheld();
    PutRecordBytes(RecordPath(), conduit::EncodeUploadIntent(record, GetParam().version));
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(EntryText(1, finance::kEntryBalance), "7.50");  // the desktop's 10.00, 2.50, five payments
    EXPECT_FALSE(std::filesystem::exists(RecordPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Records, OwnBalancesRecord,
    ::testing::Values(OwnRecordCase{"version 3, stage 1", conduit::kIntentVersionNoBatchBytes, false, 1},
                      OwnRecordCase{"version 3, stage 2", conduit::kIntentVersionNoBatchBytes, false, 2},
                      OwnRecordCase{"naming no handheld, stage 2", conduit::kIntentVersion, false, 2},
                      OwnRecordCase{"naming this handheld, stage 1", conduit::kIntentVersion, true, 1},
                      OwnRecordCase{"naming this handheld, stage 2", conduit::kIntentVersion, true, 2}),
    testsupport::NameFromField<&OwnRecordCase::what>());

// A record another handheld's sync left while it still carried that handheld's balances stops a
// sync with this handheld before anything is downloaded or uploaded, also one that downloads no
// balance (which would otherwise remove the record), and is kept for that handheld.
struct OtherRecordCase {
    std::string what;
    std::uint16_t stage;
    int format;
};

class AnotherHandheldsRecord : public BalancesRecord,
                               public ::testing::WithParamInterface<OtherRecordCase> {};

TEST_P(AnotherHandheldsRecord, IsLeftAndSaidAndNothingIsDownloadedOrUploaded) {
    PutPostingSync();
    MakeKey(kUpload | FormatBits(GetParam().format));
    conduit::UploadIntent record = CarryRecord(GetParam().stage, "1 750 0 250 0 A\n");
    record.handheld = "/elsewhere/handheld";
    PutRecordBytes(RecordPath(), conduit::EncodeUploadIntent(record));
    const std::string before = testsupport::ReadFileText(RecordPath());
    const std::vector<BYTE> block = AppInfo();
    EXPECT_EQ(Run(), -1);
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[1],
              "8|The balances record " + RecordPath() +
                  " (what an upload the last sync did not finish added to the account balances) came "
                  "from another handheld (/elsewhere/handheld), not this one (" +
                  env_.handheld() +
                  "): it is left for that handheld's next sync, and nothing is downloaded or uploaded "
                  "until then; to drop it instead, remove it (that handheld's balances then come "
                  "from the desktop alone and may lack what that upload added)");
    EXPECT_EQ(testsupport::ReadFileText(RecordPath()), before);
    EXPECT_EQ(AppInfo(), block);  // no balance came down
    for (const auto& t : Transactions()) EXPECT_TRUE(t.NotUploaded());
    EXPECT_FALSE(std::filesystem::exists(DesktopData("posted.jnl")));
    EXPECT_FALSE(std::filesystem::exists(Export("transactions.QIF")));
}

INSTANTIATE_TEST_SUITE_P(Records, AnotherHandheldsRecord,
                         ::testing::Values(OtherRecordCase{"stage 1, posting", 1, 3},
                                           OtherRecordCase{"stage 2, posting", 2, 3},
                                           OtherRecordCase{"stage 2, QIF with no download", 2, 0}),
                         testsupport::NameFromField<&OtherRecordCase::what>());

// Once another handheld's upload finished its record carries nothing: this sync takes it over.
TEST_F(BalancesRecord, AnotherHandheldsFinishedRecordCarriesNothing) {
    PutPostingSync();
    conduit::UploadIntent record = CarryRecord(3, "");
    record.handheld = "/elsewhere/handheld";
    PutRecordBytes(RecordPath(), conduit::EncodeUploadIntent(record));
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(EntryText(1, finance::kEntryBalance), "5.00");  // the desktop's 10.00 less five payments
    EXPECT_FALSE(std::filesystem::exists(RecordPath()));
}

// A clean sync in batches: several batches in one file, one intent per batch, none left after.
TEST_F(ExactlyOnce, ManyBatchesWriteEveryTransactionOnceAndLeaveNoIntent) {
    MakeKey(kUpload | FormatBits(0));
    std::vector<Transaction> transactions;
    for (std::size_t i = 0; i < 3 * finance::kUploadBatchSize + 5; ++i) {
        Transaction t;
        t.account = 1 + static_cast<int>(i % 2);
        t.memo = "m" + std::to_string(i);
        t.amount = "2.00";
        t.kind = 1;
        transactions.push_back(t);
    }
    PutHandheld({{1, "A", 0, "10.00"}, {2, "B"}}, transactions);
    ASSERT_EQ(Run(), 0);
    const std::string output = testsupport::ReadFileText(Export("transactions.QIF"));
    for (const auto& t : Transactions()) {
        EXPECT_FALSE(t.NotUploaded());
        EXPECT_EQ(Count(output, "M" + t.record.memo + "\r\n"), 1u) << t.record.memo;
    }
    // 10.00 and a deposit of 2.00 for every other transaction.
    const std::uint32_t deposits = static_cast<std::uint32_t>(transactions.size() + 1) / 2;
    char balance[32];
    ASSERT_EQ(finance::FormatAmount(1000 + 200 * deposits, false, balance, sizeof balance), 0);
    EXPECT_EQ(EntryText(1, finance::kEntryBalance), balance);
    EXPECT_FALSE(std::filesystem::exists(IntentPath()));
}

}  // namespace
