// Record numbers, user data, record count, free record numbers, the whole-file flush, read-only opens
// and the limit of user slots.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "idx_bracket.h"
#include "idx_keyops.h"
#include "idx_open.h"
#include "idx_recnum.h"
#include "idx_test_support.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kIntKey;
using treecheck::kTestKeys;

// Each test gets a newly created r.tbx.
class RecordNumbers : public ::testing::Test {
protected:
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("r.tbx");
        ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
    }
    void TearDown() override {
        // Several tests close the file themselves, so TearDown only closes it if it is still open.
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }
    idxtest::TempDir dir_;
    std::string path_;
    IdxFile f_;
};

// Record numbers start at 1. IdxSetNextRecordNumber(100) makes 100 the next number.
// IdxGetRecordCount reports the count in recordPosition. After the close, the header keeps the
// next number, 101 (one past the 100 handed out), at offset 44 and the record count, 7, at offset
// 68.
TEST_F(RecordNumbers, NewNumbersCountUp) {
    ASSERT_EQ(IdxNewRecordNumber(&f_), IDX_OK);
    EXPECT_EQ(f_.recordPosition, 1u);
    ASSERT_EQ(IdxNewRecordNumber(&f_), IDX_OK);
    EXPECT_EQ(f_.recordPosition, 2u);
    ASSERT_EQ(IdxSetNextRecordNumber(&f_, 100), IDX_OK);
    ASSERT_EQ(IdxNewRecordNumber(&f_), IDX_OK);
    EXPECT_EQ(f_.recordPosition, 100u);
    ASSERT_EQ(IdxSetRecordCount(&f_, 7), IDX_OK);
    ASSERT_EQ(IdxGetRecordCount(&f_), IDX_OK);
    EXPECT_EQ(f_.recordPosition, 7u);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    auto image = idxtest::ReadFileBytes(path_);
    EXPECT_EQ(idxtest::Get32(image, 44, false), 101u);
    EXPECT_EQ(idxtest::Get32(image, 68, false), 7u);
}

// Freed numbers come back lowest first whatever the order they were freed in: 5 then 3 gives 3
// then 5. With none left, the counter gives 1. A set heldRecordNumber is returned and then cleared
// to -1.
TEST_F(RecordNumbers, FreedNumbersAreTakenLowestFirst) {
    ASSERT_EQ(IdxFreeRecordNumber(&f_, 5), IDX_OK);
    ASSERT_EQ(IdxFreeRecordNumber(&f_, 3), IDX_OK);
    EXPECT_EQ(f_.freeRecordNumberCount, 2u);
    EXPECT_EQ(IdxTakeRecordNumber(&f_), 3);
    EXPECT_EQ(IdxTakeRecordNumber(&f_), 5);
    EXPECT_EQ(IdxTakeRecordNumber(&f_), 1);  // then new ones
    EXPECT_EQ(f_.freeRecordNumberCount, 0u);
    f_.heldRecordNumber = 42;
    EXPECT_EQ(IdxTakeRecordNumber(&f_), 42);
    EXPECT_EQ(f_.heldRecordNumber, -1);
}

