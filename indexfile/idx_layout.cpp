// Serialisers of the header record, node headers and entries, and the check of a node read from a file.
#include "idx_layout.h"

#include <cstring>

#include "idx_byteorder.h"
#include "idx_keys.h"

// Offsets of the eight signature words. They sit between other header fields, not in one run, so
// decode, encode, init and check all walk this table, pairing index i with kIdxSignatureValues[i].
const int kIdxSignatureOffsets[8] = {4, 16, 20, 24, 32, 40, 48, 56};
const std::uint32_t kIdxSignatureValues[8] = {'V', 'A', 'L', 'I', 'D', 'A', 'T', '1'};

// ---- header record ----------------------------------------------------------------------------------

void IdxHeaderDecode(const std::uint8_t image[kIdxHeaderRecordSize], IdxHeader* h) {
    // Plain fields are read with IdxGetU32 from an image the caller has already put in machine
    // order (IdxHeaderFromFileImage does this). Reserved and byte-array fields are copied as they
    // stand.
    h->changeCounter = IdxGetU32(image + kIdxHdrChangeCounter);
    for (int i = 0; i < 8; ++i) h->signature[i] = IdxGetU32(image + kIdxSignatureOffsets[i]);
    // The byte-order word is always stored first byte first, whatever order the file has.
    h->byteOrderWord = hhs::GetLe32(image + kIdxHdrByteOrder);
    h->rootPage = IdxGetU32(image + kIdxHdrRoot);
    h->height = IdxGetU32(image + kIdxHdrHeight);
    h->nextUnusedPage = IdxGetU32(image + kIdxHdrNextUnused);
    h->nextRecordNumber = IdxGetU32(image + kIdxHdrNextRecordNumber);
    h->pageCount = IdxGetU32(image + kIdxHdrPageCount);
    h->freeListHead = IdxGetU32(image + kIdxHdrFreeListHead);
    h->freeRecordNumberCount = IdxGetU32(image + kIdxHdrFreeRecordNumbers);
    h->recordCount = IdxGetU32(image + kIdxHdrRecordCount);
    h->userDataLength = IdxGetU32(image + kIdxHdrUserDataLength);
    std::memcpy(h->reserved76, image + kIdxHdrReserved76, sizeof h->reserved76);
    std::memcpy(h->userData, image + kIdxHdrUserData, sizeof h->userData);
    std::memcpy(h->keyTypes, image + kIdxHdrKeyTypes, sizeof h->keyTypes);
    h->reserved253 = IdxGetU32(image + kIdxHdrReserved253);
    std::memcpy(h->treeMap, image + kIdxHdrTreeMap, sizeof h->treeMap);
    std::memcpy(h->treeHeights, image + kIdxHdrTreeHeights, sizeof h->treeHeights);
    // treeRoots[t] holds the root of tree t + 1 in the layout's numbering, since tree 0's root is
    // rootPage at offset 12. If kIdxTrees is 59, the last word ends at 377 + 4*59 = 613, where the
    // transaction log head starts.
    for (int t = 0; t < kIdxTrees; ++t) h->treeRoots[t] = IdxGetU32(image + kIdxHdrTreeRoots + 4 * t);
    h->transactionLogHead = IdxGetU32(image + kIdxHdrTransactionLogHead);
    h->keptLogHead = IdxGetU32(image + kIdxHdrKeptLogHead);
}

