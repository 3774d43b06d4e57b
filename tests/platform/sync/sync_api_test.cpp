// The sync calls over a handheld folder: records and their index sequence, sync flags, app-info
// blocks, write-through, damaged files, fault injection, the log and the user data.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "faulty_file_system.h"
#include "pdb_format.h"
#include "sync_api.h"
#include "sync_durability.h"
#include "sync_host.h"
#include "sync_test_records.h"
#include "sync_testing.h"
#include "win_file.h"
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
        hs::UseFileSystem(nullptr);  // a test's file system double is gone by now
        if (hs::testing::IsRegistered()) SyncUnregisterConduit(registration_);
        hs::testing::ResetFaults();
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
        EXPECT_EQ(testsupport::WriteSyncRecord(db, data, attributes, category, id), 0);
        return id;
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

// A read of a database file that fails while it is opened is read again, and the log says so;
// the open then works as if nothing had failed.
TEST_F(SyncApiTest, AFailedReadOfADatabaseBeingOpenedIsReadAgainAndSaid) {
    BYTE db = Create("TB Lists");
    Write(db, "kept");
    ASSERT_EQ(SyncCloseDatabase(db), 0);
    std::uint64_t reads = 0;
    {
        hhs::FaultyFileSystem counting;
        hs::UseFileSystem(&counting);
        ASSERT_EQ(SyncOpenDatabase("TB Lists", 0, &db, SYNC_MODE_READ_WRITE), 0);
        reads = counting.Calls(hhs::FaultOp::kRead, "TB Lists");
        hs::UseFileSystem(nullptr);
        ASSERT_EQ(SyncCloseDatabase(db), 0);
    }
    hhs::FaultyFileSystem faulty;
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRead, reads).OnlyPaths("TB Lists"));  // the load's last
    hs::UseFileSystem(&faulty);
    hs::ClearLogLines();
    ASSERT_EQ(SyncOpenDatabase("TB Lists", 0, &db, SYNC_MODE_READ_WRITE), 0);
    hs::UseFileSystem(nullptr);
    EXPECT_EQ(faulty.FaultsHit(), 1u);
    EXPECT_EQ(ReadIndex(db, 0), "kept");
    EXPECT_EQ(SyncCloseDatabase(db), 0);
    bool said = false;
    for (const hs::LogLine& line : hs::LogLinesOfThisRun())
        said |= line.text.rfind("Handheld file 'TB Lists.pdb' could not be read (", 0) == 0 &&
                line.text.find(": I/O error); it is read again") != std::string::npos;
    EXPECT_TRUE(said);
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
        files += entry.path().filename() != hs::kLockFileName;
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

// A failed whole write leaves the file as it was; the changes of the open database stay in its
// change log, so the next open applies them.
TEST_F(SyncApiTest, AFailedStoreLeavesTheFileAsItWas) {
    BYTE db = Create("Atomic");
    Write(db, "kept");
    ASSERT_EQ(SyncCloseDatabase(db), 0);
    hhs::FaultyFileSystem faulty;
    hs::UseFileSystem(&faulty);
    WORD records = 1;
    for (hhs::FaultOp op : {hhs::FaultOp::kWrite, hhs::FaultOp::kFlush, hhs::FaultOp::kRename}) {
        SCOPED_TRACE(static_cast<int>(op));
        ASSERT_EQ(SyncOpenDatabase("Atomic", 0, &db, SYNC_MODE_READ_WRITE), 0);
        EXPECT_EQ(Count(db), records);  // the changes of the failed close before
        const std::string before = testsupport::ReadFileText(env_.handheld() + "/Atomic.pdb");
        Write(db, "new");
        ++records;
        faulty.Arm(hhs::Fault::FailNth(op, 1).OnlyPaths("Atomic.pdb.tmp"));
        // Reset stores at once: on failure it changes nothing, in memory or on disk.
        EXPECT_EQ(SyncResetSyncFlags(db), SYNC_ERR_FILE_IO);
        SyncRecordDesc r{};
        EXPECT_EQ(ReadIndex(db, records - 1, &r), "new");
        EXPECT_EQ(r.attributes, SYNC_REC_DIRTY);
        faulty.Arm(hhs::Fault::FailNth(op, 1).OnlyPaths("Atomic.pdb.tmp"));
        EXPECT_EQ(SyncCloseDatabase(db), SYNC_ERR_FILE_IO);  // closed all the same
        faulty.DisarmAll();
        EXPECT_EQ(hs::OpenDatabaseCount(), 0);
        EXPECT_EQ(testsupport::ReadFileText(env_.handheld() + "/Atomic.pdb"), before);
    }
    ASSERT_EQ(SyncOpenDatabase("Atomic", 0, &db, SYNC_MODE_READ_WRITE), 0);
    ASSERT_EQ(SyncCloseDatabase(db), 0);
    EXPECT_EQ(OnDisk("Atomic.pdb").records.size(), records);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(env_.handheld()))
        if (e.path().filename() != hs::kLockFileName) files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"Atomic.pdb"});  // no temporary file or log left behind
}

