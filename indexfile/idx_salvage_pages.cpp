#include "idx_salvage_pages.h"

#include "idx_byteorder.h"

void IdxSalvagePages::Name(std::int32_t page, std::uint8_t as) {
    if (page >= 0) named_[page] |= as;
}

void IdxSalvagePages::TakeHeader(const IdxHeader& header) {
    header_ = true;
    nextUnused_ = header.nextUnusedPage;
    for (int tree = 0; tree <= kIdxTrees; ++tree) {
        const std::uint32_t root = tree == 0 ? header.rootPage : header.treeRoots[tree - 1];
        const std::uint32_t height = tree == 0 ? header.height : header.treeHeights[tree - 1];
        if (tree > 0 && root == 0) continue;
        ++trees_;
        if (height >= 1 && height <= static_cast<std::uint32_t>(kIdxMaxLevels))
            Name(static_cast<std::int32_t>(root), height == 1 ? kNamedLeaf : kNamedInner);
    }
}

bool IdxSalvagePages::Note(IdxFile* source, std::int32_t page, const std::uint8_t* node, bool trusted) {
    const int level = IdxNodeLevel(node);
    const int count = IdxNodeEntryCount(node);
    bool destroyed = level < kIdxLevelLogFurther || level >= kIdxMaxLevels;
    // An empty leaf has its whole entry area free; zero bytes (or any other free count) are no leaf.
    if (level == 0 && count == 0 && IdxNodeFreeBytes(node) != kIdxEntryAreaSize) destroyed = true;
    if (destroyed) {
        bool blank = true;
        for (int i = 0; i < kIdxPageSize && blank; ++i) blank = node[i] == 0;
        destroyed_.push_back({page, blank});
        return true;
    }
    if (!trusted) return false;
    if (level == 0) {
        Name(IdxNodeRightSibling(node), kNamedLeaf);
        Name(IdxNodeLeftSibling(node), kNamedLeaf);
        if (IdxNodeLeftSibling(node) == kIdxNoPage) ++chains_;
    } else if (level > 0) {
        const std::uint8_t below = level == 1 ? kNamedLeaf : kNamedInner;
        Name(IdxNodeLeftmostChild(node), below);
        int offset = kIdxNodeHeaderSize;
        for (int i = 0; i < count; ++i) {
            // An entry is read only once it is known to lie in the page; the rest cannot be trusted.
            const int size = IdxEntrySizeWithin(node, offset, kIdxPageSize);
            if (size < kIdxEntryFixedSize + 4) break;
            Name(IdxEntryChildPage(node + offset, IdxFileOrder(source)), below);
            offset += size;
        }
        Name(IdxNodeRightSibling(node), kNamedInner);
        Name(IdxNodeLeftSibling(node), kNamedInner);
    }
    return false;
}

IdxSalvagePages::Tally IdxSalvagePages::Count() const {
    Tally tally{};
    std::uint32_t unnamed = 0;
    for (const Destroyed& d : destroyed_) {
        const auto found = named_.find(d.page);
        const std::uint8_t as = found == named_.end() ? 0 : found->second;
        if ((as & kNamedLeaf) != 0) {
            ++tally.leaves;
        } else if (as != 0) {
            ++tally.inner;
        } else if (d.blank && (!header_ || static_cast<std::uint32_t>(d.page) >= nextUnused_)) {
            // A reserved page: zero bytes past the pages ever used (or nothing tells where they end).
        } else {
            ++unnamed;
        }
    }
    // A leaf nothing names is a whole chain of destroyed leaves: some tree then misses its chain.
    if (tally.leaves == 0 && chains_ >= trees_)
        tally.inner += unnamed;
    else
        tally.undecided += unnamed;
    return tally;
}
