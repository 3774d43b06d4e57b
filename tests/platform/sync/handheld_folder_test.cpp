// Entries of the handheld folder that are named like database files but are none: each is left
// out of the database list with one line naming it and why, and is never opened or replaced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "pdb_format.h"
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

class OddEntryTest : public ::testing::TestWithParam<OddEntry> {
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
                      OddEntry{"Repeated", "records 0 and 2 have the same unique id 7", MakeRepeatedIds}),
    [](const ::testing::TestParamInfo<OddEntry>& info) { return std::string(info.param.name); });

}  // namespace
