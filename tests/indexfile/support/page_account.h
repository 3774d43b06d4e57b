// Where every page of a data file belongs: the trees, the free-page list, the running transaction log
// and the kept logs. A sound file puts each page below the next never-used page in exactly one of them.
#pragma once

#include <cstdint>
#include <string>

#include "idx_file.h"

namespace treecheck {

struct PageAccount {
    bool ok = true;
    std::string problem;  // the first page found in no place or in two
    std::uint32_t treePages = 0, freePages = 0, logPages = 0;
};

// Runs the tree checker, walks the free-page list and every log chain, and accounts for each page.
PageAccount AccountPages(IdxFile* file);

}  // namespace treecheck
