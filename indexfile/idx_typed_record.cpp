// Typed records: packing, unpacking, checksums and descriptor checks.
#include "idx_typed_record.h"

#include <cstring>

#include "idx_byteorder.h"
#include "idx_keys.h"
#include "idx_typed_record_parse.h"

namespace {

std::uint8_t OrderOf(const IdxFile* file) {
    return file == nullptr ? kIdxMachineOrder : IdxFileOrder(file);
}

// Decides whether a field with key type 'N' can be left out of a packed record. The float tests
// count 0, -0 and NaN as zero, a 'B' field is zero only when its width is 0, and 'X', unknown
// letters and a null value always count as zero.
bool IsZeroValue(const IdxFieldDesc& f) {
    if (f.value == nullptr) return true;
    const auto* v = static_cast<const std::uint8_t*>(f.value);
    switch (f.type) {
        case 'B':
            return f.width == 0;
        case 'D': {
            double d;
            std::memcpy(&d, v, 8);
            return !(d < 0.0) && !(d > 0.0);
        }
        case 'F': {
            float x;
            std::memcpy(&x, v, 4);
            return !(x < 0.0f) && !(x > 0.0f);
        }
        case 'H':
        case 'U':
            return IdxGetU16(v) == 0;
        case 'I':
        case 'L':
            return IdxGetU32(v) == 0;
        case 'M': {
            static const std::uint8_t zero[6] = {};
            return std::memcmp(v, zero, 6) == 0;
        }
        case 'S':
            return v[0] == 0;
        case 'X':
            return true;
        default:
            return true;
    }
}

// Runs before unpacking so that fields absent from the record come back as zero; a string loses
// only its first byte, and only when it has room for one.
void ClearValue(const IdxFieldDesc& f) {
    if (f.value == nullptr) return;
    auto* v = static_cast<std::uint8_t*>(f.value);
    switch (f.type) {
        case 'D':
            std::memset(v, 0, 8);
            break;
        case 'F':
        case 'I':
        case 'L':
            std::memset(v, 0, 4);
            break;
        case 'H':
        case 'U':
            std::memset(v, 0, 2);
            break;
        case 'M':
            std::memset(v, 0, 6);
            break;
        case 'S':
            if (f.width > 0) v[0] = 0;
            break;
        default:
            break;  // 'B' keeps its content
    }
}

// Starts at byte 4, past both checksums, so the stored body checksum does not feed itself. Each
// byte is added and then the 16-bit sum is shifted left: bytes 1, 2 give (0+1)<<1 = 2, then
// (2+2)<<1 = 8. As signed, byte 0xFF adds -1; as unsigned it adds 255.
std::uint16_t BodySum(const std::uint8_t* record, std::int32_t length, bool asSigned) {
    std::uint16_t s = 0;
    for (std::int32_t i = 4; i < length; ++i) {
        const int b = asSigned ? static_cast<std::int8_t>(record[i]) : record[i];
        s = static_cast<std::uint16_t>((s + b) << 1);
    }
    return s;
}

bool IsKnownLetter(char c) {
    return c != 0 && std::strchr("ESBMXIHULFD", c) != nullptr;
}

}  // namespace

// Folds four bytes per field (type, key type, duplicates flag, key number), taken as signed, the
// same way as the body sum, stopping at the 'E' field.
std::uint16_t IdxLayoutChecksum(const IdxFieldDesc* fields) {
    std::uint16_t s = 0;
    for (const IdxFieldDesc* f = fields; f->type != 'E'; ++f) {
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(f->type), f->keyType, f->duplicates,
                                       f->keyNumber};
        for (std::uint8_t b : bytes) s = static_cast<std::uint16_t>((s + static_cast<std::int8_t>(b)) << 1);
    }
    return s;
}

std::uint16_t IdxBodyChecksum(const std::uint8_t* record, std::int32_t length) {
    return BodySum(record, length, true);
}

std::uint16_t IdxBodyChecksumUnsigned(const std::uint8_t* record, std::int32_t length) {
    return BodySum(record, length, false);
}

int IdxFieldCount(const IdxFieldDesc* fields) {
    int n = 0;
    while (fields[n].type != 'E') ++n;
    return n;
}

