// Field keys of typed records: key values built from field values, and their entries kept in step
// with the stored record.
#include <cstring>
#include <vector>

#include "idx_byteorder.h"
#include "idx_keys.h"
#include "idx_layout.h"
#include "idx_typed_record.h"
#include "idx_typed_record_parse.h"
#include "idx_upper_calls.h"

namespace {

// Key buffers hold one current entry, enough for any key value built here.
constexpr int kKeyBuffer = kIdxCurrentEntrySize;
// A compound key, counted with its leading length byte, must end below position 242. For example,
// at=1 plus a 4-byte segment gives at=5.
constexpr int kCompoundLimit = 242;  // segments may not reach this position
constexpr int kLengthPrefixedMax = 241;

bool IsKeyed(const IdxFieldDesc& f) {
    // 'N' and 'E' descriptors get no key entries; every other key-type letter does.
    return f.keyType != 'N' && f.keyType != 'E';
}

// Key type of a keyed descriptor: byte 1, where 'S' stands for text (type 0).
IdxKeyType FieldKeyType(const IdxFieldDesc& f) {
    return f.keyType == 'S' ? static_cast<IdxKeyType>(kIdxKeyText) : IdxTypeOf(f.keyType);
}

// Width of a value of the type letter in memory (0 for 'B', 'S', 'X' and unknown letters).
int LetterSize(char type) {
    switch (type) {
        case 'D':
            return 8;
        case 'F':
        case 'I':
        case 'L':
            return 4;
        case 'H':
        case 'U':
            return 2;
        case 'M':
            return 6;
        default:
            return 0;
    }
}

int SegmentFixedSize(IdxKeyType type) {
    // Fixed widths of numeric segment types. For any other type -1 is returned, which
    // AppendSegment reports as a segment-table error.
    switch (type) {
        case 3:
        case 5:
        case 6:
            return 4;
        case 4:
        case 10:
            return 2;
        case 7:
            return 8;
        case 9:
            return 6;
        default:
            return -1;
    }
}

bool SegmentIsText(IdxKeyType t) {
    return t == 0 || t == 1;
}
bool SegmentIsLengthPrefixed(IdxKeyType t) {
    return t == 2 || (t >= 16 && t <= 20);
}

// A field value in machine order as a byte string: 'S' its text without the zero, 'B' its bytes,
// the numeric letters their bytes.
struct FieldBytes {
    bool present = false;
    char type = 0;
    std::uint8_t bytes[512];  // key values take at most 242 bytes of it
    int size = 0;
};

void FromStored(const IdxStoredField& stored, std::uint8_t order, FieldBytes* out) {
    out->present = true;
    out->type = stored.type;
    // A stored 'S' value counts its terminating zero, so "abc" stored as 4 bytes becomes 3 key
    // bytes.
    int n = stored.type == 'S' ? stored.size - 1 : stored.size;
    if (n > static_cast<int>(sizeof out->bytes)) n = sizeof out->bytes;
    std::memcpy(out->bytes, stored.data, static_cast<std::size_t>(n));
    out->size = n;
    // Numeric values are turned from file order into machine order. Text, bytes and 'M' are kept
    // as stored.
    if (stored.type != 'S' && stored.type != 'B' && stored.type != 'M')
        IdxSwapBytesInPlace(out->bytes, n, order);
}

void FromValue(const IdxFieldDesc& f, FieldBytes* out) {
    out->present = true;
    out->type = f.type;
    out->size = 0;
    const auto* v = static_cast<const std::uint8_t*>(f.value);
    // A null value still counts as present, with size 0, so its segment is built as an empty or
    // zero value.
    if (v == nullptr) return;
    int n = 0;
    if (f.type == 'S')
        n = static_cast<int>(strnlen(reinterpret_cast<const char*>(v), f.width));
    else if (f.type == 'B')
        n = f.width;
    else
        n = LetterSize(f.type);
    if (n > static_cast<int>(sizeof out->bytes)) n = sizeof out->bytes;
    std::memcpy(out->bytes, v, static_cast<std::size_t>(n));
    out->size = n;
}

// Appends one compound segment built from a field's bytes (absent: a zero value of its size).
IdxStatus AppendSegment(const std::uint8_t* segment, const FieldBytes& field, std::uint8_t* out, int* at) {
    const IdxKeyType type = IdxTypeOf(IdxSegmentType(segment));
    // A segment maximum of 0 means no limit below the compound limit.
    const int maxLength = IdxSegmentMaxLength(segment) == 0 ? kCompoundLimit : IdxSegmentMaxLength(segment);
    std::uint8_t piece[kKeyBuffer];
    int size = 0;
    // Text copies up to the first zero or the maximum and then adds a zero. For example, "abc"
    // with maximum 2 gives "ab\0", size 3. An absent field gives a lone zero byte.
    if (SegmentIsText(type)) {
        int n = 0;
        if (field.present) {
            while (n < field.size && n < maxLength && field.bytes[n] != 0) ++n;
            std::memcpy(piece, field.bytes, static_cast<std::size_t>(n));
        }
        piece[n] = 0;
        size = n + 1;
    } else if (SegmentIsLengthPrefixed(type)) {
        // One length byte followed by the bytes, cut to the segment maximum and to what the buffer
        // can hold.
        int n = field.present ? field.size : 0;
        if (n > maxLength) n = maxLength;
        if (n > kKeyBuffer - 2) n = kKeyBuffer - 2;
        piece[0] = static_cast<std::uint8_t>(n);
        if (n > 0) std::memcpy(piece + 1, field.bytes, static_cast<std::size_t>(n));
        size = n + 1;
    } else {
        size = SegmentFixedSize(type);
        if (size < 0) return IDX_ERR_SEGMENT_TABLE;
        // Fixed segments are zero-filled. A shorter value leaves trailing zeros; a longer one is
        // cut.
        std::memset(piece, 0, static_cast<std::size_t>(size));
        if (field.present)
            std::memcpy(piece, field.bytes, static_cast<std::size_t>(field.size < size ? field.size : size));
    }
    // The bound is checked before copying, so the output never runs past position 241.
    if (*at + size >= kCompoundLimit) return IDX_ERR_TOO_LONG;
    std::memcpy(out + *at, piece, static_cast<std::size_t>(size));
    *at += size;
    return IDX_OK;
}

// Builds a compound key; `lookup(fieldNumber, &bytes)` supplies each segment's field.
template <typename Lookup>
IdxStatus BuildCompound(const IdxFile* file, std::uint32_t keyNumber, Lookup lookup, std::uint8_t* out) {
    const std::uint8_t* segment = IdxSegmentTable(file, keyNumber);
    if (segment == nullptr) return IDX_ERR_SEGMENT_TABLE;
    // Byte 0 is kept for the length, filled in after the last segment.
    int at = 1;
    // Segments end at the end marker or after kIdxMaxSegments, whichever comes first.
    for (int s = 0; s < kIdxMaxSegments && IdxSegmentType(segment) != kIdxSegmentEnd;
         ++s, segment += kIdxSegmentSize) {
        FieldBytes field;
        // When no field matches, the lookup leaves the field absent and the segment takes the
        // absent value.
        lookup(IdxSegmentField(segment), &field);
        const IdxStatus status = AppendSegment(segment, field, out, &at);
        if (status != IDX_OK) return status;
    }
    out[0] = static_cast<std::uint8_t>(at - 1);
    return IDX_OK;
}

// Collects every stored field of a record (bounded walk); -20 for a malformed record.
IdxStatus CollectStored(const IdxFile* file, const std::uint8_t* record, std::int32_t length,
                        const IdxFieldDesc* fields, std::vector<IdxStoredField>* stored) {
    IdxStoredFieldWalk walk;
    IdxStoredFieldWalkBegin(&walk, record, length, fields);
    IdxStoredField field;
    IdxStatus status;
    while ((status = IdxStoredFieldNext(&walk, IdxFileOrder(file), &field)) == 1) stored->push_back(field);
    return status;
}

// Key value of a keyed field from its stored value, in machine order.
IdxStatus StoredKeyValue(IdxFile* file, const IdxFieldDesc* fields, const std::vector<IdxStoredField>& stored,
                         const IdxStoredField& field, std::uint8_t* out) {
    const IdxFieldDesc& f = fields[field.number];
    const IdxKeyType type = FieldKeyType(f);
    const std::uint8_t order = IdxFileOrder(file);
    std::memset(out, 0, kKeyBuffer);
    if (type == kIdxKeyCompound) {
        // When several stored fields share a number, the last match wins.
        auto lookup = [&](std::uint32_t number, FieldBytes* bytes) {
            for (const IdxStoredField& s : stored)
                if (static_cast<std::uint32_t>(s.number) == number) FromStored(s, order, bytes);
        };
        return BuildCompound(file, f.keyNumber, lookup, out);
    }
    if (SegmentIsLengthPrefixed(type)) {
        // A stored 'S' value loses its zero here, and the value is capped at 241 bytes behind the
        // length byte.
        int n = field.type == 'S' ? field.size - 1 : field.size;
        if (n > kLengthPrefixedMax) n = kLengthPrefixedMax;
        out[0] = static_cast<std::uint8_t>(n);
        std::memcpy(out + 1, field.data, static_cast<std::size_t>(n));
        return IDX_OK;
    }
    if (SegmentIsText(type)) {
        int n = 0;
        while (n < field.size && n < kLengthPrefixedMax && field.data[n] != 0) ++n;
        std::memcpy(out, field.data, static_cast<std::size_t>(n));
        out[n] = 0;
        return IDX_OK;
    }
    // For fixed types the width comes from the type alone, is cut to the stored size, and the key
    // is then converted from file order to machine order.
    int size = IdxKeySizeByType(type, out);  // fixed sizes do not depend on the value
    if (size > field.size) size = field.size;
    std::memcpy(out, field.data, static_cast<std::size_t>(size));
    IdxConvertKey(file, f.keyNumber, out, type, order, kIdxMachineOrder);
    return IDX_OK;
}

IdxStatus AddOne(IdxFile* file, const IdxFieldDesc& f, const std::uint8_t* key, std::uint32_t recordNumber) {
    // 'D' lets the key repeat. Any other letter goes through the unique add.
    if (f.duplicates == 'D') return IdxAddKey(file, f.keyNumber, key, recordNumber, nullptr, 0);
    return IdxAddUniqueKey(file, f.keyNumber, key, recordNumber, nullptr, 0);
}

// Records, for each keyed field, what an update did, so that RestoreFieldKeys can reverse exactly
// those steps.
struct KeyChange {
    const IdxFieldDesc* field;
    std::uint8_t oldKey[kKeyBuffer];
    std::uint8_t newKey[kKeyBuffer];
    bool oldDeleted;
    bool newAdded;
};

// Undoes the key changes made so far: the new entry out, the old one back.
void RestoreFieldKeys(IdxFile* file, std::uint32_t recordNumber, const std::vector<KeyChange>& changes) {
    for (const KeyChange& c : changes) {
        if (c.newAdded) {
            const IdxStatus removed = IdxDeleteKey(file, c.field->keyNumber, c.newKey, recordNumber);
            // If the new entry cannot be removed, the old one is not added back, so the field
            // never holds both keys.
            if (removed != IDX_OK && removed != IDX_ERR_NOT_FOUND) continue;  // leave this field as it is
        }
        // The status of the re-add is ignored; a restore is best effort.
        if (c.oldDeleted) AddOne(file, *c.field, c.oldKey, recordNumber);
    }
}

// Deleting and moving field keys start from a stored record: its checksums are checked before its
// fields are walked, so a damaged record changes no key.
IdxStatus CollectCheckedStored(IdxFile* file, const std::uint8_t* record, std::int32_t length,
                               const IdxFieldDesc* fields, std::vector<IdxStoredField>* stored) {
    // Checksums are checked first, so a damaged stored record changes no key.
    const IdxStatus sums = IdxCheckRecordSums(file, record, length, fields);
    if (sums != IDX_OK) return sums;
    return CollectStored(file, record, length, fields, stored);
}

}  // namespace

