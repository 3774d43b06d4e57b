// Header record: golden bytes of a new file, round trips in both byte orders, signature and
// user-data rules, failing reads and writes.
#include <gtest/gtest.h>

#include <cstring>

#include "faulty_file_system.h"
#include "idx_byteorder.h"
#include "idx_header.h"
#include "idx_layout.h"
#include "idx_os.h"
#include "idx_test_support.h"

namespace {

using idxtest::TempDir;

// For each byte order, a new header is encoded and compared byte for byte with the hand-made
// image; the image is then decoded and re-encoded, so encoding and decoding must be exact inverses
// on a new file. A new file also decodes with 3 pages, a free-list head of 0xFFFFFFFF and key type
// 2 in slot 59.
TEST(HeaderLayout, NewHeaderEncodesToTheHandMadeBytesInBothOrders) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::vector<std::uint8_t> expected = idxtest::NewFileImage(bigEndian, 1);
        IdxHeader header;
        // The byte-order word passed in is 1 for little-endian and 0x01000000, the same word with
        // its bytes reversed, for big-endian.
        IdxHeaderInitNew(&header, bigEndian ? 0x01000000u : 1u);
        std::uint8_t image[kIdxHeaderRecordSize];
        IdxHeaderToFileImage(&header, image);
        EXPECT_EQ(0, std::memcmp(image, expected.data(), sizeof image));

        IdxHeader back;
        IdxHeaderFromFileImage(expected.data(), &back);
        EXPECT_TRUE(IdxHeaderSignatureOk(&back));
        std::uint8_t again[kIdxHeaderRecordSize];
        IdxHeaderToFileImage(&back, again);
        EXPECT_EQ(0, std::memcmp(again, expected.data(), sizeof again));
        EXPECT_EQ(3u, back.pageCount);
        EXPECT_EQ(0xFFFFFFFFu, back.freeListHead);
        EXPECT_EQ(2, back.keyTypes[59]);
    }
}

// Each field gets a distinct value and its raw offset is read back: change counter at 0, root page
// at 12, user-data length at 72, user data from 92, tree map from 257, tree heights from 318 and
// tree roots from 377, four bytes each.
TEST(HeaderLayout, EveryFieldLandsAtItsOffset) {
    IdxHeader h;
    IdxHeaderInitNew(&h, 0x01000000u);  // big-endian, so byte order of each word shows
    h.changeCounter = 0x11223344;
    h.rootPage = 0x01020304;
    h.userDataLength = 3;
    h.userData[0] = 'x';
    h.treeRoots[58] = 0xA0B0C0D0;
    h.treeMap[5] = 7;
    h.treeHeights[0] = 9;
    std::uint8_t image[kIdxHeaderRecordSize];
    IdxHeaderToFileImage(&h, image);
    const std::vector<std::uint8_t> v(image, image + sizeof image);
    EXPECT_EQ(0x11223344u, idxtest::Get32(v, 0, true));
    EXPECT_EQ(0x01020304u, idxtest::Get32(v, 12, true));
    EXPECT_EQ(3u, idxtest::Get32(v, 72, true));
    EXPECT_EQ('x', v[92]);
    EXPECT_EQ(7, v[257 + 5]);
    EXPECT_EQ(9, v[318]);
    EXPECT_EQ(0xA0B0C0D0u, idxtest::Get32(v, 377 + 4 * 58, true));
    EXPECT_EQ(0, v[8]);
    EXPECT_EQ(1, v[11]);  // the byte-order word is never converted
}

// The faulty file system is installed for the whole life of each test, so any header read or write
// can be made to fail. It is declared before the scope guard, so the guard is destroyed first.
class HeaderFile : public ::testing::Test {
protected:
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use{faulty};
    TempDir dir;
    IdxFile file{};
    void TearDown() override { idxtest::UnbindFile(&file); }
};

TEST_F(HeaderFile, ByteReversedHeaderIsReadAndWrittenBackIdentically) {
    std::vector<std::uint8_t> image = idxtest::NewFileImage(true, 7);
    // Changing byte 8 also changes the byte-order word, and the other fields are then read with
    // their bytes reversed; IdxFileOrder reports 0 for such a file.
    image[8] = 0;  // any byte other than 1 means byte-reversed
    idxtest::Put32(image, 72, 5, true);
    std::memcpy(&image[92], "hello", 5);
    idxtest::Put32(image, 617, 0x12345678u, true);
    const std::string path = dir.File("be.dat");
    ASSERT_TRUE(idxtest::WriteFileBytes(path, image));
    ASSERT_EQ(IDX_OK, idxtest::BindFile(&file, path, 3));
    EXPECT_EQ(7u, file.changeCounter);
    EXPECT_EQ(3u, file.pageCount);
    EXPECT_EQ(5u, file.userDataLength);
    EXPECT_EQ(0x12345678u, file.keptLogHead);
    EXPECT_EQ(0, IdxFileOrder(&file));

    // Writing the header back must reproduce the first 1024 bytes unchanged, user data and
    // kept-log head included, and must clear the dirty flag.
    ASSERT_EQ(IDX_OK, IdxWriteHeader(&file));
    EXPECT_EQ(0u, file.headerDirty);
    const std::vector<std::uint8_t> after = idxtest::ReadFileBytes(path);
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + 1024),
              std::vector<std::uint8_t>(after.begin(), after.begin() + 1024));
    EXPECT_EQ(7u, IdxReadChangeCounter(&file));
}

