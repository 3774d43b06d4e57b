// The finance conduit linked in directly: downloads from QIF files, the account scan, export
// file naming, the one-shot download requests, fault injection of the export file's writes,
// and the settings dialog driven by a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "conduit_interface.h"
#include "faulty_file_system.h"
#include "fin_fixture.h"
#include "fin_inprocess_run.h"
#include "fin_settings_dlg.h"
#include "fin_target.h"
#include "readable_test_name.h"
#include "scripted_presenter.h"
#include "sync_testing.h"

CONDUIT_EXPORT long ConfigureConduit(ConduitConfig* config);

namespace {

using fintest::Account;
using fintest::FormatBits;
using fintest::Transaction;
namespace hs = hhs::sync;

constexpr DWORD kUpload = 0x400;
constexpr DWORD kDownloadAccounts = 0x10;
constexpr DWORD kDownloadCategories = 0x20;

class FinanceConduit : public fintest::InProcessFinance {
public:
    void PutImport(const std::string& text) { testsupport::WriteFileText(Export("accounts.qif"), text); }
};

Transaction Tx(int account, const char* payee, const char* amount = "1.00", int kind = 0) {
    Transaction t;
    t.account = account;
    t.payee = payee;
    t.amount = amount;
    t.kind = kind;
    return t;
}

TEST_F(FinanceConduit, CategoryDownloadWritesCategoriesClassesAndLeavesOutDeepOnes) {
    MakeKey(kDownloadCategories);
    PutHandheld({}, {});
    PutImport(
        "!Option:AutoSwitch\n!Type:Cat\nNTravel\nE\n^\nNTravel:Air\nE\n^\nNTravel:Air:Seat\nE\n^"
        "\nNSalary\nI\n^\n"
        "N[Transfer]\n^\nN_Hidden\n^\n!Clear:AutoSwitch\nNBonus\ni\n^\n!Type:Class\nNWork\n^\n!Account\nNNot "
        "a category\n^\n");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(
        Log(),
        (std::vector<std::string>{
            "19|Beginning PocketMervane Sync",
            "22|The category 'Travel:Air:Seat' was not downloaded to the handheld because it had more than "
            "the allowed number of subcategories.",
            "20|Ending PocketMervane Sync"}));
    hhs::pdb::Database categories;
    ASSERT_TRUE(ReadDatabase("MervaneCategories", categories));
    std::vector<std::string> records;
    for (const auto& r : categories.records)
        records.push_back(std::to_string(r.category) + ":" + std::to_string(r.data[0]) + ":" +
                          std::string(r.data.begin() + 1, r.data.end() - 1));
    EXPECT_EQ(records, (std::vector<std::string>{"1:1:Travel", "1:5:Travel:Air", "1:2:Salary", "1:2:Bonus",
                                                 "2:0:Work"}));
    EXPECT_EQ(AppInfo()[finance::kDownloadStatusAt], 0x07);
    EXPECT_EQ(Flags(), 0u);  // the one-shot request is done
}

TEST_F(FinanceConduit, AccountDownloadAddsUpdatesRemovesAndSkips) {
    MakeKey(kDownloadAccounts | 0x800);
    PutHandheld({{1, "checking", 0, "5.00", "", "Mine"}, {2, "Gone", 0, "1.00"}},
                {Tx(1, "stays"), Tx(2, "moves"), Tx(0, "unfiled")});
    PutImport(
        "!Account\nNChecking\nTBank\n$1,234.5678\n/12/31/2026\n^\n"
        "NVisa Platinum Rewards Card Account Extra\nTCredit\nB-20.00\nL5,000.00\n^\n"
        "NHouse\nTOth A\n$100.00\n^\nNWeird\nTStocks\n^\nNNo Limit\nTBank\nL7.00\n^\n"
        "!Type:Bank\nNNot an account\n^\n");
    ASSERT_EQ(Run(), 0);
    // Checking matched without regard to case: new name and balance, description kept.
    EXPECT_EQ(EntryText(1, finance::kEntryName), "Checking");
    EXPECT_EQ(EntryText(1, finance::kEntryBalance), "1234.56");
    EXPECT_EQ(EntryText(1, finance::kEntryDescription), "Mine");
    // "Gone" left the handheld; the new credit card took its index with a short name.
    EXPECT_EQ(CategoryName(2), "Visa Platinum R");
    EXPECT_EQ(EntryText(2, finance::kEntryName), "Visa Platinum Rewards Card Acc");
    EXPECT_EQ(EntryText(2, finance::kEntryLimit), "5000.00");
    EXPECT_EQ(EntryText(2, finance::kEntryBalance), "-20.00");
    EXPECT_EQ(AppInfo()[166 + 2 * 114 + 110] & 7, 2);
    EXPECT_EQ(CategoryName(3), "No Limit");
    EXPECT_EQ(EntryText(3, finance::kEntryLimit), "");  // only credit cards keep a limit
    EXPECT_EQ(CategoryName(4), "");                     // House skipped, Weird dropped
    std::map<std::string, int> categoryOf;
    for (const auto& t : Transactions()) categoryOf[t.record.payee] = t.category;
    EXPECT_EQ(categoryOf, (std::map<std::string, int>{{"stays", 1}, {"moves", 0}, {"unfiled", 0}}));
}

TEST_F(FinanceConduit, AScanRewritesEachRecordOfARemovedAccountOnce) {
    MakeKey(kDownloadAccounts);
    std::vector<Transaction> transactions;
    for (int i = 0; i < 6; ++i) transactions.push_back(Tx(i % 2 ? 2 : 1, ("t" + std::to_string(i)).c_str()));
    PutHandheld({{1, "Keep"}, {2, "Drop"}}, transactions);
    PutImport("!Account\nNKeep\nTBank\n^\n");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(hs::testing::CallCount(hs::testing::SyncCall::kWriteRecord), 3);
    for (const auto& t : Transactions())
        EXPECT_EQ(t.category,
                  t.record.payee == "t0" || t.record.payee == "t2" || t.record.payee == "t4" ? 1 : 0);
}

// The desktop's account list that cannot be opened (an I/O error) is no empty list: the posting
// library refuses the extraction, the download fails and the handheld keeps its accounts.
TEST_F(FinanceConduit, AnAccountListThatCannotBeReadRemovesNoAccount) {
    MakeKey(kDownloadAccounts | FormatBits(3));
    PutDesktopData({{"mervane.ini", "Version=99\n"}, {"accounts.txt", "Keep\tBank\t1.00\t\t\n"}});
    PutHandheld({{1, "Keep"}}, {Tx(1, "stays")});
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kOpen, 1, ERROR_READ_FAULT).OnlyPaths("accounts.txt"));
        EXPECT_EQ(Run(), -1) << ::testing::PrintToString(Log());
    }
    EXPECT_EQ(CategoryName(1), "Keep");
    EXPECT_EQ(Transactions().at(0).category, 1);
    EXPECT_EQ(Flags(), kDownloadAccounts | FormatBits(3));
}

