#include "fin_upload_batch.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "atomic_file.h"
#include "error_codes.h"
#include "conduit_log.h"
#include "fin_appinfo.h"
#include "fin_posting.h"
#include "fin_qif.h"
#include "fin_sync.h"
#include "fin_upload.h"
#include "file_system.h"
#include "hhs/bounded_text.h"
#include "sync_durability.h"
#include "text_file.h"
#include "upload_intent.h"
#include "win_file.h"
#include "win_path.h"

namespace finance {
namespace {

// The intent's mark: the account's index and its balance before the batch, "<index> <cents> <0|1>".
std::string BalanceMark(int accountIndex, const Amount& balance) {
    return std::to_string(accountIndex) + " " + std::to_string(balance.cents) + " " +
           (balance.negative ? "1" : "0");
}

bool ParseBalanceMark(const std::string& mark, int& accountIndex, Amount& balance) {
    unsigned index = 0, negative = 0;
    unsigned long cents = 0;
    char extra = 0;
    if (std::sscanf(mark.c_str(), "%u %lu %u%c", &index, &cents, &negative, &extra) != 3) return false;
    if (index >= kCategoryCount || cents > 0xFFFFFFFFul || negative > 1) return false;
    accountIndex = static_cast<int>(index);
    balance.cents = static_cast<std::uint32_t>(cents);
    balance.negative = negative == 1;
    return true;
}

// A mark must not outlive the intent that covers its transaction on the way to the disk.
bool MakeMarksDurable() {
    if (hhs::sync::FlushChangeLogs() == 0) return true;
    conduit::LogLine(conduit::kLogError, "Unable to make the upload marks on the handheld durable");
    return false;
}

// Which of a series of items reached the journal when `posted` of its posts are in: the posts
// in order, and a transaction that is not posted counts as done.
std::vector<bool> WrittenByPostCount(const std::vector<UploadItem>& items, std::size_t from, std::size_t to,
                                     DWORD posted) {
    std::vector<bool> written;
    DWORD post = 0;
    for (std::size_t i = from; i < to; ++i) written.push_back(items[i].text.empty() || post++ < posted);
    return written;
}

// Clears the upload flag and the dirty attribute (and deletes when asked) of a record as read.
void MarkUploaded(BYTE db, UploadItem& item, bool deleteUploaded) {
    std::vector<BYTE>& data = item.data;
    if (!(data[6] & kFlagNotUploaded)) return;
    data[6] = static_cast<BYTE>(data[6] & ~kFlagNotUploaded);
    SyncRecordDesc record = item.record;
    record.handle = db;
    record.buffer = data.data();
    record.attributes = static_cast<BYTE>(record.attributes & ~SYNC_REC_DIRTY);
    if (deleteUploaded) record.attributes |= SYNC_REC_DELETED;
    record.bufferSize = static_cast<WORD>(record.recordSize);
    if (long r = SyncWriteRecord(&record))
        conduit::LogLineF(conduit::kLogItemFailed,
                          "Unable to mark the transaction %s as uploaded on the handheld (error %li)",
                          item.label.c_str(), r);
}

// Stores the account's balance in its entry and the block on the handheld ("Unfiled" has a
// scratch entry only).
void StoreBalance(UploadPlace& place, BYTE db, int accountIndex, BYTE* entry, const Amount& balance) {
    char text[kEntryBalance.width];
    if (FormatAmount(balance.cents, balance.negative, text, sizeof text) != 0) return;
    SetEntryText(entry, kEntryBalance, text);
    if (accountIndex != 0) StoreAppInfo(db, place.block);
}

long CheckJournal(TransferTarget& target, DWORD& records) {
    const long error = PostShimCheckJournal(target.session, &records);
    if (error != POSTSHIM_OK)
        conduit::LogLineF(conduit::kLogConversionError,
                          "Unable to check the posting journal of Mervane 99 (err #%d - '%s')",
                          static_cast<int>(error), PostingErrorText(error));
    if (error == POSTSHIM_FILE_ERROR) LogPostingJournalFailure(target);
    return error;
}

// Reads a record of the intent back from the handheld; false when it is gone or no longer a
// transaction this upload could have written.
bool ReadIntentItem(BYTE db, DWORD id, UploadItem& item) {
    item.data.assign(kRecordBufferSize, 0);
    item.record = {};
    item.record.handle = db;
    item.record.recordId = id;
    item.record.buffer = item.data.data();
    item.record.bufferSize = static_cast<WORD>(item.data.size());
    if (SyncReadRecordById(&item.record) != 0 || item.record.recordSize < kRecordTextsAt) return false;
    item.data.resize(item.record.recordSize);
    FinanceRecord transaction;
    if (!UnpackFinanceRecord(item.data.data(), item.data.size(), transaction) ||
        !TransactionAmount(transaction, item.amount))
        return false;
    item.text = transaction.Kind() == kNotPosted ? std::string() : std::string("posted");
    item.label = "record " + std::to_string(id);
    return true;
}

// The export file a cut-off upload made and nothing of which stayed after the cut: removed, and
// the removal made durable. False, logged, when it could not be.
bool RemoveEmptyExportFile(const std::string& path) {
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    hhs::FileInfo info;
    if (fs.GetInfo(path, info) != ERROR_SUCCESS || !info.isRegular || info.size != 0) return true;
    DWORD r = fs.Remove(path);
    if (r == ERROR_SUCCESS) r = fs.FlushFolder(path.substr(0, path.rfind('/') + 1));
    if (r == ERROR_SUCCESS) return true;
    conduit::LogLineF(conduit::kLogError, "Unable to remove the empty export file %s of the last sync (%s)",
                      path.c_str(), hhs::FileErrorText(r).c_str());
    return false;
}

}  // namespace

bool AccountBatches::Announce(std::uint16_t kind, const std::string& target, std::uint64_t start,
                              std::uint64_t end, const std::vector<UploadItem>& items, std::size_t from,
                              const Amount& balance) {
    if (!MakeMarksDurable()) return false;
    conduit::UploadIntent intent;
    intent.kind = kind;
    intent.target = target;
    intent.start = start;
    intent.end = end;
    intent.mark = BalanceMark(accountIndex_, balance);
    for (std::size_t i = from; i < items.size(); ++i) intent.recordIds.push_back(items[i].record.recordId);
    std::string error;
    place_.announced = true;
    if (conduit::WriteUploadIntent(place_.intentPath, intent, &error)) return true;
    conduit::LogLineF(conduit::kLogError, "Unable to record the upload before writing it (%s)",
                      error.c_str());
    return false;
}

bool AccountBatches::AnnounceNewFile(const std::string& posixPath) {
    return Announce(kIntentNewExportFile, posixPath, 0, 0, {}, 0, Amount{});
}

void AccountBatches::ApplyWritten(std::vector<UploadItem>& items, std::size_t from, std::size_t to,
                                  const std::vector<bool>& written, Amount& balance) {
    bool any = false;
    for (std::size_t i = from; i < to; ++i) {
        if (!written[i - from]) continue;
        MarkUploaded(db_, items[i], place_.deleteUploaded);
        Amount sum;
        if (AddSignedCents(balance, items[i].amount, sum)) balance = sum;
        any = true;
    }
    if (any) StoreBalance(place_, db_, accountIndex_, entry_, balance);
}

bool AccountBatches::WriteToFile(TransferTarget& target, const BatchText& batch,
                                 std::vector<UploadItem>& items, Amount& balance, bool& written) {
    written = false;
    const std::string& text = batch.Text();
    const std::string path = hhs::ToPosixPath(target.path);
    hhs::FileInfo info;
    if (DWORD r = hhs::CurrentFileSystem().GetInfo(path, info)) {
        conduit::LogLineF(conduit::kLogConversionError, "Unable to write the transactions to %s (%s)",
                          target.path.c_str(), hhs::FileErrorText(r).c_str());
        return true;  // nothing was written; the transactions stay waiting
    }
    const std::uint64_t start = info.size;
    const std::uint16_t kind = target.createdPath.empty() ? kIntentExportFile : kIntentNewExportFile;
    if (!Announce(kind, path, start, start + hhs::TextModeSize(text), items, 0, balance)) return false;
    if (!WriteTextLine(target.file, text)) {
        // Whatever part of the batch reached the file goes again; the intent stays until it is cut.
        std::string error;
        if (!hhs::CutFileAtomically(path, start, &error)) {
            conduit::LogLineF(conduit::kLogError, "Unable to remove a part-written upload from %s (%s)",
                              target.path.c_str(), error.c_str());
            return false;
        }
        return true;
    }
    written = true;
    ApplyWritten(items, 0, items.size(), std::vector<bool>(items.size(), true), balance);
    return true;
}

bool AccountBatches::Post(TransferTarget& target, std::vector<UploadItem>& items, Amount& balance) {
    if (!journalKnown_) {
        if (CheckJournal(target, journalRecords_) != POSTSHIM_OK) return true;  // nothing posted
        journalKnown_ = true;
    }
    std::size_t from = 0;
    while (from < items.size()) {
        std::uint64_t posts = 0;
        for (std::size_t i = from; i < items.size(); ++i) posts += items[i].text.empty() ? 0 : 1;
        if (!Announce(kIntentPostingJournal, place_.cookie ? place_.cookie : "", journalRecords_,
                      journalRecords_ + posts, items, from, balance))
            return false;
        std::size_t at = from;
        long error = POSTSHIM_OK;
        for (; at < items.size(); ++at) {
            if (items[at].text.empty()) continue;
            error = PostShimPostRecord(target.session, items[at].text.c_str());
            if (error != POSTSHIM_OK) break;
        }
        if (error == POSTSHIM_OK) {
            ApplyWritten(items, from, items.size(), std::vector<bool>(items.size() - from, true), balance);
            journalRecords_ += static_cast<DWORD>(posts);
            return true;
        }
        conduit::LogLineF(conduit::kLogConversionError,
                          "Unable to post transaction to Mervane 99 (err #%d - '%s')",
                          static_cast<int>(error), PostingErrorText(error));
        const bool diskFull = error == POSTSHIM_FILE_ERROR && LogPostingJournalFailure(target);
        // What reached the journal before and with the failed post is kept; the rest is posted
        // again as a new batch, or by the next sync when the journal's disk is full.
        DWORD records = 0;
        if (CheckJournal(target, records) != POSTSHIM_OK) return false;
        const DWORD posted = records >= journalRecords_ ? records - journalRecords_ : 0;
        ApplyWritten(items, from, at + 1, WrittenByPostCount(items, from, at + 1, posted), balance);
        journalRecords_ = records;
        if (diskFull) return false;
        from = at + 1;
    }
    return true;
}

UploadPlace MakeUploadPlace(const SyncProperties& properties, const conduit::ConduitPrefs& prefs, BYTE* block,
                            const char* cookie) {
    UploadPlace place;
    const std::string folder = hhs::BoundedText(properties.userFolder, sizeof properties.userFolder);
    if (!folder.empty()) place.intentPath = conduit::UploadIntentPath(folder, "PMConduit");
    place.block = block;
    place.deleteUploaded = (prefs.flags & kFlagDeleteUploaded) != 0;
    place.cookie = cookie;
    return place;
}

bool ResolveUploadIntent(UploadPlace& place, BYTE db) {
    if (place.intentPath.empty()) return true;
    conduit::UploadIntent intent;
    std::string error;
    const conduit::IntentStatus status = conduit::ReadUploadIntent(place.intentPath, intent, &error);
    if (status == conduit::IntentStatus::kNone) return true;
    int accountIndex = 0;
    Amount balance;
    if (status == conduit::IntentStatus::kFound && !ParseBalanceMark(intent.mark, accountIndex, balance)) {
        error = place.intentPath + ": damaged (its balance mark '" + intent.mark + "' is not valid)";
    } else if (status == conduit::IntentStatus::kFound && intent.kind != kIntentExportFile &&
               intent.kind != kIntentNewExportFile && intent.kind != kIntentPostingJournal) {
        error = place.intentPath + ": damaged (kind " + std::to_string(intent.kind) + " is not known)";
    }
    if (status != conduit::IntentStatus::kFound || !error.empty()) {
        conduit::LogLineF(conduit::kLogError,
                          "Unable to finish the upload of the last sync: its record %s; no transactions are "
                          "uploaded until it can be read or is removed",
                          error.c_str());
        return false;
    }

    std::vector<UploadItem> items(intent.recordIds.size());
    std::vector<bool> present(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        present[i] = ReadIntentItem(db, intent.recordIds[i], items[i]);
    std::vector<bool> written(items.size(), false);
    if (intent.kind != kIntentPostingJournal) {
        hhs::FileInfo info;
        const DWORD found = hhs::CurrentFileSystem().GetInfo(intent.target, info);
        if (found == ERROR_SUCCESS && info.size >= intent.end) {
            written.assign(items.size(), true);
        } else if (found == ERROR_SUCCESS && info.size > intent.start &&
                   !hhs::CutFileAtomically(intent.target, intent.start, &error)) {
            conduit::LogLineF(conduit::kLogError,
                              "Unable to remove a part-written upload of the last sync from %s (%s)",
                              intent.target.c_str(), error.c_str());
            return false;
        }
        if (found == ERROR_SUCCESS && intent.kind == kIntentNewExportFile && intent.start == 0 &&
            !RemoveEmptyExportFile(intent.target))
            return false;
    } else {
        TransferTarget target;
        const long opened = OpenPostingSession(target, "doOpenExportTransactionFile", place.cookie);
        DWORD records = 0;
        const long checked = opened == POSTSHIM_OK ? CheckJournal(target, records) : opened;
        if (target.sessionOpen) PostShimCloseSession(target.session);
        if (opened != POSTSHIM_OK) {
            conduit::LogLineF(conduit::kLogConversionError,
                              "Unable to open a transaction posting session (for exporting) with Mervane 99 "
                              "(err #%d - '%s')",
                              static_cast<int>(opened), PostingErrorText(opened));
        }
        if (checked != POSTSHIM_OK) return false;
        const DWORD posted = records >= intent.start
                                 ? static_cast<DWORD>(std::min<std::uint64_t>(records - intent.start, ~0u))
                                 : 0;
        written = WrittenByPostCount(items, 0, items.size(), posted);
    }
    for (std::size_t i = 0; i < items.size(); ++i) written[i] = written[i] && present[i];

    BYTE scratch[kAccountEntrySize] = {};
    BYTE* entry = accountIndex == 0 ? scratch : AccountEntry(place.block, accountIndex);
    AccountBatches(place, db, accountIndex, entry).ApplyWritten(items, 0, items.size(), written, balance);
    return FinishUpload(place);
}

bool FinishUpload(const UploadPlace& place) {
    if (!MakeMarksDurable()) return false;
    std::string error;
    if (conduit::ClearUploadIntent(place.intentPath, &error)) return true;
    conduit::LogLineF(conduit::kLogError, "Unable to clear the record of the upload (%s)", error.c_str());
    return false;
}

}  // namespace finance
