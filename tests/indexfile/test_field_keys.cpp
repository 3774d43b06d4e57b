// Field keys of typed records in a real big-endian data file: keys added from a stored record,
// moved when the values change, undone when a unique key refuses the move, and deleted again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "idx_keys.h"
#include "idx_keyops.h"
#include "idx_open.h"
#include "idx_test_support.h"
#include "idx_typed_record.h"

namespace {

constexpr std::uint32_t kNumberKey = 5;    // 32-bit integer, duplicates allowed
constexpr std::uint32_t kNameKey = 6;      // text, unique
constexpr std::uint32_t kCompoundKey = 7;  // (text, 32-bit integer), duplicates allowed

class FieldKeys : public ::testing::Test {
protected:
    void SetUp() override {
        IdxMakeSegment(segments_, 0, 1, 0, false);
        IdxMakeSegment(segments_ + kIdxSegmentSize, 3, 0, 0, false);
        IdxMakeSegment(segments_ + 2 * kIdxSegmentSize, kIdxSegmentEnd, 0, 0, false);
        keys_[0] = {kNumberKey, 3, nullptr};
        keys_[1] = {kNameKey, 0, nullptr};
        keys_[2] = {kCompoundKey, 8, segments_};
        keys_[3] = {0, 0, nullptr};
        std::memset(static_cast<void*>(&file_), 0, sizeof file_);
        path_ = dir_.File("keys.dat");
        ASSERT_EQ(IDX_OK, IdxCreateFile(&file_, path_.c_str(), 'E', 2, keys_));  // big-endian
        ASSERT_NE(1, file_.byteOrderWord & 0xFF);
    }
    void TearDown() override {
        if (IdxCheckOpen(&file_) == 'O') IdxClose(&file_);
    }

    // Sets the values and packs them into record_.
    void Pack(std::int32_t number, const char* name) {
        number_ = number;
        std::strncpy(name_, name, sizeof name_ - 1);
        length_ = IdxPackRecord(&file_, record_, fields_, 1, sizeof record_);
        ASSERT_GT(length_, 0);
    }
    // True when the exact entry (key value, position) exists. Key values in machine order.
    bool Has(std::uint32_t keyNumber, const void* value, std::uint32_t position) {
        std::uint8_t buffer[16];
        return IdxFindKey(&file_, keyNumber, value, position, buffer, sizeof buffer) == IDX_OK &&
               file_.recordPosition == position;
    }
    bool HasNumber(std::int32_t number, std::uint32_t position) { return Has(kNumberKey, &number, position); }
    bool HasName(const char* name, std::uint32_t position) { return Has(kNameKey, name, position); }
    bool HasCompound(const char* name, std::int32_t number, std::uint32_t position) {
        std::uint8_t key[64] = {};
        const std::size_t n = std::strlen(name) + 1;
        key[0] = static_cast<std::uint8_t>(n + 4);
        std::memcpy(key + 1, name, n);
        std::memcpy(key + 1 + n, &number, 4);
        return Has(kCompoundKey, key, position);
    }

