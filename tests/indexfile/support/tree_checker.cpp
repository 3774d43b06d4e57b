/*
 * Checks the trees of an open data file, walking each tree top-down one level at a time through
 * the page cache. CheckTree starts with the root as the only expected child, with open bounds.
 * WalkLevel follows a level's sibling chain, runs CheckNode on each page and checks entry order
 * and the parents' bounds. On inner levels it also builds the next level's expected children. A
 * set of visited pages, shared by all levels of one tree, catches cycles and reuse. The Report
 * keeps the first problem, per-key counts and the pages of trees that passed.
 */
#include "tree_checker.h"

#include <cstring>
#include <set>
#include <vector>

#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_layout.h"
#include "idx_search.h"

namespace treecheck {
namespace {

struct Bound {
    // A bound that is not present leaves that side open, as for the root and the outer edges of
    // each level.
    bool present = false;
    std::vector<std::uint8_t> entry;  // separator entry (file order)
};

struct Checker {
    IdxFile* file;
    Report report;
    IdxNodeBuffer buffer{};

    bool Fail(const std::string& what, std::int32_t page) {
        if (report.ok) {
            report.ok = false;
            report.problem = what + " (page " + std::to_string(page) + ")";
        }
        return false;
    }

    // -1, 0, 1: entry a against entry b in entry order.
    int Compare(const std::uint8_t* a, const std::uint8_t* b) {
        // The file's search bias and last-comparison results are saved and put back afterwards, so
        // checking leaves a caller's search state as it was. The comparison itself runs with bias
        // 0.
        const std::int32_t bias = file->searchBias;
        const std::int32_t lc = file->lastComparison, lk = file->lastKeyComparison;
        file->searchBias = 0;
        int c = IdxCompareEntry(file, a, b[1], b + kIdxEntryKey, IdxEntryPosition(b, IdxFileOrder(file)),
                                b[2], IdxFileKeyOrder(file));
        file->searchBias = bias;
        file->lastComparison = lc;
        file->lastKeyComparison = lk;
        return c;
    }

    bool Read(std::int32_t page) {
        // Checks against pageCount, not against the next never-used page as the page accountant
        // does.
        if (page < 0 || static_cast<std::uint32_t>(page) >= file->pageCount)
            return Fail("page outside the file", page);
        IdxStatus st = IdxReadNode(file, &buffer, page);
        IdxClearTag(&buffer);
        if (st != IDX_OK) return Fail("page unreadable: " + std::to_string(st), page);
        return true;
    }

    // Node-local checks; fills the entry offsets.
    bool CheckNode(std::int32_t page, int level, std::vector<int>* offsets) {
        const std::uint8_t* node = buffer.bytes;
        if (IdxNodeLevel(node) != level)
            return Fail("level " + std::to_string(IdxNodeLevel(node)) + " where " + std::to_string(level) +
                            " expected",
                        page);
        const int count = IdxNodeEntryCount(node);
        const int freeBytes = IdxNodeFreeBytes(node);
        if (count < 0 || count > kIdxMaxEntries) return Fail("entry count", page);
        if (freeBytes < 0 || freeBytes > kIdxEntryAreaSize) return Fail("free bytes", page);
        // Entries are packed from the end of the node header. Each takes its length byte plus that
        // many bytes, so length 9 takes 10 bytes.
        int off = kIdxNodeHeaderSize;
        offsets->clear();
        for (int i = 0; i < count; ++i) {
            if (off >= kIdxPageSize) return Fail("entries beyond the page", page);
            offsets->push_back(off);
            int size = node[off] + 1;
            if (node[off] < 6) return Fail("entry too short", page);
            if (level > 0 && IdxChildOf(file, node + off) < 0) return Fail("inner entry without child", page);
            if (level == 0 && node[off] > kIdxMaxLeafEntryLength) return Fail("leaf entry too long", page);
            off += size;
        }
        // The packed bytes must match the free count. In an empty node off stays at the header
        // size, so freeBytes must equal the whole entry area.
        if (off - kIdxNodeHeaderSize != kIdxEntryAreaSize - freeBytes)
            return Fail("free bytes do not match", page);
        for (int i = off; i < kIdxPageSize; ++i)
            if (node[i] != 0) return Fail("bytes after the last entry are not zero", page);
        return true;
    }

    struct Child {
        std::int32_t page;
        Bound low, high;
    };

