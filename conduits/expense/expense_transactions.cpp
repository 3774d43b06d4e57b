// The transaction pass: handheld transactions captured before the envelope pass, then posted into
// the desktop data file with their attendees and splits, and marked posted on the handheld.
//
// Posting goes in batches, so a sync cut off at any moment posts nothing twice and loses nothing:
// the batch's upload intent is made durable first (expense_upload_intent.h), the batch is written
// inside one buffering bracket (whole or not at all in the data file), then its handheld records
// are marked (each mark durable when the call returns). The next synchronisation settles an intent
// it finds before anything else (ResolveUploadIntent).
//
// Tag 4296, the fixed part of a transaction record:
// | offset | size | meaning                                                        |
// |--------|------|----------------------------------------------------------------|
// | 0      | 4    | record id of the envelope record (big-endian)                  |
// | 4      | 2    | transaction date word                                          |
// | 6      | 18   | amount text, used when tag 8413 is absent (zero-terminated)     |
// | 24     | 1    | charge kind                                                    |
// | 25     | 1    | handheld type of the expense type (16: the amount is negative) |
// | 26     | 1    | belongs to the handheld                                        |
// | 27     | 1    | the payment method's flag                                      |
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch_match.h"
#include "conduit_log.h"
#include "desktop_transactions.h"
#include "envelope_cache.h"
#include "expense_databases.h"
#include "expense_posted_mark.h"
#include "expense_passes.h"
#include "expense_upload_intent.h"
#include "handheld_date.h"
#include "handheld_records.h"
#include "hhs/bounded_text.h"
#include "hhs/byte_order.h"
#include "hhs/crc32.h"
#include "transaction_texts.h"

