// The sync calls over a handheld folder: records and their index sequence, sync flags, app-info
// blocks, write-through, damaged files, fault injection, the log and the user data.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "faulty_file_system.h"
#include "pdb_format.h"
#include "sync_api.h"
#include "sync_host.h"
#include "sync_testing.h"
#include "test_folders.h"

namespace hs = hhs::sync;
using hs::testing::SyncCall;

namespace {

class SyncApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        hs::testing::ResetFaults();
        hs::ConfigureSession({});
        hs::ClearLogLines();
        ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
    }
    void TearDown() override {
        if (hs::testing::IsRegistered()) SyncUnregisterConduit(registration_);
        hs::testing::ResetFaults();
        hs::UseFileSystem(nullptr);
    }

    BYTE Create(const char* name, long expected = 0) {
        SyncCreateDbParams p{};
        p.creator = SyncFourCC("PMEx");
        p.type = SyncFourCC("List");
        p.flags = SYNC_DB_BACKUP;
        p.version = 1;
        std::strncpy(p.name, name, sizeof p.name - 1);
        EXPECT_EQ(SyncCreateDatabase(&p), expected) << name;
        return p.handle;
    }

    DWORD Write(BYTE db, const std::string& data, BYTE attributes = SYNC_REC_DIRTY, WORD category = 0,
                DWORD id = 0) {
        SyncRecordDesc r{};
        r.handle = db;
        r.recordId = id;
        r.attributes = attributes;
        r.category = category;
        r.buffer = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
        r.recordSize = static_cast<DWORD>(data.size());
        r.bufferSize = static_cast<WORD>(data.size());
        EXPECT_EQ(SyncWriteRecord(&r), 0);
        return r.recordId;
    }

    // Reads by index into a 64-byte buffer; returns the text or "<error N>".
    std::string ReadIndex(BYTE db, WORD index, SyncRecordDesc* out = nullptr) {
        BYTE buffer[64];
        SyncRecordDesc r{};
        r.handle = db;
        r.index = index;
        r.buffer = buffer;
        r.bufferSize = sizeof buffer;
        long e = SyncReadRecordByIndex(&r);
        if (out) *out = r;
        if (e) return "<error " + std::to_string(e) + ">";
        return std::string(reinterpret_cast<char*>(buffer), r.recordSize);
    }

    WORD Count(BYTE db) {
        WORD n = 0xFFFF;
        EXPECT_EQ(SyncGetDBRecordCount(db, &n), 0);
        return n;
    }

    hhs::pdb::Database OnDisk(const std::string& fileName) {
        const std::string bytes = testsupport::ReadFileText(env_.handheld() + "/" + fileName);
        hhs::pdb::Database db;
        EXPECT_EQ(
            hhs::pdb::Parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, db, nullptr),
            hhs::pdb::ParseResult::kOk);
        return db;
    }

    testsupport::TestEnvironment env_;
    DWORD registration_ = 0;
};

TEST_F(SyncApiTest, CreateOpenCloseAndNameExists) {
    BYTE db = Create("TB Lists");
    ASSERT_NE(db, 0);
    EXPECT_EQ(SyncCloseDatabase(db), 0);
    Create("TB Lists", SYNC_ERR_ALREADY_EXISTS);
    EXPECT_EQ(SYNC_ERR_ALREADY_EXISTS, 16395);
    BYTE again = 0;
    EXPECT_EQ(SyncOpenDatabase("TB Lists", 0, &again, SYNC_MODE_READ_WRITE), 0);
    BYTE twice = 0;
    EXPECT_EQ(SyncOpenDatabase("TB Lists", 0, &twice, SYNC_MODE_READ_WRITE), SYNC_ERR_ALREADY_OPEN);
    EXPECT_EQ(SyncOpenDatabase("Missing", 0, &twice, SYNC_MODE_READ_WRITE), SYNC_ERR_NOT_FOUND);
    EXPECT_EQ(SyncOpenDatabase("TB Lists", 1, &twice, SYNC_MODE_READ_WRITE), SYNC_ERR_NOT_FOUND);
    EXPECT_EQ(SyncCloseDatabase(again), 0);
    EXPECT_EQ(SyncCloseDatabase(again), SYNC_ERR_BAD_HANDLE);
    const hhs::pdb::Database disk = OnDisk("TB Lists.pdb");
    EXPECT_EQ(disk.name, "TB Lists");
    EXPECT_EQ(disk.creator, SyncFourCC("PMEx"));
    EXPECT_EQ(disk.type, SyncFourCC("List"));
    EXPECT_EQ(disk.attributes, SYNC_DB_BACKUP);
    EXPECT_EQ(disk.version, 1);
}

