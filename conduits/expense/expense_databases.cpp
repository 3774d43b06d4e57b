#include "expense_databases.h"

#include <cstring>

namespace tbconduit {

long OpenOrCreateExpenseDb(const ExpenseDatabase& db, BYTE& handle, bool* created) {
    if (created) *created = false;
    // Only a database that is not there is made: the error of one whose file could not be opened
    // (a fold that found the handheld folder full, a damaged file) is the run's, not the create's.
    if (const long opened = SyncOpenDatabase(db.name, 0, &handle, SYNC_MODE_READ_WRITE);
        opened != SYNC_ERR_NOT_FOUND)
        return opened;
    SyncCreateDbParams params{};
    params.creator = kExpenseCreator;
    params.type = db.type;
    params.flags = SYNC_DB_BACKUP;
    params.card = 0;
    params.version = 1;
    std::strncpy(params.name, db.name, sizeof params.name - 1);
    const long result = SyncCreateDatabase(&params);
    if (result != SYNC_ERR_NONE) return result;
    handle = params.handle;
    if (created) *created = true;
    return SYNC_ERR_NONE;
}

long WriteExpenseAppInfo(BYTE handle, ExpenseAppInfo& info) {
    SyncAppInfoRequest request{};
    request.bufferSize = kExpenseAppInfoSize;
    request.bytesToWrite = kExpenseAppInfoSize;
    request.buffer = info.data();
    return SyncWriteAppInfo(handle, &request);
}

long ReadExpenseAppInfo(BYTE handle, ExpenseAppInfo& info) {
    ExpenseAppInfo read{};
    SyncAppInfoRequest request{};
    request.bufferSize = kExpenseAppInfoSize;
    request.buffer = read.data();
    const long result = SyncReadAppInfo(handle, &request);
    if (result != SYNC_ERR_NONE) return result;
    // A shorter block from the handheld leaves the rest zero rather than stale.
    info = read;
    return SYNC_ERR_NONE;
}

}  // namespace tbconduit