namespace tbconduit {
namespace {

constexpr WORD kTagFixed = 4296;
constexpr std::size_t kFixedSize = 28;
constexpr std::size_t kFixedAmountOffset = 6;
constexpr std::size_t kFixedAmountSize = 18;
constexpr std::size_t kFixedChargeKind = 24;
constexpr std::size_t kFixedHandheldType = 25;
constexpr std::size_t kFixedPayMethodFlag = 27;
constexpr BYTE kNegativeAmountType = 16;
constexpr WORD kTagSplits = 8410;
constexpr WORD kTagAttendees = 8399;
constexpr WORD kTagAmount = 8413;

// Transactions per batch. Each batch costs about ten flushes whatever its size (the handheld marks,
// the intent, the data file's journal and in-update marker at its bracket): 256 keeps an upload
// well under one flush per ten transactions.
constexpr std::size_t kBatchSize = 256;

constexpr char kWriteFailedLine[] =
    "A transaction could not be exported because an error occurred while writing it to the Mervane Tabrio "
    "database.";

struct CapturedTransaction {
    HandheldRecord record;
    bool posted = false;
    bool changed = false;
};

std::vector<CapturedTransaction>& Captured() {
    static std::vector<CapturedTransaction> captured;
    return captured;
}

// The fixed part, when the record carries a whole one.
bool FixedPart(const HandheldRecord& record, BYTE (&fixed)[kFixedSize]) {
    auto data = ChunkBlockGetData(record.block, kTagFixed);
    if (!data || data->size() < kFixedSize) return false;
    std::memcpy(fixed, data->data(), kFixedSize);
    return true;
}

std::string FixedAmountText(const BYTE (&fixed)[kFixedSize], std::size_t maxCharacters) {
    const char* text = reinterpret_cast<const char*>(fixed + kFixedAmountOffset);
    std::string amount(text, strnlen(text, kFixedAmountSize));
    if (amount.size() > maxCharacters) amount.resize(maxCharacters);
    return amount;
}

// The desktop record of a handheld transaction. `splitType` receives the expense type kept aside
// for the splits when the transaction has them.
TBXTransRecord BuildTransRecord(const HandheldRecord& record, const BYTE (&fixed)[kFixedSize],
                                std::string& splitType) {
    TBXTransRecord trans{};
    const BYTE dateWord[2] = {fixed[4], fixed[5]};
    char date[conduit::kHandheldDateTextSize] = {};
    conduit::FormatHandheldDate(dateWord, 0, date);
    hhs::PutFieldText(trans.date, date);
    const ChunkBlock& b = record.block;
    hhs::PutFieldText(trans.expenseType, ChunkText(b, 8393, 15));
    hhs::PutFieldText(trans.freeText31A, ChunkText(b, 8409, 31));
    hhs::PutFieldText(trans.freeText31B, ChunkText(b, 8397, 31));
    hhs::PutFieldText(trans.freeText99, ChunkText(b, 8398, 99));
    hhs::PutFieldText(trans.billTo, ChunkText(b, 8400, 31));
    hhs::PutFieldText(trans.extraValue, ChunkText(b, 8407, 20));
    hhs::PutFieldText(trans.merchant, ChunkText(b, 8394, 31));
    hhs::PutFieldText(trans.city, ChunkText(b, 8402, 255));
    hhs::PutFieldText(trans.payMethod, ChunkText(b, 8395, 64));
    hhs::PutFieldText(trans.freeText5, ChunkText(b, 8403, 5));
    hhs::PutFieldText(trans.currency, ChunkText(b, 8404, 22));
    hhs::PutFieldText(trans.exchangeRate, ChunkText(b, 8405, 20));
    hhs::PutFieldText(trans.mileageRate, ChunkText(b, 8406, 20));
    hhs::PutFieldText(trans.freeText31C, ChunkText(b, 8408, 64));
    hhs::PutFieldText(trans.amount, ChunkText(b, kTagAmount, 20));

    // An amount chunk holding an empty text counts as no amount chunk: the fixed part's text is used.
    const bool hasAmountTag = !ChunkText(b, kTagAmount, 20).empty();
    if (fixed[kFixedHandheldType] == kNegativeAmountType) {
        const std::string magnitude =
            hasAmountTag ? ChunkText(b, kTagAmount, 20) : FixedAmountText(fixed, 19);
        hhs::PutFieldText(trans.amount, ("-" + magnitude).substr(0, 20));
    } else if (trans.amount[0] == '\0') {
        hhs::PutFieldText(trans.amount, FixedAmountText(fixed, 20));
    }
    trans.chargeKind = fixed[kFixedChargeKind];
    trans.payMethodFlag = fixed[kFixedPayMethodFlag];
    trans.handheldType = fixed[kFixedHandheldType];
    if (ChunkBlockFind(b, kTagSplits, nullptr, nullptr)) {
        trans.hasItemizedLines = 1;
        splitType = hhs::BoundedText(trans.expenseType, sizeof trans.expenseType);
        hhs::PutFieldText(trans.expenseType, "Split");
    }
    return trans;
}

// Writes the record back as posted (or deleted): linked, not changed, not dirty.
long MarkTaken(BYTE db, CapturedTransaction& captured, bool remove) {
    BYTE attributes = static_cast<BYTE>(captured.record.desc.attributes & ~SYNC_REC_DIRTY);
    if (remove) attributes |= SYNC_REC_DELETED;
    return WriteRecordBack(db, captured.record, attributes, TakenOverCategory(captured.record.desc.category));
}

std::string EnvelopeNameOf(const EnvelopeCacheEntry* entry) {
    return entry ? hhs::BoundedText(entry->envelope.name, sizeof entry->envelope.name) : std::string();
}

// What identifies a posted transaction in the data file: its description, merchant and amount in
// cents, as the desktop record carries them.
std::string PostedKey(const TBXTransRecord& record) {
    std::string amount = hhs::BoundedText(record.amount, sizeof record.amount);
    amount.erase(std::remove(amount.begin(), amount.end(), ','), amount.end());
    const long long cents = std::llround(std::strtod(amount.c_str(), nullptr) * 100.0);
    return hhs::BoundedText(record.freeText99, sizeof record.freeText99) + '\x1f' +
           hhs::BoundedText(record.merchant, sizeof record.merchant) + '\x1f' + std::to_string(cents);
}

// The key of the desktop copy a handheld transaction gets when it is posted as it is now.
std::string PostedKeyOf(const HandheldRecord& record) {
    BYTE fixed[kFixedSize];
    if (!FixedPart(record, fixed)) return {};
    std::string splitType;
    return PostedKey(BuildTransRecord(record, fixed, splitType));
}

std::uint32_t KeyChecksum(const std::string& key) {
    return hhs::Crc32(key.data(), key.size());
}

// The as-written check of a desktop transaction (expense_upload_intent.h): its key and the fields
// the data file keeps as they are written, so the copy a batch posted agrees with the record built
// for it until the desktop changes it (the desktop program stamps its modified time; a posted copy
// keeps the handheld's 0).
// Each text is taken as far as the data file keeps it (a longer one is stored cut).
std::uint32_t AsWrittenCheck(const TBXTransRecord& record) {
    auto text = [](const char* field, std::size_t size, std::size_t kept) {
        return hhs::BoundedText(field, size).substr(0, kept) + '\x1f';
    };
    const std::string fields =
        PostedKey(record) + '\x1f' + text(record.freeText31A, sizeof record.freeText31A, 31) +
        text(record.freeText31B, sizeof record.freeText31B, 31) +
        text(record.freeText31C, sizeof record.freeText31C, 31) +
        text(record.freeText5, sizeof record.freeText5, 5) + std::to_string(record.chargeKind & 0xFF) +
        '\x1f' + std::to_string(record.modifiedTime);
    return KeyChecksum(fields);
}

// The checksum the intent keeps of a handheld transaction (expense_upload_intent.h).
std::uint32_t AsPostedChecksum(const HandheldRecord& record) {
    const auto category = static_cast<std::uint8_t>(
        record.desc.category & ~(kCategoryChangedOnHandheld | kCategoryWrittenByDesktop));
    return conduit::IntentRecordChecksum(category, record.block.bytes.data(), record.block.bytes.size());
}

// The library refuses a transaction or split naming an expense type the data file does not hold
// (without one the file would not open again): nothing failed to write, so the line says which
// type is missing. False when the type is there or the file is no longer open.
bool SaidExpenseTypeMissing(const std::string& type) {
    if (!DesktopStillOpen() || TBXBeginExpTypeIter() == 0) return false;
    char name[16] = {};
    std::int32_t id = 0;
    for (std::int32_t found; (found = TBXGetNextExpType(name, &id)) >= 0 && found != 255;)
        if (strcasecmp(hhs::FieldText(name).c_str(), type.c_str()) == 0) return false;
    conduit::LogLineF(conduit::kLogConversionError,
                      "A transaction could not be exported because the Tabrio data file has no expense type "
                      "'%s'. It and the transactions after it stay on the handheld; add that expense type "
                      "on the desktop and synchronize again.",
                      type.c_str());
    return true;
}

// One transaction of a batch and the desktop id it got.
struct BatchItem {
    CapturedTransaction* captured;
    const EnvelopeCacheEntry* entry;
    std::int32_t desktopId = 0;
};

// Writes one changed, unposted transaction with its attendees and splits (inside the batch's
// bracket); false (logged) when a step failed, its desktop copy withdrawn.
bool WriteTransaction(BatchItem& item, std::vector<char>& attendees) {
    CapturedTransaction& captured = *item.captured;
    const EnvelopeCacheEntry& entry = *item.entry;
    BYTE fixed[kFixedSize];
    FixedPart(captured.record, fixed);
    std::string splitType;
    TBXTransRecord trans = BuildTransRecord(captured.record, fixed, splitType);
    const std::string envelopeName = EnvelopeNameOf(&entry);
    const std::int32_t id = TBXAddTrans(entry.folder.c_str(), envelopeName.c_str(), &trans);
    if (id <= 0) {  // 0: the envelope vanished; -4: the library refused or failed
        if (!SaidExpenseTypeMissing(hhs::FieldText(trans.expenseType)))
            conduit::LogLine(conduit::kLogConversionError, kWriteFailedLine);
        return false;
    }
    // The handheld record stays unposted after any failure below, so the next run posts it again:
    // the desktop copy made here goes, or the transaction would be posted twice.
    auto withdraw = [id] { TBXDeleteTrans(id); };
    UnpackGuestList(captured.record.block, attendees.data(), attendees.size());
    if (attendees[0] != '\0' && TBXAddMultiGuests(id, 0, attendees.data()) <= 0) {
        withdraw();
        conduit::LogLine(conduit::kLogConversionError,
                         "A transaction could not be exported because an error occurred while writing the "
                         "transaction guests to the Tabrio database.");
        return false;
    }
    TBXSplitRecord splitTemplate{};
    std::memcpy(&splitTemplate, trans.date, sizeof splitTemplate);
    if (trans.hasItemizedLines) hhs::PutFieldText(splitTemplate.expenseType, splitType);
    if (!AddHandheldSplits(id, captured.record.block, splitTemplate)) {
        withdraw();
        if (!SaidExpenseTypeMissing(hhs::FieldText(splitTemplate.expenseType)))
            conduit::LogLine(
                conduit::kLogConversionError,
                "One or more splits from a transaction could not be exported because an error occurred "
                "while writing the splits to the Tabrio database.");
        return false;
    }
    item.desktopId = id;
    return true;
}

// The transactions of one run waiting to be posted, posted a batch at a time.
class UploadBatch {
public:
    UploadBatch(BYTE db, std::string intentPath, std::string markPath, const char* dataFile,
                std::vector<char>& attendees, BYTE& wrote)
        : db_(db),
          intentPath_(std::move(intentPath)),
          markPath_(std::move(markPath)),
          dataFile_(dataFile),
          attendees_(attendees),
          wrote_(wrote) {}

