// Record-level sync calls: write, read by id, read by index and the read-next walk.
#include <cstring>

#include "sync_calls.h"

using namespace hhs::sync::detail;
using hhs::sync::SyncCall;
namespace pdb = hhs::pdb;

namespace {

// SyncWriteRecord keeps only the caller's attribute bits under this mask, so the low four bits are
// dropped before the change is logged.
constexpr BYTE kStoredAttributes = 0xF0;

// Fills the descriptor from record `position`; copies the data when a buffer is given and it fits.
long FillDescriptor(const OpenDatabase& open, std::size_t position, SyncRecordDesc* record) {
    const pdb::Record& r = open.db.records[position];
    record->recordId = r.uniqueId;
    // A deleted record reports index 0; a live one takes the index that open.index gives for its
    // position.
    record->index =
        (r.attributes & SYNC_REC_DELETED) ? 0 : static_cast<WORD>(open.index.LiveBefore(position));
    record->attributes = r.attributes;
    record->category = r.category;
    record->recordSize = static_cast<DWORD>(r.data.size());
    // With no buffer only the descriptor is filled, so a caller can read recordSize first and size
    // its buffer.
    if (!record->buffer) return 0;
    // The fields above are already set when this fails, recordSize included, so the caller can
    // retry with a larger buffer.
    if (r.data.size() > record->bufferSize) return SYNC_ERR_BUFFER_TOO_SMALL;
    if (!r.data.empty()) std::memcpy(record->buffer, r.data.data(), r.data.size());
    return 0;
}

}  // namespace

extern "C" long SyncWriteRecord(SyncRecordDesc* record) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    OpenDatabase* open = nullptr;
    // The handle is checked first, with 0 when no descriptor is given, so an error from
    // EnterHandleCall comes before the bad-argument one.
    if (long r = EnterHandleCall(s, SyncCall::kWriteRecord, record ? record->handle : 0, open)) return r;
    if (!record) return SYNC_ERR_BAD_ARGUMENT;
    const DWORD size = record->recordSize;
    if (size > SYNC_MAX_RECORD_SIZE || (size && !record->buffer)) return SYNC_ERR_BAD_ARGUMENT;
    // A bufferSize of 0 states no size; otherwise it must hold the record, so size 100 with
    // bufferSize 64 is refused.
    if (record->bufferSize != 0 && record->bufferSize < size) return SYNC_ERR_BAD_ARGUMENT;
    if (record->category > SYNC_MAX_CATEGORY) return SYNC_ERR_BAD_ARGUMENT;
    if (record->recordId > pdb::kMaxUniqueId) return SYNC_ERR_BAD_ARGUMENT;
    if (!(open->mode & SYNC_MODE_WRITE)) return SYNC_ERR_READ_ONLY;
    pdb::Database& db = open->db;
    pdb::Change change{pdb::ChangeKind::kRecordWritten,
                       record->recordId,
                       static_cast<std::uint8_t>(record->attributes & kStoredAttributes),
                       static_cast<std::uint8_t>(record->category),
                       db.uniqueIdSeed,
                       std::vector<std::uint8_t>(record->buffer, record->buffer + size),
                       {}};  // what it finds: filled in when it is logged
    // Id 0 asks for a new record with a fresh unique id, and new records are refused once 0xFFFF
    // are held.
    if (change.recordId == 0) {
        if (db.records.size() >= 0xFFFF) return SYNC_ERR_NO_MEMORY;
        change.recordId = pdb::TakeUniqueId(db, open->index);  // the seed moves with the logged change
        // After the swap the database keeps the seed it had and the change carries the advanced
        // one, so the return below leaves the seed as it was.
        std::swap(db.uniqueIdSeed, change.uniqueIdSeed);
        if (change.recordId == 0) return SYNC_ERR_NO_MEMORY;
    } else if (open->index.PositionOfId(change.recordId) < 0) {
        return SYNC_ERR_NOT_FOUND;
    }
    const DWORD id = change.recordId;
    const long r = ChangeDatabase(*open, change);
    // The caller gets the new id only when the change went through.
    if (r == 0) record->recordId = id;
    return r;
}

extern "C" long SyncReadRecordById(SyncRecordDesc* record) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    OpenDatabase* open = nullptr;
    if (long r = EnterHandleCall(s, SyncCall::kReadRecordById, record ? record->handle : 0, open)) return r;
    if (!record) return SYNC_ERR_BAD_ARGUMENT;
    // Id 0 names no record, so it is reported not found without a lookup.
    std::ptrdiff_t at = record->recordId ? open->index.PositionOfId(record->recordId) : -1;
    if (at < 0) return SYNC_ERR_NOT_FOUND;
    return FillDescriptor(*open, static_cast<std::size_t>(at), record);
}

extern "C" long SyncReadRecordByIndex(SyncRecordDesc* record) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    OpenDatabase* open = nullptr;
    if (long r = EnterHandleCall(s, SyncCall::kReadRecordByIndex, record ? record->handle : 0, open))
        return r;
    if (!record) return SYNC_ERR_BAD_ARGUMENT;
    std::ptrdiff_t at = open->index.PositionOfLiveIndex(record->index);
    if (at < 0) return SYNC_ERR_NOT_FOUND;
    return FillDescriptor(*open, static_cast<std::size_t>(at), record);
}

extern "C" long SyncReadNextRecord(SyncRecordDesc* record) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    OpenDatabase* open = nullptr;
    if (long r = EnterHandleCall(s, SyncCall::kReadNextRecord, record ? record->handle : 0, open)) return r;
    if (!record) return SYNC_ERR_BAD_ARGUMENT;
    const auto& records = open->db.records;
    while (open->walk < records.size() && (records[open->walk].attributes & SYNC_REC_DELETED)) ++open->walk;
    if (open->walk >= records.size()) return SYNC_ERR_NO_MORE_RECORDS;
    long r = FillDescriptor(*open, open->walk, record);
    if (r == 0) ++open->walk;  // a buffer too small leaves the walk on this record
    return r;
}
