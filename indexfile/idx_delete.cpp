#include "idx_delete.h"

#include <cstring>

#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_change_undo.h"
#include "idx_insert.h"
#include "idx_layout.h"
#include "idx_search.h"
#include "idx_txn_hooks_upper.h"

namespace {

std::uint8_t* Node() {
    return IdxSearchBuffer.bytes;
}

struct RecordId {
    int keyNumber;
    std::uint32_t position;  // file order, as stored
    int keySize;
    std::uint8_t key[kIdxCurrentEntrySize];
};

bool SameRecord(const IdxFile* file, const std::uint8_t* entry, const RecordId& id) {
    if (entry[1] != id.keyNumber || IdxGetU32(entry + 3) != id.position) return false;
    if (IdxEntryKeySize(file, entry) != id.keySize) return false;
    return std::memcmp(entry + 7, id.key, static_cast<std::size_t>(id.keySize)) == 0;
}

// Deletes the pieces from `slot` on. Returns the last deleted tag when the record may continue in the
// next leaf, -1 when it ended here (or on failure, then the status field is set).
int DeletePieces(IdxFile* file, int slot, int previousTag, const RecordId& id, bool* deletedAny) {
    std::uint8_t* node = Node();
    IdxCursor* cursor = IdxCursorOf(file, static_cast<int>(file->keyNumber));
    int last = previousTag;
    bool any = false;
    for (;;) {
        std::uint8_t* entry = IdxEntryAt(node, slot);
        if (entry == nullptr) break;
        if (any && (last & 0x80)) return -1;
        const int piece = entry[2] & 0x7F;
        if (!SameRecord(file, entry, id)) return -1;
        if (piece < (last & 0x7F)) return -1;
        if (piece == 0 && !(last & 0x80)) return -1;
        if (any) cursor->index += 1;
        IdxStatus st = IdxTxnLogRemove(file, entry);
        if (st != IDX_OK) {
            file->status = st;
            return -1;
        }
        last = entry[2];
        IdxRemoveEntry(node, slot);
        IdxShiftCursors(file, false);
        any = true;
        *deletedAny = true;
    }
    if (any && (last & 0x80)) return -1;
    return last;
}

// Deletes the record at the slot as one change: when it fails part way (a leaf that cannot be read
// or stored) every leaf it touched is put back, so the record is never left without some pieces.
IdxStatus DeleteUndoable(IdxFile* file, int slot, std::int32_t page) {
    const bool owner = IdxChangeBegin(file);
    int r = IdxDeleteRecordAt(file, slot, page);
    if (r < 0) IdxChangeUndo(file);  // a failed undo refuses the block itself
    IdxChangeEnd(file, owner);
    return r < 0 ? IDX_ERR_SEEK : IDX_OK;
}

}  // namespace

int IdxDeleteRecordAt(IdxFile* file, int slot, std::int32_t page) {
    IdxCursor* cursor = IdxCursorOf(file, static_cast<int>(file->keyNumber));
    const std::int32_t keptLeaf = cursor->leaf;
    const std::int32_t keptIndex = cursor->index;
    file->status = IDX_OK;
    std::uint8_t* first = IdxEntryAt(Node(), slot);
    if (first == nullptr) return -1;
    RecordId id{};
    id.keyNumber = first[1];
    id.position = IdxGetU32(first + 3);
    id.keySize = IdxEntryKeySize(file, first);
    std::memcpy(id.key, first + 7, static_cast<std::size_t>(id.keySize));

    int previous = 128;
    bool wentOn = false, failed = false;
    IdxStatus writeFailure = IDX_OK;  // a file write failed, but the leaf is in the cache: go on
    for (std::uint32_t hops = 0; hops <= file->pageCount; ++hops) {
        bool deleted = false;
        int r = DeletePieces(file, slot, previous, id, &deleted);
        if (file->status != IDX_OK) {
            failed = true;
            break;
        }
        if (deleted && IdxWriteNodeKeepGoing(file, &IdxSearchBuffer, page, &writeFailure) != IDX_OK) {
            failed = true;
            break;
        }
        if (r < 0) break;
        std::int32_t right = IdxNodeRightSibling(Node());
        if (right == -1) break;
        if (IdxReadNode(file, &IdxSearchBuffer, right) != IDX_OK || IdxNodeLevel(Node()) != 0) {
            failed = true;
            break;
        }
        page = right;
        cursor->leaf = right;
        cursor->index = 0;
        slot = 0;
        previous = r;
        wentOn = true;
    }
    cursor->leaf = keptLeaf;
    cursor->index = keptIndex - 1;
    cursor->removed = 1;
    if (writeFailure != IDX_OK && file->status == IDX_OK) file->status = writeFailure;
    if (failed || writeFailure != IDX_OK) return -1;
    return wentOn ? 1 : 0;
}

IdxStatus IdxDeleteByKey(IdxFile* file) {
    const int k = static_cast<int>(file->keyNumber);
    IdxConvertParamKey(file, IdxFileKeyOrder(file));
    int slot = IdxDescend(file, k, file->keyValue, file->recordPosition, 0, file->keyOrder);
    if (slot < 0) {
        IdxConvertParamKey(file, kIdxKeyOrderMachine);
        return IdxReportDamage(file, file->damagedPage);
    }
    IdxCursor* cursor = IdxCursorOf(file, k);
    if (IdxFinishFind(file, slot) != IDX_OK) return IDX_ERR_NOT_FOUND;
    return DeleteUndoable(file, slot, cursor->leaf);
}

IdxStatus IdxDeleteAtCursor(IdxFile* file) {
    IdxCursor* cursor = IdxCursorOf(file, static_cast<int>(file->keyNumber));
    if (cursor->leaf < 0) return IDX_ERR_NOT_FOUND;
    IdxStatus st = IdxReadNode(file, &IdxSearchBuffer, cursor->leaf);
    if (st != IDX_OK) return st;
    if (IdxNodeLevel(Node()) != 0) return IdxReportDamage(file, cursor->leaf);
    if (cursor->removed) return IDX_ERR_NOT_FOUND;
    if (IdxEntryAt(Node(), cursor->index) == nullptr) return IDX_ERR_NOT_FOUND;
    return DeleteUndoable(file, cursor->index, cursor->leaf);
}