IdxStatus IdxFieldKeyValue(IdxFile* file, std::uint32_t keyNumber, const IdxFieldDesc* fields, int index,
                           std::uint8_t* out) {
    const int count = IdxFieldCount(fields);
    // A negative index picks the first descriptor with this key number. The loop stops there
    // because index is no longer negative.
    if (index < 0) {
        for (int i = 0; i < count && index < 0; ++i)
            if (fields[i].keyNumber == keyNumber) index = i;
        if (index < 0) return IDX_ERR_FIELD_DESCRIPTOR;
    }
    if (index >= count) return IDX_ERR_FIELD_DESCRIPTOR;
    const IdxFieldDesc& f = fields[index];
    std::memset(out, 0, kKeyBuffer);
    const auto* v = static_cast<const std::uint8_t*>(f.value);
    switch (f.type) {
        case 'B': {
            // 'B' gives a length byte plus up to 240 bytes. For example, width 8 gives out[0]=8
            // followed by 8 bytes. A null value keeps the length but leaves the bytes zero.
            if (f.width > kLengthPrefixedMax - 1) return IDX_ERR_TOO_LONG;
            out[0] = static_cast<std::uint8_t>(f.width & 0xFF);
            if (v != nullptr) std::memcpy(out + 1, v, f.width);
            return IDX_OK;
        }
        case 'S': {
            // Text is measured with strnlen up to the width, rejected above 241 bytes, and
            // zero-terminated.
            const std::size_t n = v == nullptr ? 0 : strnlen(reinterpret_cast<const char*>(v), f.width);
            if (n > static_cast<std::size_t>(kLengthPrefixedMax)) return IDX_ERR_TOO_LONG;
            if (n > 0) std::memcpy(out, v, n);
            out[n] = 0;
            return IDX_OK;
        }
        case 'X':
            return IdxBuildCompoundKeyFromValues(file, keyNumber, fields, out);
        default: {
            const int size = LetterSize(f.type);
            // Letters without a known width are rejected. With a null value, the key stays all
            // zero.
            if (size == 0) return IDX_ERR_FIELD_DESCRIPTOR;
            if (v != nullptr) std::memcpy(out, v, static_cast<std::size_t>(size));
            return IDX_OK;
        }
    }
}

