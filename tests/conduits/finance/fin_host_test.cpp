// The finance conduit loaded by file name, as the host loads it, through whole synchronisations:
// every output format twice in one process, downloads from the desktop data, and the posting
// session with each error it can report.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "conduit_runner.h"
#include "fin_fixture.h"
#include "password_hash.h"
#include "posting_api.h"
#include "sync_testing.h"

namespace {

using fintest::Account;
using fintest::FormatBits;
using fintest::Transaction;
namespace hs = hhs::sync;

// These flags are shared by most tests, with FormatBits added to pick the output. A successful
// sync leaves only 0x400 and the format bits set, while a failed posting session leaves all of
// them.
constexpr DWORD kRunFlags = 0x400 | 0x10 | 0x20;

// Progress callback that ignores every message and returns 0.
long NoProgress(const char*) {
    return 0;
}

// Loaded once and kept: unloading would make the library's never-freed singletons look like
// leaks to the sanitizer.
synchost::LoadedConduit& Conduit() {
    // The static initializer runs once per process. A load failure is recorded as a test failure,
    // and the object is still returned.
    static synchost::LoadedConduit* loaded = [] {
        auto* c = new synchost::LoadedConduit;
        std::string error;
        EXPECT_TRUE(c->Load(PM_CONDUIT_PATH, error)) << error;
        return c;
    }();
    return *loaded;
}

// Sets the common fields. The optional more function fills in the rest, and the captureless
// lambdas below convert to this plain function pointer.
Transaction Tx(int account, const char* payee, const char* amount, int kind,
               void (*more)(Transaction&) = nullptr) {
    Transaction t;
    t.account = account;
    t.payee = payee;
    t.amount = amount;
    t.kind = kind;
    if (more) more(t);
    return t;
}

// Two handheld accounts. The desktop data below adds Savings, which a sync must download as a
// third account.
const std::vector<Account> kHandheldAccounts = {{1, "Checking", 0, "100.00", "", "Main"},
                                                {2, "Visa", 2, "-50.00"}};
// Six transactions, five of them pending. Old is already marked uploaded, and Parking belongs to
// account 0 rather than a named account.
const std::vector<Transaction> kHandheldTransactions = {
    Tx(1, "Grocer", "45.20", 0,
       [](Transaction& t) { t.category = "Food", t.cleared = true, t.number = "7"; }),
    Tx(1, "Payroll", "1,000.00", 1, [](Transaction& t) { t.category = "Salary", t.klass = "Work"; }),
    Tx(1, "Utilities", "30.00", 0,
       [](Transaction& t) {
           // Each split text ends in \r. SplitCount=2 in the journal shows both are read as two
           // entries.
           t.category = "--Split--", t.splitCategories = "Water\rPower\r", t.splitAmounts = "10.00\r20.00\r";
       }),
    Tx(2, "Books", "12.50", 0),
    Tx(0, "Parking", "2.00", 0),
    Tx(1, "Old", "9.99", 0, [](Transaction& t) { t.uploaded = true; }),
};

// QIF account and category list, written as accounts.qif into the export folder before each run.
const char* const kImportQif =
    "!Account\nNChecking\nTBank\n$100.00\n/12/01/2026\n^\nNVisa\nTCCard\n$-50.00\nL1,000.00\n^\n"
    "NSavings\nTBank\n$500.00\n^\n"
    "!Type:Cat\nNFood\nE\n^\nNSalary\nI\n^\nNWater\nE\n^\n!Type:Class\nNWork\n^\n";

// Desktop files read by the posting library. The version line must be 99: the OldVersion case
// shows that 98 fails with err 12.
const std::map<std::string, std::string> kDesktopData = {
    {"mervane.ini", "Version=99\n"},
    {"accounts.txt",
     "Checking\tBank\t100.00\t12/01/2026\t\nVisa\tCCard\t-50.00\t12/01/2026\t1,000.00\n"
     "Savings\tBank\t500.00\t12/01/2026\t\n"},
    {"categories.txt", "Food\tE\nSalary\tI\nWater\tE\n"},
    {"classes.txt", "Work\n"},
};

class FinanceHost : public fintest::FinanceFolders {
protected:
    // The log is cleared first so that Log() holds only this run's lines. A first argument of 0
    // runs a whole sync; 6 does nothing.
    long Run() {
        hs::ClearLogLines();
        return Conduit().Open(0, env_.user(), fintest::kKey, NoProgress);
    }
    // Writes the key flags, the handheld database, the import QIF and the desktop data, in that
    // order, before a run.
    void Arrange(DWORD flags) {
        MakeKey(flags);
        PutHandheld(kHandheldAccounts, kHandheldTransactions);
        testsupport::WriteFileText(Export("accounts.qif"), kImportQif);
        PutDesktopData(kDesktopData);
    }
    std::string Journal() const { return testsupport::ReadFileText(DesktopData("posted.jnl")); }
    // Counts the transactions on the handheld still marked as not uploaded.
    int PendingCount() const {
        int pending = 0;
        for (const auto& t : Transactions()) pending += t.NotUploaded() ? 1 : 0;
        return pending;
    }
};

struct FormatCase {
    const char* name;
    int format;
    // Export file name relative to the export folder, checked after the run.
    const char* file;  // export file, empty for the posting session
};
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class EveryFormat : public FinanceHost, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EveryFormat, WholeSyncTwiceInOneProcess) {
    const FormatCase& c = GetParam();
    Arrange(kRunFlags | FormatBits(c.format));
    // A clean sync logs only its beginning and ending lines.
    const std::vector<std::string> quiet = {"19|Beginning PocketMervane Sync",
                                            "20|Ending PocketMervane Sync"};

    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Log(), quiet);
    // Success clears the extra run flags 0x10 and 0x20 and keeps the rest.
    EXPECT_EQ(Flags(), 0x400u | FormatBits(c.format));
    EXPECT_EQ(PendingCount(), 0);
    // Every database the conduit opened was closed before it unregistered.
    EXPECT_EQ(hs::testing::DatabasesLeftOpenAtUnregister(), 0);
    // Downloads: the new desktop account, its category slot and the category database.
    EXPECT_EQ(CategoryName(3), "Savings");
    // The desktop limit "1,000.00" is stored on the handheld without its comma.
    EXPECT_EQ(EntryText(2, finance::kEntryLimit), "1000.00");
    hhs::pdb::Database categories;
    ASSERT_TRUE(ReadDatabase("MervaneCategories", categories));
    EXPECT_EQ(categories.records.size(), 4u);
    // Balances: 100.00 - 45.20 + 1,000.00 - 30.00 and -50.00 - 12.50.
    EXPECT_EQ(EntryText(1, finance::kEntryBalance), "1,024.80");
    EXPECT_EQ(EntryText(2, finance::kEntryBalance), "-62.50");

    std::string output;
    // Format 3 posts to the desktop journal instead of writing an export file.
    if (c.format == 3) {
        output = Journal();
        ASSERT_GE(output.size(), 4u);
        EXPECT_EQ(output.substr(output.size() - 4), "\r\n\r\n");  // records end with an empty line
        std::size_t records = 0;
        for (std::size_t at = output.find("[Header]"); at != std::string::npos;
             at = output.find("[Header]", at + 1))
            ++records;
        // One [Header] per pending transaction: five, with Old excluded.
        EXPECT_EQ(records, 5u);
        EXPECT_NE(output.find("AcctName=Visa<*>\r\nTxType=PMT<*>\r\nPayee=Books<*>\r\n"), std::string::npos);
        EXPECT_NE(output.find("SplitCount=2<*>\r\nCategory0=Water<*>\r\nAmount0=10.00<*>"),
                  std::string::npos);
    } else {
        output = testsupport::ReadFileText(Export(c.file));
        if (c.format == 1) {
            // In CSV a withdrawal is written negative, the cleared mark is X, and an amount
            // containing a comma is quoted.
            EXPECT_NE(output.find("Checking,12/01/2026,-45.20,7,Grocer,,Food,,X\r\n"), std::string::npos)
                << output;
            EXPECT_NE(output.find("Checking,12/01/2026,\"1,000.00\",,Payroll,,Salary,Work,\r\n"),
                      std::string::npos);
        } else {
            fintest::QifFile parsed;
            // An empty result means the strict reader accepted the file.
            ASSERT_EQ(fintest::ReadStrictQif(output, parsed), "");
            ASSERT_EQ(parsed.accounts.size(), 3u);
            // The Unfiled account comes first. Checking holds Grocer, Payroll and the split
            // Utilities, so its third transaction has two splits.
            EXPECT_EQ(parsed.accounts[0].name, "Unfiled");
            EXPECT_EQ(parsed.accounts[1].name, "Checking");
            EXPECT_EQ(parsed.accounts[1].balance, "100.00");
            EXPECT_EQ(parsed.accounts[1].transactions.size(), 3u);
            EXPECT_EQ(parsed.accounts[2].limit, "1000.00");
            EXPECT_EQ(parsed.accounts[1].transactions[2].splits.size(), 2u);
        }
        EXPECT_EQ(output.find("Old"), std::string::npos);  // uploaded before: never written again
    }

    // The second run in the same process finds nothing new.
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Log(), quiet);
    EXPECT_EQ(c.format == 3 ? Journal() : testsupport::ReadFileText(Export(c.file)), output);
    // Text and posting uploads take the desktop's balances first.
    EXPECT_EQ(EntryText(1, finance::kEntryBalance), c.format == 2 || c.format == 3 ? "100.00" : "1,024.80");
    ExpectEveryExportIsStrictQif();
}