TEST_F(FinanceConduit, FifteenAccountsLeaveANewOneOut) {
    MakeKey(kDownloadAccounts);
    std::vector<Account> accounts;
    std::string import = "!Account\n";
    for (int i = 1; i <= 15; ++i) {
        accounts.push_back({i, "A" + std::to_string(i)});
        import += "NA" + std::to_string(i) + "\nTBank\n^\n";
    }
    PutHandheld(accounts, {});
    PutImport(import + "NOne Too Many\nTCash\n$3.00\n^\n");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(AppInfo()[finance::kDownloadStatusAt] & 0x08, 0x08);
    EXPECT_EQ(finance::FindAccountByName(AppInfo().data(), "One Too Many"), -1);
}

TEST_F(FinanceConduit, BalancesOnlyModeUpdatesButNeitherAddsNorRemoves) {
    MakeKey(kUpload | FormatBits(2));
    PutHandheld({{1, "Checking", 0, "5.00"}, {2, "Local"}}, {});
    PutImport("!Account\nNChecking\nTBank\n$7.00\n/1/2/2026\n^\nNNew One\nTBank\n^\n");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(EntryText(1, finance::kEntryBalance), "7.00");  // no transactions: the upload keeps it
    EXPECT_EQ(CategoryName(2), "Local");
    EXPECT_EQ(finance::FindAccountByName(AppInfo().data(), "New One"), -1);
}

