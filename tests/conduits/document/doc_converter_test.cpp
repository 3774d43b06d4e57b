// PalmDOC converters: line endings, record 0 and text records, database images, reading back.
#include "doc_converter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "doc_compress.h"
#include "testing/english_text.h"
#include "readable_test_name.h"

namespace {

using Bytes = std::vector<BYTE>;
Bytes FromString(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
std::string ToString(const BYTE* p, DWORD n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

struct LineCase {
    const char* what;
    std::string in;
    int mode;
    std::string out;
};

class LineEndings : public ::testing::TestWithParam<LineCase> {};

// The converter works in place on the buffer and returns the new length, so only the first n bytes
// are compared. For example, "a\r\nb\r\n\r\nc" in auto mode gives "a b\n\nc": the single CR LF
// between lines becomes a space, and the blank line keeps its two breaks.
TEST_P(LineEndings, ConvertForTheHandheld) {
    const LineCase& c = GetParam();
    Bytes text = FromString(c.in);
    const DWORD n = ConvertLineEndingsForHandheld(text.data(), static_cast<DWORD>(text.size()), c.mode);
    EXPECT_EQ(ToString(text.data(), n), c.out) << c.what;
}

// These two lengths mark the edge of automatic joining: in auto mode a 120-character line still
// joins, and a 121-character line ends joining on both sides of it. Always mode joins it anyway,
// and the last line is not measured.
const std::string kLine120(120, 'x');
const std::string kLine121(121, 'x');

// Joining only applies to CR LF pairs: LF-only text stays split even in always mode, and a lone CR
// or LF becomes a single line break.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineEndings,
    ::testing::Values(
        LineCase{"paragraphs joined in auto mode", "a\r\nb\r\n\r\nc", kLineJoinAuto, "a b\n\nc"},
        LineCase{"never joins", "a\r\nb\r\n\r\nc", kLineJoinNever, "a\nb\n\nc"},
        LineCase{"always joins", "a\r\nb\r\n\r\nc", kLineJoinAlways, "a b\n\nc"},
        LineCase{"lone CR and LF stay as line breaks", "a\rb\nc", kLineJoinNever, "a\nb\nc"},
        LineCase{"LF-only text is not joined", "a\nb\nc", kLineJoinAlways, "a\nb\nc"},
        LineCase{"CR at the very end stays", "a\r\nb\r\n", kLineJoinAuto, "a b\n"},
        LineCase{"a 120-character line still joins", kLine120 + "\r\n" + "y", kLineJoinAuto, kLine120 + " y"},
        LineCase{"a 121-character line stops automatic joining", "a\r\n" + kLine121 + "\r\nb", kLineJoinAuto,
                 "a\n" + kLine121 + "\nb"},
        LineCase{"a long last line is not measured", "a\r\n" + kLine121, kLineJoinAuto, "a " + kLine121},
        LineCase{"a 121-character line is joined when always", kLine121 + "\r\nb", kLineJoinAlways,
                 kLine121 + " b"},
        LineCase{"CR CR LF", "a\r\r\nb", kLineJoinAuto, "a\n\nb"},
        LineCase{"empty text", "", kLineJoinAuto, ""}),
    testsupport::NameFromField<&LineCase::what>());

// Runs a records converter to the end, as the download pass does.
std::vector<Bytes> ConvertAllRecords(CDocConverter& converter, Bytes& source) {
    std::vector<Bytes> records;
    int n = converter.GetRecordCount(source.data(), static_cast<DWORD>(source.size()));
    for (int i = 0; i < n; ++i) {
        converter.Convert(source.data(), static_cast<DWORD>(source.size()));
        if (i == 0) n = converter.GetRecordCount(source.data(), static_cast<DWORD>(source.size()));
        EXPECT_TRUE(converter.HasOutput());
        records.emplace_back(converter.GetOutput(), converter.GetOutput() + converter.GetOutputSize());
    }
    // After the last Convert, the converter's own record index must equal the number of records it
    // announced.
    EXPECT_EQ(converter.GetRecordIndex(), n);
    return records;
}

// Feeds handheld records to a records-to-text converter; returns the text, or "<none>".
std::string RecordsToText(const std::vector<Bytes>& records) {
    std::unique_ptr<CDocConverter> back(CreateDocConverter(nullptr, 0, kDocSourceRecords, kDocToText));
    EXPECT_NE(back, nullptr);
    for (const Bytes& r : records) back->Convert(const_cast<BYTE*>(r.data()), static_cast<DWORD>(r.size()));
    if (!back->HasOutput()) return "<none>";
    return ToString(back->GetOutput(), back->GetOutputSize());
}

// textRecords excludes record 0. lastRecord is the size of the final text record and is only
// checked for plain (uncompressed) records.
struct RecordCountCase {
    size_t length;
    int textRecords;
    size_t lastRecord;
};

class TextToRecords : public ::testing::TestWithParam<std::tuple<RecordCountCase, bool>> {};

TEST_P(TextToRecords, CutsTheTextInto4096ByteRecords) {
    const auto [c, compress] = GetParam();
    const std::string text = doc_testing::MakeEnglishText(c.length, 3, "\n");
    Bytes source = FromString(text);
    std::unique_ptr<CDocConverter> conv(
        CreateDocConverter(source.data(), static_cast<DWORD>(source.size()), kDocSourceText, kDocToRecords));
    ASSERT_NE(conv, nullptr);
    conv->SetCompress(compress);
    conv->SetLineJoinMode(kLineJoinNever);
    const std::vector<Bytes> records = ConvertAllRecords(*conv, source);
    ASSERT_EQ(records.size(), static_cast<size_t>(c.textRecords + 1));
    const Bytes& r0 = records[0];
    ASSERT_EQ(r0.size(), kDocRecord0Size);
    // Record 0 layout as checked here: version (2 for compressed, 1 for plain), two zero bytes,
    // the 32-bit text length, the text record count, a record size of 4096, and six zero bytes.
    EXPECT_EQ(hhs::GetBe16(&r0[0]), compress ? 2 : 1);
    EXPECT_EQ(hhs::GetBe16(&r0[2]), 0);
    EXPECT_EQ(hhs::GetBe32(&r0[4]), c.length);
    EXPECT_EQ(hhs::GetBe16(&r0[8]), c.textRecords);
    EXPECT_EQ(hhs::GetBe16(&r0[10]), 4096);
    for (int i = 12; i < 18; ++i) EXPECT_EQ(r0[i], 0);
    // Compressed record sizes depend on the text, so only plain records have a known last size.
    if (!compress && c.textRecords > 0) {
        EXPECT_EQ(records.back().size(), c.lastRecord);
    }
    std::string expected;
    for (char ch : text) {
        if (ch == '\n') expected += '\r';
        expected += ch;
    }
    EXPECT_EQ(RecordsToText(records), expected);
}

// Worked counts: 4096 bytes fill exactly one record. 4097 bytes need two, the last holding 1 byte.
// 20000 bytes need five, the last holding 20000 − 4·4096 = 3616 bytes. Length 0 yields only record
// 0.
INSTANTIATE_TEST_SUITE_P(
    Lengths, TextToRecords,
    ::testing::Combine(::testing::Values(RecordCountCase{0, 0, 0}, RecordCountCase{1, 1, 1},
                                         RecordCountCase{4096, 1, 4096}, RecordCountCase{4097, 2, 1},
                                         RecordCountCase{20000, 5, 20000 - 4 * 4096}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<RecordCountCase, bool>>& info) {
        // Each case is named by length and compression, for example "Length4097Compressed".
        return "Length" + std::to_string(std::get<0>(info.param).length) +
               (std::get<1>(info.param) ? "Compressed" : "Plain");
    });

TEST(TextToRecords, ConvertsLineEndingsOnTheFirstRecordAndCountsTheConvertedText) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "ab\r\n";  // 12000 bytes, 9000 after CR LF -> CR
    Bytes source = FromString(text);
    std::unique_ptr<CDocConverter> conv(
        CreateDocConverter(source.data(), static_cast<DWORD>(source.size()), kDocSourceText, kDocToRecords));
    conv->SetLineJoinMode(kLineJoinNever);
    EXPECT_EQ(conv->GetRecordCount(source.data(), static_cast<DWORD>(source.size())), 4);
    const std::vector<Bytes> records = ConvertAllRecords(*conv, source);
    EXPECT_EQ(records.size(), 4u);  // 9000 bytes: three text records
    // Record 0 states the length after conversion (9000), not the 12000 bytes of the source.
    EXPECT_EQ(hhs::GetBe32(&records[0][4]), 9000u);
}

// Record 0 is built by the library's own writer, so the reading tests do not depend on hand-placed
// header bytes.
Bytes MakeRecord0(WORD version, DWORD length, WORD count) {
    Bytes r(kDocRecord0Size);
    WriteDocRecord0(r.data(), version, length, count);
    return r;
}

// The plain records hold "abc" and "defgh" (8 bytes), but record 0 states 5, so reading stops at
// "abcde".
TEST(RecordsToText, StatedLengthLimitsPlainRecords) {
    const std::vector<Bytes> records = {MakeRecord0(1, 5, 2), FromString("abc"), FromString("defgh")};
    EXPECT_EQ(RecordsToText(records), "abcde");
}

TEST(RecordsToText, UndecodableRecordAddsNothingAndLaterRecordsStillAdd) {
    Bytes good(16);
    const Bytes plain = FromString("xyz\n");
    // The buffer is made large enough for the compressed form of four bytes, then shrunk to the
    // size CompressDocRecord returns.
    good.resize(CompressDocRecord(plain.data(), 4, good.data()));
    const Bytes bad = {0x41, 0x80, 0x40};  // copy from before the start
    const std::vector<Bytes> records = {MakeRecord0(2, 100, 3), good, bad, good};
    // The undecodable record adds nothing, yet the good record after it is still read. Each good
    // record gives "xyz\r\n" because reading turns '\n' into CR LF.
    EXPECT_EQ(RecordsToText(records), "xyz\r\nxyz\r\n");
}

TEST(RecordsToText, EmptyDocumentGivesAnEmptyText) {
    const std::vector<Bytes> records = {MakeRecord0(2, 0, 0)};
    EXPECT_EQ(RecordsToText(records), "");
}

TEST(RecordsToText, MissingTextRecordsGiveNoText) {
    // Record 0 promises two text records but only one arrives, so no text is produced.
    const std::vector<Bytes> records = {MakeRecord0(1, 10, 2), FromString("abc")};
    EXPECT_EQ(RecordsToText(records), "<none>");
}

TEST(RecordsToText, LyingLengthDoesNotAllocateItAndStopsAtTheRecords) {
    const std::vector<Bytes> records = {MakeRecord0(2, 0xFFFFFFFFu, 1), {0x61, 0x80, 0x0F}};
    // The result is only what the single record decodes to, not the stated 4 GiB length.
    EXPECT_EQ(RecordsToText(records), std::string(11, 'a'));
}

TEST(RecordsToText, ShortRecord0AndUnknownVersion) {
    // Both a one-byte record 0 and an unknown version 3 produce present, empty output.
    EXPECT_EQ(RecordsToText({Bytes{0x00}}), "");
    EXPECT_EQ(RecordsToText({MakeRecord0(3, 3, 1), FromString("abc")}), "");
}

TEST(DocImage, BuildsTheStandardDatabaseLayoutAndReadsItBack) {
    for (BOOL compress : {FALSE, TRUE}) {
        const std::string text = doc_testing::MakeEnglishText(9000, 5, "\n");
        Bytes source = FromString(text);
        std::unique_ptr<CDocConverter> conv(CreateDocConverter(
            source.data(), static_cast<DWORD>(source.size()), kDocSourceText, kDocToImage));
        ASSERT_NE(conv, nullptr);
        conv->SetName("A very long document name that is cut");
        conv->SetCompress(compress);
        conv->Convert(source.data(), static_cast<DWORD>(source.size()));
        ASSERT_TRUE(conv->HasOutput());
        const BYTE* img = conv->GetOutput();
        const DWORD size = conv->GetOutputSize();
        ASSERT_TRUE(IsDocImage(img, size));
        // The name field holds at most 31 characters followed by a NUL at byte 31, so the longer
        // name is cut.
        EXPECT_EQ(ToString(img, 31), std::string("A very long document name that is cut").substr(0, 31));
        EXPECT_EQ(img[31], 0);
        // The 32-bit fields at offsets 36 and 40 hold the same value.
        EXPECT_EQ(hhs::GetBe32(img + 36), hhs::GetBe32(img + 40));
        // The record count sits at offset 76. The 8-byte record entries follow from offset 78.
        EXPECT_EQ(hhs::GetBe16(img + 76), 4);  // record 0 and three text records
        for (DWORD i = 0; i < 4; ++i) {
            const BYTE* entry = img + 78 + 8 * i;
            EXPECT_EQ(entry[4], 0);
            // Each entry has a 4-byte offset, a zero attribute byte and a 3-byte id; the ids run
            // 0x8000, 0x8001, and so on.
            EXPECT_EQ((entry[5] << 16) | (entry[6] << 8) | entry[7], 0x8000 + static_cast<int>(i));
        }
        // Record 0 starts right after the four entries: 78 + 4·8 = 110.
        EXPECT_EQ(hhs::GetBe32(img + 78), 78u + 4 * 8);
        EXPECT_EQ(hhs::GetBe16(img + 78 + 32), compress ? 2 : 1);

        // The image's records as the download pass sends them, and its text.
        Bytes image(img, img + size);
        std::unique_ptr<CDocConverter> records(
            CreateDocConverter(image.data(), size, kDocSourceText, kDocToRecords));
        // The factory is told the source is text, yet it picks the image converter, so the choice
        // follows the bytes rather than the kind argument.
        ASSERT_NE(dynamic_cast<CDocImageToDocRecords*>(records.get()), nullptr);
        const std::vector<Bytes> stored = ConvertAllRecords(*records, image);
        ASSERT_EQ(stored.size(), 4u);
        EXPECT_EQ(stored[0].size(), kDocRecord0Size);
        std::string expected;
        for (char ch : text) {
            if (ch == '\n') expected += '\r';
            expected += ch;
        }
        EXPECT_EQ(RecordsToText(stored), expected);
        std::unique_ptr<CDocConverter> toText(
            CreateDocConverter(image.data(), size, kDocSourceText, kDocToText));
        ASSERT_NE(toText, nullptr);
        toText->Convert(image.data(), size);
        EXPECT_EQ(ToString(toText->GetOutput(), toText->GetOutputSize()), expected);
    }
}

TEST(DocImage, IncompressibleTextFitsTheImage) {
    Bytes text;
    // Spaces alternate with high bytes, leaving compression little to gain. The image must stay
    // valid with compression on.
    for (int i = 0; i < 10000; ++i) text.push_back(i % 2 ? static_cast<BYTE>(0x80 + i % 100) : 0x20);
    std::vector<BYTE> image;
    ASSERT_TRUE(
        BuildDocImage(text.data(), static_cast<DWORD>(text.size()), "x", kLineJoinNever, TRUE, 0, image));
    EXPECT_TRUE(IsDocImage(image.data(), static_cast<DWORD>(image.size())));
}

TEST(DocImage, DamagedImageRecordsGiveNoOutput) {
    Bytes text = FromString("hello world, hello world");
    std::vector<BYTE> image;
    ASSERT_TRUE(
        BuildDocImage(text.data(), static_cast<DWORD>(text.size()), "x", kLineJoinNever, FALSE, 0, image));
    hhs::PutBe32(image.data() + 78 + 8, 0x7FFFFFFF);  // record 1 starts beyond the image
    hhs::PutBe16(image.data() + 76, 40);              // and the list claims more entries than it holds
    // A damaged image gets no converter for sending, so it is not sent as a partial database...
    EXPECT_EQ(std::unique_ptr<CDocConverter>(CreateDocConverter(
                  image.data(), static_cast<DWORD>(image.size()), kDocSourceImage, kDocToRecords)),
              nullptr);
    // ...and the converter itself still reads nothing outside the block.
    auto conv = std::make_unique<CDocImageToDocRecords>();
    // The first Convert still yields record 0, whose entry is intact.
    conv->Convert(image.data(), static_cast<DWORD>(image.size()));
    EXPECT_TRUE(conv->HasOutput());
    // Record 1's offset points past the image, so this call yields no output.
    conv->Convert(image.data(), static_cast<DWORD>(image.size()));
    EXPECT_FALSE(conv->HasOutput());
    // These calls go through the rest of the 40 entries the damaged list claims, and none may read
    // outside the image.
    for (int i = 2; i < 40; ++i) conv->Convert(image.data(), static_cast<DWORD>(image.size()));
    std::unique_ptr<CDocConverter> toText(
        CreateDocConverter(image.data(), static_cast<DWORD>(image.size()), kDocSourceImage, kDocToText));
    toText->Convert(image.data(), static_cast<DWORD>(image.size()));
    EXPECT_TRUE(toText->HasOutput());
    // Reading the damaged image as text gives output that is present but empty.
    EXPECT_EQ(toText->GetOutputSize(), 0u);
}

TEST(CreateDocConverter, ChoosesByKindAndDirection) {
    Bytes text = FromString("plain text");
    std::vector<BYTE> image;
    Bytes forImage = text;
    ASSERT_TRUE(BuildDocImage(forImage.data(), static_cast<DWORD>(forImage.size()), "x", 0, FALSE, 0, image));
    const auto make = [](const Bytes& src, int kind, int direction) {
        return std::unique_ptr<CDocConverter>(CreateDocConverter(
            src.empty() ? nullptr : src.data(), static_cast<DWORD>(src.size()), kind, direction));
    };
    EXPECT_NE(dynamic_cast<CTextToDocRecords*>(make(text, kDocSourceText, kDocToRecords).get()), nullptr);
    EXPECT_NE(dynamic_cast<CDocImageToDocRecords*>(make(image, kDocSourceText, kDocToRecords).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<CDocRecordsToText*>(make({}, kDocSourceRecords, kDocToText).get()), nullptr);
    EXPECT_NE(dynamic_cast<CDocImageToText*>(make(image, kDocSourceText, kDocToText).get()), nullptr);
    EXPECT_NE(dynamic_cast<CTextToDocImage*>(make(text, kDocSourceText, kDocToImage).get()), nullptr);
    // There is no converter for text to text, for records to records, or for an unknown direction
    // (4).
    EXPECT_EQ(make(text, kDocSourceText, kDocToText), nullptr);
    EXPECT_EQ(make({}, kDocSourceRecords, kDocToRecords), nullptr);
    EXPECT_EQ(make(text, kDocSourceText, 4), nullptr);
    // The records converter produces handheld output; the records-to-text converter produces
    // desktop text.
    EXPECT_EQ(make(text, kDocSourceText, kDocToRecords)->GetOutputKind(), kDocOutputHandheld);
    EXPECT_EQ(make({}, kDocSourceRecords, kDocToText)->GetOutputKind(), kDocOutputText);
}

TEST(DocText, PalmSecondsCountFrom1904) {
    EXPECT_EQ(PalmSecondsFor(1904, 1, 1, 0, 0, 0), 0u);
    // 1904 is a leap year, so 1 March is 31 + 29 = 60 days in.
    EXPECT_EQ(PalmSecondsFor(1904, 3, 1, 0, 0, 1), (31u + 29u) * 86400u + 1u);
    // From 1904 to 1970 there are 66 years including 17 leap years: 24107 days × 86400 =
    // 2082844800 seconds.
    EXPECT_EQ(PalmSecondsFor(1970, 1, 1, 0, 0, 0), 2082844800u);
    EXPECT_EQ(PalmSecondsFor(2001, 3, 7, 12, 30, 15), 3066813015u);
}

}  // namespace