    // Walks one level from `first`; checks links, order and bounds; returns the children (inner level).
    bool WalkLevel(std::int32_t first, int level, const std::vector<Child>* expected,
                   std::vector<Child>* children, std::set<std::int32_t>& seen) {
        std::int32_t page = first, left = -1;
        std::vector<std::uint8_t> previous;
        std::size_t childIndex = 0;
        for (;;) {
            // seen spans all levels of this tree, so a page reached twice anywhere in it fails.
            // The size check also bounds the walk.
            if (!seen.insert(page).second) return Fail("page visited twice (cycle)", page);
            if (seen.size() > file->pageCount) return Fail("more nodes than pages", page);
            if (!Read(page)) return false;
            ++report.pagesVisited;
            std::vector<int> offsets;
            if (!CheckNode(page, level, &offsets)) return false;
            const std::uint8_t* node = buffer.bytes;
            // The first node of a level must have a left link of -1. Every later node must link to
            // the page walked just before it.
            if (IdxNodeLeftSibling(node) != left) return Fail("left sibling link wrong", page);
            const Child* mine = nullptr;
            if (expected != nullptr) {
                if (childIndex >= expected->size() || (*expected)[childIndex].page != page)
                    return Fail("level chain differs from the parents' children", page);
                mine = &(*expected)[childIndex++];
            }
            for (std::size_t i = 0; i < offsets.size(); ++i) {
                const std::uint8_t* e = node + offsets[i];
                std::vector<std::uint8_t> entry(e, e + e[0] + 1);
                // previous carries over from the node before, so order is checked across the whole
                // level, not just within one node.
                if (!previous.empty() && Compare(entry.data(), previous.data()) <= 0)
                    return Fail("entries not ascending", page);
                if (mine != nullptr) {
                    // A child's entries must lie in (low, high]: strictly above the separator
                    // before the child and at most the separator after it.
                    if (mine->low.present && Compare(entry.data(), mine->low.entry.data()) <= 0)
                        return Fail("entry below its parent's bound", page);
                    if (mine->high.present && Compare(entry.data(), mine->high.entry.data()) > 0)
                        return Fail("entry above its parent's bound", page);
                }
                previous = entry;
                if (level == 0) {
                    report.entries[e[1]] += 1;
                    // Every leaf entry counts for its key number (byte 1). An entry whose byte 2
                    // has its low seven bits zero also counts as a record's first piece.
                    if ((e[2] & 0x7F) == 0) report.records[e[1]] += 1;
                }
            }
            const std::int32_t right = IdxNodeRightSibling(node);
            if (level > 0) {
                // Children: leftmost, then the child of each separator; a node that is not the last of
                // its level leaves its last child to the leftmost of its right sibling.
                Bound low = children->empty() ? Bound{} : children->back().high;
                if (!children->empty() && children->back().page == IdxNodeLeftmostChild(node)) {
                    // The previous node's last child is this node's leftmost: already listed.
                } else {
                    Child c{IdxNodeLeftmostChild(node), low, Bound{}};
                    children->push_back(c);
                }
                for (std::size_t i = 0; i < offsets.size(); ++i) {
                    const std::uint8_t* e = node + offsets[i];
                    Bound sep{true, std::vector<std::uint8_t>(e, e + e[0] + 1)};
                    children->back().high = sep;
                    children->push_back(Child{IdxChildOf(file, e), sep, Bound{}});
                }
            }
            if (right == -1) break;
            left = page;
            page = right;
        }
        // Children that the parents named but the chain never reached remain as unmatched expected
        // entries.
        if (expected != nullptr && childIndex != expected->size())
            return Fail("parents name children beyond the level's chain", page);
        return true;
    }

    void CheckTree(std::uint32_t tree, std::int32_t root, std::uint32_t height) {
        // Height 1 is a lone leaf root. Any height outside 1..kIdxMaxLevels is rejected before
        // anything is read.
        if (height < 1 || height > static_cast<std::uint32_t>(kIdxMaxLevels)) {
            Fail("tree " + std::to_string(tree) + " height " + std::to_string(height), root);
            return;
        }
        std::set<std::int32_t> seen;
        std::vector<Child> expected;
        expected.push_back(Child{root, Bound{}, Bound{}});
        // Each pass turns the children listed by one level into the expected chain of the next.
        // The leaf pass lists no children, so the loop ends there.
        for (int level = static_cast<int>(height) - 1; level >= 0; --level) {
            std::vector<Child> children;
            if (!WalkLevel(expected.front().page, level, &expected, &children, seen)) return;
            expected.swap(children);
        }
        // This is reached only when every level passed, so a failed tree contributes no pages.
        report.pages.insert(seen.begin(), seen.end());
    }
};

}  // namespace

Report CheckTrees(IdxFile* file) {
    Checker c{file, {}, {}};
    IdxClearTag(&c.buffer);
    // Tree 0 takes the file's own root and height and is always checked. Trees 1..kIdxTrees use
    // the per-tree tables at index t-1 and are skipped when their height is 0. Checking stops
    // after the first failure.
    c.CheckTree(0, static_cast<std::int32_t>(file->rootPage), file->height);
    for (int t = 1; t <= kIdxTrees && c.report.ok; ++t)
        if (file->treeHeights[t - 1] != 0)
            c.CheckTree(static_cast<std::uint32_t>(t), static_cast<std::int32_t>(file->treeRoots[t - 1]),
                        file->treeHeights[t - 1]);
    return c.report;
}

}  // namespace treecheck
