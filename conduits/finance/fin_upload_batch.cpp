#include "fin_upload_batch.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "atomic_file.h"
#include "error_codes.h"
#include "conduit_log.h"
#include "fin_appinfo.h"
#include "fin_intent_checks.h"
#include "fin_line_words.h"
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

// What the intent's record flags say of a transaction.
// kIntentNoPost (fin_intent_checks.h): posting: not posted, done all the same (kind 3)
constexpr std::uint8_t kIntentPayment = 0x02;  // its amount is taken from the balance

// The checksum the intent keeps of a transaction as the batch wrote it: its account and bytes,
// with the upload flag set as it was then (a mark clears it).
std::uint32_t AsWrittenChecksum(BYTE category, std::vector<BYTE> data) {
    if (data.size() > 6) data[6] = static_cast<BYTE>(data[6] | kFlagNotUploaded);
    return conduit::IntentRecordChecksum(category, data.data(), data.size());
}

conduit::IntentRecord IntentRecordOf(const UploadItem& item, bool posting) {
    conduit::IntentRecord record;
    if (posting && !item.text.empty()) record.desktopCheck = PostingRecordCheck(item.text);
    record.id = item.record.recordId;
    record.checksum = AsWrittenChecksum(static_cast<BYTE>(item.record.category), item.data);
    record.value = item.amount.negative ? -static_cast<std::int64_t>(item.amount.cents)
                                        : static_cast<std::int64_t>(item.amount.cents);
    record.flags = static_cast<std::uint8_t>((posting && item.text.empty() ? kIntentNoPost : 0) |
                                             (item.amount.negative ? kIntentPayment : 0));
    return record;
}

Amount AmountOf(const conduit::IntentRecord& record) {
    const std::uint64_t magnitude = record.value < 0 ? 0 - static_cast<std::uint64_t>(record.value)
                                                     : static_cast<std::uint64_t>(record.value);
    return Amount{static_cast<std::uint32_t>(std::min<std::uint64_t>(magnitude, 0xFFFFFFFFu)),
                  (record.flags & kIntentPayment) != 0};
}

// A mark must not outlive the intent that covers its transaction on the way to the disk.
bool MakeMarksDurable() {
    const long r = hhs::sync::FlushChangeLogs();
    if (r == 0) return true;
    conduit::LogLine(conduit::kLogError, r == SYNC_ERR_DISK_FULL
                                             ? "Unable to make the upload marks on the handheld durable: the "
                                               "handheld folder is full"
                                             : "Unable to make the upload marks on the handheld durable");
    return false;
}

// Which of a series of transactions reached the journal when `posted` of its posts are in: the
// posts in order, and a transaction that is not posted (`noPost`) counts as done.
template <class NoPost>
std::vector<bool> WrittenByPostCount(std::size_t count, DWORD posted, NoPost noPost) {
    std::vector<bool> written;
    DWORD post = 0;
    for (std::size_t i = 0; i < count; ++i) written.push_back(noPost(i) || post++ < posted);
    return written;
}

// Clears the upload flag and the dirty attribute (and deletes when asked) of a record as read.
// False, logged, when the mark could not be stored: the upload stops there with its intent kept,
// so the next sync marks what was written rather than writing it again.
bool MarkUploaded(BYTE db, UploadItem& item, bool deleteUploaded) {
    std::vector<BYTE>& data = item.data;
    if (!(data[6] & kFlagNotUploaded)) return true;
    SyncRecordDesc record = item.record;
    record.handle = db;
    std::vector<BYTE> marked = data;
    marked[6] = static_cast<BYTE>(marked[6] & ~kFlagNotUploaded);
    record.buffer = marked.data();
    record.attributes = static_cast<BYTE>(record.attributes & ~SYNC_REC_DIRTY);
    if (deleteUploaded) record.attributes |= SYNC_REC_DELETED;
    record.bufferSize = static_cast<WORD>(record.recordSize);
    const long r = SyncWriteRecord(&record);
    if (r == SYNC_ERR_NONE) {
        data = std::move(marked);
        return true;
    }
    if (r == SYNC_ERR_DISK_FULL)
        conduit::LogLineF(
            conduit::kLogError,
            "Unable to mark the transaction %s as uploaded on the handheld: the handheld folder is "
            "full (error %li); the upload stops, and a sync once there is room marks what was "
            "written without writing it again",
            item.label.c_str(), r);
    else
        conduit::LogLineF(
            conduit::kLogItemFailed,
            "Unable to mark the transaction %s as uploaded on the handheld (error %li); the upload "
            "stops, and the next sync marks what was written without writing it again",
            item.label.c_str(), r);
    return false;
}