IdxStatus IdxBuildCompoundKey(IdxFile* file, std::uint32_t keyNumber, const std::uint8_t* record,
                              std::int32_t length, const IdxFieldDesc* fields, std::uint8_t* out) {
    std::vector<IdxStoredField> stored;
    // Unlike delete and update, this path does not check the record's checksums.
    const IdxStatus walked = CollectStored(file, record, length, fields, &stored);
    if (walked != IDX_OK) return walked;
    const std::uint8_t order = IdxFileOrder(file);
    auto lookup = [&](std::uint32_t number, FieldBytes* bytes) {
        for (const IdxStoredField& s : stored)
            if (static_cast<std::uint32_t>(s.number) == number) FromStored(s, order, bytes);
    };
    return BuildCompound(file, keyNumber, lookup, out);
}

IdxStatus IdxBuildCompoundKeyFromValues(IdxFile* file, std::uint32_t keyNumber, const IdxFieldDesc* fields,
                                        std::uint8_t* out) {
    const auto count = static_cast<std::uint32_t>(IdxFieldCount(fields));
    auto lookup = [&](std::uint32_t number, FieldBytes* bytes) {
        // Out-of-range field numbers and 'X' descriptors leave their segments absent.
        if (number < count && fields[number].type != 'X') FromValue(fields[number], bytes);
    };
    return BuildCompound(file, keyNumber, lookup, out);
}

