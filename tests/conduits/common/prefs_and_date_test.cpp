// Conduit settings in the registry (defaults, round trip, the password's stored form) and the
// handheld date text.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "conduit_frame.h"
#include "conduit_prefs.h"
#include "faulty_file_system.h"
#include "handheld_date.h"
#include "registry_api.h"
#include "sync_host.h"
#include "test_folders.h"

namespace {

// Key under HKEY_CURRENT_USER that SetUp creates, so load and save find it present.
constexpr const char* kKey = "Software\\Teskavo\\Tabrio Conduit";

class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        hhs::sync::ConfigureSession({});
        hhs::sync::ClearLogLines();
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Returns a value's bytes exactly as stored, with no terminator added, so tests can check
    // stored forms. A failed query, including a value over 512 bytes (ERROR_MORE_DATA), gives
    // "<missing>"; the type is written out even then.
    std::string Raw(const char* name, DWORD* typeOut = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
        BYTE data[512];
        DWORD size = sizeof data, type = 0;
        LONG r = RegQueryValueExA(key, name, nullptr, &type, data, &size);
        RegCloseKey(key);
        if (typeOut) *typeOut = type;
        return r == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(data), size) : "<missing>";
    }
    // Plants a value of any type and bytes directly, bypassing SaveConduitPrefs, so malformed or
    // foreign values can be loaded; the write's result is not checked.
    void SetRaw(const char* name, DWORD type, const std::string& bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &key), ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
        RegCloseKey(key);
    }
    testsupport::TestEnvironment env_;
};

TEST_F(PrefsTest, EmptyKeyLoadsTheDefaults) {
    conduit::ConduitPrefs prefs;
    // The 0x55 fill shows any field the load leaves unset. An empty key must yield the defaults in
    // every checked field and log nothing.
    std::memset(&prefs, 0x55, sizeof prefs);
    ASSERT_TRUE(conduit::LoadConduitPrefs(prefs, conduit::kStandardPrefsDefaults, kKey,
                                          conduit::PrefsKind::kExpense));
    EXPECT_STREQ(prefs.outputPath, "c:\\PktMervane\\");
    EXPECT_STREQ(prefs.outputFile, "transactions");
    EXPECT_STREQ(prefs.inputPath, "c:\\PktMervane\\");
    EXPECT_STREQ(prefs.inputFile, "accounts.qif");
    EXPECT_STREQ(prefs.password, "");
    EXPECT_EQ(prefs.flags, 3325u);
    EXPECT_EQ(prefs.modTime.dwLowDateTime, 0u);
    EXPECT_EQ(prefs.modTime.dwHighDateTime, 0u);
    EXPECT_TRUE(hhs::sync::LogLinesOfThisRun().empty());
}

TEST_F(PrefsTest, SaveAndLoadRoundTripWithTheStoredForms) {
    conduit::ConduitPrefs prefs{};
    conduit::CopyField(prefs.outputPath, 256, "/data/expenses.tbx");
    conduit::CopyField(prefs.outputFile, 256, "out");
    conduit::CopyField(prefs.inputPath, 256, "in path");
    conduit::CopyField(prefs.inputFile, 256, "in.qif");
    conduit::CopyField(prefs.password, 100, "s3cret pass");
    prefs.flags = 0x1234;
    // Distinct bytes show the stored order: low DWORD first, each little-endian, so 0x01020304 is
    // stored as 04 03 02 01, followed by 08 07 06 05.
    prefs.modTime = {0x01020304u, 0x05060708u};
    ASSERT_TRUE(conduit::SaveConduitPrefs(prefs, kKey, conduit::PrefsKind::kExpense));
    EXPECT_STREQ(prefs.password, "s3cret pass");  // memory keeps the plain text
    DWORD type = 0;
    EXPECT_EQ(Raw("_OUTPUTPATH", &type), "/data/expenses.tbx");  // no terminating zero
    EXPECT_EQ(type, REG_SZ);
    // The stored password has the plain text's length, does not contain it and holds no zero byte.
    const std::string stored = Raw("_PWD");
    EXPECT_EQ(stored.size(), std::strlen("s3cret pass"));
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_EQ(stored.find('\0'), std::string::npos);
    EXPECT_EQ(Raw("_MODTIME"), std::string("\x04\x03\x02\x01\x08\x07\x06\x05", 8));
    conduit::ConduitPrefs back{};
    ASSERT_TRUE(
        conduit::LoadConduitPrefs(back, conduit::kStandardPrefsDefaults, kKey, conduit::PrefsKind::kExpense));
    // The loaded record must match the saved one byte for byte, password included in plain text.
    EXPECT_EQ(std::memcmp(&back, &prefs, sizeof prefs), 0);
    // No line of the log shows the password.
    for (const auto& line : hhs::sync::LogLinesOfThisRun())
        EXPECT_EQ(line.text.find("s3cret"), std::string::npos);
}

