// Object lists: loading in record-id order, sorted insertion, finding, ownership and the list forms
// of store, save and remove.
#include "db_object_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db_data_file.h"
#include "db_test_support.h"
#include "indexfile.h"

namespace {

using dbtest::Catch;
using dbtest::CDbTestRecord;
using dbtest::CDbTestRecordList;
using dbtest::IndexError;
using dbtest::Raised;

constexpr short kByName = 1;

// Walks the list from head to tail; GetNext returns the element at pos and moves pos on, so the
// loop ends when pos comes back null. Elements come out as base objects and are cast to the test
// record to reach the name.
std::vector<std::string> Names(const CDbObjectList& list) {
    std::vector<std::string> names;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        names.push_back(static_cast<CDbTestRecord*>(list.GetNext(pos))->name.str());
    }
    return names;
}

// Same walk as Names, but keeps each element's record id, so the order can be checked against the
// ids Store returned.
std::vector<LONG> Ids(const CDbObjectList& list) {
    std::vector<LONG> ids;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
        ids.push_back(list.GetNext(pos)->GetRecordId());
    return ids;
}

// Each test gets a new file in its own temporary directory, created fresh with DB_OPEN_CREATE.
class ObjectListTest : public testing::Test {
protected:
    void SetUp() override {
        file = std::make_unique<CDbDataFile>();
        ASSERT_EQ(Catch([&] { file->Open(nullptr, path.c_str(), DB_OPEN_CREATE); }), Raised{});
    }
    // The file is closed before it is destroyed, and the open-file count must then be zero, so a
    // test that leaves the file open fails here.
    void TearDown() override {
        file->Close();
        file.reset();
        EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0);
    }
    // Stores records with these names (in this order) and forgets the objects.
    std::vector<LONG> StoreNamed(const std::vector<std::string>& names) {
        std::vector<LONG> ids;
        for (const std::string& name : names) {
            // The record is local to the loop body, so only the stored copies remain and the ids
            // are the sole handle to them.
            CDbTestRecord record(file.get());
            record.name = name.c_str();
            ids.push_back(record.Store());
        }
        return ids;
    }
    // Counts stored records by seeking first and then next until Seek returns 0, which it does
    // once the walk passes the last record.
    int StoredCount() {
        int n = 0;
        CDbTestRecord walker(file.get());
        for (LONG id = walker.Seek(IDX_SEEK_FIRST); id > 0; id = walker.Seek(IDX_SEEK_NEXT)) ++n;
        return n;
    }
    // Returns a heap object that is not stored yet; the caller hands it to an owning list or
    // deletes it.
    CDbTestRecord* Named(const char* name) {
        auto* record = new CDbTestRecord(file.get());
        record->name = name;
        return record;
    }

    dbtest::TempDir dir;
    std::string path = dir.File("lists.tbx");
    std::unique_ptr<CDbDataFile> file;
};

// With no sort key, LoadAll keeps record-id order, which is storage order: cherry, apple, banana.
// With kByName it sorts by name. SetSorted(FALSE) keeps id order even when a key is given.
TEST_F(ObjectListTest, LoadAllReadsInRecordIdOrderThenSortsOnce) {
    const std::vector<LONG> ids = StoreNamed({"cherry", "apple", "banana"});
    CDbTestRecordList byId(file.get(), TRUE);
    byId.LoadAll();
    EXPECT_EQ(Ids(byId), ids);
    EXPECT_EQ(Names(byId), (std::vector<std::string>{"cherry", "apple", "banana"}));

    CDbTestRecordList byName(file.get(), TRUE, kByName);
    byName.LoadAll();
    EXPECT_EQ(Names(byName), (std::vector<std::string>{"apple", "banana", "cherry"}));

    CDbTestRecordList unsorted(file.get(), TRUE, kByName);
    unsorted.SetSorted(FALSE);
    unsorted.LoadAll();
    EXPECT_EQ(Ids(unsorted), ids);
}

TEST_F(ObjectListTest, LoadAllOfAnEmptyKeyNumberLeavesTheListEmpty) {
    CDbTestRecordList list(file.get(), TRUE);
    list.LoadAll();
    EXPECT_TRUE(list.IsEmpty());
}

