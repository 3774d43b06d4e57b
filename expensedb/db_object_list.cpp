/*
 * Keeps the in-memory lists of stored records in step with the file and in sort order. LoadAll
 * reads records in record-id order and sorts once, while Add, Save and Remove pair each list
 * change with Store, Update or Delete. AddSorted, FindById and FindFirstNamed use the optional
 * index when it exists and walk the list otherwise. Whether a list owns its elements decides
 * whether removing them also deletes them.
 */
#include "db_object_list.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "db_data_file.h"
#include "db_list_index.h"

IMPLEMENT_DYNAMIC(CDbObjectList, CObList)

CDbObjectList::CDbObjectList(CDbDataFile* dataFile, BOOL ownsElements, const char* name, short sortMode)
    : CObList(10),
      m_dataFile(dataFile),
      m_name(name),
      m_ownsElements(ownsElements),
      m_sortMode(sortMode),
      m_indexFrom(kDbListIndexFrom),
      m_orderFrom(kDbListIndexFrom) {}

CDbObjectList::~CDbObjectList() {
    // An owning list deletes its elements here.
    RemoveAll();
}

void CDbObjectList::LoadAll() {
    // The unique_ptr frees the element that is being filled if Seek raises, and also frees the
    // last element, which found no record.
    std::unique_ptr<CDbObject> element(NewElement());
    LONG found = element->Seek(IDX_SEEK_FIRST);
    while (found > 0) {
        AddTail(element.release());
        element.reset(NewElement());
        found = element->Seek(IDX_SEEK_NEXT);
    }
    element.reset();
    // Seek returns a record id (> 0), 0 when the records have run out, or a negative engine
    // status.
    if (found < 0) CDbDataFile::ReportError(found);
    if (m_sorted) Sort();
}

void CDbObjectList::LinkAll() {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) GetNext(pos)->LinkToParent();
}

void CDbObjectList::PurgeMarked() {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        // GetNext has already moved pos past this element, so removing it does not break the walk.
        CDbObject* element = GetNext(pos);
        if (element->GetMark() == 0) continue;
        Remove(element);
        // Out of an owning list, nothing else would ever free it.
        if (m_ownsElements) delete element;
    }
}

void CDbObjectList::Add(CDbObject* object) {
    // Store first gives a new object its record id before it joins the list; a second Add stores
    // again but does not list the object twice.
    object->Store();
    if (Find(object) == nullptr) AddSorted(object);
}

void CDbObjectList::Save(CDbObject* object) {
    if (object->GetRecordId() > 0) {
        object->Update();
    } else {
        object->Store();
    }
}

void CDbObjectList::Remove(CDbObject* object) {
    if (object == nullptr) return;
    POSITION pos = Find(object);
    if (pos != nullptr) RemoveAt(pos);
    // An object that was never stored (id 0) only leaves the list.
    if (object->GetRecordId() > 0) object->Delete();
}

void CDbObjectList::AddSorted(CDbObject* object) {
    if (s_linkingInOrder && m_sorted) {
        AddSortedFromTail(object);
        return;
    }
    if (Find(object) != nullptr) return;
    if (!m_sorted) {
        AddTail(object);
        return;
    }
    // When the index cannot vouch for a place, the walk from the head decides.
    if (AddSortedIndexed(object)) return;
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        POSITION here = pos;
        // Using <= 0 places the new element in front of the first element it does not exceed. For
        // example, adding a 2 to 1, 2, 3 puts it before the existing 2.
        if (object->Compare(GetNext(pos), m_sortMode) <= 0) {
            InsertBefore(here, object);
            return;
        }
    }
    AddTail(object);
}

CDbObject* CDbObjectList::FindById(LONG recordId) const {
    // A record id of 0 belongs to an unstored object, so it never matches.
    if (recordId == 0) return nullptr;
    if (m_idIndex != nullptr) return FindInIdIndex(recordId);
    CDbListIndex* index = Index();
    if (index != nullptr) {
        if (CDbObject* known = index->ById(recordId)) return known;
    }
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        CDbObject* element = GetNext(pos);
        if (element->GetRecordId() != recordId) continue;
        // Stored after it joined the list: the index learns its id now.
        if (index != nullptr) index->Rekey(element);
        return element;
    }
    return nullptr;
}

CDbObject* CDbObjectList::FindFirstNamed(const char* name,
                                         const std::function<bool(CDbObject*)>& match) const {
    if (HasIndexedNames()) {
        if (CDbListIndex* index = OrderedIndex()) return index->FirstNamed(name, match);
    }
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        CDbObject* element = GetNext(pos);
        if (match(element)) return element;
    }
    return nullptr;
}