    idxtest::TempDir dir_;
    std::string path_;
    std::uint8_t segments_[3 * kIdxSegmentSize];
    IdxKeyDesc keys_[4];
    IdxFile file_;
    std::int32_t number_ = 0;
    char name_[16] = {};
    IdxFieldDesc fields_[4] = {{'L', 3, 'D', 4, kNumberKey, &number_},
                               {'S', 'S', 'U', sizeof name_, kNameKey, name_},
                               {'X', 8, 'D', 0, kCompoundKey, nullptr},
                               {'E', 0, 0, 0, 0, nullptr}};
    std::uint8_t record_[128];
    std::int32_t length_ = 0;
};

TEST_F(FieldKeys, AddedFromTheStoredRecordInMachineOrder) {
    Pack(42, "alpha");
    ASSERT_EQ(IDX_OK, IdxAddFieldKeys(&file_, record_, length_, 100, fields_));
    EXPECT_TRUE(HasNumber(42, 100));
    EXPECT_TRUE(HasName("alpha", 100));
    EXPECT_TRUE(HasCompound("alpha", 42, 100));
    // A second record with the same unique name: the duplicate-admitting key before it stays.
    Pack(7, "alpha");
    EXPECT_EQ(IDX_ERR_NOT_FOUND, IdxAddFieldKeys(&file_, record_, length_, 101, fields_));
    EXPECT_TRUE(HasNumber(7, 101));
    EXPECT_FALSE(HasName("alpha", 101));
}

TEST_F(FieldKeys, UpdateMovesChangedKeysAndDeleteRemovesThem) {
    Pack(42, "alpha");
    ASSERT_EQ(IDX_OK, IdxAddFieldKeys(&file_, record_, length_, 100, fields_));
    std::uint8_t old[128];
    std::memcpy(old, record_, sizeof old);
    const std::int32_t oldLength = length_;
    Pack(43, "beta");
    ASSERT_EQ(IDX_OK, IdxUpdateFieldKeys(&file_, old, 100, fields_, oldLength));
    EXPECT_FALSE(HasNumber(42, 100));
    EXPECT_TRUE(HasNumber(43, 100));
    EXPECT_FALSE(HasName("alpha", 100));
    EXPECT_TRUE(HasName("beta", 100));
    EXPECT_TRUE(HasCompound("beta", 43, 100));
    EXPECT_FALSE(HasCompound("alpha", 42, 100));

    ASSERT_EQ(IDX_OK, IdxDeleteFieldKeys(&file_, record_, 100, fields_, length_));
    EXPECT_FALSE(HasNumber(43, 100));
    EXPECT_FALSE(HasName("beta", 100));
    EXPECT_FALSE(HasCompound("beta", 43, 100));
    // Deleting again finds nothing to delete, which is no failure.
    EXPECT_EQ(IDX_OK, IdxDeleteFieldKeys(&file_, record_, 100, fields_, length_));
}

TEST_F(FieldKeys, RefusedMoveIsUndone) {
    Pack(1, "beta");
    ASSERT_EQ(IDX_OK, IdxAddFieldKeys(&file_, record_, length_, 100, fields_));
    Pack(7, "gamma");
    ASSERT_EQ(IDX_OK, IdxAddFieldKeys(&file_, record_, length_, 102, fields_));
    std::uint8_t old[128];
    std::memcpy(old, record_, sizeof old);
    const std::int32_t oldLength = length_;
    Pack(8, "beta");  // the name is taken by record 100
    EXPECT_EQ(IDX_ERR_NOT_FOUND, IdxUpdateFieldKeys(&file_, old, 102, fields_, oldLength));
    EXPECT_TRUE(HasNumber(7, 102)) << "the number key moved first and was moved back";
    EXPECT_FALSE(HasNumber(8, 102));
    EXPECT_TRUE(HasName("gamma", 102));
    EXPECT_TRUE(HasName("beta", 100));
    EXPECT_TRUE(HasCompound("gamma", 7, 102));
}

TEST_F(FieldKeys, DamagedStoredRecordIsRefusedBeforeAnyKeyChanges) {
    Pack(42, "alpha");
    ASSERT_EQ(IDX_OK, IdxAddFieldKeys(&file_, record_, length_, 100, fields_));
    record_[length_ - 6] ^= 0x01;  // a letter of the name: the body checksum no longer matches
    EXPECT_EQ(IDX_ERR_BODY_CHECKSUM, IdxDeleteFieldKeys(&file_, record_, 100, fields_, length_));
    EXPECT_EQ(IDX_ERR_BODY_CHECKSUM, IdxUpdateFieldKeys(&file_, record_, 100, fields_, length_));
    EXPECT_TRUE(HasNumber(42, 100));
    EXPECT_TRUE(HasName("alpha", 100));
}

}  // namespace
