// Structural verification of an open data file: the header's roots, heights, page counts and key
// map, every tree (tree 0 and every tree in use) level by level and leaf by leaf, each entry in the
// tree its key is mapped to, each leaf's last entry looked up again from the root, and the free-page
// list. Pages are read without the node check, so a damaged page is a finding rather than an early
// -30, and no bracket that counts or writes is opened: the file stays byte for byte as it was, and
// a read-only open can be verified.
#include <cstring>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_keys.h"
#include "idx_layout.h"
#include "idx_maintenance.h"
#include "idx_search.h"

namespace {

constexpr std::uint32_t kNoPage = 0xFFFFFFFFu;

struct Verifier {
    IdxFile* file = nullptr;
    IdxMaintenanceProgress progress = nullptr;
    IdxFindingSink sink = nullptr;
    void* context = nullptr;
    std::uint32_t count = 0;  // running count of page reads for the progress callback
    int findings = 0;
    IdxOrderedEntry last;  // last entry seen, in entry order
    std::int32_t path[kIdxMaxLevels];

    // Records a finding; the first one goes to the control block.
    IdxStatus Find(std::int32_t page, IdxStatus code) {
        if (findings++ == 0) {
            file->verify.findingPage = page;
            file->verify.findingCode = code;
        }
        if (sink != nullptr) sink(context, page, code);
        return code;
    }

    // The progress callback before a page read; a nonzero abort request stops the walk.
    IdxStatus Tick() {
        if (progress != nullptr) progress(file, count);
        ++count;
        return file->abortRequest;
    }

    bool Read(std::int32_t page, std::uint8_t* node) {
        ++file->verify.pagesSeen;
        return page >= 0 && static_cast<std::uint32_t>(page) < file->pageCount &&
               IdxReadPageUnchecked(file, page, node) == IDX_OK;
    }

    // Node checks: counts, siblings, entries. 0 or the finding code (not yet reported).
    IdxStatus CheckNode(const std::uint8_t* node, bool leaf) {
        const int free = IdxNodeFreeBytes(node), count = IdxNodeEntryCount(node);
        const std::int32_t right = IdxNodeRightSibling(node), left = IdxNodeLeftSibling(node);
        if (free < 0 || free > kIdxEntryAreaSize) return -202;
        if (count < 0 || count > kIdxMaxEntries) return -203;
        if (right == left && right != kIdxNoPage) return -204;
        if (right < -1) return -205;
        if (left < -1) return -206;
        int offset = 0;
        for (int i = 0; i < count; ++i) {
            // Nothing of an entry is read before its start and size are known to lie in the area.
            const int size = IdxEntrySizeWithin(IdxNodeEntries(node), offset, kIdxEntryAreaSize);
            if (size == 0) return -203;
            if (size < kIdxEntryFixedSize) return -210;
            const std::uint8_t* entry = IdxNodeEntries(node) + offset;
            const int k = entry[kIdxEntryKeyNumber];
            if (k < 1 || k > kIdxMaxKeyNumber) return -210;
            // The key is measured within the entry area, so a length byte too small for its key shows.
            const int keySize =
                IdxKeySizeBounded(IdxKeyTypeOf(file, static_cast<std::uint32_t>(k)), entry + kIdxEntryKey,
                                  kIdxEntryAreaSize - offset - kIdxEntryKey);
            if (keySize < 0) return -210;
            if (leaf) {
                if (size - kIdxEntryKey - keySize < 0) return -207;
            } else {
                if (size - kIdxEntryKey - keySize != 4) return -210;
                const std::int32_t child = IdxEntryChildPage(entry, IdxFileOrder(file));
                if (child < 0 || static_cast<std::uint32_t>(child) >= file->nextUnusedPage) return -208;
            }
            offset += size;
        }
        if (offset != kIdxEntryAreaSize - free) return -203;
        for (int i = kIdxNodeHeaderSize + offset; i < kIdxPageSize; ++i)
            if (node[i] != 0) return -203;
        return IDX_OK;
    }

