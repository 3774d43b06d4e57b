// The order of the database's lists after many adds in random order, with ties and with deletes
// in between: it must be the order the sort rules give (by key, equal keys by record id or newest
// first), whatever index the list keeps to find the place. After a reopen the keys stay in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db_cat.h"
#include "db_city.h"
#include "db_database.h"
#include "db_date.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_guest.h"
#include "db_itemized_trans.h"
#include "db_merchant.h"
#include "db_object_list.h"
#include "db_str_quick_fill.h"
#include "db_trans.h"
#include "db_utils.h"
#include "graph_fixture.h"
#include "readable_test_name.h"

namespace {

using dbtest::GraphFile;

constexpr int kAdds = 400;  // well above the size from which lists keep an index
// Keys run 0 to 89, so 400 adds average about 4.4 per key and ties are frequent.
constexpr int kKeys = 90;   // so that many adds share a key
// After every 7th add (i = 6, 13, ...) one earlier element, picked at random, is removed.
constexpr int kDeleteEvery = 7;

// The sort key of element number `key`, as text that orders as the key does.
std::string KeyText(int key) {
    // Keys 0 to 89 become "K000" to "K089"; the fixed width makes text order match number order.
    char text[8];
    std::snprintf(text, sizeof text, "K%03d", key);
    return text;
}

// Day 1 + key % 28, month 1 + (key / 28) % 12, and the third field 120 + key / 336. Key 89 gives
// day 6, month 4, third field 120. Keys below 336 each get a different date.
DbPackedDate DateOf(int key) {
    return DbPackedDate{static_cast<BYTE>(1 + key % 28), static_cast<BYTE>(1 + (key / 28) % 12),
                        static_cast<WORD>(120 + key / 336)};
}

// A transaction's day number as text of fixed width.
std::string DayKey(const CDbObject* o) {
    // Adding 100000 gives equal digit counts for day numbers from 0 to 899999, so comparing the
    // text compares the numbers.
    return std::to_string(DayNumber(static_cast<const CDbTrans*>(o)->GetDate().Get()) + 100000);
}

// Shared by all case lambdas. SetUp fills it, and link is looked up again after the reopen.
struct Setting {
    GraphFile* file;
    CDbCat* type;
    CDbEnv* link;
};

// Used by both transaction cases, which differ only in which list they read.
CDbObject* AddTransaction(Setting& s, int key) {
    CDbBaseEnv* envelope = s.link->GetEnvelope(FALSE);
    auto* trans = new CDbTrans(s.file->Db()->GetDataFile());
    trans->SetEnvelope(envelope);
    trans->SetExpenseType(s.type);
    trans->SetDate(DateOf(key));
    envelope->GetTransactions()->AddTransaction(trans);
    return trans;
}

struct OrderCase {
    const char* what;
    std::function<CDbObject*(Setting&, int key)> add;  // a stored element with that key
    std::function<CDbObjectList*(Setting&)> list;
    // Sort key of an element as text. Cities return "", so every city ties and record id alone
    // decides.
    std::function<std::string(const CDbObject*)> keyOf;
    bool newestFirst;  // equal keys: the element added last first, else by record id
};

const OrderCase kCases[] = {
    {"transactions by date, equal dates by record id", AddTransaction,
     [](Setting& s) -> CDbObjectList* { return s.file->Db()->GetTransList(); }, DayKey, false},
    {"the envelope's transactions by date", AddTransaction,
     [](Setting& s) -> CDbObjectList* { return s.link->GetEnvelope(FALSE)->GetTransactions(); }, DayKey,
     false},
    {"reasons by text, equal texts newest first",
     [](Setting& s, int key) -> CDbObject* {
         // Stored reasons are read back from GetReasonList.
         auto* reason = new CDbStrQuickFill(s.file->Db()->GetDataFile(), DB_QUICK_FILL_REASON);
         reason->SetText(KeyText(key).c_str());
         reason->Store();
         return reason;
     },
     [](Setting& s) -> CDbObjectList* { return s.file->Db()->GetReasonList(); },
     [](const CDbObject* o) { return std::string(static_cast<const CDbStrQuickFill*>(o)->GetText()); }, true},
    {"guests by name, equal names newest first",
     [](Setting& s, int key) -> CDbObject* {
         auto* guest = new CDbGuest(s.file->Db()->GetDataFile());
         guest->SetName(KeyText(key).c_str());
         guest->Store();
         return guest;
     },
     [](Setting& s) -> CDbObjectList* { return s.file->Db()->GetGuestList(); },
     [](const CDbObject* o) { return std::string(static_cast<const CDbGuest*>(o)->GetName()); }, true},
    {"merchants by name, equal names newest first",
     [](Setting& s, int key) -> CDbObject* {
         auto* merchant = new CDbMerchant(s.file->Db()->GetDataFile());
         merchant->SetName(KeyText(key).c_str());
         merchant->SetExpenseType(s.type);
         s.file->Db()->AddMerchantToClass(3, merchant);
         return merchant;
     },
     [](Setting& s) -> CDbObjectList* { return s.file->Db()->GetTempMerchantList(); },
     [](const CDbObject* o) { return std::string(static_cast<const CDbMerchant*>(o)->GetName()); }, true},
    {"cities by record id",
     [](Setting& s, int key) -> CDbObject* {
         auto* city = new CDbCityCl(s.file->Db()->GetDataFile());
         city->SetName(KeyText(key).c_str());
         // Cities are added to their list directly and not stored here.
         s.file->Db()->GetCityClassList()->Add(city);
         return city;
     },
     [](Setting& s) -> CDbObjectList* { return s.file->Db()->GetCityClassList(); },
     [](const CDbObject*) { return std::string(); }, false},
};

using Row = std::pair<std::string, LONG>;  // key, record id

// Walks the list from its head and pairs each element's key with its record id.
std::vector<Row> Rows(const OrderCase& c, CDbObjectList* list) {
    std::vector<Row> rows;
    for (POSITION pos = list->GetHeadPosition(); pos != nullptr;) {
        const CDbObject* element = list->GetNext(pos);
        rows.emplace_back(c.keyOf(element), element->GetRecordId());
    }
    return rows;
}

class ListOrderTest : public testing::TestWithParam<OrderCase> {
protected:
    void SetUp() override {
        file_.Create();
        setting_.file = &file_;
        setting_.type = file_.AddCategory("Meals", 101);
        setting_.link = file_.AddEnvelope(file_.AddFolder("Travel"), "Trip");
    }
    GraphFile file_;
    // Value-initialised so its pointers start null until SetUp.
    Setting setting_{};
};

TEST_P(ListOrderTest, AddsInRandomOrderStandWhereTheRulesPutThem) {
    const OrderCase& c = GetParam();
    CDbObjectList* list = c.list(setting_);
    // Fixed seed: every run makes the same adds and removals.
    std::mt19937 random(7);
    std::vector<CDbObject*> added;
    file_.Db()->BeginBuffering();  // one update for all, as a populating caller does
    for (int i = 0; i < kAdds; ++i) {
        added.push_back(c.add(setting_, static_cast<int>(random() % kKeys)));
        // Deletes in between: the list (and whatever it keeps to find places) loses elements.
        if (i % kDeleteEvery == kDeleteEvery - 1) {
            // The pick may already be gone. Find skips it then, so removals number at most 57.
            CDbObject* gone = added[random() % added.size()];
            if (list->Find(gone) != nullptr) {
                // Transactions leave through their envelope's list; other elements are deleted and
                // handed to KeepUntilClose.
                if (auto* trans = dynamic_cast<CDbTrans*>(gone))
                    trans->GetEnvelope(FALSE)->GetTransactions()->RemoveTransaction(trans);
                else {
                    gone->Delete();
                    file_.Db()->KeepUntilClose(gone);
                }
            }
        }
    }
    file_.Db()->EndBuffering();
    std::vector<Row> rows = Rows(c, list);
    std::vector<Row> expected = rows;
    // The expected order: keys ascending, then ties by record id, descending when newestFirst. Two
    // reasons "K005" with ids 12 and 30 must stand 30, 12.
    std::stable_sort(expected.begin(), expected.end(), [&c](const Row& a, const Row& b) {
        if (a.first != b.first) return a.first < b.first;
        return c.newestFirst ? a.second > b.second : a.second < b.second;
    });
    // At most 57 removals from 400 adds, so more than 200 elements must remain.
    ASSERT_GT(rows.size(), static_cast<std::size_t>(kAdds / 2));
    EXPECT_EQ(rows, expected);

    ASSERT_EQ(file_.Reopen(), dbtest::Raised{});
    // The reopen loads new objects, so the old link is not used again.
    setting_.link = file_.Link("Travel", "Trip");
    ASSERT_NE(setting_.link, nullptr);
    std::vector<Row> loaded = Rows(c, c.list(setting_));
    EXPECT_EQ(loaded.size(), rows.size());
    // After loading, only key order is checked, not how ties are ordered.
    EXPECT_TRUE(std::is_sorted(loaded.begin(), loaded.end(),
                               [](const Row& a, const Row& b) { return a.first < b.first; }));
}

INSTANTIATE_TEST_SUITE_P(Table, ListOrderTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                             return testsupport::ReadableTestName(info.param.what);
                         });

}  // namespace

