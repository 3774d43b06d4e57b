// Bounded walk over the stored fields of a typed record.
#include "idx_typed_record_parse.h"

#include <cstring>

#include "idx_byteorder.h"

// A null record gets length 0, so the first IdxStoredFieldNext call returns -20 at once.
void IdxStoredFieldWalkBegin(IdxStoredFieldWalk* walk, const std::uint8_t* record, std::int32_t length,
                             const IdxFieldDesc* fields) {
    walk->record = record;
    walk->length = record == nullptr ? 0 : length;
    walk->fields = fields;
    walk->fieldCount = IdxFieldCount(fields);
    // Fields start after the two u16 checksums and the flag byte at offset 4.
    walk->position = 5;
    // -1 lets field 0 come first; each later number must exceed the one before.
    walk->previous = -1;
}

IdxStatus IdxStoredFieldNext(IdxStoredFieldWalk* walk, std::uint8_t order, IdxStoredField* field) {
    const std::uint8_t* r = walk->record;
    std::int64_t pos = walk->position;
    const std::int64_t length = walk->length;
    // Positions are held in 64 bits so adding a 16-bit length to a 32-bit position is exact.
    if (pos + 2 > length) return IDX_ERR_LAYOUT_CHECKSUM;  // ran past the record without the end mark
    const std::uint16_t number = IdxLoadU16(r + pos, order);
    pos += 2;
    if (number == kIdxTypedRecordEnd) {
        walk->position = static_cast<std::int32_t>(pos);
        return 0;
    }
    // Numbers with the top bit set, beyond the descriptor list or not above the previous one are
    // rejected; after field 3, a stored 3 gives -20.
    if (static_cast<std::int16_t>(number) < 0 || number >= walk->fieldCount || number <= walk->previous)
        return IDX_ERR_LAYOUT_CHECKSUM;
    const char type = walk->fields[number].type;
    std::int64_t size = 0;
    switch (type) {
        case 'B':
            if (pos + 2 > length) return IDX_ERR_LAYOUT_CHECKSUM;
            size = IdxLoadU16(r + pos, order);
            pos += 2;
            break;
        case 'S': {
            // The search for the zero stays within the record; text "ab" plus its zero gives size
            // 3.
            const void* zero = std::memchr(r + pos, 0, static_cast<std::size_t>(length - pos));
            if (zero == nullptr) return IDX_ERR_LAYOUT_CHECKSUM;
            size = static_cast<const std::uint8_t*>(zero) - (r + pos) + 1;
            break;
        }
        case 'D':
            size = 8;
            break;
        case 'F':
        case 'I':
        case 'L':
            size = 4;
            break;
        case 'H':
        case 'U':
            size = 2;
            break;
        case 'M':
            size = 6;
            break;
        case 'X':
            size = 0;
            break;
        default:
            return IDX_ERR_LAYOUT_CHECKSUM;  // a value of unknown size
    }
    if (pos + size > length) return IDX_ERR_LAYOUT_CHECKSUM;
    field->number = number;
    field->type = type;
    field->data = r + pos;
    field->size = static_cast<int>(size);
    // The next call starts at the following field number.
    walk->position = static_cast<std::int32_t>(pos + size);
    walk->previous = number;
    return 1;
}
