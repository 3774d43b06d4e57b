// Category tables of handheld databases: the categories of a database's standard category block
// as objects a conduit works with (CCategory), and the table of them (CCategoryMgr).
//
// A handheld database has 16 category slots, index 0..15; index 0 is "Unfiled". Each category
// has its slot index, a name (at most 15 characters on the handheld) and a one-byte id that the
// handheld uses to match categories across syncs. Ids given out by the table start above 127
// (the ids below are the handheld's own) and are never 0.
//
// The table owns its categories. It keeps them in index order; one index holds one category.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "win_types.h"

constexpr int kCategoryCount = 16;
constexpr int kCategoryNameSize = 16;  // 15 characters and the zero

class CCategory {
public:
    CCategory() = default;
    CCategory(int index, const char* name, DWORD id);

    int GetIndex() const { return m_index; }
    DWORD GetID() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    void SetIndex(int index) { m_index = index; }
    void SetID(DWORD id) { m_id = id; }
    // Keeps at most 15 characters.
    void SetName(const char* name);

private:
    int m_index = -1;
    DWORD m_id = 0;
    std::string m_name;
};

// Results of CCategoryMgr::Add.
constexpr long kCategoryOk = 0;
constexpr long kCategoryBadIndex = -1;   // index outside 0..15
constexpr long kCategoryIndexUsed = -2;  // another category has that index
constexpr long kCategoryBadName = -3;    // empty name

class CCategoryMgr {
public:
    // Adds a copy of `category`; 0 (kCategoryOk) or one of the results above.
    long Add(const CCategory& category);
    // Removes the category of `index`; FALSE when there is none.
    BOOL DeleteByIndex(int index);
    void DeleteAllCategories();

    // The category of `index`, or nullptr.
    CCategory* FindByIndex(int index);
    // Walk in index order: FindFirst, then FindNext until nullptr.
    CCategory* FindFirst();
    CCategory* FindNext();

    // The lowest index 1..15 that holds no category, or -1 when all are taken.
    int GetFreeIndex() const;
    // An id for a new category: one above the highest id of the table and at least 128; after
    // 255 the lowest unused id from 128 on.
    DWORD GetNextAddID() const;
    int GetCount() const { return static_cast<int>(m_categories.size()); }
    bool IsEmpty() const { return m_categories.empty(); }

private:
    std::vector<CCategory> m_categories;  // sorted by index
    std::size_t m_walk = 0;
};
