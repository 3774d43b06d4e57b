/*
 * For each leaf entry, Note records whether it keeps the order of the entries around it on its
 * page. For leaves in use, it also remembers in held_ which page first held each place and the
 * digest of that entry. The map lasts across calls, so every later entry of the same place is
 * compared with that first one: identical bytes on another page count that page as copied, and
 * anything else counts a contested place and one more rival.
 */
#include "idx_salvage_leaves.h"

#include "idx_layout.h"
#include "idx_maintenance.h"

namespace {

// FNV-1a over an entry's bytes: two entries of one place are told apart by it.
std::uint64_t Digest(const std::uint8_t* bytes, int size) {
    std::uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

bool SamePlace(IdxFile* file, const IdxOrderedEntry& a, const IdxOrderedEntry& b) {
    // Places match on record order and the tag's low seven bits; the tag's top bit does not count.
    return IdxOrderCompareRecord(file, a, b) == 0 && (a.tag & 0x7F) == (b.tag & 0x7F);
}

}  // namespace

void IdxSalvageLeaves::Note(IdxFile* source, std::int32_t page, const std::uint8_t* node, bool used,
                            std::vector<bool>* fits) {
    const int count = IdxNodeEntryCount(node);
    std::vector<IdxOrderedEntry> entries(static_cast<std::size_t>(count));
    std::vector<const std::uint8_t*> at(static_cast<std::size_t>(count));
    // All flags start false, so when an entry cannot be read, the rest stay false and nothing is
    // recorded for the page.
    fits->assign(static_cast<std::size_t>(count), false);
    int offset = kIdxNodeHeaderSize;
    for (int i = 0; i < count; ++i) {
        at[i] = node + offset;
        if (!IdxOrderTake(source, at[i], &entries[i])) return;  // the leaf check keeps this from happening
        offset += IdxEntrySize(at[i]);
    }
    for (int i = 0; i < count; ++i) {
        // Neighbours of the same place are skipped: for entries A, B1, B2, C with B1 and B2
        // sharing a place, B2 is checked against A and C.
        int before = i - 1, after = i + 1;
        while (before >= 0 && SamePlace(source, entries[before], entries[i])) --before;
        while (after < count && SamePlace(source, entries[after], entries[i])) ++after;
        (*fits)[i] = (before < 0 || IdxCheckEntryOrder(source, entries[before], entries[i])) &&
                     (after >= count || IdxCheckEntryOrder(source, entries[i], entries[after]));
        if (!used) continue;
        const IdxOrderedEntry& e = entries[i];
        const Place place{e.keyNumber, std::string(e.key, e.key + e.keySize), e.position, e.tag & 0x7F};
        const std::uint64_t digest = Digest(at[i], IdxEntrySize(at[i]));
        const auto [held, fresh] = held_.emplace(place, Holder{page, digest});
        if (fresh) continue;
        // Only equal bytes on a different page mark a copy; different bytes, or equal bytes from
        // the same page, count as a rival.
        if (held->second.digest == digest && held->second.page != page) {
            copied_.insert(page);
        } else {
            contested_.insert(place);
            ++rivals_;
        }
    }
}
