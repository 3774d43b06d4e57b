/*
 * Finds where a node's variable-sized entries start by adding up their sizes one after another. A
 * caller can reuse the offsets a memo last recorded for as long as the node's entry count,
 * free-bytes word and limit match what the memo was walked over.
 */
#include "idx_slots.h"

#include <cstring>

bool IdxWalkSlotOffsets(const std::uint8_t* node, int count, int limit, std::uint16_t* offsets) {
    int off = kIdxNodeHeaderSize;
    for (int i = 0; i < count; ++i) {
        const int size = IdxEntrySizeWithin(node, off, limit);
        if (size == 0) return false;
        offsets[i] = static_cast<std::uint16_t>(off);
        off += size;
    }
    // After count entries the empty slot must still start at or before the limit, so the offsets
    // array always holds count + 1 values.
    if (off > limit) return false;
    offsets[count] = static_cast<std::uint16_t>(off);
    return true;
}

const std::uint16_t* IdxSlotOffsetsOf(const std::uint8_t* node, int count, int limit, IdxSlotMemo* memo,
                                      std::uint16_t* scratch) {
    const std::int16_t freeBytes = IdxNodeFreeBytes(node);
    if (memo != nullptr && memo->count == count && memo->freeBytes == freeBytes && memo->limit == limit)
        return memo->offsets;
    if (!IdxWalkSlotOffsets(node, count, limit, scratch)) return nullptr;
    if (memo == nullptr) return scratch;
    std::memcpy(memo->offsets, scratch, sizeof(std::uint16_t) * static_cast<std::size_t>(count + 1));
    memo->count = static_cast<std::int16_t>(count);
    memo->freeBytes = freeBytes;
    memo->limit = static_cast<std::int16_t>(limit);
    return memo->offsets;
}
