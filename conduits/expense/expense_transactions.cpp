// The transaction pass: handheld transactions captured before the envelope pass, then posted into
// the desktop data file with their attendees and splits, and marked posted on the handheld.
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
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conduit_log.h"
#include "envelope_cache.h"
#include "expense_databases.h"
#include "expense_passes.h"
#include "handheld_date.h"
#include "handheld_records.h"
#include "hhs/bounded_text.h"
#include "hhs/byte_order.h"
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

const char* FolderOf(const EnvelopeCacheEntry* entry) {
    return entry ? entry->folder.c_str() : "";
}

std::string EnvelopeNameOf(const EnvelopeCacheEntry* entry) {
    return entry ? hhs::BoundedText(entry->envelope.name, sizeof entry->envelope.name) : std::string();
}

// Posts one changed, unposted transaction; false (logged) ends the pass.
bool PostTransaction(BYTE db, CapturedTransaction& captured, const EnvelopeCacheEntry& entry,
                     std::vector<char>& attendees, BYTE& wrote) {
    BYTE fixed[kFixedSize];
    FixedPart(captured.record, fixed);
    std::string splitType;
    TBXTransRecord trans = BuildTransRecord(captured.record, fixed, splitType);
    const std::string envelopeName = EnvelopeNameOf(&entry);
    const std::int32_t id = TBXAddTrans(entry.folder.c_str(), envelopeName.c_str(), &trans);
    if (id <= 0) {  // 0: the envelope vanished; -4: the library failed
        conduit::LogLine(
            conduit::kLogConversionError,
            "A transaction could not be exported because an error occurred while writing it to the "
            "Mervane Tabrio database.");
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
        conduit::LogLine(
            conduit::kLogConversionError,
            "One or more splits from a transaction could not be exported because an error occurred "
            "while writing the splits to the Tabrio database.");
        return false;
    }
    const long result = MarkTaken(db, captured, false);
    if (result != SYNC_ERR_NONE) {
        withdraw();
        conduit::LogLineF(
            conduit::kLogItemFailed,
            "Unable to modify the envelope '%s' (folder '%s') on the handheld because of error %li.",
            envelopeName.c_str(), entry.folder.c_str(), result);
        return false;
    }
    wrote = 1;
    return true;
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

BOOL UploadExpenseTransactions(const SyncProperties&, const conduit::ConduitPrefs&, BYTE connected, BYTE db,
                               BYTE& wrote) {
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
    for (CapturedTransaction& captured : Captured()) {
        BYTE fixed[kFixedSize];
        if (!FixedPart(captured.record, fixed)) continue;
        const EnvelopeCacheEntry* entry = cache.ByRecordId(hhs::GetBe32(fixed));
        const bool toPost = captured.changed && !captured.posted;
        if (entry && (entry->flags & kEnvelopeDeletedOnHandheld)) {
            const long result = MarkTaken(db, captured, true);
            if (result != SYNC_ERR_NONE) {
                conduit::LogLineF(
                    conduit::kLogTransactionNotDeleted,
                    "Unable to delete a transaction in envelope '%s' (folder '%s') on the handheld "
                    "because of error %li.",
                    EnvelopeNameOf(entry).c_str(), FolderOf(entry), result);
                return FALSE;
            }
            wrote = 1;
            continue;
        }
        if (entry && (entry->flags & kEnvelopeFromDesktop) && !(entry->flags & kEnvelopeSkipped)) {
            if (!toPost) continue;
            if (entry->envelope.status >= 2) {
                conduit::LogLine(
                    conduit::kLogConversionError,
                    "A transaction could not be exported because the desktop envelope is no longer in "
                    "progress.");
                continue;
            }
            if (!PostTransaction(db, captured, *entry, attendees, wrote)) return FALSE;
            continue;
        }
        if (toPost)
            conduit::LogLine(
                conduit::kLogConversionError,
                "A transaction could not be exported because the envelope and/or folder does not exist "
                "on the desktop.");
    }
    SyncPurgeDeletedRecords(db);
    return TRUE;
}

}  // namespace tbconduit
