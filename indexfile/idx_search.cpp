#include "idx_search.h"

#include <cstring>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_keys.h"
#include "idx_layout.h"
#include "idx_slots.h"

namespace {

std::uint8_t* Node() {
    return IdxSearchBuffer.bytes;
}

int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

std::uint8_t Order(std::uint32_t keyOrder) {
    return static_cast<std::uint8_t>(keyOrder & 0xFFu);
}

// The bytes a node may take in a node buffer (page and overflow room) ...
constexpr int kBufferSlotLimit = kIdxNodeBufferBytes;
// ... and in a node looked at where it lies (a cache block's page, whose empty slot after a full
// node is right at its end).
constexpr int kPageSlotLimit = kIdxPageSize;

// Upper bound of nodes any sibling walk may visit.
std::uint32_t WalkLimit(const IdxFile* file) {
    return file->pageCount + 1;
}

IdxCursor g_scratchCursor;

}  // namespace

IdxCursor* IdxCursorOf(IdxFile* file, int keyNumber) {
    if (IdxCursor* c = IdxGetCursor(file, keyNumber)) return c;
    std::memset(&g_scratchCursor, 0, sizeof g_scratchCursor);
    g_scratchCursor.leaf = -1;
    g_scratchCursor.keyNumber = -1;
    g_scratchCursor.changed = 1;
    return &g_scratchCursor;
}

// ---- trees ------------------------------------------------------------------------------------------

std::int32_t IdxTreeRoot(IdxFile* file, int keyNumber) {
    if (keyNumber >= 0 && keyNumber < kIdxKeyNumbers) {
        std::uint8_t tree = keyNumber == 0 ? 0 : file->treeMap[keyNumber - 1];
        if (tree > kIdxTrees) return -1;
        file->currentTree = tree;
    }
    if (file->currentTree > static_cast<std::uint32_t>(kIdxTrees)) return -1;
    if (file->currentTree == 0) return static_cast<std::int32_t>(file->rootPage);
    return static_cast<std::int32_t>(file->treeRoots[file->currentTree - 1]);
}

std::uint32_t IdxTreeHeight(const IdxFile* file) {
    if (file->currentTree == 0) return file->height;
    if (file->currentTree > static_cast<std::uint32_t>(kIdxTrees)) return 0;
    return file->treeHeights[file->currentTree - 1];
}

void IdxSetTreeRoot(IdxFile* file, std::int32_t page) {
    if (file->currentTree == 0)
        file->rootPage = static_cast<std::uint32_t>(page);
    else if (file->currentTree <= static_cast<std::uint32_t>(kIdxTrees))
        file->treeRoots[file->currentTree - 1] = static_cast<std::uint32_t>(page);
}

void IdxSetTreeHeight(IdxFile* file, std::uint32_t height) {
    if (file->currentTree == 0)
        file->height = height;
    else if (file->currentTree <= static_cast<std::uint32_t>(kIdxTrees))
        file->treeHeights[file->currentTree - 1] = static_cast<std::uint8_t>(height);
}

// ---- entries ----------------------------------------------------------------------------------------

std::uint8_t* IdxSlotAt(std::uint8_t* node, int i) {
    int count = IdxNodeEntryCount(node);
    if (i < 0 || i > count || count > kIdxMaxEntries + 2) return nullptr;
    int off = kIdxNodeHeaderSize;
    for (int j = 0; j < i; ++j) {
        const int size = IdxEntrySizeWithin(node, off, kIdxNodeBufferBytes);
        if (size == 0) return nullptr;
        off += size;
        if (off >= kIdxNodeBufferBytes) return nullptr;
    }
    return node + off;
}

std::uint8_t* IdxEntryAt(std::uint8_t* node, int i) {
    if (i < 0 || i >= IdxNodeEntryCount(node)) return nullptr;
    std::uint8_t* entry = IdxSlotAt(node, i);
    if (entry == nullptr ||
        IdxEntrySizeWithin(node, static_cast<int>(entry - node), kIdxNodeBufferBytes) == 0)
        return nullptr;
    return entry;
}

std::int32_t IdxChildOf(const IdxFile* file, const std::uint8_t* entry) {
    if (entry == nullptr || entry[0] < 4) return -1;
    std::int32_t child = static_cast<std::int32_t>(IdxLoadU32(entry + entry[0] - 3, IdxFileOrder(file)));
    return child < 0 ? -1 : child;
}

int IdxEntryKeySize(const IdxFile* file, const std::uint8_t* entry) {
    int available = entry[0] - 6;
    if (available <= 0) return 0;
    int size = IdxKeySizeBounded(IdxKeyTypeOf(file, entry[1]), entry + kIdxEntryKey, available);
    return size < 0 ? available : size;
}

std::uint8_t* IdxEntryData(const IdxFile* file, std::uint8_t* entry) {
    return entry + kIdxEntryKey + IdxEntryKeySize(file, entry);
}

int IdxPieceLength(const IdxFile* file, const std::uint8_t* entry) {
    if (entry == nullptr || entry[0] == 0) return 0;
    int n = entry[0] - IdxEntryKeySize(file, entry) - 6;
    return n < 0 ? 0 : n;
}

