// Every transaction of the desktop data file, walked through the expense library: folders, their
// envelopes, the envelopes' transactions. The walks of the library share one selection, so the
// names are gathered first and each list is walked on its own.
#pragma once
#include <cstdint>
#include <functional>

#include "tbxdb2.h"

namespace tbconduit {

// The library closes the data file after any failure inside a call; every later call then gives
// its no-database value. A pass must never take the empty answers of a closed file for an empty
// desktop (it would delete handheld items), so the passes ask before each step that relies on them.
// The first time it finds the file closed after WatchDesktopFile, it logs why (LogDataFileLost with
// the cause the library left as the thread's last error), naming the file.
bool DesktopStillOpen();

// The data file DesktopStillOpen tells about; nullptr forgets it (nothing is said then).
void WatchDesktopFile(const char* path);

// Calls `visit` with the id and record of every transaction; false when the data file was closed
// on the way (after a failure inside the library), so the walk may have missed some.
bool ForEachDesktopTransaction(
    const std::function<void(std::int32_t id, const TBXTransRecord& record)>& visit);

// The highest transaction id of the data file (ids grow with every record stored), 0 when there is
// none; -1 when the walk failed.
std::int32_t LastDesktopTransactionId();

}  // namespace tbconduit
