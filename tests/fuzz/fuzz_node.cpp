// Fuzzes the check of a node page read from a file, then walks and compares the entries of every
// page the check lets through, as the search code does. The slot offsets a search uses are found
// on the unchecked page too (no byte past the page may be read), and for a page the check lets
// through they must be where the entries lie, walked afresh or taken from a block's memo.
#include <cstdint>
#include <cstring>
#include <vector>

#include "idx_byteorder.h"
#include "idx_keys.h"
#include "idx_layout.h"
#include "idx_slots.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    IdxFile file{};
    file.byteOrderWord = (data[0] & 1) ? 0x01000000u : 1u;
    // Key types of key numbers 1..59 from the second byte's pattern, compound keys with a table.
    static const std::uint8_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 20};
    for (int k = 1; k < 60; ++k) file.keyTypes[k] = kTypes[(data[1] + k) % sizeof kTypes];
    std::uint8_t segments[3 * kIdxSegmentSize];
    IdxMakeSegment(segments, 0, 1, 0, false);
    IdxMakeSegment(segments + kIdxSegmentSize, 7, 2, 0, data[0] & 2);
    IdxMakeSegment(segments + 2 * kIdxSegmentSize, kIdxSegmentEnd, 0, 0, false);
    for (int k = 1; k < 60; ++k) file.segmentTables[k] = segments;

    // The page exactly as large as a page, zero padded.
    std::vector<std::uint8_t> page(kIdxPageSize, 0);
    std::memcpy(page.data(), data + 2, std::min<std::size_t>(size - 2, kIdxPageSize));
    const std::uint8_t order = IdxFileOrder(&file);
    IdxNodeToMemory(page.data(), order);
    std::uint16_t scratch[kIdxMaxEntries + 1];
    IdxSlotMemo memo{};
    IdxForgetSlots(&memo);
    const int claimed = IdxNodeEntryCount(page.data());
    const int count = claimed < 0 ? 0 : (claimed > kIdxMaxEntries ? kIdxMaxEntries : claimed);
    const std::uint16_t* raw = IdxSlotOffsetsOf(page.data(), count, kIdxPageSize, &memo, scratch);
    if (IdxCheckNode(&file, page.data()) != IDX_OK) return 0;
    const IdxNodeHeader header = IdxNodeGetHeader(page.data());
    if (header.level < 0) return 0;

    // A checked page's entries all lie within it: the walk finds them, and so does the memo.
    if (header.entryCount > kIdxMaxEntries || raw == nullptr) __builtin_trap();
    const std::uint16_t* remembered = IdxSlotOffsetsOf(page.data(), count, kIdxPageSize, &memo, scratch);
    if (remembered != memo.offsets) __builtin_trap();  // the memo of this very page was not used

    const std::uint8_t* entries = IdxNodeEntries(page.data());
    const std::uint8_t* previous = nullptr;
    int at = 0;
    for (int i = 0; i < header.entryCount; ++i) {
        if (remembered[i] != kIdxNodeHeaderSize + at) __builtin_trap();
        const std::uint8_t* entry = entries + at;
        const int keyNumber = IdxEntryKeyNumber(entry);
        const IdxKeyType type = IdxKeyTypeOf(&file, keyNumber);
        std::uint8_t key[256] = {};
        const int keySize = IdxKeySize(&file, keyNumber, IdxEntryKeyValue(entry));
        if (keySize > IdxEntryLength(entry) - 6) __builtin_trap();  // the check let an oversized key through
        std::memcpy(key, IdxEntryKeyValue(entry), static_cast<std::size_t>(keySize));
        IdxConvertKey(&file, keyNumber, key, type, order, kIdxMachineOrder);
        if (previous != nullptr && IdxEntryKeyNumber(previous) == keyNumber) {
            std::uint8_t other[256] = {};
            std::memcpy(other, IdxEntryKeyValue(previous),
                        static_cast<std::size_t>(IdxKeySize(&file, keyNumber, IdxEntryKeyValue(previous))));
            IdxConvertKey(&file, keyNumber, other, type, order, kIdxMachineOrder);
            IdxCompareKeys(&file, keyNumber, type, key, other);
        }
        IdxKeySuccessor(&file, keyNumber, type, key);
        (void)IdxEntryPosition(entry, order);
        if (header.level > 0) (void)IdxEntryChildPage(entry, order);
        previous = entry;
        at += IdxEntrySize(entry);
    }
    if (remembered[header.entryCount] != kIdxNodeHeaderSize + at) __builtin_trap();
    // Another node with the same entry count and free bytes would be taken for this one: the block
    // forgets its memo whenever its bytes change, after which the walk is done afresh.
    IdxForgetSlots(&memo);
    if (IdxSlotOffsetsOf(page.data(), count, kIdxPageSize, &memo, scratch) != memo.offsets) __builtin_trap();
    return 0;
}