int IdxCompareEntry(IdxFile* file, const std::uint8_t* entry, int keyNumber, const void* keyValue,
                    std::uint32_t position, std::uint8_t tag, std::uint32_t keyOrder) {
    int d = static_cast<int>(entry[1]) - keyNumber;
    if (d != 0) {
        file->lastKeyComparison = file->lastComparison = Sign(d);
        return file->lastComparison;
    }
    int c;
    if (file->searchBias < 0) {
        c = 1;
    } else if (file->searchBias > 0) {
        c = -1;
    } else {
        IdxKeyType type = IdxKeyTypeOf(file, static_cast<std::uint32_t>(keyNumber));
        const std::uint8_t fileOrder = IdxFileOrder(file);
        const void* a = entry + kIdxEntryKey;
        const void* b = keyValue;
        std::uint8_t ea[kIdxCurrentEntrySize], eb[kIdxCurrentEntrySize];
        if (fileOrder != kIdxMachineOrder) {
            std::memset(ea, 0, sizeof ea);
            int n = IdxEntryKeySize(file, entry);
            std::memcpy(ea, a, static_cast<std::size_t>(n));
            IdxConvertKey(file, keyNumber, ea, type, fileOrder, kIdxMachineOrder);
            a = ea;
        }
        if (Order(keyOrder) != kIdxMachineOrder && keyValue != nullptr) {
            std::memset(eb, 0, sizeof eb);
            int n = IdxKeySizeBounded(type, keyValue, kIdxCurrentEntrySize);
            if (n > 0) std::memcpy(eb, keyValue, static_cast<std::size_t>(n));
            IdxConvertKey(file, keyNumber, eb, type, Order(keyOrder), kIdxMachineOrder);
            b = eb;
        }
        c = Sign(IdxCompareKeys(file, static_cast<std::uint32_t>(keyNumber), type, a, b));
    }
    file->lastKeyComparison = c;
    if (c == 0) {
        std::uint32_t ep = IdxEntryPosition(entry, IdxFileOrder(file));
        c = Sign(static_cast<std::int32_t>(ep - position));
        if (c == 0) c = Sign(static_cast<int>(entry[2] & 0x7F) - static_cast<int>(tag & 0x7F));
    }
    file->lastComparison = c;
    return c;
}

