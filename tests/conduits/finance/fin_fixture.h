// A handheld folder, registry, drive C and desktop finance data for running the finance conduit,
// with builders for the handheld finance databases and readers of what a run left behind.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "category_table.h"
#include "change_log.h"
#include "conduit_interface.h"
#include "conduit_prefs.h"
#include "fin_appinfo.h"
#include "fin_handheld_image.h"
#include "fin_qif.h"
#include "hhs/bounded_text.h"
#include "fin_record.h"
#include "pdb_format.h"
#include "registry_api.h"
#include "strict_qif.h"
#include "sync_api.h"
#include "sync_host.h"
#include "test_folders.h"
#include "win_path.h"

namespace fintest {

namespace fs = std::filesystem;

constexpr const char* kKey = "Software\\Teskavo\\PocketMervane";

// Option words: the format in bits 6-8.
constexpr DWORD FormatBits(int format) {
    return static_cast<DWORD>(format) << 6;
}

struct Account {
    Account(int i, std::string n, int t = 0, std::string b = {}, std::string l = {}, std::string d = {})
        : index(i),
          name(std::move(n)),
          type(t),
          balance(std::move(b)),
          limit(std::move(l)),
          description(std::move(d)) {}
    int index;
    std::string name;
    int type;
    std::string balance;
    std::string limit;
    std::string description;
};

struct Transaction {
    int account;
    int year = 2026, month = 12, day = 1;
    int kind = 0;
    bool cleared = false;
    bool uploaded = false;
    std::string amount = "1.00", payee, number, memo, category, klass, splitCategories, splitAmounts;
};

inline void PutDate(BYTE* at, int year, int month, int day) {
    const unsigned word = (unsigned(year - 1904) << 9) | (unsigned(month) << 5) | unsigned(day);
    at[0] = static_cast<BYTE>(word >> 8);
    at[1] = static_cast<BYTE>(word);
}

inline finance::FinanceRecord ToRecord(const Transaction& t) {
    finance::FinanceRecord r;
    PutDate(r.date, t.year, t.month, t.day);
    r.flags = static_cast<BYTE>((t.kind << 4) | (t.cleared ? finance::kFlagCleared : 0) |
                                (t.uploaded ? 0 : finance::kFlagNotUploaded));
    r.amount = t.amount;
    r.payee = t.payee;
    r.number = t.number;
    r.memo = t.memo;
    r.category = t.category;
    r.klass = t.klass;
    r.splitCategories = t.splitCategories;
    r.splitAmounts = t.splitAmounts;
    return r;
}

// The QIF text WriteQifAccountHeader writes for account `index` (its entry in `block`, or the
// scratch entry of "Unfiled").
inline std::string QifHeaderText(int index, const BYTE* entry, const BYTE* block) {
    const conduit::ConduitPrefs prefs{};
    const CCategory account(index, "account", static_cast<DWORD>(index));
    finance::BatchText text;
    EXPECT_TRUE(finance::WriteQifAccountHeader(prefs, account, entry, text, block));
    return text.Text();
}

// The QIF item WriteQifTransaction writes for `record` with the date order `dateOrder`.
inline std::string QifTransactionText(const finance::FinanceRecord& record, int dateOrder) {
    conduit::ConduitPrefs prefs{};
    prefs.flags = static_cast<DWORD>(dateOrder) << 2;
    finance::BatchText text;
    EXPECT_TRUE(finance::WriteQifTransaction(prefs, record, text));
    return text.Text();
}

inline std::vector<BYTE> AppInfoOf(const std::vector<Account>& accounts) {
    std::vector<BYTE> block(finance::kAppInfoSize, 0);
    finance::InitFinanceAppInfo(block.data());
    for (const Account& a : accounts) {
        std::strncpy(
            reinterpret_cast<char*>(block.data() + finance::kCategoryNamesAt + a.index * kCategoryNameSize),
            a.name.c_str(), kCategoryNameSize - 1);
        block[finance::kCategoryIdsAt + a.index] = static_cast<BYTE>(a.index);
        BYTE* entry = finance::AccountEntry(block.data(), a.index);
        finance::SetEntryText(entry, finance::kEntryName, a.name);
        finance::SetEntryText(entry, finance::kEntryDescription, a.description);
        finance::SetEntryText(entry, finance::kEntryBalance, a.balance);
        finance::SetEntryText(entry, finance::kEntryLimit, a.limit);
        entry[finance::kEntryTypeAt] = static_cast<BYTE>(a.type);
    }
    return block;
}

// The handheld's record of a transaction after a run.
struct StoredTransaction {
    finance::FinanceRecord record;
    std::uint8_t attributes = 0;
    int category = 0;
    bool NotUploaded() const { return record.flags & finance::kFlagNotUploaded; }
};

// How often `what` stands in `text`.
inline std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class FinanceFolders : public ::testing::Test {
public:
    FinanceFolders() = default;
    // The folders under `base` (a memory file system's folder for a sweep of many syncs).
    explicit FinanceFolders(const std::string& base) : env_(base) {}

    void SetUp() override {
        driveC_ = env_.root() + "/drive_c";
        fs::create_directories(driveC_ + "/PktMervane");
        fs::create_directories(driveC_ + "/WINDOWS/SYSTEM");
        fs::create_directories(driveC_ + "/Mervane");
        setenv("HHS_DRIVE_C", driveC_.c_str(), 1);
        unsetenv("HHS_SYSTEM_DIR");
        testsupport::WriteFileText(env_.syncRoot() + "/users.txt", "1\tDemo User\tDemo\n");
        hhs::sync::ConfigureSession({env_.handheld(), env_.syncRoot(), env_.user()});
        hhs::sync::ClearLogLines();
    }
    // Every QIF and text file a test leaves behind passes the strict reader.
    void TearDown() override {
        ExpectEveryExportIsStrictQif();
        unsetenv("HHS_DRIVE_C");
    }

    std::string Export(const std::string& name) const { return driveC_ + "/PktMervane/" + name; }
    std::string DesktopData(const std::string& name) const { return driveC_ + "/Mervane/" + name; }

    void MakeKey(DWORD flags, const std::string& password = {}) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, "_FLAGS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), 4),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        if (!password.empty()) SetPassword(password);
    }
    void SetPassword(const std::string& password);
    DWORD Flags() {
        HKEY key = nullptr;
        DWORD flags = 0, size = 4;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xFFFFFFFF;
        RegQueryValueExA(key, "_FLAGS", nullptr, nullptr, reinterpret_cast<BYTE*>(&flags), &size);
        RegCloseKey(key);
        return flags;
    }

