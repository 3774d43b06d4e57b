// Write modes, brackets and the in-update marker, observed through the file double's write log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "idx_bracket.h"
#include "idx_keyops.h"
#include "idx_open.h"
#include "idx_recnum.h"
#include "idx_test_support.h"
#include "tree_checker_fixture.h"

namespace {

using hhs::FileEventKind;
using treecheck::kIntKey;
using treecheck::kTestKeys;

bool IsMarkerWrite(const hhs::FileEvent& e, std::uint8_t lo, std::uint8_t hi) {
    return e.kind == FileEventKind::kWrite && e.offset == 1010 && e.bytes.size() == 2 && e.bytes[0] == lo &&
           e.bytes[1] == hi;
}

class Brackets : public ::testing::Test {
protected:
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("b.tbx");
        ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
        faulty_.ClearLog();
    }
    void TearDown() override {
        faulty_.DisarmAll();
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }
    std::uint32_t CounterOnDisk() { return idxtest::Get32(idxtest::ReadFileBytes(path_), 0, false); }
    std::uint16_t MarkerOnDisk() { return idxtest::Get16(idxtest::ReadFileBytes(path_), 1010, false); }

    hhs::FaultyFileSystem faulty_;
    hhs::ScopedFileSystem use_{faulty_};
    idxtest::TempDir dir_;
    std::string path_;
    IdxFile f_;
};

// In mode 4 the marker goes to disk (and is flushed) before the first page or header write of the
// bracket, and is cleared only after every write of the bracket was flushed.
TEST_F(Brackets, Mode4MarksEveryOutermostWriteBracket) {
    std::int32_t k = 1;
    ASSERT_EQ(IdxAddKey(&f_, kIntKey, &k, 1, "abc", 3), IDX_OK);
    auto log = faulty_.Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_TRUE(IsMarkerWrite(log[0], 0xBD, 0x33));
    EXPECT_EQ(log[1].kind, FileEventKind::kFlush);
    EXPECT_TRUE(IsMarkerWrite(log[log.size() - 2], 0, 0));
    EXPECT_EQ(log[log.size() - 1].kind, FileEventKind::kFlush);
    EXPECT_EQ(log[log.size() - 3].kind, FileEventKind::kFlush);
    for (std::size_t i = 2; i + 2 < log.size(); ++i) EXPECT_NE(log[i].offset, 1010u) << i;
    EXPECT_EQ(MarkerOnDisk(), 0);

    // A read bracket leaves the marker alone; an empty outermost write bracket still writes the
    // header with the counter advanced, between a marker write and a marker clear.
    faulty_.ClearLog();
    std::uint8_t buf[8];
    ASSERT_EQ(IdxFindKey(&f_, kIntKey, &k, 1, buf, 8), IDX_OK);
    EXPECT_EQ(faulty_.LogSize(), 0u);
    const std::uint32_t before = CounterOnDisk();
    ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
    ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);  // nested: one advance only
    ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
    ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
    EXPECT_EQ(CounterOnDisk(), before + 1);
    log = faulty_.Log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_TRUE(IsMarkerWrite(log[0], 0xBD, 0x33));
    EXPECT_EQ(log[2].offset, 0u);  // the header
    EXPECT_TRUE(IsMarkerWrite(log[4], 0, 0));
}

TEST_F(Brackets, SetWriteMode) {
    EXPECT_EQ(IdxSetWriteMode(&f_, 5), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(f_.writeMode, 4);
    EXPECT_EQ(IdxSetWriteMode(&f_, 2), IDX_OK);
    EXPECT_EQ(f_.writeMode, 2);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    treecheck::ZeroBlock(&f_);
    ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'S', 2, kTestKeys), IDX_OK);
    EXPECT_EQ(f_.shareMode, 'S');
    EXPECT_EQ(f_.writeMode, 1);
    EXPECT_EQ(IdxSetWriteMode(&f_, 3), IDX_OK);
    EXPECT_EQ(f_.writeMode, 1);
    IdxFile closed;
    treecheck::ZeroBlock(&closed);
    EXPECT_EQ(IdxSetWriteMode(&closed, 1), IDX_ERR_NOT_OPEN);
}