// A database made in this sync is stored only where a look says nothing is there: a look that
// fails is no "not there", so nothing is written over what may be there, and the failure names the file.
TEST_F(SyncApiTest, ANewDatabaseIsNotStoredWhereItsPathCannotBeLookedAt) {
    BYTE db = Create("Fresh");
    Write(db, "new");
    hhs::FaultyFileSystem faulty;
    hs::UseFileSystem(&faulty);
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kInfo, 1).AndEveryLater().OnlyPaths("/Fresh.pdb"));
    EXPECT_EQ(SyncCloseDatabase(db), SYNC_ERR_FILE_IO);
    faulty.DisarmAll();
    DWORD error = 0;
    EXPECT_EQ(hs::TakeFailedHandheldFile(&error), "Fresh.pdb");
    EXPECT_EQ(error, ERROR_IO_DEVICE);
    EXPECT_FALSE(std::filesystem::exists(env_.handheld() + "/Fresh.pdb"));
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

// Lines the log file does not take (a full disk, a write cut short) are counted with the cause of
// the first, for the host to say; once the file takes lines again nothing more is counted.
TEST_F(SyncApiTest, LinesTheLogFileDidNotTakeAreCountedWithTheirCause) {
    hhs::FaultyFileSystem faulty;
    hs::UseFileSystem(&faulty);
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1, ERROR_DISK_FULL)
                   .AndEveryLater()
                   .OnlyPaths("HotSync.log"));
    LogAddLine("one", -1, 0);
    LogAddLine("two", -1, 0);
    hs::LogWriteFailure failed = hs::TakeLogWriteFailure();
    EXPECT_EQ(failed.lines, 2);
    EXPECT_EQ(failed.error, ERROR_DISK_FULL);
    EXPECT_EQ(hs::TakeLogWriteFailure().lines, 0);

    faulty.DisarmAll();
    faulty.Arm(hhs::Fault::ShortenNth(hhs::FaultOp::kWrite, 1, 5).OnlyPaths("HotSync.log"));
    LogAddLine("three", -1, 0);
    failed = hs::TakeLogWriteFailure();
    EXPECT_EQ(failed.lines, 1);
    EXPECT_NE(failed.error, 0u);

    LogAddLine("four", -1, 0);
    EXPECT_EQ(hs::TakeLogWriteFailure().lines, 0);
    EXPECT_NE(testsupport::ReadFileText(hs::LogFilePath()).find("\t-1\tfour\n"), std::string::npos);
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

// The handheld's identity is its folder, whole: another folder is another handheld.
TEST_F(UserDataTest, TheHandheldsIdentityIsItsFolder) {
    char identity[4096];
    short size = sizeof identity;
    ASSERT_EQ(SyncReadHandheldIdentity(identity, &size), static_cast<long>(env_.handheld().size()));
    EXPECT_EQ(std::string(identity), env_.handheld());
    char tiny[4];
    size = sizeof tiny;
    EXPECT_EQ(SyncReadHandheldIdentity(tiny, &size), -SYNC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, static_cast<short>(env_.handheld().size() + 1));
    hs::ConfigureSession({env_.root() + "/other", env_.syncRoot(), env_.user()});
    size = sizeof identity;
    ASSERT_GT(SyncReadHandheldIdentity(identity, &size), 0);
    EXPECT_EQ(std::string(identity), env_.root() + "/other");
}