// Stores the account's balance in its entry and the block on the handheld ("Unfiled" has a
// scratch entry only). False, logged, when the block could not be stored: like a mark, the balance
// must be on the handheld before the intent that can make it again goes.
bool StoreBalance(UploadPlace& place, BYTE db, int accountIndex, BYTE* entry, const Amount& balance) {
    char text[kEntryBalance.width];
    if (FormatAmount(balance.cents, balance.negative, text, sizeof text) != 0) return true;
    SetEntryText(entry, kEntryBalance, text);
    return accountIndex == 0 || StoreAppInfo(db, place.block) == 0;
}

// A result that says the journal could not be read or written: every later post of the sync
// meets the same, so the upload stops there as it does on a full disk.
bool JournalRefused(long error) {
    return error == POSTSHIM_FILE_ERROR || error == POSTSHIM_DISK_FULL;
}

// "err #n - '<text>'", and for a file error the file and its cause as the posting library tells
// them (its error text for a full disk says both).
std::string PostingFailure(DWORD session, long error) {
    return "err #" + std::to_string(error) + " - '" + PostingErrorText(error) + "')" +
           PostingFileCause(session, error);
}

// `said`: the error of a failed post whose line was just logged; the check's own line is left out
// when it met the same (a full disk is said once).
// With `checks`, also the check values of the records from `first` on (PostShimJournalChecks).
long CheckJournal(TransferTarget& target, DWORD& records, long said = POSTSHIM_OK, DWORD first = 0,
                  std::vector<DWORD>* checks = nullptr) {
    const long error = checks ? PostShimJournalChecks(target.session, first, checks->data(),
                                                      static_cast<DWORD>(checks->size()), &records)
                              : PostShimCheckJournal(target.session, &records);
    if (checks) checks->resize(records > first ? std::min<std::size_t>(checks->size(), records - first) : 0);
    if (error != POSTSHIM_OK && error != said)
        conduit::LogLineF(conduit::kLogConversionError,
                          "Unable to check the posting journal of Mervane 99 (%s",
                          PostingFailure(target.session, error).c_str());
    return error;
}

// The journal holds fewer records than were counted in it before: records that reached it are
// gone (removed by another program, or lost with the file). Said, as nothing the upload can undo.
void SayIfJournalShrank(std::uint64_t records, std::uint64_t counted) {
    if (records >= counted) return;
    conduit::LogLineF(conduit::kLogError,
                      "The Mervane 99 posting journal holds %llu records where the upload had counted %llu: "
                      "records posted before are no longer in it",
                      static_cast<unsigned long long>(records), static_cast<unsigned long long>(counted));
}

// Reads a record of the intent back from the handheld as it is now; false when it is gone.
bool ReadIntentItem(BYTE db, DWORD id, UploadItem& item) {
    item.data.assign(kRecordBufferSize, 0);
    item.record = {};
    item.record.handle = db;
    item.record.recordId = id;
    item.record.buffer = item.data.data();
    item.record.bufferSize = static_cast<WORD>(item.data.size());
    if (SyncReadRecordById(&item.record) != 0 || item.record.recordSize < kRecordTextsAt) return false;
    item.data.resize(item.record.recordSize);
    item.record.buffer = nullptr;
    item.label = "record " + std::to_string(id);
    return true;
}

// An intent of version 1 keeps no more than the ids: a transaction is taken as written as it is
// now. False when it is no transaction this upload could have written.
bool TakeAsWrittenNow(UploadItem& item, bool posting, conduit::IntentRecord& record) {
    FinanceRecord transaction;
    if (!UnpackFinanceRecord(item.data.data(), item.data.size(), transaction) ||
        !TransactionAmount(transaction, item.amount))
        return false;
    item.text = transaction.Kind() == kNotPosted ? std::string() : std::string("posted");
    record = IntentRecordOf(item, posting);
    return true;
}

