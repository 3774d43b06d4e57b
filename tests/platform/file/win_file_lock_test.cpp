// Byte-range locks: Windows rules between handles, within one process and across processes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "file_test_support.h"
#include "win_file.h"

namespace hhs::test {
namespace {

constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

class LockTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        PutFile("locks.dat", std::string(2048, 'x'));
    }
    HANDLE OpenShared(DWORD access = kRW) { return Open("locks.dat", access, kShareRW, OPEN_EXISTING); }
};

// Outcome of a lock call: 0 granted, else the error code.
DWORD TryLock(HANDLE file, DWORD offset, DWORD length, DWORD offsetHigh = 0) {
    return LockFile(file, offset, offsetHigh, length, 0) ? ERROR_SUCCESS : GetLastError();
}
DWORD TryUnlock(HANDLE file, DWORD offset, DWORD length, DWORD offsetHigh = 0) {
    return UnlockFile(file, offset, offsetHigh, length, 0) ? ERROR_SUCCESS : GetLastError();
}

TEST_F(LockTest, RangesConflictBetweenHandlesOfOneProcess) {
    HANDLE first = OpenShared();
    HANDLE second = OpenShared();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);

    EXPECT_EQ(TryLock(first, 728, 106), ERROR_SUCCESS);  // the writer range
    EXPECT_EQ(TryLock(second, 800, 1), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(TryLock(second, 700, 40), ERROR_LOCK_VIOLATION);  // overlapping the start
    EXPECT_EQ(TryLock(second, 834, 1), ERROR_SUCCESS);          // the byte right after it
    EXPECT_EQ(TryLock(first, 834, 1), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(TryLock(second, 727, 1), ERROR_SUCCESS);

    EXPECT_EQ(TryUnlock(first, 728, 106), ERROR_SUCCESS);
    EXPECT_EQ(TryLock(second, 800, 1), ERROR_SUCCESS);

    // Closing a handle releases its locks.
    ASSERT_TRUE(CloseHandle(second));
    EXPECT_EQ(TryLock(first, 728, 107), ERROR_SUCCESS);
    CloseHandle(first);
}

TEST_F(LockTest, SameHandleCannotLockARangeTwice) {
    HANDLE file = OpenShared();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(TryLock(file, 834, 1), ERROR_SUCCESS);
    EXPECT_EQ(TryLock(file, 834, 1), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(TryLock(file, 830, 10), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(TryLock(file, 835, 1), ERROR_SUCCESS);  // adjacent ranges are separate locks
    // Unlocking must name exactly one locked range.
    EXPECT_EQ(TryUnlock(file, 834, 2), ERROR_NOT_LOCKED);
    EXPECT_EQ(TryUnlock(file, 900, 1), ERROR_NOT_LOCKED);
    EXPECT_EQ(TryUnlock(file, 834, 1), ERROR_SUCCESS);
    EXPECT_EQ(TryUnlock(file, 834, 1), ERROR_NOT_LOCKED);
    // The neighbour is still held against other handles after its adjacent range went.
    HANDLE other = OpenShared();
    EXPECT_EQ(TryLock(other, 835, 1), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(TryLock(other, 834, 1), ERROR_SUCCESS);
    EXPECT_EQ(TryLock(file, 0, 0), ERROR_INVALID_PARAMETER);
    CloseHandle(other);
    CloseHandle(file);
}

TEST_F(LockTest, ReadOnlyHandlesLockExclusively) {
    HANDLE reader = OpenShared(GENERIC_READ);
    HANDLE otherReader = OpenShared(GENERIC_READ);
    EXPECT_EQ(TryLock(reader, 834, 1), ERROR_SUCCESS);
    EXPECT_EQ(TryLock(otherReader, 834, 1), ERROR_LOCK_VIOLATION);
    CloseHandle(reader);
    CloseHandle(otherReader);
}

TEST_F(LockTest, RangesBeyondFourGiB) {
    HANDLE first = OpenShared();
    HANDLE second = OpenShared();
    EXPECT_EQ(TryLock(first, 10, 5, 1), ERROR_SUCCESS);
    EXPECT_EQ(TryLock(second, 10, 5, 0), ERROR_SUCCESS);  // same low word, other high word
    EXPECT_EQ(TryLock(second, 12, 1, 1), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(TryUnlock(first, 10, 5, 0), ERROR_NOT_LOCKED);
    EXPECT_EQ(TryUnlock(first, 10, 5, 1), ERROR_SUCCESS);
    CloseHandle(first);
    CloseHandle(second);
}

// Threads with their own handles increment a counter in the file under a one-byte lock taken
// with the engine's wait loop; no increment may get lost.
TEST_F(LockTest, LockGivesMutualExclusionBetweenThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            HANDLE file = OpenShared();
            if (file == INVALID_HANDLE_VALUE) {
                ++failures;
                return;
            }
            for (int round = 0; round < kRounds; ++round) {
                while (!LockFile(file, 834, 0, 1, 0)) Sleep(0);
                std::uint32_t counter = 0;
                DWORD count = 0;
                SetFilePointer(file, 0, nullptr, FILE_BEGIN);
                if (!ReadFile(file, &counter, 4, &count, nullptr) || count != 4) ++failures;
                ++counter;
                SetFilePointer(file, 0, nullptr, FILE_BEGIN);
                if (!WriteFile(file, &counter, 4, &count, nullptr) || count != 4) ++failures;
                if (!UnlockFile(file, 834, 0, 1, 0)) ++failures;
            }
            CloseHandle(file);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string content = FileContent("locks.dat");
    std::uint32_t counter = 0;
    std::memcpy(&counter, content.data(), 4);
    EXPECT_EQ(counter, 0x78787878u + kThreads * kRounds);  // the file started as 'x' bytes
}

// Runs `body` in a forked child that reports through its exit status.
template <typename Body>
pid_t Spawn(Body body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    return child;
}

int WaitFor(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(LockTest, LocksConflictWithAnotherProcess) {
    HANDLE parent = OpenShared();
    ASSERT_NE(parent, INVALID_HANDLE_VALUE);
    ASSERT_EQ(TryLock(parent, 834, 1), ERROR_SUCCESS);

    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = Spawn([&] {
        HANDLE own = OpenShared();
        if (own == INVALID_HANDLE_VALUE) return 10;
        if (TryLock(own, 834, 1) != ERROR_LOCK_VIOLATION) return 11;
        if (TryLock(own, 900, 1) != ERROR_SUCCESS) return 12;
        char signal = 'l';
        if (write(toParent[1], &signal, 1) != 1) return 13;
        if (read(toChild[0], &signal, 1) != 1) return 14;  // hold the lock until the parent has looked
        return 0;
    });
    ASSERT_GT(child, 0);
    char signal = 0;
    ASSERT_EQ(read(toParent[0], &signal, 1), 1);
    EXPECT_EQ(TryLock(parent, 900, 1), ERROR_LOCK_VIOLATION);  // the child holds it
    ASSERT_EQ(write(toChild[1], &signal, 1), 1);
    EXPECT_EQ(WaitFor(child), 0);
    EXPECT_EQ(TryLock(parent, 900, 1), ERROR_SUCCESS);  // released when the child ended
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
    CloseHandle(parent);
}

}  // namespace
}  // namespace hhs::test
