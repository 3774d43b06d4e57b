// The handheld database "MervaneTransactions" as the finance tests and benchmark build it: the
// database's header fields and an application-info block, records added by the caller.
#pragma once
#include <vector>

#include "pdb_format.h"
#include "sync_api.h"

namespace fintest {

inline hhs::pdb::Database TransactionDatabase(std::vector<std::uint8_t> appInfo) {
    hhs::pdb::Database db;
    db.name = "MervaneTransactions";
    db.type = SyncFourCC("Tran");
    db.creator = SyncFourCC("PMWK");
    db.attributes = SYNC_DB_BACKUP;
    db.version = 1;
    db.hasAppInfo = true;
    db.appInfo = std::move(appInfo);
    return db;
}

}  // namespace fintest
