// Shared opens across processes: forked processes use one data file through the byte-range locks.
// A writer inside its bracket keeps readers out; a cursor changed by another user searches again;
// record locks of one user give their statuses to another, and are taken over once that user is gone.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "faulty_file_system.h"
#include "idx_bracket.h"
#include "idx_cache.h"
#include "idx_keyops.h"
#include "idx_open.h"
#include "idx_recnum.h"
#include "idx_test_support.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kIntKey;
using treecheck::kTestKeys;

// A one-way signal between processes.
struct Pipe {
    int fd[2];
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    void Signal() { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
    void Wait() {
        char c;
        EXPECT_EQ(::read(fd[0], &c, 1), 1);
    }
    bool Ready() {
        pollfd p{fd[0], POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
};

// Runs `body` in a child process; its result is the exit code (0 = success).
pid_t Spawn(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(120);  // a lock that is never granted must not hang the suite (a busy machine takes far less)
        ::_exit(body());
    }
    return pid;
}

int Join(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class SharedProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("shared.tbx");
        IdxFile f;
        treecheck::ZeroBlock(&f);
        ASSERT_EQ(IdxCreateFile(&f, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
        for (std::int32_t k : {10, 20, 30}) ASSERT_EQ(IdxAddKey(&f, kIntKey, &k, 1, &k, 4), IDX_OK);
        ASSERT_EQ(IdxClose(&f), IDX_OK);
    }
    // Opens the file shared read-write in this process.
    static bool OpenShared(IdxFile* f, const std::string& path) {
        treecheck::ZeroBlock(f);
        return IdxOpenWithKeys(f, path.c_str(), 'S', 2, kTestKeys) == IDX_OK && f->shareMode == 'S';
    }
    idxtest::TempDir dir_;
    std::string path_;
};

TEST_F(SharedProcesses, AWriterKeepsReadersOutUntilItsBracketEnds) {
    Pipe opened, inside, ended;
    pid_t reader = Spawn([&] {
        IdxFile f;
        if (!OpenShared(&f, path_)) return 1;
        opened.Signal();
        inside.Wait();
        std::int32_t k = 25, out = 0;
        IdxStatus st = IdxFindKey(&f, kIntKey, &k, 1, &out, 4);  // waits for the writer's bracket
        if (!ended.Ready()) return 2;                            // ... so the writer has ended it
        if (st != IDX_OK || out != 25) return 3;                 // and its record is seen
        return IdxClose(&f) == IDX_OK ? 0 : 4;
    });
    IdxFile f;
    ASSERT_TRUE(OpenShared(&f, path_));
    opened.Wait();
    ASSERT_EQ(IdxBeginWrite(&f), IDX_OK);
    std::int32_t k = 25;
    ASSERT_EQ(IdxAddKey(&f, kIntKey, &k, 1, &k, 4), IDX_OK);
    inside.Signal();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ended.Signal();
    ASSERT_EQ(IdxEndWrite(&f), IDX_OK);
    EXPECT_EQ(Join(reader), 0);
    EXPECT_EQ(IdxClose(&f), IDX_OK);
}

TEST_F(SharedProcesses, ACursorChangedByAnotherUserSearchesAgain) {
    Pipe positioned, changed;
    pid_t walker = Spawn([&] {
        IdxFile f;
        if (!OpenShared(&f, path_)) return 1;
        std::int32_t k = 10, out = 0;
        if (IdxFindKey(&f, kIntKey, &k, 1, &out, 4) != IDX_OK) return 2;
        positioned.Signal();
        changed.Wait();
        // Another user added 15 and deleted 20: the next record after 10 is now 15, then 30.
        if (IdxNextKey(&f, kIntKey, &out, 4) != IDX_OK || out != 15) return 3;
        if (IdxNextKey(&f, kIntKey, &out, 4) != IDX_OK || out != 30) return 4;
        if (IdxNextKey(&f, kIntKey, &out, 4) != IDX_ERR_NOT_FOUND) return 5;
        return IdxClose(&f) == IDX_OK ? 0 : 6;
    });
    IdxFile f;
    ASSERT_TRUE(OpenShared(&f, path_));
    positioned.Wait();
    std::int32_t k = 15;
    ASSERT_EQ(IdxAddKey(&f, kIntKey, &k, 1, &k, 4), IDX_OK);
    k = 20;
    ASSERT_EQ(IdxDeleteKey(&f, kIntKey, &k, 1), IDX_OK);
    changed.Signal();
    EXPECT_EQ(Join(walker), 0);
    EXPECT_EQ(IdxClose(&f), IDX_OK);
}

TEST_F(SharedProcesses, RecordLocksConflictAndAreTakenOverFromAGoneUser) {
    Pipe locked, checked, release;
    pid_t holder = Spawn([&] {
        IdxFile f;
        if (!OpenShared(&f, path_)) return 1;
        std::int32_t k = 20, out = 0;
        if (IdxFindKey(&f, kIntKey, &k, 1, &out, 4) != IDX_OK) return 2;
        if (IdxLockRecord(&f, kIntKey) != IDX_OK) return 3;
        if (IdxTestRecordLock(&f, kIntKey) != IDX_ERR_LOCKED_BY_SELF) return 4;
        locked.Signal();
        release.Wait();
        return 0;  // ends without unlocking: the slot goes free with the process
    });
    locked.Wait();
    IdxFile f;
    ASSERT_TRUE(OpenShared(&f, path_));
    std::int32_t k = 20, v = 99, out = 0;
    EXPECT_EQ(IdxUpdateKey(&f, kIntKey, &k, 1, &v, 4), IDX_ERR_LOCKED_BY_OTHER);
    EXPECT_EQ(IdxDeleteKey(&f, kIntKey, &k, 1), IDX_ERR_LOCKED_BY_OTHER);
    ASSERT_EQ(IdxFindKey(&f, kIntKey, &k, 1, &out, 4), IDX_OK);
    EXPECT_EQ(out, 20);
    EXPECT_EQ(IdxTestRecordLock(&f, kIntKey), IDX_ERR_LOCKED_BY_OTHER);
    EXPECT_EQ(IdxDeleteCurrent(&f, kIntKey), IDX_ERR_LOCK_NOT_HELD);
    EXPECT_EQ(IdxLockRecord(&f, kIntKey), IDX_ERR_LOCKED_BY_OTHER);
    release.Signal();
    EXPECT_EQ(Join(holder), 0);
    // The holder is gone: its lock entry is taken over and the update goes through.
    EXPECT_EQ(IdxUpdateKey(&f, kIntKey, &k, 1, &v, 4), IDX_OK);
    ASSERT_EQ(IdxFindKey(&f, kIntKey, &k, 1, &out, 4), IDX_OK);
    EXPECT_EQ(out, 99);
    EXPECT_EQ(IdxTestRecordLock(&f, kIntKey), IDX_ERR_NOT_LOCKED);
    EXPECT_EQ(IdxClose(&f), IDX_OK);
}

TEST_F(SharedProcesses, UserSlots) {
    IdxFile a, b;
    ASSERT_TRUE(OpenShared(&a, path_));
    ASSERT_TRUE(OpenShared(&b, path_));
    EXPECT_NE(a.userSlot, b.userSlot);
    EXPECT_EQ(IdxUserSlotInUse(&a, b.userSlot), IDX_OK);
    EXPECT_EQ(IdxUserSlotInUse(&a, a.userSlot), IDX_OK);
    const std::uint32_t freed = b.userSlot;
    ASSERT_EQ(IdxClose(&b), IDX_OK);
    EXPECT_EQ(IdxUserSlotInUse(&a, freed), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(IdxClose(&a), IDX_OK);
}

// Lock entries that a user's slot left behind (the process ended holding a record lock) are purged by
// the next shared open that gets the same slot; when that open cannot write, it fails closed.
TEST_F(SharedProcesses, LeftoverLockEntriesOfTheOwnSlotArePurgedAtOpen) {
    pid_t holder = Spawn([&] {
        IdxFile f;
        if (!OpenShared(&f, path_)) return 1;
        if (f.userSlot != 0) return 2;
        std::int32_t k = 20, out = 0;
        if (IdxFindKey(&f, kIntKey, &k, 1, &out, 4) != IDX_OK) return 3;
        if (IdxLockRecord(&f, kIntKey) != IDX_OK) return 4;
        return 0;  // gone without unlocking
    });
    ASSERT_EQ(Join(holder), 0);
    std::uint8_t slot[2];
    IdxFile f;
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(idxtest::FailNth(hhs::FaultOp::kWrite, 1, true));
        treecheck::ZeroBlock(&f);
        EXPECT_NE(IdxOpenWithKeys(&f, path_.c_str(), 'S', 2, kTestKeys), IDX_OK);
        EXPECT_EQ(IdxCheckOpen(&f), 'C');
        for (IdxCacheBuffer* b = IdxCacheHead(); b != nullptr; b = b->next) EXPECT_NE(b->owner, &f);
    }
    ASSERT_TRUE(OpenShared(&f, path_));
    EXPECT_EQ(f.userSlot, 0u);
    EXPECT_EQ(IdxFirstKey(&f, 59, slot, 2), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(IdxClose(&f), IDX_OK);
}

}  // namespace