namespace {

// Finding by name answers what a walk of the list answers: the first element in list order that
// matches, also among several spellings of one name and past inactive entries.
TEST(ListFindTest, TheFirstMatchInListOrderIsFound) {
    dbtest::GraphFile file;
    file.Create();
    CDbDatabase* db = file.Db();
    db->BeginBuffering();
    // Sixty fillers K000 to K059 and sixty cities. Even i are all named "Lyon", odd i get a key
    // text. Cities 0 to 39 are inactive, 40 to 59 active.
    for (int i = 0; i < 60; ++i) {
        auto* filler = new CDbStrQuickFill(db->GetDataFile(), DB_QUICK_FILL_REASON);
        filler->SetText(KeyText(i).c_str());
        filler->Store();
        auto* city = new CDbCityCl(db->GetDataFile());
        city->SetName(i % 2 == 0 ? "Lyon" : KeyText(i).c_str());
        city->SetActive(i < 40 ? 0 : 1);
        db->GetCityClassList()->Add(city);
    }
    // Four spellings of one word that differ in case and in leading or trailing spaces.
    for (const char* text : {"Beta", " beta", "BETA", "beta  "}) {
        auto* reason = new CDbStrQuickFill(db->GetDataFile(), DB_QUICK_FILL_REASON);
        reason->SetText(text);
        reason->Store();
    }
    db->EndBuffering();
    // The plain walk that the finders must agree with: the first element in list order that
    // matches.
    auto walkFirst = [](CDbObjectList* list, const std::function<bool(CDbObject*)>& match) -> CDbObject* {
        for (POSITION pos = list->GetHeadPosition(); pos != nullptr;) {
            CDbObject* element = list->GetNext(pos);
            if (match(element)) return element;
        }
        return nullptr;
    };
    CDbStrQuickFillList* reasons = db->GetReasonList();
    CDbObject* expected = walkFirst(reasons, [](CDbObject* e) {
        return CompareTrimmed(static_cast<CDbStrQuickFill*>(e)->GetText(), "bEtA ");
    });
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(reasons->FindByText("bEtA "), expected);
    // No reason matches, so the finder returns nullptr.
    EXPECT_EQ(reasons->FindByText("Gamma"), nullptr);

    CDbCityClassList* cities = db->GetCityClassList();
    CDbObject* active = walkFirst(cities, [](CDbObject* e) {
        auto* city = static_cast<CDbCityCl*>(e);
        return city->GetActive() && CompareTrimmed(city->GetName(), " LYON");
    });
    ASSERT_NE(active, nullptr);
    // With FALSE the result must be the first active Lyon that the walk found.
    EXPECT_EQ(cities->FindByName(" LYON", FALSE), active);
    EXPECT_EQ(cities->FindByName(" LYON", TRUE), cities->GetHead()) << "the first Lyon, inactive";
}

}  // namespace

