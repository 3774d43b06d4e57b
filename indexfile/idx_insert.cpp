#include "idx_insert.h"

#include <cstring>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_change_undo.h"
#include "idx_cursor.h"
#include "idx_delete.h"
#include "idx_keyops.h"
#include "idx_keys.h"
#include "idx_layout.h"
#include "idx_os.h"
#include "idx_page.h"
#include "idx_header.h"
#include "idx_search.h"
#include "idx_txn_hooks_upper.h"

namespace {

constexpr int kRightEdgeLimit = kIdxEntryAreaSize;  // the last node of a level keeps as much as fits
constexpr int kMiddleLimit = 503;                   // any other split halves the node by bytes

std::uint8_t* Node() {
    return IdxSearchBuffer.bytes;
}

int Used(const std::uint8_t* node) {
    return kIdxEntryAreaSize - IdxNodeFreeBytes(node);
}

}  // namespace

IdxStatus IdxWriteNodeKeepGoing(IdxFile* file, IdxNodeBuffer* buffer, std::int32_t n,
                                IdxStatus* firstFailure) {
    IdxStatus st = IdxWriteNode(file, buffer, n);
    if (st == IDX_OK) return IDX_OK;
    if (*firstFailure == IDX_OK) *firstFailure = st;
    // Stored in the cache (only the file write failed): the tree in memory stays whole.
    if (IdxTagNames(buffer, file, n)) return IDX_OK;
    // Not stored anywhere (a write-back to make room failed): one more try.
    st = IdxWriteNode(file, buffer, n);
    if (st == IDX_OK || IdxTagNames(buffer, file, n)) return IDX_OK;
    return st;
}

namespace {

// Splits the over-full node: its leading entries stay, the rest move into `fresh`. Returns the kept
// count, or -1 when the node's bytes cannot be trusted.
int SplitNode(std::uint8_t* node, std::uint8_t* fresh) {
    const int count = IdxNodeEntryCount(node);
    const int used = Used(node);
    if (count < 2 || used <= 0 || kIdxNodeHeaderSize + used > kIdxNodeBufferBytes) return -1;
    const int limit = IdxNodeRightSibling(node) != -1 ? kMiddleLimit : kRightEdgeLimit;
    int kept = 0, off = 0;
    while (kept < count) {
        int size = node[kIdxNodeHeaderSize + off] + 1;
        if (off + size > limit) break;
        off += size;
        ++kept;
    }
    if (kept == 0) {
        off = node[kIdxNodeHeaderSize] + 1;
        kept = 1;
    }
    if (kept >= count) return -1;
    const int moved = used - off;
    if (moved <= 0 || moved > kIdxEntryAreaSize) return -1;
    const std::int16_t level = IdxNodeLevel(node);
    std::memset(fresh, 0, kIdxNodeBufferBytes);
    IdxNodeInitEmpty(fresh, level);
    std::memcpy(fresh + kIdxNodeHeaderSize, node + kIdxNodeHeaderSize + off, static_cast<std::size_t>(moved));
    IdxNodeSetEntryCount(fresh, static_cast<std::int16_t>(count - kept));
    IdxNodeSetFreeBytes(fresh, static_cast<std::int16_t>(kIdxEntryAreaSize - moved));
    std::memset(node + kIdxNodeHeaderSize + off, 0, static_cast<std::size_t>(moved));
    IdxNodeSetEntryCount(node, static_cast<std::int16_t>(kept));
    IdxNodeSetFreeBytes(node, static_cast<std::int16_t>(kIdxEntryAreaSize - off));
    return kept;
}

// The separator for the parent: a copy of the last kept entry's tuple with the new page as child.
int MakeSeparator(const IdxFile* file, const std::uint8_t* lastKept, std::int32_t child, std::uint8_t* out) {
    int keySize = IdxEntryKeySize(file, lastKept);
    std::memset(out, 0, kIdxCurrentEntrySize);
    out[0] = static_cast<std::uint8_t>(keySize + 10);
    std::memcpy(out + 1, lastKept + 1, static_cast<std::size_t>(6 + keySize));
    IdxEntrySetChildPage(out, child, IdxFileOrder(file));
    return keySize + 11;
}

// One walk over the entries (the same bounds as IdxEntryAt, without restarting at each entry).
int FindChildSlot(const IdxFile* file, std::uint8_t* node, std::int32_t page) {
    if (IdxNodeLeftmostChild(node) == page) return 0;
    const int count = IdxNodeEntryCount(node);
    if (count > kIdxMaxEntries + 2) return -1;
    int off = kIdxNodeHeaderSize;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            off += node[off] + 1;
            if (off >= kIdxNodeBufferBytes) return -1;
        }
        if (IdxChildOf(file, node + off) == page) return i + 1;
    }
    return -1;
}