// The one-shot requests survive every run that did not finish its downloads.
TEST_F(FinanceConduit, OneShotRequestsStayUntilTheDownloadsRan) {
    const DWORD flags = kDownloadAccounts | kDownloadCategories | kUpload;
    struct Case {
        const char* why;
        std::function<void(FinanceConduit&)> arrange;
        long result;
    };
    const Case cases[] = {
        {"application info unreadable",
         [](FinanceConduit&) {
             hs::testing::FailCall(hs::testing::SyncCall::kReadAppInfo, 1, SYNC_ERR_FILE_IO);
         },
         SYNC_ERR_FILE_IO},
        {"no import file", [](FinanceConduit&) {}, -1},
        {"category database cannot be made",
         [](FinanceConduit& t) {
             t.PutImport("!Type:Cat\nNA\n^\n");
             hs::testing::FailCall(hs::testing::SyncCall::kOpen, 1, SYNC_ERR_FILE_IO, "MervaneCategories");
             hs::testing::FailCall(hs::testing::SyncCall::kCreate, 1, SYNC_ERR_FILE_IO, "MervaneCategories");
         },
         SYNC_ERR_FILE_IO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        hs::testing::ResetFaults();
        std::filesystem::remove(Export("accounts.qif"));
        MakeKey(flags);
        PutHandheld({{1, "Checking"}}, {});
        c.arrange(*this);
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(Log().back(), "21|Ending PocketMervane Sync");
        EXPECT_EQ(Flags(), flags);
    }
}

// A handheld database this sync made reaches the handheld only when it is first stored: a store
// that fails (an I/O error on the handheld file) is said with the file and the cause, the sync
// does not end as a success, and the one-shot downloads stay for the next sync, which makes the
// database again.
struct UnstoredDatabaseCase {
    std::string what;
    DWORD flags;       // the one-shot downloads, and the upload or not
    const char* file;  // the handheld file whose writes (of its temporary copy) fail
    std::string said;  // the conduit's own line for it
};

class UnstoredDatabase : public FinanceConduit, public ::testing::WithParamInterface<UnstoredDatabaseCase> {};

TEST_P(UnstoredDatabase, IsSaidWithItsCauseAndMadeAgainByTheNextSync) {
    const DWORD flags = GetParam().flags;
    MakeKey(flags);
    PutImport("!Type:Cat\nFood\n^\n!Account\nNBank\nTBank\n$10.00\n^\n");
    {
        hhs::FaultyFileSystem faulty;
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1, ERROR_WRITE_FAULT)
                       .AndEveryLater()
                       .OnlyPaths(env_.handheld() + "/." + GetParam().file + ".tmp"));
        hhs::ScopedFileSystem use(faulty);
        hs::UseFileSystem(&faulty);
        const long result = Run();
        hs::UseFileSystem(nullptr);
        EXPECT_NE(result, 0);
    }
    const std::vector<std::string> log = Log();
    for (const std::string& line : {GetParam().said, "8|The handheld file '" + std::string(GetParam().file) +
                                                         "' could not be written: I/O error"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line << "\n"
                                                                      << ::testing::PrintToString(log);
    EXPECT_EQ(Log().back(), "21|Ending PocketMervane Sync");
    EXPECT_EQ(Flags(), flags);

    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Flags(), flags & ~(kDownloadAccounts | kDownloadCategories));
    hhs::pdb::Database categories;
    EXPECT_EQ(ReadDatabase("MervaneCategories", categories), (flags & kDownloadCategories) != 0);
    EXPECT_NE(finance::FindAccountByName(AppInfo().data(), "Bank"), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Databases, UnstoredDatabase,
    ::testing::Values(
        UnstoredDatabaseCase{"categories", kDownloadAccounts | kDownloadCategories | kUpload,
                             "MervaneCategories.pdb", "11|Unable to download categories to handheld"},
        UnstoredDatabaseCase{"transactions, stored before the categories",
                             kDownloadAccounts | kDownloadCategories | kUpload, "MervaneTransactions.pdb",
                             "8|Unable to Create or Open Transaction Database"},
        UnstoredDatabaseCase{"transactions, stored before the upload", kDownloadAccounts | kUpload,
                             "MervaneTransactions.pdb", "8|Unable to Create or Open Transaction Database"},
        UnstoredDatabaseCase{"transactions, stored at the end", kDownloadAccounts, "MervaneTransactions.pdb",
                             "8|Unable to store the handheld database MervaneTransactions, which this "
                             "synchronization made; what it downloaded to it is downloaded again at the next "
                             "one"}),
    testsupport::NameFromField<&UnstoredDatabaseCase::what>());

TEST_F(FinanceConduit, ExportFilesAreNumberedAndNamedSafely) {
    // New numbered file, one for all accounts: the second run takes the next number.
    MakeKey(kUpload | 0x001);
    PutHandheld({{1, "A"}, {2, "B"}}, {Tx(1, "first"), Tx(2, "second")});
    ASSERT_EQ(Run(), 0);
    fintest::QifFile parsed;
    ASSERT_EQ(fintest::ReadStrictQif(testsupport::ReadFileText(Export("transactions.QIF")), parsed), "");
    ASSERT_EQ(parsed.accounts.size(), 2u);  // "Unfiled" had nothing to write
    EXPECT_EQ(parsed.accounts[0].name, "A");
    EXPECT_EQ(parsed.accounts[0].transactions.at(0).payee, "first");
    EXPECT_EQ(parsed.accounts[1].transactions.at(0).payee, "second");
    PutHandheld({{1, "A"}}, {Tx(1, "third")});
    ASSERT_EQ(Run(), 0);
    EXPECT_NE(testsupport::ReadFileText(Export("transactions1.QIF")).find("Pthird"), std::string::npos);

    // One file per account, named after the account: names from the handheld stay in the folder.
    MakeKey(kUpload | 0x002);
    PutHandheld({{1, "../../evil"}, {2, "C:x"}}, {Tx(1, "e"), Tx(2, "c")});
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(std::filesystem::exists(Export("%2E.%2F..%2Fevil.QIF")));
    EXPECT_TRUE(std::filesystem::exists(Export("C%3Ax.QIF")));
    EXPECT_FALSE(std::filesystem::exists(Export("Unfiled.QIF")));  // it had nothing to write
    EXPECT_FALSE(std::filesystem::exists(driveC_ + "/evil.QIF"));
    ExpectEveryExportIsStrictQif();
}

TEST_F(FinanceConduit, InvalidAmountsAndOverflowingBalancesAreErrorsForTheirRecordOnly) {
    MakeKey(kUpload);
    PutHandheld({{1, "A", 0, "42,949,672.00"}},
                {Tx(1, "ok", "0.95", 1), Tx(1, "too much", "1.00", 1), Tx(1, "junk", "12abc"),
                 Tx(1, "signed", "-5.00"), Tx(1, "fine", "0.95"), Tx(1, "groups of one", "1,2,3"),
                 Tx(1, "group of two", "12,34"), Tx(1, "three decimals", "0.001")});
    ASSERT_EQ(Run(), 0);
    std::map<std::string, bool> pending;
    for (const auto& t : Transactions()) pending[t.record.payee] = t.NotUploaded();
    EXPECT_EQ(pending, (std::map<std::string, bool>{{"ok", false},
                                                    {"too much", true},
                                                    {"junk", true},
                                                    {"signed", true},
                                                    {"fine", false},
                                                    {"groups of one", true},
                                                    {"group of two", true},
                                                    {"three decimals", true}}));
    EXPECT_EQ(EntryText(1, finance::kEntryBalance), "42,949,672.00");  // +0.95 - 0.95
    const std::string qif = testsupport::ReadFileText(Export("transactions.QIF"));
    for (const char* left : {"junk", "groups of one", "group of two", "three decimals"})
        EXPECT_EQ(qif.find(left), std::string::npos) << left;
    ExpectEveryExportIsStrictQif();
}

// The line of a transaction kept back names what was refused: its own amount, the split amount
// that is not an amount (never the transaction's valid amount), or the balance that would not fit.
struct KeptBackCase {
    const char* what;
    std::string balance;
    Transaction transaction;
    std::string line;
};

Transaction WithSplits(Transaction t, const char* categories, const char* amounts) {
    t.category = "--Split--";
    t.splitCategories = categories;
    t.splitAmounts = amounts;
    return t;
}

const KeptBackCase kKeptBackCases[] = {
    {"an amount that is not an amount", "1.00", Tx(1, "junk", "12abc"),
     "13|The transaction of A dated 12/01/2026 was not uploaded: its amount '12abc' is not valid"},
    {"a split amount that is not an amount", "1.00",
     WithSplits(Tx(1, "split", "10.00"), "Food\rFuel\r", "4.00\r6,0x\r"),
     "13|The transaction of A dated 12/01/2026 was not uploaded: its split amount '6,0x' is not valid"},
    {"a signed split amount", "1.00", WithSplits(Tx(1, "split", "10.00"), "Food\rFuel\r", "-4.00\r14.00\r"),
     "13|The transaction of A dated 12/01/2026 was not uploaded: its split amount '-4.00' is not valid"},
    {"a balance that would not fit", "42,949,672.95", Tx(1, "deposit", "1.00", 1),
     "13|The transaction of A dated 12/01/2026 was not uploaded: the account's balance would not fit"},
};

class KeptBackLine : public FinanceConduit, public ::testing::WithParamInterface<KeptBackCase> {};

TEST_P(KeptBackLine, NamesWhatWasRefusedAndKeepsTheTransaction) {
    MakeKey(kUpload);
    PutHandheld({{1, "A", 0, GetParam().balance}}, {GetParam().transaction});
    ASSERT_EQ(Run(), 0);
    const std::vector<std::string> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), GetParam().line), 1) << ::testing::PrintToString(log);
    EXPECT_TRUE(Transactions().at(0).NotUploaded());
    EXPECT_EQ(EntryText(1, finance::kEntryBalance), GetParam().balance);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptBackLine, ::testing::ValuesIn(kKeptBackCases),
                         testsupport::NameFromField<&KeptBackCase::what>());

