// CDbListIndex: a mirror of one CDbObjectList that answers in constant or logarithmic time what a
// walk of the list answers: where an element stands, the element with a record id, the first
// element with a name, and where AddSorted puts a new element. The list keeps it up to date on
// every insertion and removal; whatever it cannot follow exactly (an element placed out of order,
// an element twice in the list) it gives up, and the list walks as before.
//
// Order: an ordered index holds the elements in list order under (Compare in the list's sort
// mode, rank), the rank keeping equal elements in their list order (a new element gets a rank
// below every rank given so far, as AddSorted puts it in front of its equals). It is only made for
// a list in order whose elements keep their sort keys while listed. Where the list gives order
// numbers (CDbObjectList::OrderNumber), each entry keeps its element's number and record id, and
// the order compares those without reaching into the elements.
//
// Names: an element's name key is its name with outer blanks removed, in lower case; any name match
// of the lookups (letter case ignored, blanks ignored or not) is among the elements of one key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <unordered_map>

#include "cl_ptr_list.h"
#include "db_sorted_runs.h"
#include "win_types.h"

class CDbObject;

// Lists shorter than this walk: an index would cost more than it saves.
constexpr int kDbListIndexFrom = 32;

class CDbListIndex {
public:
    // Reads the list's name of an element for the name keys; nullptr for an element without one.
    using NameOf = std::function<const char*(const CDbObject*)>;
    // The list's order number of an element (CDbObjectList::OrderNumber).
    using NumberOf = std::function<BOOL(const CDbObject*, std::int64_t*)>;

    CDbListIndex(short sortMode, bool ordered, NameOf nameOf, NumberOf numberOf = {});
    ~CDbListIndex();
    CDbListIndex(const CDbListIndex&) = delete;
    CDbListIndex& operator=(const CDbListIndex&) = delete;

    // Takes in the list as it stands (head to tail); false when it cannot mirror it (an element
    // twice). The order is dropped when the list is not in order.
    bool Build(const CObList& list);

    bool IsOrdered() const { return m_ordered; }
    std::size_t Size() const { return m_entries.size(); }

    // The position of the element, nullptr when it is not in the list.
    POSITION PositionOf(const CDbObject* element) const;
    // An element with the record id when the index knows one (its id checked), else nullptr; a
    // nullptr does not mean there is none (an element stored after it joined keeps its old key).
    CDbObject* ById(LONG recordId) const;
    // Tells the index the element's record id now (after a walk found it under a new id).
    void Rekey(const CDbObject* element);
    // The first element in list order whose name key is the key of `name` and that `match` takes;
    // needs the order, and names.
    CDbObject* FirstNamed(const char* name, const std::function<bool(CDbObject*)>& match) const;
    bool HasNames() const { return static_cast<bool>(m_nameOf); }
    // Where AddSorted puts the object: the position of the first element it does not sort after,
    // nullptr for the tail. Ordered index only.
    POSITION SortedPlace(const CDbObject* object) const;

    // The list inserted `element` at `pos`; false when the index cannot follow (it is then useless
    // and the list drops it). An insertion out of order only drops the order.
    bool Inserted(CDbObject* element, POSITION pos, const CObList& list);
    // The list is about to remove the node at `pos` holding `element`.
    void Removing(const CDbObject* element);

    static std::string NameKey(const char* name);

private:
    struct Entry;
    // Where an element stands in the order: its order number and record id when the list gives
    // numbers, else the element itself to compare with. A key stands for a new element in a search.
    struct OrderKey {
        const CDbObject* object = nullptr;
        std::int64_t number = 0;
        LONG id = 0;
        bool numbered = false;
    };
    // One place in the order: the key and rank it was placed under, beside its entry, so that a
    // search of the order reads nothing but the order's own values.
    struct Slot {
        OrderKey key;
        std::int64_t rank = 0;
        Entry* entry = nullptr;
    };
    struct SlotLess {
        short sortMode;
        using is_transparent = void;
        // -1, 0, 1 as the elements of the two keys compare under the sort mode.
        int Order(const OrderKey& a, const OrderKey& b) const;
        bool operator()(const Slot& a, const Slot& b) const;
        // A slot stands before a new element when the element sorts after the slot's.
        bool operator()(const Slot& a, const OrderKey& b) const;
        bool operator()(const OrderKey& a, const Slot& b) const;
    };
    using Order = CDbSortedRuns<Slot, SlotLess>;

    struct Entry {
        CDbObject* object = nullptr;
        POSITION pos = nullptr;
        LONG id = 0;
        bool named = false;
        std::string name;
        Slot Placed() const { return Slot{key, rank, const_cast<Entry*>(this)}; }
        OrderKey key;  // where the entry stands in the order (while it is ordered)
        std::int64_t rank = 0;
    };

    OrderKey KeyOf(const CDbObject* element) const;
    // Places the entry in the order between its list neighbours; false when it does not fit there.
    bool PlaceInOrder(Entry* entry, const CObList& list);
    void DropOrder();

    short m_sortMode;
    bool m_ordered;
    NameOf m_nameOf;
    NumberOf m_numberOf;
    // Every node of the maps and the order comes from one pool of the index: a node per element
    // costs no call of the general allocator, and the index goes at once.
    std::pmr::unsynchronized_pool_resource m_pool;
    std::pmr::unordered_map<const CDbObject*, Entry> m_entries;
    std::pmr::unordered_map<LONG, Entry*> m_byId;
    std::pmr::unordered_multimap<std::string, Entry*> m_byName;
    Order m_order;
    std::int64_t m_lowestRank = 0;
    std::int64_t m_highestRank = 0;
    bool m_idsShared = false;
};
