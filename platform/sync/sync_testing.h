// Test control of the sync library: make chosen calls fail so that a conduit's failure paths can
// be run, count calls, and see what a conduit left behind.
#pragma once
#include <string>

#include "atomic_file.h"
#include "sync_api.h"

namespace hhs::sync::testing {

// The calls that can be made to fail or counted.
enum class SyncCall {
    kRegister,
    kUnregister,
    kOpen,
    kCreate,
    kClose,
    kReadDatabaseList,
    kResetSyncFlags,
    kWriteRecord,
    kReadRecordById,
    kReadRecordByIndex,
    kReadNextRecord,
    kReadAppInfo,
    kWriteAppInfo,
    kPurgeDeleted,
    kDeleteAll,
    kRecordCount,
    kCardInfo,
    kCount_  // number of kinds, not a call
};

// The `nth` call of `call` from now on (1 = the next one) returns `error` without doing anything.
// With `nth` = 0 every such call fails. `databaseName`, when not empty, limits the fault (and
// its counting) to calls on that database (open/create by name, the others through their handle).
// Several faults may be set at once.
HHS_SYNC_API void FailCall(SyncCall call, int nth, long error, const std::string& databaseName = {});

// Clears every fault and every counter.
HHS_SYNC_API void ResetFaults();

// Number of calls of `call` since the last ResetFaults (failed ones included).
HHS_SYNC_API int CallCount(SyncCall call);

// Makes the library's own database file writes fail at `step` (kNone ends it), to show that a
// failed write leaves the database as it was in memory and on disk.
HHS_SYNC_API void FailFileWrites(hhs::AtomicWriteStep step);

// Databases open right now.
HHS_SYNC_API int OpenDatabaseCount();
// Databases that unregistering had to close since the last ResetFaults (a conduit that forgot
// to close them).
HHS_SYNC_API int DatabasesLeftOpenAtUnregister();
// True while a conduit is registered.
HHS_SYNC_API bool IsRegistered();

}  // namespace hhs::sync::testing
