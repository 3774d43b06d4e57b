// The bytes of a data file: header record, node pages and entries, with their serialisers.
//
// File geometry: bytes 0..1023 are the header block; page n (n >= 0) lies at 1024 + 1024*n and is
// 1024 bytes long. A page number is a signed 32-bit value, -1 meaning no page. A new file is 4096
// bytes: header block, page 0 (the empty root leaf) and reserved pages 1 and 2 (all zero).
//
// Every 16- and 32-bit value of the header record, of node headers and of entries is stored in the
// file's byte order (idx_byteorder.h). Byte arrays, user data, key texts and record pieces are stored
// as handed over.
//
// ---------------------------------------------------------------------------------------------------
// Header record: 621 bytes at offset 0 (u32 unless stated; "new" = value in a freshly created file)
//
//  offset width      field                          new     notes
//  0      u32        change counter                 1       advanced by every outermost write
//                                                           bracket; never stored as 0
//  4      u32        signature 'V'                  86
//  8      u32        byte-order word                        01 00 00 00 little-endian file,
//                                                           00 00 00 01 big-endian; never converted;
//                                                           readers look at byte 8 only
//  12     u32        root page of tree 0            0
//  16     u32        signature 'A'                  65
//  20     u32        signature 'L'                  76
//  24     u32        signature 'I'                  73
//  28     u32        height of tree 0               1       node levels; 1 = the root is a leaf
//  32     u32        signature 'D'                  68
//  36     u32        next never-used page           1
//  40     u32        signature 'A'                  65
//  44     u32        next record number             1
//  48     u32        signature 'T'                  84
//  52     u32        page count                     3       pages physically present (0..count-1)
//  56     u32        signature '1'                  49
//  60     u32        free-page list head            -1
//  64     u32        free record-number count       0
//  68     u32        record count                   0
//  72     u32        user-data length               0       1..100, any other value reads as 0
//  76     16 bytes   reserved                       0       written as 0 on every header write
//  92     100 bytes  user data                      0       bytes past the length written as 0
//  192    61 bytes   key type of key numbers 0..60  0, key 59 = 2 (low 5 bits = key type)
//  253    u32        reserved                       0       written as 0 on every header write
//  257    61 bytes   tree map, key numbers 1..61    0       0 = tree 0, 1..59 = tree t
//  318    59 bytes   height of trees 1..59          0
//  377    59 x u32   root page of trees 1..59       0       tree t at 377 + 4*(t-1)
//  613    u32        transaction log head           -1
//  617    u32        kept-log head                  -1      first page of the list of kept transaction
//                                                           logs (idx_txn_log.h), -1 none
//
// The rest of the header block (621..1023) is zero except the in-update marker, a u16 in file order
// at 1010..1011: 13245 while an update of write mode 4 runs, 0 otherwise. Lock bytes 622..834 are
// only ever locked, never written.
//
// ---------------------------------------------------------------------------------------------------
// Node page: 18-byte node header, then the entry area (1006 bytes at offset 18)
//
//  offset width  field            meaning
//  0      u32    leftmost child   inner node: child left of the first separator; 0 in a leaf
//  4      u32    right sibling    next node of the level, -1 for the last; free page: next free page
//  8      u32    left sibling     previous node of the level, -1 for the first
//  12     i16    level            0 leaf; inner nodes up to height-1; -1 free page; -2/-3 log pages
//  14     i16    entry count      0..143
//  16     i16    free bytes       bytes of the entry area not taken by entries; 1006 when empty
//
// Entries lie back to back from offset 18; the bytes after the last entry are zero.
// Free page: level -1, leftmost child -1, left sibling -1, right sibling = next free page.
//
// ---------------------------------------------------------------------------------------------------
// Entry: L + 1 bytes
//
//  offset        width     field
//  0             u8        length L (the entry occupies L + 1 bytes)
//  1             u8        key number (1..59)
//  2             u8        piece tag: bits 0-6 piece number, bit 7 on the last piece of a record
//  3             u32       record position
//  7             key size  key value (size by the key number's type, idx_keys.h)
//  7 + key size  rest      leaf: the record piece (L - 6 - key size bytes);
//                          inner node: u32 child page (L = key size + 10)
//
// A leaf entry is at most 251 bytes (L <= 250); an inner entry is key size + 11 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "idx_byteorder.h"
#include "idx_file.h"