// Failures inside a mode-4 bracket reach the caller and leave the marker on disk; a flush that failed
// keeps it too, because the pages it should have made durable may not be on the disk.
TEST_F(Brackets, FailuresKeepTheMarker) {
    struct Case {
        const char* what;
        hhs::Fault fault;
    } cases[] = {
        {"page or header write", idxtest::FailNth(hhs::FaultOp::kWrite, 2)},
        {"flush after the pages", idxtest::FailNth(hhs::FaultOp::kFlush, 2)},
        {"marker clear", idxtest::FailNth(hhs::FaultOp::kWrite, 3)},
    };
    std::int32_t k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++k;
        faulty_.DisarmAll();
        faulty_.Arm(c.fault);
        EXPECT_NE(IdxAddKey(&f_, kIntKey, &k, 1, "abc", 3), IDX_OK);
        EXPECT_EQ(MarkerOnDisk(), 13245);
        faulty_.DisarmAll();
        EXPECT_EQ(IdxClose(&f_), IDX_ERR_IN_UPDATE);
        EXPECT_EQ(IdxCheckOpen(&f_), 'C');
        treecheck::ZeroBlock(&f_);
        EXPECT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_ERR_IN_UPDATE);
        // Start again from a sound file.
        std::string fresh = dir_.File("b" + std::to_string(k) + ".tbx");
        ASSERT_EQ(IdxCreateFile(&f_, fresh.c_str(), 'E', 1, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
        path_ = fresh;
    }
}

// In modes 1..3 a new record number reaches the file at once, in mode 4 at the end of the bracket.
TEST_F(Brackets, HeaderWritesByMode) {
    ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
    ASSERT_EQ(IdxNewRecordNumber(&f_), IDX_OK);
    EXPECT_EQ(idxtest::Get32(idxtest::ReadFileBytes(path_), 44, false), 1u);
    ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
    EXPECT_EQ(idxtest::Get32(idxtest::ReadFileBytes(path_), 44, false), 2u);
    ASSERT_EQ(IdxSetWriteMode(&f_, 1), IDX_OK);
    ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
    ASSERT_EQ(IdxNewRecordNumber(&f_), IDX_OK);
    EXPECT_EQ(f_.recordPosition, 2u);
    EXPECT_EQ(idxtest::Get32(idxtest::ReadFileBytes(path_), 44, false), 3u);
    ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
}

// A close that fails leaves the file open, and a later mode-4 update is still guarded by the marker.
TEST_F(Brackets, AFailedCloseKeepsLaterUpdatesMarked) {
    ASSERT_EQ(IdxSetWriteMode(&f_, 3), IDX_OK);
    faulty_.Arm(idxtest::FailNth(hhs::FaultOp::kFlush, 1));
    EXPECT_EQ(IdxClose(&f_), IDX_ERR_NOT_FOUND);  // the end of its bracket reports the failed flush
    faulty_.DisarmAll();
    ASSERT_EQ(IdxCheckOpen(&f_), 'O');
    ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
    faulty_.ClearLog();
    std::int32_t k = 3;
    ASSERT_EQ(IdxAddKey(&f_, kIntKey, &k, 1, "abc", 3), IDX_OK);
    auto log = faulty_.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(IsMarkerWrite(log[0], 0xBD, 0x33));
    EXPECT_TRUE(IsMarkerWrite(log[log.size() - 2], 0, 0));
}

// Key types 11..15 have no comparison: meeting one is reported through the deferred status (1), but
// it is no failure, so the bracket still clears the marker and the file opens again.
TEST_F(Brackets, AComparisonWithoutKeyTypeDoesNotLeaveTheFileMarked) {
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    const IdxKeyDesc keys[] = {{4, 11, nullptr}, {0, 0, nullptr}};
    path_ = dir_.File("t11.tbx");
    treecheck::ZeroBlock(&f_);
    ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, keys), IDX_OK);
    ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
    const char none = 0;
    IdxAddKey(&f_, 4, &none, 1, "a", 1);
    IdxStatus second = IdxAddKey(&f_, 4, &none, 2, "b", 1);
    EXPECT_GE(second, IDX_OK);
    EXPECT_EQ(MarkerOnDisk(), 0);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    treecheck::ZeroBlock(&f_);
    EXPECT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, keys), IDX_OK);
}

}  // namespace