TEST_F(SyncApiTest, NamesBecomeOneSafeFileInsideTheFolder) {
    for (const char* name : {"a/b:c", "..", "../escape", "back\\slash"}) {
        BYTE db = Create(name);
        Write(db, "x");
        SyncCloseDatabase(db);
        BYTE again = 0;
        ASSERT_EQ(SyncOpenDatabase(name, 0, &again, SYNC_MODE_READ), 0) << name;
        EXPECT_EQ(ReadIndex(again, 0), "x");
        SyncCloseDatabase(again);
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(env_.handheld())) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 4);
    EXPECT_FALSE(std::filesystem::exists(env_.root() + "/escape.pdb"));
    EXPECT_FALSE(std::filesystem::exists(env_.handheld() + "/a"));
}

TEST_F(SyncApiTest, RecordsKeepAttributesCategoriesAndIds) {
    BYTE db = Create("Recs");
    DWORD a = Write(db, "alpha", SYNC_REC_DIRTY, 3);
    DWORD b = Write(db, "beta", 0, 8);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    BYTE buffer[16];
    SyncRecordDesc r{};
    r.handle = db;
    r.recordId = b;
    r.buffer = buffer;
    r.bufferSize = sizeof buffer;
    ASSERT_EQ(SyncReadRecordById(&r), 0);
    EXPECT_EQ(r.recordSize, 4u);
    EXPECT_EQ(r.attributes, 0);
    EXPECT_EQ(r.category, 8);
    EXPECT_EQ(r.index, 1);
    // Rewriting keeps the place and the id, and takes the new attributes as given.
    EXPECT_EQ(Write(db, "ALPHA!", 0, 9, a), a);
    SyncRecordDesc first{};
    EXPECT_EQ(ReadIndex(db, 0, &first), "ALPHA!");
    EXPECT_EQ(first.recordId, a);
    EXPECT_EQ(first.attributes, 0);
    EXPECT_EQ(first.category, 9);
    SyncCloseDatabase(db);
    // And all of it is on disk.
    const auto disk = OnDisk("Recs.pdb");
    ASSERT_EQ(disk.records.size(), 2u);
    EXPECT_EQ(disk.records[1].category, 8);
    EXPECT_EQ(disk.records[0].uniqueId, a);
}

TEST_F(SyncApiTest, WriteRefusesBadDescriptors) {
    BYTE db = Create("Bad");
    BYTE data[8] = {};
    SyncRecordDesc r{};
    r.handle = db;
    r.buffer = data;
    r.recordSize = 8;
    r.bufferSize = 4;  // lies about the record size
    EXPECT_EQ(SyncWriteRecord(&r), SYNC_ERR_BAD_ARGUMENT);
    r.bufferSize = 8;
    r.category = 16;
    EXPECT_EQ(SyncWriteRecord(&r), SYNC_ERR_BAD_ARGUMENT);
    r.category = 0;
    r.recordId = 4242;  // no such record
    EXPECT_EQ(SyncWriteRecord(&r), SYNC_ERR_NOT_FOUND);
    EXPECT_EQ(Count(db), 0);
    BYTE readOnly = 0;
    SyncCloseDatabase(db);
    ASSERT_EQ(SyncOpenDatabase("Bad", 0, &readOnly, SYNC_MODE_READ), 0);
    r.handle = readOnly;
    r.recordId = 0;
    EXPECT_EQ(SyncWriteRecord(&r), SYNC_ERR_READ_ONLY);
}

