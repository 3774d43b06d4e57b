#include "db_graph_support.h"

#include "cl_string.h"
#include "db_engine.h"
#include "db_object.h"
#include "db_object_list.h"
#include "db_write_scope.h"

void AddSortedFromTail(CDbObjectList* list, CDbObject* object) {
    if (list == nullptr) return;
    // Past the tail means past every element, and an element already in the list never compares
    // above the tail; AddSorted walks from the head only when the shortcut does not apply.
    if (!list->IsEmpty() && list->IsSorted() && object->Compare(list->GetTail(), list->GetSortMode()) > 0) {
        list->AddTail(object);
        return;
    }
    list->AddSorted(object);
}

bool AddOnce(CDbObjectList* list, CDbObject* object) {
    if (list == nullptr || (!list->IsEmpty() && list->GetTail() == object)) return false;
    // An element of a sorted list never compares above its tail: past the tail it is not there.
    if (!list->IsEmpty() && list->IsSorted() && object->Compare(list->GetTail(), list->GetSortMode()) > 0) {
        list->AddTail(object);
        return true;
    }
    // AddSorted leaves an element that is already in the list where it is.
    const int count = list->GetCount();
    list->AddSorted(object);
    return list->GetCount() != count;
}

bool RemoveFromList(CDbObjectList* list, CDbObject* object) {
    if (list == nullptr) return false;
    POSITION pos = list->Find(object);
    if (pos == nullptr) return false;
    list->RemoveAt(pos);
    return true;
}

void SaveEach(CDbObjectList* list, BOOL rewriteStored) {
    if (list == nullptr) return;
    for (POSITION pos = list->GetHeadPosition(); pos != nullptr;) {
        CDbObject* element = list->GetNext(pos);
        if (element->GetRecordId() <= 0)
            element->Store();
        else if (rewriteStored)
            element->Update();
    }
}

void DeleteStored(CDbObjectList* list) {
    if (list == nullptr) return;
    for (POSITION pos = list->GetHeadPosition(); pos != nullptr;) {
        CDbObject* element = list->GetNext(pos);
        if (element->GetRecordId() > 0) element->Delete();
    }
}

void DeleteOwnRecord(CDbObject* object, LONG& recordId) {
    const LONG id = recordId;
    object->CDbObject::Delete();
    CDbWriteScope::OnAbandon([&recordId, id] { recordId = id; });
}

void ForgetAll(CDbObjectList* list) {
    if (list != nullptr) list->ForgetAll();
}

void BindTexts(IdxFieldDesc* image, const DbTextField* fields, int count, int mode, DbTextScratch* scratch) {
    for (int i = 0; i < count; ++i) {
        IdxFieldDesc& entry = image[fields[i].index];
        if (mode == DB_IMAGE_UNPACK && entry.width <= kDbTextScratchWidth) {
            scratch[fields[i].index][0] = '\0';
            entry.value = scratch[fields[i].index];
        } else {
            CDbObject::BindText(entry, *fields[i].text, mode);
        }
    }
}

void TakeTexts(const DbTextField* fields, int count, const DbTextScratch* scratch) {
    for (int i = 0; i < count; ++i) *fields[i].text = scratch[fields[i].index];
}
