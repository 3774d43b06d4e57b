// Writes the handheld finance databases of the sample into a handheld folder: "MervaneTransactions"
// with three accounts and transactions waiting to be uploaded. Usage: make_finance_sample <folder>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fin_appinfo.h"
#include "hhs/byte_order.h"
#include "fin_record.h"
#include "pdb_format.h"
#include "sync_api.h"
#include "win_path.h"

namespace {

using finance::FinanceRecord;

// index is the account's slot, used both for its category name and id and for its account entry.
// limit and balance are kept as texts.
struct SampleAccount {
    int index;
    const char* name;
    const char* description;
    int type;
    const char* limit;
    const char* balance;
};

// account becomes the record's category. kind goes into the high nibble of the flags, and a
// transaction not yet uploaded is written dirty.
struct SampleTransaction {
    int account;
    int year, month, day;
    int kind;
    bool cleared, uploaded;
    const char *amount, *payee, *number, *memo, *category, *klass, *splitCategories, *splitAmounts;
};

// Accounts fill slots 1 to 3. An empty limit string is passed through as it is.
const SampleAccount kAccounts[] = {
    {1, "Checking", "Main account", 0, "", "1,250.00"},
    {2, "Visa", "Credit card", 2, "5000.00", "-320.40"},
    {3, "Old Savings", "Closed", 0, "", "80.00"},
};

// The third transaction is split: each category and amount ends in a carriage return, and 45.00 +
// 75.00 equals its 120.00. Only the uploaded Cafe record is written clean, and the last one is
// filed under category 0, which no sample account uses.
const SampleTransaction kTransactions[] = {
    {1, 2026, 12, 1, 0, true, false, "45.20", "Corner Grocery", "", "Weekly shop", "Groceries", "", "", ""},
    {1, 2026, 12, 3, 1, false, false, "1,800.00", "Payroll", "", "", "Salary", "Work", "", ""},
    {1, 2026, 12, 5, 0, false, false, "120.00", "City Utilities", "1042", "", "--Split--", "Home",
     "Utilities:Water\rUtilities:Power\r", "45.00\r75.00\r"},
    {2, 2026, 12, 2, 0, false, false, "64.99", "Bookshop", "", "Gift", "Books", "", "", ""},
    {2, 2026, 11, 20, 0, true, true, "12.00", "Cafe", "", "", "Dining", "", "", ""},
    {3, 2026, 11, 30, 1, false, false, "5.00", "Interest", "", "", "", "", "", ""},
    {0, 2026, 12, 4, 0, false, false, "3.50", "Parking", "", "", "", "", "", ""},
};

// Same date word as the expense sample, computed unsigned. For 2026-11-1 the value is (122 << 9) |
// (11 << 5) | 1 = 62817.
void PutDateWord(BYTE* at, int year, int month, int day) {
    const unsigned word = (unsigned(year - 1904) << 9) | (unsigned(month) << 5) | unsigned(day);
    hhs::PutBe16(at, static_cast<std::uint16_t>(word));
}

// The file name is the database name made safe plus ".pdb". Any existing file is truncated, and
// false means the open, write or flush failed.
bool WriteDatabase(const std::string& folder, const hhs::pdb::Database& db) {
    const std::string path = hhs::JoinPath(folder, hhs::ToSafeFileName(db.name) + ".pdb");
    const std::vector<std::uint8_t> image = hhs::pdb::Serialize(db);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_finance_sample <handheld folder>\n");
        return 2;
    }
    hhs::pdb::Database db;
    db.name = "MervaneTransactions";
    db.type = SyncFourCC("Tran");
    db.creator = SyncFourCC("PMWK");
    db.attributes = SYNC_DB_BACKUP;
    db.version = 1;
    // The block is zero-filled to kAppInfoSize before InitFinanceAppInfo lays out its defaults.
    // The account loop then writes into that layout.
    db.hasAppInfo = true;
    db.appInfo.assign(finance::kAppInfoSize, 0);
    BYTE* block = db.appInfo.data();
    finance::InitFinanceAppInfo(block);
    for (const SampleAccount& account : kAccounts) {
        // Copies at most kCategoryNameSize - 1 bytes of the name into the account's category slot.
        // The slot's last byte is left untouched.
        std::strncpy(
            reinterpret_cast<char*>(block + finance::kCategoryNamesAt + account.index * kCategoryNameSize),
            account.name, kCategoryNameSize - 1);
        block[finance::kCategoryIdsAt + account.index] = static_cast<BYTE>(account.index);
        BYTE* entry = finance::AccountEntry(block, account.index);
        finance::SetEntryText(entry, finance::kEntryName, account.name);
        finance::SetEntryText(entry, finance::kEntryDescription, account.description);
        finance::SetEntryText(entry, finance::kEntryLimit, account.limit);
        finance::SetEntryText(entry, finance::kEntryBalance, account.balance);
        entry[finance::kEntryTypeAt] = static_cast<BYTE>(account.type);
        // Every account entry gets the date 2026-11-1.
        PutDateWord(entry + finance::kEntryDateAt, 2026, 11, 1);
    }
    // Unique ids run from 0x1000 upward in table order.
    std::uint32_t id = 0x1000;
    for (const SampleTransaction& t : kTransactions) {
        FinanceRecord record;
        PutDateWord(record.date, t.year, t.month, t.day);
        // Example: the Payroll row, with kind 1, not cleared and not uploaded, gives 0x10 |
        // kFlagNotUploaded.
        record.flags = static_cast<BYTE>((t.kind << 4) | (t.cleared ? finance::kFlagCleared : 0) |
                                         (t.uploaded ? 0 : finance::kFlagNotUploaded));
        record.amount = t.amount;
        record.payee = t.payee;
        record.number = t.number;
        record.memo = t.memo;
        record.category = t.category;
        record.klass = t.klass;
        record.splitCategories = t.splitCategories;
        record.splitAmounts = t.splitAmounts;
        hhs::pdb::Record r;
        r.category = static_cast<std::uint8_t>(t.account);
        // Uploaded records carry no attributes. All others are marked dirty so a sync picks them
        // up.
        r.attributes = t.uploaded ? 0 : SYNC_REC_DIRTY;
        r.uniqueId = id++;
        r.data = finance::PackFinanceRecord(record);
        db.records.push_back(r);
    }
    // The seed is one past the last id: seven records use 0x1000 to 0x1006, so the seed is 0x1007.
    db.uniqueIdSeed = id;
    // Exits 1 when the file cannot be written, after the usage error's 2.
    if (!WriteDatabase(argv[1], db)) {
        std::fprintf(stderr, "make_finance_sample: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