    // Queues a transaction; a full batch is posted at once. False (logged) ends the pass.
    bool Add(CapturedTransaction& captured, const EnvelopeCacheEntry& entry) {
        items_.push_back({&captured, &entry});
        return items_.size() < kBatchSize || Post();
    }

    // Posts the last batch, records where the data file now stands and clears the intent. False
    // (logged) ends the pass; an intent that stays is settled by the next synchronisation. The
    // mark comes first: a removal of the intent that fails once the file is gone (its folder's
    // flush) leaves the next synchronisation nothing to settle, and so nothing to record it by.
    bool Finish() {
        if (!Post()) return false;
        if (!intentWritten_) return true;
        RecordPostedMark(markPath_, dataFile_, lastId_);
        return ClearBatchIntent(intentPath_);
    }

private:
    bool Post();

    BYTE db_;
    std::string intentPath_;
    std::string markPath_;
    const char* dataFile_;
    std::vector<char>& attendees_;
    BYTE& wrote_;
    std::vector<BatchItem> items_;
    std::int32_t lastId_ = -1;  // the data file's last transaction id, -1 until it is needed
    bool intentWritten_ = false;
};

bool UploadBatch::Post() {
    std::vector<BatchItem> items;
    items.swap(items_);
    if (items.empty()) return true;
    if (lastId_ < 0) lastId_ = LastDesktopTransactionId();
    if (lastId_ < 0) {
        conduit::LogLine(conduit::kLogConversionError, kWriteFailedLine);
        return false;
    }
    std::vector<conduit::IntentRecord> records;
    for (const BatchItem& item : items) {
        const HandheldRecord& record = item.captured->record;
        BYTE fixed[kFixedSize];
        FixedPart(record, fixed);
        std::string splitType;
        const TBXTransRecord posted = BuildTransRecord(record, fixed, splitType);
        conduit::IntentRecord r;
        r.id = record.desc.recordId;
        r.checksum = AsPostedChecksum(record);
        r.value = IntentValue(KeyChecksum(PostedKey(posted)), AsWrittenCheck(posted));
        r.flags = kIntentFlagAsWrittenCheck;
        records.push_back(r);
    }
    if (!RecordBatchIntent(intentPath_, BatchIntent(dataFile_, lastId_, records))) return false;
    intentWritten_ = true;

    TBXBeginBuffering();
    std::size_t written = 0;
    while (written < items.size() && WriteTransaction(items[written], attendees_)) ++written;
    // A transaction refused with the file still open ends the batch after the ones before it: the
    // intent then names those alone before the bracket commits them, or the next synchronisation
    // would take the rest, found nowhere, for removed on the desktop. When that fails nothing of
    // the batch is kept.
    if (written > 0 && written < items.size() && DesktopStillOpen()) {
        records.resize(written);
        if (!RecordBatchIntent(intentPath_, BatchIntent(dataFile_, lastId_, std::move(records)))) {
            for (std::size_t i = 0; i < written; ++i) TBXDeleteTrans(items[i].desktopId);
            written = 0;
        }
    }
    TBXEndBuffering();
    // A failure inside the library closes the data file and gives the whole bracket up: nothing of
    // the batch is in the file, and its records stay unposted.
    if (!DesktopStillOpen()) {
        if (written == items.size()) conduit::LogLine(conduit::kLogConversionError, kWriteFailedLine);
        return false;
    }
    for (std::size_t i = 0; i < written; ++i) lastId_ = std::max(lastId_, items[i].desktopId);
    for (std::size_t i = 0; i < written; ++i) {
        const long result = MarkTaken(db_, *items[i].captured, false);
        if (result != SYNC_ERR_NONE) {
            // Posted but not marked: the intent stays, so the next synchronisation marks it.
            if (result == SYNC_ERR_DISK_FULL)
                conduit::LogLineF(
                    conduit::kLogError,
                    "Unable to mark the posted transactions of envelope '%s' (folder '%s') on the "
                    "handheld: the handheld folder is full (error %li); posting stops, and a "
                    "synchronization once there is room marks them without posting them again.",
                    EnvelopeNameOf(items[i].entry).c_str(), items[i].entry->folder.c_str(), result);
            else {
                conduit::LogLineF(
                    conduit::kLogItemFailed,
                    "Unable to modify the envelope '%s' (folder '%s') on the handheld because of error %li.",
                    EnvelopeNameOf(items[i].entry).c_str(), items[i].entry->folder.c_str(), result);
                conduit::SayHandheldWriteFailure(result);
            }
            return false;
        }
        wrote_ = 1;
    }
    return written == items.size();
}

// What became of the transactions of a settled batch that reached the data file.
struct SettledPosts {
    std::size_t posted = 0;    // found in the data file
    std::size_t replaced = 0;  // changed on the handheld since: the posted copy removed, posted again
    std::size_t kept = 0;      // changed on the handheld since, no longer waiting to be posted
    std::size_t removed = 0;   // removed from the handheld since; the posted copy stays
    // Of a batch that reached the data file, no longer found there as it was written:
    std::size_t desktopChanged = 0;  // removed or changed on the desktop, not posted again
    std::size_t bothChanged = 0;     // and changed on the handheld since: its changed form is posted
};

// Takes the desktop copy found by `key` out of `posted`; 0 when there is none.
std::int32_t TakePosted(std::multimap<std::uint32_t, std::int32_t>& posted, std::uint32_t key) {
    const auto copy = posted.find(key);
    if (copy == posted.end()) return 0;
    const std::int32_t id = copy->second;
    posted.erase(copy);
    return id;
}

long MarkPosted(BYTE db, HandheldRecord& record) {
    CapturedTransaction captured{record};
    const long result = MarkTaken(db, captured, false);
    if (result == SYNC_ERR_DISK_FULL)
        conduit::LogLineF(
            conduit::kLogError,
            "Unable to mark a posted transaction on the handheld: the handheld folder is full "
            "(error %li); a synchronization once there is room marks it without posting it again.",
            result);
    else if (result != SYNC_ERR_NONE) {
        conduit::LogLineF(conduit::kLogItemFailed,
                          "Unable to mark a posted transaction on the handheld because of error %li.",
                          result);
        conduit::SayHandheldWriteFailure(result);
    }
    return result;
}

// Reads the record `id` of the batch being settled. A failure other than not-found is said: the
// settling stops there, and the intent stays for a later synchronisation.
long ReadBatchRecord(BYTE db, DWORD id, HandheldRecord& record) {
    const long read = ReadRecordById(db, id, record);
    if (read != SYNC_ERR_NONE && read != SYNC_ERR_NOT_FOUND)
        conduit::LogLineF(conduit::kLogItemFailed,
                          "Unable to read a transaction the earlier synchronization was posting (record %lu) "
                          "on the handheld because of error %li; that posting stays unfinished until a "
                          "later synchronization can read it.",
                          static_cast<unsigned long>(id), read);
    return read;
}

// Settles one record of the batch by what the intent says it was when posted: still so, it is
// marked posted; changed on the handheld since and waiting to be posted, its posted copy is
// removed so that this run posts it once in its changed form, as a clean sync would have; removed
// since, its posted copy stays. False (logged) when the handheld or the data file failed.
bool SettlePosted(BYTE db, const conduit::IntentRecord& record, std::int32_t copy, SettledPosts& counts) {
    ++counts.posted;
    HandheldRecord now;
    const long read = ReadBatchRecord(db, record.id, now);
    if (read == SYNC_ERR_NOT_FOUND || (read == SYNC_ERR_NONE && (now.desc.attributes & SYNC_REC_DELETED))) {
        ++counts.removed;
        return true;
    }
    if (read != SYNC_ERR_NONE) return false;
    if (AsPostedChecksum(now) == record.checksum)
        return (now.desc.category & kCategoryWrittenByDesktop) || MarkPosted(db, now) == SYNC_ERR_NONE;
    const bool waiting =
        (now.desc.category & kCategoryChangedOnHandheld) && !(now.desc.category & kCategoryWrittenByDesktop);
    if (!waiting) {
        ++counts.kept;
        return true;
    }
    if (TBXDeleteTrans(copy) != 1 || !DesktopStillOpen()) {
        conduit::LogLine(
            conduit::kLogConversionError,
            "A transaction changed on the handheld since it was posted could not be replaced "
            "because an error occurred while removing its posted copy from the Tabrio database.");
        return false;
    }
    ++counts.replaced;
    return true;
}

// Settles one record of a batch that reached the data file whose copy is no longer there as it was
// written: the desktop removed or changed it since, and it is not posted again (marked posted, as
// a clean synchronisation had left it), unless the handheld changed it since too and it waits to be
// posted: its changed form is then posted with this run, and the desktop's copy (if any) stays.
bool SettleChangedOnDesktop(BYTE db, const conduit::IntentRecord& record, SettledPosts& counts) {
    HandheldRecord now;
    const long read = ReadBatchRecord(db, record.id, now);
    if (read == SYNC_ERR_NOT_FOUND || (read == SYNC_ERR_NONE && (now.desc.attributes & SYNC_REC_DELETED))) {
        ++counts.desktopChanged;
        return true;
    }
    if (read != SYNC_ERR_NONE) return false;
    const bool marked = (now.desc.category & kCategoryWrittenByDesktop) != 0;
    if (AsPostedChecksum(now) != record.checksum && (now.desc.category & kCategoryChangedOnHandheld) &&
        !marked) {
        ++counts.bothChanged;
        return true;
    }
    ++counts.desktopChanged;
    return marked || MarkPosted(db, now) == SYNC_ERR_NONE;
}

// An intent of the older format keeps the ids alone: a record still unposted is marked when a
// copy of it as it is now is there; one whose copy is not stays unposted and is posted again.
bool SettlePostedAsNow(BYTE db, DWORD id, std::multimap<std::uint32_t, std::int32_t>& posted) {
    HandheldRecord now;
    const long read = ReadBatchRecord(db, id, now);
    if (read == SYNC_ERR_NOT_FOUND) return true;
    BYTE fixed[kFixedSize];
    if (read != SYNC_ERR_NONE || (now.desc.attributes & SYNC_REC_DELETED) ||
        (now.desc.category & kCategoryWrittenByDesktop) || !FixedPart(now, fixed))
        return read == SYNC_ERR_NONE;
    if (TakePosted(posted, KeyChecksum(PostedKeyOf(now))) == 0) return true;
    return MarkPosted(db, now) == SYNC_ERR_NONE;
}

// The line about the posted transactions the handheld side changed or removed since; none when it
// changed nothing.
void SaySettledPosts(const SettledPosts& counts) {
    std::vector<std::string> parts;
    auto count = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    if (counts.replaced)
        parts.push_back(count(counts.replaced, "was changed on the handheld since: its posted copy was",
                              "were changed on the handheld since: their posted copies were") +
                        " removed from the Tabrio data file and the changed form is posted instead");
    if (counts.kept)
        parts.push_back(count(counts.kept, "was changed on the handheld since and is",
                              "were changed on the "
                              "handheld since and are") +
                        " no longer waiting to be posted: the posted form stays in the Tabrio data file");
    if (counts.removed)
        parts.push_back(count(counts.removed, "was removed from the handheld since and stays",
                              "were removed from the handheld since and stay") +
                        " in the Tabrio data file");
    if (!parts.empty()) {
        std::string line = "Of the " + count(counts.posted, "transaction", "transactions") +
                           " the earlier synchronization had posted, ";
        for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? "; " : "") + parts[i];
        conduit::LogLine(conduit::kLogPlain, (line + ".").c_str());
    }
    if (counts.desktopChanged)
        conduit::LogLineF(conduit::kLogPlain,
                          "%zu of that batch were removed or changed in the Tabrio data file since the last "
                          "sync and are not posted again.",
                          counts.desktopChanged);
    if (counts.bothChanged)
        conduit::LogLineF(conduit::kLogPlain,
                          "%zu of that batch were changed both in the Tabrio data file and on the handheld "
                          "since: what the Tabrio data file holds of them stays, and their changed forms are "
                          "posted as well.",
                          counts.bothChanged);
}

// Whether a record of `records` is marked posted on the handheld, in `marked`. False (logged) when
// one could not be read: it may be the marked one.
bool AnyMarkedPosted(BYTE db, const std::vector<conduit::IntentRecord>& records, bool& marked) {
    marked = false;
    for (const conduit::IntentRecord& record : records) {
        HandheldRecord now;
        const long read = ReadBatchRecord(db, record.id, now);
        if (read == SYNC_ERR_NOT_FOUND) continue;
        if (read != SYNC_ERR_NONE) return false;
        if (!(now.desc.attributes & SYNC_REC_DELETED) && (now.desc.category & kCategoryWrittenByDesktop)) {
            marked = true;
            return true;
        }
    }
    return true;
}

// The data file ends below the intent's start or the mark of the last posting: it holds fewer
// transactions than the earlier synchronisation left (restored from an older copy, say). The
// handheld's posted transactions not in it are counted and said (when there are any); they stay
// as they are, and a batch found nowhere goes again. False (logged) when the handheld could not
// be read.
bool SayPostedNotInFile(BYTE db, std::multiset<std::uint32_t> keys) {
    WORD count = 0;
    if (!CountHandheldRecords(db, count)) return false;
    std::size_t missing = 0;
    for (WORD index = 0; index < count; ++index) {
        HandheldRecord record;
        if (const long read = ReadRecordAtIndex(db, index, record); read != SYNC_ERR_NONE) {
            conduit::LogLineF(conduit::kLogItemFailed,
                              "Unable to read a transaction on the handheld because of error %li.", read);
            return false;
        }
        BYTE fixed[kFixedSize];
        if ((record.desc.attributes & SYNC_REC_DELETED) ||
            !(record.desc.category & kCategoryWrittenByDesktop) || !FixedPart(record, fixed))
            continue;
        const auto copy = keys.find(KeyChecksum(PostedKeyOf(record)));
        if (copy == keys.end())
            ++missing;
        else
            keys.erase(copy);
    }
    if (missing == 0) return true;
    conduit::LogLineF(conduit::kLogPlain,
                      "The Tabrio data file holds fewer transactions than the earlier synchronization left "
                      "(it may have been restored from an older copy): %zu %s",
                      missing,
                      missing == 1
                          ? "transaction the handheld holds as posted is not in it and is not posted again."
                          : "transactions the handheld holds as posted are not in it and are not posted "
                            "again.");
    return true;
}

// The data file's transactions as the settling needs them: the key of every one, the last id, and
// the copies stored after `start`.
struct DesktopState {
    std::multiset<std::uint32_t> keys;
    std::int32_t lastId = 0;
    std::vector<DesktopCopy> copies;
};

// False when the data file was closed on the way.
bool ReadDesktopState(std::uint64_t start, DesktopState& state) {
    return ForEachDesktopTransaction([&](std::int32_t id, const TBXTransRecord& record) {
        const std::uint32_t key = KeyChecksum(PostedKey(record));
        state.keys.insert(key);
        state.lastId = std::max(state.lastId, id);
        if (static_cast<std::uint64_t>(id) > start) state.copies.push_back({id, key, AsWrittenCheck(record)});
    });
}

// No intent: a data file whose transactions end below the mark of the last posting holds fewer than
// that synchronisation left; the handheld's posted transactions it no longer has are said once.
void SayIfFileShrankBelowMark(const SyncProperties& properties, const char* dataFile) {
    const std::string path = PostedMarkPath(properties);
    const std::optional<std::int32_t> mark = ReadPostedMark(path, dataFile);
    if (!mark) return;
    DesktopState desktop;
    if (!ReadDesktopState(static_cast<std::uint64_t>(*mark), desktop) || desktop.lastId >= *mark) return;
    BYTE db = 0;
    if (SyncOpenDatabase(kTransactionDb.name, 0, &db, SYNC_MODE_READ) != SYNC_ERR_NONE) return;
    const bool said = SayPostedNotInFile(db, desktop.keys);
    SyncCloseDatabase(db);
    if (said) RecordPostedMark(path, dataFile, desktop.lastId);
}

}  // namespace

