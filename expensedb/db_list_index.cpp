/*
 * Four structures share one pool: an entry per element (its list position, record id, name key,
 * order key and rank), a map from record id to entry, a multimap from name key to entry, and the
 * sorted slots of the order. Build fills them from a whole list, and the owning list then reports
 * each change through Inserted and Removing. The other structures hold Entry pointers, which stay
 * valid because unordered_map nodes do not move on rehash, and Removing clears those pointers
 * before it erases the entry.
 */
#include "db_list_index.h"

#include <cctype>
#include <iterator>

#include "db_object.h"

// Numbered keys compare by number, then by record id, without touching either element; otherwise
// both elements compare themselves. Example: numbers 5 and 5 with ids 12 and 9 give 1.
int CDbListIndex::SlotLess::Order(const OrderKey& a, const OrderKey& b) const {
    if (a.numbered && b.numbered) {
        if (a.number != b.number) return a.number < b.number ? -1 : 1;
        return a.id < b.id ? -1 : (a.id == b.id ? 0 : 1);
    }
    return a.object->Compare(b.object, sortMode);
}

bool CDbListIndex::SlotLess::operator()(const Slot& a, const Slot& b) const {
    const int order = Order(a.key, b.key);
    return order != 0 ? order < 0 : a.rank < b.rank;
}

// A slot is less than a search key only when the key sorts strictly after it, so a lower bound
// with a key lands in front of the key's equals, which is where AddSorted puts a new element.
bool CDbListIndex::SlotLess::operator()(const Slot& a, const OrderKey& b) const {
    return Order(b, a.key) > 0;
}

bool CDbListIndex::SlotLess::operator()(const OrderKey& a, const Slot& b) const {
    return Order(a, b.key) <= 0;
}

// The pool is declared before the containers, so it is built first and destroyed last.
CDbListIndex::CDbListIndex(short sortMode, bool ordered, NameOf nameOf, NumberOf numberOf)
    : m_sortMode(sortMode),
      m_ordered(ordered),
      m_nameOf(std::move(nameOf)),
      m_numberOf(std::move(numberOf)),
      m_entries(&m_pool),
      m_byId(&m_pool),
      m_byName(&m_pool),
      m_order(SlotLess{sortMode}, &m_pool) {}

CDbListIndex::~CDbListIndex() = default;

// Example: "  Ab C " becomes "ab c"; nullptr and an all-blank name both give an empty key.
std::string CDbListIndex::NameKey(const char* name) {
    std::string key(name != nullptr ? name : "");
    // The blanks CompareTrimmed removes, and the letter case strcasecmp ignores.
    const std::size_t first = key.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    key = key.substr(first, key.find_last_not_of(' ') - first + 1);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// The order is off while elements go in, so Inserted does not place them one by one, and one pass
// checks that no element sorts below the one before it. The order is built only when it was asked
// for and the list is in order, with ranks 0, 1, 2 and so on in list order.
bool CDbListIndex::Build(const CObList& list) {
    const bool ordered = m_ordered;
    m_ordered = false;
    m_entries.reserve(static_cast<std::size_t>(list.GetCount()));
    const CDbObject* previous = nullptr;
    bool inOrder = true;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        POSITION here = pos;
        auto* element = static_cast<CDbObject*>(list.GetNext(pos));
        if (!Inserted(element, here, list)) return false;
        if (previous != nullptr && element->Compare(previous, m_sortMode) < 0) inOrder = false;
        previous = element;
    }
    if (!ordered || !inOrder) return true;
    // Head to tail, each entry right after the one before it.
    std::int64_t rank = 0;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        Entry* entry = &m_entries.find(static_cast<CDbObject*>(list.GetNext(pos)))->second;
        entry->key = KeyOf(entry->object);
        entry->rank = rank++;
        m_order.InsertAt(m_order.LowerBound(entry->Placed()), entry->Placed());
    }
    m_lowestRank = 0;
    m_highestRank = rank;
    m_ordered = m_order.Size() == m_entries.size();
    if (!m_ordered) m_order.Clear();
    return true;
}

POSITION CDbListIndex::PositionOf(const CDbObject* element) const {
    auto found = m_entries.find(element);
    return found != m_entries.end() ? found->second.pos : nullptr;
}

// While two elements share an id, no mapping is trusted and the caller walks; the id check catches
// an element that has since been stored under another id.
CDbObject* CDbListIndex::ById(LONG recordId) const {
    if (m_idsShared) return nullptr;
    auto found = m_byId.find(recordId);
    if (found == m_byId.end() || found->second->object->GetRecordId() != recordId) return nullptr;
    return found->second->object;
}

// The old id is unmapped only if it still maps to this entry, so another entry sharing that id
// keeps its mapping; ids of 0 or below are never mapped.
void CDbListIndex::Rekey(const CDbObject* element) {
    auto found = m_entries.find(element);
    if (found == m_entries.end()) return;
    Entry* entry = &found->second;
    if (auto old = m_byId.find(entry->id); old != m_byId.end() && old->second == entry) m_byId.erase(old);
    entry->id = element->GetRecordId();
    if (entry->id > 0 && !m_byId.emplace(entry->id, entry).second) m_idsShared = true;
}

