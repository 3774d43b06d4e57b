// Bodies of exports that other exports call, and small helpers the families share. They run
// inside the caller's frame: what they raise reaches that frame.
#pragma once
#include <cstdint>
#include <string>

#include "cl_ptr_list.h"
#include "db_object_list.h"
#include "db_date.h"
#include "win_types.h"

class CDbDatabase;
class CDbFilePrefs;
class CDbFolder;
class CDbObject;
class CDbTrans;

namespace tbx {

// Finds an active city of that name (blanks and letter case ignored) or adds one; its record id.
std::int32_t AddCityBody(CDbDatabase& database, const char* name);
// Finds the quick-fill text of the kind (15 purpose, 21 reason, 23 vehicle id) or adds one.
std::int32_t AddQuickFillBody(CDbDatabase& database, WORD kind, const char* text);

// Runs `store` for a new object that `list` is to take over; when it fails and the list has not
// taken the object, the object is freed before the failure goes on (the frame then ends the
// database).
template <class Store>
void StoreOwned(CDbObject* object, CDbObjectList* list, Store&& store) {
    try {
        store();
    } catch (...) {
        if (!list->Find(object)) delete object;
        throw;
    }
}

// The file preferences record; nullptr in a file without one.
CDbFilePrefs* FilePrefsOf(CDbDatabase& database);

// Before `object` leaves `list`, moves a walk standing on it to the next entry, so the walk goes
// on with what follows instead of a node that is gone.
void StepWalkPast(POSITION& cursor, CDbObjectList* list, CDbObject* object);

// The bill-to party of that full name among the active top-level parties, or a new top-level party
// named by the whole text; its record id.
std::int32_t AddBillToBody(CDbDatabase& database, const char* fullName);
// The chain of parties of a ':'-joined full name, found or made level by level with the second
// texts of `detailPath`; the record id of the last level.
std::int32_t AddBillToChainBody(CDbDatabase& database, const std::string& fullName,
                                const std::string& detailPath);
// The folder of that name (letter case ignored, no trimming); nullptr when none.
CDbFolder* FindFolder(CDbDatabase& database, const char* name);

// The transaction of that record id; nullptr when none.
CDbTrans* FindTransaction(CDbDatabase& database, std::int32_t id);

// A packed date as one signed number that grows with the date (no date gives 0).
std::int32_t PackedDateValue(const DbPackedDate& date);

}  // namespace tbx