namespace {

// Where a search found the slots of the node it searched: the memo's offsets or the scratch walk.
struct NodeSlots {
    IdxSlotMemo* memo = nullptr;  // the cache block's, when the node is searched where it lies
    std::uint16_t scratch[kIdxMaxEntries + 1];
    const std::uint16_t* offsets = nullptr;
};

// Binary search of one node: index of the first entry not below the tuple (count when all are), or -1
// when the node's entries cannot be trusted. The first probe is the last entry, so ascending adds cost
// one comparison.
// `slots.offsets` receives the slot offsets 0..count (valid when the result is not -1).
int SearchNode(IdxFile* file, const std::uint8_t* node, int limit, int k, const void* key, std::uint32_t pos,
               std::uint8_t tag, std::uint32_t order, NodeSlots& slots) {
    int count = IdxNodeEntryCount(node);
    if (count < 0 || count > kIdxMaxEntries) return -1;
    slots.offsets = IdxSlotOffsetsOf(node, count, limit, slots.memo, slots.scratch);
    if (slots.offsets == nullptr) return -1;
    const std::uint16_t* offsets = slots.offsets;
    if (count == 0) {
        file->lastComparison = file->lastKeyComparison = 1;
        return 0;
    }
    int lo = 0, hi = count - 1, mid = hi, result;
    for (;;) {
        int c = IdxCompareEntry(file, node + offsets[mid], k, key, pos, tag, order);
        if (c == 0) {
            result = mid;
            break;
        }
        if (c < 0) {
            if (mid == hi) {
                result = mid + 1;
                break;
            }
            lo = mid + 1;
        } else {
            if (mid == lo) {
                result = mid;
                break;
            }
            hi = mid - 1;
        }
        mid = (lo + hi) / 2;
    }
    if (result == count)
        file->lastComparison = file->lastKeyComparison = -1;
    else if (result != mid)  // the last-comparison fields must describe the entry found
        IdxCompareEntry(file, node + offsets[result], k, key, pos, tag, order);
    return result;
}

// A node of the descent, looked at where it lies (the cache block, with its memo of where its
// entries lie; the search buffer when that holds it).
const std::uint8_t* ReadLevel(IdxFile* file, std::int32_t page, IdxStatus* status, NodeSlots& slots) {
    slots.memo = nullptr;
    return IdxPeekNode(file, page, status, &slots.memo);
}

// Where a descent leaves the leaf it reached.
enum class LeafIn {
    SearchBuffer,  // copied into the search buffer, where the cursor steps and the changes work on it
    Place,         // where it lies (a cache block, or the search buffer when that already held it)
};

// The leaf reached: its page, its bytes and the entry at the slot (nothing for the empty slot after
// the last entry). Bytes that are not the search buffer's stay valid only until the next node read.
struct LeafPlace {
    std::int32_t page = -1;
    const std::uint8_t* node = nullptr;
    const std::uint8_t* entry = nullptr;
};

// The search of the leaf reached by the descent: where it lies, with the block's memo of its slot
// offsets. A leaf the in-place search cannot trust (its entries must lie within the page there) is
// searched again in the search buffer, as a leaf always was, so the answer is never another one.
int SearchLeaf(IdxFile* file, std::int32_t page, const std::uint8_t** at, int k, const void* key,
               std::uint32_t pos, std::uint8_t tag, std::uint32_t order, NodeSlots& slots) {
    const bool inBuffer = *at == Node();
    const int slot =
        SearchNode(file, *at, inBuffer ? kBufferSlotLimit : kPageSlotLimit, k, key, pos, tag, order, slots);
    if (slot >= 0 || inBuffer) return slot;
    if (IdxReadNode(file, &IdxSearchBuffer, page) != IDX_OK) return -1;
    *at = Node();
    slots.memo = nullptr;
    return SearchNode(file, *at, kBufferSlotLimit, k, key, pos, tag, order, slots);
}

// IdxDescend, with the leaf left as `leafIn` says and described in `place`.
int Descend(IdxFile* file, int k, const void* key, std::uint32_t pos, std::uint8_t tag, std::uint32_t order,
            LeafIn leafIn, LeafPlace* place) {
    IdxCursor* cursor = IdxCursorOf(file, k);
    std::uint8_t* node = Node();
    const std::uint8_t* leaf = node;
    int slot = -1;
    std::int32_t page = -1;
    NodeSlots slots;

    // Rightmost-leaf shortcut: the leaf of the last descent for this key number, still the last of
    // its level, answers alone when the tuple sorts after its last entry.
    if (IdxTagNames(&IdxSearchBuffer, file, IdxSearchBuffer.tagPage) &&
        IdxSearchBuffer.tagPage == static_cast<std::int32_t>(file->path[0]) &&
        file->shortcutKeyNumber == static_cast<std::uint32_t>(k) && IdxNodeLevel(node) == 0 &&
        IdxNodeEntryCount(node) > 0 && IdxNodeRightSibling(node) == -1 && IdxNodeFreeBytes(node) >= 0) {
        int s = SearchNode(file, node, kBufferSlotLimit, k, key, pos, tag, order, slots);
        if (s == IdxNodeEntryCount(node)) {
            slot = s;
            page = IdxSearchBuffer.tagPage;
        }
    }

    if (slot < 0) {
        file->searchedKeyNumber = static_cast<std::uint32_t>(k);
        page = IdxTreeRoot(file, k);
        std::uint32_t height = IdxTreeHeight(file);
        if (page < 0 || height < 1 || height > static_cast<std::uint32_t>(kIdxMaxLevels)) {
            IdxReportDamage(file, kIdxNoPage);
            return -1;
        }
        // Every node is searched where it lies (the cache block, IdxPeekNode); the leaf reached is
        // copied into the search buffer only when the caller works on it there.
        IdxStatus st = IDX_OK;
        const std::uint8_t* at = ReadLevel(file, page, &st, slots);
        if (at == nullptr) {
            file->status = st;
            return -1;
        }
        int expected = static_cast<int>(height) - 1;
        if (IdxNodeLevel(at) != expected) {
            IdxReportDamage(file, page);
            return -1;
        }
        while (IdxNodeLevel(at) != 0) {
            int level = IdxNodeLevel(at);
            std::int32_t child = -1;
            // Inner search, moving right along the level while the tuple sorts after the node.
            for (std::uint32_t hops = 0;; ++hops) {
                if (hops > WalkLimit(file)) {
                    IdxReportDamage(file, page);
                    return -1;
                }
                int idx = SearchNode(file, at, kPageSlotLimit, k, key, pos, tag, order, slots);
                if (idx < 0) {
                    IdxReportDamage(file, page);
                    return -1;
                }
                int count = IdxNodeEntryCount(at);
                if (idx == count && IdxNodeRightSibling(at) != -1) {
                    std::int32_t right = IdxNodeRightSibling(at);
                    at = ReadLevel(file, right, &st, slots);
                    if (at == nullptr) {
                        file->status = st;
                        return -1;
                    }
                    if (IdxNodeLevel(at) != level) {
                        IdxReportDamage(file, right);
                        return -1;
                    }
                    page = right;
                    continue;
                }
                // The search checked every slot offset: entry idx - 1 is where it found it.
                child = idx == 0 ? IdxNodeLeftmostChild(at) : IdxChildOf(file, at + slots.offsets[idx - 1]);
                break;
            }
            file->path[level] = static_cast<std::uint32_t>(page);
            if (child < 0) {
                IdxReportDamage(file, page);
                return -1;
            }
            at = ReadLevel(file, child, &st, slots);
            if (at == nullptr) {
                file->status = st;
                return -1;
            }
            if (IdxNodeLevel(at) != level - 1) {
                IdxReportDamage(file, child);
                return -1;
            }
            page = child;
        }
        file->path[0] = static_cast<std::uint32_t>(page);
        slot = SearchLeaf(file, page, &at, k, key, pos, tag, order, slots);
        if (slot < 0) {
            IdxReportDamage(file, page);
            return -1;
        }
        file->shortcutKeyNumber = static_cast<std::uint32_t>(k);
        if (leafIn == LeafIn::SearchBuffer) IdxHoldPeekedNode(file, &IdxSearchBuffer, page, at);
        leaf = leafIn == LeafIn::SearchBuffer ? node : at;
    }

    cursor->index = slot;
    cursor->leaf = page;
    // The leaf's search checked every slot offset; the copy in the search buffer has the same bytes.
    const std::uint8_t* entry = slot < IdxNodeEntryCount(leaf) ? leaf + slots.offsets[slot] : nullptr;
    cursor->keyNumber = entry ? entry[1] : k;
    IdxSetCursorFromEntry(file, entry);
    if (place != nullptr) *place = {page, leaf, entry};
    return slot;
}

// The end of a find on the entry reached (nothing: none): see IdxSearch.
IdxStatus FinishFindAt(IdxFile* file, const std::uint8_t* entry) {
    IdxConvertParamKey(file, kIdxKeyOrderMachine);
    IdxStatus result;
    if (entry != nullptr) {
        file->status = file->lastComparison;
        IdxLoadCurrent(entry, file);
        if (file->lastComparison < 0)
            result = IDX_ERR_NOT_FOUND;
        else if (file->lastComparison == 0)
            result = IDX_OK;
        else
            result = file->lastKeyComparison != 0 ? IDX_FOUND_GREATER : IDX_FOUND_OTHER_POSITION;
    } else {
        IdxClearCurrent(file);
        result = IDX_ERR_NOT_FOUND;
    }
    file->status = result;
    return result;
}

}  // namespace

