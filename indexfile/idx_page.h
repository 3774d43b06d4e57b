// Single pages of a data file: reading and writing them, and page allocation (allocate, free,
// reserve). Node pages in memory keep their header in machine order (idx_layout.h); these functions
// move raw pages whose header is in file order.
#pragma once

#include <cstdint>

#include "idx_file.h"
#include "idx_typed_record.h"

// Reads page n (1024 bytes, file order) into buffer: 0; -43 n < 0 (file untouched); -4 seek;
// -1/-9 read failed or short. Result also in IdxLastStatus.
IdxStatus IdxReadPage(IdxFile* file, std::uint8_t* buffer, std::int32_t n);
// Writes page n from a buffer in file order: -43 n < 0; else the in-update marker step
// (IdxMarkerStep), then seek and write 1024 bytes (-4 seek, -8 write). While a transaction is
// active, the page number of every page written that is not a log page (level -2 or -3) is then
// logged (IdxTxnLogPage). Result also in IdxLastStatus.
IdxStatus IdxWritePage(IdxFile* file, const std::uint8_t* buffer, std::int32_t n);

// Allocates a page: the head of the free-page list when there is one, else the next never-used page
// (that field then incremented). Returns the page number or -1 (no page; the list and counters are
// then unchanged). A free-list head is read into the split buffer (through the cache) to learn the
// next free page; it is only taken when it lies inside the page count and the page read is really a
// free page (level -1) whose successor is -1 or inside the page count; otherwise the allocation fails
// and the block's status field says -30 (damaged file). A next never-used page beyond the page count
// is refused the same way. Write modes 1 to 3 write the header at once; when that fails the
// allocation fails and the header copy goes back to its old list head and next never-used page (so
// the page is not lost), marked dirty. Other modes mark the header dirty.
std::int32_t IdxAllocPage(IdxFile* file);
// Turns the node in memory into a free page (level -1, leftmost child -1, left sibling -1, right
// sibling = the current list head) and makes page n the list head. Write modes 1 to 3 write the
// header and return its status; other modes mark it dirty and return 0. The caller writes the page.
IdxStatus IdxFreePage(IdxFile* file, std::uint8_t* node, std::int32_t n);
// Makes sure (height of the current tree + 1) reserved pages lie between the next never-used page and
// the page count, appending zero pages at the page count (each also handed to the transaction
// facility's mirror, IdxTxnReservePage). Sets the file-extended flag when pages were added; while it
// is set, with no failure, an exclusive file in write modes 1 to 3 is flushed strictly, the flag
// cleared and the header written. A height above 20, or a next never-used page beyond the page
// count, is a damaged header: -30 and nothing is written (so a damaged header never makes the loop
// write pages without end). The result goes to the secondary status and is returned.
IdxStatus IdxReservePages(IdxFile* file);
// The same with needed = (height + 1) x (number of descriptors before 'E' with a key number + 1).
IdxStatus IdxReserveForFieldKeys(IdxFile* file, const IdxFieldDesc* fields);
