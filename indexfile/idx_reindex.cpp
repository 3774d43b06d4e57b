// Order repair: a file walked in key order, every entry that breaks the entry order cut out of its
// leaf, together with the pieces of its record seen before it, and moved into another file. Nothing
// cut out is ever dropped: without a target name the entries go to a side file next to the source
// ("<source>.cut", or "<source>.cut1" .. "<source>.cut9" when that exists), where the user can reach
// them with the key operations or a salvage.
#include <cstdio>
#include <cstring>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_layout.h"
#include "idx_maintenance.h"
#include "idx_open.h"
#include "idx_txn_log.h"

namespace {

constexpr int kMaxHeld = 128;  // pieces of one record
constexpr IdxStatus kRestart = 100;

struct HeldEntry {
    std::int32_t page;
    std::uint8_t bytes[256];
};

struct Repair {
    IdxFile* source = nullptr;
    IdxFile* target = nullptr;
    IdxMaintenanceProgress progress = nullptr;
    std::uint32_t count = 0;
    bool moved = false;
    HeldEntry held[kMaxHeld];  // the current record's entries seen so far, in order
    int heldCount = 0;

    bool Tick() {
        if (progress != nullptr) progress(source, count);
        ++count;
        return source->abortRequest != 0;
    }

    // Removes the entry (by its bytes) from leaf `page` and writes the leaf straight back.
    IdxStatus RemoveFrom(std::int32_t page, const std::uint8_t* bytes) {
        std::uint8_t node[kIdxPageSize];
        IdxStatus st = IdxReadPageUnchecked(source, page, node);
        if (st != IDX_OK) return st;
        int offset = 0;
        for (int i = 0; i < IdxNodeEntryCount(node); ++i) {
            std::uint8_t* entry = IdxNodeEntries(node) + offset;
            const int size = entry[0] + 1;
            if (size == bytes[0] + 1 && std::memcmp(entry, bytes, static_cast<std::size_t>(size)) == 0) {
                const int used = kIdxEntryAreaSize - IdxNodeFreeBytes(node);
                std::memmove(entry, entry + size, static_cast<std::size_t>(used - offset - size));
                std::memset(IdxNodeEntries(node) + used - size, 0, static_cast<std::size_t>(size));
                IdxNodeSetEntryCount(node, static_cast<std::int16_t>(IdxNodeEntryCount(node) - 1));
                IdxNodeSetFreeBytes(node, static_cast<std::int16_t>(IdxNodeFreeBytes(node) + size));
                return IdxWritePageStraight(source, page, node);
            }
            offset += size;
        }
        return IDX_ERR_REINDEX;
    }

    IdxStatus Move(std::int32_t page, const std::uint8_t* bytes) {
        IdxStatus st = IdxInsertRawEntry(target, source, bytes);
        if (st == 1) st = IDX_OK;
        if (st == IDX_OK) st = RemoveFrom(page, bytes);
        moved = true;
        return st;
    }

    // Moves the held pieces of the current record (they lie in earlier leaves or earlier in this one).
    IdxStatus MoveHeld() {
        IdxStatus st = IDX_OK;
        for (int i = 0; i < heldCount && st == IDX_OK; ++i) st = Move(held[i].page, held[i].bytes);
        heldCount = 0;
        return st;
    }

    IdxStatus Tree(int tree) {
        std::int32_t page =
            static_cast<std::int32_t>(tree == 0 ? source->rootPage : source->treeRoots[tree - 1]);
        std::uint8_t node[kIdxPageSize];
        if (Tick()) return source->abortRequest;
        if (IdxReadPageUnchecked(source, page, node) != IDX_OK) return IDX_ERR_REINDEX;
        for (int level = IdxNodeLevel(node), hops = 0; level > 0; --level, ++hops) {
            page = IdxNodeLeftmostChild(node);
            if (hops >= kIdxMaxLevels || Tick())
                return source->abortRequest != 0 ? source->abortRequest : IDX_ERR_REINDEX;
            if (IdxReadPageUnchecked(source, page, node) != IDX_OK || IdxNodeLevel(node) != level - 1)
                return IDX_ERR_REINDEX;
        }
        IdxOrderedEntry previous;
        IdxOrderStart(&previous);
        heldCount = 0;
        for (std::uint32_t hops = 0; page != kIdxNoPage; ++hops) {
            if (hops > source->pageCount) return IDX_ERR_REINDEX;
            if (hops > 0) {
                if (Tick()) return source->abortRequest;
                if (IdxReadPageUnchecked(source, page, node) != IDX_OK || IdxNodeLevel(node) != 0)
                    return IDX_ERR_REINDEX;
            }
            if (IdxCheckLeafEntries(source, node) != IDX_OK) return IDX_ERR_REINDEX;
            int offset = 0;
            for (int i = 0; i < IdxNodeEntryCount(node);) {
                std::uint8_t* entry = IdxNodeEntries(node) + offset;
                IdxOrderedEntry current;
                if (!IdxOrderTake(source, entry, &current)) return IDX_ERR_REINDEX;
                if (IdxCheckEntryOrder(source, previous, current)) {
                    if ((current.tag & 0x7F) == 0) heldCount = 0;
                    if (heldCount < kMaxHeld) {
                        held[heldCount].page = page;
                        std::memcpy(held[heldCount].bytes, entry, static_cast<std::size_t>(entry[0]) + 1);
                        ++heldCount;
                    }
                    previous = current;
                    offset += entry[0] + 1;
                    ++i;
                    continue;
                }
                std::uint8_t bytes[256];
                std::memcpy(bytes, entry, static_cast<std::size_t>(entry[0]) + 1);
                const bool insideRecord = (previous.tag & kIdxLastPieceBit) == 0;
                IdxStatus st = insideRecord ? MoveHeld() : IDX_OK;
                if (st == IDX_OK) st = Move(page, bytes);
                if (st != IDX_OK) return st;
                // Pieces cut out of earlier leaves: the tree is walked again from its start.
                if (insideRecord) return kRestart;
                // The walk goes on with the entry now at this place; the one before counts as a last piece.
                previous.tag |= kIdxLastPieceBit;
                if (IdxReadPageUnchecked(source, page, node) != IDX_OK) return IDX_ERR_REINDEX;
            }
            page = IdxNodeRightSibling(node);
        }
        // A record left without its last piece is out of order as a whole.
        if ((previous.tag & kIdxLastPieceBit) == 0) return MoveHeld();
        return IDX_OK;
    }