TEST_F(FinanceConduit, ABalanceOfTenMillionDoesNotSpillIntoTheTypeField) {
    MakeKey(kUpload);
    PutHandheld({{1, "A", 2, "-9,999,999.00"}}, {Tx(1, "over", "1.00", 0)});
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(Transactions().at(0).NotUploaded());
    EXPECT_EQ(EntryText(1, finance::kEntryBalance), "-9,999,999.00");
    EXPECT_EQ(AppInfo()[166 + 114 + 110], 2);
}

// Fault injection: whatever write or flush of the export file fails, a transaction is marked
// uploaded exactly when its item is in the file, the failure stops the upload (the sync fails),
// and the next run completes the rest with no item written twice.
TEST_F(FinanceConduit, NothingIsMarkedUploadedThatDidNotReachTheFile) {
    const std::vector<Transaction> transactions = {Tx(1, "p1"), Tx(1, "p2", "2.00", 1), Tx(2, "p3"),
                                                   Tx(0, "p4")};
    for (hhs::FaultOp op : {hhs::FaultOp::kWrite, hhs::FaultOp::kFlush}) {
        for (int k = 1; k <= 12; ++k) {
            SCOPED_TRACE((op == hhs::FaultOp::kWrite ? "write " : "flush ") + std::to_string(k));
            std::filesystem::remove(Export("transactions.QIF"));
            MakeKey(kUpload);
            PutHandheld({{1, "A"}, {2, "B"}}, transactions);
            {
                hhs::FaultyFileSystem faulty;
                hhs::ScopedFileSystem use(faulty);
                faulty.Arm(hhs::Fault::FailNth(op, static_cast<std::uint64_t>(k)).OnlyPaths(".QIF"));
                const long result = Run();
                ASSERT_EQ(result, faulty.FaultsHit() ? -1 : 0) << ::testing::PrintToString(Log());
            }
            const std::string afterFault = testsupport::ReadFileText(Export("transactions.QIF"));
            for (const auto& t : Transactions()) {
                const bool inFile = afterFault.find("P" + t.record.payee + "\r\n") != std::string::npos;
                // A failed flush leaves the item's bytes in the file without a promise that they
                // last: the transaction stays marked, so it may be there and still be pending.
                if (op == hhs::FaultOp::kWrite || !inFile) {
                    EXPECT_EQ(!t.NotUploaded(), inFile) << t.record.payee;
                }
                if (!t.NotUploaded()) {
                    EXPECT_TRUE(inFile) << t.record.payee;
                }
            }
            if (op == hhs::FaultOp::kWrite) {
                ASSERT_EQ(Run(), 0);
                const std::string after = testsupport::ReadFileText(Export("transactions.QIF"));
                for (const auto& t : Transactions()) {
                    EXPECT_FALSE(t.NotUploaded()) << t.record.payee;
                    const std::string item = "P" + t.record.payee + "\r\n";
                    const std::size_t first = after.find(item);
                    EXPECT_NE(first, std::string::npos);
                    EXPECT_EQ(after.find(item, first + 1), std::string::npos) << "twice: " << t.record.payee;
                }
                ExpectEveryExportIsStrictQif();
            }
        }
    }
}