void IdxHeaderEncode(const IdxHeader* h, std::uint8_t image[kIdxHeaderRecordSize]) {
    // Clearing first means no stale byte of a reused buffer survives. The fields written below
    // then cover offsets 0..620 with no gap.
    std::memset(image, 0, kIdxHeaderRecordSize);
    IdxPutU32(image + kIdxHdrChangeCounter, h->changeCounter);
    for (int i = 0; i < 8; ++i) IdxPutU32(image + kIdxSignatureOffsets[i], h->signature[i]);
    hhs::PutLe32(image + kIdxHdrByteOrder, h->byteOrderWord);
    IdxPutU32(image + kIdxHdrRoot, h->rootPage);
    IdxPutU32(image + kIdxHdrHeight, h->height);
    IdxPutU32(image + kIdxHdrNextUnused, h->nextUnusedPage);
    IdxPutU32(image + kIdxHdrNextRecordNumber, h->nextRecordNumber);
    IdxPutU32(image + kIdxHdrPageCount, h->pageCount);
    IdxPutU32(image + kIdxHdrFreeListHead, h->freeListHead);
    IdxPutU32(image + kIdxHdrFreeRecordNumbers, h->freeRecordNumberCount);
    IdxPutU32(image + kIdxHdrRecordCount, h->recordCount);
    IdxPutU32(image + kIdxHdrUserDataLength, h->userDataLength);
    std::memcpy(image + kIdxHdrReserved76, h->reserved76, sizeof h->reserved76);
    std::memcpy(image + kIdxHdrUserData, h->userData, sizeof h->userData);
    std::memcpy(image + kIdxHdrKeyTypes, h->keyTypes, sizeof h->keyTypes);
    IdxPutU32(image + kIdxHdrReserved253, h->reserved253);
    std::memcpy(image + kIdxHdrTreeMap, h->treeMap, sizeof h->treeMap);
    std::memcpy(image + kIdxHdrTreeHeights, h->treeHeights, sizeof h->treeHeights);
    for (int t = 0; t < kIdxTrees; ++t) IdxPutU32(image + kIdxHdrTreeRoots + 4 * t, h->treeRoots[t]);
    IdxPutU32(image + kIdxHdrTransactionLogHead, h->transactionLogHead);
    IdxPutU32(image + kIdxHdrKeptLogHead, h->keptLogHead);
}

void IdxHeaderFromFileImage(const std::uint8_t image[kIdxHeaderRecordSize], IdxHeader* header) {
    std::uint8_t copy[kIdxHeaderRecordSize];
    std::memcpy(copy, image, sizeof copy);
    // Converts a copy, so the caller's image stays in file order. Byte 8 is never converted, so it
    // still names the order after the call: 01 for a little-endian file, 00 for a big-endian one.
    IdxHeaderToMemory(copy, copy[kIdxHdrByteOrder]);
    IdxHeaderDecode(copy, header);
}

void IdxHeaderToFileImage(const IdxHeader* header, std::uint8_t image[kIdxHeaderRecordSize]) {
    IdxHeaderEncode(header, image);
    // The low byte of the word is image byte 8, because encode stores the word little-endian. A
    // word of 1 (bytes 01 00 00 00) passes 1; a word of 0x01000000 (bytes 00 00 00 01) passes 0.
    // This is the same byte that IdxHeaderFromFileImage converts by.
    IdxHeaderToFile(image, static_cast<std::uint8_t>(header->byteOrderWord & 0xFFu));
}

void IdxHeaderInitNew(IdxHeader* h, std::uint32_t byteOrderWord) {
    // The memset gives every field not named below its create value of zero: user data, tree map,
    // heights, the other roots and every key type except the lock key's.
    std::memset(h, 0, sizeof *h);
    h->changeCounter = 1;
    for (int i = 0; i < 8; ++i) h->signature[i] = kIdxSignatureValues[i];
    h->byteOrderWord = byteOrderWord;
    h->rootPage = 0;
    h->height = 1;
    h->nextUnusedPage = 1;
    h->nextRecordNumber = 1;
    h->pageCount = 3;
    // "No page" is -1, stored as the u32 0xFFFFFFFF in the free list head and both log heads.
    h->freeListHead = static_cast<std::uint32_t>(kIdxNoPage);
    h->keyTypes[kIdxLockKeyNumber] = kIdxKeyBytes;
    h->transactionLogHead = static_cast<std::uint32_t>(kIdxNoPage);
    h->keptLogHead = static_cast<std::uint32_t>(kIdxNoPage);
}

bool IdxHeaderSignatureOk(const IdxHeader* header) {
    // All eight words must match; a single differing word returns false.
    for (int i = 0; i < 8; ++i)
        if (header->signature[i] != kIdxSignatureValues[i]) return false;
    return true;
}

