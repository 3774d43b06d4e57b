/*
 * Helpers for the Store, Delete and ResolveRefs of the lookup record classes; Store and Delete
 * here call the base CDbObject versions by qualified name, so an override can use them without
 * calling itself again.
 */
#include "db_lookup_support.h"

#include <cstring>

#include "cl_exception.h"
#include "db_data_file.h"
#include "db_database.h"
#include "db_object_list.h"

// Throws rather than returning nullptr when the record has no data file or the data file has no
// database.
CDbDatabase* DatabaseOf(const CDbObject* object) {
    CDbDataFile* dataFile = object->GetDataFile();
    CDbDatabase* database = dataFile != nullptr ? dataFile->GetDatabase() : nullptr;
    if (database == nullptr) ThrowUserException();
    return database;
}

// An id above 0 means the record is already stored: it is rewritten and keeps its id. Otherwise
// the record is written before the object joins the list.
LONG StoreIntoList(CDbObject* object, CDbObjectList* list) {
    if (object->GetRecordId() > 0) {
        object->Update();
        return object->GetRecordId();
    }
    LONG id = object->CDbObject::Store();
    if (list != nullptr) list->AddSorted(object);
    return id;
}

void TakeOutOf(CDbObjectList* list, CDbObject* object) {
    if (list == nullptr) return;
    POSITION pos = list->Find(object);
    if (pos != nullptr) list->RemoveAt(pos);
}

void DeleteFromList(CDbObject* object, CDbObjectList* list) {
    TakeOutOf(list, object);
    object->CDbObject::Delete();
}

void StoreFirst(CDbObject* referenced) {
    if (referenced != nullptr && referenced->GetRecordId() <= 0) referenced->Store();
}

void StoreOrRewrite(CDbObject* object) {
    if (object == nullptr) return;
    if (object->GetRecordId() <= 0)
        object->Store();
    else
        object->Update();
}

void SetReference(CDbRef& ref, LONG& presence, CDbObject* object) {
    if (object != nullptr) {
        ref.Set(object);
        presence = 1;
    } else {
        ref.Reset();
        presence = 0;
    }
}

// Id 0 means no reference under every rule except ZeroDangles; with ZeroDangles, id 0 skips the
// lookup and dangles.
CDbObject* ResolveRef(CDbObject* self, CDbRef& ref, CDbObjectList* list, DbRefRule rule) {
    LONG id = ref.GetStoredId();
    if (id == 0 && rule != DbRefRule::ZeroDangles) {
        ref.Reset();
        return nullptr;
    }
    CDbObject* found = list != nullptr && id != 0 ? list->FindById(id) : nullptr;
    if (found != nullptr) {
        ref.Set(found);
        return found;
    }
    switch (rule) {
        case DbRefRule::ZeroIsNoneKeepId:
            break;  // the member keeps the stored id, without an object
        case DbRefRule::MissingIsNone:
            ref.Reset();
            break;
        default:
            // ZeroIsNone and ZeroDangles end here: the database is flagged and the record is
            // marked with 1.
            DatabaseOf(self)->SetDanglingReference();
            self->SetMark(1);
            break;
    }
    return nullptr;
}

void JoinChildList(CDbObject* child, CDbObject* parent, DbChildList which) {
    CDbObjectList* list = ChildListOf(parent, which);
    if (list == nullptr) ThrowUserException();
    list->AddSorted(child);
}

// strcmp may return a value of any size; it is narrowed to -1, 0 or 1.
int CompareTextOrder(const char* a, const char* b) {
    int result = std::strcmp(a, b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}