    IdxStatus CheckHeader() {
        if (IdxCheckOpen(file) != 'O') return -213;
        const std::uint32_t unused = file->nextUnusedPage;
        if (file->height == 0 || file->height >= 20) return -213;
        if (file->freeListHead != kNoPage && static_cast<std::int32_t>(file->freeListHead) < 0) return -213;
        if (file->userDataLength > kIdxUserDataMax) return -213;
        if (unused > file->pageCount || file->rootPage >= unused) return -213;
        // Every key's lookups go to the tree the map names: a tree the header holds.
        for (int k = 1; k <= kIdxMaxKeyNumber; ++k) {
            const int t = file->treeMap[k - 1];
            if (t > kIdxTrees || (t > 0 && !TreeInUse(t))) return -213;
        }
        for (int t = 1; t <= kIdxTrees; ++t) {
            if (!TreeInUse(t)) continue;
            const std::uint32_t h = file->treeHeights[t - 1], root = file->treeRoots[t - 1];
            if (h == 0 || h >= 20 || root == 0 || root >= unused) return -213;
        }
        return IDX_OK;
    }

    bool TreeInUse(int t) const { return file->treeRoots[t - 1] != 0 || file->treeHeights[t - 1] != 0; }

    // True when every leaf below the inner node holds no entry (deletions leave such nodes). The
    // node's last child is left out when it is `shared`: a split of an inner node leaves the child of
    // the last separator it keeps in place and also makes it the new right node's leftmost child, and
    // as the entries above that separator belong to the right node, that child is reached through the
    // right node only (its own level's walk checks it there).
    IdxStatus OnlyEmptyLeavesBelow(const std::uint8_t* node, std::int32_t shared, std::int32_t* findingPage) {
        const int level = IdxNodeLevel(node);
        const int count = IdxNodeEntryCount(node);
        std::uint8_t child[kIdxPageSize];
        int offset = 0;
        for (int i = -1; i < count; ++i) {
            std::int32_t page = IdxNodeLeftmostChild(node);
            if (i >= 0) {
                const std::uint8_t* entry = IdxNodeEntries(node) + offset;
                page = IdxEntryChildPage(entry, IdxFileOrder(file));
                offset += entry[0] + 1;
            }
            if (i == count - 1 && page == shared) break;
            *findingPage = page;
            if (Tick() != 0) return file->abortRequest;
            if (!Read(page, child)) return -211;
            if (IdxNodeLevel(child) != level - 1) return -209;
            if (level - 1 == 0) {
                if (IdxNodeEntryCount(child) != 0) return -205;
                continue;
            }
            const IdxStatus c = CheckNode(child, false);
            if (c != IDX_OK) return c;
            // Below a node no lookup went through, no child is reached from elsewhere but the last.
            std::int32_t childShared = kIdxNoPage;
            if (i == count - 1) {
                const IdxStatus right = LeftmostChildOfRight(child, &childShared, findingPage);
                if (right != IDX_OK) return right;
            }
            const IdxStatus below = OnlyEmptyLeavesBelow(child, childShared, findingPage);
            if (below != IDX_OK) return below;
        }
        return IDX_OK;
    }

    // The leftmost child of the inner node's right sibling (none for the last node of its level): the
    // child the node may share with it.
    IdxStatus LeftmostChildOfRight(const std::uint8_t* node, std::int32_t* shared,
                                   std::int32_t* findingPage) {
        *shared = kIdxNoPage;
        const std::int32_t right = IdxNodeRightSibling(node);
        if (right == kIdxNoPage) return IDX_OK;
        std::uint8_t sibling[kIdxPageSize];
        *findingPage = right;
        if (Tick() != 0) return file->abortRequest;
        if (!Read(right, sibling)) return -211;
        if (IdxNodeLevel(sibling) != IdxNodeLevel(node)) return -209;
        *shared = IdxNodeLeftmostChild(sibling);
        return IDX_OK;
    }

    // The lookup reached `page` on an inner level where the node visited before is path[level]: the
    // page must lie to the right of it along the level, and every node passed over on the way may only
    // have empty leaves below it (no lookup went through them, since their leaves hold no entry).
    IdxStatus MoveRight(int level, std::int32_t page, std::int32_t* findingPage) {
        std::uint8_t node[kIdxPageSize];
        std::int32_t at = path[level];
        *findingPage = at;
        if (!Read(at, node)) return -205;
        for (std::uint32_t hops = 0; IdxNodeRightSibling(node) != page; ++hops) {
            const std::int32_t next = IdxNodeRightSibling(node);
            *findingPage = next;
            if (next == kIdxNoPage || hops > file->pageCount) return -205;
            if (Tick() != 0) return file->abortRequest;
            if (!Read(next, node)) return -211;
            if (IdxNodeLevel(node) != level) return -209;
            if (IdxNodeLeftSibling(node) != at) return -206;
            const IdxStatus c = level == 0 ? -205 : CheckNode(node, false);
            if (c != IDX_OK) return c;
            std::int32_t shared = kIdxNoPage;
            const IdxStatus right = LeftmostChildOfRight(node, &shared, findingPage);
            if (right != IDX_OK) return right;
            const IdxStatus below = OnlyEmptyLeavesBelow(node, shared, findingPage);
            if (below != IDX_OK) return below;
            at = next;
        }
        path[level] = page;
        return IDX_OK;
    }

