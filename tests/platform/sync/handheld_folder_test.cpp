// Entries of the handheld folder that are named like database files but are none: each is left
// out of the database list with one line naming it and why, and is never opened or replaced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "hhs/byte_order.h"
#include "pdb_format.h"
#include "readable_test_name.h"
#include "sync_api.h"
#include "sync_host.h"
#include "test_folders.h"

namespace hs = hhs::sync;
namespace fs = std::filesystem;

namespace {

hhs::pdb::Database DatabaseNamed(const std::string& name, std::vector<std::uint32_t> ids) {
    hhs::pdb::Database db;
    db.name = name;
    db.type = SyncFourCC("DATA");
    db.creator = SyncFourCC("TEST");
    for (std::uint32_t id : ids) db.records.push_back({0, 0, id, std::vector<std::uint8_t>(8, 'r')});
    db.uniqueIdSeed = 100;
    return db;
}

void PutDatabase(const std::string& path, const hhs::pdb::Database& db) {
    const auto bytes = hhs::pdb::Serialize(db);
    testsupport::WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}

struct OddEntry {
    const char* name;    // database name; the entry is <name>.pdb
    const char* reason;  // part of the log line
    void (*make)(const std::string& handheld, const std::string& elsewhere, const std::string& entry);
};

void MakeFolder(const std::string&, const std::string&, const std::string& entry) {
    fs::create_directory(entry);
}
void MakeLinkToFolder(const std::string&, const std::string& elsewhere, const std::string& entry) {
    fs::create_directory_symlink(elsewhere, entry);
}
void MakeLinkToFile(const std::string&, const std::string& elsewhere, const std::string& entry) {
    PutDatabase(elsewhere + "/Linked.pdb", DatabaseNamed("Linked", {1, 2}));
    fs::create_symlink(elsewhere + "/Linked.pdb", entry);
}
void MakeRepeatedIds(const std::string&, const std::string&, const std::string& entry) {
    PutDatabase(entry, DatabaseNamed("Repeated", {7, 9, 7}));
}
// The header names a next record list, which a file cannot hold.
void MakeChained(const std::string&, const std::string&, const std::string& entry) {
    auto bytes = hhs::pdb::Serialize(DatabaseNamed("Chained", {1, 2}));
    hhs::PutBe32(bytes.data() + 72, 0x10);
    testsupport::WriteFileText(entry, std::string(bytes.begin(), bytes.end()));
}
// A record database with the resource attribute set: its list is no resource list.
void MakeResourceBit(const std::string&, const std::string&, const std::string& entry) {
    auto bytes = hhs::pdb::Serialize(DatabaseNamed("ResourceBit", {1, 2, 3}));
    bytes[33] |= 0x01;
    testsupport::WriteFileText(entry, std::string(bytes.begin(), bytes.end()));
}

class FolderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        hs::ConfigureSession({});
        hs::ClearLogLines();
        ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
    }
    void TearDown() override { SyncUnregisterConduit(registration_); }

    int LinesNaming(const std::string& fileName, const std::string& reason) {
        int n = 0;
        for (const hs::LogLine& line : hs::LogLinesOfThisRun())
            n += line.activity == 8 && line.text.find("Skipped handheld file '" + fileName + "': ") == 0 &&
                 line.text.find(reason) != std::string::npos;
        return n;
    }

    testsupport::TestEnvironment env_;
    testsupport::TempFolder elsewhere_;
    DWORD registration_ = 0;
};

class OddEntryTest : public FolderFixture, public ::testing::WithParamInterface<OddEntry> {};