void CDbObjectList::ResolveAll() {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) GetNext(pos)->ResolveRefs();
}

void CDbObjectList::Sort() {
    if (GetCount() < 2) return;
    std::int64_t number = 0;
    // The head answers for every element, because OrderNumber is given for all elements of a list
    // or for none.
    if (OrderNumber(GetHead(), &number)) {
        SortByNumbers();
        return;
    }
    // Records mostly load in their order already (record-id order is creation order): a list with
    // no element below its predecessor is what the stable sort would leave, so one pass decides.
    bool inOrder = true;
    for (POSITION pos = GetHeadPosition(); pos != nullptr && inOrder;) {
        const CDbObject* previous = GetNext(pos);
        // Each element is compared with its predecessor, and the pass stops at the first one that
        // is lower. For 1, 3, 2, the 2 is lower than the 3.
        if (pos != nullptr && GetAt(pos)->Compare(previous, m_sortMode) < 0) inOrder = false;
    }
    if (inOrder) return;
    // The index is dropped before the nodes receive other elements.
    m_index.reset();
    std::vector<CDbObject*> elements;
    try {
        elements.reserve(static_cast<std::size_t>(GetCount()));
    } catch (const std::bad_alloc&) {
        ThrowMemoryException();
    }
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) elements.push_back(GetNext(pos));
    const short mode = m_sortMode;
    // A stable sort stays well-defined whatever a class's Compare does with equal elements.
    std::stable_sort(elements.begin(), elements.end(),
                     [mode](const CDbObject* a, const CDbObject* b) { return a->Compare(b, mode) < 0; });
    std::size_t i = 0;
    // The sorted pointers are written back into the same nodes in order, so the positions stay
    // valid.
    for (POSITION pos = GetHeadPosition(); pos != nullptr; ++i) {
        POSITION here = pos;
        GetNext(pos);
        CObList::SetAt(here, elements[i]);
    }
}

void CDbObjectList::SortByNumbers() {
    // Each element's number and id are read once; the sort then never reaches into an element.
    struct Keyed {
        std::int64_t number;
        LONG id;
        CDbObject* element;
        bool operator<(const Keyed& other) const {
            // Equal numbers fall back to record ids: (5, id 3) sorts before (5, id 9).
            return number != other.number ? number < other.number : id < other.id;
        }
    };
    std::vector<Keyed> elements;
    try {
        elements.reserve(static_cast<std::size_t>(GetCount()));
    } catch (const std::bad_alloc&) {
        ThrowMemoryException();
    }
    bool inOrder = true;
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        CDbObject* element = GetNext(pos);
        Keyed keyed{0, element->GetRecordId(), element};
        OrderNumber(element, &keyed.number);
        // The order check runs while the keys are gathered, so a list that is already in order
        // costs a single pass.
        if (!elements.empty() && keyed < elements.back()) inOrder = false;
        elements.push_back(keyed);
    }
    if (inOrder) return;
    m_index.reset();
    std::stable_sort(elements.begin(), elements.end());
    std::size_t i = 0;
    for (POSITION pos = GetHeadPosition(); pos != nullptr; ++i) {
        POSITION here = pos;
        GetNext(pos);
        CObList::SetAt(here, elements[i].element);
    }
}

void CDbObjectList::MoveAfter(CDbObject* object, CDbObject* other) {
    POSITION pos = Find(object);
    // When other is the object itself, it has just left the list, so Find fails and the object
    // goes to the tail.
    if (pos != nullptr) RemoveAt(pos);
    POSITION otherPos = other != nullptr ? Find(other) : nullptr;
    if (otherPos != nullptr) {
        InsertAfter(otherPos, object);
    } else {
        AddTail(object);
    }
}

CDbObject* CDbObjectList::GetAtIndex(short index) const {
    // An index outside the list gives nullptr.
    POSITION pos = FindIndex(index);
    return pos != nullptr ? GetAt(pos) : nullptr;
}

void CDbObjectList::RemoveAll() {
    m_index.reset();
    if (!m_ownsElements) {
        CObList::RemoveAll();
        return;
    }
    while (!IsEmpty()) delete static_cast<CDbObject*>(CObList::RemoveHead());
}

CDbObject* CDbObjectList::RemoveHead() {
    if (IsEmpty()) return nullptr;
    // The index learns of the removal while the head is still listed.
    if (m_index != nullptr) m_index->Removing(GetHead());
    CDbObject* element = static_cast<CDbObject*>(CObList::RemoveHead());
    if (m_ownsElements) {
        delete element;
        return nullptr;
    }
    return element;
}
