/*
 * Keeps at most one cursor per key number in file->cursors, allocated on first touch by
 * IdxGetCursor. Every getter and setter goes through IdxGetCursor, so reading a field also creates
 * the cursor, and a failed allocation falls back to the defaults of a fresh cursor instead of
 * crashing. Leaf values are checked against pageCount both when stored and when read. The free,
 * forget and reset calls all clear the whole pointer array and set each record-lock state to 'U';
 * they differ only in whether the cursor blocks are released.
 */
#include "idx_cursor.h"

#include <cstring>

#include "idx_keys.h"
#include "idx_os.h"

IdxCursor* IdxGetCursor(IdxFile* file, int keyNumber) {
    // Key number 0 never gets a cursor here, although the array and the cleanup loops run from
    // index 0.
    if (keyNumber < 1 || keyNumber > 60) return nullptr;
    if (IdxCursor* c = file->cursors[keyNumber]) return c;
    auto* c = static_cast<IdxCursor*>(IdxAlloc(file, sizeof(IdxCursor)));
    if (c == nullptr) return nullptr;
    // The block is zeroed first, so position, tag, index and removed start at 0. Leaf and
    // keyNumber are then set to -1 (no page, never positioned), and changed is set to 1 so the
    // first step searches again instead of trusting a saved position.
    std::memset(c, 0, sizeof *c);
    c->leaf = -1;
    c->keyNumber = -1;
    c->changed = 1;
    file->cursors[keyNumber] = c;
    return c;
}

std::uint32_t IdxCursorPosition(IdxFile* file, int k) {
    IdxCursor* c = IdxGetCursor(file, k);
    return c ? c->position : 0;
}
std::uint8_t IdxCursorTag(IdxFile* file, int k) {
    IdxCursor* c = IdxGetCursor(file, k);
    return c ? c->tag : 0;
}
std::int32_t IdxCursorIndex(IdxFile* file, int k) {
    IdxCursor* c = IdxGetCursor(file, k);
    return c ? c->index : 0;
}
std::int32_t IdxCursorLeaf(IdxFile* file, int k) {
    IdxCursor* c = IdxGetCursor(file, k);
    // The page count is checked again on read, so a leaf stored while the file had more pages
    // reads as -1 once pageCount drops to or below it.
    if (c == nullptr || c->leaf < 0 || static_cast<std::uint32_t>(c->leaf) >= file->pageCount) return -1;
    return c->leaf;
}
std::int32_t IdxCursorKeyNumber(IdxFile* file, int k) {
    IdxCursor* c = IdxGetCursor(file, k);
    return c ? c->keyNumber : -1;
}
bool IdxCursorRemoved(IdxFile* file, int k) {
    IdxCursor* c = IdxGetCursor(file, k);
    return c ? c->removed != 0 : false;
}
bool IdxCursorChanged(IdxFile* file, int k) {
    IdxCursor* c = IdxGetCursor(file, k);
    // With no cursor this answers true, the same as a newly made cursor, so the caller searches
    // again.
    return c ? c->changed != 0 : true;
}
void IdxCursorSetPosition(IdxFile* file, int k, std::uint32_t v) {
    if (IdxCursor* c = IdxGetCursor(file, k)) c->position = v;
}
void IdxCursorSetTag(IdxFile* file, int k, std::uint8_t v) {
    if (IdxCursor* c = IdxGetCursor(file, k)) c->tag = v;
}
void IdxCursorSetIndex(IdxFile* file, int k, std::int32_t v) {
    if (IdxCursor* c = IdxGetCursor(file, k)) c->index = v;
}
void IdxCursorSetLeaf(IdxFile* file, int k, std::int32_t v) {
    if (IdxCursor* c = IdxGetCursor(file, k))
        c->leaf = (v < 0 || static_cast<std::uint32_t>(v) >= file->pageCount) ? -1 : v;
}
void IdxCursorSetKeyNumber(IdxFile* file, int k, std::int32_t v) {
    if (IdxCursor* c = IdxGetCursor(file, k)) c->keyNumber = v;
}
void IdxCursorSetRemoved(IdxFile* file, int k, bool v) {
    if (IdxCursor* c = IdxGetCursor(file, k)) c->removed = v ? 1 : 0;
}
void IdxCursorSetChangedFlag(IdxFile* file, int k, bool v) {
    if (IdxCursor* c = IdxGetCursor(file, k)) c->changed = v ? 1 : 0;
}
void IdxCursorSetChanged(IdxFile* file, int k) {
    IdxCursorSetChangedFlag(file, k, true);
}

void IdxCursorKeyGet(IdxFile* file, int k, void* destination) {
    IdxCursor* c = IdxGetCursor(file, k);
    if (c)
        std::memcpy(destination, c->key, kIdxCursorKeySize);
    else
        std::memset(destination, 0, kIdxCursorKeySize);
}

void IdxCursorKeySet(IdxFile* file, int k, const void* value) {
    IdxCursor* c = IdxGetCursor(file, k);
    if (c == nullptr) return;
    // The key is cleared before anything else, so a null value or a rejected size leaves all 244
    // bytes zero rather than a stale key.
    std::memset(c->key, 0, kIdxCursorKeySize);
    if (value == nullptr) return;
    // The size comes from the key number's type. Sizes 1..244 are copied whole; for example a
    // 10-byte key fills bytes 0..9 and leaves the rest zero. A size of 0, a negative size or a
    // size of 245 and up leaves the key empty.
    int size = IdxKeySize(file, static_cast<std::uint32_t>(k), value);
    if (size > 0 && size < 245)
        std::memcpy(c->key, value, size > kIdxCursorKeySize ? kIdxCursorKeySize : size);
}

void IdxFreeCursors(IdxFile* file) {
    for (int k = 0; k < kIdxKeyNumbers; ++k) {
        if (file->cursors[k]) IdxFree(file->cursors[k]);
        file->cursors[k] = nullptr;
        file->recordLockStates[k] = 'U';
    }
}

void IdxForgetCursors(IdxFile* file) {
    for (int k = 0; k < kIdxKeyNumbers; ++k) {
        // The pointers are dropped without IdxFree, because at open they may hold anything.
        file->cursors[k] = nullptr;
        file->recordLockStates[k] = 'U';
    }
}

void IdxResetCursors(IdxFile* file) {
    // Reset currently does exactly what IdxFreeCursors does.
    IdxFreeCursors(file);
}