TEST_F(FinanceConduit, AnExportFileThatCannotBeOpenedFailsTheUpload) {
    MakeKey(kUpload | kDownloadCategories | FormatBits(0));
    PutHandheld({{1, "A"}}, {Tx(1, "kept")});
    PutImport("!Type:Cat\nNA\n^\n");
    std::filesystem::create_directories(Export("transactions.QIF"));  // a folder in the file's place
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(Log(),
              (std::vector<std::string>{
                  "19|Beginning PocketMervane Sync",
                  "13|Unable to open the export file c:\\PktMervane\\transactions.QIF (permission denied "
                  "(or not a regular file))",
                  "13|Unable to Create local file for transactions", "8|Exporting transactions failed",
                  "21|Ending PocketMervane Sync"}));
    EXPECT_TRUE(Transactions().at(0).NotUploaded());
    EXPECT_EQ(Flags(), kUpload | kDownloadCategories);
}

TEST_F(FinanceConduit, UnreadableRecordsAreReportedAndKept) {
    MakeKey(kUpload);
    hhs::pdb::Database db;
    PutHandheld({{1, "A"}}, {Tx(1, "good")});
    ASSERT_TRUE(ReadDatabase("MervaneTransactions", db));
    hhs::pdb::Record broken = db.records[0];
    broken.uniqueId = 0x999;
    broken.data.pop_back();  // the last text loses its zero
    db.records.push_back(broken);
    WriteDatabase(db);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Log().at(1), "13|The transaction record 2457 of account 'A' is damaged and was not uploaded");
}

