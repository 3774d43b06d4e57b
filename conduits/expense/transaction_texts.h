// The attendee and split texts of handheld transaction records.
//
// Attendees (tag 8399): entries separated by TAB, the fields of an entry (name, second, third) by
// backslash, ended by the zero. Desktop attendee list: per entry name TAB third TAB second NUL
// (the handheld's second and third fields change places), the list ended by an empty entry.
//
// Splits (tag 8410): splits separated by TAB, their four fields (charge kind number, bill-to,
// free text, amount) by backslash, ended by the zero.
#pragma once
#include <cstddef>

#include "chunk_block.h"
#include "tbxdb2.h"

namespace tbconduit {

constexpr std::size_t kAttendeeBufferSize = 8192;
constexpr std::size_t kAttendeeFieldLength = 64;  // what the desktop keeps of each guest text

// The attendee list of the record into `out` (zero-filled first); entries that would not fit end
// the list.
void UnpackGuestList(const ChunkBlock& block, char* out, std::size_t size);

// Adds every split of tag 8410 to the transaction, each from `splitTemplate` with its own charge
// kind, bill-to, free text and amount. TRUE when all were added (or there are none).
BOOL AddHandheldSplits(std::int32_t transactionId, const ChunkBlock& block,
                       const TBXSplitRecord& splitTemplate);

}  // namespace tbconduit
