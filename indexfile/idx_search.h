// B-tree search and stepping: descents from a tree's root to the leaf place of a search tuple
// (key number, key value, record position, piece tag), stepping along the leaves, and gathering a
// record's pieces into the caller's buffer.
//
// Every walk over data read from the file is bounded: a descent takes at most one node per level
// (levels must count down by one from the root, below 20), and a walk along sibling links visits at
// most as many nodes as the file has pages. A damaged tree gives a status, never a hang.
#pragma once

#include <cstdint>

#include "idx_cache.h"
#include "idx_cursor.h"
#include "idx_file.h"

// Order of a key value given by the caller (machine order) and of one taken from the file.
constexpr std::uint32_t kIdxKeyOrderMachine = 1;
inline std::uint32_t IdxFileKeyOrder(const IdxFile* file) {
    return file->byteOrderWord;
}

// The cursor of the key number, or (no memory) a scratch cursor that stands nowhere, so callers need
// no null checks; the deferred status then reports -34 at the end of the bracket.
IdxCursor* IdxCursorOf(IdxFile* file, int keyNumber);

// Trees: root of the key number's tree (tree map; -1 for the current tree), which becomes the current
// tree; -1 when the tree number is above 59. Height and setters act on the current tree.
std::int32_t IdxTreeRoot(IdxFile* file, int keyNumber);
std::uint32_t IdxTreeHeight(const IdxFile* file);
void IdxSetTreeRoot(IdxFile* file, std::int32_t page);
void IdxSetTreeHeight(IdxFile* file, std::uint32_t height);

// Entries of a node in memory. IdxSlotAt gives entry i for 0 <= i <= count (count: the empty slot after
// the last entry), nothing when the entries run past the node buffer. IdxEntryAt: entry i for
// 0 <= i < count, else nothing.
std::uint8_t* IdxSlotAt(std::uint8_t* node, int i);
std::uint8_t* IdxEntryAt(std::uint8_t* node, int i);
// Child page of an inner entry (machine order); -1 when negative or the slot is empty.
std::int32_t IdxChildOf(const IdxFile* file, const std::uint8_t* entry);
int IdxEntryKeySize(const IdxFile* file, const std::uint8_t* entry);
std::uint8_t* IdxEntryData(const IdxFile* file, std::uint8_t* entry);
int IdxPieceLength(const IdxFile* file, const std::uint8_t* entry);

// -1, 0 or 1: entry against the tuple, in entry order (key number, key value, position, piece number),
// honouring the search bias. Sets the last-comparison fields.
int IdxCompareEntry(IdxFile* file, const std::uint8_t* entry, int keyNumber, const void* keyValue,
                    std::uint32_t position, std::uint8_t tag, std::uint32_t keyOrder);

// Descends to the leaf place of the tuple; the leaf is in the search buffer and the result is the
// slot index in it (possibly the empty slot after its last entry), or -1 (damaged or unreadable tree;
// the status field says -30 or the read failure). The key number's cursor takes the place.
int IdxDescend(IdxFile* file, int keyNumber, const void* keyValue, std::uint32_t position, std::uint8_t tag,
               std::uint32_t keyOrder);
// Search for the call fields: 0 exact, 1 same key value other position/piece, 2 greater, -1 none,
// -30 descent failed. The current entry and the call key value are left on the entry reached.
// The leaf is searched where it lies; the search buffer keeps what it held unless the find steps on
// to the next leaf (the cursor's later steps read its leaf into the buffer).
IdxStatus IdxSearch(IdxFile* file);
// Completes a find on the slot (index in the search buffer; -1 none): see IdxSearch.
IdxStatus IdxFinishFind(IdxFile* file, int slot);

// Leaf moves on the search buffer for the call key number's cursor. Each returns the slot index in
// the search buffer, -1 when there is no such entry, or -30 when a sibling cannot be read or
// trusted (a wrong link, a cycle, a page of another level, a damaged page; IdxReportDamage).
int IdxNextLeaf(IdxFile* file, int keyNumber);
int IdxPrevLeaf(IdxFile* file, int keyNumber);
int IdxStepForward(IdxFile* file, int keyNumber);
int IdxStepBackward(IdxFile* file, int keyNumber);

// Cursor operations of the call key number: 0, -1 no more, or -30 damage met on the way.
IdxStatus IdxCursorReload(IdxFile* file);
IdxStatus IdxCursorNext(IdxFile* file);
IdxStatus IdxCursorPrev(IdxFile* file);

// Steps the call key number's cursor past the rest of the record it stands on: on while the entries
// reached continue its pieces (a piece number above the last one, of the same key number, at most
// 128 steps), then the entry stopped on becomes the current one. 0, -1 no more, or -30 damage met.
IdxStatus IdxCursorSkipRecord(IdxFile* file);

// Gathers the record whose first piece is the current entry into the buffer: 0, -12 pieces out of
// sequence or missing, -30 damage met while stepping to a piece, -102 bracket failure. length = bytes stored,
// full length = whole record.
IdxStatus IdxReadEntryRecord(IdxFile* file, std::uint8_t* buffer, std::int32_t size);

void IdxLoadCurrent(const std::uint8_t* entry, IdxFile* file);
void IdxClearCurrent(IdxFile* file);
void IdxSetCursorFromEntry(IdxFile* file, const std::uint8_t* entry);
// Loads the entry at the slot as the current entry and puts the call key number's cursor on it.
void IdxTakeEntry(IdxFile* file, int slot);