// Records too short for their fixed part are damage: each is named, none is uploaded or removed.
TEST_F(FinanceConduit, ShortRecordsAreReportedAndKept) {
    MakeKey(kUpload);
    hhs::pdb::Database db;
    PutHandheld({{1, "A"}}, {Tx(1, "good")});
    ASSERT_TRUE(ReadDatabase("MervaneTransactions", db));
    for (std::size_t size : {0u, 1u, 7u}) {
        hhs::pdb::Record shortRecord = db.records[0];
        shortRecord.uniqueId = static_cast<std::uint32_t>(0x900 + size);
        shortRecord.data.resize(size);
        db.records.push_back(shortRecord);
    }
    WriteDatabase(db);
    ASSERT_EQ(Run(), 0);
    const std::vector<std::string> log = Log();
    for (unsigned id : {0x900u, 0x901u, 0x907u}) {
        const std::string line = "13|The transaction record " + std::to_string(id) +
                                 " of account 'A' is damaged and was not uploaded";
        EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line;
    }
    hhs::pdb::Database after;
    ASSERT_TRUE(ReadDatabase("MervaneTransactions", after));
    ASSERT_EQ(after.records.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(after.records[i].data, db.records[i].data);
}

// A block shorter than its layout holds no account to trust: nothing goes either way and the
// block is not written back (no names emptied, "Unfiled" kept as the handheld has it).
TEST_F(FinanceConduit, AShortApplicationInfoBlockIsDamageAndLeftAlone) {
    MakeKey(kUpload | kDownloadAccounts | kDownloadCategories);
    PutImport("!Type:Cat\nNFood\n^\n!Account\nNA\nTBank\n$10.00\n^\n");
    PutHandheld({{1, "A"}}, {Tx(1, "waiting")});
    hhs::pdb::Database db;
    ASSERT_TRUE(ReadDatabase("MervaneTransactions", db));
    for (std::size_t size : {std::size_t{1}, finance::kAppInfoSize - 1}) {
        SCOPED_TRACE(size);
        db.appInfo.resize(size);
        WriteDatabase(db);
        EXPECT_EQ(Run(), -1);
        const std::vector<std::string> log = Log();
        EXPECT_NE(std::find(log.begin(), log.end(),
                            "8|The application-info block of MervaneTransactions is damaged (" +
                                std::to_string(size) +
                                " of 1990 bytes): nothing was downloaded or uploaded, and the block was left "
                                "as it is"),
                  log.end())
            << ::testing::PrintToString(log);
        EXPECT_EQ(AppInfo(), db.appInfo);
        EXPECT_TRUE(Transactions().at(0).NotUploaded());
        EXPECT_FALSE(std::filesystem::exists(Export("transactions.QIF")));
        hhs::pdb::Database categories;
        EXPECT_FALSE(ReadDatabase("MervaneCategories", categories));
    }
}

// A new file each sync: a numbered name whose probe fails for another cause than "no such file"
// (an I/O error) is taken as used, so an earlier sync's export file is never opened afresh and
// emptied; the sync writes the next free name.
TEST_F(FinanceConduit, ANameWhoseProbeFailsIsNotTakenAsFree) {
    MakeKey(kUpload | 0x001);
    PutHandheld({{1, "A"}}, {Tx(1, "first")});
    ASSERT_EQ(Run(), 0);
    const std::string first = testsupport::ReadFileText(Export("transactions.QIF"));
    ASSERT_NE(first.find("Pfirst"), std::string::npos);
    PutHandheld({{1, "A"}}, {Tx(1, "second")});
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(
            hhs::Fault::FailNth(hhs::FaultOp::kOpen, 2, ERROR_READ_FAULT).OnlyPaths("transactions.QIF"));
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    }
    EXPECT_EQ(testsupport::ReadFileText(Export("transactions.QIF")), first);
    EXPECT_NE(testsupport::ReadFileText(Export("transactions1.QIF")).find("Psecond"), std::string::npos);
}