// User data holds at most 100 bytes. Lengths of 101 and -1 are refused, and writeDepth back at 0
// shows no write bracket is left open. A short read copies the first 10 bytes, leaves the stored
// length, 26, in `length` and the copied count in fullLength. The data survives a close and
// reopen.
TEST_F(RecordNumbers, UserData) {
    std::vector<std::uint8_t> hundred(100);
    for (int i = 0; i < 100; ++i) hundred[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_EQ(IdxWriteUserData(&f_, hundred.data(), 100), IDX_OK);
    std::vector<std::uint8_t> more(101, 9);
    EXPECT_EQ(IdxWriteUserData(&f_, more.data(), 101), IDX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(IdxWriteUserData(&f_, more.data(), -1), IDX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(f_.writeDepth, 0);
    std::uint8_t out[100] = {};
    ASSERT_EQ(IdxReadUserData(&f_, out, 100), IDX_OK);
    EXPECT_TRUE(std::equal(hundred.begin(), hundred.end(), out));

    ASSERT_EQ(IdxWriteUserData(&f_, hundred.data(), 26), IDX_OK);
    std::uint8_t small[10] = {};
    EXPECT_EQ(IdxReadUserData(&f_, small, 10), IDX_ERR_BUFFER_TOO_SHORT);
    EXPECT_EQ(f_.length, 26);
    EXPECT_EQ(f_.fullLength, 10);
    EXPECT_TRUE(std::equal(hundred.begin(), hundred.begin() + 10, small));
    ASSERT_EQ(IdxReadUserData(&f_, out, 100), IDX_OK);
    EXPECT_EQ(f_.fullLength, 26);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    treecheck::ZeroBlock(&f_);
    ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_OK);
    ASSERT_EQ(IdxReadUserData(&f_, out, 100), IDX_OK);
    EXPECT_EQ(f_.length, 26);
    EXPECT_TRUE(std::equal(hundred.begin(), hundred.begin() + 26, out));
}

// Write mode 0 holds back the header and pages, so offset 44 still reads 1 until IdxFlush writes
// it as 2. The entry starts right after page 0's 18-byte header, and its second byte is the key
// number.
TEST_F(RecordNumbers, FlushWritesEverythingHeldBack) {
    ASSERT_EQ(IdxSetWriteMode(&f_, 0), IDX_OK);
    std::int32_t k = 4;
    ASSERT_EQ(IdxAddKey(&f_, kIntKey, &k, 1, "abcd", 4), IDX_OK);
    ASSERT_EQ(IdxNewRecordNumber(&f_), IDX_OK);
    auto before = idxtest::ReadFileBytes(path_);
    EXPECT_EQ(idxtest::Get32(before, 44, false), 1u);
    ASSERT_EQ(IdxFlush(&f_), IDX_OK);
    auto after = idxtest::ReadFileBytes(path_);
    EXPECT_EQ(idxtest::Get32(after, 44, false), 2u);
    EXPECT_EQ(after[1024 + 18 + 1], kIntKey);  // the entry is on page 0
}

// Every change is refused with READ_ONLY, and the close leaves the file byte for byte as it was.
TEST_F(RecordNumbers, ReadOnlyOpensRefuseChanges) {
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    treecheck::ZeroBlock(&f_);
    ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
    std::int32_t k = 1;
    EXPECT_EQ(IdxAddKey(&f_, kIntKey, &k, 1, "a", 1), IDX_ERR_READ_ONLY);
    EXPECT_EQ(IdxDeleteKey(&f_, kIntKey, &k, 1), IDX_ERR_READ_ONLY);
    EXPECT_EQ(IdxWriteUserData(&f_, "a", 1), IDX_ERR_READ_ONLY);
    EXPECT_EQ(IdxNewRecordNumber(&f_), IDX_ERR_READ_ONLY);
    EXPECT_EQ(IdxSetRecordCount(&f_, 3), IDX_ERR_READ_ONLY);
    const auto image = idxtest::ReadFileBytes(path_);
    EXPECT_EQ(IdxClose(&f_), IDX_OK);
    EXPECT_EQ(idxtest::ReadFileBytes(path_), image);  // a read-only close writes nothing
}

// 106 shared opens of one file succeed. The next one finds no user slot and is left closed ('C').
TEST_F(RecordNumbers, The107thSharedOpenFindsNoSlot) {
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    std::vector<std::unique_ptr<IdxFile>> opens;
    for (int i = 0; i < 106; ++i) {
        opens.push_back(std::make_unique<IdxFile>());
        treecheck::ZeroBlock(opens.back().get());
        ASSERT_EQ(IdxOpenWithKeys(opens.back().get(), path_.c_str(), 'S', 2, kTestKeys), IDX_OK) << i;
    }
    IdxFile extra;
    treecheck::ZeroBlock(&extra);
    EXPECT_EQ(IdxOpenWithKeys(&extra, path_.c_str(), 'S', 2, kTestKeys), IDX_ERR_NO_USER_SLOT);
    EXPECT_EQ(IdxCheckOpen(&extra), 'C');
    for (auto& o : opens) EXPECT_EQ(IdxClose(o.get()), IDX_OK);
}

}  // namespace
