// The fault-injecting double: failing and shortening chosen calls, the write log and crash images.
#include "faulty_file_system.h"

#include <string>
#include <vector>

#include "file_test_support.h"
#include "win_file.h"

namespace hhs::test {
namespace {

// Read and write access for every handle these tests open, so one handle can write records and
// then read them back.
constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;

// Log entries and crash images hold byte vectors, so expected text is turned into bytes before it
// is compared with them.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

class FaultyFileSystemTest : public TempFolderTest {
protected:
    // Seeks first and gives up without writing if the pointer does not land on offset, so each
    // call reaches the double as exactly one WriteFile; put gets the count written even when the
    // write fails.
    bool WriteAt(HANDLE file, DWORD offset, const std::string& text, DWORD* put = nullptr) {
        DWORD written = 0;
        if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != offset) return false;
        const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        if (put) *put = written;
        return ok;
    }

    // Writes five 2-byte records at offsets 0, 2, .. 8; returns which writes failed.
    std::vector<int> WriteRecords(const std::string& name) {
        std::vector<int> failed;
        // CREATE_ALWAYS empties the file, so every round starts from zero bytes and the expected
        // content depends only on which write failed.
        HANDLE file = Open(name, kRW, 0, CREATE_ALWAYS);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        for (int i = 0; i < 5; ++i)
            if (!WriteAt(file, static_cast<DWORD>(2 * i), std::string(2, static_cast<char>('a' + i)))) {
                // No error was given to FailNth, so a failed write must report ERROR_WRITE_FAULT.
                EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
                failed.push_back(i + 1);
            }
        CloseHandle(file);
        return failed;
    }

    FaultyFileSystem faulty_;
};

TEST_F(FaultyFileSystemTest, FailsTheKthWriteForEveryK) {
    ScopedFileSystem use(faulty_);
    EXPECT_TRUE(WriteRecords("records.dat").empty());
    // The clean run counts the writes to this path, and that count bounds the loop, so the loop
    // tries a failure at each write.
    const std::uint64_t writes = faulty_.Calls(FaultOp::kWrite, "records.dat");
    ASSERT_EQ(writes, 5u);
    for (std::uint64_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE(k);
        // Only one fault is armed per round; for the k-th write of this round to fail, the N of
        // FailNth must count from this arming and not from writes made in earlier rounds.
        faulty_.DisarmAll();
        faulty_.Arm(Fault::FailNth(FaultOp::kWrite, k));
        EXPECT_EQ(WriteRecords("records.dat"), std::vector<int>{static_cast<int>(k)});
        std::string expected = "aabbccddee";
        // The failed record leaves a hole: for k = 3 the hole starts at 4 and the file reads
        // "aabb", two zero bytes, then "ddee", because the later write at 6 extends the file past
        // the gap and the gap reads back as zeros.
        const std::size_t hole = 2 * (k - 1);
        if (k == writes)
            expected.resize(hole);  // the last record never reached the file
        else
            expected.replace(hole, 2, std::string(2, '\0'));
        EXPECT_EQ(FileContent("records.dat"), expected);
    }
    // Each of the 5 rounds hits its fault once, and DisarmAll does not reset this total.
    EXPECT_EQ(faulty_.FaultsHit(), writes);
}

TEST_F(FaultyFileSystemTest, EveryCallFromKOnAndPathFilter) {
    ScopedFileSystem use(faulty_);
    // Writes to a.dat do not advance this fault's count because of the path filter, so b.dat's
    // writes 1 and 2 succeed and writes 3, 4 and 5 fail with ERROR_DISK_FULL.
    faulty_.Arm(Fault::FailNth(FaultOp::kWrite, 3, ERROR_DISK_FULL).AndEveryLater().OnlyPaths("b.dat"));
    HANDLE a = Open("a.dat", kRW, 0, CREATE_NEW);
    HANDLE b = Open("b.dat", kRW, 0, CREATE_NEW);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(WriteAt(a, 0, "x"));
        const bool ok = WriteAt(b, 0, "y");
        EXPECT_EQ(ok, i < 2) << i;
        if (!ok) {
            EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
        }
    }
    // Call counts include failed calls: b.dat has 5 writes although 3 failed, and the count
    // without a path adds both files (5 + 5).
    EXPECT_EQ(faulty_.Calls(FaultOp::kWrite, "a.dat"), 5u);
    EXPECT_EQ(faulty_.Calls(FaultOp::kWrite, "b.dat"), 5u);
    EXPECT_EQ(faulty_.Calls(FaultOp::kWrite), 10u);
    EXPECT_EQ(faulty_.Calls(FaultOp::kOpen), 2u);
    CloseHandle(a);
    CloseHandle(b);
    // ResetCounters clears the call counts, so later Calls start again from zero.
    faulty_.ResetCounters();
    EXPECT_EQ(faulty_.Calls(FaultOp::kWrite), 0u);
}

