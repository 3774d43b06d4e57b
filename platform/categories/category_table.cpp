/*
 * CCategoryMgr keeps its categories by value in a vector sorted by slot index. Add validates a
 * copy and inserts it at its sorted place. One walk cursor, m_walk, is shared by FindFirst and
 * FindNext and is adjusted by the deletes, so only one walk per table runs at a time. GetFreeIndex
 * and GetNextAddID scan the vector to pick values for a new category.
 */
#include "category_table.h"

#include <algorithm>
#include <cstring>

CCategory::CCategory(int index, const char* name, DWORD id) : m_index(index), m_id(id) {
    SetName(name);
}

void CCategory::SetName(const char* name) {
    // strnlen is bounded by 15, so a longer name is cut to its first 15 characters; a null name
    // gives the empty name, which Add then refuses.
    m_name.assign(name ? name : "", name ? strnlen(name, kCategoryNameSize - 1) : 0);
}

long CCategoryMgr::Add(const CCategory& category) {
    if (category.GetIndex() < 0 || category.GetIndex() >= kCategoryCount) return kCategoryBadIndex;
    if (category.GetName().empty()) return kCategoryBadName;
    // lower_bound finds the sorted place; for indexes 1, 3, 7, adding 5 lands before 7, and adding
    // 3 lands on the existing 3 and is refused below.
    auto at = std::lower_bound(m_categories.begin(), m_categories.end(), category.GetIndex(),
                               [](const CCategory& c, int index) { return c.GetIndex() < index; });
    if (at != m_categories.end() && at->GetIndex() == category.GetIndex()) return kCategoryIndexUsed;
    m_categories.insert(at, category);
    return kCategoryOk;
}

BOOL CCategoryMgr::DeleteByIndex(int index) {
    auto at = std::find_if(m_categories.begin(), m_categories.end(),
                           [index](const CCategory& c) { return c.GetIndex() == index; });
    if (at == m_categories.end()) return FALSE;
    const std::size_t position = static_cast<std::size_t>(at - m_categories.begin());
    m_categories.erase(at);
    // For example, with m_walk at 3 (the next call returns position 3), erasing position 1 shifts
    // that category to 2, so the cursor drops to 2. Erasing the cursor's own position leaves it
    // alone, and the following category is next.
    if (m_walk > position) --m_walk;  // a walk in progress continues with the next category
    return TRUE;
}

void CCategoryMgr::DeleteAllCategories() {
    m_categories.clear();
    // The cursor is reset with the vector, so a later FindNext returns nullptr rather than
    // indexing past the end.
    m_walk = 0;
}

CCategory* CCategoryMgr::FindByIndex(int index) {
    // The returned pointer points into the vector; a later Add or delete may invalidate it.
    for (CCategory& c : m_categories)
        if (c.GetIndex() == index) return &c;
    return nullptr;
}

CCategory* CCategoryMgr::FindFirst() {
    m_walk = 0;
    // Restarts the shared cursor, which also restarts any walk already in progress.
    return FindNext();
}

CCategory* CCategoryMgr::FindNext() {
    if (m_walk >= m_categories.size()) return nullptr;
    return &m_categories[m_walk++];
}

int CCategoryMgr::GetFreeIndex() const {
    // Starts at 1, so index 0 is never offered.
    for (int index = 1; index < kCategoryCount; ++index) {
        const bool used = std::any_of(m_categories.begin(), m_categories.end(),
                                      [index](const CCategory& c) { return c.GetIndex() == index; });
        if (!used) return index;
    }
    return -1;
}

DWORD CCategoryMgr::GetNextAddID() const {
    // The floor of 127 makes an empty table yield 128; ids 130 and 200 yield 201.
    DWORD highest = 127;
    for (const CCategory& c : m_categories) highest = std::max(highest, c.GetID());
    if (highest < 255) return highest + 1;
    // Reached once the highest id is 255 or more. It takes the lowest gap from 128, so with 128
    // and 255 used it yields 129, and 0 when all 128 ids are taken.
    for (DWORD id = 128; id < 256; ++id) {
        const bool used = std::any_of(m_categories.begin(), m_categories.end(),
                                      [id](const CCategory& c) { return c.GetID() == id; });
        if (!used) return id;
    }
    return 0;
}
