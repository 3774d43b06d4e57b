// A record's own list of children (the guests, date ranges, custom fields or itemized lines of a
// transaction), made when it is first asked for. Most records have none of a kind, and an empty
// list made with every record would cost an allocation and its room on each of them, at every
// load.
//
// Get makes the list (empty, owning, unnamed, on the record's data file); IfMade only looks. A
// list once made stays until the record renews it or goes.
#pragma once

#include <memory>

#include "win_types.h"

class CDbDataFile;

template <class List>
class CDbChildList {
public:
    CDbChildList() = default;
    ~CDbChildList() = default;
    CDbChildList(const CDbChildList&) = delete;
    CDbChildList& operator=(const CDbChildList&) = delete;

    // The list, made on first use.
    List* Get(CDbDataFile* dataFile) const {
        if (m_list == nullptr) m_list = std::make_unique<List>(dataFile, TRUE, "", 0);
        return m_list.get();
    }
    // The list when one was made, else nullptr (no child of this kind).
    List* IfMade() const { return m_list.get(); }

    // Back to a new empty list: the old one goes with its elements. An empty owning list on the
    // same data file already is one, and stays (whoever holds it keeps a good pointer).
    void Renew(CDbDataFile* dataFile) {
        if (m_list != nullptr && m_list->IsEmpty() && m_list->OwnsElements() &&
            m_list->GetDataFile() == dataFile)
            return;
        m_list.reset();
    }
    // Empties the list without destroying its elements (their holder keeps them).
    void ForgetAll() {
        if (m_list != nullptr) m_list->ForgetAll();
    }

private:
    mutable std::unique_ptr<List> m_list;
};