// What became of the transactions of an intent's batch that reached the desktop.
struct SettledBatch {
    std::size_t written = 0;
    std::size_t notPosted = 0;       // of those, posting: not posted and done all the same (kind 3)
    std::size_t changedPending = 0;  // changed on the handheld since, waiting for upload again
    std::size_t changedKept = 0;     // changed on the handheld since, not waiting for upload
    std::size_t removed = 0;         // removed from the handheld since
};

std::string Transactions(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " transaction" : " transactions");
}

// The line about the transactions of a settled batch that the handheld side changed or removed
// since the batch wrote them; none when it changed nothing. A posting batch counts what it posted,
// and the transactions it does not post apart.
void SaySettled(const SettledBatch& settled, bool posting, const std::string& target,
                const std::string& account) {
    std::vector<std::string> parts;
    if (settled.changedPending)
        parts.push_back(std::to_string(settled.changedPending) + " changed on the handheld since, which " +
                        GoOrGoes(settled.changedPending) +
                        " up again as changed instead of being marked uploaded");
    if (settled.changedKept)
        parts.push_back(
            std::to_string(settled.changedKept) +
            " changed on the handheld since and no longer waiting for upload, left as the handheld "
            "has " +
            ItOrThem(settled.changedKept));
    if (settled.removed)
        parts.push_back(std::to_string(settled.removed) + " removed from the handheld since");
    if (parts.empty()) return;
    std::string line = "The upload the last sync left unfinished had ";
    if (posting) {
        line += "posted " + Transactions(settled.written - settled.notPosted) + " to " + target;
        if (settled.notPosted)
            line += " and done " + std::to_string(settled.notPosted) + " more that " +
                    (settled.notPosted == 1 ? "is" : "are") + " not posted";
    } else {
        line += "written " + Transactions(settled.written) + " to " + target;
    }
    line += ": ";
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? "; " : "") + parts[i];
    line += "; the balance of account '" + account + "' counts " +
            (settled.written == 1 ? std::string("it") : "all " + std::to_string(settled.written)) + " as " +
            (!posting            ? "written"
             : settled.notPosted ? "done"
                                 : "posted");
    conduit::LogLine(conduit::kLogPlain, line.c_str());
}

std::string FolderOf(const std::string& posixPath) {
    const std::size_t slash = posixPath.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : posixPath.substr(0, slash);
}

// The export file a cut-off upload made and nothing of which stayed after the cut: removed, and
// the removal made durable. False, logged, when it could not be.
bool RemoveEmptyExportFile(const std::string& path) {
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    hhs::FileInfo info;
    if (fs.GetInfo(path, info) != ERROR_SUCCESS || !info.isRegular || info.size != 0) return true;
    DWORD r = fs.Remove(path);
    if (r == ERROR_SUCCESS) r = fs.FlushFolder(FolderOf(path));
    if (r == ERROR_SUCCESS) return true;
    conduit::LogLineF(conduit::kLogError, "Unable to remove the empty export file %s of the last sync (%s)",
                      path.c_str(), hhs::FileErrorText(r).c_str());
    return false;
}

}  // namespace

bool AccountBatches::Announce(std::uint16_t kind, const std::string& target, std::uint64_t start,
                              std::uint64_t end, const std::string& bytes,
                              const std::vector<UploadItem>& items, std::size_t from, const Amount& balance) {
    if (!MakeMarksDurable()) return false;
    conduit::UploadIntent intent;
    intent.kind = kind;
    intent.target = target;
    intent.start = start;
    intent.end = end;
    intent.bytes = bytes;
    intent.batchCheck = conduit::BatchCheck(bytes.data(), bytes.size());
    intent.handheld = place_.handheld;
    intent.mark = BalanceMark(accountIndex_, balance);
    for (std::size_t i = from; i < items.size(); ++i)
        intent.records.push_back(IntentRecordOf(items[i], kind == kIntentPostingJournal));
    std::string error;
    place_.announced = true;
    if (conduit::WriteUploadIntent(place_.intentPath, intent, &error)) return true;
    conduit::LogLineF(conduit::kLogError, "Unable to record the upload before writing it (%s)",
                      error.c_str());
    return false;
}