void ClearCapturedTransactions() {
    Captured().clear();
}

BOOL PrepareHandheldTransactions(const SyncProperties&, const conduit::ConduitPrefs&, BYTE connected,
                                 BYTE db) {
    if (!connected) return FALSE;
    EnvelopeCache& cache = GetEnvelopeCache();
    WORD count = 0;
    if (!CountHandheldRecords(db, count)) return FALSE;
    for (WORD index = 0; index < count; ++index) {
        CapturedTransaction captured;
        // A transaction left out here would neither be posted nor hold its envelope on the
        // handheld: the capture fails, and the passes that rely on it wait for the next run.
        if (const long read = ReadRecordAtIndex(db, index, captured.record); read != SYNC_ERR_NONE) {
            conduit::LogLineF(conduit::kLogItemFailed,
                              "Unable to read a transaction on the handheld because of error %li.", read);
            return FALSE;
        }
        // A record whose fixed part cannot be found (an empty record, a chunk running past the
        // block, flipped bytes) is damage like a short one: named, and left on the handheld.
        const bool hasFixed = ChunkBlockFind(captured.record.block, kTagFixed, nullptr, nullptr);
        BYTE fixed[kFixedSize];
        if (!hasFixed || !FixedPart(captured.record, fixed)) {
            if (hasFixed || !(captured.record.desc.attributes & SYNC_REC_DELETED))
                conduit::LogLine(conduit::kLogItemFailed,
                                 hasFixed
                                     ? "A transaction record on the handheld is damaged (its fixed part is "
                                       "too short) and was skipped."
                                     : "A transaction record on the handheld is damaged (its fixed part "
                                       "cannot be found) and was skipped.");
            continue;
        }
        captured.posted = (captured.record.desc.category & kCategoryWrittenByDesktop) != 0;
        captured.changed = (captured.record.desc.category & kCategoryChangedOnHandheld) != 0;
        const DWORD envelopeId = hhs::GetBe32(fixed);
        EnvelopeCacheEntry* entry = cache.ByRecordId(envelopeId);
        if (!entry) {
            EnvelopeKey key{true, {}, "::DUMMYTAG::" + std::to_string(cache.placeholders++)};
            EnvelopeCacheEntry placeholder;
            placeholder.flags = kEnvelopePlaced;
            placeholder.recordId = envelopeId;
            entry = &cache.entries.emplace(key, placeholder).first->second;
            cache.byRecordId[envelopeId] = key;
        }
        if (!captured.posted) ++entry->pending;
        if (captured.changed) ++entry->changed;
        Captured().push_back(std::move(captured));
    }
    return TRUE;
}