TEST_P(OddEntryTest, IsReportedOnceAndNeverOpened) {
    const OddEntry& odd = GetParam();
    const std::string fileName = std::string(odd.name) + ".pdb";
    const std::string entry = env_.handheld() + "/" + fileName;
    odd.make(env_.handheld(), elsewhere_.path(), entry);
    PutDatabase(env_.handheld() + "/Good.pdb", DatabaseNamed("Good", {1}));
    const std::string target = fs::is_symlink(entry) ? fs::read_symlink(entry).string() : std::string();
    const std::string targetBytes = fs::is_regular_file(target) ? testsupport::ReadFileText(target) : "";

    BYTE db = 0;
    EXPECT_NE(SyncOpenDatabase(odd.name, 0, &db, SYNC_MODE_READ_WRITE), 0);
    if (!target.empty()) {
        // Even as the name in the linked file's header the link is not followed.
        EXPECT_NE(SyncOpenDatabase("Linked", 0, &db, SYNC_MODE_READ_WRITE), 0);
    }
    for (int pass = 0; pass < 2; ++pass) {
        SyncDbListEntry entries[4];
        WORD n = 4;
        ASSERT_EQ(SyncReadDatabaseList(0, 0, TRUE, entries, &n), 0);
        ASSERT_EQ(n, 1);
        EXPECT_STREQ(entries[0].name, "Good");
    }
    EXPECT_EQ(LinesNaming(fileName, odd.reason), 1);
    EXPECT_EQ(hs::SkippedDatabaseFiles(), 1);
    SyncUnregisterConduit(registration_);
    ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
    if (!target.empty()) {
        EXPECT_TRUE(fs::is_symlink(entry));
    }
    if (!targetBytes.empty()) {
        EXPECT_EQ(testsupport::ReadFileText(target), targetBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OddEntryTest,
    ::testing::Values(OddEntry{"Folder", "a folder, not a database file", MakeFolder},
                      OddEntry{"LinkToFolder", "a symbolic link, which is not followed", MakeLinkToFolder},
                      OddEntry{"Z", "a symbolic link, which is not followed", MakeLinkToFile},
                      OddEntry{"Repeated", "records 0 and 2 have the same unique id 7", MakeRepeatedIds},
                      OddEntry{"Chained", "its record list continues in another list (16)", MakeChained},
                      OddEntry{"ResourceBit", "resource database: ", MakeResourceBit}),
    [](const ::testing::TestParamInfo<OddEntry>& info) { return std::string(info.param.name); });

// A resource database whose resource list holds together is listed under its name, is never
// opened (the sync interface reads records), and gets no line.
TEST_F(FolderFixture, AWholeResourceDatabaseIsListedWithoutALine) {
    auto bytes = hhs::pdb::Serialize(DatabaseNamed("App", {}));
    bytes[33] |= 0x01;
    bytes[77] = 1;  // one resource: 4 type, 2 id, 4 offset
    const std::uint8_t entry[10] = {'c', 'o', 'd', 'e', 0, 1, 0, 0, 0, 78 + 10 + 2};
    bytes.insert(bytes.begin() + 78, entry, entry + sizeof entry);
    bytes.insert(bytes.end(), {1, 2, 3, 4});
    testsupport::WriteFileText(env_.handheld() + "/App.pdb", std::string(bytes.begin(), bytes.end()));
    SyncDbListEntry entries[2];
    WORD n = 2;
    ASSERT_EQ(SyncReadDatabaseList(0, 0, TRUE, entries, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(entries[0].name, "App");
    EXPECT_TRUE(entries[0].flags & SYNC_DB_RESOURCE);
    BYTE db = 0;
    EXPECT_EQ(SyncOpenDatabase("App", 0, &db, SYNC_MODE_READ_WRITE), SYNC_ERR_UNSUPPORTED);
    EXPECT_TRUE(hs::LogLinesOfThisRun().empty());
    EXPECT_EQ(hs::SkippedDatabaseFiles(), 0);
}

// The file named after a database holds another one (a damaged or changed name): one line names
// both, the file is used under the name it holds, and the name it was for is neither opened
// elsewhere nor created beside it; a database with a file of its own name elsewhere still opens.
TEST_F(FolderFixture, AFileHoldingAnotherDatabaseIsSaidOnceAndNothingIsMadeBesideIt) {
    PutDatabase(env_.handheld() + "/Reading List.pdb", DatabaseNamed("Reading Lisx", {1, 2}));
    PutDatabase(env_.handheld() + "/Memo_2.pdb", DatabaseNamed("Memo", {1}));
    const std::string line =
        "Handheld file 'Reading List.pdb' holds the database 'Reading Lisx', not 'Reading List' as its file "
        "name says: it is synchronised as 'Reading Lisx', and no database 'Reading List' is opened or "
        "created "
        "while this file holds another (rename or repair the file if it is damaged)";
    // Said when the sync begins, for every conduit after it.
    SyncUnregisterConduit(registration_);
    hs::ClearLogLines();
    std::string busy;
    ASSERT_EQ(hs::BeginSync(0, busy), 0) << busy;
    ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
    ASSERT_EQ(hs::LogLinesOfThisRun().size(), 1u);
    EXPECT_EQ(hs::LogLinesOfThisRun()[0], (hs::LogLine{line, 8}));

    BYTE db = 0;
    EXPECT_EQ(SyncOpenDatabase("Reading List", 0, &db, SYNC_MODE_READ_WRITE), SYNC_ERR_DAMAGED_DATABASE);
    SyncCreateDbParams p{};
    std::strcpy(p.name, "Reading List");
    EXPECT_EQ(SyncCreateDatabase(&p), SYNC_ERR_DAMAGED_DATABASE);
    ASSERT_EQ(SyncOpenDatabase("Reading Lisx", 0, &db, SYNC_MODE_READ_WRITE), 0);
    EXPECT_EQ(SyncCloseDatabase(db), 0);
    ASSERT_EQ(SyncOpenDatabase("Memo", 0, &db, SYNC_MODE_READ_WRITE), 0);
    EXPECT_EQ(SyncCloseDatabase(db), 0);
    SyncDbListEntry entries[4];
    WORD n = 4;
    ASSERT_EQ(SyncReadDatabaseList(0, 0, TRUE, entries, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(hs::LogLinesOfThisRun().size(), 1u);  // once for the whole sync
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(env_.handheld()))
        if (e.path().filename().string()[0] != '.') files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Memo_2.pdb", "Reading List.pdb"}));
    hs::EndSync();
}

struct SharedNameCase {
    const char* what;
    const char* used;  // the file synchronised as "Field Notes"
    const char* left;  // the other file holding it, left alone
};

class TwoFilesHoldingOneName : public FolderFixture, public ::testing::WithParamInterface<SharedNameCase> {};

// Two files hold "Field Notes": one is synchronised, and the line for the other says that it is
// left alone and which file is synchronised instead. Nothing is written to the other.
TEST_P(TwoFilesHoldingOneName, TheLineSaysWhichIsSynchronisedAndTheOtherIsLeftAlone) {
    const SharedNameCase& c = GetParam();
    const std::string used = env_.handheld() + "/" + c.used, left = env_.handheld() + "/" + c.left;
    PutDatabase(used, DatabaseNamed("Field Notes", {1}));
    PutDatabase(left, DatabaseNamed("Field Notes", {7, 8}));
    const std::string leftBytes = testsupport::ReadFileText(left),
                      usedBytes = testsupport::ReadFileText(used);
    SyncUnregisterConduit(registration_);
    hs::ClearLogLines();
    std::string busy;
    ASSERT_EQ(hs::BeginSync(0, busy), 0) << busy;
    ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
    const std::string leftStem = std::string(c.left).substr(0, std::strlen(c.left) - 4);
    const std::string line = "Handheld file '" + std::string(c.left) +
                             "' holds the database 'Field Notes', not '" + leftStem +
                             "' as its file name says: it is left alone, as '" + c.used +
                             "' is the file synchronised as 'Field Notes', and no database '" + leftStem +
                             "' is opened or created while this file holds another (rename or repair the "
                             "file if it is damaged)";
    int saidForLeft = 0;
    for (const hs::LogLine& l : hs::LogLinesOfThisRun()) {
        if (l.text.find("Handheld file '" + std::string(c.left) + "'") != 0) continue;
        ++saidForLeft;
        EXPECT_EQ(l, (hs::LogLine{line, 8}));
    }
    EXPECT_EQ(saidForLeft, 1);

    BYTE db = 0;
    ASSERT_EQ(SyncOpenDatabase("Field Notes", 0, &db, SYNC_MODE_READ_WRITE), 0);
    WORD count = 0;
    EXPECT_EQ(SyncGetDBRecordCount(db, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(SyncResetSyncFlags(db), 0);  // stores the database
    EXPECT_EQ(SyncCloseDatabase(db), 0);
    SyncDbListEntry entries[4];
    WORD n = 4;
    ASSERT_EQ(SyncReadDatabaseList(0, 0, TRUE, entries, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(testsupport::ReadFileText(left), leftBytes);
    EXPECT_NE(testsupport::ReadFileText(used), usedBytes);
    hs::EndSync();
}

INSTANTIATE_TEST_SUITE_P(
    Files, TwoFilesHoldingOneName,
    ::testing::Values(SharedNameCase{"beside the file named after it", "Field Notes.pdb", "Another.pdb"},
                      SharedNameCase{"neither named after it", "A Copy.pdb", "B Copy.pdb"}),
    testsupport::NameFromField<&SharedNameCase::what>());

}  // namespace