int IdxDescend(IdxFile* file, int k, const void* key, std::uint32_t pos, std::uint8_t tag,
               std::uint32_t order) {
    return Descend(file, k, key, pos, tag, order, LeafIn::SearchBuffer, nullptr);
}

// ---- current entry ----------------------------------------------------------------------------------

namespace {

// The current-entry load and the cursor copy with the entry's key size worked out once by the
// caller: a walk step needs it three times and each is a scan of the key.
void LoadCurrentSized(const std::uint8_t* entry, IdxFile* file, int keySize) {
    file->recordPosition = IdxEntryPosition(entry, IdxFileOrder(file));
    file->pieceTag = entry[2];
    // The entry's bytes, then zeros to the end (each byte written once: a walk does this per step).
    int rest = entry[0] - 6;
    if (rest < 0) rest = 0;
    if (rest > 0) IdxCopyBytes(file->currentEntry, entry + kIdxEntryKey, static_cast<std::size_t>(rest));
    IdxClearBytes(file->currentEntry + rest, sizeof file->currentEntry - static_cast<std::size_t>(rest));
    int piece = entry[0] == 0 ? 0 : entry[0] - keySize - 6;
    if (piece < 0) piece = 0;
    file->keyValue = file->currentEntry;
    file->keyOrder = IdxFileKeyOrder(file);
    file->length = piece;
    file->recordData = piece > 0 ? file->currentEntry + keySize : nullptr;
}

void SetCursorFromEntrySized(IdxFile* file, const std::uint8_t* entry, int keySize) {
    int k = static_cast<int>(file->keyNumber);
    if (k < 1 || k > 60) k = static_cast<int>(file->searchedKeyNumber);
    IdxCursor* c = IdxCursorOf(file, k);
    if (entry == nullptr || entry[0] == 0) {
        std::memset(c->key, 0, sizeof c->key);
        c->position = 0;
        c->tag = 0;
        return;
    }
    // The key, then zeros to the end (each byte written once).
    const int copied = keySize > 0 && keySize < 245 ? keySize : 0;
    if (copied > 0) IdxCopyBytes(c->key, entry + kIdxEntryKey, static_cast<std::size_t>(copied));
    IdxClearBytes(c->key + copied, sizeof c->key - static_cast<std::size_t>(copied));
    c->position = IdxEntryPosition(entry, IdxFileOrder(file));
    c->tag = entry[2];
}

void TakeEntryAt(IdxFile* file, const std::uint8_t* entry) {
    const int keySize = IdxEntryKeySize(file, entry);
    LoadCurrentSized(entry, file, keySize);
    IdxCursorOf(file, static_cast<int>(file->keyNumber))->keyNumber = entry[1];
    SetCursorFromEntrySized(file, entry, keySize);
}

}  // namespace

void IdxLoadCurrent(const std::uint8_t* entry, IdxFile* file) {
    LoadCurrentSized(entry, file, IdxEntryKeySize(file, entry));
}

void IdxClearCurrent(IdxFile* file) {
    file->length = 0;
    file->fullLength = 0;
    file->recordPosition = 0;
    std::memset(file->currentEntry, 0, sizeof file->currentEntry);
    file->keyValue = file->currentEntry;
    file->keyOrder = IdxFileKeyOrder(file);
    file->status = IDX_ERR_NOT_FOUND;
    IdxCursor* c = IdxCursorOf(file, static_cast<int>(file->keyNumber));
    std::memset(c->key, 0, sizeof c->key);
    c->position = 0;
    c->tag = 0;
}

void IdxSetCursorFromEntry(IdxFile* file, const std::uint8_t* entry) {
    const bool empty = entry == nullptr || entry[0] == 0;
    SetCursorFromEntrySized(file, entry, empty ? 0 : IdxEntryKeySize(file, entry));
}

void IdxTakeEntry(IdxFile* file, int slot) {
    std::uint8_t* entry = IdxEntryAt(Node(), slot);
    if (entry == nullptr) return;
    TakeEntryAt(file, entry);
}

// ---- search -----------------------------------------------------------------------------------------