// The parent of a split node of `level` at `page`, read into the search buffer; a new root when the
// node was the root. Returns the parent page, or a negative status.
std::int32_t ParentForSplit(IdxFile* file, int level, std::int32_t page, IdxStatus* failure) {
    const std::uint32_t height = IdxTreeHeight(file);
    if (level + 1 < static_cast<int>(height)) {
        std::int32_t parent = static_cast<std::int32_t>(file->path[level + 1]);
        if (IdxReadNode(file, &IdxSearchBuffer, parent) != IDX_OK) return IDX_ERR_SEEK;
        if (IdxNodeLevel(Node()) != level + 1) return IdxReportDamage(file, parent);
        return parent;
    }
    if (height + 1 > static_cast<std::uint32_t>(kIdxMaxLevels)) return IdxReportDamage(file, kIdxNoPage);
    std::int32_t root = IdxAllocPage(file);
    if (root < 0) return IDX_ERR_SEEK;
    std::memset(Node(), 0, kIdxNodeBufferBytes);
    IdxNodeInitEmpty(Node(), static_cast<std::int16_t>(height));
    IdxNodeSetLeftmostChild(Node(), page);
    IdxSetTreeHeight(file, height + 1);
    IdxSetTreeRoot(file, root);
    file->path[height] = static_cast<std::uint32_t>(root);
    if (IdxWriteNodeKeepGoing(file, &IdxSearchBuffer, root, failure) != IDX_OK) return IDX_ERR_SEEK;
    if (file->writeMode >= 1 && file->writeMode <= 3) {
        if (IdxWriteHeader(file) != IDX_OK && *failure == IDX_OK) *failure = IDX_ERR_SEEK;
        file->headerDirty = 1;
    } else {
        file->headerDirty = 1;
    }
    return root;
}

// Places the entry in the search buffer's node at `page`, then splits while the node overflows.
IdxStatus InsertAndSplit(IdxFile* file, const std::uint8_t* entry, std::int32_t page, int index) {
    const int k = static_cast<int>(file->keyNumber);
    std::uint8_t* node = Node();
    IdxStatus st = IdxPlaceEntry(node, index, entry);
    if (st != IDX_OK) return st;
    IdxCursor* cursor = IdxCursorOf(file, k);
    cursor->keyNumber = k;
    cursor->index = index;
    cursor->leaf = page;
    IdxSetCursorFromEntry(file, entry);
    IdxShiftCursors(file, true);

    bool split = false;
    IdxStatus failure = IDX_OK;
    while (IdxNodeFreeBytes(node) < 0) {
        const int level = IdxNodeLevel(node);
        st = IdxReservePages(file);
        if (st != IDX_OK && level == 0) return st;
        std::int32_t fresh = IdxAllocPage(file);
        if (fresh < 0) return IDX_ERR_SEEK;
        if (static_cast<std::uint32_t>(fresh) >= file->pageCount || file->nextUnusedPage > file->pageCount)
            return IDX_ERR_PAGE_BEYOND_UNUSED;
        const std::int32_t oldRight = IdxNodeRightSibling(node);
        int kept = SplitNode(node, IdxSplitBuffer.bytes);
        if (kept < 0) return IdxReportDamage(file, page);
        std::uint8_t* freshNode = IdxSplitBuffer.bytes;
        IdxNodeSetRightSibling(freshNode, oldRight);
        IdxNodeSetRightSibling(node, fresh);
        IdxNodeSetLeftSibling(freshNode, page);
        if (level > 0) IdxNodeSetLeftmostChild(freshNode, IdxChildOf(file, IdxEntryAt(node, kept - 1)));
        if (level == 0) IdxMoveCursorsAfterSplit(file, page, fresh, kept);
        std::uint8_t separator[kIdxCurrentEntrySize];
        MakeSeparator(file, IdxEntryAt(node, kept - 1), fresh, separator);
        // A failed file write does not stop the split half way: the nodes go on into the cache so
        // the tree in memory stays whole, and the first failure is reported at the end.
        st = IdxWriteNodeKeepGoing(file, &IdxSplitBuffer, fresh, &failure);
        if (st != IDX_OK) return st;
        st = IdxWriteNodeKeepGoing(file, &IdxSearchBuffer, page, &failure);
        if (st != IDX_OK) return st;
        if (oldRight != -1) {
            st = IdxReadNode(file, &IdxSearchBuffer, oldRight);
            if (st != IDX_OK) return IDX_ERR_SEEK;
            IdxNodeSetLeftSibling(node, fresh);
            st = IdxWriteNodeKeepGoing(file, &IdxSearchBuffer, oldRight, &failure);
            if (st != IDX_OK) return st;
        }
        std::int32_t parent = ParentForSplit(file, level, page, &failure);
        if (parent < 0) return parent;
        int slot = FindChildSlot(file, node, page);
        if (slot < 0) return IdxReportDamage(file, parent);
        st = IdxPlaceEntry(node, slot, separator);
        if (st != IDX_OK) return st;
        page = parent;
        split = true;
        // The path below the new separator changed: the next add descends in full.
        file->shortcutKeyNumber = static_cast<std::uint32_t>(-1);
    }
    st = IdxWriteNodeKeepGoing(file, &IdxSearchBuffer, page, &failure);
    if (split) file->headerDirty = 1;
    return st != IDX_OK ? st : failure;
}

