// Shared steps of the sync calls: entry checks and the write-through of a change.
#pragma once
#include <mutex>

#include "handheld_folder.h"
#include "sync_state.h"

namespace hhs::sync::detail {

// Entry of a call on an open database: counts the call, applies an injected fault, checks the
// registration and the handle. On success `db` points at the open database.
inline long EnterHandleCall(State& s, testing::SyncCall call, BYTE handle, OpenDatabase*& db) {
    if (long fault = TakeFault(s, call, NameOf(s, handle))) return fault;
    if (s.registrations.empty()) return SYNC_ERR_NOT_REGISTERED;
    db = Find(s, handle);
    return db ? 0 : SYNC_ERR_BAD_HANDLE;
}

// Applies `mutate` to a copy of the database, writes the copy to its file and only then makes it
// the open state, so memory and file never disagree. `mutate` returns 0 or an error.
template <typename Mutate>
long ChangeDatabase(OpenDatabase& open, Mutate&& mutate) {
    if (!(open.mode & SYNC_MODE_WRITE)) return SYNC_ERR_READ_ONLY;
    pdb::Database next = open.db;
    if (long r = mutate(next)) return r;
    next.modificationNumber += 1;
    next.modificationTime = pdb::HandheldSecondsNow();
    if (long r = StoreDatabase(open.path, next)) return r;
    open.db = std::move(next);
    return 0;
}

// Index (among records not marked deleted) of record `position`.
inline WORD LiveIndexOf(const pdb::Database& db, std::size_t position) {
    std::size_t index = 0;
    for (std::size_t i = 0; i < position; ++i) index += !(db.records[i].attributes & SYNC_REC_DELETED);
    return static_cast<WORD>(index);
}

}  // namespace hhs::sync::detail