BOOL UploadExpenseTransactions(const SyncProperties& properties, const conduit::ConduitPrefs& prefs,
                               BYTE connected, BYTE db, BYTE& wrote) {
    wrote = 0;
    if (!connected) return FALSE;
    std::vector<char> attendees;
    try {
        attendees.assign(kAttendeeBufferSize, '\0');
    } catch (const std::bad_alloc&) {
        conduit::LogLine(
            conduit::kLogConversionError,
            "Unable to export transactions because of a memory allocation error (can't allocate guest "
            "buffer)");
        return FALSE;
    }
    EnvelopeCache& cache = GetEnvelopeCache();
    UploadBatch batch(db, ExpenseIntentPath(properties), PostedMarkPath(properties), prefs.outputPath,
                      attendees, wrote);
    for (CapturedTransaction& captured : Captured()) {
        BYTE fixed[kFixedSize];
        if (!FixedPart(captured.record, fixed)) continue;
        const EnvelopeCacheEntry* entry = cache.ByRecordId(hhs::GetBe32(fixed));
        const bool toPost = captured.changed && !captured.posted;
        // Went with their envelope in the envelope pass (DeleteEnvelopeTransactions).
        if (entry && (entry->flags & kEnvelopeDeletedOnHandheld)) continue;
        if (entry && (entry->flags & kEnvelopeFromDesktop) && !(entry->flags & kEnvelopeSkipped)) {
            if (!toPost) continue;
            if (entry->envelope.status >= 2) {
                conduit::LogLine(
                    conduit::kLogConversionError,
                    "A transaction could not be exported because the desktop envelope is no longer in "
                    "progress.");
                continue;
            }
            if (!batch.Add(captured, *entry)) return FALSE;
            continue;
        }
        if (toPost)
            conduit::LogLine(
                conduit::kLogConversionError,
                "A transaction could not be exported because the envelope and/or folder does not exist "
                "on the desktop.");
    }
    if (!batch.Finish()) return FALSE;
    SyncPurgeDeletedRecords(db);
    return TRUE;
}