// One piece: see IdxInsertEntry. `changed` tells whether the tree may have been touched.
IdxStatus InsertEntry(IdxFile* file, int mode, bool* changed) {
    const int k = static_cast<int>(file->keyNumber);
    IdxConvertParamKey(file, IdxFileKeyOrder(file));
    const std::uint8_t tag = static_cast<std::uint8_t>(file->pieceTag);
    int slot = IdxDescend(file, k, file->keyValue, file->recordPosition, tag, file->keyOrder);
    if (slot < 0) return IdxReportDamage(file, file->damagedPage);
    IdxCursor* cursor = IdxCursorOf(file, k);
    int index = cursor->index;
    if ((tag & 0x7F) == 0) {
        const bool found = file->lastComparison == 0 && IdxEntryAt(Node(), slot) != nullptr;
        if (mode == kIdxAddReplace || mode == kIdxAddReplaceOrAdd || mode == kIdxAddReplaceLocked) {
            if (!found) {
                if (mode != kIdxAddReplaceOrAdd) return IDX_ERR_NOT_FOUND;
            } else {
                *changed = true;
                int r = IdxDeleteRecordAt(file, slot, cursor->leaf);
                if (r < 0) return IDX_ERR_SEEK;
                index = cursor->index + 1;
                if (r == 1 && IdxReadNode(file, &IdxSearchBuffer, cursor->leaf) != IDX_OK)
                    return IDX_ERR_SEEK;
            }
        } else if (mode == kIdxAddNew && found) {
            return IDX_ERR_NOT_FOUND;
        }
    }
    std::uint8_t entry[kIdxCurrentEntrySize];
    IdxBuildEntry(file, entry, k, tag, file->recordPosition, file->keyValue, file->recordData, file->length);
    IdxStatus st = IdxTxnLogInsert(file, entry);
    if (st != IDX_OK) return st;
    *changed = true;
    st = InsertAndSplit(file, entry, cursor->leaf, index);
    cursor->removed = 0;
    file->status = st;
    return st;
}

struct CallFields {
    const void* keyValue;
    std::uint32_t keyOrder;
    std::uint8_t* recordData;
    std::int32_t length;
    std::uint32_t pieceTag;
    std::uint32_t position;
};

CallFields Save(const IdxFile* f) {
    return {f->keyValue, f->keyOrder, f->recordData, f->length, f->pieceTag, f->recordPosition};
}
void Restore(IdxFile* f, const CallFields& c) {
    f->keyValue = c.keyValue;
    f->keyOrder = c.keyOrder;
    f->recordData = c.recordData;
    f->length = c.length;
    f->pieceTag = c.pieceTag;
    f->recordPosition = c.position;
}