// The settings reach the hive in one write: a failed save leaves the old settings whole, never
// some values old and some new.
TEST_F(PrefsTest, SaveWritesTheHiveOnceAndAFailedSaveChangesNothing) {
    conduit::ConduitPrefs prefs{};
    conduit::CopyField(prefs.outputPath, 256, "old path");
    prefs.flags = 1;
    ASSERT_TRUE(conduit::SaveConduitPrefs(prefs, kKey, conduit::PrefsKind::kExpense));
    conduit::CopyField(prefs.outputPath, 256, "new path");
    prefs.flags = 2;
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use(faulty);
    // The failing pass runs first, so the "old path" written above is still what a failed save
    // must leave. Pass 1 fails the first rename of the hive file, and pass 0 arms nothing.
    for (std::uint64_t nth : {1, 0}) {
        faulty.DisarmAll();
        faulty.ResetCounters();
        if (nth) faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRename, nth).OnlyPaths("current_user.reg"));
        EXPECT_EQ(conduit::SaveConduitPrefs(prefs, kKey, conduit::PrefsKind::kExpense), nth == 0);
        // Each save, failed or not, makes exactly one rename of the hive file, which is why a
        // failed save changes no value.
        EXPECT_EQ(faulty.Calls(hhs::FaultOp::kRename, "current_user.reg"), 1u);
        EXPECT_EQ(Raw("_OUTPUTPATH"), nth ? "old path" : "new path");
        // Flags are stored as four little-endian bytes, so 1 is stored as 01 00 00 00.
        EXPECT_EQ(Raw("_FLAGS"), std::string(nth ? "\x01" : "\x02") + std::string(3, '\0'));
    }
}

TEST_F(PrefsTest, FinanceRecordNeverTouchesModTime) {
    conduit::ConduitPrefs prefs{};
    prefs.modTime = {1, 2};
    // A finance-kind save writes no _MODTIME value even when modTime is set.
    ASSERT_TRUE(conduit::SaveConduitPrefs(prefs, kKey, conduit::PrefsKind::kFinance));
    EXPECT_EQ(Raw("_MODTIME"), "<missing>");
}

TEST_F(PrefsTest, PasswordThatThePlainScrambleWouldCutRoundTripsWhole) {
    // Find the byte that scrambles to zero.
    int cutting = -1;
    // Searches for the byte the plain scramble turns into zero rather than assuming one. Stored as
    // REG_SZ, such a zero would end the text early, so the save must use a form with no zero and
    // still load back every character.
    for (int c = 1; c < 256 && cutting < 0; ++c) {
        char b = static_cast<char>(c);
        conduit::EncodePrefsPassword(&b, 1);
        if (b == 0) cutting = c;
    }
    ASSERT_GT(cutting, 0);
    const std::string password = std::string("ab") + char(cutting) + "cd\x01" + "e";
    conduit::ConduitPrefs prefs{};
    conduit::CopyField(prefs.password, 100, password.c_str());
    ASSERT_TRUE(conduit::SaveConduitPrefs(prefs, kKey, conduit::PrefsKind::kFinance));
    EXPECT_EQ(Raw("_PWD").find('\0'), std::string::npos);
    conduit::ConduitPrefs back{};
    ASSERT_TRUE(
        conduit::LoadConduitPrefs(back, conduit::kStandardPrefsDefaults, kKey, conduit::PrefsKind::kFinance));
    EXPECT_EQ(std::string(back.password), password);
}

