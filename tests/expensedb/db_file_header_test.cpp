// The file header's password: the scramble by hand, the escaped byte, length limits, and fields
// read from the file that hold no zero byte.
#include "db_file_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db_data_file.h"
#include "db_test_support.h"

namespace {

using dbtest::Catch;
using dbtest::Raised;

// The per-byte transform written out independently: rotate left by three, invert bit 0x20.
std::uint8_t ByHand(std::uint8_t b) {
    return static_cast<std::uint8_t>((((b << 3) | (b >> 5)) & 0xFF) ^ 0x20);
}

std::string Unscrambled(const std::uint8_t* field) {
    char clear[CDbFileHeader::kPasswordFieldSize + 1];
    CDbFileHeader::UnscramblePassword(field, clear);
    return clear;
}

TEST(PasswordScrambleTest, MatchesTheTransformByHand) {
    std::uint8_t field[16];
    ASSERT_TRUE(CDbFileHeader::ScramblePassword("A", field));
    EXPECT_EQ(field[0], ByHand('A'));
    EXPECT_EQ(field[1], 0);

    // Rotated one character to the right first: "abc" is stored as "cab", byte by byte.
    ASSERT_TRUE(CDbFileHeader::ScramblePassword("abc", field));
    const std::uint8_t expected[16] = {ByHand('c'), ByHand('a'), ByHand('b')};
    EXPECT_EQ(std::memcmp(field, expected, 16), 0);
    EXPECT_EQ(Unscrambled(field), "abc");

    ASSERT_TRUE(CDbFileHeader::ScramblePassword("", field));
    EXPECT_EQ(field[0], 0);
    EXPECT_EQ(Unscrambled(field), "");
}

struct RoundTripCase {
    const char* name;
    std::string password;
    bool storable;
};

class PasswordRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(PasswordRoundTripTest, ComesBackExactlyOrIsRefused) {
    const RoundTripCase& c = GetParam();
    std::uint8_t field[16];
    ASSERT_EQ(CDbFileHeader::ScramblePassword(c.password.c_str(), field), c.storable ? TRUE : FALSE);
    if (!c.storable) return;
    // The stored text ends at a zero byte inside the field.
    EXPECT_NE(std::memchr(field, 0, 16), nullptr);
    EXPECT_EQ(Unscrambled(field), c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordRoundTripTest,
    testing::Values(RoundTripCase{"Plain", "Secret1", true},
                    RoundTripCase{"FifteenCharacters", std::string(15, 'x'), true},
                    RoundTripCase{"SixteenCharactersDoNotFit", std::string(16, 'x'), false},
                    // The byte the scramble turns into zero is escaped, not lost.
                    RoundTripCase{"UnstorableByte", std::string("pa\x04ss"), true},
                    RoundTripCase{"UnstorableByteFirstAndLast", std::string("\x04mid\x04"), true},
                    RoundTripCase{"EscapeByte", std::string("a\x01\x02z"), true},
                    RoundTripCase{"EscapesCountTowardTheField", std::string(13, 'y') + "\x04", true},
                    RoundTripCase{"EscapeOverflowsTheField", std::string(14, 'y') + "\x04", false},
                    RoundTripCase{"HighBytes", std::string("\xff\x80\xe9"), true}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(PasswordScrambleTest, FieldWithoutZeroIsReadWithinItsSixteenBytes) {
    // Followed by non-zero bytes in memory: reading must stop at the field's end.
    std::uint8_t memory[32];
    std::memset(memory, ByHand('k'), sizeof memory);
    EXPECT_EQ(Unscrambled(memory), std::string(16, 'k'));
}

class FileHeaderTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0); }
    dbtest::TempDir dir;
    std::string path = dir.File("pw.tbx");
};

TEST_F(FileHeaderTest, PasswordWithTheEscapedByteSurvivesWriteAndRead) {
    const std::string password = "\x04open\x01";
    {
        CDbDataFile file;
        ASSERT_EQ(Catch([&] { file.Open(nullptr, path.c_str(), DB_OPEN_CREATE); }), Raised{});
        ASSERT_TRUE(file.GetHeader()->SetPassword(password.c_str()));
        ASSERT_EQ(Catch([&] { file.GetHeader()->Write(); }), Raised{});
        EXPECT_EQ(file.GetHeader()->GetPassword(), password);  // clear again in memory
        file.Close();
    }
    std::vector<std::uint8_t> stored = dbtest::GetUserData(path);
    ASSERT_EQ(stored.size(), 26u);
    // Never stored in the clear.
    EXPECT_EQ(std::string(stored.begin() + 10, stored.end()).find("open"), std::string::npos);
    CDbDataFile file;
    ASSERT_EQ(Catch([&] { file.Open(nullptr, path.c_str(), 0); }), Raised{});
    EXPECT_EQ(file.GetHeader()->GetPassword(), password);
    file.Close();
}

TEST_F(FileHeaderTest, TooLongPasswordIsRefusedAndTheOldOneKept) {
    CDbDataFile file;
    ASSERT_EQ(Catch([&] { file.Open(nullptr, path.c_str(), DB_OPEN_CREATE); }), Raised{});
    ASSERT_TRUE(file.GetHeader()->SetPassword("short"));
    EXPECT_FALSE(file.GetHeader()->SetPassword(std::string(16, 'z').c_str()));
    EXPECT_STREQ(file.GetHeader()->GetPassword(), "short");
    file.Close();
}

TEST_F(FileHeaderTest, StoredFieldWithoutZeroOpensAsSixteenCharacters) {
    ASSERT_TRUE(dbtest::CreateEngineFile(path));
    std::vector<std::uint8_t> bytes = {'R', 'O', 'D', 'I', 'Z', 'E', 3, 0, 0, 0};
    bytes.resize(26, ByHand('q'));
    ASSERT_TRUE(dbtest::SetUserData(path, bytes));
    CDbDataFile file;
    ASSERT_EQ(Catch([&] { file.Open(nullptr, path.c_str(), 0); }), Raised{});
    EXPECT_EQ(file.GetHeader()->GetPassword(), std::string(16, 'q'));
    file.Close();
}

}  // namespace
