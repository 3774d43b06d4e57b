// The three passes of an expense synchronisation and the desktop caches they share. The driver
// (expense_sync.cpp) runs them in order; each returns TRUE on success and tells whether it wrote
// handheld records.
#pragma once
#include <string>

#include "conduit_interface.h"
#include "conduit_prefs.h"
#include "win_types.h"

namespace tbconduit {

// Lists (lists pass): caches of the desktop lists, loaded before the pass.
void FreeSyncCaches();
void LoadDesktopLists(const SyncProperties& properties, const conduit::ConduitPrefs& prefs, BYTE connected);
BOOL ReconcileLists(const SyncProperties& properties, const conduit::ConduitPrefs& prefs, BYTE connected,
                    BYTE listDb, BYTE& wrote);

// Envelopes: the envelope cache and its record-id map, loaded before the transaction capture.
void ClearEnvelopeCache();
void LoadDesktopEnvelopes(const SyncProperties& properties, const conduit::ConduitPrefs& prefs,
                          BYTE connected);
BOOL ReconcileEnvelopes(const SyncProperties& properties, const conduit::ConduitPrefs& prefs, BYTE connected,
                        BYTE envelopeDb, BYTE& wrote);

// Transactions: the captured handheld transactions of this run.
void ClearCapturedTransactions();
BOOL PrepareHandheldTransactions(const SyncProperties& properties, const conduit::ConduitPrefs& prefs,
                                 BYTE connected, BYTE transactionDb);
BOOL UploadExpenseTransactions(const SyncProperties& properties, const conduit::ConduitPrefs& prefs,
                               BYTE connected, BYTE transactionDb, BYTE& wrote);
// Deletes from the handheld every captured transaction of the envelope record `envelopeId` (named
// `envelope` in `folder` in the line of a failure), as the envelope pass does before it deletes the
// envelope: the other way round, a step that failed between the two would leave the transactions
// on the handheld with no envelope that could take them away again. False (logged) when one could
// not be deleted: the envelope then stays for the next synchronization, which deletes the rest.
bool DeleteEnvelopeTransactions(DWORD envelopeId, const std::string& envelope, const std::string& folder,
                                BYTE& wrote);
// Settles the upload intent an earlier synchronisation left (the data file open): the records of
// its batch whose transactions reached the data file are marked posted, the others stay unposted,
// and the intent goes. False (logged) when it could not be settled: this run then posts nothing.
bool ResolveUploadIntent(const SyncProperties& properties, const char* dataFile);

}  // namespace tbconduit