    // Walks the tree until a walk ends without restart (bounded: every restart has moved at least one
    // entry out of the tree).
    IdxStatus Walk(int tree) {
        for (std::uint64_t restarts = 0;; ++restarts) {
            const IdxStatus st = Tree(tree);
            if (st != kRestart) return st;
            if (restarts > 4u * kIdxMaxEntries * static_cast<std::uint64_t>(source->pageCount))
                return IDX_ERR_REINDEX;
        }
    }
};

// A name for the side file that does not exist yet: 0, or -29 when all are taken.
IdxStatus SideFileName(const char* source, char* out, std::size_t size) {
    for (int i = 0; i <= 9; ++i) {
        if (i == 0)
            std::snprintf(out, size, "%s.cut", source);
        else
            std::snprintf(out, size, "%s.cut%d", source, i);
        IdxFile probe;
        std::memset(static_cast<void*>(&probe), 0, sizeof probe);
        if (IdxOpenFile(&probe, out, 'E', 1) != IDX_OK) return IDX_OK;
        IdxCloseFile(&probe);
    }
    return IDX_ERR_FILE_EXISTS;
}

}  // namespace

IdxStatus IdxReindex(const char* sourceName, const char* targetName, const IdxKeyDesc* keys,
                     IdxMaintenanceProgress progress) {
    if (sourceName == nullptr) return IDX_ERR_BAD_ARGUMENT;
    IdxFile source, target;
    std::memset(static_cast<void*>(&source), 0, sizeof source);
    std::memset(static_cast<void*>(&target), 0, sizeof target);
    IdxStatus st = IdxOpenFile(&source, sourceName, 'E', 2);
    if (st != IDX_OK) return st;
    IdxKeyDesc built[kIdxMaxKeyDescs + 1] = {};
    if (keys == nullptr) {
        for (int k = 1; k <= 54; ++k) {
            const std::uint8_t type = static_cast<std::uint8_t>(source.keyTypes[k] & 0x1F);
            built[k - 1] = {static_cast<std::uint8_t>(k),
                            static_cast<std::uint8_t>(type <= kIdxKeyMaxType ? type : 0), nullptr};
        }
        keys = built;
    }
    for (int i = 0; i < kIdxMaxKeyDescs && keys[i].keyNumber != 0; ++i)
        if (keys[i].keyNumber < kIdxKeyNumbers) source.segmentTables[keys[i].keyNumber] = keys[i].segments;
    char side[kIdxFileNameSize + 8];
    if (targetName == nullptr) {
        st = SideFileName(sourceName, side, sizeof side);
        targetName = side;
    }
    if (st == IDX_OK) st = IdxCreateFile(&target, targetName, 'E', IdxFileOrder(&source) == 1 ? 1 : 3, keys);
    if (st != IDX_OK) {
        IdxCloseFile(&source);
        return st;
    }
    IdxSetWriteMode(&source, kIdxMode3);
    st = IdxBeginWrite(&source);
    Repair repair;
    repair.source = &source;
    repair.target = &target;
    repair.progress = progress;
    for (int tree = 0; st == IDX_OK && tree <= kIdxTrees; ++tree) {
        if (tree > 0 && source.treeRoots[tree - 1] == 0) continue;
        const IdxStatus walked = repair.Walk(tree);
        if (source.abortRequest != 0) {
            st = source.abortRequest;
            break;
        }
        if (walked != IDX_OK) st = walked;
    }
    const IdxStatus ended = IdxEndWrite(&source);
    const IdxStatus closedSource = IdxCloseFile(&source);
    const IdxStatus closedTarget = IdxCloseFile(&target);
    if (st == IDX_OK) st = ended != IDX_OK ? ended : (closedSource != IDX_OK ? closedSource : closedTarget);
    if (st == IDX_OK && repair.moved) st = IDX_ERR_REINDEX;
    return st;
}
