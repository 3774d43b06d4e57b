// PalmDOC compression: worked examples, edge cases, round trips, damaged records, and the shipped
// compressor and decompressor against the reference copies of the earlier code.
#include "doc_compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "doc_compress_reference.h"
#include "readable_test_name.h"
#include "testing/english_text.h"

namespace {

using Bytes = std::vector<BYTE>;

// Copies the characters as bytes with no terminator, so "a " gives exactly the two bytes 0x61
// 0x20.
Bytes FromString(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Fill value for the guard bytes on both sides of every output buffer below. A byte written
// outside the allowed room changes one of them and fails the checks.
constexpr BYTE kGuard = 0xA5;
constexpr size_t kGuardSize = 16;

// Compresses into a buffer of exactly DocCompressBound bytes with guard bytes on both sides.
template <typename Compress>
Bytes CompressGuarded(Compress compress, const Bytes& source) {
    // The room is exactly DocCompressBound of the source length, so a compressor that writes even
    // one byte past the bound lands in the trailing guard and fails here.
    const size_t room = DocCompressBound(static_cast<DWORD>(source.size()));
    Bytes buffer(room + 2 * kGuardSize, kGuard);
    // Output starts after the leading guard, so a write one byte before the buffer hits the first
    // guard instead of going unseen.
    const DWORD n = compress(source.data(), static_cast<DWORD>(source.size()), buffer.data() + kGuardSize);
    EXPECT_LE(n, room);
    for (size_t i = 0; i < kGuardSize; ++i) {
        EXPECT_EQ(buffer[i], kGuard) << "guard before the output at " << i;
        EXPECT_EQ(buffer[kGuardSize + room + i], kGuard) << "guard after the output at " << i;
    }
    // Returns only the n bytes reported as written, without the guards or the unused room.
    return Bytes(buffer.begin() + kGuardSize, buffer.begin() + kGuardSize + n);
}

// Both wrappers go through the same guard checks: this one runs the shipped CompressDocRecord, and
// CompressReference runs doc_reference::CompressPlainSearch.
Bytes Compress(const Bytes& source) {
    return CompressGuarded(CompressDocRecord, source);
}
Bytes CompressReference(const Bytes& source) {
    return CompressGuarded(doc_reference::CompressPlainSearch, source);
}

struct DecodeResult {
    BOOL ok;
    Bytes text;
};

// Decodes into exactly room bytes between guards. size goes in as the room and comes back as the
// count written. The returned text holds those bytes even when ok is FALSE, so the partial output
// of a refused record can be compared too.
DecodeResult Decompress(const Bytes& record, DWORD room) {
    Bytes buffer(room + 2 * kGuardSize, kGuard);
    DWORD size = room;
    const BOOL ok = DecompressDocRecord(record.data(), static_cast<DWORD>(record.size()),
                                        buffer.data() + kGuardSize, &size);
    // A decoder may report fewer bytes than the room but never more.
    EXPECT_LE(size, room);
    for (size_t i = 0; i < kGuardSize; ++i) {
        EXPECT_EQ(buffer[i], kGuard);
        EXPECT_EQ(buffer[kGuardSize + room + i], kGuard);
    }
    return {ok, Bytes(buffer.begin() + kGuardSize, buffer.begin() + kGuardSize + size)};
}

// One worked example: the source bytes and the exact coded bytes both compressors must produce.
struct CompressCase {
    const char* what;
    Bytes source;
    Bytes coded;
};

class CompressExamples : public ::testing::TestWithParam<CompressCase> {};

TEST_P(CompressExamples, CodesByteForByteAndDecodesBack) {
    const CompressCase& c = GetParam();
    EXPECT_EQ(Compress(c.source), c.coded);
    EXPECT_EQ(CompressReference(c.source), c.coded);
    // The room is exactly the source length, so decoding must succeed without any spare room.
    const DecodeResult back = Decompress(c.coded, static_cast<DWORD>(c.source.size()));
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.text, c.source);
}

// In "the cat and the hat", the pair 0x80 0x61 has low three bits 1 (length 1+3=4) and distance
// 12, copying "the " from position 0 at position 12. 0xE3 is a space followed by 'c'. For sixteen
// 'a', the pair 0x80 0x0F is distance 1, length 10 (an overlapping copy), then 0x80 0x59 is
// distance 11, length 4 from the leftmost place, and the last 'a' stays plain. A space before 0xE9
// cannot fold into one byte, so it stays 0x20 and 0xE9 goes in a one-byte run 0x01.
INSTANTIATE_TEST_SUITE_P(
    Examples, CompressExamples,
    ::testing::Values(
        CompressCase{
            "worked example: the cat and the hat",
            FromString("the cat and the hat"),
            {0x74, 0x68, 0x65, 0xe3, 0x61, 0x74, 0xe1, 0x6e, 0x64, 0x20, 0x80, 0x61, 0x68, 0x61, 0x74}},
        CompressCase{"worked example: sixteen a", Bytes(16, 0x61), {0x61, 0x80, 0x0f, 0x80, 0x59, 0x61}},
        CompressCase{"worked example: spaces and high bytes",
                     {0x78, 0x20, 0xe9, 0xe8, 0x20, 0x79, 0x20, 0x20, 0x7a},
                     {0x78, 0x20, 0x01, 0xe9, 0x01, 0xe8, 0xf9, 0x20, 0xfa}},
        CompressCase{"empty source", {}, {}}, CompressCase{"one byte", {0x41}, {0x41}},
        CompressCase{"trailing space is written plainly", FromString("a "), {0x61, 0x20}},
        CompressCase{"space before a control byte", {0x20, 0x09}, {0x20, 0x09}},
        CompressCase{"space before 0x01 needs a run", {0x20, 0x01}, {0x20, 0x01, 0x01}},
        CompressCase{"eight high bytes make one full run",
                     {0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97},
                     {0x08, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97}},
        CompressCase{"nine distinct high bytes split into 8 + 1",
                     {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89},
                     {0x08, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x01, 0x89}},
        CompressCase{
            "match never takes the last byte", FromString("abcabc"), {0x61, 0x62, 0x63, 0x61, 0x62, 0x63}},
        CompressCase{"space before a match is a plain 0x20",
                     FromString("abcd abcdX"),
                     {0x61, 0x62, 0x63, 0x64, 0x20, 0x80, 0x29, 0x58}}),
    testsupport::NameFromField<&CompressCase::what>());

TEST(CompressDocRecord, MatchesLongerThanTenAreCutAtTen) {
    const Bytes source = FromString("0123456789ABCDEF0123456789ABCDEF!");
    const Bytes coded = Compress(source);
    // 16 literals, then copies of at most 10 bytes each from 16 back.
    ASSERT_GE(coded.size(), 18u);
    EXPECT_EQ(coded[16], 0x80);
    // (16 << 3) | 7 = 0x87: distance 16 in the upper bits and length 7 + 3 = 10 in the lower
    // three. That is the longest a pair carries, though 16 bytes repeat.
    EXPECT_EQ(coded[17], (16 << 3) | 7);
    // A room of 64 is well above the 33 source bytes, so decoding must stop at the record's end,
    // not at the room.
    EXPECT_EQ(Decompress(coded, 64).text, source);
}

TEST(CompressDocRecord, UsesTheLeftmostOccurrenceInTheWindow) {
    // "abcd" occurs at 0 and 5; the copy for the third occurrence must point to position 0.
    const Bytes source = FromString("abcd-abcd-abcd!");
    const Bytes coded = Compress(source);
    // The expected bytes come from CompressPlainSearch, whose FindWindowMatch returns the leftmost
    // occurrence. Any other choice of copy position gives different pair bytes.
    EXPECT_EQ(coded, CompressReference(source));
    EXPECT_EQ(Decompress(coded, 64).text, source);
}

TEST(CompressDocRecord, WindowReachesNoFurtherThan2047Bytes) {
    std::mt19937 rng(7);
    Bytes source(5000);
    for (BYTE& b : source) b = static_cast<BYTE>('a' + rng() % 26);
    // A string repeated 2047 and 2048 bytes after its first place.
    for (int i = 0; i < 6; ++i) {
        // The digits occur only at 100, 2147 and 4195 among lowercase letters. The copy at 2147 is
        // 2047 back, the largest distance 11 bits hold, so it can become a pair. The one at 4195
        // is 2048 after the second and 4095 after the first, both out of reach.
        source[100 + i] = static_cast<BYTE>('0' + i);
        source[100 + 2047 + i] = static_cast<BYTE>('0' + i);
        source[100 + 2047 + 2048 + i] = static_cast<BYTE>('0' + i);
    }
    const Bytes coded = Compress(source);
    EXPECT_EQ(coded, CompressReference(source));
    EXPECT_EQ(Decompress(coded, 5000).text, source);
}

// Each byte is 1 + (random mod alphabet), e.g. alphabet 2 gives only 0x01 and 0x02, which must all
// go in literal runs or copies. 0x00 is kept out because a decoded 0x00 ends the record (see
// ZeroByteEndsTheDecodedRecord).
Bytes RandomText(std::mt19937& rng, size_t length, int alphabet) {
    Bytes text(length);
    for (BYTE& b : text) {
        b = static_cast<BYTE>(1 + rng() % alphabet);  // never 0x00
        // With an alphabet of 256 the cast would turn 256 into 0; this maps it to 1 instead.
        if (alphabet > 250 && b == 0) b = 1;
    }
    return text;
}

TEST(CompressDocRecord, RoundTripsRandomTextsWithoutZeroBytes) {
    std::mt19937 rng(12345);
    const int alphabets[] = {2, 4, 30, 95, 255};
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 4096 inclusive, so empty and one-byte records come up among the
        // rounds.
        const size_t length = rng() % 4097;
        Bytes text = RandomText(rng, length, alphabets[round % 5]);
        // Every third round turns about a quarter of the bytes into spaces. This brings up
        // space-plus-letter pairs and spaces before bytes that need a run.
        if (round % 3 == 0) {
            for (BYTE& b : text)
                if (rng() % 4 == 0) b = 0x20;  // many spaces
        }
        const Bytes coded = Compress(text);
        const DecodeResult back = Decompress(coded, static_cast<DWORD>(length));
        ASSERT_TRUE(back.ok) << "round " << round;
        ASSERT_EQ(back.text, text) << "round " << round;
    }
}

