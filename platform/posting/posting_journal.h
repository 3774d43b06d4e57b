// The posting journal "posted.jnl" kept whole: every record in it is followed by one empty line
// (CR LF CR LF ends a record, and no record holds an empty line), so the bytes after the last such
// end are a record cut off part way by a post that failed or was killed while it wrote. A record
// holds no NUL byte, so a last record holding one is torn (a power cut lost some of its sectors
// while its post wrote) and goes the same way.
#pragma once
#include "posting_store.h"

namespace postshim {

// Removes a cut-off or torn record at the journal's end (crash-safe, hhs::CutFileAtomically) and counts
// the records it holds; a missing journal holds none. POSTSHIM_OK, POSTSHIM_DISK_FULL (no room
// for the cut) or POSTSHIM_FILE_ERROR, with the file and the cause in `failure`.
long CheckJournal(const DataFolder& data, DWORD& records, FileFailure& failure);

}  // namespace postshim