TEST_F(FaultyFileSystemTest, ShortensReadsAndWrites) {
    ScopedFileSystem use(faulty_);
    HANDLE file = Open("short.dat", kRW, 0, CREATE_NEW);
    // The first write after arming reports success but writes only 3 of its 10 bytes.
    faulty_.Arm(Fault::ShortenNth(FaultOp::kWrite, 1, 3));
    DWORD count = 0;
    EXPECT_TRUE(WriteAt(file, 0, "0123456789", &count));
    EXPECT_EQ(count, 3u);
    // The caller resumes at offset 3 with the rest, which leaves "0123456789" in the file.
    EXPECT_TRUE(WriteAt(file, 3, "3456789", &count));  // only the first write was shortened
    EXPECT_EQ(count, 7u);

    // Both read faults count from their own arming, so the first read is cut to 4 bytes and the
    // second read fails.
    faulty_.Arm(Fault::ShortenNth(FaultOp::kRead, 1, 4));
    faulty_.Arm(Fault::FailNth(FaultOp::kRead, 2));
    char buffer[16];
    ASSERT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "0123");
    // A failed read returns no bytes and reports ERROR_READ_FAULT.
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));  // the position moved by 4 only
    EXPECT_EQ(std::string(buffer, count), "456789");
    CloseHandle(file);
}