// Requires exact byte equality with the plain search, not only a round trip. The alphabets range
// from one letter (long self-overlapping runs) to 255.
TEST(CompressDocRecord, FastSearchGivesTheReferenceOutput) {
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        const size_t length = rng() % 6000;
        const int alphabets[] = {1, 2, 3, 8, 40, 255};
        Bytes text = RandomText(rng, length, alphabets[round % 6]);
        if (round % 4 == 1)
            for (BYTE& b : text)
                if (rng() % 3 == 0) b = 0x20;
        ASSERT_EQ(Compress(text), CompressReference(text)) << "round " << round;
    }
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        // Lengths 4193 to 6036, with LF line ends for odd seeds and CR LF for even ones.
        const std::string english =
            doc_testing::MakeEnglishText(4096 + seed * 97, seed, seed % 2 ? "\n" : "\r\n");
        const Bytes text = FromString(english);
        ASSERT_EQ(Compress(text), CompressReference(text)) << "seed " << seed;
    }
}

// ---- the shipped compressor against the earlier one ----

Bytes CompressBefore(const Bytes& source) {
    // Guard-checked wrapper for doc_reference::CompressIndexed, the hash-chain compressor.
    return CompressGuarded(doc_reference::CompressIndexed, source);
}

Bytes BenchmarkEnglish() {
    // 4 << 20 = 4194304 bytes of English from a fixed seed, so every run checks the same text.
    return FromString(doc_testing::MakeEnglishText(4 << 20, 2024, "\n"));
}