CDbObject* CDbListIndex::FirstNamed(const char* name, const std::function<bool(CDbObject*)>& match) const {
    const Entry* best = nullptr;
    const SlotLess before{m_sortMode};
    auto [from, to] = m_byName.equal_range(NameKey(name));
    for (auto it = from; it != to; ++it) {
        if (!match(it->second->object)) continue;
        if (best == nullptr || before(it->second->Placed(), best->Placed())) best = it->second;
    }
    return best != nullptr ? best->object : nullptr;
}

CDbListIndex::OrderKey CDbListIndex::KeyOf(const CDbObject* element) const {
    OrderKey key;
    key.object = element;
    key.id = element->GetRecordId();
    key.numbered = m_numberOf && m_numberOf(element, &key.number);
    return key;
}

POSITION CDbListIndex::SortedPlace(const CDbObject* object) const {
    const Order::Position place = m_order.LowerBound(KeyOf(object));
    return m_order.IsEnd(place) ? nullptr : m_order.At(place).entry->pos;
}

// The list has already linked the node at pos, so PlaceInOrder can read its neighbours; the same
// element a second time returns false, and the list drops the index.
bool CDbListIndex::Inserted(CDbObject* element, POSITION pos, const CObList& list) {
    auto [made, isNew] = m_entries.try_emplace(element);
    if (!isNew) return false;
    Entry* entry = &made->second;
    entry->object = element;
    entry->pos = pos;
    entry->id = element->GetRecordId();
    // Ids are unique in a list; should two elements share one, every id is left to the walk.
    if (entry->id > 0 && !m_byId.emplace(entry->id, entry).second) m_idsShared = true;
    if (m_nameOf) {
        if (const char* name = m_nameOf(element)) {
            entry->named = true;
            entry->name = NameKey(name);
            m_byName.emplace(entry->name, entry);
        }
    }
    if (m_ordered && !PlaceInOrder(entry, list)) DropOrder();
    return true;
}

// Two cases fit. Above the previous and not above the next: it leads its equals, with a rank below
// every earlier rank. Equal to the previous and below the next: it trails them, with a rank above
// every earlier rank. Example: in the list 3, 5, 7, a new 5 placed after the 3 leads; a new 5
// placed between two 5s fails and drops the order.
bool CDbListIndex::PlaceInOrder(Entry* entry, const CObList& list) {
    POSITION before = entry->pos;
    POSITION after = entry->pos;
    list.GetPrev(before);
    list.GetNext(after);
    auto elementAt = [&list](POSITION pos) {
        return pos != nullptr ? static_cast<const CDbObject*>(list.GetAt(pos)) : nullptr;
    };
    const CDbObject* previous = elementAt(before);
    const CDbObject* next = elementAt(after);
    const int toPrevious = previous != nullptr ? entry->object->Compare(previous, m_sortMode) : 1;
    const int toNext = next != nullptr ? entry->object->Compare(next, m_sortMode) : -1;
    std::int64_t rank = 0;
    if (toPrevious > 0 && toNext <= 0) {
        rank = --m_lowestRank;  // in front of its equals
    } else if (toPrevious == 0 && toNext < 0) {
        rank = ++m_highestRank;  // behind its equals
    } else {
        return false;
    }
    entry->key = KeyOf(entry->object);
    entry->rank = rank;
    // The order must put it between the same neighbours as the list (a neighbour the index does
    // not hold is in no slot, so it never matches).
    const Order::Position place = m_order.LowerBound(entry->Placed());
    const Slot* inFront = m_order.Before(place);
    if ((m_order.IsEnd(place) ? nullptr : m_order.At(place).entry->pos) != after ||
        (inFront != nullptr ? inFront->entry->pos : nullptr) != before)
        return false;
    m_order.InsertAt(place, entry->Placed());
    return true;
}

void CDbListIndex::DropOrder() {
    m_ordered = false;
    m_order.Clear();
}

// The slot is sought by the entry's stored key and rank; if the element's sort key changed while
// listed, the search lands elsewhere and the order is dropped. Only this entry's mapping leaves
// the name multimap.
void CDbListIndex::Removing(const CDbObject* element) {
    auto found = m_entries.find(element);
    if (found == m_entries.end()) return;
    Entry* entry = &found->second;
    if (m_ordered) {
        const Order::Position place = m_order.LowerBound(entry->Placed());
        if (!m_order.IsEnd(place) && m_order.At(place).entry == entry)
            m_order.EraseAt(place);
        else
            DropOrder();  // not where its key says: the order cannot be trusted
    }
    if (auto id = m_byId.find(entry->id); id != m_byId.end() && id->second == entry) m_byId.erase(id);
    if (entry->named) {
        auto [from, to] = m_byName.equal_range(entry->name);
        for (auto it = from; it != to; ++it) {
            if (it->second == entry) {
                m_byName.erase(it);
                break;
            }
        }
    }
    m_entries.erase(found);
}