std::int32_t IdxPackRecord(const IdxFile* file, std::uint8_t* out, const IdxFieldDesc* fields,
                           std::uint8_t flag, std::int32_t outSize) {
    const std::uint8_t order = OrderOf(file);
    // Record image: u16 layout checksum, u16 body checksum (0 until the end), flag byte, then for
    // each stored field a u16 field index and its value, and a u16 end marker.
    if (out == nullptr || outSize < kIdxTypedRecordMinSize) return -1;
    IdxStoreU16(out, IdxLayoutChecksum(fields), order);
    IdxPutU16(out + 2, 0);
    out[4] = flag;
    std::int64_t pos = 5;
    for (int i = 0; fields[i].type != 'E'; ++i) {
        const IdxFieldDesc& f = fields[i];
        // A non-key field holding a zero value is not stored; unpacking clears it, so it reads
        // back as zero.
        if (f.keyType == 'N' && IsZeroValue(f)) continue;
        const auto* v = static_cast<const std::uint8_t*>(f.value);
        std::int64_t size = 0;
        switch (f.type) {
            case 'B':
                size = 2 + f.width;
                break;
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
            case 'S':
                // A string is stored with its terminating zero, so "ab" takes 3 bytes and a null
                // value takes 1.
                size = v == nullptr
                           ? 1
                           : static_cast<std::int64_t>(std::strlen(reinterpret_cast<const char*>(v))) + 1;
                break;
            case 'X':
                size = 0;
                break;
            default:
                // The index i still advances, so stored field numbers keep matching positions in
                // the descriptor array.
                continue;  // not a field type: nothing stored
        }
        // Leaves room for this field's index and value plus the end marker; an 'I' field needs 2 +
        // 4 + 2 = 8 bytes past pos.
        if (pos + 2 + size + 2 > outSize) return -1;
        IdxStoreU16(out + pos, static_cast<std::uint16_t>(i), order);
        pos += 2;
        std::uint8_t* dst = out + pos;
        switch (f.type) {
            case 'B':
                IdxStoreU16(dst, f.width, order);
                if (v != nullptr)
                    std::memcpy(dst + 2, v, f.width);
                else
                    std::memset(dst + 2, 0, f.width);
                break;
            case 'S':
                if (v != nullptr)
                    std::memcpy(dst, v, static_cast<std::size_t>(size));
                else
                    dst[0] = 0;
                break;
            case 'X':
                break;
            default:
                if (v != nullptr)
                    std::memcpy(dst, v, static_cast<std::size_t>(size));
                else
                    std::memset(dst, 0, static_cast<std::size_t>(size));
                // 'M' values are copied byte for byte without reordering.
                if (f.type != 'M') IdxSwapBytesInPlace(dst, static_cast<int>(size), order);
                break;
        }
        pos += size;
    }
    IdxPutU16(out + pos, kIdxTypedRecordEnd);
    pos += 2;
    const auto length = static_cast<std::int32_t>(pos);
    // Computed last over the finished image; the zero at bytes 2..3 does not enter it because the
    // sum starts at byte 4.
    IdxStoreU16(out + 2, IdxBodyChecksum(out, length), order);
    return length;
}

IdxStatus IdxCheckRecordSums(const IdxFile* file, const std::uint8_t* record, std::int32_t length,
                             const IdxFieldDesc* fields) {
    if (record == nullptr || length < kIdxTypedRecordMinSize) return IDX_ERR_LAYOUT_CHECKSUM;
    const std::uint8_t order = OrderOf(file);
    const std::uint16_t stored = IdxLoadU16(record + 2, order);
    // A body checksum computed over signed or over unsigned bytes is accepted.
    if (stored != IdxBodyChecksum(record, length) && stored != IdxBodyChecksumUnsigned(record, length))
        return IDX_ERR_BODY_CHECKSUM;
    // Without a file the layout checksum is always checked; with one, only when its layoutCheck is
    // set.
    const bool checkLayout = file == nullptr || file->layoutCheck != 0;
    if (checkLayout && IdxLoadU16(record, order) != IdxLayoutChecksum(fields)) return IDX_ERR_LAYOUT_CHECKSUM;
    return IDX_OK;
}