IdxStatus IdxSearch(IdxFile* file) {
    const int k = static_cast<int>(file->keyNumber);
    IdxConvertParamKey(file, IdxFileKeyOrder(file));
    file->searchedKeyNumber = file->keyNumber;
    // A find reads the entry where the leaf lies; only a step to the next leaf needs it in the
    // search buffer. Later cursor steps read the cursor's leaf into the buffer themselves.
    LeafPlace place;
    int slot = Descend(file, k, file->keyValue, file->recordPosition,
                       static_cast<std::uint8_t>(file->pieceTag), file->keyOrder, LeafIn::Place, &place);
    if (slot < 0) {
        IdxConvertParamKey(file, kIdxKeyOrderMachine);
        return IdxReportDamage(file, file->damagedPage);
    }
    IdxCursor* cursor = IdxCursorOf(file, k);
    const std::uint8_t* found = place.entry;
    if (found == nullptr) {
        IdxHoldPeekedNode(file, &IdxSearchBuffer, place.page, place.node);
        int next = IdxNextLeaf(file, k);
        IdxConvertParamKey(file, kIdxKeyOrderMachine);
        if (next < IDX_ERR_NOT_FOUND) {
            IdxClearCurrent(file);
            file->status = next;
            return next;
        }
        std::uint8_t* entry = next >= 0 ? IdxEntryAt(Node(), next) : nullptr;
        if (entry != nullptr) {
            IdxCompareEntry(file, entry, k, file->keyValue, file->recordPosition,
                            static_cast<std::uint8_t>(file->pieceTag), file->keyOrder);
            cursor->keyNumber = entry[1];
            found = entry;
        } else {
            file->lastComparison = file->lastKeyComparison = -1;
            cursor->keyNumber = k + 1;
        }
        IdxSetCursorFromEntry(file, entry);
    }
    cursor->removed = 0;
    return FinishFindAt(file, found);
}

IdxStatus IdxFinishFind(IdxFile* file, int slot) {
    return FinishFindAt(file, slot >= 0 ? IdxEntryAt(Node(), slot) : nullptr);
}

// ---- leaf moves -------------------------------------------------------------------------------------

namespace {

// Room for one entry: its size byte and up to 255 bytes.
using EntryBytes = std::uint8_t[256];

// Copies entry i of the search buffer's node into `out`; nullptr when there is none.
const std::uint8_t* EntryCopy(int i, EntryBytes& out) {
    std::uint8_t* e = IdxEntryAt(Node(), i);
    if (e == nullptr) return nullptr;
    std::memset(out, 0, sizeof out);
    std::memcpy(out, e, static_cast<std::size_t>(e[0]) + 1);
    return out;
}

// A leaf reached along the sibling chain must link back to where the walk came from, and its entries
// must continue the order of the leaf left behind; otherwise the chain is damaged (a cycle, a
// misdirected link) and the walk stops with -30 instead of going round for ever.
bool ContinuesOrder(IdxFile* file, const std::uint8_t* before, const std::uint8_t* after) {
    if (before == nullptr || after == nullptr) return true;
    const std::int32_t bias = file->searchBias;
    const std::int32_t lc = file->lastComparison, lk = file->lastKeyComparison;
    file->searchBias = 0;
    int c = IdxCompareEntry(file, after, before[1], before + kIdxEntryKey,
                            IdxEntryPosition(before, IdxFileOrder(file)), before[2], IdxFileKeyOrder(file));
    file->searchBias = bias;
    file->lastComparison = lc;
    file->lastKeyComparison = lk;
    return c > 0;
}

}  // namespace

int IdxNextLeaf(IdxFile* file, int k) {
    std::uint8_t* node = Node();
    if (!IdxTagNames(&IdxSearchBuffer, file, IdxSearchBuffer.tagPage)) return -1;
    if (IdxNodeRightSibling(node) == -1) return -1;
    IdxCursor* cursor = IdxCursorOf(file, k);
    cursor->index = 0;
    file->shortcutKeyNumber = static_cast<std::uint32_t>(-1);
    EntryBytes lastBytes;
    const std::uint8_t* last = EntryCopy(IdxNodeEntryCount(node) - 1, lastBytes);
    for (std::uint32_t hops = 0; hops <= WalkLimit(file); ++hops) {
        const std::int32_t from = IdxSearchBuffer.tagPage;
        std::int32_t right = IdxNodeRightSibling(node);
        // A sibling that cannot be read or trusted is damage, never the end of the records.
        if (IdxReadNode(file, &IdxSearchBuffer, right) != IDX_OK) return IdxReportDamage(file, right);
        if (IdxNodeLevel(node) != 0 || IdxNodeLeftSibling(node) != from) return IdxReportDamage(file, right);
        cursor->leaf = right;
        if (IdxNodeEntryCount(node) > 0) {
            if (!ContinuesOrder(file, last, IdxEntryAt(node, 0))) return IdxReportDamage(file, right);
            return 0;
        }
        if (IdxNodeRightSibling(node) == -1) return 0;
    }
    return IdxReportDamage(file, IdxSearchBuffer.tagPage);
}

