// Record copy: the records of the record-number interface (key 58) of one file into another, with
// their field keys and their record numbers.
#include <cstring>

#include "idx_bracket.h"
#include "idx_keyops.h"
#include "idx_recnum.h"
#include "idx_typed_record.h"
#include "idx_typed_record_parse.h"

namespace {

constexpr std::uint32_t kRecordKey = 58;
const std::uint8_t kZeroKey[8] = {};

// Field numbers rising and within the descriptors, every field inside the record.
bool RecordFitsDescriptors(const IdxFile* file, const std::uint8_t* record, std::int32_t length,
                           const IdxFieldDesc* fields) {
    // Records shorter than the typed-record minimum are rejected before any field walk.
    if (length < kIdxTypedRecordMinSize) return false;
    IdxStoredFieldWalk walk;
    IdxStoredFieldWalkBegin(&walk, record, length, fields);
    IdxStoredField field;
    // The walk gets at most length+1 steps. If it has not ended by then, the record counts as not
    // fitting.
    for (int guard = 0; guard <= length; ++guard) {
        const IdxStatus st =
            IdxStoredFieldNext(&walk, static_cast<std::uint8_t>(file->byteOrderWord & 0xFFu), &field);
        if (st == 0) return true;
        if (st < 0) return false;
    }
    return false;
}

// A successful read whose full record is longer than the buffer becomes a buffer-too-short status,
// which ends the copy loop. For example, size 100 and fullLength 120 give
// IDX_ERR_BUFFER_TOO_SHORT.
IdxStatus Read(IdxFile* source, IdxStatus st, std::int32_t size) {
    if (st == IDX_OK && source->fullLength > size) return IDX_ERR_BUFFER_TOO_SHORT;
    return st;
}

}  // namespace

IdxStatus IdxCopyRecords(IdxFile* source, IdxFile* target, std::uint8_t* buffer, std::int32_t size,
                         const IdxFieldDesc* fixed, IdxCopyDescriptors descriptors) {
    // Either a fixed descriptor table or a callback is needed. When both are given, the callback
    // is used.
    if (fixed == nullptr && descriptors == nullptr) return IDX_ERR_BAD_ARGUMENT;
    if (IdxCheckOpen(source) != 'O' || IdxCheckOpen(target) != 'O') return IDX_ERR_NOT_OPEN;
    IdxSetWriteMode(target, kIdxMode0);
    IdxStatus st = IdxBeginWrite(target);
    if (st != IDX_OK) return st;
    std::uint32_t copied = 0, index = 0;
    st = Read(source, IdxFirstKey(source, kRecordKey, buffer, size), size);
    while (st == IDX_OK) {
        const std::uint32_t number = source->recordPosition;
        const std::int32_t length = source->fullLength;
        const IdxFieldDesc* fields =
            descriptors != nullptr ? descriptors(source, length > 4 ? buffer[4] : 0, index) : fixed;
        ++index;
        if (fields == nullptr) {
            st = IDX_ERR_COPY_NO_CALLBACK;
            break;
        }
        // With layoutCheck set, the descriptors chosen for each record are checked against the
        // target's keys, and a mismatch ends the copy with that status.
        if (source->layoutCheck != 0) {
            st = IdxCheckDescriptorKeys(target, fields);
            if (st != IDX_OK) break;
        }
        // A record that does not fit its descriptors is skipped silently and not counted.
        if (RecordFitsDescriptors(source, buffer, length, fields)) {
            st = IdxAddFieldKeys(target, buffer, length, number, fields);
            if (st == IDX_OK) st = IdxAddKey(target, kRecordKey, kZeroKey, number, buffer, length);
            if (st == IDX_OK) {
                ++copied;
            } else {
                // A record that cannot go in leaves no field key behind and its number stays free.
                IdxDeleteFieldKeys(target, buffer, number, fields, length);
                IdxFreeRecordNumber(target, number);
                // A record that fails to go in is dropped, and the copy goes on with the next one.
                st = IDX_OK;
            }
        }
        st = Read(source, IdxNextKey(source, kRecordKey, buffer, size), size);
    }
    if (st == IDX_ERR_NOT_FOUND) st = IDX_OK;  // the records ran out
    if (st == IDX_OK) {
        // The record count is the number actually copied. The next record number is the source's,
        // not one derived from the copied numbers.
        target->recordCount = copied;
        target->nextRecordNumber = source->nextRecordNumber;
        target->headerDirty = 1;
    }
    // IdxEndWrite runs whenever IdxBeginWrite succeeded. A loop error takes precedence over its
    // status.
    const IdxStatus end = IdxEndWrite(target);
    target->status = st != IDX_OK ? st : end;
    return target->status;
}