TEST_F(FaultyFileSystemTest, FailsOpensAndFlushes) {
    ScopedFileSystem use(faulty_);
    // WithError replaces the default error of the fault.
    faulty_.Arm(Fault::FailNth(FaultOp::kOpen, 1).WithError(ERROR_SHARING_VIOLATION));
    // The failing open does not create the file, so the next CREATE_NEW on the same name can
    // succeed.
    EXPECT_EQ(Open("o.dat", kRW, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(Exists("o.dat"));  // a failed open does nothing
    HANDLE file = Open("o.dat", kRW, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Only flush 2 fails; flush 3 succeeds again because AndEveryLater was not used, and Calls
    // counts all 3.
    faulty_.Arm(Fault::FailNth(FaultOp::kFlush, 2));
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_FALSE(FlushFileBuffers(file));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_EQ(faulty_.Calls(FaultOp::kFlush), 3u);
    // Only flushes that happened are in the log.
    EXPECT_EQ(faulty_.LogSize(), 2u);
    CloseHandle(file);
}

TEST_F(FaultyFileSystemTest, RecordsWritesAndRebuildsCrashImages) {
    // PutFile writes through the POSIX path, outside the double, so the starting content is not in
    // the log.
    PutFile("crash.dat", "AAAAAAAAAA");
    const std::vector<std::uint8_t> initial = Bytes("AAAAAAAAAA");
    ScopedFileSystem use(faulty_);
    HANDLE file = Open("crash.dat", kRW, 0, OPEN_EXISTING);
    // Clearing after the open makes log indices match the numbers beside the calls below.
    faulty_.ClearLog();
    ASSERT_TRUE(WriteAt(file, 0, "BB"));   // 0
    ASSERT_TRUE(FlushFileBuffers(file));   // 1
    ASSERT_TRUE(WriteAt(file, 8, "CC"));   // 2
    // The file is 10 bytes long, so bytes 10 and 11 read back as zeros.
    ASSERT_TRUE(WriteAt(file, 12, "DD"));  // 3: past the end, leaves a gap
    ASSERT_TRUE(FlushFileBuffers(file));   // 4
    ASSERT_TRUE(WriteAt(file, 2, "EE"));   // 5
    CloseHandle(file);

    const std::vector<FileEvent> log = faulty_.Log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].kind, FileEventKind::kWrite);
    EXPECT_EQ(log[0].path, Posix("crash.dat"));
    EXPECT_EQ(log[3].offset, 12u);
    EXPECT_EQ(log[3].bytes, Bytes("DD"));
    EXPECT_EQ(log[4].kind, FileEventKind::kFlush);

    const std::string name = Windows("crash.dat");  // the helpers map names like CreateFileA
    // The file after entry 4: "BB" at 0, "CC" at 8, two zero bytes, then "DD" at 12, 14 bytes in
    // all.
    const std::string flushed = std::string("BBAAAAAACC\0\0DD", 14);
    // ImageAtCut applies the first n log entries for this file to initial: 1 adds "BB", 3 adds
    // "CC" (the flush at 1 changes no bytes), 4 adds the zero gap and "DD".
    EXPECT_EQ(faulty_.ImageAtCut(name, initial, 0), initial);
    EXPECT_EQ(faulty_.ImageAtCut(name, initial, 1), Bytes("BBAAAAAAAA"));
    EXPECT_EQ(faulty_.ImageAtCut(name, initial, 3), Bytes("BBAAAAAACC"));
    EXPECT_EQ(faulty_.ImageAtCut(name, initial, 4), Bytes(flushed));
    // A cut at or past the end of the log applies every entry, so it matches the real file; 99
    // shows that a large cut is allowed.
    EXPECT_EQ(faulty_.ImageAtCut(name, initial, 6), FaultyFileSystem::ReadImage(name));  // the real file
    EXPECT_EQ(faulty_.ImageAtCut(name, initial, 99), FaultyFileSystem::ReadImage(name));

    // ImageAtLastFlush keeps only writes before the last flush among the first n entries: with n =
    // 1 there is none; n = 2 to 4 stop at flush 1; n = 5 and 6 stop at flush 4, so the write of
    // "EE" at 5 is never kept.
    EXPECT_EQ(faulty_.ImageAtLastFlush(name, initial, 1), initial);  // the flush itself is entry 1
    EXPECT_EQ(faulty_.ImageAtLastFlush(name, initial, 2), Bytes("BBAAAAAAAA"));
    EXPECT_EQ(faulty_.ImageAtLastFlush(name, initial, 4), Bytes("BBAAAAAAAA"));
    EXPECT_EQ(faulty_.ImageAtLastFlush(name, initial, 5), Bytes(flushed));
    EXPECT_EQ(faulty_.ImageAtLastFlush(name, initial, 6), Bytes(flushed));

    // Another file's writes and flushes do not count for this one.
    EXPECT_EQ(faulty_.ImageAtCut(Windows("other.dat"), initial, 6), initial);

    // WriteImage writes a rebuilt image to a real file and fills error when it fails.
    std::string error;
    ASSERT_TRUE(FaultyFileSystem::WriteImage(Windows("image.dat"), faulty_.ImageAtLastFlush(name, initial, 6),
                                             &error))
        << error;
    EXPECT_EQ(FileContent("image.dat"), flushed);
}

TEST_F(FaultyFileSystemTest, TruncatingOpensAreRecorded) {
    PutFile("t.dat", "0123456789");
    ScopedFileSystem use(faulty_);
    // CREATE_ALWAYS on an existing file is logged as a truncation, so a cut after entry 1 gives an
    // empty file and after entry 2 only "new".
    HANDLE file = Open("t.dat", kRW, 0, CREATE_ALWAYS);
    ASSERT_TRUE(WriteAt(file, 0, "new"));
    CloseHandle(file);
    const std::vector<FileEvent> log = faulty_.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, FileEventKind::kTruncate);
    EXPECT_EQ(faulty_.ImageAtCut(Windows("t.dat"), Bytes("0123456789"), 1), std::vector<std::uint8_t>{});
    EXPECT_EQ(faulty_.ImageAtCut(Windows("t.dat"), Bytes("0123456789"), 2), Bytes("new"));
}

TEST_F(FaultyFileSystemTest, PassesLocksAndUnknownHandlesThrough) {
    ScopedFileSystem use(faulty_);
    HANDLE first = Open("l.dat", kRW, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW);
    HANDLE second = Open("l.dat", kRW, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    // A lock taken through one handle blocks the same byte through the other, as on a real file
    // system.
    EXPECT_TRUE(LockFile(first, 834, 0, 1, 0));
    EXPECT_FALSE(LockFile(second, 834, 0, 1, 0));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    CloseHandle(first);
    CloseHandle(second);
    char byte;
    DWORD count;
    // After CloseHandle the handle is unknown, and a read through it fails with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(ReadFile(first, &byte, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Both handles are closed, so the file can be deleted.
    EXPECT_TRUE(DeleteFileA(Windows("l.dat").c_str()));
}

}  // namespace
}  // namespace hhs::test