TEST_F(PrefsTest, ValueWrittenByThePlainScrambleStillReads) {
    // Scrambled with the plain EncodePrefsPassword and planted directly, so the load must accept
    // that form too; DecodePrefsPassword undoes it.
    std::string legacy = "Pa55word";
    conduit::EncodePrefsPassword(legacy.data(), legacy.size());
    SetRaw("_PWD", REG_SZ, legacy);
    conduit::ConduitPrefs prefs{};
    ASSERT_TRUE(conduit::LoadConduitPrefs(prefs, conduit::kStandardPrefsDefaults, kKey,
                                          conduit::PrefsKind::kFinance));
    EXPECT_STREQ(prefs.password, "Pa55word");
    std::string plain = legacy;
    conduit::DecodePrefsPassword(plain.data(), plain.size());
    EXPECT_EQ(plain, "Pa55word");
}

TEST_F(PrefsTest, TooLongOrWrongValuesFallBackToTheDefaults) {
    // A 256-character text needs 257 bytes with its terminator, one more than the 256-byte field,
    // so it falls back to the default, while 255 fits. A wrong type or a 2-byte flags value also
    // falls back, and text after an embedded zero is dropped.
    SetRaw("_OUTPUTPATH", REG_SZ, std::string(256, 'x'));  // fills the whole field: too long
    SetRaw("_OUTPUTFILE", REG_SZ, std::string(255, 'y'));  // fits
    SetRaw("_INPUTPATH", REG_DWORD, "abcd");               // not a text
    SetRaw("_INPUTFILE", REG_SZ, std::string("with zero\0tail", 14));
    SetRaw("_FLAGS", REG_BINARY, "12");
    conduit::ConduitPrefs prefs{};
    ASSERT_TRUE(conduit::LoadConduitPrefs(prefs, conduit::kStandardPrefsDefaults, kKey,
                                          conduit::PrefsKind::kFinance));
    EXPECT_STREQ(prefs.outputPath, "c:\\PktMervane\\");
    EXPECT_EQ(std::string(prefs.outputFile), std::string(255, 'y'));
    EXPECT_STREQ(prefs.inputPath, "c:\\PktMervane\\");
    EXPECT_STREQ(prefs.inputFile, "with zero");
    EXPECT_EQ(prefs.flags, 3325u);
}

// A value of the wrong type counts as missing even when its size would fit the field.
struct WrongTypeCase {
    // Names the generated test instance.
    const char* label;
    const char* value;
    // Registry type written, always different from the type the loader expects for that value.
    DWORD type;
    std::string bytes;
};

class PrefsWrongTypeTest : public PrefsTest, public ::testing::WithParamInterface<WrongTypeCase> {};

// The key holds only the one planted value, so after the 0x55 fill every checked field must come
// out at its default, showing the wrong-typed value was treated as missing.
TEST_P(PrefsWrongTypeTest, CountsAsMissing) {
    const WrongTypeCase& c = GetParam();
    SetRaw(c.value, c.type, c.bytes);
    conduit::ConduitPrefs prefs;
    std::memset(&prefs, 0x55, sizeof prefs);
    ASSERT_TRUE(conduit::LoadConduitPrefs(prefs, conduit::kStandardPrefsDefaults, kKey,
                                          conduit::PrefsKind::kExpense));
    EXPECT_EQ(prefs.flags, 3325u);
    EXPECT_EQ(prefs.modTime.dwLowDateTime, 0u);
    EXPECT_EQ(prefs.modTime.dwHighDateTime, 0u);
    EXPECT_STREQ(prefs.outputPath, "c:\\PktMervane\\");
    EXPECT_STREQ(prefs.password, "");
}

