// The downloads of the finance conduit: categories and classes into "MervaneCategories", and
// accounts with their balances into the application-info block of "MervaneTransactions". Both
// read the import source (a QIF file, or the texts a posting session extracted) line by line.
#pragma once
#include "category_table.h"
#include "conduit_interface.h"
#include "conduit_prefs.h"

namespace finance {

constexpr const char* kTransactionDbName = "MervaneTransactions";
constexpr const char* kCategoryDbName = "MervaneCategories";
constexpr std::size_t kMaxCategoryName = 67;

BOOL DownloadCategories(const SyncProperties& properties, conduit::ConduitPrefs& prefs, BYTE categoryDb,
                        BYTE* block, const char* cookie);

// Full mode adds new desktop accounts, removes handheld accounts the desktop no longer has and
// moves their transactions to "Unfiled" (FALSE, logged, when that move fails); balances-only mode
// updates the matching accounts only.
// `downloaded`, when given, receives the indexes (bit i = index i) of the handheld accounts whose
// entries got the desktop's values.
BOOL DownloadAccounts(const SyncProperties& properties, conduit::ConduitPrefs& prefs, BYTE* block,
                      BYTE transactionDb, CCategoryMgr& categories, const char* cookie, bool balancesOnly,
                      unsigned* downloaded = nullptr);

// Moves every transaction whose account is not in `survivingMask` (bit i = account index i) to
// category 0. Every record is examined once. False, logged naming the handheld file and the cause,
// at the first record that cannot be read or written: the caller must not store the block then.
bool ScanHandheldAccounts(BYTE transactionDb, unsigned survivingMask);

}  // namespace finance