// ---- geometry ---------------------------------------------------------------------------------------
constexpr int kIdxHeaderBlockSize = 1024;
constexpr int kIdxMarkerOffset = 1010;
constexpr int kIdxNodeHeaderSize = 18;
constexpr int kIdxEntryAreaSize = 1006;  // kIdxPageSize - kIdxNodeHeaderSize
constexpr int kIdxMaxEntries = 143;
constexpr int kIdxEntryFixedSize = 7;        // length, key number, tag, position
constexpr int kIdxMaxLeafEntryLength = 250;  // L of a leaf entry
constexpr int kIdxPieceBase = 244;           // piece size = 244 - key size
constexpr int kIdxMaxPieces = 128;
constexpr int kIdxMaxKeySize = 242;  // key values of 243 bytes or more are refused
constexpr std::uint8_t kIdxLastPieceBit = 0x80;
constexpr std::int16_t kIdxLevelFree = -1;
constexpr std::int16_t kIdxLevelLogFirst = -2;
constexpr std::int16_t kIdxLevelLogFurther = -3;
constexpr std::int32_t kIdxNoPage = -1;
// Key numbers 55..59 belong to the engine: 55 bookkeeping of salvage and abort, 56 claims in a
// salvage's side file (kIdxSalvageClaimKey), 57 free record numbers, 58 numbered records, 59 locks.
constexpr int kIdxEngineKeyFirst = 55;
constexpr int kIdxLockKeyNumber = 59;  // record-lock entries; type 2 from creation on
constexpr int kIdxMaxKeyNumber = 59;

// Byte offset of page n in the file (64-bit: page numbers run to 2^31 - 1).
inline std::int64_t IdxPageOffset(std::int32_t n) {
    return static_cast<std::int64_t>(kIdxHeaderBlockSize) + static_cast<std::int64_t>(kIdxPageSize) * n;
}

// ---- header record ----------------------------------------------------------------------------------
// Offsets of the header record fields.
enum : int {
    kIdxHdrChangeCounter = 0,
    kIdxHdrByteOrder = 8,
    kIdxHdrRoot = 12,
    kIdxHdrHeight = 28,
    kIdxHdrNextUnused = 36,
    kIdxHdrNextRecordNumber = 44,
    kIdxHdrPageCount = 52,
    kIdxHdrFreeListHead = 60,
    kIdxHdrFreeRecordNumbers = 64,
    kIdxHdrRecordCount = 68,
    kIdxHdrUserDataLength = 72,
    kIdxHdrReserved76 = 76,
    kIdxHdrUserData = 92,
    kIdxHdrKeyTypes = 192,
    kIdxHdrReserved253 = 253,
    kIdxHdrTreeMap = 257,
    kIdxHdrTreeHeights = 318,
    kIdxHdrTreeRoots = 377,
    kIdxHdrTransactionLogHead = 613,
    kIdxHdrKeptLogHead = 617,
};
// Offsets of the eight signature words and the values they must hold (V A L I D A T 1).
extern const int kIdxSignatureOffsets[8];
extern const std::uint32_t kIdxSignatureValues[8];

// The header record with every field in machine order. Plain data; converted to and from its
// 621-byte image field by field (IdxHeaderEncode / IdxHeaderDecode).
struct IdxHeader {
    std::uint32_t changeCounter;
    std::uint32_t signature[8];   // as read; V A L I D A T 1 in a sound file
    std::uint32_t byteOrderWord;  // bytes 8..11 as a little-endian number; byte 8 = low byte
    std::uint32_t rootPage;
    std::uint32_t height;
    std::uint32_t nextUnusedPage;
    std::uint32_t nextRecordNumber;
    std::uint32_t pageCount;
    std::uint32_t freeListHead;
    std::uint32_t freeRecordNumberCount;
    std::uint32_t recordCount;
    std::uint32_t userDataLength;
    std::uint8_t reserved76[16];
    std::uint8_t userData[kIdxUserDataMax];
    std::uint8_t keyTypes[kIdxKeyNumbers];
    std::uint32_t reserved253;
    std::uint8_t treeMap[kIdxKeyNumbers];
    std::uint8_t treeHeights[kIdxTrees];
    std::uint32_t treeRoots[kIdxTrees];
    std::uint32_t transactionLogHead;
    std::uint32_t keptLogHead;  // head of the list of kept transaction logs, -1 none
};