int IdxPrevLeaf(IdxFile* file, int k) {
    std::uint8_t* node = Node();
    if (!IdxTagNames(&IdxSearchBuffer, file, IdxSearchBuffer.tagPage)) return -1;
    IdxCursor* cursor = IdxCursorOf(file, k);
    file->shortcutKeyNumber = static_cast<std::uint32_t>(-1);
    EntryBytes firstBytes;
    const std::uint8_t* first = EntryCopy(0, firstBytes);
    for (std::uint32_t hops = 0; hops <= WalkLimit(file); ++hops) {
        const std::int32_t from = IdxSearchBuffer.tagPage;
        std::int32_t left = IdxNodeLeftSibling(node);
        if (left == -1) return -1;
        if (IdxReadNode(file, &IdxSearchBuffer, left) != IDX_OK) return IdxReportDamage(file, left);
        if (IdxNodeLevel(node) != 0 || IdxNodeRightSibling(node) != from) return IdxReportDamage(file, left);
        cursor->leaf = left;
        int count = IdxNodeEntryCount(node);
        if (count > 0) {
            std::uint8_t* lastEntry = IdxEntryAt(node, count - 1);
            if (first != nullptr && lastEntry != nullptr && !ContinuesOrder(file, lastEntry, first))
                return IdxReportDamage(file, left);
            cursor->index = count - 1;
            return count - 1;
        }
        cursor->index = -1;
    }
    return IdxReportDamage(file, IdxSearchBuffer.tagPage);
}

int IdxStepForward(IdxFile* file, int k) {
    IdxCursor* cursor = IdxCursorOf(file, k);
    cursor->index += 1;
    if (cursor->index >= 0 && cursor->index < IdxNodeEntryCount(Node())) return cursor->index;
    return IdxNextLeaf(file, k);
}

int IdxStepBackward(IdxFile* file, int k) {
    IdxCursor* cursor = IdxCursorOf(file, k);
    std::uint8_t* node = Node();
    if (cursor->index == -1) {
        if (IdxNodeLeftSibling(node) == -1) return -1;
        return IdxPrevLeaf(file, k);
    }
    int old = cursor->index;
    cursor->index = old - 1;
    if (old != 0) {
        if (cursor->index >= IdxNodeEntryCount(Node())) return -1;
        return cursor->index;
    }
    return IdxPrevLeaf(file, k);
}

// ---- cursor operations ------------------------------------------------------------------------------

namespace {

IdxStatus ReadCursorLeaf(IdxFile* file, IdxCursor* cursor) {
    if (cursor->leaf < 0 || static_cast<std::uint32_t>(cursor->leaf) >= file->pageCount)
        return IDX_ERR_NOT_FOUND;
    // A leaf that cannot be read again must not read as the end of the records.
    if (IdxReadNode(file, &IdxSearchBuffer, cursor->leaf) != IDX_OK)
        return IdxReportDamage(file, cursor->leaf);
    if (IdxNodeLevel(Node()) != 0) return IdxReportDamage(file, cursor->leaf);
    return IDX_OK;
}

}  // namespace

IdxStatus IdxCursorReload(IdxFile* file) {
    const int k = static_cast<int>(file->keyNumber);
    IdxCursor* cursor = IdxCursorOf(file, k);
    IdxStatus st = ReadCursorLeaf(file, cursor);
    if (st != IDX_OK && st != IDX_ERR_NOT_FOUND) return st;
    if (st != IDX_OK || cursor->removed) {
        IdxClearCurrent(file);
        return IDX_ERR_NOT_FOUND;
    }
    if (IdxEntryAt(Node(), cursor->index) == nullptr) {
        IdxClearCurrent(file);
        return IDX_ERR_NOT_FOUND;
    }
    IdxTakeEntry(file, cursor->index);
    file->status = IDX_OK;
    return IDX_OK;
}

// The end of a cursor step: the entry at the slot stepped to becomes the current entry; without one the
// cursor is left past the end (or start) of its key number and the current entry is cleared.
static IdxStatus TakeSteppedEntry(IdxFile* file, IdxCursor* cursor, int slot, int keyNumberPast) {
    if (slot < IDX_ERR_NOT_FOUND) {
        // The step met damage: the walk ends with it (the cursor stays where it was).
        IdxClearCurrent(file);
        file->status = slot;
        return slot;
    }
    cursor->removed = 0;
    const std::uint8_t* entry = slot >= 0 ? IdxEntryAt(Node(), slot) : nullptr;
    if (entry != nullptr) {
        TakeEntryAt(file, entry);
        file->status = IDX_OK;
        return IDX_OK;
    }
    cursor->keyNumber = keyNumberPast;
    IdxClearCurrent(file);
    return IDX_ERR_NOT_FOUND;
}

IdxStatus IdxCursorNext(IdxFile* file) {
    const int k = static_cast<int>(file->keyNumber);
    IdxCursor* cursor = IdxCursorOf(file, k);
    if (IdxIsShared(file) && cursor->changed) {
        cursor->changed = 0;
        std::memcpy(file->currentEntry, cursor->key, kIdxCursorKeySize);
        file->keyValue = file->currentEntry;
        file->keyOrder = IdxFileKeyOrder(file);
        file->recordPosition = cursor->position;
        file->pieceTag = static_cast<std::uint8_t>(cursor->tag + 1);
        IdxStatus st = IdxSearch(file);
        cursor->removed = 0;
        return st;
    }
    IdxStatus st = ReadCursorLeaf(file, cursor);
    if (st != IDX_OK) {
        if (st == IDX_ERR_NOT_FOUND) IdxClearCurrent(file);
        return st;
    }
    return TakeSteppedEntry(file, cursor, IdxStepForward(file, k), k + 1);
}