// A raw record is added after the good one with both checksums zero, the record type and the end
// marker. Reading it raises an index error, but the record already loaded stays in the list.
TEST_F(ObjectListTest, DamagedRecordStopsTheLoadAndKeepsWhatWasRead) {
    StoreNamed({"good"});
    file->Close();
    const std::vector<std::uint8_t> damaged = {0, 0, 0, 0, CDbTestRecord::kRecordType, 0xFF, 0xFF};
    ASSERT_TRUE(dbtest::AddRawRecord(path, CDbTestRecord::kKeyNumber, 90, damaged));
    ASSERT_EQ(Catch([&] { file->Open(nullptr, path.c_str(), 0); }), Raised{});
    CDbTestRecordList list(file.get(), TRUE);
    EXPECT_EQ(Catch([&] { list.LoadAll(); }).kind, Raised::kIndex);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"good"}));
}

// An element equal to one already present goes in front of it: b2, added last, lands at index 1
// and b1 at index 2. Adding b1 a second time leaves the count at 4. GetAtIndex returns null for -1
// and for any index equal to or past the count.
TEST_F(ObjectListTest, AddSortedPutsANewElementBeforeItsEquals) {
    CDbTestRecordList list(file.get(), TRUE, kByName);
    CDbTestRecord* b1 = Named("b");
    list.AddSorted(Named("a"));
    list.AddSorted(b1);
    list.AddSorted(Named("c"));
    CDbTestRecord* b2 = Named("b");
    list.AddSorted(b2);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "b", "c"}));
    EXPECT_EQ(list.GetAtIndex(1), b2);
    EXPECT_EQ(list.GetAtIndex(2), b1);
    list.AddSorted(b1);  // already in it: one copy stays
    EXPECT_EQ(list.GetCount(), 4);
    list.AddSorted(Named("z"));
    EXPECT_STREQ(static_cast<CDbTestRecord*>(list.GetTail())->name, "z");
    EXPECT_EQ(list.GetAtIndex(static_cast<short>(list.GetCount())), nullptr);
    EXPECT_EQ(list.GetAtIndex(static_cast<short>(list.GetCount() - 1)), list.GetTail());
    EXPECT_EQ(list.GetAtIndex(-1), nullptr);

    // When sorting is off, AddSorted appends at the tail, so m stays ahead of a.
    CDbTestRecordList unsorted(file.get(), TRUE, kByName);
    unsorted.SetSorted(FALSE);
    unsorted.AddSorted(Named("m"));
    unsorted.AddSorted(Named("a"));
    EXPECT_EQ(Names(unsorted), (std::vector<std::string>{"m", "a"}));
}

// The unstored element has id 0, yet FindById(0) does not return it. Add stores its argument, so
// stored has a real id that FindById can match.
TEST_F(ObjectListTest, FindByIdNeverMatchesIdZero) {
    CDbTestRecordList list(file.get(), TRUE);
    list.AddTail(Named("unstored"));
    CDbTestRecord* stored = Named("stored");
    list.Add(stored);
    EXPECT_EQ(list.FindById(0), nullptr);
    EXPECT_EQ(list.FindById(stored->GetRecordId()), stored);
    EXPECT_EQ(list.FindById(stored->GetRecordId() + 1), nullptr);
}

// The non-owning view's RemoveAll and RemoveHead leave the shared object alive. It is freed only
// when the owner removes it. The view goes out of scope while still holding the object, which must
// not delete it either.
TEST_F(ObjectListTest, NonOwningListLeavesItsElementsToTheOwner) {
    CDbTestRecordList owner(file.get(), TRUE);
    {
        CDbTestRecordList view(file.get(), FALSE);
        CDbTestRecord* shared = Named("shared");
        owner.AddTail(shared);
        view.AddTail(shared);
        view.RemoveAll();
        EXPECT_TRUE(view.IsEmpty());
        view.AddTail(shared);
        EXPECT_EQ(view.RemoveHead(), shared);
        view.AddTail(shared);
    }
    // Still alive and reachable through the owning list (a sanitizer build catches a use after free).
    EXPECT_STREQ(static_cast<CDbTestRecord*>(owner.GetHead())->name, "shared");
    // An owning list's RemoveHead deletes the element.
    EXPECT_EQ(owner.RemoveHead(), nullptr);
    EXPECT_TRUE(owner.IsEmpty());
}

