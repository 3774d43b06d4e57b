/*
 * Accounts for every page of an open data file. AccountPages runs the tree checker and claims the
 * pages it reports, then walks the free-page list, the running transaction log and the chain of
 * kept logs, with each page claimed by the place it was found in. The first problem ends the walk:
 * a page claimed twice, outside the used range, of the wrong level or unreadable. At the end, any
 * page below the next never-used page that no place claimed is reported.
 */
#include "page_account.h"

#include <algorithm>
#include <map>
#include <vector>

#include "idx_cache.h"
#include "idx_layout.h"
#include "idx_txn_log.h"
#include "tree_checker.h"

namespace treecheck {
namespace {

constexpr std::int32_t kNone = -1;

struct Accountant {
    IdxFile* file;
    PageAccount account;
    std::map<std::int32_t, std::string> owner;  // page -> where it was found

    // Keeps only the first problem. It always returns false, so callers can return its result
    // directly.
    bool Fail(const std::string& what) {
        if (account.ok) {
            account.ok = false;
            account.problem = what;
        }
        return false;
    }

    // Pages at or past nextUnusedPage are not in use. A second claim on a page names both places,
    // and it also stops any chain that loops back on itself.
    bool Claim(std::int32_t page, const std::string& place) {
        if (page < 0 || static_cast<std::uint32_t>(page) >= file->nextUnusedPage)
            return Fail(place + " names page " + std::to_string(page) + ", not a used page");
        const auto [it, fresh] = owner.emplace(page, place);
        if (!fresh)
            return Fail("page " + std::to_string(page) + " is both in " + it->second + " and in " + place);
        return true;
    }

    bool Read(std::int32_t page, std::uint8_t* out) {
        IdxNodeBuffer buffer{};
        IdxClearTag(&buffer);
        const IdxStatus st = IdxReadNode(file, &buffer, page);
        IdxClearTag(&buffer);
        if (st != IDX_OK) return Fail("page " + std::to_string(page) + " unreadable: " + std::to_string(st));
        std::copy(buffer.bytes, buffer.bytes + kIdxPageSize, out);
        return true;
    }

    void FreeList() {
        std::uint8_t page[kIdxPageSize];
        // The free list ends at -1 (kNone), whereas log chains end at page 0.
        for (auto n = static_cast<std::int32_t>(file->freeListHead); n != kNone;
             n = IdxNodeRightSibling(page)) {
            if (!Claim(n, "the free-page list") || !Read(n, page)) return;
            if (IdxNodeLevel(page) != kIdxLevelFree)
                return void(Fail("free-list page " + std::to_string(n) + " has level " +
                                 std::to_string(IdxNodeLevel(page))));
            ++account.freePages;
        }
    }

    // One log chain from its first page; returns word 0 of the first page (the next kept log).
    std::int32_t LogChain(std::int32_t first, const std::string& place) {
        std::uint8_t page[kIdxPageSize];
        std::int32_t word0 = kNone;
        // A log chain ends at page 0. A loop in the chain is stopped by Claim's duplicate check.
        for (std::int32_t n = first; n != 0;) {
            if (!Claim(n, place)) return kNone;
            if (const IdxStatus st = IdxReadLogPage(file, n, page); st != IDX_OK)
                return Fail(place + " page " + std::to_string(n) + " unreadable: " + std::to_string(st)),
                       kNone;
            const std::int16_t level = IdxNodeLevel(page);
            if (level != (n == first ? kIdxLevelLogFirst : kIdxLevelLogFurther))
                return Fail(place + " page " + std::to_string(n) + " has level " + std::to_string(level)),
                       kNone;
            // Only the first page's leftmost-child word links to the next kept log. Further pages
            // chain through their right-sibling word.
            if (n == first) word0 = IdxNodeLeftmostChild(page);
            ++account.logPages;
            n = IdxNodeRightSibling(page);
        }
        return word0;
    }
};

}  // namespace

PageAccount AccountPages(IdxFile* file) {
    Accountant a{file, {}, {}};
    const Report trees = CheckTrees(file);
    // A tree failure is recorded, but accounting goes on. The checker lists only the pages of
    // trees it finished without fault.
    if (!trees.ok) a.Fail("tree checker: " + trees.problem);
    for (std::int32_t page : trees.pages)
        if (a.Claim(page, "a tree")) ++a.account.treePages;
    a.FreeList();
    if (file->transactionLogHead != 0xFFFFFFFFu)
        a.LogChain(static_cast<std::int32_t>(file->transactionLogHead), "the running log");
    // A head of 0xFFFFFFFF casts to -1 (kNone), which means there are no kept logs.
    std::int32_t kept = static_cast<std::int32_t>(file->keptLogHead);
    for (int i = 0; kept != kNone && a.account.ok; ++i)
        kept = a.LogChain(kept, "kept log " + std::to_string(i));
    // This runs only if every walk succeeded. Any page still unowned belongs to no tree, free list
    // or log.
    for (std::uint32_t n = 0; a.account.ok && n < file->nextUnusedPage; ++n)
        if (a.owner.count(static_cast<std::int32_t>(n)) == 0)
            a.Fail("page " + std::to_string(n) + " is in no tree, free list or log");
    return a.account;
}

}  // namespace treecheck
