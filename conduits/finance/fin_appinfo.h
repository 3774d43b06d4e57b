// The application-info block of "MervaneTransactions" (FinanceAppInfo, 1990 bytes) and the
// accounts it holds. Each account is one category of the database: category index i (1..15)
// names the account, and account entry i carries its details.
//
// | offset | width    | meaning                                                               |
// |--------|----------|-----------------------------------------------------------------------|
// | 0      | 2        | category-changed flags of the standard category block (kept)          |
// | 2      | 16 x 16  | category names, zero-terminated; index 0 "Unfiled", 1..15 accounts    |
// | 258    | 16       | category ids, one byte per index                                      |
// | 274    | 4        | rest of the standard category block and handheld data (kept)          |
// | 278    | 1        | download status: 0x01 | 0x02 after a category download, 0x04 a        |
// |        |          | category was left out, 0x08 an account was left out                   |
// | 279    | 1        | kept                                                                  |
// | 280    | 15 x 114 | account entries of index 1..15: entry i at 166 + i x 114              |
//
// Account entry (114 bytes):
//
// | offset | width | meaning                                                                  |
// |--------|-------|--------------------------------------------------------------------------|
// | 0      | 31    | account name (at most 30 characters)                                     |
// | 31     | 17    | description (written to QIF headers)                                     |
// | 48     | 17    | handheld text, kept by downloads                                         |
// | 65     | 17    | handheld text, kept by downloads                                         |
// | 82     | 14    | credit limit text (credit-card accounts only)                            |
// | 96     | 14    | balance text: "." before two decimals, "," thousands, leading "-"        |
// | 110    | 1     | account type in bits 0-2: 0 Bank, 1 Cash, 2 CCard, 3 Oth A, 4 Oth L       |
// | 111    | 1     | not used                                                                 |
// | 112    | 2     | balance date, handheld date word (high byte first)                       |
//
// Every text is read up to its zero and never past its field; texts are written cut to the
// field's width less one and zero-filled.
#pragma once
#include <cstddef>
#include <string>

#include "category_table.h"
#include "win_types.h"

namespace finance {

constexpr std::size_t kAppInfoSize = 1990;
constexpr std::size_t kCategoryNamesAt = 2;
constexpr std::size_t kCategoryIdsAt = 258;
constexpr std::size_t kDownloadStatusAt = 278;
constexpr std::size_t kAccountEntriesBase = 166;
constexpr std::size_t kAccountEntrySize = 114;
constexpr int kMaxAccountIndex = 15;

constexpr BYTE kStatusCategoriesDownloaded = 0x03;
constexpr BYTE kStatusCategoryLeftOut = 0x04;
constexpr BYTE kStatusAccountLeftOut = 0x08;

// Fields of an account entry: offset and width.
struct EntryField {
    std::size_t at;
    std::size_t width;
};
constexpr EntryField kEntryName = {0, 31};
constexpr EntryField kEntryDescription = {31, 17};
constexpr EntryField kEntryText48 = {48, 17};
constexpr EntryField kEntryText65 = {65, 17};
constexpr EntryField kEntryLimit = {82, 14};
constexpr EntryField kEntryBalance = {96, 14};
constexpr std::size_t kEntryTypeAt = 110;
constexpr std::size_t kEntryDateAt = 112;

// Account types by their low three bits; 5..7 are written as "Cash".
extern const char* const kAccountTypeNames[8];

// The block of a new database: zeros with "Unfiled" as category 0.
void InitFinanceAppInfo(BYTE* block);

// Account entry i (1..15) of the block.
BYTE* AccountEntry(BYTE* block, int index);
const BYTE* AccountEntry(const BYTE* block, int index);

std::string EntryText(const BYTE* entry, EntryField field);
void SetEntryText(BYTE* entry, EntryField field, const std::string& text);

// Fills `categories` from the block: one category per index 0..15 with a name. 0 when every add
// worked, else the result of the first failed add (the load stops there).
long LoadCategoriesFromAppInfo(CCategoryMgr& categories, const BYTE* block);
// When `categories` is not empty: clears the 16 names and ids and writes back those of the list.
void StoreCategoriesToAppInfo(CCategoryMgr& categories, BYTE* block);
// The first account 1..15 whose entry name equals `name` without regard to case, as 0..14; -1.
int FindAccountByName(const BYTE* block, const char* name);

}  // namespace finance