// The first Save stores the record and gives it an id. The second Save rewrites the record under
// that same id, so only one record is stored and it reads back as "second".
TEST_F(ObjectListTest, SaveStoresOnceThenRewritesTheSameRecord) {
    CDbTestRecordList list(file.get(), TRUE);
    CDbTestRecord* record = Named("first");
    list.AddTail(record);
    list.Save(record);
    const LONG id = record->GetRecordId();
    EXPECT_GT(id, 0);
    record->name = "second";
    list.Save(record);
    EXPECT_EQ(record->GetRecordId(), id);
    EXPECT_EQ(StoredCount(), 1);
    CDbTestRecord reread(file.get());
    reread.Seek(static_cast<std::uint32_t>(id));
    EXPECT_STREQ(reread.name, "second");
}

// Add stores each record before inserting it, so both the list and the file hold two. Remove
// deletes the stored record, zeroes the id and takes the object out of the list without freeing
// it. That is why the test deletes removed itself at the end.
TEST_F(ObjectListTest, AddStoresAndInsertsAndRemoveDeletesTheRecord) {
    CDbTestRecordList list(file.get(), TRUE, kByName);
    CDbTestRecord* kept = Named("kept");
    CDbTestRecord* removed = Named("removed");
    list.Add(kept);
    list.Add(removed);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(StoredCount(), 2);

    list.Remove(removed);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(removed->GetRecordId(), 0);
    EXPECT_STREQ(removed->name, "removed");  // the object itself lives on
    EXPECT_EQ(StoredCount(), 1);

    // Not in the list: its stored record is deleted all the same.
    CDbTestRecord outsider(file.get());
    outsider.Store();
    list.Remove(&outsider);
    EXPECT_EQ(outsider.GetRecordId(), 0);
    EXPECT_EQ(StoredCount(), 1);
    // A null argument is accepted with no visible effect on the list or the file.
    list.Remove(nullptr);
    delete removed;
}

// Sort orders the elements by the name key. MoveAfter(a, b) moves a to follow b, turning a, b, c
// into b, a, c. When the second argument is not in the list, the moved element goes to the tail
// instead.
TEST_F(ObjectListTest, MoveAfterAndSort) {
    CDbTestRecordList list(file.get(), TRUE, kByName);
    CDbTestRecord* a = Named("a");
    CDbTestRecord* b = Named("b");
    CDbTestRecord* c = Named("c");
    list.AddTail(c);
    list.AddTail(a);
    list.AddTail(b);
    list.Sort();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c"}));
    list.MoveAfter(a, b);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b", "a", "c"}));
    CDbTestRecord stranger(file.get());
    list.MoveAfter(b, &stranger);  // not in the list: to the tail
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "c", "b"}));
    // The test list reports CDbObjectList as its runtime class name.
    EXPECT_STREQ(list.GetRuntimeClass()->m_lpszClassName, "CDbObjectList");
}

// Holder is stored once so it has an id. Its partner slot is then set by hand to the target's id,
// with no presence flag, and updated. Orphan points at id 9999, which no record has. LoadAll in id
// order yields target, holder and orphan at indexes 0, 1 and 2.
TEST_F(ObjectListTest, ResolveAllAndPurgeMarked) {
    const std::vector<LONG> ids = StoreNamed({"target"});
    CDbTestRecord holder(file.get());
    holder.SetPartner(&holder);
    holder.Store();
    holder.partner.Reset();
    holder.partner.SetStoredId(ids[0]);
    holder.hasPartner = 0;
    holder.Update();
    // Without a presence flag the id slot is stored as it stands: here an id nothing has.
    CDbTestRecord orphan(file.get());
    orphan.Store();
    orphan.partner.SetStoredId(9999);
    orphan.Update();

    CDbTestRecordList list(file.get(), TRUE);
    list.LoadAll();
    // The static resolveList is set only while ResolveAll runs, so the record's lookup can find
    // partners in this list. It is cleared straight after so that later tests do not see it.
    CDbTestRecord::resolveList = &list;
    list.ResolveAll();
    CDbTestRecord::resolveList = nullptr;
    auto* loadedHolder = static_cast<CDbTestRecord*>(list.GetAtIndex(1));
    EXPECT_EQ(loadedHolder->partner.GetObject(), list.GetAtIndex(0));
    // The orphan's id cannot be resolved, so it is marked 1. PurgeMarked then drops it from both
    // the list and the file, leaving two of each.
    EXPECT_EQ(list.GetAtIndex(2)->GetMark(), 1);

    list.PurgeMarked();
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(StoredCount(), 2);
}

}  // namespace
