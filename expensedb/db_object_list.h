// CDbObjectList: base of every in-memory list of stored records (the named lists of the database
// and the child lists of records). Elements stay in the order of their class's Compare under the
// list's sort mode (or in insertion order when the sorted flag is 0); an element equal to others
// goes in front of them. A list may own its elements (emptying or destroying it deletes them) or
// only point at them; an object sits in several lists and exactly one of them owns it.
//
// Each record class has its own list class whose only behaviour is NewElement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "cl_ptr_list.h"
#include "cl_string.h"
#include "db_object.h"
#include "win_types.h"

class CDbDataFile;
class CDbListIndex;

class CDbObjectList : public CObList {
    DECLARE_DYNAMIC(CDbObjectList)
public:
    CDbObjectList(CDbDataFile* dataFile, BOOL ownsElements, const char* name, short sortMode);
    ~CDbObjectList() override;

    // Virtual operations, in slot order.
    // Reads every stored record of the element class in record-id order, then sorts once.
    virtual void LoadAll();
    virtual void LinkAll();
    virtual void PurgeMarked();
    virtual CDbObject* NewElement() = 0;

    // Store (the class's override), then AddSorted unless already in the list.
    void Add(CDbObject* object);
    // Update when stored, else Store.
    void Save(CDbObject* object);
    // Out of the list when in it, then Delete when stored; the object itself stays alive.
    void Remove(CDbObject* object);
    void AddSorted(CDbObject* object);
    // First element with that id; id 0 gives nullptr.
    CDbObject* FindById(LONG recordId) const;
    // The first element, in list order, that `match` takes among those whose name (IndexedName)
    // equals `name` ignoring letter case and outer blanks; lists without names walk every element.
    CDbObject* FindFirstNamed(const char* name, const std::function<bool(CDbObject*)>& match) const;
    void ResolveAll();
    void Sort();
    // Moves the object right after `other`, or to the tail when `other` is not in the list.
    void MoveAfter(CDbObject* object, CDbObject* other);
    CDbObject* GetAtIndex(short index) const;
    // Owning list: deletes every element; otherwise forgets them.
    void RemoveAll();
    void SetOwnsElements(BOOL flag) { m_ownsElements = flag; }

    // Opening a file looks up every stored reference by id: IndexById(TRUE) indexes the elements
    // by record id so that FindById answers without a walk, IndexById(FALSE) drops the index. The
    // index is only good while the list does not change (the database holds it for the resolve
    // pass, which changes no list).
    void IndexById(BOOL on);

    // While a file's lists are linked, every list is in its order (just sorted, or built by
    // AddSorted alone), so AddSorted may look for its place from the tail: the same place the
    // walk from the head finds, in time that does not grow with the list when elements arrive
    // in order. The database turns this on for its link pass only.
    class LinkingInOrder {
    public:
        LinkingInOrder() { s_linkingInOrder = TRUE; }
        ~LinkingInOrder() { s_linkingInOrder = FALSE; }
        LinkingInOrder(const LinkingInOrder&) = delete;
        LinkingInOrder& operator=(const LinkingInOrder&) = delete;
    };

    // A list of more than a few elements keeps an index (db_list_index.h) so that finding an
    // element, an id, a name and the place of AddSorted do not walk the list. A list class whose
    // elements never change their sort key or name while listed says so, and only its index keeps
    // the order and the names; every other index knows positions and ids.
    virtual BOOL KeysStayWhileListed() const { return FALSE; }
    virtual BOOL HasIndexedNames() const { return FALSE; }
    // The element's name for FindFirstNamed; nullptr when it has none.
    virtual const char* IndexedName(const CDbObject* /*element*/) const { return nullptr; }
    // A list whose elements, under its sort mode, compare as one number each and then as their
    // record ids gives that number here (TRUE, for every element alike); sorting and the ordered
    // index then compare numbers kept beside the pointers instead of reaching into every element.
    // FALSE: no such number.
    virtual BOOL OrderNumber(const CDbObject* /*element*/, std::int64_t* /*number*/) const { return FALSE; }

    // List primitives over elements; every change of the list passes through these.
    POSITION Find(const CObject* element, POSITION startAfter = nullptr) const;
    POSITION AddHead(CObject* element);
    POSITION AddTail(CObject* element);
    POSITION InsertBefore(POSITION pos, CObject* element);
    POSITION InsertAfter(POSITION pos, CObject* element);
    void RemoveAt(POSITION pos);
    CObject* RemoveTail();
    void SetAt(POSITION pos, CObject* element);
    // Forgets every element, whether the list owns them or not.
    void ForgetAll();
    CDbObject* GetAt(POSITION pos) const { return static_cast<CDbObject*>(CObList::GetAt(pos)); }
    CDbObject* GetNext(POSITION& pos) const { return static_cast<CDbObject*>(CObList::GetNext(pos)); }
    CDbObject* GetPrev(POSITION& pos) const { return static_cast<CDbObject*>(CObList::GetPrev(pos)); }
    CDbObject* GetTail() const { return static_cast<CDbObject*>(CObList::GetTail()); }
    CDbObject* GetHead() const { return static_cast<CDbObject*>(CObList::GetHead()); }
    // Removes the head element; an owning list deletes it and returns nullptr.
    CDbObject* RemoveHead();

    CDbDataFile* GetDataFile() const { return m_dataFile; }
    const CString& GetName() const { return m_name; }
    BOOL IsSorted() const { return m_sorted; }
    void SetSorted(BOOL flag) {
        m_sorted = flag;
        DropIndex(FALSE);
    }
    BOOL OwnsElements() const { return m_ownsElements; }
    short GetSortMode() const { return m_sortMode; }
    void SetSortMode(short mode) {
        m_sortMode = mode;
        DropIndex(FALSE);
    }

protected:
    CDbDataFile* m_dataFile;
    CString m_name;
    BOOL m_sorted = TRUE;
    BOOL m_ownsElements;
    short m_sortMode;

private:
    // Sort of a list that gives OrderNumber.
    void SortByNumbers();
    // AddSorted of a sorted list, looking for the place from the tail.
    void AddSortedFromTail(CDbObject* object);
    // AddSorted through the ordered index; FALSE when the index has no place it can vouch for.
    BOOL AddSortedIndexed(CDbObject* object);

    // The index, made when the list is large enough (never while a file's lists are linked).
    CDbListIndex* Index() const;
    // The index when it keeps the order, made again when the list may have come back in order.
    CDbListIndex* OrderedIndex() const;
    // Forgets the index; after a failure (lost) it is made again only once the list has doubled.
    void DropIndex(BOOL lost) const;
    void Inserted(CObject* element, POSITION pos);

    // The elements by record id (IndexById), as (id, element) in id order.
    using IdIndex = std::vector<std::pair<LONG, CDbObject*>>;
    CDbObject* FindInIdIndex(LONG recordId) const;

    std::unique_ptr<IdIndex> m_idIndex;
    mutable std::unique_ptr<CDbListIndex> m_index;
    mutable int m_indexFrom;  // element count from which the index is made
    mutable int m_orderFrom;  // element count from which an index without order is made again
    static BOOL s_linkingInOrder;
};
