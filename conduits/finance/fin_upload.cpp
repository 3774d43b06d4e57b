#include "fin_upload.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "conduit_log.h"
#include "fin_amount.h"
#include "fin_appinfo.h"
#include "fin_download.h"
#include "fin_posting.h"
#include "fin_qif.h"
#include "fin_target.h"
#include "fin_text.h"
#include "handheld_date.h"
#include "sync_api.h"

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

// The signed amount a transaction adds to its account's balance; FALSE when its amount or one of
// its split amounts is not an amount, or the amount does not fit 32 bits of cents.
bool TransactionAmount(const FinanceRecord& record, Amount& amount) {
    if (!IsAmountText(record.amount.c_str()) || record.amount[0] == '-' || record.amount[0] == '+')
        return false;
    if (!ParseAmountCents(record.amount.c_str(), amount)) return false;
    if (record.HasSplits()) {
        for (const std::string& split : SplitEntries(record.splitAmounts)) {
            Amount part;
            if (!IsAmountText(split.c_str()) || split[0] == '-' || split[0] == '+' ||
                !ParseAmountCents(split.c_str(), part))
                return false;
        }
    }
    amount.negative = record.IsPayment();
    return true;
}

std::string DateText(const FinanceRecord& record, int order) {
    char date[conduit::kHandheldDateTextSize];
    conduit::FormatHandheldDate(record.date, order, date);
    return date;
}

// One account's pass over the handheld transactions.
class AccountUpload {
public:
    AccountUpload(conduit::ConduitPrefs& prefs, TransferTarget& target, const CCategory& account,
                  const BYTE* entry, BYTE db)
        : prefs_(prefs),
          target_(target),
          account_(account),
          entry_(entry),
          db_(db),
          format_(TransferFormat(prefs)) {}

    // Walks the database; returns the new balance in `balance`.
    void Run(Amount& balance) {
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
            Upload(record, buffer.data(), balance);
        }
    }

private:
    void LogDamaged(const SyncRecordDesc& record) const {
        conduit::LogLineF(conduit::kLogConversionError,
                          "The transaction record %lu of account '%s' is damaged and was not uploaded",
                          static_cast<unsigned long>(record.recordId), AccountName().c_str());
    }

    std::string AccountName() const {
        return account_.GetIndex() == 0 ? "Unfiled" : EntryText(entry_, kEntryName);
    }

    // Writes or posts the transaction; TRUE when it reached the file or the journal (or is one
    // that is not posted).
    bool Deliver(const FinanceRecord& transaction) {
        if (!headerDone_) {
            bool written = true;
            if (format_ == kFormatPosting) {
                target_.postingHeader = PostingHeader(AccountName());
            } else if (format_ != kFormatCsv) {
                written = WriteQifAccountHeader(prefs_, account_, entry_, target_.file);
            }
            if (!written) return false;
            headerDone_ = true;
        }
        if (format_ == kFormatCsv)
            return WriteTextLine(target_.file, CsvTransaction(AccountName(), transaction, DateOrder(prefs_)));
        if (format_ != kFormatPosting) return WriteQifTransaction(prefs_, transaction, target_.file);

        std::string text;
        switch (BuildPostingRecord(target_.postingHeader, transaction, DateOrder(prefs_), text)) {
            case PostingBuild::kNotPosted:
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
        const long error = PostShimPostRecord(target_.session, text.c_str());
        if (error == POSTSHIM_OK) return true;
        conduit::LogLineF(conduit::kLogConversionError,
                          "Unable to post transaction to Mervane 99 (err #%d - '%s')",
                          static_cast<int>(error), PostingErrorText(error));
        return false;
    }

    void Upload(SyncRecordDesc& record, BYTE* data, Amount& balance) {
        FinanceRecord transaction;
        if (!UnpackFinanceRecord(data, record.recordSize, transaction)) {
            LogDamaged(record);
            return;
        }
        // Amount and new balance are checked before anything is written, so a value that does not
        // fit is an error for this transaction alone.
        Amount amount, newBalance;
        char balanceText[kEntryBalance.width];
        if (!TransactionAmount(transaction, amount) || !AddSignedCents(balance, amount, newBalance) ||
            FormatAmount(newBalance.cents, newBalance.negative, balanceText, sizeof balanceText) != 0) {
            conduit::LogLineF(
                conduit::kLogConversionError,
                "The transaction of %s dated %s was not uploaded: its amount '%s' is not valid or the "
                "account's balance would not fit",
                AccountName().c_str(), DateText(transaction, DateOrder(prefs_)).c_str(),
                OneLineText(transaction.amount).c_str());
            return;
        }
        if (!Deliver(transaction)) return;  // stays marked for the next sync
        balance = newBalance;
        data[6] = static_cast<BYTE>(data[6] & ~kFlagNotUploaded);
        record.attributes = static_cast<BYTE>(record.attributes & ~SYNC_REC_DIRTY);
        if (prefs_.flags & kFlagDeleteUploaded) record.attributes |= SYNC_REC_DELETED;
        record.bufferSize = static_cast<WORD>(record.recordSize);
        if (long r = SyncWriteRecord(&record))
            conduit::LogLineF(
                conduit::kLogItemFailed,
                "Unable to mark the transaction of %s dated %s as uploaded on the handheld (error %li)",
                AccountName().c_str(), DateText(transaction, DateOrder(prefs_)).c_str(), r);
    }

    conduit::ConduitPrefs& prefs_;
    TransferTarget& target_;
    const CCategory& account_;
    const BYTE* entry_;
    BYTE db_;
    int format_;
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
    // The entry of "Unfiled" is a scratch entry of each run: its balance starts empty every time.
    BYTE scratch[kAccountEntrySize] = {};
    std::size_t ordinal = 0;
    for (CCategory* account = categories.FindFirst(); account && ordinal < kMaxAccounts;
         account = categories.FindNext(), ++ordinal) {
        const int index = account->GetIndex();
        BYTE* entry = index == 0 ? scratch : AccountEntry(block, index);
        TransferTarget target;
        if (!doOpenExportTransactionFile(&target, &properties, &prefs, static_cast<int>(ordinal), account,
                                         block, cookie)) {
            conduit::LogLine(conduit::kLogConversionError, "Unable to Create local file for transactions");
            return FALSE;
        }
        Amount balance;
        const std::string balanceText = EntryText(entry, kEntryBalance);
        if (!ParseAmountCents(balanceText.c_str(), balance)) {
            conduit::LogLineF(
                conduit::kLogConversionError,
                "The transactions of account '%s' were not uploaded: its balance '%s' is not valid",
                EntryText(entry, kEntryName).c_str(), balanceText.c_str());
            CloseTransferTarget(prefs, target, cookie);
            continue;
        }
        SyncCloseDatabase(transactionDb);
        if (SyncOpenDatabase(kTransactionDbName, 0, &transactionDb, SYNC_MODE_READ_WRITE) != 0) {
            conduit::LogLine(conduit::kLogError, "Unable to Create or Open Transaction Database");
            CloseTransferTarget(prefs, target, cookie);
            return FALSE;
        }
        AccountUpload(prefs, target, *account, entry, transactionDb).Run(balance);
        CloseTransferTarget(prefs, target, cookie);
        char text[kEntryBalance.width];
        if (FormatAmount(balance.cents, balance.negative, text, sizeof text) == 0)
            SetEntryText(entry, kEntryBalance, text);
    }
    return TRUE;
}

}  // namespace finance
