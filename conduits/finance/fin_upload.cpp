#include "fin_upload.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "conduit_log.h"
#include "fin_amount.h"
#include "fin_appinfo.h"
#include "fin_download.h"
#include "fin_posting.h"
#include "fin_qif.h"
#include "fin_target.h"
#include "fin_text.h"
#include "fin_upload_batch.h"
#include "handheld_date.h"
#include "hhs/byte_order.h"
#include "sync_api.h"
#include "text_file.h"
#include "win_path.h"

namespace finance {
namespace {

constexpr std::size_t kMaxAccounts = 16;

std::string CsvField(const std::string& text) {
    const std::string field = OneLineText(text);
    if (field.find_first_of(",\"") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

namespace {

// An unsigned amount text that fits 32 bits of cents.
bool IsUnsignedAmount(const std::string& text, Amount& amount) {
    return IsAmountText(text.c_str()) && text[0] != '-' && text[0] != '+' &&
           ParseAmountCents(text.c_str(), amount);
}

}  // namespace

bool TransactionAmount(const FinanceRecord& record, Amount& amount, RefusedAmount* refused) {
    auto refuse = [&](bool split, const std::string& text) {
        if (refused) *refused = RefusedAmount{split, text};
        return false;
    };
    if (!IsUnsignedAmount(record.amount, amount)) return refuse(false, record.amount);
    if (record.HasSplits()) {
        for (const std::string& split : SplitEntries(record.splitAmounts)) {
            Amount part;
            if (!IsUnsignedAmount(split, part)) return refuse(true, split);
        }
    }
    amount.negative = record.IsPayment();
    return true;
}

namespace {

std::string DateText(const FinanceRecord& record, int order) {
    char date[conduit::kHandheldDateTextSize];
    conduit::FormatHandheldDate(record.date, order, date);
    return date;
}

// One account's pass over the handheld transactions, in batches (fin_upload_batch.h).
class AccountUpload {
public:
    // `open` opens the export target: called before the first transaction that goes up, so an
    // account with nothing to send makes no file, no session and no intent.
    AccountUpload(conduit::ConduitPrefs& prefs, TransferTarget& target, std::function<bool()> open,
                  const CCategory& account, BYTE* entry, BYTE db, UploadPlace& place)
        : prefs_(prefs),
          target_(target),
          open_(std::move(open)),
          account_(account),
          entry_(entry),
          db_(db),
          format_(TransferFormat(prefs)),
          batches_(place, db, account.GetIndex(), entry) {}

    // Walks the database; returns the new balance in `balance`. False when the upload must stop.
    bool Run(Amount& balance) {
        projected_ = balance;
        std::vector<BYTE> buffer(kRecordBufferSize);
        for (;;) {
            SyncRecordDesc next{};
            next.handle = db_;
            if (SyncReadNextRecord(&next) != 0) break;
            if (next.category != account_.GetIndex()) continue;
            SyncRecordDesc record{};
            record.handle = db_;
            record.recordId = next.recordId;
            record.buffer = buffer.data();
            record.bufferSize = static_cast<WORD>(buffer.size());
            if (long r = SyncReadRecordById(&record)) {
                conduit::LogLineF(conduit::kLogConversionError,
                                  "Unable to read transaction record %lu of account '%s' (error %li)",
                                  static_cast<unsigned long>(next.recordId), AccountName().c_str(), r);
                continue;
            }
            // A record too short for its fixed part cannot say whether it waits for upload: it is
            // damage, named and left on the handheld.
            if (record.recordSize < kRecordTextsAt) {
                LogDamaged(record);
                continue;
            }
            if (!(buffer[6] & kFlagNotUploaded)) continue;
            if (!Prepare(record, buffer.data())) return false;
            if (batch_.size() >= kUploadBatchSize && !Flush(balance)) return false;
        }
        return Flush(balance);
    }

private:
    void LogDamaged(const SyncRecordDesc& record) const {
        conduit::LogLineF(conduit::kLogConversionError,
                          "The transaction record %lu of account '%s' is damaged and was not uploaded",
                          static_cast<unsigned long>(record.recordId), AccountName().c_str());
    }

    void LogNotADate(const FinanceRecord& transaction) const {
        const unsigned word = hhs::GetBe16(transaction.date);
        conduit::LogLineF(conduit::kLogConversionError,
                          "The transaction of %s to '%s' of %s was not uploaded: its date word 0x%04X (year "
                          "%u, month %u, day %u) is not a date; it stays on the handheld until its date is "
                          "mended there",
                          AccountName().c_str(), OneLineText(transaction.payee).c_str(),
                          OneLineText(transaction.amount).c_str(), word, 1904 + (word >> 9),
                          (word >> 5) & 0x0F, word & 0x1F);
    }

    std::string AccountName() const {
        return account_.GetIndex() == 0 ? "Unfiled" : EntryText(entry_, kEntryName);
    }

    // Writes the transaction into the batch's text (the account's header before the first one the
    // file gets), or builds the text it posts; false when it cannot be posted.
    bool ItemText(const FinanceRecord& transaction, std::string& text) {
        if (format_ == kFormatCsv) {
            batchText_.Write(CsvTransaction(AccountName(), transaction, DateOrder(prefs_)));
            return true;
        }
        if (format_ != kFormatPosting) {
            if (!headerDone_ && batchText_.Empty())
                WriteQifAccountHeader(prefs_, account_, entry_, batchText_, batches_.Block());
            return WriteQifTransaction(prefs_, transaction, batchText_);
        }
        if (target_.postingHeader.empty()) target_.postingHeader = PostingHeader(AccountName());
        switch (BuildPostingRecord(target_.postingHeader, transaction, DateOrder(prefs_), text)) {
            case PostingBuild::kNotPosted:
                text.clear();
                return true;
            case PostingBuild::kTooLong:
                conduit::LogLineF(
                    conduit::kLogConversionError,
                    "Unable to post transaction to Mervane 99: the transaction of %s dated %s is too long",
                    AccountName().c_str(), DateText(transaction, DateOrder(prefs_)).c_str());
                return false;
            case PostingBuild::kReady:
                break;
        }
        return true;
    }

    // Adds the transaction to the batch when it can be uploaded. False when the upload must stop:
    // the export target could not be opened.
    bool Prepare(const SyncRecordDesc& record, const BYTE* data) {
        FinanceRecord transaction;
        if (!UnpackFinanceRecord(data, record.recordSize, transaction)) {
            LogDamaged(record);
            return true;
        }
        // A date word that is no day of the calendar would make the whole export file unreadable
        // to an importer: the transaction stays waiting on the handheld until it is mended there.
        if (!conduit::IsHandheldDate(transaction.date)) {
            LogNotADate(transaction);
            return true;
        }
        // Amount and new balance are checked before anything is written, so a value that does not
        // fit is an error for this transaction alone.
        UploadItem item;
        RefusedAmount refused;
        if (!TransactionAmount(transaction, item.amount, &refused)) {
            conduit::LogLineF(
                conduit::kLogConversionError,
                "The transaction of %s dated %s was not uploaded: its %samount '%s' is not valid",
                AccountName().c_str(), DateText(transaction, DateOrder(prefs_)).c_str(),
                refused.split ? "split " : "", OneLineText(refused.text).c_str());
            return true;
        }
        Amount newBalance;
        char balanceText[kEntryBalance.width];
        if (!AddSignedCents(projected_, item.amount, newBalance) ||
            FormatAmount(newBalance.cents, newBalance.negative, balanceText, sizeof balanceText) != 0) {
            conduit::LogLineF(conduit::kLogConversionError,
                              "The transaction of %s dated %s was not uploaded: the account's balance would "
                              "not fit",
                              AccountName().c_str(), DateText(transaction, DateOrder(prefs_)).c_str());
            return true;
        }
        if (!opened_) {
            if (!open_()) return false;
            opened_ = true;
        }
        if (!ItemText(transaction, item.text)) return true;  // stays marked for the next sync
        item.record = record;
        item.record.buffer = nullptr;
        item.data.assign(data, data + record.recordSize);
        item.label = "of " + AccountName() + " dated " + DateText(transaction, DateOrder(prefs_));
        projected_ = newBalance;
        batch_.push_back(std::move(item));
        return true;
    }

    // Writes or posts the batch; the account's header goes with its first transaction.
    bool Flush(Amount& balance) {
        if (batch_.empty()) return true;
        bool ok = true;
        if (format_ == kFormatPosting) {
            ok = batches_.Post(target_, batch_, balance);
        } else {
            bool written = false;
            ok = batches_.WriteToFile(target_, batchText_, batch_, balance, written);
            headerDone_ = headerDone_ || written;
        }
        batch_.clear();
        batchText_.Clear();
        projected_ = balance;
        return ok;
    }

    conduit::ConduitPrefs& prefs_;
    TransferTarget& target_;
    std::function<bool()> open_;
    bool opened_ = false;
    const CCategory& account_;
    BYTE* entry_;
    BYTE db_;
    int format_;
    AccountBatches batches_;
    std::vector<UploadItem> batch_;
    BatchText batchText_;  // what the batch adds to the export file (formats other than posting)
    Amount projected_;     // the balance once the batch so far is written
    bool headerDone_ = false;
};

}  // namespace

std::string CsvTransaction(const std::string& account, const FinanceRecord& record, int dateOrder) {
    const std::string sign = record.IsPayment() ? "-" : "";
    auto signedAmount = [&](const std::string& amount) {
        return amount.empty() ? amount : sign + (amount[0] == '.' ? "0" + amount : amount);
    };
    std::string lines = CsvField(account) + "," + CsvField(DateText(record, dateOrder)) + "," +
                        CsvField(signedAmount(record.amount)) + "," + CsvField(record.number) + "," +
                        CsvField(record.payee) + "," + CsvField(record.memo) + "," +
                        CsvField(record.category) + "," + CsvField(record.klass) + "," +
                        ((record.flags & kFlagCleared) ? "X" : "") + "\n";
    // Each split on a line of its own after the transaction's, account and date left empty:
    // amount, memo (the handheld keeps none per split) and category in their columns. Every entry
    // of either split text gets its line, so nothing the handheld holds is left out.
    if (!record.splitCategories.empty() || !record.splitAmounts.empty()) {
        const std::vector<std::string> categories = SplitEntries(record.splitCategories);
        const std::vector<std::string> amounts = SplitEntries(record.splitAmounts);
        for (std::size_t i = 0; i < std::max(categories.size(), amounts.size()); ++i) {
            const std::string amount = i < amounts.size() ? amounts[i] : std::string();
            const std::string category = i < categories.size() ? categories[i] : std::string();
            lines += ",," + CsvField(signedAmount(amount)) + ",,,," + CsvField(category) + ",,\n";
        }
    }
    return lines;
}

BOOL UploadAccountTransactions(const SyncProperties& properties, conduit::ConduitPrefs& prefs, BYTE* block,
                               BYTE& transactionDb, CCategoryMgr& categories, const char* cookie) {
    UploadPlace place = MakeUploadPlace(properties, prefs, block, cookie);
    if (place.intentPath.empty()) {
        conduit::LogLine(conduit::kLogError,
                         "Unable to record the upload: the HotSync user folder is not known");
        return FALSE;
    }
    // The entry of "Unfiled" is a scratch entry of each run: its balance starts empty every time.
    BYTE scratch[kAccountEntrySize] = {};
    std::size_t ordinal = 0;
    // The accounts whose target was opened: the first of them opens (and names) a file the later
    // ones share, so an account with nothing to send before it changes no name.
    int opened = 0;
    for (CCategory* account = categories.FindFirst(); account && ordinal < kMaxAccounts;
         account = categories.FindNext(), ++ordinal) {
        const int index = account->GetIndex();
        BYTE* entry = index == 0 ? scratch : AccountEntry(block, index);
        Amount balance;
        const std::string balanceText = EntryText(entry, kEntryBalance);
        if (!ParseAmountCents(balanceText.c_str(), balance)) {
            conduit::LogLineF(
                conduit::kLogConversionError,
                "The transactions of account '%s' were not uploaded: its balance '%s' is not valid",
                EntryText(entry, kEntryName).c_str(), balanceText.c_str());
            continue;
        }
        // Stored here first when this sync made it: the open then finds none when that failed.
        // What failed is said once, after the line of the open (a failed open's own write when it
        // made one; the store's when the open found no database).
        const std::string storeFailure = conduit::HandheldWriteFailureLine(SyncCloseDatabase(transactionDb));
        if (const long r = SyncOpenDatabase(kTransactionDbName, 0, &transactionDb, SYNC_MODE_READ_WRITE)) {
            conduit::LogLine(conduit::kLogError, "Unable to Create or Open Transaction Database");
            const std::string openFailure = conduit::HandheldWriteFailureLine(r);
            const std::string& said = openFailure.empty() ? storeFailure : openFailure;
            if (!said.empty()) conduit::LogLine(conduit::kLogError, said.c_str());
            return FALSE;
        }
        if (!storeFailure.empty()) conduit::LogLine(conduit::kLogError, storeFailure.c_str());
        TransferTarget target;
        bool targetOpen = false;
        auto open = [&] {
            // An export file the open is about to make is announced first: a sync cut off before
            // its first batch then leaves no empty file behind.
            std::string path;
            if (TransferFormat(prefs) != kFormatPosting && ChooseExportFile(prefs, opened, account, path) &&
                !hhs::TextFileExists(path.c_str()) &&
                !AccountBatches(place, transactionDb, index, entry).AnnounceNewFile(hhs::ToPosixPath(path)))
                return false;
            if (!doOpenExportTransactionFile(&target, &properties, &prefs, opened, account, block, cookie)) {
                conduit::LogLine(conduit::kLogConversionError,
                                 "Unable to Create local file for transactions");
                return false;
            }
            ++opened;
            targetOpen = true;
            return true;
        };
        const bool go =
            AccountUpload(prefs, target, open, *account, entry, transactionDb, place).Run(balance);
        if (targetOpen) CloseTransferTarget(prefs, target, cookie);
        if (!go) return FALSE;  // the intent stays for the next sync to resolve
        char text[kEntryBalance.width];
        if (FormatAmount(balance.cents, balance.negative, text, sizeof text) == 0)
            SetEntryText(entry, kEntryBalance, text);
    }
    return place.announced && !FinishUpload(place) ? FALSE : TRUE;
}

}  // namespace finance