// Inserts the pieces of `data` under the call fields' key and position. `changed` as above.
IdxStatus InsertPieces(IdxFile* file, int mode, const std::uint8_t* data, std::int32_t length, int pieceSize,
                       bool* changed) {
    if (length == 0) {
        file->pieceTag = 128;
        file->recordData = nullptr;
        file->length = 0;
        return InsertEntry(file, mode, changed);
    }
    IdxStatus st = IDX_OK;
    int pieces = 0;
    for (std::int32_t done = 0; done < length; ++pieces) {
        std::int32_t n = length - done < pieceSize ? length - done : pieceSize;
        bool last = done + n == length;
        file->pieceTag = static_cast<std::uint32_t>(pieces | (last ? 0x80 : 0));
        file->recordData = const_cast<std::uint8_t*>(data + done);
        file->length = n;
        st = InsertEntry(file, pieces == 0 ? mode : kIdxAddNoTest, changed);
        if (st != IDX_OK) return st;
        done += n;
    }
    if (pieces > 1) {
        for (int i = 0; i < kIdxMaxPieces; ++i) {
            if ((IdxCursorOf(file, static_cast<int>(file->keyNumber))->tag & 0x7F) == 0) break;
            if (IdxCursorPrev(file) != IDX_OK) break;
        }
    }
    return IDX_OK;
}

}  // namespace

int IdxBuildEntry(const IdxFile* file, std::uint8_t* out, int keyNumber, std::uint8_t tag,
                  std::uint32_t position, const void* keyValue, const void* piece, int pieceLength) {
    int keySize = IdxKeySize(file, static_cast<std::uint32_t>(keyNumber), keyValue);
    std::memset(out, 0, kIdxCurrentEntrySize);
    IdxEntrySetFixed(out, static_cast<std::uint8_t>(keySize + pieceLength + 6),
                     static_cast<std::uint8_t>(keyNumber), tag, position, IdxFileOrder(file));
    if (keySize > 0) std::memcpy(out + kIdxEntryKey, keyValue, static_cast<std::size_t>(keySize));
    if (pieceLength > 0)
        std::memcpy(out + kIdxEntryKey + keySize, piece, static_cast<std::size_t>(pieceLength));
    return keySize + pieceLength + 7;
}

IdxStatus IdxPlaceEntry(std::uint8_t* node, int index, const std::uint8_t* entry) {
    const int size = entry[0] + 1;
    const int used = Used(node);
    const int end = kIdxNodeHeaderSize + used;
    std::uint8_t* slot = IdxSlotAt(node, index);
    if (slot == nullptr || used < 0 || end + size > kIdxNodeBufferBytes || slot > node + end)
        return IDX_ERR_DAMAGED_NODE;
    std::memmove(slot + size, slot, static_cast<std::size_t>(node + end - slot));
    std::memcpy(slot, entry, static_cast<std::size_t>(size));
    IdxNodeSetEntryCount(node, static_cast<std::int16_t>(IdxNodeEntryCount(node) + 1));
    IdxNodeSetFreeBytes(node, static_cast<std::int16_t>(IdxNodeFreeBytes(node) - size));
    return IDX_OK;
}

void IdxRemoveEntry(std::uint8_t* node, int index) {
    std::uint8_t* slot = IdxEntryAt(node, index);
    if (slot == nullptr) return;
    const int size = slot[0] + 1;
    const int end = kIdxNodeHeaderSize + Used(node);
    if (slot + size > node + end || end > kIdxNodeBufferBytes) return;
    std::memmove(slot, slot + size, static_cast<std::size_t>(node + end - slot - size));
    std::memset(node + end - size, 0, static_cast<std::size_t>(size));
    IdxNodeSetEntryCount(node, static_cast<std::int16_t>(IdxNodeEntryCount(node) - 1));
    IdxNodeSetFreeBytes(node, static_cast<std::int16_t>(IdxNodeFreeBytes(node) + size));
}

