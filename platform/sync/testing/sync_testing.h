// Test control of the sync library: make chosen calls fail so that a conduit's failure paths can
// be run, count calls, and see what a conduit left behind. Test-only: it works through the call
// observer the library offers (hhs::sync::SetCallObserver) and is never part of a shipped library.
#pragma once
#include <string>

#include "sync_api.h"
#include "sync_host.h"

namespace hhs::sync::testing {

using hhs::sync::SyncCall;

// The `nth` call of `call` from now on (1 = the next one) returns `error` without doing anything.
// With `nth` = 0 every such call fails. `databaseName`, when not empty, limits the fault (and
// its counting) to calls on that database (open/create by name, the others through their handle).
// Several faults may be set at once.
void FailCall(SyncCall call, int nth, long error, const std::string& databaseName = {});

// Clears every fault and every counter, and discards the session's registrations and open
// databases (hhs::sync::DiscardSession).
void ResetFaults();

// Number of calls of `call` since the last ResetFaults (failed ones included).
int CallCount(SyncCall call);

// Databases open right now.
int OpenDatabaseCount();
// Databases that unregistering had to close since the last ResetFaults (a conduit that forgot
// to close them).
int DatabasesLeftOpenAtUnregister();
// True while a conduit is registered.
bool IsRegistered();

}  // namespace hhs::sync::testing
