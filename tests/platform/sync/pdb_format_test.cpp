// The handheld database file: every field survives a round trip, damaged files give a clean
// error, and files of a third-party handheld tool are read (and ours are read by it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "hhs/byte_order.h"
#include "pdb_format.h"
#include "test_folders.h"
#include "readable_test_name.h"

using hhs::pdb::Database;
using hhs::pdb::ParseResult;
using hhs::pdb::Record;

namespace {

// Every header field is given a value other than its default, both info blocks are present and the
// three records differ in attributes, category and size (one is empty, one is 5000 bytes). A field
// that is dropped or moved therefore shows up in the round trip.
Database SampleDatabase() {
    Database db;
    db.name = "Sample/DB:1";
    db.attributes = 0x0008;
    db.version = 3;
    db.creationTime = 0xC1000001;
    db.modificationTime = 0xC1000002;
    db.backupTime = 0xC1000003;
    db.modificationNumber = 77;
    db.type = 0x54455874;     // TEXt
    db.creator = 0x52454164;  // REAd
    db.uniqueIdSeed = 0x123456;
    db.hasAppInfo = true;
    db.appInfo = {1, 2, 3, 0, 5};
    db.hasSortInfo = true;
    db.sortInfo = {9, 8};
    db.records.push_back({0x40, 3, 0x000101, {'a', 'b', 'c'}});
    // 0xFFFFFF is the largest 24-bit unique id. The renumbering test expects it to come back
    // unchanged.
    db.records.push_back({0x80, 15, 0xFFFFFF, {}});
    db.records.push_back({0x10 | 0x20, 0, 0x000007, std::vector<std::uint8_t>(5000, 0xEE)});
    return db;
}

// Overwrites four bytes at `at` with `v` in big-endian order. `b` must already hold at least `at +
// 4` bytes.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 24);
    b[at + 1] = std::uint8_t(v >> 16);
    b[at + 2] = std::uint8_t(v >> 8);
    b[at + 3] = std::uint8_t(v);
}

TEST(PdbFormat, EveryFieldSurvivesARoundTrip) {
    const Database db = SampleDatabase();
    const std::vector<std::uint8_t> bytes = hhs::pdb::Serialize(db);
    Database back;
    std::string error;
    ASSERT_EQ(hhs::pdb::Parse(bytes, back, &error), ParseResult::kOk) << error;
    EXPECT_EQ(back, db);
    EXPECT_EQ(hhs::pdb::Serialize(back), bytes);  // stable bytes
    // Header fields sit where other tools look for them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "Sample/DB:1");
    EXPECT_EQ(std::memcmp(bytes.data() + 60, "TEXtREAd", 8), 0);
    EXPECT_EQ(bytes[76] * 256 + bytes[77], 3);
    EXPECT_EQ(bytes[78 + 4], 0x43);  // dirty + category 3
}

// With no records and no info blocks, the parse gives back an equal database, and the app info
// flag stays false.
TEST(PdbFormat, EmptyDatabaseHasNoBlocks) {
    Database db;
    db.name = "Empty";
    Database back;
    ASSERT_EQ(hhs::pdb::Parse(hhs::pdb::Serialize(db), back, nullptr), ParseResult::kOk);
    EXPECT_EQ(back, db);
    EXPECT_FALSE(back.hasAppInfo);
}

// Record 0 gets id 0 and record 2 repeats record 1's id. Record 1 keeps 0xFFFFFF, and records 0
// and 2 get new ids distinct from each other and from it.
TEST(PdbFormat, ZeroOrRepeatedUniqueIdsAreRenumbered) {
    Database db = SampleDatabase();
    db.records[0].uniqueId = 0;
    db.records[2].uniqueId = db.records[1].uniqueId;
    Database back;
    ASSERT_EQ(hhs::pdb::Parse(hhs::pdb::Serialize(db), back, nullptr), ParseResult::kOk);
    EXPECT_NE(back.records[0].uniqueId, 0u);
    EXPECT_EQ(back.records[1].uniqueId, 0xFFFFFFu);
    EXPECT_NE(back.records[2].uniqueId, back.records[1].uniqueId);
    EXPECT_NE(back.records[2].uniqueId, back.records[0].uniqueId);
}