IdxStatus IdxAddFieldKeys(IdxFile* file, const std::uint8_t* record, std::int32_t length,
                          std::uint32_t recordNumber, const IdxFieldDesc* fields) {
    std::vector<IdxStoredField> stored;
    // No checksum check here. Keys added before a failure stay in place; IdxCopyRecords removes
    // them with IdxDeleteFieldKeys.
    const IdxStatus walked = CollectStored(file, record, length, fields, &stored);
    if (walked != IDX_OK) return walked;
    std::uint8_t key[kKeyBuffer];
    for (const IdxStoredField& field : stored) {
        const IdxFieldDesc& f = fields[field.number];
        if (!IsKeyed(f)) continue;
        IdxStatus status = StoredKeyValue(file, fields, stored, field, key);
        if (status == IDX_OK) status = AddOne(file, f, key, recordNumber);
        if (status != IDX_OK) return status;
    }
    return IDX_OK;
}

IdxStatus IdxDeleteFieldKeys(IdxFile* file, const std::uint8_t* record, std::uint32_t recordNumber,
                             const IdxFieldDesc* fields, std::int32_t length) {
    std::vector<IdxStoredField> stored;
    const IdxStatus walked = CollectCheckedStored(file, record, length, fields, &stored);
    if (walked != IDX_OK) return walked;
    std::uint8_t key[kKeyBuffer];
    for (const IdxStoredField& field : stored) {
        const IdxFieldDesc& f = fields[field.number];
        if (!IsKeyed(f)) continue;
        IdxStatus status = StoredKeyValue(file, fields, stored, field, key);
        if (status == IDX_OK) status = IdxDeleteKey(file, f.keyNumber, key, recordNumber);
        // An entry that is already gone is not an error, so deletion goes on with the next field.
        if (status != IDX_OK && status != IDX_ERR_NOT_FOUND) return status;
    }
    return IDX_OK;
}

