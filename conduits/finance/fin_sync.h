// The work of one finance synchronisation, inside the OpenConduit frame (conduits/common).
#pragma once
#include "conduit_interface.h"
#include "conduit_prefs.h"
#include "fin_target.h"

namespace finance {

// Downloads categories and classes (bit 0x20), accounts and balances (bit 0x10, or balances
// only for an upload in text or posting format), and uploads the transactions (bit 0x400).
// Returns 0, -1 or a sync manager error. The one-shot bits 0x10 and 0x20 are cleared here, only
// on the paths that finished their downloads, so a failed run keeps the user's request.
long RunFinanceSync(const SyncProperties& properties, conduit::ConduitPrefs& prefs, const char* cookie);

// Writes the 1990-byte application-info block of "MervaneTransactions"; the sync manager's result.
long WriteAppInfo(BYTE db, BYTE* block);
// The same, logging "Unable to Save Transaction Database Header (App info block)" when it fails:
// a failed write of the block is a failed run, the new accounts or balances did not reach the
// handheld.
long StoreAppInfo(BYTE db, BYTE* block);

}  // namespace finance
