// The parts of CDbObjectList that keep opening a file linear: the index by record id used while
// references are resolved, and AddSorted from the tail while the lists are linked.
#include "db_object_list.h"

BOOL CDbObjectList::s_linkingInOrder = FALSE;

void CDbObjectList::IndexById(BOOL on) {
    if (!on) {
        m_idIndex.reset();
        return;
    }
    auto index = std::make_unique<std::unordered_map<LONG, CDbObject*>>();
    index->reserve(static_cast<std::size_t>(GetCount()));
    // The first element with an id wins, as in the walk of FindById.
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        CDbObject* element = GetNext(pos);
        index->emplace(element->GetRecordId(), element);
    }
    m_idIndex = std::move(index);
}

void CDbObjectList::AddSortedFromTail(CDbObject* object) {
    // In a list in order, the object (were it here) and every element it does not sort after lie
    // at the tail: walk back over them, then insert after the last element it sorts after.
    POSITION pos = GetTailPosition();
    while (pos != nullptr) {
        POSITION here = pos;
        CDbObject* element = GetPrev(pos);
        if (element == object) return;
        if (object->Compare(element, m_sortMode) > 0) {
            InsertAfter(here, object);
            return;
        }
    }
    AddHead(object);
}
