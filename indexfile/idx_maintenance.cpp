/*
 * Gives the maintenance tools page reads that skip the node check, one entry order for a tree, and
 * a way to re-insert a raw leaf entry into another file. IdxReadPageUnchecked supplies a page and
 * IdxCheckLeafEntries must pass it before its entries are read. IdxOrderStart seeds a "previous"
 * entry, IdxOrderTake turns each leaf entry into machine-order form, and IdxCheckEntryOrder
 * compares each pair of neighbours through IdxOrderCompareRecord. IdxInsertRawEntry takes an entry
 * from the source's order into the target's order and inserts it inside a write bracket.
 */
#include "idx_maintenance.h"

#include <cstring>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_insert.h"
#include "idx_keys.h"
#include "idx_layout.h"
#include "idx_page.h"
#include "idx_search.h"

IdxStatus IdxReadPageUnchecked(IdxFile* file, std::int32_t n, std::uint8_t* out) {
    if (n < 0) return IDX_ERR_NEGATIVE_PAGE;
    // The cache is consulted first because its copy may be newer than the file, and it is already
    // in machine order, so it needs no conversion.
    if (const IdxCacheBuffer* b = IdxCacheFind(file, n)) {
        std::memcpy(out, b->page, kIdxPageSize);
        return IDX_OK;
    }
    const IdxStatus st = IdxReadPage(file, out, n);
    if (st != IDX_OK) return st;
    IdxNodeToMemory(out, IdxFileOrder(file));
    return IDX_OK;
}

void IdxOrderStart(IdxOrderedEntry* entry) {
    std::memset(entry, 0, sizeof *entry);
    // Key number 0 sorts below every real key number, and the last-piece bit makes the first real
    // entry pass the check as piece 0 of a new record.
    entry->tag = kIdxLastPieceBit;
}

bool IdxOrderTake(IdxFile* file, const std::uint8_t* entry, IdxOrderedEntry* out) {
    const int k = entry[kIdxEntryKeyNumber];
    // entry[0] + 1 is the whole entry length, so the key may use only the bytes that follow the
    // key offset.
    const int size = IdxKeySizeBounded(IdxKeyTypeOf(file, static_cast<std::uint32_t>(k)),
                                       entry + kIdxEntryKey, entry[0] + 1 - kIdxEntryKey);
    if (k < 1 || k > kIdxMaxKeyNumber || size < 0) return false;
    out->keyNumber = k;
    out->keySize = size;
    std::memset(out->key, 0, sizeof out->key);
    std::memcpy(out->key, entry + kIdxEntryKey, static_cast<std::size_t>(size));
    const std::uint8_t order = IdxFileOrder(file);
    // Keys are held in machine order so that comparisons give the same result whatever the file's
    // byte order.
    if (order != kIdxMachineOrder)
        IdxConvertKey(file, static_cast<std::uint32_t>(k), out->key,
                      IdxKeyTypeOf(file, static_cast<std::uint32_t>(k)), order, kIdxMachineOrder);
    out->position = IdxEntryPosition(entry, order);
    out->tag = entry[kIdxEntryTag];
    return true;
}