Bytes BenchmarkRandom() {
    // Uniform random bytes, including 0x00 and many high bytes, so runs, copies and every byte
    // kind occur.
    std::mt19937 rng(77);
    Bytes bytes(4 << 20);
    for (BYTE& b : bytes) b = static_cast<BYTE>(rng());
    return bytes;
}

struct LongTextCase {
    const char* what;
    Bytes (*make)();
};

class SameBytesAsBefore : public ::testing::TestWithParam<LongTextCase> {};

// Record by record, as the download pass compresses a document.
TEST_P(SameBytesAsBefore, OnEveryRecordOfTheBenchmarkText) {
    const Bytes text = GetParam().make();
    // 4194304 / 4096 gives 1024 full records; std::min cuts the last slice short when the size is
    // not a multiple of 4096.
    for (size_t at = 0; at < text.size(); at += 4096) {
        const Bytes record(text.begin() + at, text.begin() + std::min(text.size(), at + 4096));
        ASSERT_EQ(Compress(record), CompressBefore(record)) << "record at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, SameBytesAsBefore,
                         ::testing::Values(LongTextCase{"english text 4 MB", BenchmarkEnglish},
                                           LongTextCase{"random bytes 4 MB", BenchmarkRandom}),
                         testsupport::NameFromField<&LongTextCase::what>());

struct AlphabetCase {
    const char* what;
    Bytes alphabet;
    size_t longest;
};

class EveryShortInput : public ::testing::TestWithParam<AlphabetCase> {};

// Every string over the alphabet up to the given length: spaces before every kind of byte, runs
// cut at eight, overlapping and leftmost matches, matches running into the record's end.
TEST_P(EveryShortInput, CodesAsBefore) {
    const AlphabetCase& c = GetParam();
    // The longest input is 12 bytes. Even at three output bytes per two input bytes (see
    // WorstCaseFitsTheBound), that is 18 bytes, well inside 64.
    BYTE now[64];
    BYTE before[64];
    size_t inputs = 0;
    for (size_t length = 0; length <= c.longest; ++length) {
        // digit[k] is the alphabet index of text[k]. Position 0 is the least significant digit, so
        // every string of this length is visited once.
        std::vector<size_t> digit(length, 0);
        Bytes text(length, c.alphabet[0]);
        for (;;) {
            const DWORD n = CompressDocRecord(text.data(), static_cast<DWORD>(length), now);
            const DWORD m = doc_reference::CompressIndexed(text.data(), static_cast<DWORD>(length), before);
            ++inputs;
            // Compares both the count and the bytes. It returns at the first difference, so one
            // bad input does not flood the log with hundreds of thousands of failures.
            if (n != m || std::memcmp(now, before, n) != 0) {
                ADD_FAILURE() << "input " << ::testing::PrintToString(text) << " gave "
                              << ::testing::PrintToString(Bytes(now, now + n)) << ", before "
                              << ::testing::PrintToString(Bytes(before, before + m));
                return;
            }
            // Counting like an odometer. For alphabet {a, b} and length 2 the order is aa, ba, ab,
            // bb. Each digit that wraps goes back to alphabet[0] and carries into the next.
            size_t k = 0;  // next string: count in base alphabet size
            while (k < length && ++digit[k] == c.alphabet.size()) {
                digit[k] = 0;
                text[k] = c.alphabet[0];
                ++k;
            }
            // k reaching length means every digit wrapped, so all strings of this length are done.
            // Length 0 breaks right after the empty input.
            if (k == length) break;
            text[k] = c.alphabet[digit[k]];
        }
    }
    // Each length from 0 to longest gives at least one input, so inputs > longest shows the loops
    // ran. For three letters up to 12 there are (3^13 - 1) / 2 = 797161 inputs.
    EXPECT_GT(inputs, c.longest);
}

INSTANTIATE_TEST_SUITE_P(
    Alphabets, EveryShortInput,
    ::testing::Values(AlphabetCase{"letter space high byte up to 12", {0x61, 0x20, 0xE9}, 12},
                      AlphabetCase{"two letters up to 12", {0x61, 0x62}, 12},
                      AlphabetCase{"letter space stop 0x01 up to 9", {0x61, 0x20, 0x2E, 0x01}, 9},
                      AlphabetCase{"two high bytes and space up to 11", {0xE9, 0xEA, 0x20}, 11}),
    testsupport::NameFromField<&AlphabetCase::what>());

// ---- the shipped decompressor against the earlier one ----

DecodeResult DecompressBefore(const Bytes& record, DWORD room) {
    // No guards here: the returned size trims the buffer to the bytes written.
    Bytes buffer(room);
    DWORD size = room;
    const BOOL ok =
        doc_reference::Decompress(record.data(), static_cast<DWORD>(record.size()), buffer.data(), &size);
    buffer.resize(size);
    return {ok, buffer};
}

// Requires the same outcome and the same written bytes. Since partial output is kept on failure, a
// difference in what is written before a refusal also fails.
void ExpectSameDecoding(const Bytes& record, DWORD room, const std::string& what) {
    const DecodeResult now = Decompress(record, room);
    const DecodeResult before = DecompressBefore(record, room);
    ASSERT_EQ(now.ok, before.ok) << what;
    ASSERT_EQ(now.text, before.text) << what;
}

// Whole, cut short, with too little room and with a byte changed: every outcome (decoded, output
// full, damaged) and every byte written must be as before. Binary bytes give literal runs between
// plain bytes, and coded records longer than 4 KB.
TEST(DecompressDocRecord, SameResultsAsBeforeOnDamagedRecords) {
    std::mt19937 rng(4242);
    // 48 << 10 bytes of English give twelve 4096-byte records.
    const Bytes english = FromString(doc_testing::MakeEnglishText(48 << 10, 9, "\n"));
    Bytes high(8192);
    // About a third spaces, the rest with the high bit set. This gives spaces before high bytes
    // and runs of high bytes.
    for (BYTE& b : high) b = static_cast<BYTE>(rng() % 3 == 0 ? 0x20 : 0x80 | rng());
    Bytes binary(12288);
    // Bytes 1 to 255: mostly outside the plain range, so literal runs lie between plain bytes.
    for (BYTE& b : binary) b = static_cast<BYTE>(1 + rng() % 255);
    for (const Bytes* text : std::initializer_list<const Bytes*>{&english, &high, &binary}) {
        for (size_t at = 0; at < text->size(); at += 4096) {
            const Bytes source(text->begin() + at, text->begin() + std::min(text->size(), at + 4096));
            const Bytes record = Compress(source);
            const auto length = static_cast<DWORD>(source.size());
            const std::string where = "record at " + std::to_string(at);
            // Rooms of the full length, one byte short (output full on the last byte), half, and
            // the tiny rooms 17, 1 and 0. length is at least 1 here, so length - 1 does not wrap.
            for (DWORD room : {length, length - 1, length / 2, 17u, 1u, 0u})
                ExpectSameDecoding(record, room, where + ", room " + std::to_string(room));
            // The step is 1 + cut / 64: every cut below 64, then every 2nd up to 128, every 3rd up
            // to 192, and so on. This keeps long records to a few hundred cuts.
            for (size_t cut = 0; cut < record.size(); cut += 1 + cut / 64)
                ExpectSameDecoding(Bytes(record.begin(), record.begin() + cut), length,
                                   where + ", cut " + std::to_string(cut));
            for (int trial = 0; trial < 300; ++trial) {
                Bytes damaged = record;
                // One random position gets a random value, which may equal the old byte; the
                // outcomes must still match.
                const size_t i = rng() % damaged.size();
                damaged[i] = static_cast<BYTE>(rng());
                ExpectSameDecoding(damaged, length, where + ", byte " + std::to_string(i) + " changed");
            }
        }
    }
    for (int trial = 0; trial < 3000; ++trial) {
        // Pure noise records of 0 to 399 bytes, decoded into rooms of 0 to 1199 bytes.
        Bytes noise(rng() % 400);
        for (BYTE& b : noise) b = static_cast<BYTE>(rng());
        ExpectSameDecoding(noise, rng() % 1200, "noise " + std::to_string(trial));
    }
}

// Binary text: literal runs between groups of plain bytes all through the record, and coded
// records longer than 4 KB, so that a stretch of runs goes on past the first 4 KB of the record.
TEST(DecompressDocRecord, BinaryRecordsDecodeAsBefore) {
    std::mt19937 rng(31);
    for (int round = 0; round < 100; ++round) {
        Bytes source(4096);
        for (BYTE& b : source) b = static_cast<BYTE>(1 + rng() % 255);
        const Bytes record = Compress(source);
        // Most random bytes need a literal run with its count byte, so the record is longer than
        // its 4096 source bytes. The assertion makes sure the case this test is about really
        // occurs.
        ASSERT_GT(record.size(), 4096u);
        const DecodeResult back = Decompress(record, 4096);
        ASSERT_TRUE(back.ok) << "round " << round;
        ASSERT_EQ(back.text, source) << "round " << round;
        // With one byte too little room, both decoders must refuse at the same point with the same
        // partial bytes.
        ExpectSameDecoding(record, 4095, "round " + std::to_string(round) + ", one byte short of room");
    }
}

TEST(CompressDocRecord, ZeroByteEndsTheDecodedRecord) {
    const Bytes text = FromString(std::string("before") + '\0' + "after");
    // Index 6 is the byte after the six plain bytes of "before".
    EXPECT_EQ(Compress(text)[6], 0x00);  // written as is
    const DecodeResult back = Decompress(Compress(text), 64);
    EXPECT_TRUE(back.ok);
    // Decoding stops at the 0x00 and still reports success, with only "before" written.
    EXPECT_EQ(back.text, FromString("before"));
}

TEST(CompressDocRecord, WorstCaseFitsTheBound) {
    // A space before a byte that needs a run takes three bytes for two.
    Bytes text;
    for (int i = 0; i < 128; ++i) {
        text.push_back(0x20);
        // 0x80 + i gives 128 distinct high bytes, so there are no copies to shorten the output.
        text.push_back(static_cast<BYTE>(0x80 + i));
    }
    const Bytes coded = Compress(text);
    // 128 pairs, 256 bytes, code to 384. Each pair becomes a plain 0x20, a run count 0x01 and the
    // high byte.
    EXPECT_EQ(coded.size(), text.size() / 2 * 3);
    EXPECT_EQ(Decompress(coded, static_cast<DWORD>(text.size())).text, text);
}

// A record to decode: the room given, the expected result, and the bytes expected written,
// including those written before a refusal.
struct DamagedCase {
    const char* what;
    Bytes record;
    DWORD room;
    BOOL ok;
    Bytes text;
};

class DecompressCases : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DecompressCases, DecodesOrRefusesWithinBounds) {
    const DamagedCase& c = GetParam();
    const DecodeResult r = Decompress(c.record, c.room);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(r.text, c.text) << c.what;
}

