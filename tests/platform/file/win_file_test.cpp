// Open, read, write, seek, flush, close and delete through the Windows-style functions.
#include "win_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file_system.h"
#include "file_test_support.h"

namespace hhs::test {
namespace {

constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Reads at most max bytes from the current position in one call, then shrinks the buffer to the
// count reported, so a short read at the end of the file yields exactly the bytes that are there.
// A failed read is flagged through EXPECT_TRUE instead of stopping the test.
std::string ReadAll(HANDLE file, DWORD max = 4096) {
    std::string text(max, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, text.data(), max, &got, nullptr));
    text.resize(got);
    return text;
}

// True only when the call succeeds and also reports every byte written, so a partial write counts
// as a failure.
bool WriteText(HANDLE file, const std::string& text) {
    DWORD put = 0;
    return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
}

using FileLayerTest = TempFolderTest;

// One row of the sharing table: the access and share mode of a first handle that stays open, the
// access and share mode of a second open attempted meanwhile, and whether that second open must
// succeed.
struct ShareCase {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool allowed;
};

TEST_F(FileLayerTest, ShareModesBetweenHandles) {
    // A second open succeeds only when each handle shares every kind of access the other asks for.
    // For example, the second row fails because the first handle shares only reading while the
    // second asks to write.
    const ShareCase cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareRW, false},  // first does not share writing
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, 0, false},          // second would not share reading
        {kRW, 0, GENERIC_READ, kShareRW, false},                          // exclusive
        {GENERIC_READ, kShareRW, kRW, kShareRW, true},
        {kRW, FILE_SHARE_READ, GENERIC_READ, kShareRW, true},          // reader beside a writer
        {kRW, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // reader refusing the writer
        {kRW, kShareRW, kRW, FILE_SHARE_READ, false},
        {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, true},
        {0, 0, kRW, 0, true},  // a handle without read or write access takes no part in sharing
        {kRW, 0, 0, 0, true},
    };
    PutFile("shared.dat", "content");
    for (const ShareCase& c : cases) {
        // Labels any failure with the row's masks in hex, since the rows carry no names.
        SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then "
                                        << c.secondAccess << "/" << c.secondShare);
        HANDLE first = Open("shared.dat", c.firstAccess, c.firstShare, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        // Attempted while first is still open, so the result depends only on the two masks of this
        // row.
        HANDLE second = Open("shared.dat", c.secondAccess, c.secondShare, OPEN_EXISTING);
        if (c.allowed) {
            EXPECT_NE(second, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(CloseHandle(second));
        } else {
            EXPECT_EQ(second, INVALID_HANDLE_VALUE);
            // A refusal must report a sharing violation, not some other open error.
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
        EXPECT_TRUE(CloseHandle(first));
        // Once the first handle is gone the second open always works.
        second = Open("shared.dat", c.secondAccess, c.secondShare, OPEN_EXISTING);
        EXPECT_NE(second, INVALID_HANDLE_VALUE);
        CloseHandle(second);
    }
}

TEST_F(FileLayerTest, RefusedOpenDoesNotTruncate) {
    PutFile("keep.dat", "precious");
    HANDLE holder = Open("keep.dat", kRW, 0, OPEN_EXISTING);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS and TRUNCATE_EXISTING would empty the file. The sharing check against the
    // exclusive holder must come first, and the final content check proves the refused opens left
    // all eight bytes in place.
    EXPECT_EQ(Open("keep.dat", kRW, kShareRW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Open("keep.dat", kRW, kShareRW, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    CloseHandle(holder);
    EXPECT_EQ(FileContent("keep.dat"), "precious");
}

TEST_F(FileLayerTest, ShareModesAcrossProcesses) {
    PutFile("cross.dat", "x");
    HANDLE exclusive = Open("cross.dat", kRW, 0, OPEN_EXISTING);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    // The child reports through its exit status alone: 0 only if both its open and its delete are
    // refused with a sharing violation while the parent holds the exclusive handle.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's own table still lists the inherited handle; drop it so only the flock decides.
        CloseHandle(exclusive);
        HANDLE attempt = Open("cross.dat", GENERIC_READ, kShareRW, OPEN_EXISTING);
        const bool refused = attempt == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
        const bool deleteRefused =
            !DeleteFileA(Windows("cross.dat").c_str()) && GetLastError() == ERROR_SHARING_VIOLATION;
        // _exit skips exit handlers and static destructors, so the forked child does not run the
        // test framework's shutdown a second time.
        _exit(refused && deleteRefused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process was let in";
    CloseHandle(exclusive);
    // The delete refused in the child must not have removed the file.
    EXPECT_TRUE(Exists("cross.dat"));
}

// Expected result of opening d.dat with one creation disposition. Each row starts either from an
// existing file holding old or from no file, and gives whether a handle comes back, the last error
// afterwards and the content left.
struct DispositionCase {
    DWORD disposition;
    bool existsBefore;
    bool opens;
    DWORD lastError;
    const char* contentAfter;  // nullptr: no file afterwards
};

TEST_F(FileLayerTest, Dispositions) {
    const DispositionCase cases[] = {
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
    };
    for (const DispositionCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "disposition " << c.disposition << (c.existsBefore ? " existing" : " missing"));
        ::unlink(Posix("d.dat").c_str());
        if (c.existsBefore) PutFile("d.dat", "old");
        // Seeds the last error with a value no row expects. A row expecting ERROR_SUCCESS then
        // proves the open cleared it rather than leaving it alone. Some successful opens, such as
        // CREATE_ALWAYS on an existing file, must instead leave ERROR_ALREADY_EXISTS.
        SetLastError(12345);
        // Read-write access and share mode 0 in every row; only the disposition changes.
        HANDLE file = Open("d.dat", kRW, 0, c.disposition);
        EXPECT_EQ(GetLastError(), c.lastError);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        }
        // A null contentAfter means the open must not have created the file, as for OPEN_EXISTING
        // on a missing one.
        if (c.contentAfter)
            EXPECT_EQ(FileContent("d.dat"), c.contentAfter);
        else
            EXPECT_FALSE(Exists("d.dat"));
    }
}

TEST_F(FileLayerTest, OpenFailures) {
    struct Case {
        std::string name;
        DWORD access, disposition, error;
    };
    // A folder opened as if it were a file, which must be refused with ERROR_ACCESS_DENIED.
    ASSERT_EQ(::mkdir(Posix("folder").c_str(), 0755), 0);
    // A missing parent folder gives PATH_NOT_FOUND even with OPEN_ALWAYS. A UNC name is refused as
    // invalid, and an empty name as a missing path. Dispositions 0 and 6 lie outside the range
    // CREATE_NEW to TRUNCATE_EXISTING. Truncating without write access is a parameter error, and
    // so is the last row's access mask.
    const Case cases[] = {
        {Windows("missing\\file.dat"), kRW, OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
        {Windows("missing.dat"), kRW, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {Windows("folder"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"\\\\server\\share\\file.dat", kRW, OPEN_EXISTING, ERROR_INVALID_NAME},
        {"", kRW, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {Windows("x.dat"), kRW, 0, ERROR_INVALID_PARAMETER},
        {Windows("x.dat"), kRW, 6, ERROR_INVALID_PARAMETER},
        {Windows("x.dat"), GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
        {Windows("x.dat"), 0x10000000u, OPEN_ALWAYS, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Calls CreateFileA directly, so each row's name, including the empty and UNC ones,
        // reaches the function as written.
        HANDLE file =
            CreateFileA(c.name.c_str(), c.access, 0, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(file, INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // A null name pointer must also fail; its error code is not checked.
    EXPECT_EQ(CreateFileA(nullptr, kRW, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    // None of the refused x.dat rows may have created the file, not even the OPEN_ALWAYS one.
    EXPECT_FALSE(Exists("x.dat"));
}

TEST_F(FileLayerTest, ReadsAndWritesReportExactCounts) {
    HANDLE file = Open("rw.dat", kRW, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteText(file, "0123456789"));
    // Position 4 in the 10-byte file, so 6 bytes remain to be read.
    ASSERT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
    char buffer[64];
    // Filling the buffer with '#' makes any byte written beyond the reported count visible.
    std::memset(buffer, '#', sizeof buffer);
    // Seeded with 99 so the test sees the count really being set.
    DWORD got = 99;
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 6u);  // short read at the end of the file
    EXPECT_EQ(std::string(buffer, got), "456789");
    EXPECT_EQ(buffer[got], '#');  // nothing written past the bytes read
    got = 99;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));  // at the end: success, 0 bytes
    EXPECT_EQ(got, 0u);
    // 4 + 6 = 10: the position advanced by the bytes read and was not moved by the empty read.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 10u);

    // Writing past the end leaves a zero-filled gap.
    ASSERT_EQ(SetFilePointer(file, 2, nullptr, FILE_END), 12u);
    // Written at 12, two bytes past the 10-byte end, so bytes 10 and 11 become zeros and the file
    // grows to 13 bytes.
    ASSERT_TRUE(WriteText(file, "Z"));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(FileContent("rw.dat"), std::string("0123456789\0\0Z", 13));

    // The handle was closed above, so its old value must now be rejected.
    EXPECT_FALSE(ReadFile(file, buffer, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A read at an offset reads there in one call, whatever the position was, and leaves the position
// after the bytes read; past the end it succeeds with the bytes there are.
TEST_F(FileLayerTest, ReadAtAnOffsetLeavesThePositionAfterTheBytes) {
    HANDLE file = Open("at.dat", kRW, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteText(file, "0123456789"));
    char buffer[8] = {};
    DWORD got = 99;
    // An OVERLAPPED with only Offset and OffsetHigh set supplies the 64-bit position for this
    // single call.
    OVERLAPPED at{};
    at.Offset = 3;
    ASSERT_TRUE(ReadFile(file, buffer, 4, &got, &at));
    EXPECT_EQ(std::string(buffer, got), "3456");
    // 3 + 4 = 7: the position follows the offset read, not the position of 10 left by the write.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 7u);
    at.Offset = 8;
    // From offset 8 only 2 of the 8 requested bytes exist, which is a success with a short count.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, &at));
    EXPECT_EQ(std::string(buffer, got), "89");
    at.Offset = 0;
    at.OffsetHigh = 1;  // 4 GiB: beyond the end
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, &at));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(ReadFile(file, buffer, 1, &got, &at));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileLayerTest, AccessIsEnforcedPerHandle) {
    PutFile("ro.dat", "abc");
    HANDLE reader = Open("ro.dat", GENERIC_READ, kShareRW, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Seeded with 7 so the refused write must be seen to reset the count to 0.
    DWORD count = 7;
    EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(count, 0u);
    // A flush needs write access, so the read-only handle may not flush either.
    EXPECT_FALSE(FlushFileBuffers(reader));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE writer = Open("ro.dat", GENERIC_WRITE, kShareRW, OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    char c;
    EXPECT_FALSE(ReadFile(writer, &c, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(reader);
    CloseHandle(writer);
    // Neither the refused write nor the refused flush reached the file.
    EXPECT_EQ(FileContent("ro.dat"), "abc");
}

TEST_F(FileLayerTest, SixtyFourBitOffsetsInASparseFile) {
    HANDLE file = Open("big.dat", kRW, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::uint64_t target = (5ull << 30) + 3;  // 5 GiB + 3
    // The upper 32 bits travel through the in/out high word. 5 GiB + 3 is 0x140000003, so high is
    // 1 and the low word is 0x40000003.
    LONG high = static_cast<LONG>(target >> 32);
    // The call returns the low word of the new position and writes its high word back through
    // high.
    EXPECT_EQ(SetFilePointer(file, static_cast<LONG>(static_cast<DWORD>(target)), &high, FILE_BEGIN),
              static_cast<DWORD>(target));
    EXPECT_EQ(high, 1);
    ASSERT_TRUE(WriteText(file, "xyz"));
    high = 0;
    // Seeking 0 from the end, then joining high and low, gives target + 3 after the 3 bytes
    // written.
    const DWORD endLow = SetFilePointer(file, 0, &high, FILE_END);
    EXPECT_EQ((static_cast<std::uint64_t>(high) << 32) | endLow, target + 3);

    // Back 3 bytes relative to the current position, with a negative 64-bit distance.
    high = -1;
    // Low -3 with high -1 forms the 64-bit distance -3, which lands back on the target's low word.
    EXPECT_EQ(SetFilePointer(file, -3, &high, FILE_CURRENT), static_cast<DWORD>(target));
    EXPECT_EQ(ReadAll(file), "xyz");

    // Without a high word the result must fit 32 bits: refused, position kept.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    high = 0;
    // The refused seek left the position at target + 3.
    EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_CURRENT), static_cast<DWORD>(target + 3));
    EXPECT_EQ(high, 1);

    // 0xFFFFFFFF is a valid low word; the cleared last error tells it from a failure.
    high = 0;
    // Setting an error first lets the check tell a stale value from a cleared one. Low -1 with
    // high 0 is offset 0xFFFFFFFF from the start, which is below 4 GiB. The seek therefore
    // succeeds, yet it returns the same value as INVALID_SET_FILE_POINTER.
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_EQ(SetFilePointer(file, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(high, 0);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(DeleteFileA(Windows("big.dat").c_str()));
}

TEST_F(FileLayerTest, NegativeAndInvalidSeeks) {
    HANDLE file = Open("seek.dat", kRW, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteText(file, "abcdef"));
    ASSERT_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
    // 2 - 3 would be -1, so the seek is refused with ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(SetFilePointer(file, -3, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // 6 - 7 is also -1.
    EXPECT_EQ(SetFilePointer(file, -7, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // 7 is none of FILE_BEGIN, FILE_CURRENT or FILE_END.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // 6 - 2 = 4, the position from which the remaining "ef" is read.
    EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_END), 4u);  // position kept until now
    EXPECT_EQ(ReadAll(file), "ef");
    CloseHandle(file);
}

TEST_F(FileLayerTest, FlushReportsTheRealResult) {
    HANDLE file = Open("flush.dat", kRW, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteText(file, "data"));
    EXPECT_TRUE(FlushFileBuffers(file));
    CloseHandle(file);
}

// Only regular files open: a device or a FIFO where a file is expected is refused on the opened
// descriptor, and a FIFO without a writer does not hang the open.
TEST_F(FileLayerTest, OnlyRegularFilesOpen) {
    ASSERT_EQ(mkfifo(Posix("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", Posix("zero.pdb").c_str()), 0);
    // A device path given directly, a FIFO, and a symlink with a file-like name that leads to a
    // character device.
    for (const std::string& path : {std::string("/dev/full"), Posix("pipe"), Posix("zero.pdb")}) {
        // Each path is tried with read, write and both, so all nine opens must fail with
        // ERROR_ACCESS_DENIED.
        for (DWORD access : {DWORD(GENERIC_READ), DWORD(GENERIC_WRITE), kRW}) {
            HANDLE h = CreateFileA(path.c_str(), access, kShareRW, nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << path;
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << path;
        }
    }
}

TEST_F(FileLayerTest, UnknownAndClosedHandlesAreRefused) {
    HANDLE file = Open("h.dat", kRW, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(file));
    // A closed handle, the invalid sentinel, null and a value never handed out. Every call must
    // refuse each of them.
    const HANDLE bad[] = {file, INVALID_HANDLE_VALUE, nullptr, reinterpret_cast<HANDLE>(0x12345678)};
    for (HANDLE handle : bad) {
        char byte = 0;
        // Seeded with 5 so the test checks that refused reads and writes reset the count to 0.
        DWORD count = 5;
        LONG high = 0;
        EXPECT_FALSE(ReadFile(handle, &byte, 1, &count, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(count, 0u);
        EXPECT_FALSE(WriteFile(handle, &byte, 1, &count, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetFilePointer(handle, 0, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(FlushFileBuffers(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(LockFile(handle, 0, 0, 1, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(UnlockFile(handle, 0, 0, 1, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // A new handle never takes the value of a closed one.
    HANDLE again = Open("h.dat", kRW, 0, OPEN_EXISTING);
    EXPECT_NE(again, file);
    CloseHandle(again);
}

// Reads on one handle from several threads while it is closed: each read gets its page's bytes
// whole or ERROR_INVALID_HANDLE, and the close never pulls the file from under a running read.
TEST_F(FileLayerTest, ReadsRacingACloseGetTheirBytesOrAnInvalidHandle) {
    constexpr DWORD kPage = 1024;
    constexpr int kPages = 16;
    std::string content;
    // Page n holds only the letter 'a' + n, so a page read from the wrong offset, or one mixing
    // two pages, fails the comparison with content.
    for (int page = 0; page < kPages; ++page) content.append(kPage, static_cast<char>('a' + page));
    PutFile("race.dat", content);
    // Over 200 rounds the close delay steps from 0 to 350 microseconds, which varies where in the
    // readers' loops the close lands.
    for (int round = 0; round < 200; ++round) {
        HANDLE file = Open("race.dat", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        std::vector<std::thread> readers;
        // One failure counter per reader, so no two threads write the same element.
        std::vector<int> wrong(4, 0);
        for (int reader = 0; reader < 4; ++reader) {
            // reader is captured by value because each thread needs its own index. The rest is
            // captured by reference and stays valid until the joins below.
            readers.emplace_back([&, reader] {
                std::string page(kPage, '\0');
                for (int read = 0;; ++read) {
                    // Steps 5 pages per read from the reader's own start, wrapping at 16. For
                    // example, reader 1 reads pages 1, 6, 11, 0, 5 and so on.
                    const int at = (read * 5 + reader) % kPages;
                    OVERLAPPED where{};
                    where.Offset = static_cast<DWORD>(at) * kPage;
                    DWORD got = 0;
                    // Each thread reads until a read fails. The only accepted failure is
                    // ERROR_INVALID_HANDLE with nothing read.
                    if (!ReadFile(file, page.data(), kPage, &got, &where)) {
                        if (GetLastError() != ERROR_INVALID_HANDLE || got != 0) ++wrong[reader];
                        return;
                    }
                    // A successful read must return the whole page with its own letter.
                    if (got != kPage || page != content.substr(static_cast<std::size_t>(at) * kPage, kPage))
                        ++wrong[reader];
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 8)));
        // Closes while the readers are still looping. Their failed reads end them, so the joins
        // that follow return.
        EXPECT_TRUE(CloseHandle(file));
        for (std::thread& reader : readers) reader.join();
        for (int reader = 0; reader < 4; ++reader) EXPECT_EQ(wrong[reader], 0) << "round " << round;
    }
}

TEST_F(FileLayerTest, DeleteIsRefusedWhileOpen) {
    PutFile("del.dat", "x");
    HANDLE file = Open("del.dat", GENERIC_READ, kShareRW, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // An open handle blocks deletion even though it shares reading and writing.
    EXPECT_FALSE(DeleteFileA(Windows("del.dat").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(Exists("del.dat"));
    CloseHandle(file);
    EXPECT_TRUE(DeleteFileA(Windows("del.dat").c_str()));
    EXPECT_FALSE(Exists("del.dat"));
    // A second delete finds no file.
    EXPECT_FALSE(DeleteFileA(Windows("del.dat").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing folder in the path gives PATH_NOT_FOUND, not FILE_NOT_FOUND.
    EXPECT_FALSE(DeleteFileA(Windows("no\\such\\del.dat").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(::mkdir(Posix("dir").c_str(), 0755), 0);
    // A folder cannot be removed through DeleteFileA.
    EXPECT_FALSE(DeleteFileA(Windows("dir").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_LOCK_VIOLATION);
    DWORD seenInOtherThread = 1;
    std::thread([&] {
        // A new thread starts with ERROR_SUCCESS, not the main thread's value. Its own later
        // setting must not leak back.
        seenInOtherThread = GetLastError();
        SetLastError(ERROR_DISK_FULL);
    }).join();
    EXPECT_EQ(seenInOtherThread, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
}

TEST(SleepCall, WaitsAtLeastTheGivenTime) {
    Sleep(0);
    const auto start = std::chrono::steady_clock::now();
    Sleep(20);
    // steady_clock never steps backwards, so the measured interval is a true lower bound for the
    // wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// A file system that refuses every call, to see that the functions dispatch through the current one.
class RefusingFileSystem : public FileSystem {
public:
    // Records the path it was given and refuses with ERROR_DISK_FULL, so the test can tell that
    // the call reached this object.
    DWORD Open(const std::string& path, DWORD, DWORD, DWORD, HANDLE& handle) override {
        lastPath = path;
        handle = INVALID_HANDLE_VALUE;
        return ERROR_DISK_FULL;
    }
    // Routed through Open so lastPath is recorded for both kinds of open.
    DWORD OpenPrivate(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                      HANDLE& handle) override {
        return Open(path, access, share, disposition, handle);
    }
    // The comma expression sets the count to 0 and then returns the error.
    DWORD Read(HANDLE, void*, DWORD, DWORD& n) override { return n = 0, ERROR_READ_FAULT; }
    DWORD Write(HANDLE, const void*, DWORD, DWORD& n) override { return n = 0, ERROR_WRITE_FAULT; }
    DWORD Seek(HANDLE, std::int64_t, DWORD, std::uint64_t&) override { return ERROR_NEGATIVE_SEEK; }
    DWORD Flush(HANDLE) override { return ERROR_WRITE_FAULT; }
    DWORD Lock(HANDLE, std::uint64_t, std::uint64_t) override { return ERROR_LOCK_VIOLATION; }
    DWORD Unlock(HANDLE, std::uint64_t, std::uint64_t) override { return ERROR_NOT_LOCKED; }
    DWORD Close(HANDLE) override { return ERROR_INVALID_HANDLE; }
    DWORD Remove(const std::string& path) override {
        lastPath = path;
        return ERROR_ACCESS_DENIED;
    }
    DWORD Rename(const std::string&, const std::string&) override { return ERROR_ACCESS_DENIED; }
    DWORD MakeFolder(const std::string&) override { return ERROR_ACCESS_DENIED; }
    DWORD MakePrivateFolder(const std::string&) override { return ERROR_ACCESS_DENIED; }
    DWORD ListFolder(const std::string&, std::vector<FolderEntry>&) override { return ERROR_ACCESS_DENIED; }
    DWORD FlushFolder(const std::string&) override { return ERROR_WRITE_FAULT; }
    DWORD GetInfo(const std::string&, FileInfo&) override { return ERROR_ACCESS_DENIED; }
    DWORD SetPermissions(const std::string&, std::uint32_t) override { return ERROR_ACCESS_DENIED; }
    // Set only by Open and Remove.
    std::string lastPath;
};

TEST_F(FileLayerTest, CallsGoThroughTheCurrentFileSystem) {
    RefusingFileSystem refusing;
    {
        // Makes refusing the current file system for this block. The check after the block shows
        // that the default is back once the scope ends.
        ScopedFileSystem scope(refusing);
        EXPECT_EQ(&CurrentFileSystem(), &refusing);
        EXPECT_EQ(Open("any.dat", kRW, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
        EXPECT_EQ(refusing.lastPath, Posix("any.dat"));  // the name arrives mapped
        EXPECT_FALSE(DeleteFileA("C:\\..\\x"));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        // An arbitrary handle value still reaches Flush, so the error is the refusing system's
        // ERROR_WRITE_FAULT rather than ERROR_INVALID_HANDLE.
        EXPECT_FALSE(FlushFileBuffers(reinterpret_cast<HANDLE>(0x1000)));
        EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    }
    EXPECT_EQ(&CurrentFileSystem(), &DefaultFileSystem());
    // The refused open created nothing on disk.
    EXPECT_FALSE(Exists("any.dat"));
    // SetFileSystem swaps directly without a scope. Passing nullptr returns the previous file
    // system and restores the default.
    SetFileSystem(&refusing);
    EXPECT_EQ(&CurrentFileSystem(), &refusing);
    EXPECT_EQ(SetFileSystem(nullptr), &refusing);
    EXPECT_EQ(&CurrentFileSystem(), &DefaultFileSystem());
}

}  // namespace
}  // namespace hhs::test
