// Transaction identifiers: the fixed-width text and its parse back, the 28 stored bytes, and
// fresh identifiers made one after the other.
#include "transaction_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cl_system.h"
#include "db_open_fixture.h"

namespace {

// Sets only the six parts that the text carries; creationTime and serial keep whatever the default
// constructor gives them.
CTransactionID Id(std::uint32_t time, std::uint32_t tick, std::uint16_t r1, std::uint16_t r2,
                  std::uint16_t r3, std::uint16_t tail) {
    CTransactionID id;
    id.time = time;
    id.tickCount = tick;
    id.random1 = r1;
    id.random2 = r2;
    id.random3 = r3;
    id.tail = tail;
    return id;
}

struct TextCase {
    const char* name;
    CTransactionID id;
    const char* text;
};

class TransactionIdTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(TransactionIdTextTest, FormatsFixedWidthAndParsesBack) {
    const TextCase& c = GetParam();
    char text[CTransactionID::kTextSize];
    // Filling with 'x' first means any position Format leaves unwritten, or a missing terminator,
    // makes the string compare fail.
    std::memset(text, 'x', sizeof text);
    c.id.Format(text);
    EXPECT_STREQ(text, c.text);

    // ParseTransactionIdText hands the time part back through its third argument as well as
    // storing it, so both are checked against the case's time.
    CTransactionID parsed;
    parsed.creationTime = 11;  // not part of the text: kept
    parsed.serial = 22;
    std::uint32_t time = 0;
    ParseTransactionIdText(text, &parsed, &time);
    CTransactionID expected = c.id;
    expected.creationTime = 11;
    expected.serial = 22;
    EXPECT_TRUE(parsed == expected);
    EXPECT_EQ(time, c.id.time);
}

// The first five parts are zero-padded to widths 10, 10, 5, 5, 5, but the tail is written without
// padding: tail 65 gives 35 + 2 = 37 characters, and tail 12345 gives 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransactionIdTextTest,
    testing::Values(
        TextCase{"MadeHere", Id(1000000000, 1234, 7, 32767, 0, 65), "1000000000000000123400007327670000065"},
        TextCase{"AllZero", Id(0, 0, 0, 0, 0, 65), "0000000000000000000000000000000000065"},
        TextCase{"LongTail", Id(1, 2, 3, 4, 5, 12345), "0000000001000000000200003000040000512345"},
        TextCase{"LargestValues", Id(4294967295u, 4294967295u, 65535, 65535, 65535, 65535),
                 "4294967295429496729565535655356553565535"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// Generate always sets the tail to 65, so a made identifier is 35 fixed characters plus "65".
TEST(TransactionIdTextTest, MadeIdentifiersAre37Characters) {
    CTransactionID id;
    id.Generate();
    char text[CTransactionID::kTextSize];
    id.Format(text);
    EXPECT_EQ(std::strlen(text), 37u);
    EXPECT_EQ(id.tail, 65);
}

struct ParseCase {
    const char* name;
    const char* text;
    CTransactionID expected;
};

class ParseTransactionIdTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTransactionIdTest, ReadsEachPartFromItsPlace) {
    const ParseCase& c = GetParam();
    // Prefilling every part with 9 shows any part the parse leaves alone; the Empty and
    // twenty-character cases expect zero there, so a part past the end of the text reads as 0, and
    // a null time pointer is accepted.
    CTransactionID parsed = Id(9, 9, 9, 9, 9, 9);
    ParseTransactionIdText(c.text, &parsed, nullptr);
    EXPECT_TRUE(parsed == c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTransactionIdTest,
    testing::Values(
        ParseCase{"TwentyCharactersOnly", "00000000010000000002", Id(1, 2, 0, 0, 0, 0)},
        ParseCase{"Empty", "", Id(0, 0, 0, 0, 0, 0)},
        ParseCase{"BlanksAndSignsInParts",
                  "        12"
                  "-000000005"
                  "   42"
                  "  -1x"
                  "  770"
                  "0007",
                  Id(12, 4294967291u, 42, 65535, 770, 7)},
        // A ten-digit part beyond 32 bits keeps its low bits; digits never run into the next part.
        ParseCase{"WidePartsKeepLowBits",
                  "9999999999"
                  "0000000001"
                  "70000"
                  "00000"
                  "00010"
                  "00020",
                  Id(1410065407, 1, 4464, 0, 10, 20)}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(TransactionIdStoredTest, TwentyEightBytesFieldByField) {
    CTransactionID id = Id(0x01020304, 0x0A0B0C0D, 0x1112, 0x2122, 0x3132, 65);
    id.creationTime = 0x44454647;
    id.serial = 0x00005152;
    std::uint8_t stored[CTransactionID::kStoredSize];
    // The 0xEE fill shows that ToStored writes all 28 bytes, including the four reserved zeros.
    std::memset(stored, 0xEE, sizeof stored);
    id.ToStored(stored);
    // Every field is little-endian: 32-bit creation time, serial, time and tick count, then the
    // three random parts and the tail as 16-bit words.
    const std::uint8_t expected[CTransactionID::kStoredSize] = {0,    0,    0,    0,     // reserved
                                                                0x47, 0x46, 0x45, 0x44,  // creation time
                                                                0x52, 0x51, 0,    0,     // serial
                                                                0x04, 0x03, 0x02, 0x01,  // time
                                                                0x0D, 0x0C, 0x0B, 0x0A,  // tick count
                                                                0x12, 0x11, 0x22, 0x21, 0x32, 0x31, 65, 0};
    EXPECT_EQ(0, std::memcmp(stored, expected, sizeof stored));

    stored[0] = 0xAB;  // the reserved bytes are ignored
    CTransactionID back;
    back.FromStored(stored);
    EXPECT_TRUE(back == id);
}

// Two identifiers made back to back, likely within the same tick count, must still differ in both
// fields and text, while each random part stays at most kRandom15Max.
TEST(TransactionIdGenerateTest, TwoMadeInOneTickDiffer) {
    CTransactionID first;
    CTransactionID second;
    first.Generate();
    second.Generate();
    EXPECT_FALSE(first == second);
    EXPECT_LE(first.random1, kRandom15Max);
    EXPECT_LE(second.random3, kRandom15Max);
    char a[CTransactionID::kTextSize];
    char b[CTransactionID::kTextSize];
    first.Format(a);
    second.Format(b);
    EXPECT_STRNE(a, b);
}

TEST(TransactionIdGenerateTest, SerialComesFromTheOpenFileAndCountsUp) {
    CTransactionID none;
    // With no current database, GenerateSerial still stamps a creation time but leaves the serial
    // at 0.
    SetCurrentDatabase(nullptr);
    none.GenerateSerial();
    EXPECT_EQ(none.serial, 0u);
    EXPECT_NE(none.creationTime, 0u);

    dbtest::OpenDatabase file;
    CDbDatabase& db = file.Create();
    ASSERT_NE(db.GetFilePrefs(), nullptr);
    CTransactionID first;
    CTransactionID second;
    // With an open file that has preferences, each call takes the next serial, one above the one
    // before.
    first.GenerateSerial();
    second.GenerateSerial();
    EXPECT_EQ(second.serial, first.serial + 1);
}

}  // namespace