// ---- node pages -------------------------------------------------------------------------------------

IdxNodeHeader IdxNodeGetHeader(const std::uint8_t* node) {
    IdxNodeHeader h;
    // Reads through IdxGetI32/IdxGetI16 on the page as held in memory. Sibling and level fields
    // are signed, so -1 and the log levels -2/-3 come back negative.
    h.leftmostChild = IdxGetI32(node + kIdxNodeLeftmostChild);
    h.rightSibling = IdxGetI32(node + kIdxNodeRightSibling);
    h.leftSibling = IdxGetI32(node + kIdxNodeLeftSibling);
    h.level = IdxGetI16(node + kIdxNodeLevel);
    h.entryCount = IdxGetI16(node + kIdxNodeCount);
    h.freeBytes = IdxGetI16(node + kIdxNodeFree);
    return h;
}

void IdxNodeSetHeader(std::uint8_t* node, const IdxNodeHeader& h) {
    IdxPutI32(node + kIdxNodeLeftmostChild, h.leftmostChild);
    IdxPutI32(node + kIdxNodeRightSibling, h.rightSibling);
    IdxPutI32(node + kIdxNodeLeftSibling, h.leftSibling);
    IdxPutI16(node + kIdxNodeLevel, h.level);
    IdxPutI16(node + kIdxNodeCount, h.entryCount);
    IdxPutI16(node + kIdxNodeFree, h.freeBytes);
}

void IdxNodeSetLeftmostChild(std::uint8_t* node, std::int32_t page) {
    IdxPutI32(node + kIdxNodeLeftmostChild, page);
}
void IdxNodeSetRightSibling(std::uint8_t* node, std::int32_t page) {
    IdxPutI32(node + kIdxNodeRightSibling, page);
}
void IdxNodeSetLeftSibling(std::uint8_t* node, std::int32_t page) {
    IdxPutI32(node + kIdxNodeLeftSibling, page);
}
void IdxNodeSetLevel(std::uint8_t* node, std::int16_t level) {
    IdxPutI16(node + kIdxNodeLevel, level);
}
void IdxNodeSetEntryCount(std::uint8_t* node, std::int16_t count) {
    IdxPutI16(node + kIdxNodeCount, count);
}
void IdxNodeSetFreeBytes(std::uint8_t* node, std::int16_t freeBytes) {
    IdxPutI16(node + kIdxNodeFree, freeBytes);
}

void IdxNodeInitEmpty(std::uint8_t* node, std::int16_t level) {
    std::memset(node, 0, kIdxPageSize);
    // The initializer follows IdxNodeHeader's field order: leftmost child 0, right and left
    // sibling -1, the level, no entries, all 1006 bytes free. The memset leaves the entry area
    // zero, as the layout requires after the last entry.
    IdxNodeSetHeader(node, IdxNodeHeader{0, kIdxNoPage, kIdxNoPage, level, 0, kIdxEntryAreaSize});
}

