// Open, create and close: file size and header of a new file, change counters, refused creates and
// opens, key descriptors, and the close of a file whose update failed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "faulty_file_system.h"
#include "idx_bracket.h"
#include "idx_cache.h"
#include "idx_keyops.h"
#include "idx_open.h"
#include "idx_test_support.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using idxtest::Get16;
using idxtest::Get32;
using idxtest::ReadFileBytes;
using idxtest::TempDir;
using treecheck::kTestKeys;

// Tests of open, create and close for the index file: the exact size and header fields of a new
// file in each byte order, the change counter at offset 0 going up by one on each read-write
// close, refused creates that leave no file behind, checks of key and segment descriptors at open,
// a guard byte in the block, refused opens of files marked in update or with a bad signature, and
// closing after a failed or still-open write bracket. Every test gets a zeroed block, and TearDown
// closes it only if it is still open.
class OpenClose : public ::testing::Test {
protected:
    void SetUp() override { treecheck::ZeroBlock(&f_); }
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }
    TempDir dir_;
    IdxFile f_;
    std::string Path(const char* n = "data.tbx") { return dir_.File(n); }
};

TEST_F(OpenClose, NewFileIsExactlyFourPagesWithTheCreateHeader) {
    for (int order : {1, 2, 3}) {  // 3: the machine's own order, little-endian here
        SCOPED_TRACE(order);
        treecheck::ZeroBlock(&f_);
        const std::string name = "order" + std::to_string(order) + ".tbx";
        std::string path = Path(name.c_str());
        // Null buffer with length 0; the order argument picks 1 little-endian, 2 big-endian, 3
        // machine order.
        ASSERT_EQ(IdxCreateWithBuffer(&f_, path.c_str(), nullptr, 0, 'E', order, kTestKeys), IDX_OK);
        // Open as after IdxOpenWithKeys, exclusive write mode 3.
        EXPECT_EQ(IdxCheckOpen(&f_), 'O');
        EXPECT_EQ(f_.writeMode, 3);
        auto image = ReadFileBytes(path);
        // 4096 bytes: the 1024-byte header plus the three pages counted at offset 52.
        ASSERT_EQ(image.size(), 4096u);
        // Only order 2 writes big-endian, so multi-byte fields are read accordingly; the byte at 8
        // is 0 for that order and 1 otherwise.
        bool be = order == 2;
        EXPECT_EQ(image[8], be ? 0 : 1);
        EXPECT_EQ(Get32(image, 0, be), 2u);   // change counter after the create's closing write
        EXPECT_EQ(Get32(image, 12, be), 0u);  // root
        EXPECT_EQ(Get32(image, 28, be), 1u);  // height
        EXPECT_EQ(Get32(image, 36, be), 1u);  // next never-used page
        EXPECT_EQ(Get32(image, 44, be), 1u);  // next record number
        EXPECT_EQ(Get32(image, 52, be), 3u);  // page count
        // An empty free list is all ones, -1.
        EXPECT_EQ(Get32(image, 60, be), 0xFFFFFFFFu);
        EXPECT_EQ(image[192 + 59], 2);
        EXPECT_EQ(image[192 + 1], 3);
        EXPECT_EQ(image[192 + 2], 0);
        EXPECT_EQ(image[192 + 5], 2);
        // The update marker at 1010 is clear in a new file.
        EXPECT_EQ(Get16(image, 1010, be), 0u);
        // Page 0: empty root leaf.
        EXPECT_EQ(Get32(image, 1024 + 4, be), 0xFFFFFFFFu);
        // An empty leaf has 1024 - 18 = 1006 free bytes, since entries start at page offset 18.
        EXPECT_EQ(Get16(image, 1024 + 16, be), 1006u);
        ASSERT_EQ(IdxClose(&f_), IDX_OK);
        // Every read-write close advances the change counter once.
        image = ReadFileBytes(path);
        EXPECT_EQ(Get32(image, 0, be), 3u);
        ASSERT_EQ(IdxOpenWithKeys(&f_, path.c_str(), 'E', 2, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxClose(&f_), IDX_OK);
        EXPECT_EQ(Get32(ReadFileBytes(path), 0, be), 4u);
    }
}

TEST_F(OpenClose, CreateRefusals) {
    std::string path = Path();
    {
        // A non-index file of 15 bytes takes the path first.
        std::ofstream out(path);
        out << "not a data file";
    }
    EXPECT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_ERR_FILE_EXISTS);
    EXPECT_EQ(ReadFileBytes(path).size(), 15u);  // untouched
    std::string other = Path("other.tbx");
    // Byte order 4 is refused, and no file is left at the path.
    EXPECT_EQ(IdxCreateFile(&f_, other.c_str(), 'E', 4, kTestKeys), IDX_ERR_BAD_BYTE_ORDER);
    EXPECT_TRUE(ReadFileBytes(other).empty());
    const IdxKeyDesc engineKey[] = {{55, 0, nullptr}, {0, 0, nullptr}};
    // Key numbers above 54 are refused, and the half-made file is removed.
    EXPECT_EQ(IdxCreateFile(&f_, other.c_str(), 'E', 1, engineKey), IDX_ERR_KEY_NUMBER_ABOVE_54);
    EXPECT_TRUE(ReadFileBytes(other).empty());  // deleted again
    const IdxKeyDesc badType[] = {{3, 21, nullptr}, {0, 0, nullptr}};
    EXPECT_EQ(IdxCreateFile(&f_, other.c_str(), 'E', 1, badType), IDX_ERR_KEY_TYPE);
    EXPECT_TRUE(ReadFileBytes(other).empty());
    // After all refusals the block remains closed.
    EXPECT_EQ(IdxCheckOpen(&f_), 'C');
}