IdxStatus IdxCursorPrev(IdxFile* file) {
    const int k = static_cast<int>(file->keyNumber);
    IdxCursor* cursor = IdxCursorOf(file, k);
    if (cursor->removed && cursor->index != -1) {
        cursor->removed = 0;
        return IdxCursorReload(file);
    }
    IdxStatus st = ReadCursorLeaf(file, cursor);
    if (st != IDX_OK) {
        if (st == IDX_ERR_NOT_FOUND) IdxClearCurrent(file);
        return st;
    }
    return TakeSteppedEntry(file, cursor, IdxStepBackward(file, k), k - 1);
}

namespace {

// A step of the cursor to the next entry that only puts it there (leaf, index, the key number under
// it, and the piece tag in the call fields): IdxCursorNext short of loading the entry as the current
// one, for steps over pieces whose entries are not kept. Only for exclusive files, where a step never
// has to search again. 0 with the entry in the search buffer, or what IdxCursorNext gives, with the
// current entry cleared as it clears it.
IdxStatus PlaceOnNext(IdxFile* file, IdxCursor* cursor, int k, const std::uint8_t** entry) {
    const IdxStatus st = ReadCursorLeaf(file, cursor);
    if (st != IDX_OK) {
        if (st == IDX_ERR_NOT_FOUND) IdxClearCurrent(file);
        return st;
    }
    const int slot = IdxStepForward(file, k);
    if (slot < IDX_ERR_NOT_FOUND) {
        IdxClearCurrent(file);
        file->status = slot;
        return slot;
    }
    cursor->removed = 0;
    const std::uint8_t* e = slot >= 0 ? IdxEntryAt(Node(), slot) : nullptr;
    if (e == nullptr) {
        cursor->keyNumber = k + 1;
        IdxClearCurrent(file);
        return IDX_ERR_NOT_FOUND;
    }
    cursor->keyNumber = e[kIdxEntryKeyNumber];
    file->pieceTag = e[kIdxEntryTag];
    *entry = e;
    return IDX_OK;
}

// Where the last clean gathering of a record of several pieces on an exclusive file found the
// record's last piece (IdxReadEntryRecord), so that the step past that record goes there at once
// instead of over its pieces and back across their leaves again. It holds only while no page of any
// file changed since (IdxPageChanges), the cursor still stands on the record's first piece and the
// search buffer still holds the last piece's leaf; then the steps it saves would end just there.
struct GatheredRecord {
    const IdxFile* file = nullptr;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::uint64_t changes = 0;
    int keyNumber = -1;
    std::int32_t leaf = -1;  // the cursor on the first piece
    std::int32_t index = -1;
    std::uint32_t position = 0;
    std::uint8_t tag = 0;
    std::int32_t lastLeaf = -1;  // the last piece
    std::int32_t lastIndex = -1;
    std::uint8_t lastTag = 0;
};
GatheredRecord g_gathered;

// Puts the cursor on the last piece of the record it stands on when the last gathering tells where
// that is: true, with the cursor and the call's piece tag as the steps over the pieces leave them.
bool PlaceOnGatheredEnd(IdxFile* file, IdxCursor* cursor, int k) {
    const GatheredRecord& g = g_gathered;
    if (g.file != file || g.handle != file->fileHandle || g.changes != IdxPageChanges() || g.keyNumber != k ||
        cursor->keyNumber != k || cursor->leaf != g.leaf || cursor->index != g.index ||
        cursor->position != g.position || cursor->tag != g.tag ||
        !IdxTagNames(&IdxSearchBuffer, file, g.lastLeaf) || IdxEntryAt(Node(), g.lastIndex) == nullptr)
        return false;
    cursor->leaf = g.lastLeaf;
    cursor->index = g.lastIndex;
    cursor->removed = 0;
    file->pieceTag = g.lastTag;
    return true;
}

}  // namespace

IdxStatus IdxCursorSkipRecord(IdxFile* file) {
    const int k = static_cast<int>(file->keyNumber);
    IdxCursor* cursor = IdxCursorOf(file, k);
    // An exclusive file steps over the pieces without loading them, and loads only the entry it
    // stops on; a shared file's steps may search again, so each is a whole cursor step.
    const bool placeOnly = !IdxIsShared(file);
    const std::uint8_t* entry = nullptr;
    const auto step = [&] { return placeOnly ? PlaceOnNext(file, cursor, k, &entry) : IdxCursorNext(file); };
    std::uint8_t left = cursor->tag;
    if (placeOnly && PlaceOnGatheredEnd(file, cursor, k)) left = static_cast<std::uint8_t>(file->pieceTag);
    IdxStatus st = step();
    for (int i = 0; st == IDX_OK && i < kIdxMaxPieces; ++i) {
        const auto reached = static_cast<std::uint8_t>(file->pieceTag);
        if ((left & kIdxLastPieceBit) || (reached & 0x7F) <= (left & 0x7F) || cursor->keyNumber != k) break;
        left = reached;
        st = step();
    }
    if (st == IDX_OK && placeOnly) {
        TakeEntryAt(file, entry);
        file->status = IDX_OK;
    }
    return st;
}