TEST_F(SyncApiTest, ADeletedRecordLeavesTheIndexSequenceAtOnce) {
    BYTE db = Create("Seq");
    DWORD ids[3];
    for (int i = 0; i < 3; ++i) ids[i] = Write(db, "r" + std::to_string(i), 0);
    EXPECT_EQ(Count(db), 3);
    SyncRecordDesc r{};
    ReadIndex(db, 0, &r);
    Write(db, "r0", SYNC_REC_DELETED, 0, ids[0]);
    // The list pass reads the same index again and finds the next record there.
    EXPECT_EQ(ReadIndex(db, 0), "r1");
    EXPECT_EQ(ReadIndex(db, 1), "r2");
    EXPECT_EQ(ReadIndex(db, 2), "<error " + std::to_string(SYNC_ERR_NOT_FOUND) + ">");
    EXPECT_EQ(Count(db), 2);
    // Still there by id until purged.
    SyncRecordDesc byId{};
    byId.handle = db;
    byId.recordId = ids[0];
    ASSERT_EQ(SyncReadRecordById(&byId), 0);
    EXPECT_EQ(byId.attributes & SYNC_REC_DELETED, SYNC_REC_DELETED);
    ASSERT_EQ(SyncPurgeDeletedRecords(db), 0);
    EXPECT_EQ(SyncReadRecordById(&byId), SYNC_ERR_NOT_FOUND);
    EXPECT_EQ(Count(db), 2);
    EXPECT_EQ(OnDisk("Seq.pdb").records.size(), 2u);
    ASSERT_EQ(SyncDeleteAllRecords(db), 0);
    EXPECT_EQ(Count(db), 0);
}