// An export file is made only when a transaction goes into it: syncs with nothing to upload leave
// no numbered files behind (1,000 of them would use up the names), and per-account mode leaves
// no file for an account without waiting transactions.
TEST_F(FinanceConduit, NoExportFileWithoutATransactionForIt) {
    MakeKey(kUpload | 0x001);
    PutHandheld({{1, "A"}}, {});
    for (int run = 0; run < 3; ++run) ASSERT_EQ(Run(), 0);
    if (std::filesystem::exists(Export("")))
        for (const auto& entry : std::filesystem::directory_iterator(Export("")))
            ADD_FAILURE() << "left behind: " << entry.path();
    PutHandheld({{1, "A"}}, {Tx(1, "one")});
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(std::filesystem::exists(Export("transactions.QIF")));

    MakeKey(kUpload | 0x002);
    PutHandheld({{1, "A"}, {2, "B"}}, {Tx(2, "only B")});
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(std::filesystem::exists(Export("B.QIF")));
    EXPECT_FALSE(std::filesystem::exists(Export("A.QIF")));
    EXPECT_FALSE(std::filesystem::exists(Export("Unfiled.QIF")));
    // A file that was there before stays, even when nothing is added to it.
    testsupport::WriteFileText(Export("A.QIF"), "");
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(std::filesystem::exists(Export("A.QIF")));
    ExpectEveryExportIsStrictQif();
}

// ---- settings dialog ----

// The transaction database's file refused by the folder layer: the run names the file and the
// reason the folder layer gives, makes nothing beside it, and ends with the open's error rather
// than a create's "a database of that name exists".
struct RefusedFileCase {
    std::string what;
    void (*damage)(std::string& bytes);
    std::string reason;  // the start of the reason in the line
    long result;
};

class RefusedTransactionFile : public FinanceConduit,
                               public ::testing::WithParamInterface<RefusedFileCase> {};

TEST_P(RefusedTransactionFile, TheLineNamesTheFileAndTheReason) {
    MakeKey(0x400 | FormatBits(0));
    PutHandheld({{1, "Checking", 0, "10.00"}}, {Tx(1, "a"), Tx(1, "b")});
    const std::string path = env_.handheld() + "/MervaneTransactions.pdb";
    std::string bytes = testsupport::ReadFileText(path);
    GetParam().damage(bytes);
    testsupport::WriteFileText(path, bytes);

    EXPECT_EQ(Run(), GetParam().result);
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[1].rfind("8|Skipped handheld file 'MervaneTransactions.pdb': " + GetParam().reason, 0), 0u)
        << log[1];
    EXPECT_EQ(log[2], "8|Unable to Create or Open Transaction Database");
    EXPECT_EQ(testsupport::ReadFileText(path), bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(env_.handheld()), {}), 2)
        << "only the file and the lock";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTransactionFile,
    ::testing::Values(RefusedFileCase{"a chained record list", [](std::string& b) { b[75] = 1; },
                                      "its record list continues in another list", SYNC_ERR_DAMAGED_DATABASE},
                      RefusedFileCase{"the resource attribute", [](std::string& b) { b[33] |= 0x01; },
                                      "resource database", SYNC_ERR_DAMAGED_DATABASE},
                      RefusedFileCase{"a cut file", [](std::string& b) { b.resize(b.size() / 2); }, "",
                                      SYNC_ERR_DAMAGED_DATABASE}),
    testsupport::NameFromField<&RefusedFileCase::what>());

