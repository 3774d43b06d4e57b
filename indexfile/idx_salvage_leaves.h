// What the sound leaves of a damaged file tell beyond their entries. Below the next never-used page
// every leaf belongs to a tree, so each place (key number, key value, record position, piece number)
// is held by one entry on one page. Two leaves in use holding the same entry mean one of them was
// written over with a copy of the other (a misdirected write): what that page held is lost. Two
// different entries in use for one place mean at least one of them is damaged. Pages past the next
// never-used page may hold older copies of leaves (an update rolled back, a page before a change):
// they repeat entries without any loss.
//
// Each entry is also told whether it fits its place on its page: it continues the entry before it
// and the entry after it continues it (entries of the same place aside), as in a sound leaf.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "idx_file.h"

class IdxSalvageLeaves {
public:
    // A leaf whose entries passed the leaf check (node header in machine order); `used` when it lies
    // below the damaged file's next never-used page, or nothing tells where that is. *fits receives,
    // per entry, whether it fits its place on the page.
    void Note(IdxFile* source, std::int32_t page, const std::uint8_t* node, bool used,
              std::vector<bool>* fits);

    // Leaves in use that hold copies of entries an earlier leaf in use holds.
    std::uint32_t CopiedPages() const { return static_cast<std::uint32_t>(copied_.size()); }
    // Places that entries of leaves in use claim with different bytes, and those further entries.
    std::uint32_t ContestedPlaces() const { return static_cast<std::uint32_t>(contested_.size()); }
    std::uint32_t RivalEntries() const { return rivals_; }

private:
    using Place = std::tuple<int, std::string, std::uint32_t, int>;
    struct Holder {
        std::int32_t page;
        std::uint64_t digest;
    };
    std::map<Place, Holder> held_;
    std::set<std::int32_t> copied_;
    std::set<Place> contested_;
    std::uint32_t rivals_ = 0;
};
