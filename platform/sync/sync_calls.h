// Shared steps of the sync calls: entry checks and changes to an open database.
#pragma once
#include <mutex>

#include "handheld_folder.h"
#include "sync_change_log.h"
#include "sync_state.h"

namespace hhs::sync::detail {

// Entry of a call on an open database: shows the call to the observer, checks the registration
// and the handle. On success `db` points at the open database.
inline long EnterHandleCall(State& s, SyncCall call, BYTE handle, OpenDatabase*& db) {
    if (long refused = ObserveCall(s, call, NameOf(s, handle))) return refused;
    if (s.registrations.empty()) return SYNC_ERR_NOT_REGISTERED;
    db = Find(s, handle);
    return db ? 0 : SYNC_ERR_BAD_HANDLE;
}

// Makes `change` to the open database: durable in its change log when the call returns, in the
// file when the database is next stored whole.
inline long ChangeDatabase(OpenDatabase& open, const pdb::Change& change) {
    if (!(open.mode & SYNC_MODE_WRITE)) return SYNC_ERR_READ_ONLY;
    return RecordChange(open, change);
}

// Applies `mutate` to a copy, writes the copy to the file at once and only then makes it the
// open state: the steps after which the handheld copy must be on disk (reset of the sync flags,
// purge). On failure memory and file stay as they were.
template <typename Mutate>
long ChangeAndStoreDatabase(OpenDatabase& open, Mutate&& mutate) {
    if (!(open.mode & SYNC_MODE_WRITE)) return SYNC_ERR_READ_ONLY;
    pdb::Database next = open.db;
    if (long r = mutate(next)) return r;
    return StoreVersion(open, std::move(next));
}

}  // namespace hhs::sync::detail