class FinanceDialog : public fintest::FinanceFolders {
protected:
    hhs::dialog::ScriptedPresenter* Script(const std::string& script) {
        auto presenter = hhs::dialog::ScriptedPresenter::FromScriptText(script);
        hhs::dialog::ScriptedPresenter* raw = presenter.get();
        hhs::dialog::SetPresenter(std::move(presenter));
        return raw;
    }
    ConduitConfig Config(std::int32_t syncType) {
        ConduitConfig config{};
        std::strcpy(config.registryKey, fintest::kKey);
        config.syncType = syncType;
        return config;
    }
    std::string StoredPassword() {
        HKEY key = nullptr;
        char data[256] = {};
        DWORD size = sizeof data;
        RegOpenKeyExA(HKEY_CURRENT_USER, fintest::kKey, 0, KEY_READ, &key);
        RegQueryValueExA(key, "_PWD", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        return conduit::UnscrambleStoredPassword(std::string(data, size));
    }
};

TEST_F(FinanceDialog, PresetsFromTheBitsAndWritesThemBack) {
    MakeKey(0xCFD | 0x200, "secret");
    hhs::dialog::ScriptedPresenter* script = Script(
        "snapshot\ncheck 1003 0\nsnapshot\ncheck 1003 1\ncheck 1005 0\ncheck 1010 0\ntext 1012 n3w\nclick "
        "1\n");
    ConduitConfig config = Config(6);
    ASSERT_EQ(ConfigureConduit(&config), 0);
    const std::string record = script->RecordText();
    EXPECT_NE(record.find("show 129 \"Conduit Settings\""), std::string::npos) << record;
    // Skip-asset follows the account box.
    const std::size_t first = record.find("snapshot 129");
    const std::size_t second = record.find("snapshot 129", first + 1);
    ASSERT_NE(second, std::string::npos);
    const std::string firstSnap = record.substr(first, second - first);
    const std::string secondSnap = record.substr(second);
    auto line = [](const std::string& text, const char* id) {
        const std::size_t at = text.find(std::string("\n  ") + id + " ");
        return at == std::string::npos ? std::string()
                                       : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    };
    EXPECT_EQ(line(firstSnap, "1005").find("disabled"), std::string::npos) << line(firstSnap, "1005");
    EXPECT_NE(line(secondSnap, "1005").find("disabled"), std::string::npos) << line(secondSnap, "1005");
    // The password is shown masked and never lands in the record, neither stored nor typed.
    EXPECT_NE(line(firstSnap, "1012").find(" password"), std::string::npos) << line(firstSnap, "1012");
    EXPECT_EQ(record.find("secret"), std::string::npos) << record;
    EXPECT_EQ(record.find("n3w"), std::string::npos) << record;
    EXPECT_EQ(config.confirmed, 1);
    EXPECT_EQ(config.syncType, 0);
    EXPECT_EQ(Flags(), (0xCFDu | 0x200u) & ~0x800u & ~0x200u);
    EXPECT_EQ(StoredPassword(), "n3w");
}

TEST_F(FinanceDialog, NothingToTransferDisablesTheConduitAndCancelChangesNothing) {
    MakeKey(0xCFD);
    Script("check 1011 0\ncheck 1003 0\ncheck 1004 0\nclick 1\n");
    ConduitConfig config = Config(0);
    ASSERT_EQ(ConfigureConduit(&config), 0);
    EXPECT_EQ(config.syncType, 6);
    EXPECT_EQ(Flags(), 0xCFDu & ~0x430u);

    Script("check 1011 1\nclick 2\n");
    config = Config(6);
    ASSERT_EQ(ConfigureConduit(&config), 0);
    EXPECT_EQ(config.confirmed, 0);
    EXPECT_EQ(config.syncType, 6);
    EXPECT_EQ(Flags(), 0xCFDu & ~0x430u);
}

}  // namespace

namespace {

// An accounts file that cannot be opened is named, with the cause, after the download's own line.
TEST_F(FinanceConduit, AnUnopenableAccountsFileIsNamedWithItsCause) {
    const struct {
        const char* why;
        std::function<void()> arrange;
        const char* cause;
    } cases[] = {
        {"missing", [] {}, "no such file"},
        {"a folder in its place", [this] { std::filesystem::create_directories(Export("accounts.qif")); },
         "permission denied (or not a regular file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(Export("accounts.qif"));
        MakeKey(kDownloadAccounts);
        PutHandheld({{1, "Checking"}}, {});
        c.arrange();
        Run();
        const std::vector<std::string> log = Log();
        const auto said = std::find(log.begin(), log.end(), "22|Unable to open local accounts file");
        ASSERT_NE(said, log.end());
        ASSERT_NE(said + 1, log.end());
        EXPECT_EQ(*(said + 1),
                  std::string("22|The accounts file 'c:\\PktMervane\\accounts.qif' could not be opened: ") +
                      c.cause + ".");
    }
    std::filesystem::remove_all(Export("accounts.qif"));
}

}  // namespace