// FlagsAsBinary has exactly four bytes, so the rejection rests on the type, not the size.
INSTANTIATE_TEST_SUITE_P(
    Table, PrefsWrongTypeTest,
    ::testing::Values(WrongTypeCase{"FlagsAsText", "_FLAGS", REG_SZ, "abcd"},
                      WrongTypeCase{"FlagsAsBinary", "_FLAGS", REG_BINARY,
                                    std::string("\x01\x00\x00\x00", 4)},
                      WrongTypeCase{"ModTimeAsText", "_MODTIME", REG_SZ, "12345678"},
                      WrongTypeCase{"ModTimeAsExpandText", "_MODTIME", REG_EXPAND_SZ, "%PATH%xy"},
                      WrongTypeCase{"PathAsBinary", "_OUTPUTPATH", REG_BINARY, "/data/x"},
                      WrongTypeCase{"PasswordAsMultiText", "_PWD", REG_MULTI_SZ, std::string("pw\0\0", 4)}),
    [](const ::testing::TestParamInfo<WrongTypeCase>& info) { return std::string(info.param.label); });

// With no key, load and save each return false and log their own code-8 line, the record is left
// as it was, and the save does not create the key.
TEST_F(PrefsTest, MissingKeyLogsItsLineAndLeavesTheRecord) {
    conduit::ConduitPrefs prefs{};
    conduit::CopyField(prefs.outputFile, 256, "untouched");
    EXPECT_FALSE(conduit::LoadConduitPrefs(prefs, conduit::kStandardPrefsDefaults, "No\\Such\\Key",
                                           conduit::PrefsKind::kExpense));
    EXPECT_FALSE(conduit::SaveConduitPrefs(prefs, "No\\Such\\Key", conduit::PrefsKind::kExpense));
    EXPECT_STREQ(prefs.outputFile, "untouched");
    const std::vector<hhs::sync::LogLine> expected = {{"Unable to Load Prefs from Registry", 8},
                                                      {"Unable to Write Prefs to Registry", 8}};
    EXPECT_EQ(hhs::sync::LogLinesOfThisRun(), expected);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "No\\Such\\Key", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// Guard bytes of 0x7E sit before and after the destination. Size 0 must write nothing; otherwise
// the name is cut to size−1 characters plus a zero, so size 5 keeps four characters. The call
// returns 0 in every case.
TEST(ConduitName, NeverWritesPastTheSize) {
    for (WORD size : {0, 1, 5, 40}) {
        char buffer[48];
        std::memset(buffer, 0x7E, sizeof buffer);
        EXPECT_EQ(conduit::FillConduitName(buffer + 4, size, "Mervane Tabrio"), 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], 0x7E);
        for (std::size_t i = 4 + size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x7E) << "size " << size;
        if (size == 0) continue;
        EXPECT_EQ(std::string(buffer + 4), std::string("Mervane Tabrio").substr(0, size - 1));
        // Every byte from the terminator up to size must be zero.
        for (std::size_t i = 4 + std::strlen(buffer + 4); i < 4u + size; ++i) EXPECT_EQ(buffer[i], 0);
    }
}

struct DateCase {
    const char* text;
    // 0 is month/day/year, 1 is day/month/year and 2 is year/month/day. Order 3 takes month/day
    // and accepts either "'" or "/" before the year.
    int order;
    bool ok;
    int year, month, day;
};

// A two-digit year 31 becomes 2031, while 50 and 75 become 1950 and 1975. Only 1904..2031 fit, so
// a two-digit 49 (2049), 1903 and 2032 fail.
const DateCase kDateCases[] = {
    {"1/2/49", 0, false, 0, 0, 0},  // 2049 does not fit the 7-bit year
    {"1/2/31", 0, true, 2031, 1, 2},     {"1/2/50", 0, true, 1950, 1, 2},
    {"1/2/1999", 0, true, 1999, 1, 2},   {"03/08/2001", 0, true, 2001, 3, 8},  // "08" is decimal, not octal
    {"09/09/1909", 1, true, 1909, 9, 9}, {"2001/12/31", 2, true, 2001, 12, 31},
    {"12/31'05", 3, true, 2005, 12, 31}, {"12/31/05", 3, true, 2005, 12, 31},
    {"12/31/75", 3, true, 1975, 12, 31}, {"13/01/2001", 0, false, 0, 0, 0},
    {"1/2/1903", 0, false, 0, 0, 0},     {"1/2/2032", 0, false, 0, 0, 0},
    {"1/2", 0, false, 0, 0, 0},          {"", 2, false, 0, 0, 0},
};