IdxStatus IdxUpdateFieldKeys(IdxFile* file, const std::uint8_t* oldRecord, std::uint32_t recordNumber,
                             const IdxFieldDesc* fields, std::int32_t length) {
    std::vector<IdxStoredField> stored;
    const IdxStatus walked = CollectCheckedStored(file, oldRecord, length, fields, &stored);
    if (walked != IDX_OK) return walked;
    std::vector<KeyChange> changes;
    changes.reserve(stored.size());
    for (const IdxStoredField& field : stored) {
        const IdxFieldDesc& f = fields[field.number];
        if (!IsKeyed(f)) continue;
        KeyChange change{};
        change.field = &f;
        // The old key comes from the stored record, and the new key from the descriptor values at
        // the same field number.
        IdxStatus status = StoredKeyValue(file, fields, stored, field, change.oldKey);
        if (status == IDX_OK)
            status = IdxFieldKeyValue(file, f.keyNumber, fields, field.number, change.newKey);
        if (status != IDX_OK) {
            RestoreFieldKeys(file, recordNumber, changes);
            return status;
        }
        // Fields whose key value is unchanged are left alone and are not recorded.
        if (IdxCompareKeys(file, f.keyNumber, FieldKeyType(f), change.oldKey, change.newKey) == 0) continue;
        // A missing old entry leaves nothing to move; the new one is still added.
        status = IdxDeleteKey(file, f.keyNumber, change.oldKey, recordNumber);
        // oldDeleted is set only when an entry was really removed, so a restore never adds one
        // that was not there.
        change.oldDeleted = status == IDX_OK;
        if (status == IDX_OK || status == IDX_ERR_NOT_FOUND) {
            status = AddOne(file, f, change.newKey, recordNumber);
            change.newAdded = status == IDX_OK;
        }
        // The change is recorded even when its add failed. For example, when the old key was
        // deleted and the new add failed, the restore puts the old key back.
        changes.push_back(change);
        if (status != IDX_OK) {
            RestoreFieldKeys(file, recordNumber, changes);
            return status;
        }
    }
    return IDX_OK;
}
