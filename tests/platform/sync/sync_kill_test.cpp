// A real process making handheld changes of every kind is killed with SIGKILL at spread moments;
// the next sync finds every change whose call returned and nothing half applied: the database
// equals the one the same calls give when they run to a normal close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "pdb_format.h"
#include "sync_api.h"
#include "sync_host.h"
#include "sync_test_records.h"
#include "sync_testing.h"
#include "test_folders.h"

namespace hs = hhs::sync;
namespace pdb = hhs::pdb;

namespace {

constexpr int kChanges = 90;
constexpr int kDeleteAllAt = 40, kResetAt = 55, kPurgeAt = 70;
// The ids of the three records of the database before the changes (a new database's first ids).
const std::vector<DWORD> kBaseIds = {1, 2, 3};

// Change `k` of the sequence on the open database; `live` holds the ids of its live records.
long RunChange(int k, BYTE db, std::vector<DWORD>& live) {
    const std::string text = "change " + std::to_string(k) + std::string(k * 37 % 500, '.');
    if (k == kDeleteAllAt) {
        live.clear();
        return SyncDeleteAllRecords(db);
    }
    if (k == kResetAt) return SyncResetSyncFlags(db);
    if (k == kPurgeAt) return SyncPurgeDeletedRecords(db);
    DWORD id = 0;
    switch (k % 6) {
        case 1:  // rewritten in place
            id = live.back();
            return testsupport::WriteSyncRecord(db, text, SYNC_REC_DIRTY | SYNC_REC_SECRET,
                                                static_cast<WORD>(k % 16), id);
        case 2:  // re-marked as uploaded
            id = live[static_cast<std::size_t>(k) % live.size()];
            return testsupport::WriteSyncRecord(db, text, 0, 1, id);
        case 4: {  // marked deleted
            const std::size_t at = static_cast<std::size_t>(k) % live.size();
            id = live[at];
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
            return testsupport::WriteSyncRecord(db, text, SYNC_REC_DELETED, 0, id);
        }
        case 5: {
            SyncAppInfoRequest request{};
            request.buffer = reinterpret_cast<BYTE*>(const_cast<char*>(text.data()));
            request.bytesToWrite = static_cast<WORD>(text.size());
            return SyncWriteAppInfo(db, &request);
        }
        default: {  // added
            const long r = testsupport::WriteSyncRecord(db, text, SYNC_REC_DIRTY, 2, id);
            live.push_back(id);
            return r;
        }
    }
}

class SyncKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        hs::testing::ResetFaults();
        hs::ConfigureSession({});
        ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
        // The database before the changes: three records, stored.
        SyncCreateDbParams p{};
        std::strcpy(p.name, "Memo");
        ASSERT_EQ(SyncCreateDatabase(&p), 0);
        std::vector<DWORD> live;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(RunChange(0, p.handle, live), 0);
        ASSERT_EQ(live, kBaseIds);
        ASSERT_EQ(SyncCloseDatabase(p.handle), 0);
        base_ = testsupport::ReadFileText(File());
    }
    void TearDown() override {
        if (hs::testing::IsRegistered()) SyncUnregisterConduit(registration_);
        hs::testing::ResetFaults();
    }

    std::string File() const { return env_.handheld() + "/Memo.pdb"; }

    // Runs the first `count` changes from the base to a normal close, in a folder of its own.
    pdb::Database Reference(int count) {
        testsupport::TempFolder folder;
        testsupport::WriteFileText(folder.path() + "/Memo.pdb", base_);
        hs::ConfigureSession({folder.path(), "", ""});
        BYTE db = 0;
        EXPECT_EQ(SyncOpenDatabase("Memo", 0, &db, SYNC_MODE_READ_WRITE), 0);
        std::vector<DWORD> live = kBaseIds;
        for (int k = 0; k < count; ++k) EXPECT_EQ(RunChange(k + 1, db, live), 0) << k;
        EXPECT_EQ(SyncCloseDatabase(db), 0);
        hs::ConfigureSession({});
        return Load(folder.path() + "/Memo.pdb");
    }

    static pdb::Database Load(const std::string& path) {
        const std::string bytes = testsupport::ReadFileText(path);
        pdb::Database db;
        EXPECT_EQ(
            pdb::Parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, db, nullptr),
            pdb::ParseResult::kOk);
        return db;
    }

    static bool SameContent(const pdb::Database& a, const pdb::Database& b) {
        return a.records == b.records && a.appInfo == b.appInfo && a.uniqueIdSeed == b.uniqueIdSeed;
    }

    // Starts a child that opens the database and makes the changes, reporting one byte on `report`
    // after each call returned; kills it once it reported `killAfter` and `jitterMicros` passed.
    // Returns the number of calls it reported.
    int RunAndKill(int killAfter, int jitterMicros) {
        int report[2];
        EXPECT_EQ(pipe(report), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            BYTE db = 0;
            if (SyncOpenDatabase("Memo", 0, &db, SYNC_MODE_READ_WRITE) != 0) _exit(1);
            std::vector<DWORD> live = kBaseIds;
            for (int k = 0; k < kChanges; ++k) {
                if (RunChange(k + 1, db, live) != 0) _exit(2);
                if (write(report[1], "x", 1) != 1) _exit(3);
            }
            pause();
            _exit(0);
        }
        close(report[1]);
        int reported = 0;
        char byte = 0;
        while (reported < killAfter && read(report[0], &byte, 1) == 1) ++reported;
        if (jitterMicros) usleep(static_cast<useconds_t>(jitterMicros));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child failed with " << WEXITSTATUS(status);
        while (read(report[0], &byte, 1) == 1) ++reported;
        close(report[0]);
        return reported;
    }

    testsupport::TestEnvironment env_;
    DWORD registration_ = 0;
    std::string base_;
};

