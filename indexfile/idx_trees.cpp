/*
 * Gives a key number a B-tree of its own, and frees every page of such a tree again, each change
 * inside a write bracket that EndWrite always closes. Assigning builds an empty root leaf in the
 * split buffer when the tree has no root yet. Dropping first descends the leftmost children to
 * note the first page of every level, then walks each level's right-sibling chain, clearing and
 * freeing every page. Both reset the search shortcut key number and the search buffer's tag, and
 * both finish by writing the header.
 */
#include "idx_trees.h"

#include <cstring>

#include "idx_bracket.h"
#include "idx_cache.h"
#include "idx_header.h"
#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_page.h"
#include "idx_search.h"

namespace {

// The bracket is always closed; a failure met inside it outranks the bracket's own status, which
// is reported only when the work succeeded.
IdxStatus EndWrite(IdxFile* file, IdxStatus result) {
    const IdxStatus end = IdxEndWrite(file);
    file->status = result != IDX_OK ? result : end;
    return file->status;
}

// Changes need an open file that was not opened with access mode 1, which is refused as read-only.
IdxStatus CheckChange(IdxFile* file) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    if (file->accessMode == 1) return IDX_ERR_READ_ONLY;
    return IDX_OK;
}

}  // namespace

IdxStatus IdxAssignTree(IdxFile* file, std::uint32_t keyNumber, std::uint32_t tree) {
    IdxStatus st = CheckChange(file);
    if (st != IDX_OK) return st;
    if (keyNumber < 1 || keyNumber > kIdxMaxKeyNumber || tree < 1 || tree > kIdxTrees)
        return IDX_ERR_BAD_ARGUMENT;
    st = IdxBeginWrite(file);
    if (st != IDX_OK) return st;
    // Already mapped to this tree: there is nothing to change, so the bracket just closes with 0.
    if (file->treeMap[keyNumber - 1] == tree) return EndWrite(file, IDX_OK);
    // Entries left behind in the old tree would no longer be found: such a key is refused.
    if (IdxFirstKey(file, keyNumber, nullptr, 0) == IDX_OK) return EndWrite(file, IDX_ERR_NOT_FOUND);
    // Root 0 means the tree has no pages yet, so a root leaf is made for it.
    if (file->treeRoots[tree - 1] == 0) {
        // The page must exist before it is taken, so the reserve comes first.
        st = IdxReservePages(file);
        if (st != IDX_OK) return EndWrite(file, st);
        const std::int32_t page = IdxAllocPage(file);
        // A negative page means no page could be had, reported as IDX_ERR_NOT_FOUND (-1).
        if (page < 0) return EndWrite(file, IDX_ERR_NOT_FOUND);
        file->treeHeights[tree - 1] = 1;
        file->treeRoots[tree - 1] = static_cast<std::uint32_t>(page);
        file->currentTree = tree;
        st = IdxReservePages(file);
        if (st == IDX_OK) {
            // The new root is a level-0 leaf with no entries and no sibling on either side.
            IdxNodeInitEmpty(IdxSplitBuffer.bytes, 0);
            IdxNodeSetRightSibling(IdxSplitBuffer.bytes, kIdxNoPage);
            IdxNodeSetLeftSibling(IdxSplitBuffer.bytes, kIdxNoPage);
            st = IdxWriteNode(file, &IdxSplitBuffer, page);
        }
        // On any failure the root and height go back to 0, so the tree again counts as having no
        // pages.
        if (st != IDX_OK) {
            file->treeHeights[tree - 1] = 0;
            file->treeRoots[tree - 1] = 0;
            return EndWrite(file, st);
        }
    }
    file->treeMap[keyNumber - 1] = static_cast<std::uint8_t>(tree);
    // A remembered shortcut or search-buffer node may belong to the key number's old tree, so both
    // are dropped.
    file->shortcutKeyNumber = static_cast<std::uint32_t>(-1);
    IdxClearTag(&IdxSearchBuffer);
    return EndWrite(file, IdxWriteHeader(file));
}

IdxStatus IdxDropTree(IdxFile* file, std::uint32_t keyNumber) {
    IdxStatus st = CheckChange(file);
    if (st != IDX_OK) return st;
    if (keyNumber < 1 || keyNumber > kIdxMaxKeyNumber) return IDX_ERR_BAD_ARGUMENT;
    const std::uint32_t tree = file->treeMap[keyNumber - 1];
    // Tree 0 is shared by every unmapped key number and is never dropped, hence
    // IDX_ERR_BAD_ARGUMENT.
    if (tree < 1 || tree > kIdxTrees) return IDX_ERR_BAD_ARGUMENT;
    st = IdxBeginWrite(file);
    if (st != IDX_OK) return st;
    // The first page of every level, root first.
    std::int32_t firsts[kIdxMaxLevels];
    int levels = 0;
    std::int32_t page = static_cast<std::int32_t>(file->treeRoots[tree - 1]);
    // An unreadable root gives -201 before any header field changes.
    if (IdxReadNode(file, &IdxSplitBuffer, page) != IDX_OK) return EndWrite(file, -201);
    for (;;) {
        firsts[levels++] = page;
        const int level = IdxNodeLevel(IdxSplitBuffer.bytes);
        if (level == 0) break;
        // Each step goes to the leftmost child. A child that cannot be read, is not exactly one
        // level lower, or would pass kIdxMaxLevels gives -211, so a damaged tree cannot make the
        // descent loop.
        page = IdxNodeLeftmostChild(IdxSplitBuffer.bytes);
        if (levels == kIdxMaxLevels || IdxReadNode(file, &IdxSplitBuffer, page) != IDX_OK ||
            IdxNodeLevel(IdxSplitBuffer.bytes) != level - 1)
            return EndWrite(file, -211);
    }
    file->treeRoots[tree - 1] = 0;
    file->treeHeights[tree - 1] = 0;
    // Every key number mapped to this tree returns to tree 0, not only the one given.
    for (int k = 1; k <= kIdxMaxKeyNumber; ++k)
        if (file->treeMap[k - 1] == tree) file->treeMap[k - 1] = 0;
    IdxClearTag(&IdxSearchBuffer);
    file->shortcutKeyNumber = static_cast<std::uint32_t>(-1);
    for (int l = 0; st == IDX_OK && l < levels; ++l) {
        page = firsts[l];
        // Follows right siblings until kIdxNoPage; at most pageCount + 1 pages are visited, so a
        // sibling cycle still ends.
        for (std::uint32_t hops = 0; st == IDX_OK && page != kIdxNoPage && hops <= file->pageCount; ++hops) {
            if (IdxReadNode(file, &IdxSplitBuffer, page) != IDX_OK) {
                st = -211;
                break;
            }
            // The right link is taken before the entry area is cleared.
            const std::int32_t next = IdxNodeRightSibling(IdxSplitBuffer.bytes);
            // The page is emptied (no entries, whole area free) before IdxFreePage gets it and the
            // result is written back.
            std::memset(IdxNodeEntries(IdxSplitBuffer.bytes), 0, kIdxEntryAreaSize);
            IdxNodeSetEntryCount(IdxSplitBuffer.bytes, 0);
            IdxNodeSetFreeBytes(IdxSplitBuffer.bytes, kIdxEntryAreaSize);
            st = IdxFreePage(file, IdxSplitBuffer.bytes, page);
            if (st == IDX_OK) st = IdxWriteNode(file, &IdxSplitBuffer, page);
            page = next;
        }
    }
    if (st == IDX_OK) st = IdxWriteHeader(file);
    return EndWrite(file, st);
}
