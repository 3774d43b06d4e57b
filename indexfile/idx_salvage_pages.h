// What a salvage can tell of the pages it could not use. The scan shows every page it reads to a
// page map: what kind of page it is, and which pages its links name as leaves or as inner nodes (a
// sound leaf names its siblings as leaves; a sound inner node its children, as leaves below level 1,
// and its siblings; the damaged header the roots of its trees). A page that is no node of any kind
// (a level no page has, or the zero bytes of a page never written where a node should be) was a
// leaf when anything names it as one, and then the records wholly on it are lost. Named only as an
// inner node, it held no record. Named by nothing, it held none either when every tree's leaf chain
// was found whole; otherwise it may have been a leaf, and that cannot be told.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "idx_file.h"
#include "idx_layout.h"

class IdxSalvagePages {
public:
    // The damaged header's roots and next never-used page, when the header could be read.
    void TakeHeader(const IdxHeader& header);
    // A page the scan read (node header in machine order); `trusted` when its entries passed the
    // checks of its kind, so that its links may be followed. True when it is a node of no kind: a
    // page the scan must not take for an empty leaf.
    bool Note(IdxFile* source, std::int32_t page, const std::uint8_t* node, bool trusted);

    struct Tally {
        std::uint32_t leaves;     // destroyed pages named as leaves: their records are lost
        std::uint32_t inner;      // destroyed pages that held no records
        std::uint32_t undecided;  // destroyed pages nothing names, while a leaf chain is not whole
    };
    Tally Count() const;

private:
    enum : std::uint8_t { kNamedLeaf = 1, kNamedInner = 2 };
    void Name(std::int32_t page, std::uint8_t as);

    std::map<std::int32_t, std::uint8_t> named_;
    struct Destroyed {
        std::int32_t page;
        bool blank;  // all zero bytes, as a reserved page is
    };
    std::vector<Destroyed> destroyed_;
    std::uint32_t chains_ = 0;  // sound leaves without a left sibling: the starts of leaf chains
    std::uint32_t trees_ = 0;   // trees in use, by the header
    bool header_ = false;
    std::uint32_t nextUnused_ = 0;
};
