// The envelope pass: "TB Envelopes" and the desktop's envelopes brought into line both ways.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hhs/bounded_text.h"
#include "conduit_log.h"
#include "desktop_transactions.h"
#include "envelope_cache.h"
#include "expense_databases.h"
#include "expense_passes.h"
#include "handheld_date.h"
#include "handheld_records.h"
#include "hhs/byte_order.h"

namespace tbconduit {
namespace {

constexpr WORD kTagEnvelopeFixed = 4199;
constexpr std::size_t kEnvelopeFixedSize = 28;
constexpr WORD kTagName = 8293;
constexpr WORD kTagFolder = 8294;
constexpr WORD kTagText3a2 = 8296;
constexpr WORD kTagText387 = 8297;
constexpr WORD kTagBillTo = 8298;
constexpr WORD kTagUserText1 = 8301;
constexpr WORD kTagUserText2 = 8302;
constexpr WORD kTagUserText3 = 8303;
constexpr WORD kTagMileageRate = 8304;
constexpr WORD kTagCurrency = 8305;
constexpr WORD kTagCreated = 8306;
constexpr WORD kTagOwnId = 16484;

constexpr WORD kSubmittedStatus = 2;  // status 0 and 1 are open on the desktop

// User-information buffers: the texts hold up to 255 characters.
constexpr std::size_t kUserInfoSize = 256;

bool SetOrRemoveText(ChunkBlock& block, WORD tag, const std::string& text) {
    if (text.empty()) {
        ChunkBlockDelete(block, tag);
        return true;
    }
    return ChunkBlockSetText(block, tag, text) == kChunkSetDone;
}

// False when the user information could not be read (the library closed the data file, say because
// the mileage rate in the settings could not be read): the record must not be written without it.
bool PackEnvelopeRecord(const EnvelopeCacheEntry& entry, ChunkBlock& block) {
    BYTE fixed[kEnvelopeFixedSize] = {};
    if (auto old = ChunkBlockGetData(block, kTagEnvelopeFixed))
        std::memcpy(fixed, old->data(), std::min(old->size(), kEnvelopeFixedSize));
    fixed[0] = entry.envelope.status != 0 ? 1 : 0;
    BYTE dateWord[2] = {};
    if (conduit::ParseHandheldDate(hhs::FieldText(entry.envelope.firstDate).c_str(), 3, dateWord)) {
        fixed[2] = dateWord[0];
        fixed[3] = dateWord[1];
    }
    ChunkBlockSet(block, kTagEnvelopeFixed, nullptr, fixed, kEnvelopeFixedSize, true);
    const std::string name = hhs::FieldText(entry.envelope.name);
    SetOrRemoveText(block, kTagName, name);
    SetOrRemoveText(block, kTagFolder, entry.folder);
    SetOrRemoveText(block, kTagText3a2, hhs::FieldText(entry.envelope.text3a2));
    SetOrRemoveText(block, kTagText387, hhs::FieldText(entry.envelope.text387));
    SetOrRemoveText(block, kTagBillTo, hhs::FieldText(entry.envelope.billTo));
    char texts[5][kUserInfoSize] = {};
    if (TBXGetUserInfo(entry.folder.c_str(), name.c_str(), texts[0], texts[1], texts[2], texts[3],
                       texts[4]) <= 0 ||
        !DesktopStillOpen())
        return false;
    const WORD tags[5] = {kTagUserText1, kTagUserText2, kTagUserText3, kTagMileageRate, kTagCurrency};
    for (int i = 0; i < 5; ++i) {
        texts[i][kUserInfoSize - 1] = '\0';
        SetOrRemoveText(block, tags[i], texts[i]);
    }
    return true;
}

// A handheld envelope the desktop lacks: added with its user information. False (logged) when the
// library refuses it.
bool AddEnvelopeToDesktop(EnvelopeCacheEntry& entry, const HandheldRecord& record, const std::string& name) {
    TBXEnvelopeRecord envelope{};
    envelope.status = entry.changed > 0 ? 1 : 0;
    if (auto fixed = ChunkBlockGetData(record.block, kTagEnvelopeFixed); fixed && fixed->size() >= 4) {
        const BYTE dateWord[2] = {(*fixed)[2], (*fixed)[3]};
        char date[conduit::kHandheldDateTextSize] = {};
        conduit::FormatHandheldDate(dateWord, 0, date);
        hhs::PutFieldText(envelope.firstDate, date);
    }
    hhs::PutFieldText(envelope.name, name);
    hhs::PutFieldText(envelope.text3a2, ChunkText(record.block, kTagText3a2, sizeof envelope.text3a2 - 1));
    hhs::PutFieldText(envelope.text387, ChunkText(record.block, kTagText387, sizeof envelope.text387 - 1));
    hhs::PutFieldText(envelope.billTo, ChunkText(record.block, kTagBillTo, sizeof envelope.billTo - 1));
    // The envelope and its user information are one update of the data file: a failure between
    // the two would leave the envelope there without it, and the handheld's texts would then be
    // overwritten from the desktop.
    TBXBeginBuffering();
    const bool added = TBXAddEnvelope(entry.folder.c_str(), &envelope) > 0;
    if (added)
        TBXSetUserInfo(entry.folder.c_str(), hhs::FieldText(envelope.name).c_str(),
                       ChunkText(record.block, kTagUserText1, 255).c_str(),
                       ChunkText(record.block, kTagUserText2, 255).c_str(),
                       ChunkText(record.block, kTagUserText3, 255).c_str(),
                       ChunkText(record.block, kTagMileageRate, 19).c_str(),
                       ChunkText(record.block, kTagCurrency, 22).c_str());
    TBXEndBuffering();
    if (!added || !DesktopStillOpen()) {
        conduit::LogLineF(
            conduit::kLogConversionError,
            "Error - The handheld envelope '%s' (folder '%s') and it's transactions cannot be written "
            "to the desktop, because of an unknown desktop Mervane Tabrio error.",
            name.c_str(), entry.folder.c_str());
        return false;
    }
    entry.envelope = envelope;
    return true;
}

}  // namespace

EnvelopeCacheEntry* EnvelopeCache::ByRecordId(DWORD recordId) {
    const auto key = byRecordId.find(recordId);
    if (key == byRecordId.end()) return nullptr;
    const auto entry = entries.find(key->second);
    return entry == entries.end() ? nullptr : &entry->second;
}

EnvelopeCache& GetEnvelopeCache() {
    static EnvelopeCache cache;
    return cache;
}

void ClearEnvelopeCache() {
    GetEnvelopeCache().Clear();
}

void LoadDesktopEnvelopes(const SyncProperties&, const conduit::ConduitPrefs&, BYTE connected) {
    EnvelopeCache& cache = GetEnvelopeCache();
    cache.complete = false;
    if (!connected) return;
    std::vector<std::string> folders;
    char folderName[64] = {};
    std::int32_t envelopes = 0, isDefault = 0;
    if (TBXBeginFolderListIteration() > 0) {
        while (TBXGetNextFolder(folderName, &envelopes, &isDefault) > 0) folders.emplace_back(folderName);
    }
    for (const std::string& folder : folders) {
        if (TBXBeginEnvIter(folder.c_str()) <= 0) continue;
        for (;;) {
            EnvelopeCacheEntry entry;
            const std::int32_t id = TBXGetNextEnvelope(&entry.envelope);
            if (id <= 0) break;
            // 1 is also the answer of a closed file, which fills nothing: the walk ends there.
            if (id == 1 && TBXGetNumFolders() < 0) return;
            entry.folder = folder;
            entry.flags = kEnvelopeFromDesktop;
            cache.entries[EnvelopeKey{false, folder, hhs::FieldText(entry.envelope.name)}] = entry;
        }
    }
    cache.complete = TBXGetNumFolders() >= 0;
}

BOOL ReconcileEnvelopes(const SyncProperties&, const conduit::ConduitPrefs&, BYTE connected, BYTE db,
                        BYTE& wrote) {
    wrote = 0;
    if (!connected) return FALSE;
    EnvelopeCache& cache = GetEnvelopeCache();
    if (!cache.complete) {
        conduit::LogLine(conduit::kLogError,
                         "Unable to read the Tabrio envelopes; the handheld envelopes were not changed.");
        return FALSE;
    }
    WORD count = 0;
    if (!CountHandheldRecords(db, count)) return FALSE;
    WORD index = 0;
    long readFailure = SYNC_ERR_NONE;
    for (WORD step = 0; step < count; ++step) {
        // After a failure inside the library the data file is closed: the desktop's answers are
        // empty, and records rewritten from them would lose their texts.
        if (!DesktopStillOpen()) return FALSE;
        HandheldRecord record;
        const long read = ReadRecordAtIndex(db, index, record);
        if (read != SYNC_ERR_NONE) readFailure = read;
        if (read != SYNC_ERR_NONE || !ChunkBlockFind(record.block, kTagEnvelopeFixed, nullptr, nullptr)) {
            ++index;
            continue;
        }
        const std::string name = ChunkText(record.block, kTagName, sizeof(TBXEnvelopeRecord::name) - 1);
        const std::string folder = ChunkText(record.block, kTagFolder, 29);
        const EnvelopeKey key{false, folder, name};
        const DWORD recordId = record.desc.recordId;

        // Match the record to its cache entry.
        bool existing = true;
        auto found = cache.entries.find(key);
        if (found != cache.entries.end()) {
            found->second.flags |= kEnvelopePlaced;
            if (EnvelopeCacheEntry* placeholder = cache.ByRecordId(recordId);
                placeholder && placeholder != &found->second &&
                !(placeholder->flags & kEnvelopeFromDesktop)) {
                found->second.pending += placeholder->pending;
                found->second.changed += placeholder->changed;
                cache.entries.erase(cache.byRecordId[recordId]);
            }
            found->second.recordId = recordId;
        } else if (EnvelopeCacheEntry* placeholder = cache.ByRecordId(recordId);
                   placeholder && cache.byRecordId[recordId].placeholder) {
            EnvelopeCacheEntry moved = *placeholder;
            moved.folder = folder;
            cache.entries.erase(cache.byRecordId[recordId]);
            found = cache.entries.emplace(key, moved).first;
        } else {
            EnvelopeCacheEntry fresh;
            fresh.folder = folder;
            fresh.recordId = recordId;
            fresh.flags = kEnvelopePlaced;
            found = cache.entries.emplace(key, fresh).first;
            existing = false;
        }
        cache.byRecordId[recordId] = key;
        EnvelopeCacheEntry& entry = found->second;

        const WORD category = record.desc.category;
        const bool fromDesktop = (entry.flags & kEnvelopeFromDesktop) != 0;
        const bool open = entry.envelope.status < kSubmittedStatus;
        const BYTE clean = static_cast<BYTE>(record.desc.attributes & ~SYNC_REC_DIRTY);
        const BYTE deleted = static_cast<BYTE>(clean | SYNC_REC_DELETED);
        long result = SYNC_ERR_NONE;
        bool removed = false;
        bool writes = false;

        // A new desktop envelope the handheld has changed transactions for goes in progress. The
        // desktop is told before the handheld record is written clean: the other way round, a failed
        // desktop update would leave nothing that asks for it again.
        bool desktopRefused = false;
        bool unpacked = false;
        auto rewriteFromDesktop = [&] {
            if (!PackEnvelopeRecord(entry, record.block)) {
                unpacked = true;
                return;
            }
            if (entry.envelope.status == 0 && entry.changed > 0) {
                TBXEnvelopeRecord inProgress = entry.envelope;
                inProgress.status = 1;
                if (TBXAddEnvelope(entry.folder.c_str(), &inProgress) <= 0 || !DesktopStillOpen()) {
                    desktopRefused = true;
                    return;
                }
                entry.envelope.status = 1;
            }
            writes = true;
            result = WriteRecordBack(db, record, clean, TakenOverCategory(category));
        };
        // The envelope's transactions go first (DeleteEnvelopeTransactions); false when they could not.
        auto markDeleted = [&](const char* line) {
            if (!DeleteEnvelopeTransactions(recordId, name, folder, wrote)) return false;
            writes = true;
            removed = true;
            result = WriteRecordBack(db, record, deleted, category);
            if (result == SYNC_ERR_NONE) {
                conduit::LogLineF(conduit::kLogDesktopWarning, line, name.c_str(), folder.c_str());
                entry.flags |= kEnvelopeDeletedOnHandheld;
            }
            return true;
        };

        if (!(category & kCategoryChangedOnHandheld)) {
            // unchanged on the handheld: matched, nothing to do
        } else if (category & kCategoryWrittenByDesktop) {
            if (fromDesktop && open) {
                rewriteFromDesktop();
            } else if (fromDesktop && entry.pending > 0) {
                conduit::LogLineF(
                    conduit::kLogDesktopWarning,
                    "Warning - the envelope '%s' (folder '%s') is no longer in progress on the desktop, "
                    "but could not be deleted because it has pending transactions.",
                    name.c_str(), folder.c_str());
            } else if (fromDesktop) {
                if (!markDeleted("Warning - the envelope '%s' (folder '%s') was deleted because the desktop "
                                 "envelope is "
                                 "no "
                                 "longer In Progress."))
                    return FALSE;
            } else if (existing && entry.pending > 0) {
                conduit::LogLineF(
                    conduit::kLogDesktopWarning,
                    "Warning - the envelope '%s' (folder '%s') does not exist on the desktop, but could "
                    "not be deleted because it has pending transactions.",
                    name.c_str(), folder.c_str());
            } else if (!markDeleted(
                           "Warning - the envelope '%s' (folder '%s') was deleted because it doesn't "
                           "exist on the desktop.")) {
                return FALSE;
            }
        } else if (fromDesktop && !open) {
            entry.flags |= kEnvelopeSkipped;
            conduit::LogLineF(conduit::kLogEnvelopeSubmitted,
                              "Error - The non-read-only envelope '%s' (folder '%s') and it's transactions "
                              "cannot be written to "
                              "the desktop, because the envelope of the same name on the desktop has already "
                              "been submitted.  "
                              "This envelope and it's transactions have been skipped.  Rename the envelope "
                              "on the handheld to "
                              "upload it as a new envelope.",
                              name.c_str(), folder.c_str());
        } else if (fromDesktop) {
            rewriteFromDesktop();
            if (result == SYNC_ERR_NONE)
                conduit::LogLineF(
                    conduit::kLogDesktopWarning,
                    "Warning - the information for the non-read-only envelope '%s' (folder '%s') was "
                    "overwritten with information from the desktop envelope of the same name.",
                    name.c_str(), folder.c_str());
        } else {
            if (!AddEnvelopeToDesktop(entry, record, name)) return FALSE;
            ChunkBlockSetText(record.block, kTagCreated, TodayShortDate());
            writes = true;
            result = WriteRecordBack(db, record, clean, TakenOverCategory(category));
            entry.flags |= kEnvelopePlaced | kEnvelopeFromDesktop;
        }

        // Its user information could not be read: it and the remaining changes wait (the loss of
        // the data file was said).
        if (unpacked) return FALSE;
        if (desktopRefused) {
            conduit::LogLineF(conduit::kLogItemFailed,
                              "Unable to mark the envelope '%s' (folder '%s') in progress on the desktop; it "
                              "and the remaining envelope changes wait for the next synchronization.",
                              name.c_str(), folder.c_str());
            return FALSE;
        }
        if (writes) {
            if (result != SYNC_ERR_NONE) {
                conduit::LogLineF(
                    conduit::kLogItemFailed,
                    "Unable to modify the envelope '%s' (folder '%s') on the handheld because of error "
                    "%li.",
                    name.c_str(), folder.c_str(), result);
                conduit::SayHandheldWriteFailure(result);
                return FALSE;
            }
            wrote = 1;
        }
        // A record marked deleted leaves the index sequence, so the same index holds the next one;
        // a rewritten record keeps its index and is stepped past.
        if (!removed) ++index;
    }

    // An envelope that could not be read may be a handheld change, or the match of a desktop
    // envelope that pass 2 would then write twice: both wait for the next synchronisation.
    if (readFailure != SYNC_ERR_NONE) {
        conduit::LogLineF(conduit::kLogItemFailed,
                          "Unable to read an envelope on the handheld because of error %li; the remaining "
                          "envelope changes wait for the next synchronization.",
                          readFailure);
        return FALSE;
    }

    // Pass 2: open desktop envelopes the handheld lacks.
    for (auto& [key, entry] : cache.entries) {
        if (!DesktopStillOpen()) return FALSE;
        if (!(entry.flags & kEnvelopeFromDesktop) || (entry.flags & kEnvelopePlaced) ||
            entry.envelope.status >= kSubmittedStatus)
            continue;
        auto block = ChunkBlockNew();
        if (!block || !PackEnvelopeRecord(entry, *block)) return FALSE;
        ChunkBlockSetText(*block, kTagCreated, TodayShortDate());
        DWORD newId = 0;
        const long result = WriteNewRecord(db, *block, kCategoryWrittenByDesktop, &newId);
        if (result != SYNC_ERR_NONE) {
            conduit::LogLineF(
                conduit::kLogItemFailed,
                "Unable to write envelope '%s' (folder '%s') to the handheld because of error %li.",
                key.name.c_str(), entry.folder.c_str(), result);
            conduit::SayHandheldWriteFailure(result);
            return FALSE;
        }
        wrote = 1;
        BYTE ownId[4];
        hhs::PutBe32(ownId, newId);
        ChunkBlockSet(*block, kTagOwnId, nullptr, ownId, sizeof ownId, true);
        HandheldRecord again;
        again.desc.recordId = newId;
        again.block = *block;
        entry.flags |= kEnvelopePlaced;
        entry.recordId = newId;
        cache.byRecordId[newId] = key;
        // The pass fails here rather than ending as if whole: a sync taken as finished would not look
        // at the desktop envelopes again until the data file changes, and those not yet written
        // would stay off the handheld.
        if (const long againResult = WriteRecordBack(db, again, 0, kCategoryWrittenByDesktop);
            againResult != SYNC_ERR_NONE) {
            conduit::LogLineF(
                conduit::kLogItemFailed,
                "Unable to write envelope '%s' (folder '%s') to the handheld because of error %li.",
                key.name.c_str(), entry.folder.c_str(), againResult);
            conduit::SayHandheldWriteFailure(againResult);
            return FALSE;
        }
    }
    if (!DesktopStillOpen()) return FALSE;
    SyncResetSyncFlags(db);
    return TRUE;
}

}  // namespace tbconduit
