// The change logs of the open databases as files (format in change_log.h): appended per change,
// replayed and folded into the database file at the next open or the next BeginSync, removed when
// the database is stored whole.
#pragma once
#include <string>

#include "change_log.h"
#include "sync_state.h"

namespace hhs::sync::detail {

// "<folder>/.<database file name>.changes"
std::string ChangeLogPath(const std::string& databasePath);

// The sync result of a file call on `path` that failed with `error`: SYNC_ERR_DISK_FULL for a full
// disk, with `path` kept for TakeFullHandheldFile (empty when the call wrote no one file), else
// SYNC_ERR_FILE_IO.
long FailureOf(DWORD error, const std::string& path);

// Appends `change` to the open database's log (a stored database only; see sync_durability.h),
// then applies it in memory. On failure the database is as before the call.
long RecordChange(OpenDatabase& open, pdb::Change change);

// Appends to the open database's log (when it has one) that it is being folded into the file
// version `next` (the database as that write stores it), just before that write.
void NoteLogStored(OpenDatabase& open, const pdb::Database& next);

// Closes and removes the open database's log: its changes are in the file now.
void DropChangeLog(OpenDatabase& open);

// Replays the log of the database file `path` on `db` (that file's content; see change_log.h)
// and, when changes applied, stores the result; then removes the log. Changes not applied are
// said in one HotSync log line (code 8) naming the database, the reasons and how many.
// 0, or the error of reading the log or storing the database (file and log are then unchanged).
long RecoverChangeLog(const std::string& path, pdb::Database& db);

// RecoverChangeLog for every log in `folder` but those of databases open in this process; a log
// whose database file is gone is removed, with its line.
void RecoverChangeLogs(State& s, const std::string& folder);

}  // namespace hhs::sync::detail