TEST(HandheldDate, ParseTable) {
    for (const DateCase& c : kDateCases) {
        // The 0xAA preset shows that a failed parse must clear the word to zero.
        BYTE word[2] = {0xAA, 0xAA};
        EXPECT_EQ(conduit::ParseHandheldDate(c.text, c.order, word) != FALSE, c.ok) << c.text;
        // The word is big-endian, with year−1904 in the top 7 bits, the month in bits 5..8 and the
        // day in bits 0..4. For example 0x0267 = 615 gives 615>>9 = 1 (1905), (615>>5)&15 = 3 and
        // 615&31 = 7.
        const unsigned w = (unsigned(word[0]) << 8) | word[1];
        if (!c.ok) {
            EXPECT_EQ(w, 0u) << c.text;
            continue;
        }
        EXPECT_EQ(int(w >> 9) + 1904, c.year) << c.text;
        EXPECT_EQ(int((w >> 5) & 15), c.month) << c.text;
        EXPECT_EQ(int(w & 31), c.day) << c.text;
    }
}

// Every word is judged against a calendar kept apart from the conduit's: the days of each month,
// 29 February in the leap years of 1904..2031 (2000 among them).
TEST(HandheldDate, AWordIsADateExactlyWhenItsMonthHasThatDay) {
    int dates = 0;
    // Every one of the 65536 words is checked against mktime. Day 0 of the next month normalises
    // to the last day of this month; tm_mon is zero-based, so month 2 of 2000 sets March and
    // yields 29. Noon keeps a daylight-saving shift from moving the day.
    for (unsigned w = 0; w <= 0xFFFF; ++w) {
        const int year = int(w >> 9) + 1904, month = int((w >> 5) & 15), day = int(w & 31);
        int last = 0;
        if (month >= 1 && month <= 12) {
            std::tm first{};
            first.tm_year = year - 1900;
            first.tm_mon = month;  // the first of the next month, less one day
            first.tm_mday = 0;
            first.tm_hour = 12;
            std::mktime(&first);
            last = first.tm_mday;
        }
        const BYTE word[2] = {BYTE(w >> 8), BYTE(w)};
        const bool date = day >= 1 && day <= last;
        ASSERT_EQ(conduit::IsHandheldDate(word) != FALSE, date) << year << "-" << month << "-" << day;
        dates += date;
    }
    // 128 years × 365 days plus the 32 leap days of 1904..2028 gives 46720 + 32 = 46752.
    EXPECT_EQ(dates, 46752);  // the days from 1 January 1904 to 31 December 2031
}

TEST(HandheldDate, FormatAndParseRoundTripInOrders0To2) {
    char text[conduit::kHandheldDateTextSize];
    BYTE word[2] = {0x02, 0x67};  // 1905-03-07
    conduit::FormatHandheldDate(word, 0, text);
    EXPECT_STREQ(text, "03/07/1905");
    conduit::FormatHandheldDate(word, 1, text);
    EXPECT_STREQ(text, "07/03/1905");
    conduit::FormatHandheldDate(word, 2, text);
    EXPECT_STREQ(text, "1905/03/07");
    // The years run 1904, 1913 … 2030. Days 8 and 9 give "08" and "09", which the parse must read
    // as decimal.
    for (int year = 1904; year <= 2031; year += 9) {
        for (int month = 1; month <= 12; ++month) {
            for (int day : {1, 8, 9, 28, 31}) {
                const unsigned w = unsigned(year - 1904) << 9 | unsigned(month) << 5 | unsigned(day);
                const BYTE in[2] = {BYTE(w >> 8), BYTE(w)};
                for (int order = 0; order <= 2; ++order) {
                    conduit::FormatHandheldDate(in, order, text);
                    BYTE out[2];
                    ASSERT_TRUE(conduit::ParseHandheldDate(text, order, out)) << text;
                    EXPECT_EQ(std::memcmp(in, out, 2), 0) << text << " order " << order;
                }
            }
        }
    }
}

}  // namespace
