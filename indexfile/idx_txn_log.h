// Transaction log pages and their steps: the bytes on disk, and reading, writing and appending them.
//
// A transaction log is a chain of pages of the data file. Values are in the file's byte order; in
// memory the first 18 bytes are held like a node header (machine order, idx_layout.h), so log pages
// pass the same conversions as nodes.
//
// Log page:
//  offset width  content
//  0      u32    first page: the header's log head when the log was made (-1); once the log is
//                kept (ended with how 3), the previous head of the kept-log list. Later pages: 0
//  4      u32    next log page (0 none)
//  8      u32    user slot of the owner (-1 for an exclusive open)
//  12     i16    level: -2 first page of a log, -3 further pages
//  14     i16    number of steps
//  16     i16    free bytes of the step area (1006 when empty)
//  18     1006   steps, back to back
//
// Step:
//  offset width  content
//  0      u32    change counter at the transaction's begin
//  4      u16    sequence number, 1 for the first step of a transaction
//  6      u32    change counter when the step was logged
//  10     u8     kind (IdxStepKind)
//  11     u8     data length L
//  12     L      data: the whole entry (kinds 1, 2), the u32 page number (kind 6), nothing (3, 4, 5)
#pragma once

#include <cstdint>

#include "idx_file.h"

enum IdxStepKind : std::uint8_t {
    kIdxStepEntryInserted = 1,
    kIdxStepEntryRemoved = 2,
    kIdxStepTransactionEnded = 3,
    kIdxStepBracketBegan = 4,
    kIdxStepBracketEnded = 5,
    kIdxStepPageWritten = 6,
};

constexpr int kIdxStepHeaderSize = 12;
constexpr int kIdxLogNextOffset = 4;
constexpr int kIdxLogOwnerOffset = 8;

struct IdxStep {
    std::uint32_t beginCounter;
    std::uint16_t sequence;
    std::uint32_t counter;
    std::uint8_t kind;
    std::uint8_t length;
    const std::uint8_t* data;  // inside the page it was decoded from
};

// Decodes the step at byte `offset` of the step area (page in memory): its size, or -1 when it
// runs past the bytes the page's free count leaves for steps.
int IdxDecodeStep(const std::uint8_t* page, int offset, std::uint8_t order, IdxStep* step);
// Encodes a step into out (12 + length bytes); returns its size.
int IdxEncodeStep(std::uint8_t* out, const IdxStep& step, std::uint8_t order);
// Offsets (in the step area) of every step of the page, at most 143: the count, or -1 when the
// steps do not lie inside the step area or do not match the page's step count.
int IdxStepOffsets(const std::uint8_t* page, std::uint8_t order, int offsets[]);

// Makes an empty log page in memory (level -2 first, -3 further).
void IdxInitLogPage(std::uint8_t* page, std::int16_t level, std::uint32_t word0, std::uint32_t owner);
// Reads log page n into out (1024 bytes, header in machine order): a cached copy when the cache
// holds one, else the file. -30 when the page is not a log page or its steps are damaged.
IdxStatus IdxReadLogPage(IdxFile* file, std::int32_t n, std::uint8_t* out);
// Writes log page n straight to the file (its old image kept for the undo of a running change and
// for the page journal); the cache keeps no copy.
IdxStatus IdxWriteLogPage(IdxFile* file, std::int32_t n, const std::uint8_t* page);
// Writes any page straight to the file the same way (freed and cleared log pages).
IdxStatus IdxWritePageStraight(IdxFile* file, std::int32_t n, const std::uint8_t* page);

// Appends a step to the current log page (a new page is linked when it is full): nothing without a
// current log page; else 0 or the failure. `data` starts with its length byte.
IdxStatus IdxLogStep(IdxFile* file, int kind, const std::uint8_t* data);
// Takes a page for a log: the free-page list first (read without the cache and the node buffers,
// since a step may be logged in the middle of a split), else a reserved page. -1 when none.
std::int32_t IdxTakeLogPage(IdxFile* file);