// Image <-> record, both in machine order (convert the image with IdxHeaderToMemory/ToFile first).
void IdxHeaderDecode(const std::uint8_t image[kIdxHeaderRecordSize], IdxHeader* header);
void IdxHeaderEncode(const IdxHeader* header, std::uint8_t image[kIdxHeaderRecordSize]);
// Image in file order <-> record, converting by the image's own byte 8 (decode) or by the record's
// byte-order word (encode).
void IdxHeaderFromFileImage(const std::uint8_t image[kIdxHeaderRecordSize], IdxHeader* header);
void IdxHeaderToFileImage(const IdxHeader* header, std::uint8_t image[kIdxHeaderRecordSize]);
// The create values of a new file (signature, counters, page count 3, key 59 type 2, ...), with the
// given byte-order word. The caller sets key types and the page count as its create step needs.
void IdxHeaderInitNew(IdxHeader* header, std::uint32_t byteOrderWord);
// True when all eight signature words hold V A L I D A T 1.
bool IdxHeaderSignatureOk(const IdxHeader* header);

// ---- node pages -------------------------------------------------------------------------------------
enum : int {
    kIdxNodeLeftmostChild = 0,
    kIdxNodeRightSibling = 4,
    kIdxNodeLeftSibling = 8,
    kIdxNodeLevel = 12,
    kIdxNodeCount = 14,
    kIdxNodeFree = 16,
};

// The node header in machine order.
struct IdxNodeHeader {
    std::int32_t leftmostChild;
    std::int32_t rightSibling;
    std::int32_t leftSibling;
    std::int16_t level;
    std::int16_t entryCount;
    std::int16_t freeBytes;
};

// Field-by-field access to the node header of a page held in memory (machine order).
IdxNodeHeader IdxNodeGetHeader(const std::uint8_t* node);
void IdxNodeSetHeader(std::uint8_t* node, const IdxNodeHeader& header);
// (The readers are inline: every step of a search or a walk asks them.)
inline std::int32_t IdxNodeLeftmostChild(const std::uint8_t* node) {
    return IdxGetI32(node + kIdxNodeLeftmostChild);
}
inline std::int32_t IdxNodeRightSibling(const std::uint8_t* node) {
    return IdxGetI32(node + kIdxNodeRightSibling);
}
inline std::int32_t IdxNodeLeftSibling(const std::uint8_t* node) {
    return IdxGetI32(node + kIdxNodeLeftSibling);
}
inline std::int16_t IdxNodeLevel(const std::uint8_t* node) {
    return IdxGetI16(node + kIdxNodeLevel);
}
inline std::int16_t IdxNodeEntryCount(const std::uint8_t* node) {
    return IdxGetI16(node + kIdxNodeCount);
}
inline std::int16_t IdxNodeFreeBytes(const std::uint8_t* node) {
    return IdxGetI16(node + kIdxNodeFree);
}
void IdxNodeSetLeftmostChild(std::uint8_t* node, std::int32_t page);
void IdxNodeSetRightSibling(std::uint8_t* node, std::int32_t page);
void IdxNodeSetLeftSibling(std::uint8_t* node, std::int32_t page);
void IdxNodeSetLevel(std::uint8_t* node, std::int16_t level);
void IdxNodeSetEntryCount(std::uint8_t* node, std::int16_t count);
void IdxNodeSetFreeBytes(std::uint8_t* node, std::int16_t freeBytes);
// Start of the entry area.
inline std::uint8_t* IdxNodeEntries(std::uint8_t* node) {
    return node + kIdxNodeHeaderSize;
}
inline const std::uint8_t* IdxNodeEntries(const std::uint8_t* node) {
    return node + kIdxNodeHeaderSize;
}
// Clears the 1024 page bytes and makes an empty node of the level (siblings -1, leftmost child 0,
// no entries, 1006 free bytes).
void IdxNodeInitEmpty(std::uint8_t* node, std::int16_t level);

