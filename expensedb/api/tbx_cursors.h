// The process-wide walks of the exported functions: one cursor per walkable family, and the
// selections three families keep beside theirs. Closing or replacing the database clears them all,
// so a walk never continues into a database that is gone.
#pragma once
#include "cl_ptr_list.h"

class CDbObject;

namespace tbx {

struct Cursors {
    POSITION folders = nullptr;
    POSITION cities = nullptr;
    POSITION merchants = nullptr;
    POSITION currencies = nullptr;
    POSITION reasons = nullptr;
    POSITION purposes = nullptr;
    POSITION guests = nullptr;
    POSITION billTos = nullptr;
    POSITION vehicleIds = nullptr;
    POSITION payMethods = nullptr;
    POSITION expenseTypes = nullptr;
    // The transaction last added, walked or found by id: callers add or walk a transaction and then
    // its lines and attendees by its id, and a search of the whole transaction list for each would
    // make filling or reading a file quadratic. Cleared wherever a transaction can go (as
    // `splitTransaction` is).
    CDbObject* lastTransaction = nullptr;
    // Itemized lines of the selected transaction; the line returned last.
    POSITION splits = nullptr;
    CDbObject* splitTransaction = nullptr;
    CDbObject* lastSplit = nullptr;
    // Envelope links of the selected folder; the folder is shared with the transaction walk.
    POSITION envelopes = nullptr;
    CDbObject* iterFolder = nullptr;
    // Transactions of the selected envelope link.
    POSITION transactions = nullptr;
    CDbObject* iterEnvelope = nullptr;
    // Walks that answered their no-database value since the database went away (see FramedNext).
    bool noDatabaseAnswered[6] = {};
};

Cursors& GetCursors();
void ClearCursors();

}  // namespace tbx
