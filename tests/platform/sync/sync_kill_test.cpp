// A real process making handheld changes of every kind is killed with SIGKILL at spread moments;
// the next sync finds every change whose call returned and nothing half applied: the database
// equals the one the same calls give when they run to a normal close.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "memo_kill_fixture.h"
#include "process_kill.h"
#include "sync_test_records.h"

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

class SyncKillTest : public testsupport::MemoKillTest {
protected:
    void SetUp() override {
        MemoKillTest::SetUp();
        if (HasFatalFailure()) return;
        // The database before the changes: three records, stored.
        std::vector<DWORD> live;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(RunChange(0, memo_, live), 0);
        ASSERT_EQ(live, kBaseIds);
        ASSERT_EQ(SyncCloseDatabase(memo_), 0);
        base_ = testsupport::ReadFileText(File());
    }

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

    static bool SameContent(const pdb::Database& a, const pdb::Database& b) {
        return a.records == b.records && a.appInfo == b.appInfo && a.uniqueIdSeed == b.uniqueIdSeed;
    }

    // Starts a child that opens the database and makes the changes, reporting a step after each
    // call returned; kills it once it reported `killAfter` and `jitterMicros` passed. Returns the
    // number of calls it reported.
    int RunAndKill(int killAfter, int jitterMicros) {
        const testsupport::SteppedEnd run = testsupport::RunFunctionKilledAfterSteps(
            [](const std::function<void()>& step) {
                BYTE db = 0;
                if (SyncOpenDatabase("Memo", 0, &db, SYNC_MODE_READ_WRITE) != 0) _exit(1);
                std::vector<DWORD> live = kBaseIds;
                for (int k = 0; k < kChanges; ++k) {
                    if (RunChange(k + 1, db, live) != 0) _exit(2);
                    step();
                }
                pause();
            },
            killAfter, std::chrono::microseconds(jitterMicros));
        EXPECT_EQ(run.end.signal, SIGKILL) << "the child failed with " << run.end.exitStatus;
        return run.steps;
    }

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

        ASSERT_NO_FATAL_FAILURE(BeginNextSync());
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
