/*
 * Writes and reads the PalmDOC record 0 and checks and walks a desktop database image laid out as
 * described in doc_image.h, with every multi-byte field big-endian. IsSoundDocImage builds on
 * IsDocImage and DocImageRecordCount, and DocImageRecordSpan lets a caller take records out one by
 * one without reading past `size`.
 */
#include "doc_image.h"

#include <cstring>

void WriteDocRecord0(BYTE* out, WORD version, DWORD textLength, WORD textRecordCount) {
    // The whole 18 bytes are zeroed first, so bytes 2 to 3 and 12 to 17 stay zero; `out` must hold
    // kDocRecord0Size bytes.
    std::memset(out, 0, kDocRecord0Size);
    hhs::PutBe16(out + 0, version);
    hhs::PutBe32(out + 4, textLength);
    hhs::PutBe16(out + 8, textRecordCount);
    hhs::PutBe16(out + 10, static_cast<WORD>(kDocTextRecordSize));
}

DocRecord0Fields ReadDocRecord0(const BYTE* record, DWORD length) {
    DocRecord0Fields f;
    // Each field is read only when `length` covers it: a 9-byte record yields version and text
    // length, but a record count of 0.
    if (length >= 2) f.version = hhs::GetBe16(record);
    if (length >= 8) f.textLength = hhs::GetBe32(record + 4);
    if (length >= 10) f.textRecordCount = hhs::GetBe16(record + 8);
    return f;
}

BOOL IsDocImage(const BYTE* block, DWORD size) {
    if (block == nullptr || size <= 85) return FALSE;
    return std::memcmp(block + 60, "TEXt", 4) == 0 && std::memcmp(block + 64, "REAd", 4) == 0;
}

BOOL IsSoundDocImage(const BYTE* image, DWORD size) {
    if (!IsDocImage(image, size)) return FALSE;
    const DWORD count = DocImageRecordCount(image, size);
    // Example: a count of 3 puts the data at 78 + 24 = 102, so every offset must lie between 102
    // and `size`, each no smaller than the one before.
    const DWORD dataStart = kDocImageHeaderSize + count * kDocRecordListEntrySize;
    if (count == 0 || dataStart > size) return FALSE;
    DWORD previous = dataStart;
    for (DWORD i = 0; i < count; ++i) {
        const DWORD offset = hhs::GetBe32(image + kDocImageHeaderSize + i * kDocRecordListEntrySize);
        if (offset < previous || offset > size) return FALSE;
        previous = offset;
    }
    return TRUE;
}

WORD DocImageRecordCount(const BYTE* image, DWORD size) {
    if (image == nullptr || size < kDocImageHeaderSize) return 0;
    return hhs::GetBe16(image + 76);
}

BOOL DocImageRecordSpan(const BYTE* image, DWORD size, DWORD index, DWORD* offset, DWORD* length) {
    const DWORD count = DocImageRecordCount(image, size);
    if (index >= count) return FALSE;
    const DWORD entry = kDocImageHeaderSize + index * kDocRecordListEntrySize;
    if (entry + 4 > size) return FALSE;
    const DWORD start = hhs::GetBe32(image + entry);
    if (start > size) return FALSE;
    DWORD end = size;
    const DWORD nextEntry = entry + kDocRecordListEntrySize;
    // The next entry's offset ends the record only when that entry can be read; otherwise the
    // record runs to the image's end.
    if (index + 1 < count && nextEntry + 4 <= size) end = hhs::GetBe32(image + nextEntry);
    // Example: size 500, start 300, next offset 250 gives a length of 0 rather than a wrapped
    // DWORD.
    if (end > size) end = size;
    if (end < start) end = start;
    *offset = start;
    *length = end - start;
    return TRUE;
}
