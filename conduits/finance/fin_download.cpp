/*
 * Reads the desktop's QIF import text and puts it on the handheld. DownloadCategories deletes
 * every record of the category database, then writes one record for each category or class entry
 * that a '^' line closes. DownloadAccounts matches desktop accounts to block entries by name and
 * rewrites the matched ones. Unless only balances are wanted, it then clears accounts the desktop
 * no longer has and adds new ones at free category indexes. It stores the category list into the
 * block and calls ScanHandheldAccounts, which moves the transactions of cleared accounts to
 * "Unfiled".
 */
#include "fin_download.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "conduit_log.h"
#include "error_codes.h"
#include "fin_amount.h"
#include "fin_appinfo.h"
#include "fin_qif.h"
#include "fin_record.h"
#include "fin_target.h"
#include "handheld_date.h"
#include "sync_api.h"
#include "win_file.h"

namespace finance {
namespace {

// This is the length of the category name a new account gets; the full name keeps up to 30
// characters, which is what the 31-byte name field holds.
constexpr std::size_t kShortNameLength = 15;
constexpr std::size_t kEntryNameLength = 30;
// Thirteen characters plus the terminator fill the 14-byte limit and balance fields.
constexpr std::size_t kAmountLength = 13;
// Flag bits of a category record's first byte; the sub bit is set for a name with exactly one
// colon.
constexpr BYTE kCategoryExpense = 0x01;
constexpr BYTE kCategoryIncome = 0x02;
constexpr BYTE kCategorySub = 0x04;

// Only the length of the prefix is compared, without regard to case, so "!Type:Category" and
// "!type:cat" both match "!Type:Cat".
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The section a "!" line opens; `unchanged` for "!Option" and "!Clear".
enum class Section { kNone, kCategories, kClasses, kAccounts, kUnchanged };

Section SectionOf(const std::string& line) {
    // Checked first. An unknown "!" line gives kNone, which both callers treat as leaving every
    // section they read.
    if (StartsWithNoCase(line, "!Option") || StartsWithNoCase(line, "!Clear")) return Section::kUnchanged;
    if (StartsWithNoCase(line, "!Type:Cat")) return Section::kCategories;
    if (StartsWithNoCase(line, "!Type:Class")) return Section::kClasses;
    if (StartsWithNoCase(line, "!Account")) return Section::kAccounts;
    return Section::kNone;
}

// The account of the import source being read.
struct DesktopAccount {
    std::string shortName, name, limit, balance;
    int type = 0;
    BYTE date[2] = {};
    // Set by an N line; a '^' saves an account only when this is set and the short name is not
    // empty.
    bool held = false;
};

// Short codes are tried before long words, both without regard to case: "Oth L" and "liability"
// both give 4, and anything else gives -1.
int AccountTypeOf(const std::string& text) {
    static const char* const kShort[] = {"Bank", "Cash", "CCard", "Oth A", "Oth L"};
    static const char* const kLong[] = {"Bank", "Cash", "Credit", "Asset", "Liability"};
    for (int i = 0; i < 5; ++i)
        if (strcasecmp(text.c_str(), kShort[i]) == 0) return i;
    for (int i = 0; i < 5; ++i)
        if (strcasecmp(text.c_str(), kLong[i]) == 0) return i;
    return -1;
}

// An amount of the import source: its first 13 characters, cleaned. Empty when it is not an
// amount or does not fit 32 bits of cents, so no balance the upload cannot add to lands on the
// handheld.
std::string DesktopAmount(const std::string& text, const char* what, const std::string& account) {
    char cleaned[kAmountLength + 1] = {};
    // Text past 13 characters is cut off, and the zeroed buffer ends what remains.
    std::memcpy(cleaned, text.data(), std::min(text.size(), kAmountLength));
    CleanAmountText(cleaned);
    Amount parsed;
    // Text that cleans to nothing is returned empty without a log; only non-empty text that fails
    // either check is logged.
    if (cleaned[0] != '\0' && (!IsAmountText(cleaned) || !ParseAmountCents(cleaned, parsed))) {
        conduit::LogLineF(
            conduit::kLogItemFailed,
            "The %s '%s' of the account '%s' was not downloaded because it is not a valid amount.", what,
            cleaned, account.c_str());
        return {};
    }
    return cleaned;
}

// Writes the desktop account's name, limit, balance, type and date into `entry`; the
// description and the two handheld texts stay.
void FillEntry(BYTE* entry, const DesktopAccount& account) {
    SetEntryText(entry, kEntryName, account.name);
    SetEntryText(entry, kEntryLimit, account.limit);
    SetEntryText(entry, kEntryBalance, account.balance);
    // Bits 3..7 of the type byte stay as they were: 0x28 with type 2 becomes 0x2A.
    entry[kEntryTypeAt] = static_cast<BYTE>((entry[kEntryTypeAt] & ~7) | account.type);
    // Both bytes stay zero for an account with no '/' line.
    std::memcpy(entry + kEntryDateAt, account.date, 2);
}

bool OpenSource(TransferTarget& source, const SyncProperties& properties, conduit::ConduitPrefs& prefs,
                const char* cookie, int kind) {
    if (doOpenImportTransactionFile(&source, &properties, &prefs, cookie, kind)) return true;
    conduit::LogLine(conduit::kLogDesktopWarning, "Unable to open local accounts file");
    // The file's own open failed (a posting session says its failure itself): which file, as the
    // settings name it, and why.
    if (TransferFormat(prefs) != kFormatPosting && source.file.LastError() != ERROR_SUCCESS)
        conduit::LogLineF(conduit::kLogDesktopWarning, "The accounts file '%s' could not be opened: %s.",
                          source.path.c_str(), hhs::FileErrorText(source.file.LastError()).c_str());
    return false;
}

}  // namespace

BOOL DownloadCategories(const SyncProperties& properties, conduit::ConduitPrefs& prefs, BYTE categoryDb,
                        BYTE* block, const char* cookie) {
    TransferTarget source;
    if (!OpenSource(source, properties, prefs, cookie, kImportCategories)) return FALSE;
    // Every handheld category record is deleted before anything is read. When the delete fails,
    // nothing is written and the source is closed.
    if (long r = SyncDeleteAllRecords(categoryDb)) {
        conduit::LogLineF(conduit::kLogItemFailed,
                          "Unable to delete the categories on the handheld because of error %li.", r);
        conduit::SayHandheldWriteFailure(r);
        CloseTransferTarget(prefs, source, cookie);
        return FALSE;
    }
    Section section = Section::kNone;
    BYTE flags = 0;
    std::string name;
    std::string line;
    while (ReadSourceLine(source, line)) {
        if (line[0] == '!') {
            const Section next = SectionOf(line);
            // "!Account" ends category reading, so the account lines that follow never become
            // categories; "!Option" and "!Clear" keep the current section.
            if (next == Section::kAccounts) {
                section = Section::kNone;
            } else if (next != Section::kUnchanged) {
                section = next;
            }
            continue;
        }
        if (section == Section::kNone) continue;
        const char letter = line[0];
        if (letter == 'E' || letter == 'e') {
            flags |= kCategoryExpense;
        } else if (letter == 'I' || letter == 'i') {
            flags |= kCategoryIncome;
        } else if (letter == 'N' || letter == 'n') {
            name = line.substr(1, kMaxCategoryName);
            const auto first = static_cast<unsigned char>(name.empty() ? 0 : name[0]);
            const auto colons = std::count(name.begin(), name.end(), ':');
            // "Auto:Fuel" has one colon and is marked sub, while "Auto:Fuel:Diesel" has two and is
            // refused with status bit 0x04. A first byte of '[', '_' or 0xA5 drops the entry
            // without a log.
            if (first == '[' || first == '_' || first == 0xA5) {
                name.clear();
                flags = 0;
            } else if (colons >= 2) {
                conduit::LogLineF(
                    conduit::kLogDesktopWarning,
                    "The category '%s' was not downloaded to the handheld because it had more than the "
                    "allowed number of subcategories.",
                    name.c_str());
                block[kDownloadStatusAt] |= kStatusCategoryLeftOut;
                name.clear();
                flags = 0;
            } else if (colons == 1) {
                flags |= kCategorySub;
            }
        } else if (letter == '^') {
            if (!name.empty()) {
                // A record is the flags byte, the name and a terminating zero, so "Food" makes six
                // bytes. Classes go to record category 2 and categories to 1.
                std::vector<BYTE> data(name.size() + 2, 0);
                data[0] = flags;
                std::memcpy(data.data() + 1, name.data(), name.size());
                SyncRecordDesc record{};
                record.handle = categoryDb;
                record.recordId = 0;
                record.category = section == Section::kClasses ? 2 : 1;
                record.recordSize = static_cast<DWORD>(data.size());
                record.bufferSize = static_cast<WORD>(data.size());
                record.buffer = data.data();
                // A failed write is logged, and reading goes on with the next entry.
                if (long r = SyncWriteRecord(&record)) {
                    conduit::LogLineF(conduit::kLogItemFailed,
                                      "Unable to write category %s to the handheld because of error %li.",
                                      name.c_str(), r);
                    conduit::SayHandheldWriteFailure(r);
                }
            }
            // Reset at every '^', whether or not a record was written, so flags never pass into
            // the next entry.
            flags = 0;
            name.clear();
        }
    }
    CloseTransferTarget(prefs, source, cookie);
    // Set once reading ends, even when some records failed to write.
    block[kDownloadStatusAt] |= kStatusCategoriesDownloaded;
    return TRUE;
}

BOOL DownloadAccounts(const SyncProperties& properties, conduit::ConduitPrefs& prefs, BYTE* block,
                      BYTE transactionDb, CCategoryMgr& categories, const char* cookie, bool balancesOnly,
                      unsigned* downloaded) {
    // Zeroed first, so a failed open reports no account as downloaded.
    if (downloaded) *downloaded = 0;
    TransferTarget source;
    if (!OpenSource(source, properties, prefs, cookie, kImportAccounts)) return FALSE;
    unsigned surviving = 0;
    std::vector<DesktopAccount> added;
    DesktopAccount account;
    bool inSection = false;
    std::string line;
    while (ReadSourceLine(source, line)) {
        if (line[0] == '!') {
            const Section next = SectionOf(line);
            // Only lines between "!Account" and the next section header are read as accounts.
            if (next != Section::kUnchanged) inSection = next == Section::kAccounts;
            continue;
        }
        if (!inSection) continue;
        const std::string value = line.substr(1);
        switch (line[0]) {
            case 'N':
                account.shortName = value.substr(0, kShortNameLength);
                account.name = value.substr(0, kEntryNameLength);
                account.held = true;
                break;
            case 'T':
                account.type = AccountTypeOf(value);
                // An unknown type discards everything gathered for this account, its name
                // included, so its '^' saves nothing.
                if (account.type < 0) account = {};
                break;
            case '$':
            case 'B':
                account.balance = DesktopAmount(value, "balance", account.name);
                break;
            case 'L':
                account.limit = DesktopAmount(value, "credit limit", account.name);
                break;
            case '/':
                conduit::ParseHandheldDate(value.c_str(), DateOrder(prefs), account.date);
                break;
            case '^': {
                if (account.held && !account.shortName.empty()) {
                    // Only credit-card accounts (type 2) keep a limit.
                    if (account.type != 2) account.limit.clear();
                    const bool skipped =
                        (prefs.flags & kFlagSkipAssetLiability) && (account.type == 3 || account.type == 4);
                    // Matched by full name with case ignored: found 2 means entry index 3 and bit
                    // 0x8 in surviving. Matched accounts are updated even when only balances are
                    // wanted or asset and liability accounts are skipped.
                    const int found = FindAccountByName(block, account.name.c_str());
                    if (found >= 0) {
                        surviving |= 1u << (found + 1);
                        FillEntry(AccountEntry(block, found + 1), account);
                    } else if (!balancesOnly && !skipped) {
                        // New accounts are only gathered here; they take indexes after the
                        // removals below have freed some.
                        added.push_back(account);
                    }
                }
                account = {};
                break;
            }
            default:
                break;
        }
    }
    CloseTransferTarget(prefs, source, cookie);
    if (downloaded) *downloaded = surviving;
    // When only balances are wanted, matched entries have been rewritten, but no account is
    // removed or added, and the category list and transactions stay as they are.
    if (balancesOnly) return TRUE;

    for (int index = 1; index <= kMaxAccountIndex; ++index) {
        // Only indexes that have a category and no desktop match are cleared; an index without a
        // category is left alone.
        if ((surviving & (1u << index)) || !categories.FindByIndex(index)) continue;
        std::memset(AccountEntry(block, index), 0, kAccountEntrySize);
        categories.DeleteByIndex(index);
    }
    for (const DesktopAccount& desktop : added) {
        const int index = categories.GetFreeIndex();
        // With no free index, status bit 0x08 is set, and this and every later new account is left
        // out.
        if (index < 1) {
            block[kDownloadStatusAt] |= kStatusAccountLeftOut;
            break;
        }
        // The category takes the 15-character short name. An account whose category cannot be
        // added is skipped without a log and gets no entry.
        if (categories.Add(CCategory(index, desktop.shortName.c_str(), categories.GetNextAddID())) !=
            kCategoryOk)
            continue;
        BYTE* entry = AccountEntry(block, index);
        std::memset(entry, 0, kAccountEntrySize);
        FillEntry(entry, desktop);
    }
    StoreCategoriesToAppInfo(categories, block);
    // The block's categories are written back before the scan, and the result is the scan's.
    return ScanHandheldAccounts(transactionDb, surviving) ? TRUE : FALSE;
}

namespace {

// A read or write of the scan that failed: the download stops before the block that names the
// accounts anew is stored, so no transaction is left under an index another account takes.
bool ScanFailed(const char* what, long result) {
    conduit::LogLineF(conduit::kLogDownloadFailure,
                      "Unable to move the transactions of the accounts removed on the desktop to "
                      "\"Unfiled\": the handheld file '%s.pdb' could not be %s (error %li: %s); the "
                      "accounts on the handheld were left as they were, and the next sync finishes the move",
                      kTransactionDbName, what, result, SyncErrorText(result));
    conduit::SayHandheldWriteFailure(result);
    return false;
}

}  // namespace

// Moves to category 0 every record whose category is neither 0 nor a bit of survivingMask. With
// mask 0x0A, accounts 1 and 3 keep their records, and a record in category 2 goes to "Unfiled".
// Any failed read or write ends the scan with false.
bool ScanHandheldAccounts(BYTE transactionDb, unsigned survivingMask) {
    WORD count = 0;
    if (long r = SyncGetDBRecordCount(transactionDb, &count)) return ScanFailed("read", r);
    // Large enough for any record the sync layer holds: the scan moves every record whatever its size.
    std::vector<BYTE> buffer(SYNC_MAX_RECORD_SIZE);
    // The sync layer keeps a rewritten record at its index, so the scan always moves on: every
    // record is examined exactly once.
    for (WORD index = 0; index < count; ++index) {
        SyncRecordDesc record{};
        record.handle = transactionDb;
        record.index = index;
        record.buffer = buffer.data();
        record.bufferSize = static_cast<WORD>(buffer.size());
        if (long r = SyncReadRecordByIndex(&record)) return ScanFailed("read", r);
        // Records of "Unfiled" are where they belong already.
        if (record.category == 0 || (survivingMask & (1u << record.category))) continue;
        record.category = 0;
        // The record is written back with the size just read, so only its category changes.
        record.bufferSize = static_cast<WORD>(record.recordSize);
        if (long r = SyncWriteRecord(&record)) return ScanFailed("written", r);
    }
    return true;
}

}  // namespace finance