    // Looks the entry up from the root; the nodes on the way must follow the remembered path.
    IdxStatus Lookup(std::int32_t root, std::uint32_t height, const IdxOrderedEntry& target,
                     std::int32_t leafPage, std::int32_t* findingPage) {
        std::uint8_t node[kIdxPageSize];
        std::int32_t page = root;
        int parentLevel = static_cast<int>(height);
        for (;;) {
            *findingPage = page;
            if (Tick() != 0) return file->abortRequest;
            if (!Read(page, node)) return -211;
            const int level = IdxNodeLevel(node);
            if (level != parentLevel - 1) return -209;
            if (level < 0 || level >= kIdxMaxLevels) return -209;
            if (page != path[level]) {
                const IdxStatus moved = MoveRight(level, page, findingPage);
                if (moved != IDX_OK) return moved;
                *findingPage = page;
            }
            if (level == 0) break;
            if (CheckNode(node, false) != IDX_OK) return CheckNode(node, false);
            // The first separator not below the entry; beyond the last one the right sibling goes on.
            const int count = IdxNodeEntryCount(node);
            int index = 0, offset = 0;
            for (; index < count; ++index) {
                const std::uint8_t* entry = IdxNodeEntries(node) + offset;
                IdxOrderedEntry separator;
                if (!IdxOrderTake(file, entry, &separator)) return -210;
                int c = IdxOrderCompareRecord(file, separator, target);
                if (c == 0) {
                    const int a = separator.tag & 0x7F, b = target.tag & 0x7F;
                    c = a < b ? -1 : (a > b ? 1 : 0);
                }
                if (c >= 0) break;
                offset += entry[0] + 1;
            }
            if (index == count && count > 0 && IdxNodeRightSibling(node) != kIdxNoPage) {
                page = IdxNodeRightSibling(node);  // the entries above the last separator lie to the right
                continue;
            }
            std::int32_t child;
            if (index == 0) {
                child = IdxNodeLeftmostChild(node);
            } else {
                std::int32_t prev = 0, at = 0;
                for (int i = 0; i < index; ++i) {
                    prev = at;
                    at += IdxNodeEntries(node)[at] + 1;
                }
                child = IdxEntryChildPage(IdxNodeEntries(node) + prev, IdxFileOrder(file));
            }
            page = child;
            parentLevel = level;
        }
        if (page != leafPage) return -210;
        return IDX_OK;
    }

