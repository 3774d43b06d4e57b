// The expense synchronisation: the work and clean-up of OpenConduit inside the common frame, the
// desktop guard and the connection to the desktop data file.
#pragma once
#include "conduit_frame.h"

namespace tbconduit {

// TRUE when a top-level window of class "TBXFRAME" (the desktop expense program) is open.
BOOL IsExpenseAppRunning();

// The last-write time of the data file, through the file layer; 0 when it cannot be opened.
FILETIME GetDataFileTime(const char* path);

// The frame hooks of OpenConduit for one run.
conduit::ConduitFrameHooks ExpenseSyncHooks();

}  // namespace tbconduit
