// A small structural checker for the engine's tests (not the engine's own verification): walks every
// tree of an open data file level by level through the page cache and checks
//  - levels count down from the root (height - 1) to the leaves (0);
//  - each level's sibling chain: left links match, no page twice, every page inside the page count;
//  - the children of each inner level, in order, are exactly the next level's chain;
//  - node counts 0..143, free bytes = 1006 minus the entries' bytes, zero bytes after the entries;
//  - entries strictly ascending along every level, and every child's entries within the bounds its
//    parent's separators give it.
// It also counts the leaf entries and records (first pieces) of every key number.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "idx_file.h"

namespace treecheck {

struct Report {
    bool ok = true;
    std::string problem;                   // the first problem found
    std::map<int, std::uint64_t> entries;  // key number -> leaf entries
    std::map<int, std::uint64_t> records;  // key number -> first pieces
    std::uint32_t pagesVisited = 0;
    std::set<std::int32_t> pages;  // every node of every tree
};

// Checks every tree of the open file. Leaves the cursors and the search buffer alone.
Report CheckTrees(IdxFile* file);

}  // namespace treecheck
