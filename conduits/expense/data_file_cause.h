// What the open of the desktop data file met: why it could not be opened (the line logged before the
// connection line, so the user learns what to do: close the desktop program, restore the file, free
// it from another program, open its folder for writing) instead of a guess, and whether the
// expense library rolled back an update that did not finish before it opened the file.
#pragma once
#include "win_types.h"

namespace tbconduit {

enum class DataFileCause {
    kDesktopRunning,     // the desktop program's window was found; the file was not tried
    kMissing,            // nothing is there
    kLocked,             // another program holds the file, or it cannot be opened for writing
    kInterrupted,        // an update did not finish and the file could not be rolled back
    kFolderNotWritable,  // a sound file whose folder takes no new file: no journal can be made
    kDiskFull,           // the disk of the file has no room, not even for the journal of the open
    kDamaged,            // it opens but the expense library refused it
    kFileCallFailed,     // a read or write of it failed in the library (an I/O error)
};

// The cause for a data file the expense library refused to open (the desktop program not running);
// `libraryFailure` is the last error the library left (the cause of its first failed file call).
DataFileCause FindDataFileCause(const char* path, DWORD libraryFailure);

// Logs the cause line (code 22) for the data file at `path`; `libraryFailure` as above.
void LogDataFileCause(DataFileCause cause, const char* path, DWORD libraryFailure);

// True when the data file at `path` holds the in-update marker: an update did not finish. Asked
// before the open, since an open that succeeds has rolled such a file back from its journal.
bool DataFileMarkedInUpdate(const char* path);

// Logs (code 22) that the changes of an update that did not finish were undone when the file was
// opened.
void LogDataFileRolledBack(const char* path);

// For a data file the expense library closed after a failure inside a call: logs (code 8) the file
// and `cause`, the Windows error of the first file call that failed in the library (ERROR_SUCCESS
// when none did; the disk is then asked whether it is full, so the user learns what to do).
void LogDataFileLost(const char* path, DWORD cause);

// Logs (code 8) that the expense library could not close the data file at `path` (its last flush
// failed), with `cause` as for LogDataFileLost.
void LogDataFileNotClosed(const char* path, DWORD cause);

}  // namespace tbconduit