IdxStatus IdxCheckNode(const IdxFile* file, const std::uint8_t* node) {
    const IdxNodeHeader h = IdxNodeGetHeader(node);
    if (h.level < kIdxLevelLogFurther || h.level >= kIdxMaxLevels) return IDX_ERR_DAMAGED_NODE;
    // A free page returns before the count and free-byte checks, because a freed page keeps its
    // old entries and header values.
    if (h.level == kIdxLevelFree) return IDX_OK;
    if (h.entryCount < 0 || h.entryCount > kIdxMaxEntries) return IDX_ERR_DAMAGED_NODE;
    if (h.freeBytes < 0 || h.freeBytes > kIdxEntryAreaSize) return IDX_ERR_DAMAGED_NODE;
    if (h.level < 0) return IDX_OK;  // log page: its steps are the transaction facility's to check

    const std::uint8_t* const entries = IdxNodeEntries(node);
    const std::uint8_t* const end = entries + kIdxEntryAreaSize;
    // An inner entry ends in a 4-byte child page, so the room left for its key shrinks by 4.
    const int childBytes = h.level > 0 ? 4 : 0;
    const std::uint8_t* entry = entries;
    int typeOfKey = -1;  // entries come in runs of one key number: its type is looked up once a run
    bool text = false;
    IdxKeyType type = 0;
    for (int i = 0; i < h.entryCount; ++i) {
        if (entry >= end) return IDX_ERR_DAMAGED_NODE;
        const int size = IdxEntrySize(entry);
        // Sizes below 7 cannot hold the fixed part. A size past the area's end would be read
        // beyond the page: an entry starting 6 bytes before the end with L = 10 (size 11) is
        // refused.
        if (size < kIdxEntryFixedSize || size > end - entry) return IDX_ERR_DAMAGED_NODE;
        const int keyNumber = IdxEntryKeyNumber(entry);
        // Key numbers outside 1..59 are refused before they reach IdxKeyTypeOf, which would
        // quietly treat 61 and above as text.
        if (keyNumber < 1 || keyNumber > kIdxMaxKeyNumber) return IDX_ERR_DAMAGED_NODE;
        // Room is what the key value (and, in a leaf, the record piece) may use. For example, L =
        // 20 gives size 21 and room 14 in a leaf, or 10 in an inner node.
        const int room = size - kIdxEntryFixedSize - childBytes;
        if (room < 0) return IDX_ERR_DAMAGED_NODE;
        // Entries of one key number come in runs, so the type lookup happens only when the key
        // number changes.
        if (keyNumber != typeOfKey) {
            type = IdxKeyTypeOf(file, static_cast<std::uint32_t>(keyNumber));
            text = type == kIdxKeyText || type == kIdxKeyTextNoCase;
            typeOfKey = keyNumber;
        }
        // Text keys, the common kind, are measured right here.
        const std::uint8_t* key = IdxEntryKeyValue(entry);
        // A negative size means the key does not end within room, such as a text key with no zero
        // byte among its 14 bytes, or a length byte claiming more than is left.
        if ((text ? IdxTextKeySizeBounded(key, room) : IdxKeySizeBounded(type, key, room)) < 0)
            return IDX_ERR_DAMAGED_NODE;
        entry += size;
    }
    // The entries walked must fill exactly the used part of the area. For example, entries of 21,
    // 30 and 15 bytes require free bytes of 940; a count that is too small is caught here too.
    if (entry - entries != kIdxEntryAreaSize - h.freeBytes) return IDX_ERR_DAMAGED_NODE;
    return IDX_OK;
}

void IdxClearBytes(std::uint8_t* bytes, std::size_t count) {
    std::memset(bytes, 0, count);
}

void IdxCopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    std::memcpy(to, from, count);
}

// ---- entries ----------------------------------------------------------------------------------------

void IdxEntrySetPosition(std::uint8_t* entry, std::uint32_t position, std::uint8_t order) {
    // The caller's order byte decides how the position is stored, so callers pass the file's
    // order.
    IdxStoreU32(entry + kIdxEntryPosition, position, order);
}

void IdxEntrySetFixed(std::uint8_t* entry, std::uint8_t length, std::uint8_t keyNumber, std::uint8_t tag,
                      std::uint32_t position, std::uint8_t order) {
    // Only the 7 fixed bytes are written. The key value, piece or child page are the caller's to
    // write, and the length must already count them.
    entry[kIdxEntryLength] = length;
    entry[kIdxEntryKeyNumber] = keyNumber;
    entry[kIdxEntryTag] = tag;
    IdxEntrySetPosition(entry, position, order);
}

std::int32_t IdxEntryChildPage(const std::uint8_t* entry, std::uint8_t order) {
    // The child page is located from the length byte: the last 4 of the L + 1 bytes, e.g. bytes
    // 17..20 for L = 20. The length must therefore be right before either child accessor is used.
    return static_cast<std::int32_t>(IdxLoadU32(entry + IdxEntrySize(entry) - 4, order));
}

void IdxEntrySetChildPage(std::uint8_t* entry, std::int32_t page, std::uint8_t order) {
    IdxStoreU32(entry + IdxEntrySize(entry) - 4, static_cast<std::uint32_t>(page), order);
}