// A resource database of two resources, built field by field: 4 type, 2 id, 4 offset per entry.
std::vector<std::uint8_t> ResourceDatabase() {
    Database header;
    header.name = "Resources";
    header.attributes = 0x0001;
    // The name is set and the attribute byte at 33 is set to 0x0001, so the file reads as a
    // resource database.
    std::vector<std::uint8_t> bytes = hhs::pdb::Serialize(header);  // 78 bytes and the gap
    bytes[77] = 2;                                                  // two entries
    std::vector<std::uint8_t> entries;
    for (std::uint32_t i = 0; i < 2; ++i) {
        hhs::AppendBe32(entries, 0x636F6465);  // "code"
        hhs::AppendBe16(entries, static_cast<std::uint16_t>(i + 1));
        // The header and the gap take 80 bytes, and the two 10-byte entries take 20 more, so the
        // data starts at 100. That gives resource 1 "abcd" at 100 and resource 2 "xyz" at 104, in
        // a file of 107 bytes.
        hhs::AppendBe32(entries, 78 + 20 + 2 + 4 * i);
    }
    bytes.insert(bytes.begin() + 78, entries.begin(), entries.end());
    for (char c : std::string("abcdxyz")) bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

struct DamageCase {
    const char* what;
    void (*damage)(std::vector<std::uint8_t>&);
    ParseResult expected;
};

class PdbDamaged : public ::testing::TestWithParam<DamageCase> {};

// Each case damages a serialized sample and expects its result along with a non-empty error text.
TEST_P(PdbDamaged, GivesACleanError) {
    std::vector<std::uint8_t> bytes = hhs::pdb::Serialize(SampleDatabase());
    GetParam().damage(bytes);
    Database db;
    std::string error;
    EXPECT_EQ(hhs::pdb::Parse(bytes, db, &error), GetParam().expected);
    EXPECT_FALSE(error.empty());
}

// Offsets in the sample: record list at 78 (3 entries), app info at 104, sort info at 109,
// records at 111, 114 and 114; 5114 bytes.
const DamageCase kDamageCases[] = {
    {"empty file", [](std::vector<std::uint8_t>& b) { b.clear(); }, ParseResult::kDamaged},
    {"truncated header", [](std::vector<std::uint8_t>& b) { b.resize(77); }, ParseResult::kDamaged},
    {"truncated record list", [](std::vector<std::uint8_t>& b) { b.resize(90); }, ParseResult::kDamaged},
    {"record count past the end", [](std::vector<std::uint8_t>& b) { b[76] = 0xFF; }, ParseResult::kDamaged},
    {"record offset past the end", [](std::vector<std::uint8_t>& b) { Put32(b, 78 + 16, 0x7FFFFFFF); },
     ParseResult::kDamaged},
    {"file cut inside the records", [](std::vector<std::uint8_t>& b) { b.resize(113); },
     ParseResult::kDamaged},
    {"overlapping records",
     [](std::vector<std::uint8_t>& b) {
         // Entry 1's offset field is at 78 + 8. The value 110 places record 1 before record 0,
         // which starts at 111.
         Put32(b, 78 + 8, 110); /* record 0 starts at 111 */
     },
     ParseResult::kDamaged},
    {"record inside the header", [](std::vector<std::uint8_t>& b) { Put32(b, 78, 10); },
     ParseResult::kDamaged},
    {"app info past the end", [](std::vector<std::uint8_t>& b) { Put32(b, 52, 0x00FFFFFF); },
     ParseResult::kDamaged},
    {"app info after the records",
     [](std::vector<std::uint8_t>& b) { Put32(b, 52, std::uint32_t(b.size() - 1)); }, ParseResult::kDamaged},
    {"name not terminated", [](std::vector<std::uint8_t>& b) { std::memset(b.data(), 'x', 32); },
     ParseResult::kDamaged},
    {"empty name", [](std::vector<std::uint8_t>& b) { std::memset(b.data(), 0, 32); }, ParseResult::kDamaged},
    // Its 8-byte record entries read as the 10-byte entries of a resource list do not hold together.
    {"record list with the resource attribute set", [](std::vector<std::uint8_t>& b) { b[33] |= 0x01; },
     ParseResult::kDamaged},
    // The rest of the records would be in another list, which a file does not hold.
    {"chained record list", [](std::vector<std::uint8_t>& b) { Put32(b, 72, 500); }, ParseResult::kDamaged},
    {"resource offset past the end",
     [](std::vector<std::uint8_t>& b) {
         b = ResourceDatabase();
         // In a resource list, entry 1 starts at 88 and its offset field follows the 4-byte type
         // and 2-byte id, at 94. The value 900 lies past the 107-byte file.
         Put32(b, 78 + 16, 900);
     },
     ParseResult::kDamaged},
};

// The resource database gives kUnsupported rather than a damage error. The header name is still
// filled in, and the record list is left empty.
TEST(PdbFormat, AResourceDatabaseIsReadAsOne) {
    const std::vector<std::uint8_t> bytes = ResourceDatabase();
    Database db;
    std::string error;
    EXPECT_EQ(hhs::pdb::Parse(bytes, db, &error), ParseResult::kUnsupported);
    EXPECT_EQ(error, "resource database");
    EXPECT_EQ(db.name, "Resources");
    EXPECT_TRUE(db.records.empty());
}

// Each test instance is named after its case's `what` text.
INSTANTIATE_TEST_SUITE_P(Table, PdbDamaged, ::testing::ValuesIn(kDamageCases),
                         testsupport::NameFromField<&DamageCase::what>());

// `command -v` via the shell exits with 0 only when the tool is on the path.
bool HaveTxt2PdbDoc() {
    return std::system("command -v txt2pdbdoc >/dev/null 2>&1") == 0;
}

TEST(PdbFormat, ReadsAFileWrittenByAThirdPartyTool) {
    if (!HaveTxt2PdbDoc()) GTEST_SKIP() << "txt2pdbdoc is not installed";
    testsupport::TempFolder folder;
    const std::string text = folder.path() + "/in.txt", pdb = folder.path() + "/out.pdb";
    std::string body;
    // 600 lines exceed 4096 bytes, so the text spans at least two text records. Together with
    // record 0 that accounts for the minimum of three records.
    for (int i = 0; i < 600; ++i)
        body += "line " + std::to_string(i) + " of the sample text\n";  // > 4096 bytes
    testsupport::WriteFileText(text, body);
    ASSERT_EQ(std::system(("txt2pdbdoc -c \"Third Party\" " + text + " " + pdb).c_str()), 0);
    const std::string file = testsupport::ReadFileText(pdb);
    Database db;
    std::string error;
    ASSERT_EQ(hhs::pdb::Parse({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}, db, &error),
              ParseResult::kOk)
        << error;
    EXPECT_EQ(db.name, "Third Party");
    EXPECT_EQ(db.type, 0x54455874u);
    EXPECT_EQ(db.creator, 0x52454164u);
    ASSERT_GE(db.records.size(), 3u);
    // Uncompressed (-c): the text records hold the text back to back after record 0.
    std::string joined;
    for (std::size_t i = 1; i < db.records.size(); ++i)
        joined.append(db.records[i].data.begin(), db.records[i].data.end());
    EXPECT_EQ(joined, body);
    // Record 0: version 1, text length.
    const auto& r0 = db.records[0].data;
    ASSERT_GE(r0.size(), 8u);
    EXPECT_EQ(r0[1], 1);
    // Bytes 4 to 7 of record 0 hold the text length in big-endian order.
    EXPECT_EQ((std::uint32_t(r0[4]) << 24 | r0[5] << 16 | r0[6] << 8 | r0[7]), body.size());
}

TEST(PdbFormat, OurFileIsReadByAThirdPartyTool) {
    if (!HaveTxt2PdbDoc()) GTEST_SKIP() << "txt2pdbdoc is not installed";
    testsupport::TempFolder folder;
    const std::string body = "First line\nSecond line of our own document\n";
    Database db;
    db.name = "Our Document";
    db.type = 0x54455874;
    db.creator = 0x52454164;
    // The 16-byte record 0 is written by hand. Byte 1 is the version, byte 7 is the length (43
    // bytes, which fits in the low byte), bytes 8 and 9 are the record count, and bytes 10 and 11
    // are the record size 0x1000.
    std::vector<std::uint8_t> r0(16, 0);
    r0[1] = 1;  // version 1: plain text
    r0[7] = static_cast<std::uint8_t>(body.size());
    r0[9] = 1;      // one text record
    r0[10] = 0x10;  // 4096
    db.records.push_back({0, 0, 1, r0});
    db.records.push_back({0, 0, 2, std::vector<std::uint8_t>(body.begin(), body.end())});
    const auto bytes = hhs::pdb::Serialize(db);
    const std::string pdb = folder.path() + "/ours.pdb", text = folder.path() + "/back.txt";
    testsupport::WriteFileText(pdb, std::string(bytes.begin(), bytes.end()));
    // `-d` turns the file back into text. The text must come back byte for byte.
    ASSERT_EQ(std::system(("txt2pdbdoc -d " + pdb + " " + text + " >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(testsupport::ReadFileText(text), body);
}

}  // namespace