// Checks a page just read from a file (node header in machine order) before anything trusts it:
// - level -3..19 (a level of 20 or more would not fit the descent path);
// - tree node (level >= 0): entry count 0..143, free bytes 0..1006, every entry lies inside the
//   entry area and the entries add up to exactly 1006 - free bytes; each entry has L >= 6, a key
//   number 1..59, and its key value (sized by the file's key type, text keys by their zero byte
//   within the entry) plus, in an inner node, the 4-byte child fit inside the entry;
// - free page (level -1): nothing more (a freed page keeps its old entries);
// - log page (level -2, -3): entry count 0..143 and free bytes 0..1006 (its steps are checked by the
//   transaction facility).
// Returns 0, or -30 (damaged node).
IdxStatus IdxCheckNode(const IdxFile* file, const std::uint8_t* node);

// Zeros `count` bytes. Out of line on purpose: the compiler turns a clear of a size it can bound into a
// string instruction that is slow to start for the few hundred bytes of an entry or a cursor key
// (cleared on every step of a walk), where the library's memset is a few wide stores.
void IdxClearBytes(std::uint8_t* bytes, std::size_t count);
// Copies `count` bytes, out of line for the same reason: an entry copied on every step of a walk, a
// page copied into a node buffer at every leaf.
void IdxCopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count);

// ---- entries ----------------------------------------------------------------------------------------
enum : int {
    kIdxEntryLength = 0,
    kIdxEntryKeyNumber = 1,
    kIdxEntryTag = 2,
    kIdxEntryPosition = 3,
    kIdxEntryKey = 7,
};

inline int IdxEntryLength(const std::uint8_t* entry) {
    return entry[kIdxEntryLength];
}
inline int IdxEntrySize(const std::uint8_t* entry) {
    return entry[kIdxEntryLength] + 1;
}
// The size of the entry that starts `offset` bytes into a run of `bytes` bytes (a page, or a node's
// entry area), when its length byte and every byte it claims lie inside the run; 0 when they do not.
// Scans of untrusted pages ask this before they read any byte of an entry.
inline int IdxEntrySizeWithin(const std::uint8_t* run, int offset, int bytes) {
    if (offset < 0 || offset >= bytes) return 0;
    const int size = run[offset] + 1;
    return size <= bytes - offset ? size : 0;
}
inline std::uint8_t IdxEntryKeyNumber(const std::uint8_t* entry) {
    return entry[kIdxEntryKeyNumber];
}
inline std::uint8_t IdxEntryTag(const std::uint8_t* entry) {
    return entry[kIdxEntryTag];
}
inline std::uint8_t IdxEntryPieceNumber(const std::uint8_t* entry) {
    return static_cast<std::uint8_t>(entry[kIdxEntryTag] & 0x7F);
}
inline bool IdxEntryIsLastPiece(const std::uint8_t* entry) {
    return (entry[kIdxEntryTag] & 0x80) != 0;
}
inline std::uint8_t* IdxEntryKeyValue(std::uint8_t* entry) {
    return entry + kIdxEntryKey;
}
inline const std::uint8_t* IdxEntryKeyValue(const std::uint8_t* entry) {
    return entry + kIdxEntryKey;
}
// Record position, converted from / to the file order.
inline std::uint32_t IdxEntryPosition(const std::uint8_t* entry, std::uint8_t order) {
    return IdxLoadU32(entry + kIdxEntryPosition, order);
}
void IdxEntrySetPosition(std::uint8_t* entry, std::uint32_t position, std::uint8_t order);
// Writes the fixed part of an entry: length byte, key number, tag, position (file order).
void IdxEntrySetFixed(std::uint8_t* entry, std::uint8_t length, std::uint8_t keyNumber, std::uint8_t tag,
                      std::uint32_t position, std::uint8_t order);
// The child page in the last four bytes of an inner entry, from / to file order.
std::int32_t IdxEntryChildPage(const std::uint8_t* entry, std::uint8_t order);
void IdxEntrySetChildPage(std::uint8_t* entry, std::int32_t page, std::uint8_t order);
