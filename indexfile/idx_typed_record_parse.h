// Bounded walk over the stored fields of a typed record (used by unpacking and the field keys).
// Every read stays within the record's length; a record whose fields run past it, or whose field
// numbers are out of order or range, ends the walk with -20.
#pragma once

#include <cstdint>

#include "idx_typed_record.h"

struct IdxStoredFieldWalk {
    const std::uint8_t* record;
    std::int32_t length;
    const IdxFieldDesc* fields;
    int fieldCount;
    std::int32_t position;
    int previous;
};

struct IdxStoredField {
    int number;                // field number = descriptor index
    char type;                 // the descriptor's type letter
    const std::uint8_t* data;  // the value's bytes ('B': after the length; 'S': the text)
    int size;                  // bytes at data ('B': stored length; 'S': text length + 1)
};

void IdxStoredFieldWalkBegin(IdxStoredFieldWalk* walk, const std::uint8_t* record, std::int32_t length,
                             const IdxFieldDesc* fields);
// 1 and the next field; 0 at the end mark; -20 for a malformed record.
IdxStatus IdxStoredFieldNext(IdxStoredFieldWalk* walk, std::uint8_t order, IdxStoredField* field);
// Body checksum (-21) then layout checksum (-20, when the block's layout-check switch is on);
// -20 as well for a record shorter than its fixed part.
IdxStatus IdxCheckRecordSums(const IdxFile* file, const std::uint8_t* record, std::int32_t length,
                             const IdxFieldDesc* fields);