IdxStatus IdxUnpackRecord(const std::uint8_t* record, IdxFieldDesc* fields, IdxFile* file,
                          std::int32_t length) {
    const IdxStatus sums = IdxCheckRecordSums(file, record, length, fields);
    if (sums != IDX_OK) return sums;
    const std::uint8_t order = OrderOf(file);
    for (IdxFieldDesc* f = fields; f->type != 'E'; ++f) ClearValue(*f);
    // The flag byte written by the pack is handed back through the file.
    if (file != nullptr) file->recordFlag = static_cast<std::int8_t>(record[4]);

    IdxStoredFieldWalk walk;
    IdxStoredFieldWalkBegin(&walk, record, length, fields);
    IdxStoredField field;
    IdxStatus status;
    // The walk gives 1 for each stored field; any other value ends the loop and is returned, so a
    // completed walk's final status is the result.
    while ((status = IdxStoredFieldNext(&walk, order, &field)) == 1) {
        IdxFieldDesc& f = fields[field.number];
        auto* dst = static_cast<std::uint8_t*>(f.value);
        if (dst == nullptr) continue;
        switch (f.type) {
            case 'B': {
                // The value area holds only `width` bytes: a longer stored value is cut, and the
                // width (shared by every later pack of this record image) is left as it is.
                const int n = field.size < f.width ? field.size : f.width;
                std::memcpy(dst, field.data, static_cast<std::size_t>(n));
                if (field.size <= f.width) f.width = static_cast<std::uint16_t>(field.size);
                break;
            }
            case 'S': {
                if (f.width == 0) break;  // no room even for the terminating zero
                const int textLength = field.size - 1;
                // The copy stops one byte short of the width to leave room for the zero: width 5
                // with stored "hello" (size 6) gives n = min(5, 4) = 4 and "hell".
                const int n = textLength < f.width - 1 ? textLength : f.width - 1;
                std::memcpy(dst, field.data, static_cast<std::size_t>(n));
                dst[n] = 0;
                break;
            }
            case 'X':
                break;
            default:
                std::memcpy(dst, field.data, static_cast<std::size_t>(field.size));
                if (f.type != 'M') IdxSwapBytesInPlace(dst, field.size, order);
                break;
        }
    }
    return status;
}

namespace {

// Checks run in a fixed order (type letter, key type, duplicates flag, width and string length
// when full, key number), and the first failure is returned.
IdxStatus CheckOne(const IdxFile* file, const IdxFieldDesc& f, bool full) {
    if (!IsKnownLetter(f.type)) return IDX_ERR_BAD_TYPE_LETTER;
    // Without a file the declared type is 0; a key number out of range looks up key 0 here, and is
    // rejected by the key-number check further down.
    const std::uint8_t declared =
        file == nullptr ? 0 : IdxTypeOf(file->keyTypes[f.keyNumber < kIdxKeyNumbers ? f.keyNumber : 0]);
    const bool keyTypeOk =
        f.keyType == 'N' || f.keyType == 'E' || f.keyType == declared || (f.keyType == 'S' && declared == 0);
    if (!keyTypeOk) return IDX_ERR_KEY_TYPE_MISMATCH;
    if (f.duplicates != 'D' && f.duplicates != 'U' && f.duplicates != 'N') return IDX_ERR_BAD_DUPLICATE_FLAG;
    if (full) {
        const bool keyed = f.keyType != 'E' && f.keyType != 'N';
        if (f.width > kIdxMaxFieldWidth || (keyed && f.width >= 243)) return IDX_ERR_BAD_WIDTH;
        if (f.type == 'S') {
            const std::size_t len =
                f.value == nullptr ? 0 : strnlen(static_cast<const char*>(f.value), f.width);
            // The string plus its zero must fit the width: width 5 rejects "hello" (5 + 1 > 5) and
            // accepts "hell".
            if (len + 1 > f.width) return IDX_ERR_TOO_LONG;
        }
    }
    if (f.keyNumber > 54) return IDX_ERR_KEY_NUMBER_ABOVE_54;
    return IDX_OK;
}

}  // namespace

IdxStatus IdxCheckDescriptors(const IdxFile* file, const IdxFieldDesc* fields) {
    for (const IdxFieldDesc* f = fields; f->type != 'E'; ++f) {
        const IdxStatus status = CheckOne(file, *f, true);
        if (status != IDX_OK) return status;
    }
    return IDX_OK;
}

// Same as the full check but skipping the width and string-length tests.
IdxStatus IdxCheckDescriptorKeys(const IdxFile* file, const IdxFieldDesc* fields) {
    for (const IdxFieldDesc* f = fields; f->type != 'E'; ++f) {
        const IdxStatus status = CheckOne(file, *f, false);
        if (status != IDX_OK) return status;
    }
    return IDX_OK;
}