void IdxShiftCursors(IdxFile* file, bool insert) {
    const int k = static_cast<int>(file->keyNumber);
    IdxCursor* own = IdxCursorOf(file, k);
    const std::int32_t leaf = own->leaf;
    const std::int32_t i = own->index;
    if (!insert) own->removed = 1;
    for (int n = IdxNextCursorKey(file, k); n <= 60; n = IdxNextCursorKey(file, n + 1)) {
        IdxCursor* c = file->cursors[n];
        if (c->leaf != leaf) continue;
        if (insert) {
            if (c == own) continue;
            if (c->index > i || c->keyNumber > k) c->index += 1;
        } else if (c->index >= i && c->index >= 0) {
            c->index -= 1;
        }
    }
}

void IdxMoveCursorsAfterSplit(IdxFile* file, std::int32_t page, std::int32_t newPage, int kept) {
    for (int n = IdxNextCursorKey(file, 1); n <= 60; n = IdxNextCursorKey(file, n + 1)) {
        IdxCursor* c = file->cursors[n];
        if (c->leaf != page || c->index < kept) continue;
        c->leaf = newPage;
        c->index -= kept;
    }
}

IdxStatus IdxInsertEntry(IdxFile* file, int mode) {
    bool changed = false;
    return InsertEntry(file, mode, &changed);
}

IdxStatus IdxAddRecord(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position,
                       const void* data, std::int32_t length, int mode) {
    file->keyNumber = keyNumber;
    file->keyValue = keyValue;
    file->keyOrder = kIdxKeyOrderMachine;
    file->recordPosition = position;
    file->recordData = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(data));
    file->length = length;
    return IdxAddPieces(file, mode);
}

IdxStatus IdxAddPieces(IdxFile* file, int mode) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    if (file->accessMode == 1) return IDX_ERR_READ_ONLY;
    IdxStatus st = IdxBeginWrite(file);
    if (st != IDX_OK) return st;
    const int k = static_cast<int>(file->keyNumber);
    const IdxKeyType type = IdxKeyTypeOf(file, file->keyNumber);
    const int keySize = (k >= 1 && k <= kIdxMaxKeyNumber && file->keyValue != nullptr)
                            ? IdxKeySizeBounded(type, file->keyValue, kIdxCurrentEntrySize)
                            : (k >= 1 && k <= kIdxMaxKeyNumber ? IdxKeySizeByType(type, nullptr) : -1);
    const int pieceSize = kIdxPieceBase - keySize;
    if (k < 1 || k > kIdxMaxKeyNumber || file->length < 0 || keySize < 0 || keySize > kIdxMaxKeySize ||
        file->length > kIdxMaxPieces * pieceSize || (file->length > 0 && file->recordData == nullptr)) {
        IdxStatus end = IdxEndWrite(file);
        file->status = end != IDX_OK ? end : IDX_ERR_BAD_ARGUMENT;
        return file->status;
    }
    if (mode != kIdxAddReplaceLocked) IdxReleaseRecordLock(file, k);

    const CallFields saved = Save(file);
    // Work on a copy of the key: the caller's value stays untouched, and a key that designates the
    // current entry survives the loads of the steps below.
    std::uint8_t key[kIdxCurrentEntrySize] = {};
    if (file->keyValue != nullptr) std::memcpy(key, file->keyValue, static_cast<std::size_t>(keySize));
    file->keyValue = key;
    file->searchBias = 0;
    const std::uint8_t* data = file->recordData;
    const std::int32_t length = file->length;

    // Every node the change writes keeps its old image until the change is done: a change that fails
    // part way is undone in memory, so no part of a new record stays and a replaced record is kept.
    const bool owner = IdxChangeBegin(file);
    bool changed = false;
    IdxStatus result = InsertPieces(file, mode, data, length, pieceSize, &changed);
    if (result != IDX_OK && changed) IdxChangeUndo(file);  // a failed undo refuses the block itself
    IdxChangeEnd(file, owner);
    // A failure after the tree was touched keeps the whole bracket failed: in write mode 4 its end
    // then leaves the in-update marker on disk, since pages of the undone change may have reached it.
    if (result != IDX_OK && changed && file->deferredStatus == IDX_OK) file->deferredStatus = result;
    Restore(file, saved);
    file->secondaryStatus = result;
    IdxStatus end = IdxEndWrite(file);
    if (end != IDX_OK) result = end;
    file->status = result;
    return result;
}
