// Separate trees: a key number can be given a tree of its own (1..59, header tree map at 257, roots at
// 377, heights at 318), so its entries no longer share tree 0 with every other key number.
#pragma once

#include <cstdint>

#include "idx_file.h"

// IdxAssignTree (public, include/indexfile.h): maps the key number (1..59) to tree 1..59, making the
// tree's empty root leaf when it has none: 0; -2 key number or tree out of range; -1 no page, or the
// key number still holds entries in the tree it is in now (they would no longer be reachable).
// IdxDropTree: frees every page of the key number's tree (1..59); its root and height become 0 and
// every key number mapped to it goes back to tree 0. 0; -2 the key number is in tree 0; -201 root
// unreadable; -211 a page unreadable.
