/*
 * Reads and writes the finance application-info block in place. Fixed offsets locate the category
 * names and ids and each account entry. Text fields are read only up to their width, and written
 * cut short and zero-filled. The category list is copied between the block and a CCategoryMgr in
 * both directions.
 */
#include "fin_appinfo.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "hhs/bounded_text.h"

namespace finance {

// Indexed by the low three bits of an entry's type byte, so each of the eight possible values has
// a name.
const char* const kAccountTypeNames[8] = {"Bank", "Cash", "CCard", "Oth A", "Oth L", "Cash", "Cash", "Cash"};

void InitFinanceAppInfo(BYTE* block) {
    std::memset(block, 0, kAppInfoSize);
    std::memcpy(block + kCategoryNamesAt, "Unfiled", 7);
}

// Entry i lies at 166 + i × 114, so index 1 starts at 280, just past the category block and status
// bytes, and index 15 ends at 1990, the size of the block.
BYTE* AccountEntry(BYTE* block, int index) {
    return block + kAccountEntriesBase + static_cast<std::size_t>(index) * kAccountEntrySize;
}

const BYTE* AccountEntry(const BYTE* block, int index) {
    return block + kAccountEntriesBase + static_cast<std::size_t>(index) * kAccountEntrySize;
}

std::string EntryText(const BYTE* entry, EntryField field) {
    return hhs::BoundedText(reinterpret_cast<const char*>(entry + field.at), field.width);
}

void SetEntryText(BYTE* entry, EntryField field, const std::string& text) {
    std::memset(entry + field.at, 0, field.width);
    // At most width − 1 bytes are copied, so the memset always leaves a terminating zero: a
    // 40-character name is stored as 30 characters in the 31-byte name field.
    std::memcpy(entry + field.at, text.data(), std::min(text.size(), field.width - 1));
}

long LoadCategoriesFromAppInfo(CCategoryMgr& categories, const BYTE* block) {
    categories.DeleteAllCategories();
    for (int index = 0; index < kCategoryCount; ++index) {
        const std::string name = hhs::BoundedText(
            reinterpret_cast<const char*>(block + kCategoryNamesAt + index * kCategoryNameSize),
            kCategoryNameSize);
        if (name.empty()) continue;
        const long added = categories.Add(CCategory(index, name.c_str(), block[kCategoryIdsAt + index]));
        if (added != kCategoryOk) return added;
    }
    return 0;
}

void StoreCategoriesToAppInfo(CCategoryMgr& categories, BYTE* block) {
    if (categories.IsEmpty()) return;
    std::memset(block + kCategoryNamesAt, 0, kCategoryCount * kCategoryNameSize);
    std::memset(block + kCategoryIdsAt, 0, kCategoryCount);
    int stored = 0;
    for (CCategory* c = categories.FindFirst(); c && stored < kCategoryCount;
         c = categories.FindNext(), ++stored) {
        const int index = c->GetIndex();
        char* name = reinterpret_cast<char*>(block + kCategoryNamesAt + index * kCategoryNameSize);
        std::memcpy(name, c->GetName().data(),
                    std::min<std::size_t>(c->GetName().size(), kCategoryNameSize - 1));
        block[kCategoryIdsAt + index] = static_cast<BYTE>(c->GetID());
    }
}

int FindAccountByName(const BYTE* block, const char* name) {
    // Slots 1..15 are searched but the match is returned one lower, so callers add one to reach
    // the entry and its category index.
    for (int index = 1; index <= kMaxAccountIndex; ++index) {
        const std::string entryName = EntryText(AccountEntry(block, index), kEntryName);
        if (strcasecmp(entryName.c_str(), name) == 0) return index - 1;
    }
    return -1;
}

}  // namespace finance