TEST_F(HeaderFile, SignatureMismatchFailsWithMinus5) {
    std::vector<std::uint8_t> image = idxtest::NewFileImage(false);
    // Changing one signature byte is enough to refuse the bind, and the same status is left in
    // IdxLastStatus.
    image[48] = 'X';  // 'T' word
    const std::string path = dir.File("sig.dat");
    ASSERT_TRUE(idxtest::WriteFileBytes(path, image));
    EXPECT_EQ(IDX_ERR_SIGNATURE, idxtest::BindFile(&file, path, 3));
    EXPECT_EQ(IDX_ERR_SIGNATURE, IdxLastStatus);
}

TEST_F(HeaderFile, UserDataLengthOutsideOneToHundredReadsAsNone) {
    // 0, 101 and 0xFFFFFFFF are outside 1 to 100 and read back as length 0; 100 is the largest
    // length kept. The 100 'u' bytes at offset 92 show what is kept on write-back: byte 191, the
    // last user-data byte, stays 'u' only when the length is 100.
    for (std::uint32_t length : {0u, 101u, 0xFFFFFFFFu, 100u}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> image = idxtest::NewFileImage(false);
        idxtest::Put32(image, 72, length, false);
        std::memset(&image[92], 'u', 100);
        const std::string path = dir.File("ud.dat");
        ASSERT_TRUE(idxtest::WriteFileBytes(path, image));
        ASSERT_EQ(IDX_OK, idxtest::BindFile(&file, path, 3));
        EXPECT_EQ(length == 100u ? 100u : 0u, file.userDataLength);
        // Written back, bytes beyond the length are zero.
        ASSERT_EQ(IDX_OK, IdxWriteHeader(&file));
        const std::vector<std::uint8_t> after = idxtest::ReadFileBytes(path);
        EXPECT_EQ(length == 100u ? 'u' : 0, after[92 + 99]);
        idxtest::UnbindFile(&file);
    }
}

// Bytes 76 to 91 and the word at 253 are filled with 0xEE before the bind; a write-back stores
// zeros there. A change counter of 0 is stored as 1.
TEST_F(HeaderFile, ReservedAreasAreZeroedAndChangeCounterZeroIsWrittenAsOne) {
    std::vector<std::uint8_t> image = idxtest::NewFileImage(false);
    std::memset(&image[76], 0xEE, 16);
    idxtest::Put32(image, 253, 0xEEEEEEEEu, false);
    const std::string path = dir.File("res.dat");
    ASSERT_TRUE(idxtest::WriteFileBytes(path, image));
    ASSERT_EQ(IDX_OK, idxtest::BindFile(&file, path, 3));
    file.changeCounter = 0;
    ASSERT_EQ(IDX_OK, IdxWriteHeader(&file));
    const std::vector<std::uint8_t> after = idxtest::ReadFileBytes(path);
    for (int i = 76; i < 92; ++i) EXPECT_EQ(0, after[i]);
    EXPECT_EQ(0u, idxtest::Get32(after, 253, false));
    EXPECT_EQ(1u, idxtest::Get32(after, 0, false));
}

// Each fault is disarmed before the next is armed, so only one is active at a time.
TEST_F(HeaderFile, FailingReadsAndWritesGiveTheirStatus) {
    const std::string path = dir.File("f.dat");
    ASSERT_TRUE(idxtest::WriteFileBytes(path, idxtest::NewFileImage(false)));
    ASSERT_EQ(IDX_OK, idxtest::BindFile(&file, path, 3));
    IdxHeader header;

    // A short read gives IDX_ERR_SHORT_READ, while a read that fails outright gives
    // IDX_ERR_NOT_FOUND.
    faulty.Arm(idxtest::ShortenNth(hhs::FaultOp::kRead, 1, 100));
    EXPECT_EQ(IDX_ERR_SHORT_READ, IdxReadHeader(&file, &header));
    faulty.DisarmAll();
    faulty.Arm(idxtest::FailNth(hhs::FaultOp::kRead, 1));
    EXPECT_EQ(IDX_ERR_NOT_FOUND, IdxReadHeader(&file, &header));
    faulty.DisarmAll();
    faulty.Arm(idxtest::FailNth(hhs::FaultOp::kRead, 1));
    // IdxReadChangeCounter returns only the counter, so on failure it gives 0 and the error is
    // left in IdxLastStatus.
    EXPECT_EQ(0u, IdxReadChangeCounter(&file));
    EXPECT_NE(IDX_OK, IdxLastStatus);
    faulty.DisarmAll();

    faulty.Arm(idxtest::ShortenNth(hhs::FaultOp::kWrite, 1, 10));
    // After a short write the header must still be marked dirty, so a later write can retry it.
    file.headerDirty = 1;
    EXPECT_EQ(IDX_ERR_WRITE, IdxWriteHeader(&file));
    EXPECT_EQ(1u, file.headerDirty);
    EXPECT_EQ(IDX_ERR_WRITE, IdxLastStatus);
}

}  // namespace