TEST_F(OpenClose, KeyDescriptorChecksAtOpen) {
    std::string path = Path();
    ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    // Segment tables are read in rows of 11 bytes; a row starting with 31 follows the accepted row
    // of type 0.
    std::uint8_t goodSegments[2 * 11] = {};
    goodSegments[0] = 0;
    goodSegments[11] = 31;
    std::uint8_t emptySegments[11] = {31};
    std::uint8_t badSegmentType[2 * 11] = {};
    badSegmentType[0] = 25;
    badSegmentType[11] = 31;
    struct Case {
        const char* what;
        std::vector<IdxKeyDesc> keys;
        IdxStatus expected;
    } cases[] = {
        {"no descriptor, key 1 not text", {}, IDX_ERR_KEY_TYPE},
        {"key 55", {{55, 0, nullptr}, {0, 0, nullptr}}, IDX_ERR_KEY_NUMBER_ABOVE_54},
        {"type differs", {{1, 0, nullptr}, {0, 0, nullptr}}, IDX_ERR_KEY_TYPE},
        {"type above 20", {{1, 23, nullptr}, {0, 0, nullptr}}, IDX_ERR_KEY_TYPE},
        {"empty segment table", {{1, 3, emptySegments}, {0, 0, nullptr}}, IDX_ERR_SEGMENT_TABLE},
        {"segment type above 20", {{1, 3, badSegmentType}, {0, 0, nullptr}}, IDX_ERR_SEGMENT_TABLE},
        {"sound", {{1, 3, goodSegments}, {2, 0, nullptr}, {0, 0, nullptr}}, IDX_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        treecheck::ZeroBlock(&f_);
        // An empty case passes no descriptor at all.
        IdxStatus st = IdxOpenWithKeys(&f_, path.c_str(), 'E', 2, c.keys.empty() ? nullptr : c.keys.data());
        EXPECT_EQ(st, c.expected);
        // A refused open must leave the block closed, an accepted one open.
        EXPECT_EQ(IdxCheckOpen(&f_), st == IDX_OK ? 'O' : 'C');
        if (st == IDX_OK) {
            EXPECT_EQ(IdxClose(&f_), IDX_OK);
        }
    }
}

TEST_F(OpenClose, OperationsOnClosedOrDamagedBlocksAnswerNotOpen) {
    std::uint8_t buf[8];
    // A zeroed block is not open, so every call, close included, answers NOT_OPEN.
    EXPECT_EQ(IdxFindKey(&f_, 1, "a", 0, buf, 8), IDX_ERR_NOT_OPEN);
    EXPECT_EQ(IdxClose(&f_), IDX_ERR_NOT_OPEN);
    std::string path = Path();
    ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
    // With the guard byte cleared, the block is no longer seen as open even though the file is.
    f_.guardT = 0;  // a stray write over the block
    std::int32_t v = 1;
    EXPECT_EQ(IdxAddKey(&f_, 1, &v, 1, "x", 1), IDX_ERR_NOT_OPEN);
    // Restoring 'T' makes the same block usable again, so it can be closed.
    f_.guardT = 'T';
    EXPECT_EQ(IdxClose(&f_), IDX_OK);
}

TEST_F(OpenClose, OpeningAMarkedFileIsRefused) {
    std::string path = Path();
    ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    auto image = ReadFileBytes(path);
    // Writing a nonzero update marker at 1010 makes the file look like an update never finished.
    image[1010] = 0xBD;
    image[1011] = 0x33;
    ASSERT_TRUE(idxtest::WriteFileBytes(path, image));
    EXPECT_EQ(IdxOpenWithKeys(&f_, path.c_str(), 'E', 2, kTestKeys), IDX_ERR_IN_UPDATE);
    EXPECT_EQ(IdxCheckOpen(&f_), 'C');
    // The refusal code is kept in the block's status field.
    EXPECT_EQ(f_.status, IDX_ERR_IN_UPDATE);
}

TEST_F(OpenClose, OpeningAFileWithAWrongSignatureIsRefused) {
    std::string path = Path();
    ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    auto image = ReadFileBytes(path);
    image[20] = 'M';  // the 'L' of the signature
    ASSERT_TRUE(idxtest::WriteFileBytes(path, image));
    // Exclusive and shared opens are both refused, with the code kept as secondary status.
    for (int share : {'E', 'S'}) {
        SCOPED_TRACE(share);
        treecheck::ZeroBlock(&f_);
        EXPECT_EQ(IdxOpenWithKeys(&f_, path.c_str(), share, 2, kTestKeys), IDX_ERR_SIGNATURE);
        EXPECT_EQ(IdxCheckOpen(&f_), 'C');
        EXPECT_EQ(f_.secondaryStatus, IDX_ERR_SIGNATURE);
    }
    // A refused open writes nothing to the file.
    EXPECT_EQ(ReadFileBytes(path), image);
}

// A failed mode-4 update leaves the marker; closing the file still gives back its handle and every
// cache block, and the next open reports the interrupted update.
TEST_F(OpenClose, ClosingAfterAFailedUpdateReleasesHandleAndBlocks) {
    std::string path = Path();
    hhs::FaultyFileSystem faulty;
    {
        hhs::ScopedFileSystem use(faulty);
        ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
        ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
        std::vector<std::uint8_t> rec(600, 7);
        // 40 records of 600 bytes inside one bracket leave enough pages to write that the third
        // write can fail.
        for (std::int32_t i = 0; i < 40; ++i) ASSERT_EQ(IdxAddKey(&f_, 1, &i, 1, rec.data(), 600), IDX_OK);
        faulty.Arm(idxtest::FailNth(hhs::FaultOp::kWrite, 3));
        EXPECT_NE(IdxEndWrite(&f_), IDX_OK);
        faulty.DisarmAll();
        // Close still reports the interrupted update, yet releases the handle.
        EXPECT_EQ(IdxClose(&f_), IDX_ERR_IN_UPDATE);
    }
    EXPECT_EQ(IdxCheckOpen(&f_), 'C');
    // No cache block may still name this file block as its owner.
    for (IdxCacheBuffer* b = IdxCacheHead(); b != nullptr; b = b->next) EXPECT_NE(b->owner, &f_);
    EXPECT_EQ(IdxFreeCache(), IDX_OK);  // no block is left owned
    treecheck::ZeroBlock(&f_);
    // The marker stayed on disk, so a later open is refused.
    EXPECT_EQ(IdxOpenWithKeys(&f_, path.c_str(), 'E', 2, kTestKeys), IDX_ERR_IN_UPDATE);
}

// A close while the caller's write bracket is still open finishes that bracket: in write mode 4 the
// marker is cleared once everything is written, so the file opens again with every record.
TEST_F(OpenClose, ClosingInsideAnOpenWriteBracketFinishesIt) {
    for (int mode : {3, 4}) {
        SCOPED_TRACE(mode);
        std::string path = Path(mode == 3 ? "m3.tbx" : "m4.tbx");
        treecheck::ZeroBlock(&f_);
        ASSERT_EQ(IdxCreateFile(&f_, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f_, mode), IDX_OK);
        // Two begins nest the bracket; close must finish it anyway.
        ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
        ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
        std::vector<std::uint8_t> rec(600, 9);
        for (std::int32_t i = 0; i < 12; ++i)
            ASSERT_EQ(IdxAddKey(&f_, treecheck::kIntKey, &i, 1, rec.data(), 600), IDX_OK);
        EXPECT_EQ(IdxClose(&f_), IDX_OK);
        EXPECT_EQ(IdxCheckOpen(&f_), 'C');
        // After close, the update marker at 1010 is clear in both modes.
        EXPECT_EQ(Get16(ReadFileBytes(path), 1010, false), 0u);
        treecheck::ZeroBlock(&f_);
        ASSERT_EQ(IdxOpenWithKeys(&f_, path.c_str(), 'E', 2, kTestKeys), IDX_OK);
        std::int32_t last = 11;
        std::uint8_t out[600];
        // Key 11, the last added, is there with its full 600 bytes.
        EXPECT_EQ(IdxFindKey(&f_, treecheck::kIntKey, &last, 1, out, 600), IDX_OK);
        EXPECT_EQ(f_.fullLength, 600);
        ASSERT_EQ(IdxClose(&f_), IDX_OK);
    }
}

}  // namespace
