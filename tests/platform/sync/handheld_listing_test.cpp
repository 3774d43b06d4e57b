// The handheld folder's list of databases is read once per sync, while the sync holds the folder,
// and kept current by what the sync itself stores; a file another program changed meanwhile is
// caught where the file is read whole.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "faulty_file_system.h"
#include "pdb_format.h"
#include "readable_test_name.h"
#include "sync_api.h"
#include "sync_host.h"
#include "sync_test_records.h"
#include "test_folders.h"

namespace hs = hhs::sync;
namespace fs = std::filesystem;

namespace {

void PutDatabase(const std::string& path, const std::string& name, const std::vector<std::string>& records) {
    hhs::pdb::Database db;
    db.name = name;
    db.type = SyncFourCC("DATA");
    db.creator = SyncFourCC("TEST");
    std::uint32_t id = 1;
    for (const std::string& r : records) db.records.push_back({0, 0, id++, {r.begin(), r.end()}});
    db.uniqueIdSeed = id;
    const auto bytes = hhs::pdb::Serialize(db);
    testsupport::WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}

class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        hs::ConfigureSession({});
        hs::ClearLogLines();
    }
    void TearDown() override {
        hs::UseFileSystem(nullptr);
        if (registration_) SyncUnregisterConduit(registration_);
        hs::EndSync();
    }
    void Begin() {
        std::string busy;
        ASSERT_EQ(hs::BeginSync(0, busy), 0) << busy;
        ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
    }
    std::vector<std::string> ListedNames() {
        std::vector<SyncDbListEntry> entries(64);
        WORD n = static_cast<WORD>(entries.size());
        std::vector<std::string> names;
        if (SyncReadDatabaseList(0, 0, TRUE, entries.data(), &n) != 0) return names;
        for (WORD i = 0; i < n; ++i) names.emplace_back(entries[i].name);
        return names;
    }
    // The first record of database `name`, or "<error N>".
    std::string FirstRecord(const char* name) {
        BYTE db = 0;
        if (long r = SyncOpenDatabase(name, 0, &db, SYNC_MODE_READ))
            return "<error " + std::to_string(r) + ">";
        BYTE buffer[64];
        SyncRecordDesc record{};
        record.handle = db;
        record.buffer = buffer;
        record.bufferSize = sizeof buffer;
        const long r = SyncReadRecordByIndex(&record);
        SyncCloseDatabase(db);
        if (r) return "<error " + std::to_string(r) + ">";
        return std::string(reinterpret_cast<char*>(buffer), record.recordSize);
    }

    testsupport::TestEnvironment env_;
    DWORD registration_ = 0;
};

// However many databases the sync creates, stores and opens, the folder is listed once, and the
// list it gives includes what it stored, with its changed marks.
TEST_F(ListingTest, IsReadOncePerSyncAndFollowsWhatTheSyncStores) {
    for (int i = 0; i < 10; ++i)
        PutDatabase(env_.handheld() + "/Other " + std::to_string(i) + ".pdb", "Other " + std::to_string(i),
                    {"o"});
    Begin();
    hhs::FaultyFileSystem counting;
    hs::UseFileSystem(&counting);
    for (int i = 0; i < 20; ++i) {
        SyncCreateDbParams create{};
        const std::string name = "Text " + std::to_string(i);
        std::strcpy(create.name, name.c_str());
        ASSERT_EQ(SyncCreateDatabase(&create), 0);
        DWORD id = 0;
        ASSERT_EQ(testsupport::WriteSyncRecord(create.handle, "t", SYNC_REC_DIRTY, 0, id), 0);
        ASSERT_EQ(SyncCloseDatabase(create.handle), 0);
        ASSERT_EQ(SyncCreateDatabase(&create), SYNC_ERR_ALREADY_EXISTS);
        EXPECT_EQ(FirstRecord(name.c_str()), "t");
        EXPECT_EQ(FirstRecord(("Other " + std::to_string(i % 10)).c_str()), "o");
    }
    std::vector<SyncDbListEntry> entries(64);
    WORD n = static_cast<WORD>(entries.size());
    ASSERT_EQ(SyncReadDatabaseList(0, 0, TRUE, entries.data(), &n), 0);
    ASSERT_EQ(n, 30);
    for (WORD i = 0; i < n; ++i)
        EXPECT_EQ((entries[i].flags & SYNC_DB_MODIFIED) != 0, std::strncmp(entries[i].name, "Text", 4) == 0)
            << entries[i].name;
    EXPECT_EQ(counting.Calls(hhs::FaultOp::kList, env_.handheld()), 1u);

    // The next sync reads the folder afresh: a file put there between the syncs is seen.
    hs::UseFileSystem(nullptr);
    SyncUnregisterConduit(registration_);
    registration_ = 0;
    hs::EndSync();
    PutDatabase(env_.handheld() + "/Between.pdb", "Between", {"b"});
    Begin();
    EXPECT_EQ(ListedNames().size(), 31u);
    EXPECT_EQ(FirstRecord("Between"), "b");
}

struct ChangeCase {
    const char* what;
    void (*change)(const std::string& handheld);
    const char* record;  // the first record of "Notes" after the change ...
    long error;          // ... or the error of its open
};

void ReplaceByAnother(const std::string& handheld) {
    PutDatabase(handheld + "/Notes.pdb", "Diary", {"diary"});
}
void MoveToAnotherName(const std::string& handheld) {
    fs::rename(handheld + "/Notes.pdb", handheld + "/Moved.pdb");
}
void Remove(const std::string& handheld) {
    fs::remove(handheld + "/Notes.pdb");
}
void RewriteInPlace(const std::string& handheld) {
    PutDatabase(handheld + "/Notes.pdb", "Notes", {"rewritten"});
}

class FileChangedUnderTheSync : public ListingTest, public ::testing::WithParamInterface<ChangeCase> {};

// Another program changes "Notes.pdb" after the sync listed the folder: opening "Notes" reads
// the folder again and finds what is there now, never another database under its name.
TEST_P(FileChangedUnderTheSync, IsCaughtWhereItIsReadWhole) {
    PutDatabase(env_.handheld() + "/Notes.pdb", "Notes", {"notes"});
    Begin();
    ASSERT_EQ(ListedNames(), std::vector<std::string>{"Notes"});
    GetParam().change(env_.handheld());
    const ChangeCase& c = GetParam();
    EXPECT_EQ(FirstRecord("Notes"), c.error ? "<error " + std::to_string(c.error) + ">" : c.record);
}

INSTANTIATE_TEST_SUITE_P(Changes, FileChangedUnderTheSync,
                         ::testing::Values(ChangeCase{"replaced by another database", ReplaceByAnother, "",
                                                      SYNC_ERR_DAMAGED_DATABASE},
                                           ChangeCase{"moved to another file name", MoveToAnotherName,
                                                      "notes", 0},
                                           ChangeCase{"removed", Remove, "", SYNC_ERR_NOT_FOUND},
                                           ChangeCase{"rewritten in place", RewriteInPlace, "rewritten", 0}),
                         testsupport::NameFromField<&ChangeCase::what>());

}  // namespace
