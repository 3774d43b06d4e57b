// Where the entries of a node lie. Entries are variable-sized and a node keeps no table of where
// each starts, so a binary search first walks every entry's size byte to find the slot offsets. A
// cache block remembers the offsets it last found (memory only; nothing of it reaches a file), so a
// node searched again while it sits unchanged in the cache is walked once, not at every search.
#pragma once

#include <cstdint>

#include "idx_layout.h"

// The offsets of slots 0..count of one node as last walked, with what they were walked over: the
// node's entry count, free bytes and the byte limit the entries had to lie within. Count -1: none.
struct IdxSlotMemo {
    std::int16_t count;
    std::int16_t freeBytes;
    std::int16_t limit;
    std::uint16_t offsets[kIdxMaxEntries + 1];
};

// Offsets of the slots 0..count of a node; false when an entry does not lie wholly within the node's
// `limit` bytes (no byte of it is read before that is known) or the slot after the last lies past them.
bool IdxWalkSlotOffsets(const std::uint8_t* node, int count, int limit, std::uint16_t* offsets);

// The slot offsets of a node of `count` entries (0..kIdxMaxEntries): the memo's when it was walked
// over this node as it now stands, else walked into `scratch` (and into the memo, when one is given
// and the walk succeeds). Nothing when the walk fails. The caller forgets the memo (IdxForgetSlots)
// whenever the node's bytes are replaced or changed; a changed entry count or free-bytes word is
// also taken as a different node.
const std::uint16_t* IdxSlotOffsetsOf(const std::uint8_t* node, int count, int limit, IdxSlotMemo* memo,
                                      std::uint16_t* scratch);

inline void IdxForgetSlots(IdxSlotMemo* memo) {
    memo->count = -1;
}
