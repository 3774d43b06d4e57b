// CDbListIndex: a mirror of one CDbObjectList that answers in constant or logarithmic time what a
// walk of the list answers: where an element stands, the element with a record id, the first
// element with a name, and where AddSorted puts a new element. The list keeps it up to date on
// every insertion and removal; whatever it cannot follow exactly (an element placed out of order,
// an element twice in the list) it gives up, and the list walks as before.
//
// Order: an ordered index holds the elements in list order under (Compare in the list's sort
// mode, rank), the rank keeping equal elements in their list order (a new element gets a rank
// below every rank given so far, as AddSorted puts it in front of its equals). It is only made for
// a list in order whose elements keep their sort keys while listed.
//
// Names: an element's name key is its name with outer blanks removed, in lower case; any name match
// of the lookups (letter case ignored, blanks ignored or not) is among the elements of one key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "cl_ptr_list.h"
#include "win_types.h"

class CDbObject;

// Lists shorter than this walk: an index would cost more than it saves.
constexpr int kDbListIndexFrom = 32;

class CDbListIndex {
public:
    // Reads the list's name of an element for the name keys; nullptr for an element without one.
    using NameOf = std::function<const char*(const CDbObject*)>;

    CDbListIndex(short sortMode, bool ordered, NameOf nameOf);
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
    struct Probe {
        const CDbObject* object;
    };
    struct EntryLess {
        short sortMode;
        using is_transparent = void;
        bool operator()(const Entry* a, const Entry* b) const;
        // An entry stands before a probe when the probe's object sorts after the entry's.
        bool operator()(const Entry* a, const Probe& b) const;
        bool operator()(const Probe& a, const Entry* b) const;
    };
    using OrderSet = std::set<Entry*, EntryLess>;

    // Places the entry in the order between its list neighbours; false when it does not fit there.
    bool PlaceInOrder(Entry* entry, const CObList& list);
    void DropOrder();

    short m_sortMode;
    bool m_ordered;
    NameOf m_nameOf;
    std::unordered_map<const CDbObject*, std::unique_ptr<Entry>> m_entries;
    std::unordered_map<LONG, Entry*> m_byId;
    std::unordered_multimap<std::string, Entry*> m_byName;
    OrderSet m_order;
    std::int64_t m_lowestRank = 0;
    std::int64_t m_highestRank = 0;
    bool m_idsShared = false;
};
