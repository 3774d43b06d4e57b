// Which desktop transactions are the copies of a killed batch's records. The batch is posted in
// one buffering bracket, so it reached the data file whole or not at all: one of its records found
// as it was written proves that every record reached it, and a record of it no longer found was
// removed or changed on the desktop since: so for an intent that keeps the as-written checks. An
// earlier conduit's intent (no checks) could still name the records refused after the ones the
// bracket committed; one of those found nowhere may never have reached the data file.
//
// A record is found among the transactions stored after the intent's start (record ids only grow),
// the lowest id first, by the key its copy was posted under; an intent that keeps the
// as-written check of each record (kIntentFlagAsWrittenCheck) also needs that check to agree before
// the copy counts as found as it was. A copy that agrees by key alone is the record's, changed on
// the desktop since, like one not found.
#pragma once
#include <cstdint>
#include <vector>

#include "upload_intent.h"

namespace tbconduit {

// One transaction of the data file stored after the intent's start.
struct DesktopCopy {
    std::int32_t id = 0;
    std::uint32_t key = 0;    // CRC-32 of its posted key
    std::uint32_t check = 0;  // its as-written check
};

struct BatchMatch {
    bool reached = false;                 // one record of the batch was found as it was written
    std::vector<std::int32_t> asWritten;  // per record: the id of its copy found as written, or 0
};

// Matches `records` (in the batch's order) with `copies` (any order), each copy taken once.
BatchMatch MatchBatch(const std::vector<conduit::IntentRecord>& records,
                      const std::vector<DesktopCopy>& copies);

}  // namespace tbconduit
