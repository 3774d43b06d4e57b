// Per-key-number cursors of an open data file.
//
// Every key number 1..60 of an open file has at most one cursor, made on first use. A cursor remembers
// the entry it stands on (key value in file byte order, record position, piece tag), where that entry
// lies (leaf page and index in the leaf), the key number of the entry under it, and two flags: removed
// (the entry under it was deleted) and changed (another user of a shared file changed the file, so the
// saved leaf position cannot be trusted and the next step searches again).
#pragma once

#include <cstdint>

#include "idx_file.h"
#include "idx_upper_calls.h"

constexpr int kIdxCursorKeySize = 244;

struct IdxCursor {
    std::uint8_t key[kIdxCursorKeySize];  // saved key value, file byte order
    std::uint32_t position;               // record position
    std::uint8_t tag;                     // piece tag
    std::int32_t index;                   // entry index in its leaf
    std::int32_t leaf;                    // leaf page, -1 none
    std::int32_t keyNumber;               // key number of the entry under the cursor; -1 never positioned
    std::uint8_t removed;                 // 1 after the entry under the cursor was deleted
    std::uint8_t changed;                 // 1 at creation and after another user changed the file
    std::uint32_t unused;
};

// The first key number from `from` on (0..60) that has a cursor, kIdxKeyNumbers when none. A file
// rarely has more than a few cursors, so the empty pointers are skipped eight at a time.
inline int IdxNextCursorKey(const IdxFile* file, int from) {
    int k = from;
    while (k + 8 <= kIdxKeyNumbers) {
        const IdxCursor* const* p = file->cursors + k;
        if ((p[0] == nullptr) & (p[1] == nullptr) & (p[2] == nullptr) & (p[3] == nullptr) &
            (p[4] == nullptr) & (p[5] == nullptr) & (p[6] == nullptr) & (p[7] == nullptr)) {
            k += 8;
            continue;
        }
        break;
    }
    for (; k < kIdxKeyNumbers; ++k)
        if (file->cursors[k] != nullptr) return k;
    return kIdxKeyNumbers;
}

// The cursor of `keyNumber` (1..60), made when missing. Null (and deferred status -34) when no memory,
// or when the key number is outside 1..60.
IdxCursor* IdxGetCursor(IdxFile* file, int keyNumber);

// Field accessors; they make the cursor when missing. When it cannot be made the readers answer the
// defaults of a cursor that stands nowhere (position 0, tag 0, index 0, leaf -1, key number -1,
// removed 0, changed 1) and the writers do nothing.
std::uint32_t IdxCursorPosition(IdxFile* file, int keyNumber);
std::uint8_t IdxCursorTag(IdxFile* file, int keyNumber);
std::int32_t IdxCursorIndex(IdxFile* file, int keyNumber);
std::int32_t IdxCursorLeaf(IdxFile* file, int keyNumber);  // a leaf above the page count reads as -1
std::int32_t IdxCursorKeyNumber(IdxFile* file, int keyNumber);
bool IdxCursorRemoved(IdxFile* file, int keyNumber);
bool IdxCursorChanged(IdxFile* file, int keyNumber);
void IdxCursorSetPosition(IdxFile* file, int keyNumber, std::uint32_t position);
void IdxCursorSetTag(IdxFile* file, int keyNumber, std::uint8_t tag);
void IdxCursorSetIndex(IdxFile* file, int keyNumber, std::int32_t index);
void IdxCursorSetLeaf(IdxFile* file, int keyNumber, std::int32_t leaf);  // above the page count: -1
void IdxCursorSetKeyNumber(IdxFile* file, int keyNumber, std::int32_t underCursor);
void IdxCursorSetRemoved(IdxFile* file, int keyNumber, bool removed);
void IdxCursorSetChangedFlag(IdxFile* file, int keyNumber, bool changed);
// Marks the cursor changed by another user (made when missing).
void IdxCursorSetChanged(IdxFile* file, int keyNumber);

// Copies the saved key value out (kIdxCursorKeySize bytes).
void IdxCursorKeyGet(IdxFile* file, int keyNumber, void* destination);
// Stores a key value of the key number's type when it is shorter than 245 bytes, else empties it.
// A null value empties the key.
void IdxCursorKeySet(IdxFile* file, int keyNumber, const void* value);

// Frees every cursor block and clears the pointers; record-lock states become 'U'.
void IdxFreeCursors(IdxFile* file);
// At open: forgets whatever cursor pointers the block held without freeing them (a reused or zeroed
// block may hold anything) and sets every record-lock state to 'U'.
void IdxForgetCursors(IdxFile* file);
// Frees the cursors made since the open began and sets every record-lock state to 'U'.
void IdxResetCursors(IdxFile* file);