bool DeleteEnvelopeTransactions(DWORD envelopeId, const std::string& envelope, const std::string& folder,
                                BYTE& wrote) {
    BYTE db = 0;
    const long opened = SyncOpenDatabase(kTransactionDb.name, 0, &db, SYNC_MODE_READ_WRITE);
    if (opened == SYNC_ERR_NOT_FOUND) return true;
    if (opened != SYNC_ERR_NONE) {
        conduit::LogLine(conduit::kLogError, "Unable to Create or Open Transaction Database");
        conduit::SayHandheldWriteFailure(opened);
        return false;
    }
    bool deleted = true;
    for (CapturedTransaction& captured : Captured()) {
        BYTE fixed[kFixedSize];
        if (!FixedPart(captured.record, fixed) || hhs::GetBe32(fixed) != envelopeId) continue;
        if (const long result = MarkTaken(db, captured, true); result != SYNC_ERR_NONE) {
            conduit::LogLineF(conduit::kLogTransactionNotDeleted,
                              "Unable to delete a transaction in envelope '%s' (folder '%s') on the handheld "
                              "because of error %li.",
                              envelope.c_str(), folder.c_str(), result);
            conduit::SayHandheldWriteFailure(result);
            deleted = false;
            break;
        }
        wrote = 1;
    }
    if (deleted) SyncPurgeDeletedRecords(db);
    conduit::SayHandheldWriteFailure(SyncCloseDatabase(db));
    return deleted;
}