int IdxOrderCompareRecord(IdxFile* file, const IdxOrderedEntry& a, const IdxOrderedEntry& b) {
    if (a.keyNumber != b.keyNumber) return a.keyNumber < b.keyNumber ? -1 : 1;
    // Only the start entry has key number 0, so there are no keys to compare.
    if (a.keyNumber == 0) return 0;
    const auto k = static_cast<std::uint32_t>(a.keyNumber);
    const int c = IdxCompareKeys(file, k, IdxKeyTypeOf(file, k), a.key, b.key);
    if (c != 0) return c < 0 ? -1 : 1;
    // For positions 3 and 5, d is -2 and the result is -1.
    const auto d = static_cast<std::int32_t>(a.position - b.position);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

bool IdxCheckEntryOrder(IdxFile* file, const IdxOrderedEntry& previous, const IdxOrderedEntry& current) {
    const int c = IdxOrderCompareRecord(file, current, previous);
    const bool previousLast = (previous.tag & kIdxLastPieceBit) != 0;
    // The low seven bits of the tag number the piece, and bit 0x80 marks a record's last piece.
    const int piece = current.tag & 0x7F;
    if (c < 0) return false;
    // A new record must begin at piece 0, and the previous record must have ended: previous tag
    // 0x81 followed by tag 0x00 passes.
    if (c > 0) return previousLast && piece == 0;
    // For the same record the piece numbers must run on without a gap: previous tag 0x00 followed
    // by tag 0x01 passes, and a repeated 0x00 fails.
    return !previousLast && piece == (previous.tag & 0x7F) + 1;
}

IdxStatus IdxCheckLeafEntries(IdxFile* file, const std::uint8_t* node) {
    const int count = IdxNodeEntryCount(node);
    if (count < 0 || count > kIdxMaxEntries) return IDX_ERR_DAMAGED_NODE;
    int offset = kIdxNodeHeaderSize;
    for (int i = 0; i < count; ++i) {
        const int size = IdxEntrySizeWithin(node, offset, kIdxPageSize);
        if (size < kIdxEntryFixedSize) return IDX_ERR_DAMAGED_NODE;
        const std::uint8_t* entry = node + offset;
        const int k = entry[kIdxEntryKeyNumber];
        if (k < 1 || k > kIdxMaxKeyNumber) return IDX_ERR_DAMAGED_NODE;
        const int keySize = IdxKeySizeBounded(IdxKeyTypeOf(file, static_cast<std::uint32_t>(k)),
                                              entry + kIdxEntryKey, size - kIdxEntryKey);
        if (keySize < 0) return IDX_ERR_DAMAGED_NODE;
        offset += size;
    }
    return IDX_OK;
}

IdxStatus IdxInsertRawEntry(IdxFile* target, IdxFile* source, const std::uint8_t* entry) {
    IdxOrderedEntry e;
    if (!IdxOrderTake(source, entry, &e)) return IDX_ERR_DAMAGED_NODE;
    // The bytes after the key are the record piece carried by the entry.
    const int pieceLength = entry[0] + 1 - kIdxEntryKey - e.keySize;
    if (pieceLength < 0) return IDX_ERR_DAMAGED_NODE;
    std::uint8_t piece[kIdxCurrentEntrySize];
    std::memcpy(piece, entry + kIdxEntryKey + e.keySize, static_cast<std::size_t>(pieceLength));
    IdxStatus st = IdxBeginWrite(target);
    if (st != IDX_OK) return st;
    // The target keeps its values in its own order.
    std::uint8_t key[kIdxCurrentEntrySize] = {};
    std::memcpy(key, e.key, sizeof e.key);
    const auto k = static_cast<std::uint32_t>(e.keyNumber);
    const std::uint8_t order = IdxFileOrder(target);
    if (order != kIdxMachineOrder)
        IdxConvertKey(target, k, key, IdxKeyTypeOf(target, k), kIdxMachineOrder, order);
    // A lastComparison of 0 means the search found an entry with equal key number, key and
    // position.
    const int slot = IdxDescend(target, e.keyNumber, key, e.position, e.tag, IdxFileKeyOrder(target));
    if (slot < 0) {
        st = IDX_ERR_DAMAGED_NODE;
    } else if (target->lastComparison == 0 && IdxEntryAt(IdxSearchBuffer.bytes, slot) != nullptr &&
               IdxEntryAt(IdxSearchBuffer.bytes, slot)[kIdxEntryTag] == e.tag) {
        st = 1;  // already there (a stale copy of a page, or a log replayed twice)
    } else {
        target->keyNumber = k;
        target->keyValue = key;
        target->keyOrder = IdxFileKeyOrder(target);
        target->recordPosition = e.position;
        target->pieceTag = e.tag;
        target->recordData = piece;
        target->length = pieceLength;
        target->searchBias = 0;
        st = IdxInsertEntry(target, kIdxAddNoTest);
        // Both pointers point into this function's local arrays, so they must not outlive the
        // call.
        target->keyValue = nullptr;
        target->recordData = nullptr;
    }
    // The bracket is always closed, and a failure from the insert takes precedence over a failure
    // from the close.
    const IdxStatus end = IdxEndWrite(target);
    return st != IDX_OK ? st : end;
}