// Formats 0 and 5 write the same file name.
INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Values(FormatCase{"Qif", 0, "transactions.QIF"},
                                           FormatCase{"QifOtherCode", 5, "transactions.QIF"},
                                           FormatCase{"CommaSeparated", 1, "transactions.CSV"},
                                           FormatCase{"Text", 2, "transactions.TXT"},
                                           FormatCase{"Posting", 3, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FinanceHost, DeletesUploadedTransactionsWhenAsked) {
    // With 0x200 added, the transactions posted in this run are removed from the handheld.
    Arrange(0x400 | 0x200 | FormatBits(3));
    ASSERT_EQ(Run(), 0);
    const auto left = Transactions();
    ASSERT_EQ(left.size(), 1u);  // only the one uploaded before stays
    EXPECT_EQ(left[0].record.payee, "Old");
}

TEST_F(FinanceHost, DoNothingTouchesNothing) {
    Arrange(kRunFlags);
    hs::ClearLogLines();
    // Code 6 runs nothing: one log line, and all five transactions stay pending.
    EXPECT_EQ(Conduit().Open(6, env_.user(), fintest::kKey, NoProgress), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"-1|PocketMervane doing nothing"}));
    EXPECT_EQ(PendingCount(), 5);
}

TEST_F(FinanceHost, NameVersionAndExports) {
    EXPECT_EQ(Conduit().Name(), "Pocket Mervane");
    EXPECT_EQ(Conduit().Version(), 257u);
    if (std::system("command -v nm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm is not installed";
    // nm -D --defined-only lists the library's dynamic symbols, and awk keeps those of type T
    // (code). The result is sorted so that exactly these six exports compare in a fixed order.
    const std::string listing =
        "nm -D --defined-only '" PM_CONDUIT_PATH "' | awk '$2 == \"T\" {print $3}' | sort";
    FILE* pipe = popen(listing.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string names;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) names += buffer;
    pclose(pipe);
    EXPECT_EQ(
        names,
        "ConfigureConduit\nGetConduitName\nGetConduitVersion\nOpenConduit\ndoOpenExportTransactionFile\n"
        "doOpenImportTransactionFile\n");
}

// Every error the posting library reports for a post is logged with its number and text, and the
// transaction stays marked for the next sync; a file error (the journal refused) fails the sync.
TEST_F(FinanceHost, PostingErrorsLeaveTransactionsMarked) {
    // TestErrorPost makes the posting library report error n. The texts array is indexed by n,
    // with entry 0 left empty.
    for (long n = 1; n <= 13; ++n) {
        SCOPED_TRACE(n);
        Arrange(0x400 | FormatBits(3));
        PutHandheld({{1, "Checking"}}, {Tx(1, "p", "1.00", 0)});
        std::map<std::string, std::string> data = kDesktopData;
        data["mervane.ini"] = "Version=99\nTestErrorPost=" + std::to_string(n) + "\n";
        PutDesktopData(data);
        // Only the file error fails the whole sync; every other error still returns 0.
        ASSERT_EQ(Run(), n == POSTSHIM_FILE_ERROR ? -1 : 0);
        const std::string texts[] = {"",
                                     "File needs a password",
                                     "Bad Parameter passed to Mervane Interface",
                                     "Generic Mervane Interface Error",
                                     "Internal Mervane Error",
                                     "Out of Memory",
                                     "Could not load a required Mervane DLL",
                                     "Invalid Mervane session",
                                     "Invalid Mervane password",
                                     "Mervane file does not exist",
                                     "File is currently in use",
                                     "File is damaged - run Mervane 99 to repair",
                                     "File needs to be converted to Mervane 99 - run Mervane 99",
                                     "Generic Mervane file error"};
        // at(1) is the line right after the beginning line, the first one the post writes.
        EXPECT_EQ(Log().at(1), "13|Unable to post transaction to Mervane 99 (err #" + std::to_string(n) +
                                   " - '" + texts[n] + "')");
        EXPECT_EQ(PendingCount(), 1);
        EXPECT_EQ(EntryText(1, finance::kEntryBalance), "100.00");  // the desktop's, nothing added
    }
}

// arrange edits the desktop files or the fixture before they are written. removeCookie deletes the
// cookie file afterwards.
struct SessionFailure {
    const char* name;
    std::function<void(FinanceHost&, std::map<std::string, std::string>&)> arrange;
    const char* line;
    bool removeCookie = false;
};
void PrintTo(const SessionFailure& c, std::ostream* out) {
    *out << c.name;
}

class SessionFailures : public FinanceHost, public ::testing::WithParamInterface<SessionFailure> {};

TEST_P(SessionFailures, EndTheDownloadWithTheirLineAndKeepTheRequest) {
    Arrange(kRunFlags | FormatBits(3));
    std::map<std::string, std::string> data = kDesktopData;
    // A fresh desktop folder, so that files left by an earlier case do not affect this one.
    std::filesystem::remove_all(driveC_ + "/Mervane");
    std::filesystem::create_directories(driveC_ + "/Mervane");
    GetParam().arrange(*this, data);
    PutDesktopData(data);
    if (GetParam().removeCookie) std::filesystem::remove(driveC_ + "/WINDOWS/SYSTEM/PMcookie.dat");
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "19|Beginning PocketMervane Sync", std::string("13|") + GetParam().line,
                         "22|Unable to open local accounts file",
                         "11|Unable to download categories to handheld", "21|Ending PocketMervane Sync"}));
    // On failure, the key flags are left exactly as arranged.
    EXPECT_EQ(Flags(), kRunFlags | FormatBits(3));
    EXPECT_EQ(PendingCount(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Posting, SessionFailures,
    ::testing::Values(
        SessionFailure{
            "NoCookie", [](FinanceHost&, auto&) {},
            "Unable to open a transaction posting session (for data import) with Mervane 99 (err #6 - "
            "'Could not load a required Mervane DLL')",
            true},
        SessionFailure{
            "NoDesktopFile", [](FinanceHost&, auto& d) { d.erase("mervane.ini"); },
            "Unable to open a transaction posting session (for data import) with Mervane 99 (err #9 - "
            "'Mervane file does not exist')"},
        SessionFailure{
            "OldVersion", [](FinanceHost&, auto& d) { d["mervane.ini"] = "Version=98\n"; },
            "Unable to open a transaction posting session (for data import) with Mervane 99 (err #12 - "
            "'File needs to be converted to Mervane 99 - run Mervane 99')"},
        SessionFailure{
            "InUse", [](FinanceHost&, auto& d) { d["mervane.lck"] = ""; },
            "Unable to open a transaction posting session (for data import) with Mervane 99 (err #10 - "
            "'File is currently in use')"},
        SessionFailure{
            "Templates",
            [](FinanceHost&, auto& d) { d["mervane.ini"] = "Version=99\nTestErrorTemplates=4\n"; },
            "Unable to configure Mervane 99 transaction posting to extract account and/or category "
            "information (err 4 - 'Internal Mervane Error')"},
        SessionFailure{
            "Damaged", [](FinanceHost&, auto& d) { d["categories.txt"] = "Food\tE\textra\n"; },
            "Unable to extract account and/or category information (err 11 - 'File is damaged - run "
            "Mervane 99 to repair')"},
        SessionFailure{
            "WrongPassword",
            [](FinanceHost& t, auto& d) {
                // The stored hash covers the salt followed by the password, "s" then "right", so
                // the password "wrong" fails with err 8.
                d["mervane.ini"] =
                    "Version=99\nPasswordSalt=s\nPasswordSha256=" + postshim::Sha256Hex("sright") + "\n";
                t.SetPassword("wrong");
            },
            "Unable to extract account and/or category information (err 8 - 'Invalid Mervane password')"},
        SessionFailure{"OutOfMemory",
                       [](FinanceHost&, auto& d) { d["mervane.ini"] = "Version=99\nTestErrorExtract=5\n"; },
                       "Unable to extract account and/or category information (err 5 - 'Out of Memory')"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FinanceHost, PasswordProtectedDesktopDataIsExtractedWithTheSetting) {
    Arrange(kRunFlags | FormatBits(3));
    std::map<std::string, std::string> data = kDesktopData;
    // The hash of the salt "s" followed by the password, which SetPassword then supplies.
    data["mervane.ini"] =
        "Version=99\nPasswordSalt=s\nPasswordSha256=" + postshim::Sha256Hex("sp@ss word") + "\n";
    PutDesktopData(data);
    SetPassword("p@ss word");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(CategoryName(3), "Savings");
    // The password appears in no log line.
    for (const std::string& line : Log()) EXPECT_EQ(line.find("p@ss"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFileText(env_.user() + "/HotSync.log").find("p@ss"), std::string::npos);
}

TEST_F(FinanceHost, ExportSessionFailureFailsTheUpload) {
    Arrange(0x400 | FormatBits(3));
    std::map<std::string, std::string> data = kDesktopData;
    // Makes opening the export session fail with err 9. The upload stops before any transaction is
    // posted, so all five stay pending.
    data["mervane.ini"] = "Version=99\nTestErrordoOpenExportTransactionFile=9\n";
    PutDesktopData(data);
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(Log(),
              (std::vector<std::string>{
                  "19|Beginning PocketMervane Sync",
                  "13|Unable to open a transaction posting session (for exporting) with Mervane 99 (err #9 - "
                  "'Mervane file does not exist')",
                  "13|Unable to Create local file for transactions", "8|Exporting transactions failed",
                  "21|Ending PocketMervane Sync"}));
    EXPECT_EQ(PendingCount(), 5);
}

}  // namespace
