// Typed records: the worked example as golden bytes, packing rules, descriptor checks, and damaged
// records that must give a status without reading or writing out of bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "idx_keys.h"
#include "idx_typed_record.h"

namespace {

// Starts from a zero-initialised IdxFile, so every key type and segment table is empty, then sets
// the byte order word and the layout check to 1, which the tests use as the little-endian file.
IdxFile LittleEndianFile() {
    IdxFile file{};
    file.byteOrderWord = 1;
    file.layoutCheck = 1;
    return file;
}

// Differs from the little-endian file only in the byte order word, which holds 1 with its four
// bytes reversed; the golden bytes below show field numbers, lengths and numbers then stored high
// byte first.
IdxFile BigEndianFile() {
    IdxFile file = LittleEndianFile();
    file.byteOrderWord = 0x01000000u;
    return file;
}

// Golden output of packing Example's default values with flag 1 into a little-endian file. Bytes
// 0-1 hold the layout sum and bytes 2-3 the body sum, each low byte first, as the checks and the
// unpack test rely on.
const std::vector<std::uint8_t> kWorkedExample = {0xe8, 0x95, 0xba, 0x2e, 0x01, 0x00, 0x00, 0x61, 0x62, 0x63,
                                                  0x00, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0xff, 0xff};

// The descriptors point into this object's own members, so pack reads and unpack writes text and
// number in place. Each Example is built where it is used, since a copy would keep pointers into
// the source object. The 'E' entry ends the list.
struct Example {
    char text[32] = "abc";
    std::int32_t number = 7;
    IdxFieldDesc fields[3] = {
        {'S', 'N', 'N', 32, 0, text}, {'L', 'N', 'N', 4, 0, &number}, {'E', 0, 0, 0, 0, nullptr}};
};

// 0xAA guard bytes around the destination show that the packer writes exactly the 19 bytes it
// reports and nothing before or after them.
TEST(TypedRecord, WorkedExamplePacksToItsNineteenBytesWithinGuards) {
    IdxFile file = LittleEndianFile();
    Example ex;
    std::uint8_t out[64];
    std::memset(out, 0xAA, sizeof out);
    // Writes at offset 8 with record flag 1 and a capacity of exactly 19, the smallest that fits.
    const std::int32_t length = IdxPackRecord(&file, out + 8, ex.fields, 1, 19);
    ASSERT_EQ(19, length);
    EXPECT_EQ(kWorkedExample, std::vector<std::uint8_t>(out + 8, out + 8 + 19));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(0xAA, out[i]);
    // 27 is the start offset 8 plus the 19 packed bytes.
    for (int i = 27; i < 64; ++i) EXPECT_EQ(0xAA, out[i]);
    // These are the values held in bytes 0-3 of the golden record. The unsigned-byte sum differs
    // on these bytes, which pins down that packing stores the IdxBodyChecksum form.
    EXPECT_EQ(0x95E8, IdxLayoutChecksum(ex.fields));
    EXPECT_EQ(0x2EBA, IdxBodyChecksum(kWorkedExample.data(), 19));
    EXPECT_EQ(0x34BA, IdxBodyChecksumUnsigned(kWorkedExample.data(), 19));
    // One byte short of room: refused, nothing past the given size touched.
    std::memset(out, 0xAA, sizeof out);
    // With capacity 18 the packer returns -1 instead of a length.
    EXPECT_EQ(-1, IdxPackRecord(&file, out + 8, ex.fields, 1, 18));
    // Only bytes from 26 onward (offset 8 plus the 18 allowed) must be untouched; bytes inside the
    // allowed 18 may be written before the refusal.
    for (int i = 26; i < 64; ++i) EXPECT_EQ(0xAA, out[i]);
}

// Each body sum form is written into bytes 2-3 low byte first, so unpack must accept both sums for
// the same content.
TEST(TypedRecord, WorkedExampleUnpacksWithEitherBodyChecksum) {
    for (std::uint16_t body : {0x2EBA, 0x34BA}) {
        std::vector<std::uint8_t> record = kWorkedExample;
        record[2] = static_cast<std::uint8_t>(body);
        record[3] = static_cast<std::uint8_t>(body >> 8);
        IdxFile file = LittleEndianFile();
        Example ex;
        // Starting values that differ from the stored ones show that unpack writes each field
        // instead of leaving it.
        std::strcpy(ex.text, "zzzz");
        ex.number = 99;
        ASSERT_EQ(IDX_OK, IdxUnpackRecord(record.data(), ex.fields, &file, 19));
        EXPECT_STREQ("abc", ex.text);
        EXPECT_EQ(7, ex.number);
        // The flag byte packed as 1 comes back through file.recordFlag.
        EXPECT_EQ(1, file.recordFlag);
    }
}

// One field of each type letter is packed in a big-endian file with flag 3 and read back after
// every value is cleared, so each type's byte reversal must undo itself.
TEST(TypedRecord, BigEndianRecordRoundTripsEveryType) {
    IdxFile file = BigEndianFile();
    std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    double d = -2.5;
    float f = 1.25f;
    std::int16_t h = -3;
    std::uint16_t u = 0xBEEF;
    std::int32_t i = -100000, l = 0x01020304;
    std::uint8_t m[6] = {9, 8, 7, 6, 5, 4};
    char s[10] = "hi";
    IdxFieldDesc fields[] = {
        {'B', 'N', 'N', 5, 0, bytes},   {'D', 'N', 'N', 8, 0, &d}, {'F', 'N', 'N', 4, 0, &f},
        {'H', 'N', 'N', 2, 0, &h},      {'U', 'N', 'N', 2, 0, &u}, {'I', 'N', 'N', 4, 0, &i},
        {'L', 'N', 'N', 4, 0, &l},      {'M', 'N', 'N', 6, 0, m},  {'S', 'N', 'N', 10, 0, s},
        {'X', 'N', 'N', 0, 0, nullptr}, {'E', 0, 0, 0, 0, nullptr}};
    std::uint8_t record[128];
    const std::int32_t length = IdxPackRecord(&file, record, fields, 3, sizeof record);
    ASSERT_GT(length, 0);
    // Field 0's number fills bytes 5-6, so the two-byte 'B' length sits at bytes 7-8.
    EXPECT_EQ(0, record[7]) << "the B length is stored big-endian";
    EXPECT_EQ(5, record[8]);
    // After the five 'B' bytes at 9-13, the 'D' field's number takes bytes 14-15, with its low
    // byte last.
    EXPECT_EQ(1, record[15]) << "so is the next field number";
    // Clearing every value makes each later expectation depend on the unpacker and not on leftover
    // contents.
    std::memset(bytes, 0, sizeof bytes);
    d = 0;
    f = 0;
    h = 0;
    u = 0;
    i = 0;
    l = 0;
    std::memset(m, 0, sizeof m);
    s[0] = 0;
    ASSERT_EQ(IDX_OK, IdxUnpackRecord(record, fields, &file, length));
    EXPECT_EQ(5, bytes[4]);
    EXPECT_EQ(-2.5, d);
    EXPECT_EQ(1.25f, f);
    EXPECT_EQ(-3, h);
    EXPECT_EQ(0xBEEF, u);
    EXPECT_EQ(-100000, i);
    EXPECT_EQ(0x01020304, l);
    EXPECT_EQ(4, m[5]);
    EXPECT_STREQ("hi", s);
    // The flag 3 given to IdxPackRecord is returned through the file.
    EXPECT_EQ(3, file.recordFlag);
}

// Golden bytes of a big-endian record holding every type letter: both checksums, field numbers,
// the 'B' length and every number reversed; 'B' bytes, 'M' bytes and the text as handed over. The
// sums follow the shift-and-add rule over the file-order bytes.
TEST(TypedRecord, BigEndianRecordHasItsGoldenBytes) {
    IdxFile file = BigEndianFile();
    std::uint8_t bytes[3] = {1, 2, 3};
    double d = -2.5;
    float f = 1.25f;
    std::int16_t h = -3;
    std::uint16_t u = 0xBEEF;
    std::int32_t i = -100000, l = 0x01020304;
    std::uint8_t m[6] = {9, 8, 7, 6, 5, 4};
    char s[10] = "hi";
    IdxFieldDesc fields[] = {
        {'B', 'N', 'N', 3, 0, bytes},   {'D', 'N', 'N', 8, 0, &d}, {'F', 'N', 'N', 4, 0, &f},
        {'H', 'N', 'N', 2, 0, &h},      {'U', 'N', 'N', 2, 0, &u}, {'I', 'N', 'N', 4, 0, &i},
        {'L', 'N', 'N', 4, 0, &l},      {'M', 'N', 'N', 6, 0, m},  {'S', 'N', 'N', 10, 0, s},
        {'X', 'N', 'N', 0, 0, nullptr}, {'E', 0, 0, 0, 0, nullptr}};
    const std::vector<std::uint8_t> expected = {
        0x8e, 0xa8, 0xd3, 0x8a, 0x03,                                // layout 0x8EA8, body 0xD38A, flag 3
        0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03,                    // 'B' length 3 and its bytes
        0x00, 0x01, 0xc0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 'D' -2.5
        0x00, 0x02, 0x3f, 0xa0, 0x00, 0x00,                          // 'F' 1.25
        0x00, 0x03, 0xff, 0xfd,                                      // 'H' -3
        0x00, 0x04, 0xbe, 0xef,                                      // 'U'
        0x00, 0x05, 0xff, 0xfe, 0x79, 0x60,                          // 'I' -100000
        0x00, 0x06, 0x01, 0x02, 0x03, 0x04,                          // 'L'
        0x00, 0x07, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04,              // 'M' unchanged
        0x00, 0x08, 0x68, 0x69, 0x00,                                // 'S'
        0xff, 0xff};                                                 // 'X' with 'N' is left out
    std::uint8_t out[96];
    std::memset(out, 0xAA, sizeof out);
    // The capacity of 80 leaves slack beyond the record, so the returned size alone shows how many
    // bytes the packer produced.
    ASSERT_EQ(static_cast<std::int32_t>(expected.size()), IdxPackRecord(&file, out + 8, fields, 3, 80));
    EXPECT_EQ(expected, std::vector<std::uint8_t>(out + 8, out + 8 + expected.size()));
    // Guards just before the first byte and just after the last expected byte catch an off-by-one
    // write at either end.
    EXPECT_EQ(0xAA, out[7]);
    EXPECT_EQ(0xAA, out[8 + expected.size()]);
    // The unsigned-byte sum is accepted as well, stored big-endian.
    std::vector<std::uint8_t> unsignedSum = expected;
    // Puts the unsigned-byte form of the body sum in place, high byte first because the file is
    // big-endian.
    unsignedSum[2] = 0xd9;
    unsignedSum[3] = 0x8a;
    // Clearing h shows that the unpack really ran under the replaced sum.
    h = 0;
    ASSERT_EQ(IDX_OK,
              IdxUnpackRecord(unsignedSum.data(), fields, &file, static_cast<std::int32_t>(expected.size())));
    EXPECT_EQ(-3, h);
}

// Every field is zero or empty: the number 0, a negative zero double, an empty string and a 'B'
// value of width 0. None is stored, so the record is just the five fixed bytes (two sums and the
// flag) plus the two end-mark bytes.
TEST(TypedRecord, OmittedZeroFieldsPackToSevenBytesAndUnpackToZero) {
    IdxFile file = LittleEndianFile();
    std::int32_t number = 0;
    double negativeZero = -0.0;
    char text[8] = "";
    std::uint8_t raw[3] = {7, 7, 7};
    IdxFieldDesc fields[] = {{'L', 'N', 'N', 4, 0, &number},
                             {'D', 'N', 'N', 8, 0, &negativeZero},
                             {'S', 'N', 'N', 8, 0, text},
                             {'B', 'N', 'N', 0, 0, raw},
                             {'E', 0, 0, 0, 0, nullptr}};
    std::uint8_t record[32];
    ASSERT_EQ(7, IdxPackRecord(&file, record, fields, 0, sizeof record));
    // Non-zero values set before unpack show that absent fields are written back as zero.
    number = 5;
    std::strcpy(text, "x");
    ASSERT_EQ(IDX_OK, IdxUnpackRecord(record, fields, &file, 7));
    EXPECT_EQ(0, number);
    EXPECT_STREQ("", text);
    EXPECT_EQ(7, raw[0]) << "B values keep their content";
}

// A field that carries a key number is stored even at value 0. The 13 bytes are the five fixed
// bytes, a two-byte field number, four value bytes and the two-byte end mark.
TEST(TypedRecord, KeyedFieldIsPackedEvenWhenZero) {
    IdxFile file = LittleEndianFile();
    file.keyTypes[3] = 3;
    std::int32_t number = 0;
    IdxFieldDesc fields[] = {{'I', 3, 'D', 4, 3, &number}, {'E', 0, 0, 0, 0, nullptr}};
    std::uint8_t record[32];
    EXPECT_EQ(13, IdxPackRecord(&file, record, fields, 0, sizeof record));
}

// Width does not enter the layout sum, so records packed through descriptors of another width
// still pass the check, as the truncation tests rely on.
TEST(TypedRecord, LayoutChecksumFollowsShapeNotWidth) {
    Example a, b;
    b.fields[0].width = 99;
    EXPECT_EQ(IdxLayoutChecksum(a.fields), IdxLayoutChecksum(b.fields));
    // Each pass changes one property of field 1 on a fresh Example. The worked example carries the
    // original layout sum, so unpacking it against the changed descriptors must fail at the layout
    // check.
    for (int change = 0; change < 4; ++change) {
        Example c;
        if (change == 0) c.fields[1].type = 'I';
        if (change == 1) c.fields[1].keyType = 3;
        if (change == 2) c.fields[1].duplicates = 'D';
        if (change == 3) c.fields[1].keyNumber = 4;
        EXPECT_NE(IdxLayoutChecksum(a.fields), IdxLayoutChecksum(c.fields)) << change;
        IdxFile file = LittleEndianFile();
        EXPECT_EQ(IDX_ERR_LAYOUT_CHECKSUM, IdxUnpackRecord(kWorkedExample.data(), c.fields, &file, 19));
    }
}

// 40 characters are packed through a 64-wide descriptor and then read through a 32-wide one.
TEST(TypedRecord, LongTextIsCutToTheWidthAndTheNextFieldStillReads) {
    IdxFile file = LittleEndianFile();
    char longText[64];
    std::memset(longText, 'q', 40);
    longText[40] = 0;
    std::int32_t after = 42;
    IdxFieldDesc wide[] = {
        {'S', 'N', 'N', 64, 0, longText}, {'L', 'N', 'N', 4, 0, &after}, {'E', 0, 0, 0, 0, nullptr}};
    std::uint8_t record[128];
    const std::int32_t length = IdxPackRecord(&file, record, wide, 0, sizeof record);
    char narrow[32 + 8];
    std::memset(narrow, 0x5A, sizeof narrow);
    std::int32_t read = 0;
    IdxFieldDesc fields[] = {
        {'S', 'N', 'N', 32, 0, narrow}, {'L', 'N', 'N', 4, 0, &read}, {'E', 0, 0, 0, 0, nullptr}};
    ASSERT_EQ(IDX_OK, IdxUnpackRecord(record, fields, &file, length));
    // Width 32 holds 31 characters and the terminating zero. The remaining 9 stored characters are
    // skipped, so the 'L' field after them still parses to 42.
    EXPECT_EQ(31u, std::strlen(narrow));
    EXPECT_EQ(0x5A, narrow[32]) << "nothing written past the width";
    EXPECT_EQ(42, read);
}

// Ten stored bytes are read into a width-4 area. Unpack copies only the first four and skips the
// rest to reach the next field.
TEST(TypedRecord, LongBytesFieldFillsItsWidthAndLeavesTheImageWidthAlone) {
    IdxFile file = LittleEndianFile();
    std::uint8_t source[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::int32_t after = 5;
    IdxFieldDesc wide[] = {
        {'B', 'N', 'N', 10, 0, source}, {'L', 'N', 'N', 4, 0, &after}, {'E', 0, 0, 0, 0, nullptr}};
    std::uint8_t record[64];
    const std::int32_t length = IdxPackRecord(&file, record, wide, 0, sizeof record);
    std::uint8_t area[4 + 4];
    std::memset(area, 0xEE, sizeof area);
    std::int32_t read = 0;
    IdxFieldDesc fields[] = {
        {'B', 'N', 'N', 4, 0, area}, {'L', 'N', 'N', 4, 0, &read}, {'E', 0, 0, 0, 0, nullptr}};
    ASSERT_EQ(IDX_OK, IdxUnpackRecord(record, fields, &file, length));
    EXPECT_EQ(4, area[3]);
    EXPECT_EQ(0xEE, area[4]) << "value area overrun";
    // Unpack can rewrite a 'B' descriptor's width; it stays 4 here because the stored value is
    // longer.
    EXPECT_EQ(4, fields[0].width);
    EXPECT_EQ(5, read);
    // A shorter stored value is taken with its length.
    IdxFieldDesc shortImage[] = {{'B', 'N', 'N', 2, 0, source}, {'E', 0, 0, 0, 0, nullptr}};
    // Packs only the first two source bytes, with a length of 2.
    const std::int32_t shortLength = IdxPackRecord(&file, record, shortImage, 0, sizeof record);
    IdxFieldDesc reader[] = {{'B', 'N', 'N', 4, 0, area}, {'E', 0, 0, 0, 0, nullptr}};
    ASSERT_EQ(IDX_OK, IdxUnpackRecord(record, reader, &file, shortLength));
    // A shorter stored value sets the descriptor's width to its length, so a descriptor array
    // reused for a later unpack starts from the reduced width.
    EXPECT_EQ(2, reader[0].width);
}

// The worked example's text arrives at a width-0 descriptor. Nothing is written to guard, and the
// 'L' field after it is still found and read as 7.
TEST(TypedRecord, TextDescriptorOfWidthZeroReceivesNothing) {
    IdxFile file = LittleEndianFile();
    Example ex;
    char guard[4] = {'g', 'g', 'g', 'g'};
    std::int32_t number = 0;
    IdxFieldDesc fields[] = {
        {'S', 'N', 'N', 0, 0, guard}, {'L', 'N', 'N', 4, 0, &number}, {'E', 0, 0, 0, 0, nullptr}};
    ASSERT_EQ(IDX_OK, IdxUnpackRecord(kWorkedExample.data(), fields, &file, 19));
    EXPECT_EQ('g', guard[0]);
    EXPECT_EQ(7, number);
}

// Rewrites the body checksum so that a damaged layout reaches the field walk.
void Reseal(std::vector<std::uint8_t>& record) {
    const std::uint16_t sum = IdxBodyChecksum(record.data(), static_cast<std::int32_t>(record.size()));
    record[2] = static_cast<std::uint8_t>(sum);
    record[3] = static_cast<std::uint8_t>(sum >> 8);
}

// One malformed input. reseal decides whether the body sum is rewritten so the record passes that
// check and fails inside the field walk; expected is the status IdxUnpackRecord must return.
struct DamagedRecord {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool reseal;
    IdxStatus expected;
};

// Cases that fail in the field walk, and those too short for the fixed part, all report
// IDX_ERR_LAYOUT_CHECKSUM. Only the well-formed record with a zero body sum reports
// IDX_ERR_BODY_CHECKSUM.
TEST(TypedRecord, DamagedRecordsGiveAStatusAndStayInBounds) {
    const std::vector<DamagedRecord> cases = {
        {"empty", {}, false, IDX_ERR_LAYOUT_CHECKSUM},
        {"shorter than the fixed part", {0xe8, 0x95, 0, 0, 1, 0xff}, false, IDX_ERR_LAYOUT_CHECKSUM},
        {"body checksum wrong", {0xe8, 0x95, 0x00, 0x00, 0x01, 0xff, 0xff}, false, IDX_ERR_BODY_CHECKSUM},
        {"no end mark", {0xe8, 0x95, 0, 0, 1, 1, 0, 7, 0, 0, 0}, true, IDX_ERR_LAYOUT_CHECKSUM},
        {"text without zero", {0xe8, 0x95, 0, 0, 1, 0, 0, 'a', 'b', 'c'}, true, IDX_ERR_LAYOUT_CHECKSUM},
        {"number cut short", {0xe8, 0x95, 0, 0, 1, 1, 0, 7, 0}, true, IDX_ERR_LAYOUT_CHECKSUM},
        {"field number too high", {0xe8, 0x95, 0, 0, 1, 2, 0, 0xff, 0xff}, true, IDX_ERR_LAYOUT_CHECKSUM},
        {"field number negative", {0xe8, 0x95, 0, 0, 1, 0, 0x80, 0xff, 0xff}, true, IDX_ERR_LAYOUT_CHECKSUM},
        {"fields 1 then 0",
         {0xe8, 0x95, 0, 0, 1, 1, 0, 7, 0, 0, 0, 0, 0, 'a', 0, 0xff, 0xff},
         true,
         IDX_ERR_LAYOUT_CHECKSUM},
    };
    for (const DamagedRecord& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = c.bytes;
        if (c.reseal) Reseal(bytes);
        // Exactly-sized heap copy so the sanitizer catches any read past the end.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        IdxFile file = LittleEndianFile();
        Example ex;
        EXPECT_EQ(c.expected,
                  IdxUnpackRecord(exact.get(), ex.fields, &file, static_cast<std::int32_t>(bytes.size())));
    }
}

// Field numbers must rise: three 'L' fields stored as 0, 2, 1 are refused once field 1 follows
// field 2.
TEST(TypedRecord, FieldsNumberedZeroTwoOneFail) {
    IdxFile file = LittleEndianFile();
    std::int32_t a = 1, b = 2, c = 3;
    IdxFieldDesc fields[] = {{'L', 'N', 'N', 4, 0, &a},
                             {'L', 'N', 'N', 4, 0, &b},
                             {'L', 'N', 'N', 4, 0, &c},
                             {'E', 0, 0, 0, 0, nullptr}};
    // Twenty-five bytes in all: five fixed bytes, three fields of a two-byte number plus four
    // value bytes, and the end mark at 23-24.
    std::vector<std::uint8_t> record(5 + 3 * 6 + 2);
    const std::uint16_t layout = IdxLayoutChecksum(fields);
    record[0] = static_cast<std::uint8_t>(layout);
    record[1] = static_cast<std::uint8_t>(layout >> 8);
    const int order[3] = {0, 2, 1};
    for (int i = 0; i < 3; ++i) {
        // Field i starts at 5 + 6·i. The low byte of its number goes there, and the low byte of
        // the value 10 + number goes two bytes later, so field 0 reads 10 and field 2 reads 12.
        record[5 + 6 * i] = static_cast<std::uint8_t>(order[i]);
        record[5 + 6 * i + 2] = static_cast<std::uint8_t>(10 + order[i]);
    }
    record[23] = record[24] = 0xff;
    Reseal(record);
    EXPECT_EQ(IDX_ERR_LAYOUT_CHECKSUM,
              IdxUnpackRecord(record.data(), fields, &file, static_cast<std::int32_t>(record.size())));
    EXPECT_EQ(10, a);
    EXPECT_EQ(12, c) << "fields before the fault keep their values";
    // b started at 1 and ends at 0, so passing over field 1 to reach field 2 wrote it as absent
    // before the fault was found.
    EXPECT_EQ(0, b);
}

// Every descriptor goes through both the full check and the key-only check. The key-only check
// lets width and text-length problems through, while a bad type letter, key type, duplicates flag
// or a key number above 54 fails in both.
TEST(TypedRecord, DescriptorChecks) {
    IdxFile file = LittleEndianFile();
    // Keys 5 and 6 get different types, so the same 'S' key descriptor passes against one and
    // fails against the other.
    file.keyTypes[5] = 0;
    file.keyTypes[6] = 3;
    char text[8] = "abc";
    char full[4] = {'a', 'b', 'c', 'd'};
    std::int32_t n = 0;
    struct Case {
        IdxFieldDesc field;
        IdxStatus full;
        IdxStatus keys;
    };
    // Text needs room for its zero: "abc" in width 3 and four letters with no zero in width 4 are
    // both too long for the full check.
    const Case cases[] = {
        {{'S', 'N', 'N', 8, 0, text}, IDX_OK, IDX_OK},
        {{'Q', 'N', 'N', 8, 0, text}, IDX_ERR_BAD_TYPE_LETTER, IDX_ERR_BAD_TYPE_LETTER},
        {{'S', 'S', 'U', 8, 5, text}, IDX_OK, IDX_OK},
        {{'S', 'S', 'U', 8, 6, text}, IDX_ERR_KEY_TYPE_MISMATCH, IDX_ERR_KEY_TYPE_MISMATCH},
        {{'I', 3, 'D', 4, 6, &n}, IDX_OK, IDX_OK},
        {{'I', 3, 'X', 4, 6, &n}, IDX_ERR_BAD_DUPLICATE_FLAG, IDX_ERR_BAD_DUPLICATE_FLAG},
        {{'B', 'N', 'N', 31233, 0, text}, IDX_ERR_BAD_WIDTH, IDX_OK},
        {{'B', 0, 'D', 243, 5, text}, IDX_ERR_BAD_WIDTH, IDX_OK},
        {{'S', 'N', 'N', 4, 0, full}, IDX_ERR_TOO_LONG, IDX_OK},
        {{'S', 'N', 'N', 3, 0, text}, IDX_ERR_TOO_LONG, IDX_OK},
        {{'L', 'N', 'N', 4, 55, &n}, IDX_ERR_KEY_NUMBER_ABOVE_54, IDX_ERR_KEY_NUMBER_ABOVE_54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.field.type) + " key " + std::to_string(c.field.keyNumber));
        // Each case is checked as a one-field list closed by 'E'.
        IdxFieldDesc list[2] = {c.field, {'E', 0, 0, 0, 0, nullptr}};
        EXPECT_EQ(c.full, IdxCheckDescriptors(&file, list));
        EXPECT_EQ(c.keys, IdxCheckDescriptorKeys(&file, list));
    }
}

// IdxFieldKeyValue builds a key from the fields' current values. With -1 the field is chosen by
// key number; otherwise it is chosen by its index in the list.
TEST(TypedRecord, FieldKeyValuesFromCurrentValues) {
    IdxFile file = LittleEndianFile();
    std::uint8_t raw[3] = {4, 5, 6};
    char text[8] = "key";
    std::int16_t h = 0x1234;
    IdxFieldDesc fields[] = {{'B', 2, 'U', 3, 7, raw},
                             {'S', 0, 'U', 8, 8, text},
                             {'H', 4, 'U', 2, 9, &h},
                             {'E', 0, 0, 0, 0, nullptr}};
    std::uint8_t out[256];
    ASSERT_EQ(IDX_OK, IdxFieldKeyValue(&file, 7, fields, -1, out));
    // The 'B' key is its length byte 3 followed by the three bytes.
    EXPECT_EQ((std::vector<std::uint8_t>{3, 4, 5, 6}), std::vector<std::uint8_t>(out, out + 4));
    ASSERT_EQ(IDX_OK, IdxFieldKeyValue(&file, 8, fields, -1, out));
    EXPECT_STREQ("key", reinterpret_cast<char*>(out));
    // Index 2 picks the 'H' field by position, and 0x34 is the low byte of 0x1234.
    ASSERT_EQ(IDX_OK, IdxFieldKeyValue(&file, 0, fields, 2, out));
    EXPECT_EQ(0x34, out[0]);
    // No field has key 30, and index 3 is the 'E' entry, so both calls give
    // IDX_ERR_FIELD_DESCRIPTOR.
    EXPECT_EQ(IDX_ERR_FIELD_DESCRIPTOR, IdxFieldKeyValue(&file, 30, fields, -1, out));
    EXPECT_EQ(IDX_ERR_FIELD_DESCRIPTOR, IdxFieldKeyValue(&file, 0, fields, 3, out));
}

// A compound field key: text cut to its segment's maximum length, a descending 32-bit integer, a
// length-prefixed segment, and two segments whose fields are absent (zero of their size). Built
// from a big-endian stored record it comes out in machine order, byte for byte as from the values.
TEST(TypedRecord, CompoundFieldKeyFromStoredRecordAndFromValues) {
    IdxFile file = BigEndianFile();
    std::uint8_t segments[6 * kIdxSegmentSize];
    // Five segments cover fields 0-4 and are closed by kIdxSegmentEnd. After the table pointer
    // come the segment type, field index, maximum length and descending flag.
    IdxMakeSegment(segments, 0, 0, 2, false);
    IdxMakeSegment(segments + 1 * kIdxSegmentSize, 3, 1, 0, true);
    IdxMakeSegment(segments + 2 * kIdxSegmentSize, 2, 2, 0, false);
    IdxMakeSegment(segments + 3 * kIdxSegmentSize, 4, 3, 0, false);
    IdxMakeSegment(segments + 4 * kIdxSegmentSize, 0, 4, 0, false);
    IdxMakeSegment(segments + 5 * kIdxSegmentSize, kIdxSegmentEnd, 0, 0, false);
    // Key 12 is compound: its file key type and the 'X' descriptor's key type are both 8. Its
    // segment table is the array above, which must stay alive while keys are built.
    file.keyTypes[12] = 8;
    file.segmentTables[12] = segments;
    char text[8] = "abcd";
    std::int32_t number = 0x01020304;
    std::uint8_t raw[3] = {9, 8, 7};
    std::int16_t absentNumber = 0;
    char absentText[4] = "";
    IdxFieldDesc fields[] = {{'S', 'N', 'N', 8, 0, text},       {'L', 'N', 'N', 4, 0, &number},
                             {'B', 'N', 'N', 3, 0, raw},        {'H', 'N', 'N', 2, 0, &absentNumber},
                             {'S', 'N', 'N', 4, 0, absentText}, {'X', 8, 'D', 0, 12, nullptr},
                             {'E', 0, 0, 0, 0, nullptr}};
    // The leading 14 counts the bytes after it: three for "ab" and its zero, four for the integer,
    // four for the length-prefixed 'B' value, two for the absent 'H' and one for the absent text.
    const std::vector<std::uint8_t> expected = {14, 'a', 'b', 0, 0x04, 0x03, 0x02, 0x01, 3, 9, 8, 7, 0, 0, 0};
    std::uint8_t record[64];
    const std::int32_t length = IdxPackRecord(&file, record, fields, 0, sizeof record);
    ASSERT_GT(length, 0);
    std::uint8_t fromRecord[256];
    // Built from the packed big-endian bytes, so stored numbers must come back in machine order to
    // match the key built from values.
    ASSERT_EQ(IDX_OK, IdxBuildCompoundKey(&file, 12, record, length, fields, fromRecord));
    EXPECT_EQ(expected, std::vector<std::uint8_t>(fromRecord, fromRecord + expected.size()));
    std::uint8_t fromValues[256];
    ASSERT_EQ(IDX_OK, IdxFieldKeyValue(&file, 12, fields, -1, fromValues));
    EXPECT_EQ(expected, std::vector<std::uint8_t>(fromValues, fromValues + expected.size()));

    // A segment type outside the list, and segments that would reach 242 bytes.
    IdxMakeSegment(segments + 3 * kIdxSegmentSize, 12, 3, 0, false);
    EXPECT_EQ(IDX_ERR_SEGMENT_TABLE, IdxBuildCompoundKey(&file, 12, record, length, fields, fromRecord));
    IdxMakeSegment(segments + 3 * kIdxSegmentSize, 4, 3, 0, false);
    // One text segment: 239 characters and the zero make the longest key value (241 bytes with the
    // length byte); one character more reaches 242 and is refused.
    std::uint8_t oneText[2 * kIdxSegmentSize];
    IdxMakeSegment(oneText, 0, 0, 0, false);  // maximum length 0: up to 242 characters
    IdxMakeSegment(oneText + kIdxSegmentSize, kIdxSegmentEnd, 0, 0, false);
    file.keyTypes[13] = 8;
    file.segmentTables[13] = oneText;
    char longText[245];
    std::memset(longText, 'z', 240);
    longText[240] = 0;
    IdxFieldDesc wide[] = {{'S', 'N', 'N', 245, 0, longText}, {'E', 0, 0, 0, 0, nullptr}};
    // 240 characters, the zero and the length byte come to 242, which is refused.
    EXPECT_EQ(IDX_ERR_TOO_LONG, IdxBuildCompoundKeyFromValues(&file, 13, wide, fromValues));
    // Cutting the text to 239 characters gives 239 + 1 zero + 1 length byte = 241 bytes.
    longText[239] = 0;
    ASSERT_EQ(IDX_OK, IdxBuildCompoundKeyFromValues(&file, 13, wide, fromValues));
    // The length byte counts the 239 characters and the zero. The characters fill indexes 1-239,
    // so index 240 is the zero.
    EXPECT_EQ(240, fromValues[0]);
    EXPECT_EQ(0, fromValues[240]);
}

}  // namespace