// 0x80 0x10 is distance 2, length 3, reaching before the one byte written. 0xBF 0xFF is distance
// 2047, length 10. A count of 0x05 asks for five literal bytes where one remains. 0xC2 writes a
// space that fits in room 2, then 'B' does not fit. A literal run copies 0x00 as data, though a
// plain 0x00 ends the record.
INSTANTIATE_TEST_SUITE_P(
    Records, DecompressCases,
    ::testing::Values(DamagedCase{"empty record", {}, 10, TRUE, {}},
                      DamagedCase{"plain bytes", {0x41, 0x42}, 10, TRUE, {0x41, 0x42}},
                      DamagedCase{"0x00 ends the record", {0x41, 0x00, 0x42}, 10, TRUE, {0x41}},
                      DamagedCase{"space form", {0xC1}, 10, TRUE, {0x20, 0x41}},
                      DamagedCase{"literal run", {0x02, 0x00, 0xFF}, 10, TRUE, {0x00, 0xFF}},
                      DamagedCase{"overlapping copy", {0x61, 0x80, 0x0F}, 20, TRUE, Bytes(11, 0x61)},
                      DamagedCase{"output full on a plain byte", {0x41, 0x42, 0x43}, 2, FALSE, {0x41, 0x42}},
                      DamagedCase{"output full inside a copy", {0x61, 0x80, 0x0F}, 5, FALSE, Bytes(5, 0x61)},
                      DamagedCase{"output full after the space", {0x41, 0xC2}, 2, FALSE, {0x41, 0x20}},
                      DamagedCase{
                          "copy before the start of the output", {0x41, 0x80, 0x10}, 20, FALSE, {0x41}},
                      DamagedCase{"copy as the first code", {0x80, 0x08}, 20, FALSE, {}},
                      DamagedCase{"copy with distance 0", {0x41, 0x80, 0x00}, 20, FALSE, {0x41}},
                      DamagedCase{"longest distance too far back", {0x41, 0xBF, 0xFF}, 20, FALSE, {0x41}},
                      DamagedCase{"literal run past the record's end", {0x41, 0x05, 0x42}, 20, FALSE, {0x41}},
                      DamagedCase{"copy pair cut off", {0x41, 0x80}, 20, FALSE, {0x41}},
                      DamagedCase{"zero room", {0x41}, 0, FALSE, {}}),
    testsupport::NameFromField<&DamagedCase::what>());

TEST(FindWindowMatch, FindsTheLeftmostOccurrence) {
    // "abc" occurs at 2, 5 and 8, so the result must be 2; "abd" never occurs, giving -1.
    const std::string window = "xxabcabcabc";
    const std::string pattern = "abc";
    EXPECT_EQ(doc_reference::FindWindowMatch(reinterpret_cast<const BYTE*>(window.data()),
                                             static_cast<DWORD>(window.size()),
                                             reinterpret_cast<const BYTE*>(pattern.data()), 3),
              2);
    const std::string missing = "abd";
    EXPECT_EQ(doc_reference::FindWindowMatch(reinterpret_cast<const BYTE*>(window.data()),
                                             static_cast<DWORD>(window.size()),
                                             reinterpret_cast<const BYTE*>(missing.data()), 3),
              -1);
}

}  // namespace
