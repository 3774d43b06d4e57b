// Why the desktop data file could not be opened: the line logged after the connection line, so the
// user learns what to do (close the desktop program, restore the file, free it from another
// program) instead of a guess.
#pragma once

namespace tbconduit {

enum class DataFileCause {
    kDesktopRunning,  // the desktop program's window was found; the file was not tried
    kMissing,         // nothing is there
    kLocked,          // another program holds the file, or it cannot be opened for writing
    kInterrupted,     // an update did not finish and the file could not be rolled back
    kDamaged,         // it opens but the expense library refused it
};

// The cause for a data file the expense library refused to open (the desktop program not running).
DataFileCause FindDataFileCause(const char* path);

// Logs the cause line (code 22) for the data file at `path`.
void LogDataFileCause(DataFileCause cause, const char* path);

}  // namespace tbconduit