    void PutHandheld(const std::vector<Account>& accounts, const std::vector<Transaction>& transactions) {
        hhs::pdb::Database db = TransactionDatabase(AppInfoOf(accounts));
        std::uint32_t id = 0x100;
        for (const Transaction& t : transactions) {
            hhs::pdb::Record r;
            r.category = static_cast<std::uint8_t>(t.account);
            r.attributes = t.uploaded ? 0 : SYNC_REC_DIRTY;
            r.uniqueId = id++;
            r.data = finance::PackFinanceRecord(ToRecord(t));
            db.records.push_back(r);
        }
        db.uniqueIdSeed = id;
        WriteDatabase(db);
    }
    void WriteDatabase(const hhs::pdb::Database& db) {
        const auto image = hhs::pdb::Serialize(db);
        testsupport::WriteFileText(env_.handheld() + "/" + hhs::ToSafeFileName(db.name) + ".pdb",
                                   std::string(image.begin(), image.end()));
    }
    bool ReadDatabase(const std::string& name, hhs::pdb::Database& db) const {
        const std::string bytes =
            testsupport::ReadFileText(env_.handheld() + "/" + hhs::ToSafeFileName(name) + ".pdb");
        return hhs::pdb::Parse(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), db, nullptr) ==
               hhs::pdb::ParseResult::kOk;
    }
    std::vector<StoredTransaction> Transactions() const {
        std::vector<StoredTransaction> out;
        hhs::pdb::Database db;
        if (!ReadDatabase("MervaneTransactions", db)) return out;
        for (const auto& r : db.records) {
            StoredTransaction t;
            EXPECT_TRUE(finance::UnpackFinanceRecord(r.data.data(), r.data.size(), t.record));
            t.attributes = r.attributes;
            t.category = r.category;
            out.push_back(t);
        }
        return out;
    }
    std::vector<BYTE> AppInfo() const {
        hhs::pdb::Database db;
        if (!ReadDatabase("MervaneTransactions", db)) return {};
        return db.appInfo;
    }
    std::string EntryText(int index, finance::EntryField field) const {
        const std::vector<BYTE> block = AppInfo();
        if (block.size() != finance::kAppInfoSize) return "<no block>";
        return finance::EntryText(finance::AccountEntry(block.data(), index), field);
    }
    std::string CategoryName(int index) const {
        const std::vector<BYTE> block = AppInfo();
        if (block.size() != finance::kAppInfoSize) return "<no block>";
        return hhs::BoundedText(reinterpret_cast<const char*>(block.data() + finance::kCategoryNamesAt +
                                                              index * kCategoryNameSize),
                                kCategoryNameSize);
    }

    // The desktop finance program's data for the posting library, and the cookie naming it.
    void PutDesktopData(const std::map<std::string, std::string>& files) {
        testsupport::WriteFileText(driveC_ + "/WINDOWS/SYSTEM/PMcookie.dat", "DataFolder=C:\\Mervane\r\n");
        for (const auto& [name, text] : files) testsupport::WriteFileText(DesktopData(name), text);
    }

    // One sync through `open` (the conduit linked in) for the fixture's user, the log cleared first.
    long RunConduit(OpenConduitFn open) {
        SyncProperties properties{};
        std::strcpy(properties.registryKey, kKey);
        std::strcpy(properties.userFolder, env_.user().c_str());
        hhs::sync::ClearLogLines();
        return open(nullptr, &properties);
    }

    // Log lines since the last clear, as "code|text".
    std::vector<std::string> Log() const {
        std::vector<std::string> out;
        for (const auto& line : hhs::sync::LogLinesOfThisRun())
            out.push_back(std::to_string(line.activity) + "|" + line.text);
        return out;
    }

    // What the desktop holds after uploads: the posting journal (`posting`), or the export files
    // "transactions.QIF", "transactions1.QIF", ... in the order they were made.
    std::string UploadedText(bool posting) const {
        if (posting) return testsupport::ReadFileText(DesktopData("posted.jnl"));
        std::string output;
        for (int n = 0; n < 1000; ++n) {
            const std::string name =
                n == 0 ? "transactions.QIF" : "transactions" + std::to_string(n) + ".QIF";
            if (fs::exists(Export(name))) output += testsupport::ReadFileText(Export(name));
        }
        return output;
    }
    // Export files left empty (no importer takes one).
    int EmptyExportFiles() const {
        int empty = 0;
        for (const auto& entry : fs::directory_iterator(fs::path(Export("transactions.QIF")).parent_path()))
            empty += entry.is_regular_file() && entry.file_size() == 0 ? 1 : 0;
        return empty;
    }

    // The state before a kill trial: nothing on the desktop yet (the export folder empty, no posting
    // journal, no intent), the option word `flags`, and `count` transactions pending on the
    // handheld in "Checking" and "Visa" by turns, each with the memo `memo(i)`.
    void PutKillTrial(DWORD flags, int count, std::string (*memo)(int)) {
        for (const fs::path& folder : {fs::path(env_.handheld()), fs::path(driveC_) / "PktMervane"}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        for (const auto& entry : fs::directory_iterator(env_.user()))
            if (entry.path().filename() != "HotSync.log") fs::remove_all(entry.path());
        fs::remove(DesktopData("posted.jnl"));
        MakeKey(flags);
        PutDesktopData(
            {{"mervane.ini", "Version=99\n"},
             {"accounts.txt", "Checking\tBank\t100.00\t12/01/2026\t\nVisa\tCCard\t0.00\t\t500.00\n"}});
        std::vector<Transaction> transactions;
        for (int i = 0; i < count; ++i) {
            Transaction t;
            t.account = 1 + i % 2;
            t.kind = i % 3 == 0 ? 1 : 0;
            t.amount = std::to_string(1 + i % 40) + ".50";
            t.payee = "Payee " + std::to_string(i % 7);
            t.memo = memo(i);
            t.category = "Food";
            transactions.push_back(t);
        }
        PutHandheld({{1, "Checking", 0, "100.00"}, {2, "Visa", 2, "0.00", "500.00"}}, transactions);
    }

    // What is wrong on the desktop and the handheld after uploads of the transactions with
    // `memos` ("" when each is on the desktop once and marked uploaded, with no intent and no
    // empty export file left).
    std::string UploadHarm(bool posting, const std::vector<std::string>& memos) const {
        const std::string output = UploadedText(posting);
        int twice = 0, missing = 0, unmarked = 0;
        for (const std::string& memo : memos) {
            const std::size_t n = CountOf(output, posting ? "MainMemo=" + memo + "<*>" : "M" + memo + "\r\n");
            twice += n > 1 ? 1 : 0;
            missing += n == 0 ? 1 : 0;
        }
        for (const auto& t : Transactions()) unmarked += t.NotUploaded() ? 1 : 0;
        std::string harm;
        if (twice) harm += std::to_string(twice) + " written twice; ";
        if (missing) harm += std::to_string(missing) + " missing; ";
        if (unmarked) harm += std::to_string(unmarked) + " not marked; ";
        if (fs::exists(env_.user() + "/PMConduit.intent")) harm += "intent left; ";
        if (!posting && EmptyExportFiles()) harm += "empty export files left; ";
        return harm;
    }

    // The balances of accounts 1 and 2 as the handheld holds them: its database file with the
    // change log replayed that a sync leaves beside it when it could not fold the log in.
    std::string HandheldBalances() const {
        hhs::pdb::Database db;
        if (!ReadDatabase("MervaneTransactions", db)) return "<no database>";
        const std::string log =
            testsupport::ReadFileText(env_.handheld() + "/.MervaneTransactions.pdb.changes");
        hhs::pdb::ReplayChangeLog(std::span(reinterpret_cast<const std::uint8_t*>(log.data()), log.size()),
                                  db);
        if (db.appInfo.size() != finance::kAppInfoSize) return "<no block>";
        auto balance = [&](int index) {
            return finance::EntryText(finance::AccountEntry(db.appInfo.data(), index),
                                      finance::kEntryBalance);
        };
        return balance(1) + " / " + balance(2);
    }

    // Every QIF or text file written under drive C passes the strict reader.
    void ExpectEveryExportIsStrictQif() const {
        for (const auto& entry : fs::recursive_directory_iterator(driveC_ + "/PktMervane")) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".QIF" && ext != ".TXT")) continue;
            QifFile parsed;
            EXPECT_EQ(ReadStrictQif(testsupport::ReadFileText(entry.path().string()), parsed), "")
                << entry.path();
        }
    }

    testsupport::TestEnvironment env_;
    std::string driveC_;
};

inline void FinanceFolders::SetPassword(const std::string& password) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    const std::string stored = conduit::ScramblePasswordForStorage(password);
    RegSetValueExA(key, "_PWD", 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.data()),
                   static_cast<DWORD>(stored.size()));
    RegCloseKey(key);
}

}  // namespace fintest