namespace {

// Sorting compares numbers read once from each element where the list's class gives them: the
// result must be what a stable sort by Compare gives, for elements that share a key, stand out of
// record-id order or are not stored yet (record id 0).
struct SortCase {
    // Label for the case and the test name.
    const char* what;
    bool lines;  // itemized lines, else transactions
    // Passed both to the list's constructor and to Compare, so list and reference sort use the
    // same mode.
    short sortMode;
};

const SortCase kSortCases[] = {
    {"transactions by date", false, 0},
    {"itemized lines by line number", true, 0},
    {"itemized lines by date", true, 1},
};

void PrintTo(const SortCase& c, std::ostream* out) {
    *out << c.what;
}

class SortByNumbersTest : public testing::TestWithParam<SortCase> {};

TEST_P(SortByNumbersTest, AShuffledListSortsAsCompareOrdersIt) {
    const SortCase& c = GetParam();
    dbtest::GraphFile file;
    file.Create();
    CDbDatabase* db = file.Db();
    CDbCat* type = file.AddCategory("Meals", 101);
    CDbEnv* link = file.AddEnvelope(file.AddFolder("Travel"), "Trip");
    // Parent of every itemized line in the line cases.
    CDbTrans* parent = file.AddTrans(link, type, 1, 1.0);
    std::mt19937 random(11);
    std::vector<CDbObject*> elements;
    std::vector<std::unique_ptr<CDbObject>> unsaved;
    db->BeginBuffering();
    for (int i = 0; i < 80; ++i) {
        // Days 1 to 6 over 80 elements, so many share a date.
        const int day = 1 + static_cast<int>(random() % 6);
        // i = 0, 10, ..., 70 give 8 elements that are never stored and keep record id 0; unsaved
        // owns them.
        const bool stored = i % 10 != 0;
        CDbBaseTrans* element = nullptr;
        if (c.lines) {
            auto* line = new CDbItemizedTrans(db->GetDataFile());
            line->SetParent(parent);
            line->SetExpenseType(type);
            // Line numbers 0 to 4 repeat, giving ties in mode 0.
            line->SetLineNumber(static_cast<WORD>(random() % 5));
            line->SetDate(dbtest::MarchDay(day));
            element = line;
            if (stored)
                parent->GetItemizedLines(FALSE)->AddLine(line);
            else
                unsaved.emplace_back(line);
        } else if (stored) {
            element = file.AddTrans(link, type, day, 2.0);
        } else {
            auto* trans = new CDbTrans(db->GetDataFile());
            trans->SetDate(dbtest::MarchDay(day));
            unsaved.emplace_back(trans);
            element = trans;
        }
        elements.push_back(element);
    }
    db->EndBuffering();
    // Mixes stored and unstored elements out of record-id order before they go into the list.
    std::shuffle(elements.begin(), elements.end(), random);

    std::unique_ptr<CDbObjectList> list;
    if (c.lines)
        list = std::make_unique<CDbItemizedTransList>(db->GetDataFile(), FALSE, "", c.sortMode);
    else
        list = std::make_unique<CDbTransList>(db->GetDataFile(), FALSE, "", c.sortMode);
    // A new list gets the shuffled elements at its tail, then one Sort.
    for (CDbObject* element : elements) list->AddTail(element);
    list->Sort();

    // stable_sort over the shuffled order: elements that Compare finds equal must keep their
    // shuffled order in the list too.
    std::vector<CDbObject*> expected = elements;
    std::stable_sort(expected.begin(), expected.end(),
                     [&c](const CDbObject* a, const CDbObject* b) { return a->Compare(b, c.sortMode) < 0; });
    std::vector<CDbObject*> sorted;
    // Reads the sorted list from head to tail for the comparison.
    for (POSITION pos = list->GetHeadPosition(); pos != nullptr;) sorted.push_back(list->GetNext(pos));
    EXPECT_EQ(sorted, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SortByNumbersTest, testing::ValuesIn(kSortCases),
                         [](const testing::TestParamInfo<SortCase>& info) {
                             return testsupport::ReadableTestName(info.param.what);
                         });

}  // namespace