TEST_F(SyncApiTest, AReadIntoASmallBufferFailsWithoutOverrun) {
    BYTE db = Create("Small");
    Write(db, std::string(40, 'z'));
    BYTE buffer[16 + 8];
    std::memset(buffer, 0xA5, sizeof buffer);
    SyncRecordDesc r{};
    r.handle = db;
    r.index = 0;
    r.buffer = buffer + 4;
    r.bufferSize = 16;
    EXPECT_EQ(SyncReadRecordByIndex(&r), SYNC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(r.recordSize, 40u);  // tells the room needed
    for (BYTE b : buffer) EXPECT_EQ(b, 0xA5);
    // Without a buffer only the fields are read.
    r.buffer = nullptr;
    EXPECT_EQ(SyncReadRecordByIndex(&r), 0);
    EXPECT_EQ(r.recordSize, 40u);
}

TEST_F(SyncApiTest, ResetSyncFlagsClearsDirtyMarksAndTheModifiedFlag) {
    BYTE db = Create("Flags");
    Write(db, "a", SYNC_REC_DIRTY);
    Write(db, "b", SYNC_REC_DELETED | SYNC_REC_DIRTY);
    SyncDbListEntry entries[4];
    WORD n = 4;
    ASSERT_EQ(SyncReadDatabaseList(0, 0, TRUE, entries, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(entries[0].flags & SYNC_DB_MODIFIED, SYNC_DB_MODIFIED);
    ASSERT_EQ(SyncResetSyncFlags(db), 0);
    SyncRecordDesc r{};
    ReadIndex(db, 0, &r);
    EXPECT_EQ(r.attributes, 0);
    n = 4;
    ASSERT_EQ(SyncReadDatabaseList(0, 0, TRUE, entries, &n), 0);
    EXPECT_EQ(entries[0].flags & SYNC_DB_MODIFIED, 0);
    for (const auto& rec : OnDisk("Flags.pdb").records) EXPECT_EQ(rec.attributes & SYNC_REC_DIRTY, 0);
    // The deleted mark stays for the purge.
    EXPECT_EQ(OnDisk("Flags.pdb").records[1].attributes, SYNC_REC_DELETED);
}

TEST_F(SyncApiTest, ReadNextWalksEveryLiveRecordAndRestartsOnOpen) {
    BYTE db = Create("Walk");
    DWORD ids[4];
    for (int i = 0; i < 4; ++i) ids[i] = Write(db, "w" + std::to_string(i), 0, WORD(i));
    Write(db, "w1", SYNC_REC_DELETED, 1, ids[1]);
    std::vector<DWORD> seen;
    SyncRecordDesc r{};
    r.handle = db;
    while (SyncReadNextRecord(&r) == 0) {
        seen.push_back(r.recordId);
        // Rewriting the record under the walk (as the upload does) does not disturb it.
        Write(db, "w", SYNC_REC_DELETED, r.category, r.recordId);
    }
    EXPECT_EQ(seen, (std::vector<DWORD>{ids[0], ids[2], ids[3]}));
    EXPECT_EQ(SyncReadNextRecord(&r), SYNC_ERR_NO_MORE_RECORDS);
    SyncCloseDatabase(db);
    BYTE again = 0;
    ASSERT_EQ(SyncOpenDatabase("Walk", 0, &again, SYNC_MODE_READ_WRITE), 0);
    r.handle = again;
    EXPECT_EQ(SyncReadNextRecord(&r), SYNC_ERR_NO_MORE_RECORDS);  // all marked deleted now
}

TEST_F(SyncApiTest, AppInfoBlockReadWriteAndSizes) {
    BYTE db = Create("TB Transactions");
    SyncAppInfoRequest req{};
    BYTE buffer[24];
    req.buffer = buffer;
    req.bufferSize = sizeof buffer;
    EXPECT_EQ(SyncReadAppInfo(db, &req), SYNC_ERR_NOT_FOUND);
    BYTE block[24] = {100, 0, 1, 1};
    SyncAppInfoRequest w{};
    w.buffer = block;
    w.bufferSize = sizeof block;
    w.bytesToWrite = sizeof block;
    ASSERT_EQ(SyncWriteAppInfo(db, &w), 0);
    std::memset(buffer, 0, sizeof buffer);
    ASSERT_EQ(SyncReadAppInfo(db, &req), 0);
    EXPECT_EQ(req.bytesToWrite, 24);
    EXPECT_EQ(std::memcmp(buffer, block, 24), 0);
    EXPECT_STREQ(req.dbName, "TB Transactions");
    BYTE small[8 + 8];
    std::memset(small, 0x5A, sizeof small);
    SyncAppInfoRequest tooSmall{};
    tooSmall.buffer = small + 4;
    tooSmall.bufferSize = 8;
    EXPECT_EQ(SyncReadAppInfo(db, &tooSmall), SYNC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooSmall.bytesToWrite, 24);
    for (BYTE b : small) EXPECT_EQ(b, 0x5A);
    ASSERT_EQ(SyncCloseDatabase(db), 0);
    EXPECT_EQ(OnDisk("TB Transactions.pdb").appInfo, std::vector<std::uint8_t>(block, block + 24));
}

TEST_F(SyncApiTest, DatabaseListAndCardInfo) {
    for (const char* name : {"Zeta", "Alpha", "Mid"}) SyncCloseDatabase(Create(name));
    testsupport::WriteFileText(env_.handheld() + "/broken.pdb", "not a database");
    SyncDbListEntry entries[2];
    WORD n = 2;
    ASSERT_EQ(SyncReadDatabaseList(0, 0, TRUE, entries, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(entries[0].name, "Alpha");
    EXPECT_STREQ(entries[1].name, "Mid");
    EXPECT_EQ(entries[0].creator, SyncFourCC("PMEx"));
    n = 2;
    ASSERT_EQ(SyncReadDatabaseList(0, 2, TRUE, entries, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(entries[0].name, "Zeta");
    n = 2;
    EXPECT_EQ(SyncReadDatabaseList(0, 3, TRUE, entries, &n), SYNC_ERR_NOT_FOUND);
    SyncCardInfo card{};
    ASSERT_EQ(SyncReadSingleCardInfo(&card), 0);
    EXPECT_EQ(card.ramDbCount, 3);
    card.cardNo = 1;
    EXPECT_EQ(SyncReadSingleCardInfo(&card), SYNC_ERR_NOT_FOUND);
}

TEST_F(SyncApiTest, DamagedFileOpensWithACleanError) {
    testsupport::WriteFileText(env_.handheld() + "/Cut.pdb", std::string("Cut\0", 4) + std::string(40, '\0'));
    BYTE db = 0;
    EXPECT_EQ(SyncOpenDatabase("Cut", 0, &db, SYNC_MODE_READ_WRITE), SYNC_ERR_DAMAGED_DATABASE);
    EXPECT_EQ(hs::testing::OpenDatabaseCount(), 0);
}

// A database's changes stay in memory until it is closed, its flags are reset, its deleted
// records purged or the conduit unregisters; each of those writes the file once.
TEST_F(SyncApiTest, ChangesReachTheFileOnlyAtTheStoringSteps) {
    hhs::FaultyFileSystem counting;
    hs::UseFileSystem(&counting);
    const std::string file = env_.handheld() + "/Doc.pdb";
    BYTE db = Create("Doc");
    for (int i = 0; i < 100; ++i) Write(db, "record " + std::to_string(i));
    EXPECT_FALSE(std::filesystem::exists(file));  // a created database has no file until stored
    EXPECT_EQ(counting.Calls(hhs::FaultOp::kFlush, "Doc.pdb"), 0u);
    ASSERT_EQ(SyncCloseDatabase(db), 0);
    EXPECT_EQ(OnDisk("Doc.pdb").records.size(), 100u);
    EXPECT_EQ(counting.Calls(hhs::FaultOp::kFlush, "Doc.pdb"), 1u);  // one atomic write for all

    const std::string stored = testsupport::ReadFileText(file);
    ASSERT_EQ(SyncOpenDatabase("Doc", 0, &db, SYNC_MODE_READ_WRITE), 0);
    const DWORD first = Write(db, "changed", SYNC_REC_DELETED, 0, OnDisk("Doc.pdb").records[0].uniqueId);
    Write(db, "appended");
    EXPECT_EQ(testsupport::ReadFileText(file), stored);
    ASSERT_EQ(SyncResetSyncFlags(db), 0);
    EXPECT_EQ(OnDisk("Doc.pdb").records.size(), 101u);
    ASSERT_EQ(SyncPurgeDeletedRecords(db), 0);
    EXPECT_EQ(OnDisk("Doc.pdb").records.size(), 100u);
    EXPECT_NE(OnDisk("Doc.pdb").records[0].uniqueId, first);
    Write(db, "left open");
    ASSERT_EQ(SyncUnregisterConduit(registration_), 0);  // stores what the conduit left open
    EXPECT_EQ(OnDisk("Doc.pdb").records.back().data,
              std::vector<std::uint8_t>({'l', 'e', 'f', 't', ' ', 'o', 'p', 'e', 'n'}));
}

TEST_F(SyncApiTest, AFailedStoreLeavesTheFileAsItWas) {
    BYTE db = Create("Atomic");
    Write(db, "kept");
    ASSERT_EQ(SyncCloseDatabase(db), 0);
    const std::string before = testsupport::ReadFileText(env_.handheld() + "/Atomic.pdb");
    hhs::FaultyFileSystem faulty;
    hs::UseFileSystem(&faulty);
    for (hhs::FaultOp op : {hhs::FaultOp::kWrite, hhs::FaultOp::kFlush, hhs::FaultOp::kRename}) {
        SCOPED_TRACE(static_cast<int>(op));
        ASSERT_EQ(SyncOpenDatabase("Atomic", 0, &db, SYNC_MODE_READ_WRITE), 0);
        Write(db, "new");
        faulty.Arm(hhs::Fault::FailNth(op, 1).OnlyPaths("Atomic.pdb"));
        // Reset stores at once: on failure it changes nothing, in memory or on disk.
        EXPECT_EQ(SyncResetSyncFlags(db), SYNC_ERR_FILE_IO);
        SyncRecordDesc r{};
        EXPECT_EQ(ReadIndex(db, 1, &r), "new");
        EXPECT_EQ(r.attributes, SYNC_REC_DIRTY);
        faulty.Arm(hhs::Fault::FailNth(op, 1).OnlyPaths("Atomic.pdb"));
        EXPECT_EQ(SyncCloseDatabase(db), SYNC_ERR_FILE_IO);  // closed all the same
        faulty.DisarmAll();
        EXPECT_EQ(hs::OpenDatabaseCount(), 0);
        EXPECT_EQ(testsupport::ReadFileText(env_.handheld() + "/Atomic.pdb"), before);
    }
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(env_.handheld()))
        files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"Atomic.pdb"});  // no temporary file left behind
}

TEST_F(SyncApiTest, ForeignFileIsFoundByTheNameInItsHeader) {
    hhs::pdb::Database foreign;
    foreign.name = "MervaneTransactions";
    foreign.records.push_back({0x40, 2, 0, {1, 2, 3}});  // id 0, as some tools write
    foreign.records.push_back({0x40, 2, 0, {4}});
    const auto bytes = hhs::pdb::Serialize(foreign);
    testsupport::WriteFileText(env_.handheld() + "/export-01.PDB", std::string(bytes.begin(), bytes.end()));
    BYTE db = 0;
    ASSERT_EQ(SyncOpenDatabase("MervaneTransactions", 0, &db, SYNC_MODE_READ_WRITE), 0);
    SyncRecordDesc a{}, b{};
    ReadIndex(db, 0, &a);
    ReadIndex(db, 1, &b);
    EXPECT_NE(a.recordId, 0u);
    EXPECT_NE(a.recordId, b.recordId);
    Create("MervaneTransactions", SYNC_ERR_ALREADY_EXISTS);
}

TEST_F(SyncApiTest, TwoFilesOfOneNameListTheFileThatOpens) {
    // "A-copy.pdb" sorts before "Docs.pdb"; both say "Docs". Opening uses Docs.pdb, so the list
    // entry (its modified flag) must come from that file too.
    hhs::pdb::Database clean, dirty;
    clean.name = dirty.name = "Docs";
    clean.records.push_back({0x00, 0, 1, {1}});
    dirty.records.push_back({SYNC_REC_DIRTY, 0, 1, {2}});
    const auto cleanBytes = hhs::pdb::Serialize(clean), dirtyBytes = hhs::pdb::Serialize(dirty);
    testsupport::WriteFileText(env_.handheld() + "/A-copy.pdb",
                               std::string(cleanBytes.begin(), cleanBytes.end()));
    testsupport::WriteFileText(env_.handheld() + "/Docs.pdb",
                               std::string(dirtyBytes.begin(), dirtyBytes.end()));
    SyncDbListEntry entries[4];
    WORD n = 4;
    ASSERT_EQ(SyncReadDatabaseList(0, 0, TRUE, entries, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(entries[0].flags & SYNC_DB_MODIFIED, SYNC_DB_MODIFIED);
    BYTE db = 0;
    ASSERT_EQ(SyncOpenDatabase("Docs", 0, &db, SYNC_MODE_READ_WRITE), 0);
    SyncRecordDesc r{};
    EXPECT_EQ(ReadIndex(db, 0, &r), std::string(1, '\x02'));
    EXPECT_EQ(r.attributes, SYNC_REC_DIRTY);
}

TEST_F(SyncApiTest, CallsNeedARegisteredConduit) {
    BYTE db = Create("Reg");
    Write(db, "x");
    ASSERT_EQ(SyncUnregisterConduit(registration_), 0);
    EXPECT_EQ(hs::testing::DatabasesLeftOpenAtUnregister(), 1);
    EXPECT_EQ(hs::testing::OpenDatabaseCount(), 0);
    WORD n = 0;
    EXPECT_EQ(SyncGetDBRecordCount(db, &n), SYNC_ERR_NOT_REGISTERED);
    BYTE h = 0;
    EXPECT_EQ(SyncOpenDatabase("Reg", 0, &h, SYNC_MODE_READ), SYNC_ERR_NOT_REGISTERED);
    EXPECT_EQ(SyncUnregisterConduit(registration_), SYNC_ERR_BAD_HANDLE);
    // Without a handheld folder there is nothing to register with.
    unsetenv("HHS_HANDHELD_DIR");
    DWORD r = 0;
    EXPECT_EQ(SyncRegisterConduit(&r), SYNC_ERR_NOT_CONFIGURED);
}

TEST_F(SyncApiTest, FaultInjectionFailsTheNthCallOnly) {
    BYTE db = Create("Faults");
    hs::testing::FailCall(SyncCall::kWriteRecord, 2, SYNC_ERR_FILE_IO);
    SyncRecordDesc r{};
    BYTE data[] = {'d'};
    r.handle = db;
    r.buffer = data;
    r.recordSize = 1;
    EXPECT_EQ(SyncWriteRecord(&r), 0);
    r.recordId = 0;
    EXPECT_EQ(SyncWriteRecord(&r), SYNC_ERR_FILE_IO);
    r.recordId = 0;
    EXPECT_EQ(SyncWriteRecord(&r), 0);
    EXPECT_EQ(Count(db), 2);
    EXPECT_EQ(hs::testing::CallCount(SyncCall::kWriteRecord), 3);

    // Limited to one database; open and app-info read.
    SyncCloseDatabase(Create("Other"));
    SyncCloseDatabase(db);
    hs::testing::FailCall(SyncCall::kOpen, 1, SYNC_ERR_NOT_FOUND, "Faults");
    BYTE other = 0, faults = 0;
    EXPECT_EQ(SyncOpenDatabase("Other", 0, &other, SYNC_MODE_READ_WRITE), 0);
    EXPECT_EQ(SyncOpenDatabase("Faults", 0, &faults, SYNC_MODE_READ_WRITE), SYNC_ERR_NOT_FOUND);
    EXPECT_EQ(SyncOpenDatabase("Faults", 0, &faults, SYNC_MODE_READ_WRITE), 0);
    hs::testing::FailCall(SyncCall::kReadAppInfo, 0, SYNC_ERR_GENERAL);
    SyncAppInfoRequest req{};
    EXPECT_EQ(SyncReadAppInfo(faults, &req), SYNC_ERR_GENERAL);
    EXPECT_EQ(SyncReadAppInfo(other, &req), SYNC_ERR_GENERAL);  // 0 = every call

    hs::testing::FailCall(SyncCall::kRegister, 1, 16400);
    DWORD second = 0;
    EXPECT_EQ(SyncRegisterConduit(&second), 16400);
}

TEST_F(SyncApiTest, LogLinesKeepOrderAndCodesInMemoryAndInTheFile) {
    struct Seen {
        std::vector<hs::LogLine> lines;
    } seen;
    hs::SetLogObserver(
        [](const char* text, int activity, void* context) {
            static_cast<Seen*>(context)->lines.push_back({text, activity});
        },
        &seen);
    LogAddLine("Beginning Tabrio Sync", 19, 0);
    LogAddLine("two\nlines", -1, 0);
    SyncUnregisterConduit(registration_);
    LogAddLine("Ending Tabrio Sync", 20, 0);  // also outside a synchronisation
    hs::SetLogObserver(nullptr, nullptr);
    const std::vector<hs::LogLine> expected = {
        {"Beginning Tabrio Sync", 19}, {"two\nlines", -1}, {"Ending Tabrio Sync", 20}};
    EXPECT_EQ(hs::LogLinesOfThisRun(), expected);
    EXPECT_EQ(seen.lines, expected);
    EXPECT_EQ(hs::LogFilePath(), env_.user() + "/HotSync.log");
    const std::string file = testsupport::ReadFileText(hs::LogFilePath());
    EXPECT_NE(file.find("\t19\tBeginning Tabrio Sync\n"), std::string::npos);
    EXPECT_NE(file.find("\t-1\ttwo\\x0alines\n"), std::string::npos);
    EXPECT_NE(file.find("\t20\tEnding Tabrio Sync\n"), std::string::npos);
}

TEST_F(SyncApiTest, WindowsStylePathsAreMapped) {
    setenv("HHS_DRIVE_C", env_.root().c_str(), 1);
    hs::ConfigureSession({"c:\\handheld\\", "", ""});
    EXPECT_EQ(hs::CurrentSession().handheldFolder, env_.handheld());
    unsetenv("HHS_DRIVE_C");
}

class UserDataTest : public ::testing::Test {
protected:
    void SetUp() override { hs::ConfigureSession({}); }
    testsupport::TestEnvironment env_;
};

TEST_F(UserDataTest, UsersFileWithLimits) {
    testsupport::WriteFileText(env_.syncRoot() + "/users.txt",
                               "# users\n"
                               "7\tDemo User\tDemo\r\n"
                               "9\t" +
                                   std::string(98, 'n') +
                                   "\tLong\n"
                                   "10\t" +
                                   std::string(99, 'n') +
                                   "\tTooLong\n"
                                   "11\tBadFolder\t" +
                                   std::string(259, 'f') +
                                   "\n"
                                   "7\tDuplicate\tDup\n"
                                   "x\tNoId\tNone\n");
    ASSERT_EQ(UserDataGetUserCount(), 2);
    DWORD id = 0;
    ASSERT_EQ(UserDataGetUserId(1, &id), 0);
    EXPECT_EQ(id, 9u);
    char name[99];
    short size = sizeof name;
    ASSERT_EQ(UserDataGetUserName(9, name, &size), 0);
    EXPECT_EQ(size, 98);
    EXPECT_EQ(std::string(name), std::string(98, 'n'));
    char folder[259 + 4];
    std::memset(folder, 0x77, sizeof folder);
    size = 259;
    EXPECT_EQ(UserDataGetUserFolder(7, folder, &size), 4);
    EXPECT_STREQ(folder, "Demo");
    // Too small and size 0: nothing written.
    char tiny[4 + 4];
    std::memset(tiny, 0x77, sizeof tiny);
    size = 4;
    EXPECT_LT(UserDataGetUserFolder(7, tiny, &size), 0);
    EXPECT_EQ(size, 5);
    size = 0;
    EXPECT_LT(UserDataGetUserFolder(7, tiny, &size), 0);
    for (char c : tiny) EXPECT_EQ(c, 0x77);
    size = 259;
    EXPECT_EQ(UserDataGetRootFolder(folder, &size), static_cast<long>(env_.syncRoot().size()));
    EXPECT_EQ(std::string(folder), env_.syncRoot());
    ASSERT_EQ(UserDataGetIdFromFolder(env_.user().c_str(), &id), 0);
    EXPECT_EQ(id, 7u);
    ASSERT_EQ(UserDataGetIdFromFolder("Long", &id), 0);
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(UserDataGetIdFromFolder("TooLong", &id), SYNC_ERR_NOT_FOUND);
}

TEST_F(UserDataTest, MissingUsersFile) {
    EXPECT_LT(UserDataGetUserCount(), 0);
    DWORD id = 0;
    EXPECT_EQ(UserDataGetUserId(0, &id), SYNC_ERR_NOT_FOUND);
}

}  // namespace