TEST_F(UserDataTest, MissingUsersFile) {
    EXPECT_LT(UserDataGetUserCount(), 0);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    DWORD id = 0;
    EXPECT_EQ(UserDataGetUserId(0, &id), SYNC_ERR_NOT_FOUND);
}

// A read of the users file that fails once leaves its cause for the caller: asked again, the file
// reads and would say nothing.
TEST_F(UserDataTest, AFailedReadOfTheUsersFileLeavesItsCause) {
    testsupport::WriteFileText(env_.syncRoot() + "/users.txt", "7\tDemo User\tDemo\n");
    for (const DWORD error : {ERROR_READ_FAULT, ERROR_ACCESS_DENIED}) {
        hhs::FaultyFileSystem faulty;
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRead, 1, error).OnlyPaths("users.txt"));
        hs::UseFileSystem(&faulty);
        EXPECT_LT(UserDataGetUserCount(), 0);
        EXPECT_EQ(GetLastError(), error);
        hs::UseFileSystem(nullptr);
        EXPECT_EQ(UserDataGetUserCount(), 1);
    }
}

namespace lifecycle {

namespace fs = std::filesystem;

hhs::pdb::Database DatabaseWith(const std::string& name, int records, std::size_t size) {
    hhs::pdb::Database db;
    db.name = name;
    db.type = SyncFourCC("DATA");
    db.creator = SyncFourCC("TEST");
    for (int i = 0; i < records; ++i)
        db.records.push_back({0, 0, static_cast<std::uint32_t>(i + 1), std::vector<std::uint8_t>(size, 'r')});
    db.uniqueIdSeed = static_cast<std::uint32_t>(records + 1);
    return db;
}

void PutDatabase(const std::string& path, const hhs::pdb::Database& db) {
    const auto bytes = hhs::pdb::Serialize(db);
    testsupport::WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}

// A file in the handheld folder that is not what its name says.
struct Impostor {
    const char* name;
    void (*make)(const std::string& path);
};

void MakeFifo(const std::string& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
}
void MakeDeviceLink(const std::string& path) {
    ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
}
// A valid header and no records, then a gigabyte of nothing.
void MakeSparse(const std::string& path) {
    PutDatabase(path, DatabaseWith("Sparse", 0, 0));
    fs::resize_file(path, 1ull << 30);
}
// One record larger than the sync interface can carry.
void MakeHugeRecord(const std::string& path) {
    PutDatabase(path, DatabaseWith("HugeRecord", 1, 70000));
}

class ImpostorTest : public SyncApiTest, public ::testing::WithParamInterface<Impostor> {};

// Each is refused at once (no hang on a FIFO, no read of a device or of a huge sparse file), and
// the list leaves it out with one log line naming it.
TEST_P(ImpostorTest, IsRefusedQuicklyAndReportedOnce) {
    const Impostor& impostor = GetParam();
    const std::string fileName = std::string(impostor.name) + ".pdb";
    impostor.make(env_.handheld() + "/" + fileName);
    SyncCloseDatabase(Create("Good"));
    const auto start = std::chrono::steady_clock::now();
    BYTE db = 0;
    EXPECT_NE(SyncOpenDatabase(impostor.name, 0, &db, SYNC_MODE_READ_WRITE), 0);
    SyncDbListEntry entries[4];
    for (int pass = 0; pass < 2; ++pass) {
        WORD n = 4;
        ASSERT_EQ(SyncReadDatabaseList(0, 0, TRUE, entries, &n), 0);
        ASSERT_EQ(n, 1);
        EXPECT_STREQ(entries[0].name, "Good");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    int reported = 0;
    for (const hs::LogLine& line : hs::LogLinesOfThisRun())
        reported += line.activity == 8 && line.text.find("Skipped handheld file '" + fileName + "'") == 0;
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(hs::SkippedDatabaseFiles(), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, ImpostorTest,
                         ::testing::Values(Impostor{"Fifo", MakeFifo}, Impostor{"DeviceLink", MakeDeviceLink},
                                           Impostor{"Sparse", MakeSparse},
                                           Impostor{"HugeRecord", MakeHugeRecord}),
                         [](const ::testing::TestParamInfo<Impostor>& info) {
                             return std::string(info.param.name);
                         });

// Finding a database by the name in a file's header reads that header only.
TEST_F(SyncApiTest, HeaderSearchReadsOnlyHeaders) {
    PutDatabase(env_.handheld() + "/a-big.pdb", DatabaseWith("Big", 200, 60000));
    PutDatabase(env_.handheld() + "/z-wanted.pdb", DatabaseWith("Wanted", 1, 10));
    hhs::FaultyFileSystem counting;
    hs::UseFileSystem(&counting);
    BYTE db = 0;
    ASSERT_EQ(SyncOpenDatabase("Wanted", 0, &db, SYNC_MODE_READ), 0);
    EXPECT_EQ(counting.Calls(hhs::FaultOp::kRead, "a-big.pdb"), 1u);
}

// A process killed while it changes a database leaves the file as one of the states it stored:
// never fewer records than a stored version held, never a torn file.
TEST_F(SyncApiTest, AKilledSyncLeavesAStoredVersion) {
    const std::string file = env_.handheld() + "/Doc.pdb";
    constexpr int kBatch = 40;
    PutDatabase(file, DatabaseWith("Doc", kBatch, 1000));
    const std::string original = testsupport::ReadFileText(file);
    for (int round = 0; round < 12; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            BYTE h = 0;
            if (SyncOpenDatabase("Doc", 0, &h, SYNC_MODE_READ_WRITE) != 0) _exit(1);
            std::string record(1000, 'n');
            for (int version = 0;; ++version) {
                for (int i = 0; i < kBatch; ++i) {
                    SyncRecordDesc r{};
                    r.handle = h;
                    r.buffer = reinterpret_cast<BYTE*>(record.data());
                    r.recordSize = r.bufferSize = static_cast<WORD>(record.size());
                    if (SyncWriteRecord(&r) != 0) _exit(1);
                }
                if (version == 0 && round == 0) {
                    // The first round is killed with changes in memory only.
                    if (write(ready[1], "x", 1) != 1) _exit(1);
                    pause();
                }
                if (SyncCloseDatabase(h) != 0 || SyncOpenDatabase("Doc", 0, &h, SYNC_MODE_READ_WRITE) != 0)
                    _exit(1);
                if (version == 0 && write(ready[1], "x", 1) != 1) _exit(1);
            }
        }
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        if (round > 0) usleep(static_cast<useconds_t>(1000 * (round * 7 % 23)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(ready[0]);
        close(ready[1]);
        if (round == 0) {
            EXPECT_EQ(testsupport::ReadFileText(file), original);  // the changes are in the log
        }
        // Always one whole stored version: it parses, and no record is cut short.
        const auto disk = OnDisk("Doc.pdb");
        EXPECT_GE(disk.records.size(), static_cast<std::size_t>(kBatch)) << "round " << round;
        for (const auto& record : disk.records) EXPECT_EQ(record.data.size(), 1000u) << "round " << round;
    }
}

// A child that has begun a sync of the configured folders, so holds their locks, and waits to be
// killed; returned once it holds them, -1 when it could not begin.
pid_t StartHoldingSync() {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t holder = fork();
    if (holder == 0) {
        std::string message;
        if (hs::BeginSync(0, message) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);  // a child that fails ends the read
    char byte = 0;
    const bool holds = holder > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (holder > 0 && !holds) waitpid(holder, nullptr, 0);
    return holds ? holder : -1;
}

// One synchronisation at a time: the folder locks of another process make BeginSync wait and
// then refuse with a message naming that process; they go when the process dies.
TEST_F(SyncApiTest, SecondSyncOfTheSameFoldersWaitsThenRefuses) {
    ASSERT_EQ(SyncUnregisterConduit(registration_), 0);  // releases the locks registering took
    hs::ConfigureSession({env_.handheld(), env_.syncRoot(), env_.user()});
    const pid_t holder = StartHoldingSync();
    ASSERT_GT(holder, 0) << "the child began a sync";
    std::string message;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hs::BeginSync(1, message), SYNC_ERR_BUSY);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));  // waited
    EXPECT_NE(message.find("process " + std::to_string(holder)), std::string::npos) << message;
    EXPECT_NE(message.find("handheld folder " + env_.handheld()), std::string::npos) << message;
    // A conduit run by a host that took no locks is refused too.
    DWORD registration = 0;
    EXPECT_EQ(SyncRegisterConduit(&registration), SYNC_ERR_BUSY);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(hs::BeginSync(0, message), 0) << message;
    hs::EndSync();
}

// A live sync of this program and this user whose lock file was written over to name a process
// that has ended (anything that can write the folder can do that, and a sync that has just taken
// the lock has not yet named itself) is no leftover of a killed sync: it is never signalled, and
// the next sync ends as busy.
TEST_F(SyncApiTest, ALiveSyncNamedGoneByItsLockFileIsNeverSignalled) {
    ASSERT_EQ(SyncUnregisterConduit(registration_), 0);  // releases the locks registering took
    hs::ConfigureSession({env_.handheld(), env_.syncRoot(), env_.user()});
    const pid_t holder = StartHoldingSync();
    ASSERT_GT(holder, 0) << "the child began a sync";
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    std::string named = std::to_string(ended);
    named.resize(19, ' ');
    testsupport::WriteFileText(env_.handheld() + "/" + hhs::sync::kLockFileName,
                               named + "\n" + std::string(39, ' ') + "\n");
    std::string message;
    EXPECT_EQ(hs::BeginSync(0, message), SYNC_ERR_BUSY) << message;
    EXPECT_EQ(message.find("cut off"), std::string::npos) << message;
    EXPECT_NE(message.find("process " + std::to_string(holder)), std::string::npos) << message;
    EXPECT_EQ(waitpid(holder, nullptr, WNOHANG), 0) << "the live sync was signalled";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

// A host killed while its conduit's process runs: the folders stay locked while that process
// runs, and the next sync (this program, this user, that lock: provably what the killed sync left)
// ends it and takes the folders only once it has ended, so nothing is cleaned up under a call the
// conduit is still inside; it says so.
TEST_F(SyncApiTest, AKilledHostsConduitProcessIsEndedBeforeTheNextSyncTakesTheFolders) {
    ASSERT_EQ(SyncUnregisterConduit(registration_), 0);  // releases the locks registering took
    hs::ConfigureSession({env_.handheld(), env_.syncRoot(), env_.user()});
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        std::string message;
        if (hs::BeginSync(0, message) != 0) _exit(1);
        const pid_t conduit = fork();
        if (conduit == 0) {
            hs::ContinueSyncInChildProcess();
            const pid_t self = getpid();
            if (write(ready[1], &self, sizeof self) != sizeof self) _exit(1);
            for (;;) pause();
        }
        pause();
        _exit(0);
    }
    pid_t conduit = 0;
    ASSERT_EQ(read(ready[0], &conduit, sizeof conduit), static_cast<ssize_t>(sizeof conduit));
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    std::string message;
    EXPECT_EQ(hs::BeginSync(0, message), 0) << message;
    // Gone, or ended and waiting to be reaped by whoever adopted it.
    const std::string stat = testsupport::ReadFileText("/proc/" + std::to_string(conduit) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos)
        << "the conduit's process had ended when the folders were taken: " << stat;
    EXPECT_EQ(message, "The last synchronisation was cut off; its leftover conduit (process group " +
                           std::to_string(getpgrp()) + ") was ended before this synchronisation began");
    hs::EndSync();
    // Only while it still runs: once ended, whoever adopted it reaps it and its id may be another's.
    if (!stat.empty() && stat.find(") Z ") == std::string::npos) kill(conduit, SIGKILL);
    for (int fd : {ready[0], ready[1]}) close(fd);
}

// In the handheld folder and in the user folder with the conduits' folders inside it (the
// document conduit's upload folder is two levels down), never in the handheld's subfolders.
TEST_F(SyncApiTest, BeginSyncRemovesOurStaleTemporaryFilesOnly) {
    ASSERT_EQ(SyncUnregisterConduit(registration_), 0);
    hs::ConfigureSession({env_.handheld(), env_.syncRoot(), env_.user()});
    const std::vector<std::string> cleaned = {env_.handheld(), env_.user(), env_.user() + "/Scribbet!",
                                              env_.user() + "/Scribbet!/Incoming", env_.user() + "/a/b/c"};
    const std::vector<std::string> kept = {env_.handheld() + "/backup", env_.user() + "/a/b/c/d",
                                           env_.user() + "/.hidden"};
    for (const auto& folders : {cleaned, kept})
        for (const std::string& folder : folders) {
            fs::create_directories(folder);
            testsupport::WriteFileText(folder + "/.Doc.pdb.tmp123456", "torn");
            testsupport::WriteFileText(folder + "/notes.tmp1", "a user's file");
        }
    std::string message;
    ASSERT_EQ(hs::BeginSync(0, message), 0) << message;
    hs::EndSync();
    for (const std::string& folder : cleaned) {
        EXPECT_FALSE(fs::exists(folder + "/.Doc.pdb.tmp123456")) << folder;
        EXPECT_TRUE(fs::exists(folder + "/notes.tmp1")) << folder;
    }
    for (const std::string& folder : kept) EXPECT_TRUE(fs::exists(folder + "/.Doc.pdb.tmp123456")) << folder;
}

}  // namespace lifecycle

namespace paths {

namespace fs = std::filesystem;

struct UserFolderCase {
    const char* label;
    const char* text;      // as users.txt gives it
    const char* expected;  // below the test root; "" = refused
};

class UserFolderTest : public ::testing::TestWithParam<UserFolderCase> {
protected:
    void SetUp() override {
        setenv("HHS_DRIVE_C", (env_.root() + "/c").c_str(), 1);
        hs::ConfigureSession({});
    }
    void TearDown() override { unsetenv("HHS_DRIVE_C"); }
    testsupport::TestEnvironment env_;
};

TEST_P(UserFolderTest, IsJoinedOntoTheSyncRootOnlyWhenRelative) {
    const UserFolderCase& c = GetParam();
    const std::string expected = *c.expected ? env_.root() + c.expected : std::string();
    EXPECT_EQ(hs::UserFolderPath(c.text), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UserFolderTest,
    ::testing::Values(UserFolderCase{"Relative", "Demo", "/sync/Demo"},
                      UserFolderCase{"RelativeWindows", "Users\\Ann\\", "/sync/Users/Ann"},
                      UserFolderCase{"Drive", "c:\\Users\\win", "/c/Users/win"},
                      UserFolderCase{"DriveUpperCase", "C:\\Users\\win", "/c/Users/win"},
                      UserFolderCase{"LeadingBackslash", "\\Users\\win", "/c/Users/win"},
                      UserFolderCase{"Unc", "\\\\server\\share", ""}, UserFolderCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<UserFolderCase>& info) { return std::string(info.param.label); });

// A relative sync root is made absolute: shortcuts and paths built from it must not depend on the
// folder the host was started in.
TEST(SessionPaths, ARelativeSyncRootBecomesAbsolute) {
    testsupport::TestEnvironment env;
    const std::string before = fs::current_path();
    fs::current_path(env.root());
    hs::ConfigureSession({"handheld", "sync", ""});
    EXPECT_EQ(hs::CurrentSession().syncRoot, env.root() + "/sync");
    char root[259];
    short size = sizeof root;
    EXPECT_GT(UserDataGetRootFolder(root, &size), 0);
    EXPECT_EQ(std::string(root), env.root() + "/sync");
    // The user is found by the full path of the folder (the shortcuts take the user's name so).
    testsupport::WriteFileText(env.syncRoot() + "/users.txt", "7\tDemo User\tDemo\n");
    DWORD id = 0;
    EXPECT_EQ(UserDataGetIdFromFolder(env.user().c_str(), &id), 0);
    EXPECT_EQ(id, 7u);
    fs::current_path(before);
    hs::ConfigureSession({});
}

TEST(PrintableText, EscapesEveryControlCharacter) {
    EXPECT_EQ(hs::PrintableText(std::string("\x01\x1b[2J\x07"
                                            "bell\t\r\n\x7f",
                                            14)),
              "\\x01\\x1b[2J\\x07bell\\x09\\x0d\\x0a\\x7f");
    EXPECT_EQ(hs::PrintableText("c:\\Daten\\caf\xc3\xa9"),
              "c:\\Daten\\caf\xc3\xa9");  // backslashes and UTF-8 stay
}

}  // namespace paths

}  // namespace
