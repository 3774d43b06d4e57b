// Durability of handheld changes, for the conduits. Every change to an open database (a record
// written, re-marked or marked deleted, the application-info block written, every record deleted)
// is in its change log, a side file beside the database file, when the call that made it returns:
// it survives the death of the process and is applied when the database is next opened or the
// next synchronisation begins. A database created in this synchronisation is the exception: it
// appears whole when it is first stored (at its close), never as a stub.
//
// The log reaches the operating system with each call, not the disk: a conduit that must know
// the handheld's marks survive a power loss too (before it writes a new upload intent, say) calls
// FlushChangeLogs.
#pragma once
#include <string>

#include "sync_api.h"

namespace hhs::sync {

// Forces the change log of every open database (and its folder entry) to stable storage.
// 0, or SYNC_ERR_DISK_FULL or SYNC_ERR_FILE_IO when one of them could not be flushed.
HHS_SYNC_API long FlushChangeLogs();

// A call that fails with SYNC_ERR_DISK_FULL (a change, a store of a database, the fold of a change
// log at an open) notes which handheld file it could not write: the name of that file in the
// handheld folder ("MemoDB.pdb", or its change log ".MemoDB.pdb.changes"), and the note is
// forgotten. Empty when no such call failed since the last TakeFullHandheldFile, or the one that
// did wrote no one file (the flush of the folder's entries).
HHS_SYNC_API std::string TakeFullHandheldFile();

// The same for a write that failed for any cause (SYNC_ERR_FILE_IO as well): the file's name and,
// in `error`, the file system's error (0 when no write failed since the last take); the note (and
// that of TakeFullHandheldFile) is forgotten.
HHS_SYNC_API std::string TakeFailedHandheldFile(DWORD* error);

}  // namespace hhs::sync