bool ResolveUploadIntent(const SyncProperties& properties, const char* dataFile) {
    const std::string path = ExpenseIntentPath(properties);
    conduit::UploadIntent intent;
    std::string error;
    switch (conduit::ReadUploadIntent(path, intent, &error)) {
        case conduit::IntentStatus::kNone:
            SayIfFileShrankBelowMark(properties, dataFile);
            return true;
        case conduit::IntentStatus::kFound:
            break;
        case conduit::IntentStatus::kDamaged:
        case conduit::IntentStatus::kUnreadable:
            conduit::LogLineF(
                conduit::kLogError,
                "The record of the transactions being posted when an earlier synchronization ended "
                "cannot be read (%s); no Tabrio transactions are posted until it is removed.",
                error.c_str());
            return false;
    }
    // A batch for another data file (the settings changed since) may have reached that one: it is
    // not taken as missing from this one, nor posted here again, until it fits or is removed.
    if (const std::string misfit = BatchIntentMisfit(intent, dataFile); !misfit.empty()) {
        conduit::LogLineF(
            conduit::kLogError,
            "The record of the transactions being posted when an earlier synchronization ended does not fit "
            "(%s: %s); no Tabrio transactions are posted until it fits the settings again or is removed.",
            path.c_str(), misfit.c_str());
        return false;
    }
    conduit::LogLine(
        conduit::kLogPlain,
        "Completing the posting of Tabrio transactions that an earlier synchronization left unfinished.");
    BYTE db = 0;
    const long opened = SyncOpenDatabase(kTransactionDb.name, 0, &db, SYNC_MODE_READ_WRITE);
    if (opened == SYNC_ERR_NOT_FOUND) return ClearBatchIntent(path);
    if (opened != SYNC_ERR_NONE) {
        conduit::LogLine(conduit::kLogError, "Unable to Create or Open Transaction Database");
        conduit::SayHandheldWriteFailure(opened);
        return false;
    }
    // The batch reached the data file whole or not at all: its transactions are among those stored
    // after the last id the intent recorded, found by the key of each as it was posted.
    DesktopState desktop;
    bool settled = ReadDesktopState(intent.start, desktop);
    const std::vector<DesktopCopy>& copies = desktop.copies;
    // Marks come after the bracket: a batch found nowhere whose marks reached the handheld was in
    // the data file once, so the file holds less than the earlier synchronisation left, as it does
    // when it ends below the intent's start.
    const BatchMatch match = MatchBatch(intent.records, copies);
    bool marked = false;
    if (settled && intent.asWritten && !match.reached) settled = AnyMarkedPosted(db, intent.records, marked);
    const bool fileShrank = static_cast<std::uint64_t>(desktop.lastId) < intent.start || marked;
    if (settled && fileShrank) {
        settled = SayPostedNotInFile(db, desktop.keys);
        // Said once: the mark of the last posting follows the file as it now is.
        if (settled) RecordPostedMark(PostedMarkPath(properties), dataFile, desktop.lastId);
    }
    SettledPosts counts;
    if (intent.asWritten) {
        // A record found nowhere is taken for changed on the desktop only when the intent kept its
        // as-written check. An earlier conduit's intent (without them) still named the transactions
        // refused after those the bracket committed, so one of its records found nowhere may never
        // have reached the data file: it stays unposted and goes again.
        for (std::size_t i = 0; settled && match.reached && i < intent.records.size(); ++i) {
            if (match.asWritten[i])
                settled = SettlePosted(db, intent.records[i], match.asWritten[i], counts);
            else if (intent.records[i].flags & kIntentFlagAsWrittenCheck)
                settled = SettleChangedOnDesktop(db, intent.records[i], counts);
        }
    } else {
        std::multimap<std::uint32_t, std::int32_t> posted;  // key checksum -> desktop id
        for (const DesktopCopy& copy : copies) posted.emplace(copy.key, copy.id);
        for (std::size_t i = 0; settled && i < intent.records.size(); ++i)
            settled = SettlePostedAsNow(db, intent.records[i].id, posted);
    }
    SaySettledPosts(counts);
    SyncCloseDatabase(db);
    // The settling finishes the earlier posting, and leaves the mark that posting could not: a
    // data file later put back to an older copy is then told as after any finished posting.
    if (settled && !fileShrank) RecordPostedMark(PostedMarkPath(properties), dataFile, desktop.lastId);
    return settled && ClearBatchIntent(path);
}

}  // namespace tbconduit