    // One tree: 0 or the finding code (reported); abort requests pass through.
    IdxStatus Tree(int tree) {
        const std::int32_t root =
            static_cast<std::int32_t>(tree == 0 ? file->rootPage : file->treeRoots[tree - 1]);
        const std::uint32_t height = tree == 0 ? file->height : file->treeHeights[tree - 1];
        if ((last.tag & kIdxLastPieceBit) == 0) return Find(-1, -214);
        IdxOrderStart(&last);
        for (std::int32_t& p : path) p = -1;
        std::uint8_t node[kIdxPageSize];
        std::int32_t page = root;
        if (Tick() != 0) return file->abortRequest;
        if (!Read(page, node)) return Find(page, -201);
        if (height < 1 || height > kIdxMaxLevels || IdxNodeLevel(node) != static_cast<int>(height) - 1)
            return Find(page, -201);
        for (int level = IdxNodeLevel(node); level > 0; --level) {
            path[level] = page;
            const IdxStatus c = CheckNode(node, false);
            if (c != IDX_OK) return Find(page, c);
            page = IdxNodeLeftmostChild(node);
            if (Tick() != 0) return file->abortRequest;
            if (!Read(page, node)) return Find(page, -211);
            if (IdxNodeLevel(node) != level - 1) return Find(page, -209);
        }
        std::int32_t previousLeaf = kIdxNoPage;
        for (std::uint32_t hops = 0; page != kIdxNoPage; ++hops) {
            if (hops > file->pageCount) return Find(page, -205);
            if (hops > 0) {
                if (Tick() != 0) return file->abortRequest;
                if (!Read(page, node)) return Find(page, -211);
                if (IdxNodeLevel(node) != 0) return Find(page, -209);
            }
            path[0] = page;
            const IdxStatus c = CheckNode(node, true);
            if (c != IDX_OK) return Find(page, c);
            if (IdxNodeLeftSibling(node) != previousLeaf) return Find(page, -206);
            const int count = IdxNodeEntryCount(node);
            int offset = 0;
            for (int i = 0; i < count; ++i) {
                const std::uint8_t* entry = IdxNodeEntries(node) + offset;
                IdxOrderedEntry current;
                if (!IdxOrderTake(file, entry, &current)) return Find(page, -210);
                // An entry in a tree the map does not send its key to cannot be found again.
                if (file->treeMap[current.keyNumber - 1] != tree) return Find(page, -210);
                if (!IdxCheckEntryOrder(file, last, current)) return Find(page, -214);
                last = current;
                ++file->verify.entriesSeen;
                if ((current.tag & 0x7F) == 0) ++file->verify.recordsSeen;
                offset += entry[0] + 1;
            }
            if (count > 0) {
                std::int32_t at = page;
                const IdxStatus found = Lookup(root, height, last, page, &at);
                if (found != IDX_OK) return file->abortRequest != 0 ? found : Find(at, found);
            }
            previousLeaf = page;
            page = IdxNodeRightSibling(node);
        }
        return IDX_OK;
    }

    IdxStatus FreeList() {
        std::int32_t page = static_cast<std::int32_t>(file->freeListHead);
        std::uint8_t node[kIdxPageSize];
        for (std::uint32_t hops = 0; page != kIdxNoPage; ++hops) {
            if (hops > file->pageCount) return Find(page, -212);
            if (Tick() != 0) return file->abortRequest;
            if (!Read(page, node)) return Find(page, -211);
            if (IdxNodeLevel(node) != kIdxLevelFree || IdxNodeLeftmostChild(node) != kIdxNoPage ||
                IdxNodeLeftSibling(node) != kIdxNoPage || IdxNodeEntryCount(node) != 0 ||
                IdxNodeFreeBytes(node) != kIdxEntryAreaSize)
                return Find(page, -212);
            page = IdxNodeRightSibling(node);
        }
        return IDX_OK;
    }

    IdxStatus Run() {
        std::memset(&file->verify, 0, sizeof file->verify);
        file->abortRequest = 0;
        IdxOrderStart(&last);
        const IdxStatus header = CheckHeader();
        if (header != IDX_OK) {
            Find(-1, header);
            return IDX_ERR_NOT_FOUND;
        }
        for (int tree = 0; tree <= kIdxTrees; ++tree) {
            if (tree > 0 && !TreeInUse(tree)) continue;
            const IdxStatus st = Tree(tree);
            if (file->abortRequest != 0) return file->abortRequest;
            // A tree with a finding is left; the walk goes on with the next one.
            if (st != IDX_OK) IdxOrderStart(&last);
        }
        if ((last.tag & kIdxLastPieceBit) == 0) Find(-1, -214);
        FreeList();
        if (file->abortRequest != 0) return file->abortRequest;
        return findings == 0 ? IDX_OK : IDX_ERR_NOT_FOUND;
    }
};

}  // namespace

IdxStatus IdxVerifyEach(IdxFile* file, IdxMaintenanceProgress progress, IdxFindingSink sink, void* context) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    // A read bracket: shared files wait for writers; nothing is counted or written.
    if (IdxBeginRead(file) != IDX_OK) return IDX_ERR_BRACKET_LOCKS;
    Verifier v;
    v.file = file;
    v.progress = progress;
    v.sink = sink;
    v.context = context;
    const IdxStatus result = v.Run();
    const IdxStatus end = IdxEndRead(file);
    file->status = result != IDX_OK ? result : end;
    return file->status;
}

IdxStatus IdxVerify(IdxFile* file, IdxMaintenanceProgress progress) {
    return IdxVerifyEach(file, progress, nullptr, nullptr);
}

IdxStatus IdxVerify(IdxFile* file) {
    return IdxVerifyEach(file, nullptr, nullptr, nullptr);
}