bool AccountBatches::AnnounceNewFile(const std::string& posixPath) {
    return Announce(kIntentNewExportFile, posixPath, 0, 0, {}, {}, 0, Amount{});
}

bool AccountBatches::ApplyWritten(std::vector<UploadItem>& items, std::size_t from, std::size_t to,
                                  const std::vector<bool>& written, Amount& balance) {
    bool any = false;
    for (std::size_t i = from; i < to; ++i) {
        if (!written[i - from]) continue;
        if (!MarkUploaded(db_, items[i], place_.deleteUploaded)) return false;
        Amount sum;
        if (AddSignedCents(balance, items[i].amount, sum)) balance = sum;
        any = true;
    }
    return !any || StoreBalance(place_, db_, accountIndex_, entry_, balance);
}

bool AccountBatches::WriteToFile(TransferTarget& target, const BatchText& batch,
                                 std::vector<UploadItem>& items, Amount& balance, bool& written) {
    written = false;
    const std::string& text = batch.Text();
    const std::string path = hhs::ToPosixPath(target.path);
    hhs::FileInfo info;
    if (DWORD r = hhs::CurrentFileSystem().GetInfo(path, info)) {
        conduit::LogLineF(
            conduit::kLogConversionError,
            "Unable to write the transactions to %s (%s); they stay on the handheld for the next "
            "sync",
            target.path.c_str(), hhs::FileErrorText(r).c_str());
        return false;  // nothing was written; the transactions stay waiting
    }
    const std::uint64_t start = info.size;
    const std::uint16_t kind = target.createdPath.empty() ? kIntentExportFile : kIntentNewExportFile;
    const std::string bytes = hhs::TextModeBytes(text);
    if (!Announce(kind, path, start, start + bytes.size(), bytes, items, 0, balance)) return false;
    if (!WriteTextLine(target.file, text)) {
        // Whatever part of the batch reached the file goes again; the intent stays until it is cut.
        const DWORD failure = target.file.LastError();
        conduit::LogLineF(
            conduit::kLogConversionError,
            "Unable to write the transactions to %s (%s); they stay on the handheld for the next "
            "sync",
            target.path.c_str(), hhs::FileErrorText(failure).c_str());
        std::string error;
        if (!hhs::CutFileAtomically(path, start, &error)) {
            conduit::LogLineF(
                conduit::kLogError,
                "Unable to remove a part-written upload from %s (%s); it stays in the file until "
                "a sync that can remove it",
                target.path.c_str(), error.c_str());
            return false;
        }
        // A write refused for any cause (no room, no permission, an I/O error) stops the upload as a
        // full disk does: the batches after it would meet the same, and the sync says so.
        return false;
    }
    // A file this upload made keeps its name only once its folder is flushed: before the marks of
    // its first batch can reach the handheld, and once per file.
    if (!target.createdPath.empty() && !target.createdDurable) {
        if (const DWORD r = hhs::CurrentFileSystem().FlushFolder(FolderOf(path)); r != ERROR_SUCCESS) {
            conduit::LogLineF(conduit::kLogError,
                              "Unable to make the new export file %s durable (%s); the upload stops, and the "
                              "next sync keeps what reached it without writing it again",
                              target.path.c_str(), hhs::FileErrorText(r).c_str());
            return false;
        }
        target.createdDurable = true;
    }
    written = true;
    return ApplyWritten(items, 0, items.size(), std::vector<bool>(items.size(), true), balance);
}

