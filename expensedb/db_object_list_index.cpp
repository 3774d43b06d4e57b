// The parts of CDbObjectList that keep its operations from walking the list: the index by record
// id used while a file's references are resolved, AddSorted from the tail while its lists are
// linked, and the list index (db_list_index.h) with the primitives that keep it up to date.
#include <algorithm>

#include "db_list_index.h"
#include "db_object_list.h"

BOOL CDbObjectList::s_linkingInOrder = FALSE;

void CDbObjectList::IndexById(BOOL on) {
    if (!on) {
        m_idIndex.reset();
        return;
    }
    auto index = std::make_unique<IdIndex>();
    index->reserve(static_cast<std::size_t>(GetCount()));
    bool inOrder = true;
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        CDbObject* element = GetNext(pos);
        if (!index->empty() && element->GetRecordId() < index->back().first) inOrder = false;
        index->emplace_back(element->GetRecordId(), element);
    }
    // By id; among equal ids the first in list order stays first, as the walk of FindById finds it.
    if (!inOrder)
        std::stable_sort(index->begin(), index->end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    m_idIndex = std::move(index);
}

CDbObject* CDbObjectList::FindInIdIndex(LONG recordId) const {
    auto found = std::lower_bound(m_idIndex->begin(), m_idIndex->end(), recordId,
                                  [](const auto& entry, LONG id) { return entry.first < id; });
    return found != m_idIndex->end() && found->first == recordId ? found->second : nullptr;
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

CDbListIndex* CDbObjectList::Index() const {
    if (m_index != nullptr) return m_index.get();
    if (s_linkingInOrder || GetCount() < m_indexFrom) return nullptr;
    CDbListIndex::NameOf nameOf;
    if (HasIndexedNames()) nameOf = [this](const CDbObject* element) { return IndexedName(element); };
    CDbListIndex::NumberOf numberOf = [this](const CDbObject* element, std::int64_t* number) {
        return OrderNumber(element, number);
    };
    auto index = std::make_unique<CDbListIndex>(m_sortMode, m_sorted && KeysStayWhileListed(),
                                                std::move(nameOf), std::move(numberOf));
    if (!index->Build(*this)) {
        DropIndex(TRUE);
        return nullptr;
    }
    if (!index->IsOrdered()) m_orderFrom = std::max(kDbListIndexFrom, 2 * GetCount());
    m_index = std::move(index);
    return m_index.get();
}

CDbListIndex* CDbObjectList::OrderedIndex() const {
    if (!m_sorted || !KeysStayWhileListed()) return nullptr;
    CDbListIndex* index = Index();
    if (index != nullptr && !index->IsOrdered() && GetCount() >= m_orderFrom) {
        // The list may be in order again: look once more, and not again before it has doubled.
        m_index.reset();
        index = Index();
    }
    return index != nullptr && index->IsOrdered() ? index : nullptr;
}

void CDbObjectList::DropIndex(BOOL lost) const {
    m_index.reset();
    if (lost) m_indexFrom = std::max(kDbListIndexFrom, 2 * GetCount());
}

void CDbObjectList::Inserted(CObject* element, POSITION pos) {
    if (m_index != nullptr && !m_index->Inserted(static_cast<CDbObject*>(element), pos, *this))
        DropIndex(TRUE);
}

BOOL CDbObjectList::AddSortedIndexed(CDbObject* object) {
    CDbListIndex* index = OrderedIndex();
    if (index == nullptr) return FALSE;
    POSITION place = index->SortedPlace(object);
    // The place the walk from the head stops at: the first element the object does not sort after,
    // every element before it one the object sorts after.
    POSITION before = place != nullptr ? place : GetTailPosition();
    if (place != nullptr) GetPrev(before);
    const bool fits = (place == nullptr || object->Compare(GetAt(place), m_sortMode) <= 0) &&
                      (before == nullptr || object->Compare(GetAt(before), m_sortMode) > 0);
    if (!fits) {
        DropIndex(TRUE);
        return FALSE;
    }
    if (place != nullptr)
        InsertBefore(place, object);
    else
        AddTail(object);
    return TRUE;
}

POSITION CDbObjectList::Find(const CObject* element, POSITION startAfter) const {
    if (startAfter == nullptr) {
        if (CDbListIndex* index = Index()) return index->PositionOf(static_cast<const CDbObject*>(element));
    }
    return CObList::Find(element, startAfter);
}

POSITION CDbObjectList::AddHead(CObject* element) {
    POSITION pos = CObList::AddHead(element);
    Inserted(element, pos);
    return pos;
}

POSITION CDbObjectList::AddTail(CObject* element) {
    POSITION pos = CObList::AddTail(element);
    Inserted(element, pos);
    return pos;
}

POSITION CDbObjectList::InsertBefore(POSITION at, CObject* element) {
    POSITION pos = CObList::InsertBefore(at, element);
    Inserted(element, pos);
    return pos;
}

POSITION CDbObjectList::InsertAfter(POSITION at, CObject* element) {
    POSITION pos = CObList::InsertAfter(at, element);
    Inserted(element, pos);
    return pos;
}

void CDbObjectList::RemoveAt(POSITION pos) {
    if (m_index != nullptr) m_index->Removing(GetAt(pos));
    CObList::RemoveAt(pos);
}

CObject* CDbObjectList::RemoveTail() {
    if (IsEmpty()) return nullptr;
    if (m_index != nullptr) m_index->Removing(GetTail());
    return CObList::RemoveTail();
}

void CDbObjectList::SetAt(POSITION pos, CObject* element) {
    DropIndex(TRUE);
    CObList::SetAt(pos, element);
}

void CDbObjectList::ForgetAll() {
    m_index.reset();
    CObList::RemoveAll();
}