// ---- reading a record -------------------------------------------------------------------------------

IdxStatus IdxReadEntryRecord(IdxFile* file, std::uint8_t* buffer, std::int32_t size) {
    file->searchBias = 0;
    if (file->length == 0 || size <= 0 || buffer == nullptr) {
        file->fullLength = 0;
        return IDX_OK;
    }
    // A record of one piece is the current entry itself: no walk, nothing to save.
    if (file->pieceTag == 0x80 && file->recordData != nullptr) {
        const std::int32_t n = file->length;
        const std::int32_t copied = n < size ? n : size;
        std::memcpy(buffer, file->recordData, static_cast<std::size_t>(copied));
        file->length = copied;
        file->fullLength = n;
        return IDX_OK;
    }
    if (const IdxStatus begun = IdxBeginOperation(file, false); begun != IDX_OK) return begun;
    const int k = static_cast<int>(file->keyNumber);
    IdxCursor* cursor = IdxCursorOf(file, k);
    IdxCursor savedCursor = *cursor;
    IdxStatus savedStatus = file->status;
    const void* savedKey = file->keyValue;
    std::uint32_t savedOrder = file->keyOrder;
    std::uint8_t savedEntry[kIdxCurrentEntrySize];
    std::memcpy(savedEntry, file->currentEntry, sizeof savedEntry);
    std::uint32_t savedPosition = file->recordPosition;
    std::uint32_t savedTag = file->pieceTag;
    std::int32_t savedLength = file->length;
    std::uint8_t* savedData = file->recordData;
    const std::uint32_t position = file->recordPosition;

    bool outOfSequence = (file->pieceTag & 0x7F) != 0;
    IdxStatus damage = IDX_OK;  // a step that met damage ends the gathering with it
    std::int32_t total = 0;
    bool fitted = true;
    std::uint8_t* out = buffer;
    IdxStatus st = IDX_OK;
    // The piece in hand: the first is the current entry; on an exclusive file the later ones are
    // read where the steps put the cursor (PlaceOnNext), without loading each as the current entry.
    const bool placeOnly = !IdxIsShared(file);
    const std::uint8_t* data = file->recordData;
    std::int32_t n = file->length;
    std::uint32_t tag = file->pieceTag;
    for (int pieces = 0;; ++pieces) {
        if (total + n <= size) {
            if (n > 0) std::memcpy(out, data, static_cast<std::size_t>(n));
            out += n;
        } else if (fitted) {
            std::int32_t part = size - total;
            if (part > 0) std::memcpy(out, data, static_cast<std::size_t>(part));
            out += part;
            fitted = false;
        }
        total += n;
        if (tag & 0x80) break;
        if (pieces + 1 >= kIdxMaxPieces) {
            outOfSequence = true;
            break;
        }
        std::uint32_t previous = tag & 0x7F;
        std::uint32_t reachedPosition = 0;
        if (placeOnly) {
            const std::uint8_t* entry = nullptr;
            st = PlaceOnNext(file, cursor, k, &entry);
            if (st == IDX_OK) {
                const int keySize = IdxEntryKeySize(file, entry);
                reachedPosition = IdxEntryPosition(entry, IdxFileOrder(file));
                tag = entry[kIdxEntryTag];
                n = entry[0] == 0 ? 0 : entry[0] - keySize - 6;
                if (n < 0) n = 0;
                data = entry + kIdxEntryKey + keySize;
            }
        } else {
            st = IdxCursorNext(file);
            reachedPosition = file->recordPosition;
            tag = file->pieceTag;
            n = file->length;
            data = file->recordData;
        }
        if (st < 0) {
            if (st < IDX_ERR_NOT_FOUND) damage = st;
            outOfSequence = true;
            break;
        }
        // A piece of another record (or key number) ends the walk: this record lacks its last piece.
        if (cursor->keyNumber != k || reachedPosition != position) {
            outOfSequence = true;
            break;
        }
        if ((tag & 0x7F) != previous + 1) outOfSequence = true;
    }

    if (placeOnly && !outOfSequence && damage == IDX_OK && (tag & kIdxLastPieceBit)) {
        g_gathered = {file,
                      file->fileHandle,
                      IdxPageChanges(),
                      k,
                      savedCursor.leaf,
                      savedCursor.index,
                      savedCursor.position,
                      savedCursor.tag,
                      cursor->leaf,
                      cursor->index,
                      static_cast<std::uint8_t>(tag)};
    }
    *cursor = savedCursor;
    file->status = savedStatus;
    file->keyValue = savedKey;
    file->keyOrder = savedOrder;
    std::memcpy(file->currentEntry, savedEntry, sizeof savedEntry);
    file->recordPosition = savedPosition;
    file->pieceTag = savedTag;
    (void)savedLength;
    file->recordData = savedData;
    file->length = fitted ? total : size;
    file->fullLength = total;
    // The walk moved the search buffer: make sure the cursor's leaf is what later steps read.
    IdxStatus end = IdxEndRead(file);
    if (end != IDX_OK) return end;
    if (damage != IDX_OK) return damage;
    return outOfSequence ? IDX_ERR_PIECE_SEQUENCE : IDX_OK;
}