bool AccountBatches::Post(TransferTarget& target, std::vector<UploadItem>& items, Amount& balance) {
    if (!journalKnown_) {
        // Nothing is posted; a journal that cannot be read or cut fails every account's check too,
        // so the upload stops.
        if (long r = CheckJournal(target, journalRecords_); r != POSTSHIM_OK) return !JournalRefused(r);
        journalKnown_ = true;
    }
    std::size_t from = 0;
    while (from < items.size()) {
        std::uint64_t posts = 0;
        for (std::size_t i = from; i < items.size(); ++i) posts += items[i].text.empty() ? 0 : 1;
        if (!Announce(kIntentPostingJournal, place_.cookie ? place_.cookie : "", journalRecords_,
                      journalRecords_ + posts, {}, items, from, balance))
            return false;
        std::size_t at = from;
        long error = POSTSHIM_OK;
        for (; at < items.size(); ++at) {
            if (items[at].text.empty()) continue;
            error = PostShimPostRecord(target.session, items[at].text.c_str());
            if (error != POSTSHIM_OK) break;
        }
        if (error == POSTSHIM_OK) {
            journalRecords_ += static_cast<DWORD>(posts);
            return ApplyWritten(items, from, items.size(), std::vector<bool>(items.size() - from, true),
                                balance);
        }
        conduit::LogLineF(conduit::kLogConversionError, "Unable to post transaction to Mervane 99 (%s",
                          PostingFailure(target.session, error).c_str());
        // What reached the journal before and with the failed post is kept; the rest is posted
        // again as a new batch.
        DWORD records = 0;
        if (CheckJournal(target, records, error) != POSTSHIM_OK) return false;
        SayIfJournalShrank(records, journalRecords_);
        const DWORD posted = records >= journalRecords_ ? records - journalRecords_ : 0;
        if (!ApplyWritten(items, from, at + 1,
                          WrittenByPostCount(at + 1 - from, posted,
                                             [&](std::size_t i) { return items[from + i].text.empty(); }),
                          balance))
            return false;
        journalRecords_ = records;
        // A journal refused (no room, no permission, an I/O error) fails every post after this one
        // too: the upload stops with its intent kept (and the sync says so).
        if (JournalRefused(error)) return false;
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
    place.prefs = &prefs;
    char handheld[4096] = {};
    short size = sizeof handheld;
    if (SyncReadHandheldIdentity(handheld, &size) > 0) place.handheld = handheld;
    return place;
}

namespace {

void SayUnsettled(const std::string& why, bool damaged) {
    conduit::LogLineF(conduit::kLogError,
                      "Unable to finish the upload of the last sync: its record %s; no transactions are "
                      "uploaded until it %s",
                      why.c_str(),
                      damaged ? "can be read or is removed" : "fits the settings again or is removed");
}

void SayOtherHandheld(const conduit::UploadIntent& intent, const UploadPlace& place) {
    const std::size_t n = intent.records.size();
    conduit::LogLineF(
        conduit::kLogError,
        "The upload the last sync left unfinished came from another handheld (%s), not this one "
        "(%s): it is left for that handheld's next sync, and nothing is downloaded or uploaded "
        "until then; to drop it instead, remove %s (the %s of its batch may then go up twice)",
        intent.handheld.c_str(), place.handheld.empty() ? "not known" : place.handheld.c_str(),
        place.intentPath.c_str(), Transactions(n).c_str());
}

// A file batch whole on its way to the handheld's marks that the file no longer holds as written.
void SayMarkedBatchKept(const conduit::UploadIntent& intent, std::size_t markedCount, std::size_t goAgain) {
    const std::size_t n = intent.records.size();
    std::string again = goAgain == 0 ? std::string("none goes up again")
                                     : Transactions(goAgain) + " changed on the handheld since " +
                                           GoOrGoes(goAgain) + " up again";
    conduit::LogLineF(
        conduit::kLogPlain,
        "The upload the last sync left unfinished had written its batch of %s to %s whole (%zu of "
        "them marked uploaded on the handheld before it was cut off), and the file no longer holds "
        "that batch as it was written (changed, replaced or taken since): nothing was removed "
        "from it, all %zu count as written, and %s",
        Transactions(n).c_str(), intent.target.c_str(), markedCount, n, again.c_str());
}

// Which transactions of a posting batch reached the journal. With the check values of its posts
// (intents since they were kept), by what the records after the batch's start are: its posts in
// order, each flushed before the next, so the records that match them one by one from the start
// are its own and any after them another program's, never counted; a transaction marked uploaded
// counts as posted also when the journal no longer holds it. An older intent counts the records.
// False, logged, when the journal cannot be checked.
bool SettlePostingBatch(const UploadPlace& place, const conduit::UploadIntent& intent,
                        const std::vector<bool>& marked, std::vector<bool>& written) {
    const std::size_t count = intent.records.size();
    auto noPost = [&](std::size_t i) { return (intent.records[i].flags & kIntentNoPost) != 0; };
    TransferTarget target;
    const long opened = OpenPostingSession(target, "doOpenExportTransactionFile", place.cookie);
    DWORD records = 0;
    std::vector<DWORD> checks(count);
    const DWORD first = static_cast<DWORD>(std::min<std::uint64_t>(intent.start, ~DWORD{0}));
    const long checked = opened != POSTSHIM_OK  ? opened
                         : intent.hasBatchBytes ? CheckJournal(target, records, POSTSHIM_OK, first, &checks)
                                                : CheckJournal(target, records);
    if (target.sessionOpen) PostShimCloseSession(target.session);
    if (opened != POSTSHIM_OK) LogPostingSessionNotOpened("for exporting", opened);
    if (checked != POSTSHIM_OK) return false;
    SayIfJournalShrank(records, intent.start);
    if (!intent.hasBatchBytes) {
        const DWORD posted = records >= intent.start
                                 ? static_cast<DWORD>(std::min<std::uint64_t>(records - intent.start, ~0u))
                                 : 0;
        written = WrittenByPostCount(count, posted, noPost);
        for (std::size_t i = 0; i < count; ++i) written[i] = written[i] || marked[i];
        return true;
    }
    std::size_t matched = 0, posts = 0, gone = 0, goAgain = 0;
    bool matching = true;
    written.assign(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        if (noPost(i)) {
            written[i] = true;
            continue;
        }
        ++posts;
        matching = matching && matched < checks.size() && checks[matched] == intent.records[i].desktopCheck;
        if (matching) {
            ++matched;
            written[i] = true;
        } else if (marked[i]) {
            written[i] = true;  // posted before its mark; taken from the journal since
            ++gone;
        } else {
            ++goAgain;
        }
    }
    // Every record after the start counts here, also those past the room the checks were read into.
    const std::uint64_t after = records > first ? records - first : 0;
    if (after > matched)
        conduit::LogLineF(
            conduit::kLogError,
            "The Mervane 99 posting journal holds %llu records after where the upload the last sync "
            "left unfinished had begun that are not its posts: they are not counted as its posts",
            static_cast<unsigned long long>(after - matched));
    if (gone || goAgain) {
        std::string line = std::to_string(gone + goAgain) + " of the " + std::to_string(posts) +
                           " posts of the upload the last sync left unfinished " +
                           (gone + goAgain == 1 ? "is" : "are") + " not in the Mervane 99 posting journal";
        if (gone)
            line += ": " + std::to_string(gone) + " marked uploaded on the handheld before the cut " +
                    (gone == 1 ? "counts" : "count") + " as posted";
        if (goAgain)
            line += std::string(gone ? ", and " : ": ") + std::to_string(goAgain) + " " +
                    (goAgain == 1 ? "is" : "are") +
                    " posted again (if the desktop finance program took the "
                    "journal since, it may get " +
                    ItOrThem(goAgain) + " twice)";
        conduit::LogLine(conduit::kLogPlain, line.c_str());
    }
    return true;
}

}  // namespace

bool ResolveUploadIntent(UploadPlace& place, BYTE db) {
    if (place.intentPath.empty()) return true;
    conduit::UploadIntent intent;
    std::string error;
    const conduit::IntentStatus status = conduit::ReadUploadIntent(place.intentPath, intent, &error);
    if (status == conduit::IntentStatus::kNone) return true;
    int accountIndex = 0;
    Amount balance;
    if (status != conduit::IntentStatus::kFound) {
        SayUnsettled(error, true);
        return false;
    }
    if (!ParseBalanceMark(intent.mark, accountIndex, balance)) {
        SayUnsettled(place.intentPath + ": damaged (its balance mark '" + intent.mark + "' is not valid)",
                     true);
        return false;
    }
    if (const std::string misfit = IntentMisfit(intent, *place.prefs, place.cookie); !misfit.empty()) {
        SayUnsettled(place.intentPath + ": " + misfit, false);
        return false;
    }
    // Another handheld's records may carry the same ids: its batch is settled by its own next sync.
    if (!intent.handheld.empty() && intent.handheld != place.handheld) {
        SayOtherHandheld(intent, place);
        return false;
    }

    // What each transaction of the batch is now, beside what the batch wrote.
    const bool posting = intent.kind == kIntentPostingJournal;
    const std::size_t count = intent.records.size();
    std::vector<UploadItem> items(count);
    std::vector<bool> present(count), unchanged(count);
    for (std::size_t i = 0; i < count; ++i) {
        conduit::IntentRecord& record = intent.records[i];
        present[i] = ReadIntentItem(db, record.id, items[i]);
        if (!intent.asWritten) present[i] = present[i] && TakeAsWrittenNow(items[i], posting, record);
        unchanged[i] = present[i] && AsWrittenChecksum(static_cast<BYTE>(items[i].record.category),
                                                       items[i].data) == record.checksum;
    }

    // A transaction the handheld holds as uploaded was marked by the cut-off sync (the batch's
    // were all waiting when it wrote them), and marks follow the desktop write.
    std::vector<bool> marked(count);
    std::size_t markedCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
        marked[i] = present[i] && !(items[i].data[6] & kFlagNotUploaded);
        markedCount += marked[i] ? 1 : 0;
    }
    std::vector<bool> written(count, false);
    bool fileChanged = false;  // a marked batch the file no longer holds as written
    if (!posting) {
        // A file batch is marked only once it is in the file whole and flushed: with any of its
        // marks on the handheld it counts as written whatever the file holds now, and nothing is cut.
        if (markedCount > 0) {
            written.assign(count, true);
            std::string unreadable;
            fileChanged = !FileHoldsBatch(intent, unreadable);
            if (!unreadable.empty()) {
                // Not read is not changed: what it holds is not said, and it still counts as written.
                fileChanged = false;
                conduit::LogLineF(conduit::kLogError,
                                  "Unable to read %s to tell whether it still holds the batch of the upload "
                                  "the last sync left unfinished (%s): %zu of its %s marked uploaded on the "
                                  "handheld, so all count as written",
                                  intent.target.c_str(), unreadable.c_str(), markedCount,
                                  Transactions(count).c_str());
            }
        } else {
            const FileBatch batch = SettleFileBatch(intent);
            if (batch == FileBatch::kStop) return false;
            if (batch == FileBatch::kWhole) written.assign(count, true);
        }
        if (intent.kind == kIntentNewExportFile && intent.start == 0 && !RemoveEmptyExportFile(intent.target))
            return false;
    } else if (!SettlePostingBatch(place, intent, marked, written)) {
        return false;
    }

    // What reached the desktop counts in the balance as it was written, whatever the handheld side
    // did since; a transaction still as written is marked, one changed since is left for the upload
    // to send again as changed (as after a clean sync), one removed stays removed.
    BYTE scratch[kAccountEntrySize] = {};
    BYTE* entry = accountIndex == 0 ? scratch : AccountEntry(place.block, accountIndex);
    SettledBatch settled;
    for (std::size_t i = 0; i < count; ++i) {
        if (!written[i] || (!intent.asWritten && !present[i])) continue;
        ++settled.written;
        if (posting && (intent.records[i].flags & kIntentNoPost)) ++settled.notPosted;
        Amount sum;
        if (AddSignedCents(balance, AmountOf(intent.records[i]), sum)) balance = sum;
        if (unchanged[i]) {
            if (!MarkUploaded(db, items[i], place.deleteUploaded)) return false;  // the intent stays
        } else if (!present[i])
            ++settled.removed;
        else if (items[i].data[6] & kFlagNotUploaded)
            ++settled.changedPending;
        else
            ++settled.changedKept;
    }
    if (settled.written && !StoreBalance(place, db, accountIndex, entry, balance)) return false;
    if (fileChanged) SayMarkedBatchKept(intent, markedCount, settled.changedPending);
    SaySettled(settled, posting, posting ? "the Mervane 99 posting journal" : intent.target,
               accountIndex == 0 ? "Unfiled" : EntryText(entry, kEntryName));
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