TEST_F(SyncKillTest, EveryChangeWhoseCallReturnedSurvivesASigkill) {
    std::mt19937 random(2026);
    const int moments[] = {0,
                           1,
                           2,
                           5,
                           13,
                           27,
                           kDeleteAllAt - 1,
                           kDeleteAllAt,
                           kDeleteAllAt + 1,
                           48,
                           kResetAt - 1,
                           kResetAt,
                           kResetAt + 1,
                           kPurgeAt - 1,
                           kPurgeAt,
                           kPurgeAt + 1,
                           84,
                           kChanges};
    std::map<int, pdb::Database> references;
    auto reference = [&](int count) -> const pdb::Database& {
        auto it = references.find(count);
        if (it == references.end()) it = references.emplace(count, Reference(count)).first;
        return it->second;
    };
    for (int moment : moments) {
        const int jitter = static_cast<int>(random() % 400);
        SCOPED_TRACE("killed after " + std::to_string(moment) + " calls and " + std::to_string(jitter) +
                     " us");
        testsupport::WriteFileText(File(), base_);
        const int reported = RunAndKill(moment, jitter);
        ASSERT_GE(reported, moment);

        // The next synchronisation.
        hs::DiscardSession();
        ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
        BYTE db = 0;
        ASSERT_EQ(SyncOpenDatabase("Memo", 0, &db, SYNC_MODE_READ_WRITE), 0);
        ASSERT_EQ(SyncCloseDatabase(db), 0);
        const pdb::Database after = Load(File());
        // The call after the last reported one may have returned before the kill.
        const bool asReported = SameContent(after, reference(reported));
        const bool oneMore = reported < kChanges && SameContent(after, reference(reported + 1));
        EXPECT_TRUE(asReported || oneMore)
            << "reported " << reported << ", found " << after.records.size() << " records";
        std::vector<std::string> leftovers;
        for (const auto& e : std::filesystem::directory_iterator(env_.handheld()))
            if (e.path().filename() != "Memo.pdb" && e.path().filename() != hs::kLockFileName)
                leftovers.push_back(e.path().filename());
        EXPECT_TRUE(leftovers.empty()) << leftovers.front();
    }
}

}  // namespace
