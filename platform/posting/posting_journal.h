// The posting journal "posted.jnl" kept whole: every record in it is followed by one empty line
// (CR LF CR LF ends a record, and no record holds an empty line), so the bytes after the last such
// end are a record cut off part way by a post that failed or was killed while it wrote. A record
// holds no NUL byte, so a last record holding one is torn (a power cut lost some of its sectors
// while its post wrote) and goes the same way. The journal keeps its line ends as CR LF (it is
// written as text), so a record reads back as posted with each CR LF taken as LF.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "posting_store.h"

namespace postshim {

// Removes a cut-off or torn record at the journal's end (crash-safe, hhs::CutFileAtomically) and counts
// the records it holds; a missing journal holds none. POSTSHIM_OK, POSTSHIM_DISK_FULL (no room
// for the cut) or POSTSHIM_FILE_ERROR, with the file and the cause in `failure`.
long CheckJournal(const DataFolder& data, DWORD& records, FileFailure& failure);

// As CheckJournal, and `checks` receives the check (JournalRecordCheck) of each record from the
// `first` on (none when the journal holds no more than `first`).
long CheckJournal(const DataFolder& data, DWORD& records, FileFailure& failure, DWORD first,
                  std::vector<std::uint32_t>& checks);

// The check of a record as posted (its lines ending in "\n", as PostShimPostRecord takes it):
// CRC-32 of those bytes (hhs/crc32.h).
std::uint32_t JournalRecordCheck(std::string_view posted);

}  // namespace postshim
