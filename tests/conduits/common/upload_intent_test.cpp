// The upload intent file: round trip, a torn or damaged file reported (never taken for "no
// intent"), failures of every step of the atomic write, and a crash at any point of a write
// leaving the old or the new intent.
#include "upload_intent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "readable_test_name.h"
#include "upload_intent_v1.h"
#include "test_folders.h"

namespace {

using conduit::IntentStatus;
using conduit::UploadIntent;

// Builds an intent in which every field holds a value other than its default, so a field lost by
// the encoder or decoder breaks the equality checks. firstId shifts both the record ids and
// batchCheck, so two samples differ throughout; count sets how many records there are. For
// example, Sample(900, 2) holds ids 900 and 901.
UploadIntent Sample(std::uint32_t firstId = 0x100, std::size_t count = 40) {
    UploadIntent intent;
    intent.kind = 2;
    intent.start = 123456789012ull;
    intent.end = 123456799999ull;
    intent.target = "C:\\PktMervane\\transactions.QIF";
    intent.mark = "000000000042";
    intent.batchCheck = 0xC0FFEE00u + firstId;
    intent.handheld = "/handhelds/ann";
    // Passing the length 17 keeps the zero byte in the middle and the literal's closing zero byte.
    // Building the string from the bare pointer would stop at the first zero byte.
    intent.bytes = std::string("!Type:Bank\r\n\0^\r\n", 17);
    for (std::size_t i = 0; i < count; ++i) {
        conduit::IntentRecord record;
        record.id = firstId + static_cast<std::uint32_t>(i);
        record.checksum = 0x9E3779B9u * static_cast<std::uint32_t>(i + 1);
        // Even i puts i into the high bytes (i = 2 gives 2 << 40), and odd i gives a negative
        // value (i = 1 gives -100000007). Together they exercise both the sign and the upper half
        // of the 64-bit field.
        record.value = i % 2 ? -static_cast<std::int64_t>(i) * 100000007 : static_cast<std::int64_t>(i) << 40;
        // The product wraps to eight bits, so the flags cover the byte range. For example, i = 7
        // gives 259, which is stored as 3.
        record.flags = static_cast<std::uint8_t>(i * 37);
        record.desktopCheck = 0x85EBCA6Bu * static_cast<std::uint32_t>(i + 3);
        intent.records.push_back(record);
    }
    return intent;
}

// Each test gets a fresh temporary folder. The intent file under test is the one for the conduit
// name "PMConduit" in that folder.
class UploadIntentTest : public ::testing::Test {
protected:
    std::string Path() const { return conduit::UploadIntentPath(folder_.path(), "PMConduit"); }
    // Lists every entry of the folder by name, so a test can show that a write left only the
    // intent file and no temporary file behind.
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // Reads the fixture's intent file. The error text is filled only when a pointer is passed.
    IntentStatus Read(UploadIntent& intent, std::string* error = nullptr) const {
        return conduit::ReadUploadIntent(Path(), intent, error);
    }

    testsupport::TempFolder folder_;
};

TEST_F(UploadIntentTest, PathIsTheConduitsFileInTheUserFolder) {
    // With or without a trailing separator on the folder, the result is the folder, one separator,
    // the conduit name and ".intent".
    EXPECT_EQ(conduit::UploadIntentPath("/home/u/Demo", "TBConduit"), "/home/u/Demo/TBConduit.intent");
    EXPECT_EQ(conduit::UploadIntentPath("/home/u/Demo/", "TBConduit"), "/home/u/Demo/TBConduit.intent");
}

struct RoundTripCase {
    std::string what;
    UploadIntent intent;
};

class IntentRoundTrip : public UploadIntentTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Writes each case and reads it back, expecting an equal intent. Afterwards the folder must hold
// the final file alone.
TEST_P(IntentRoundTrip, ReadsBackWhatWasWritten) {
    std::string error;
    ASSERT_TRUE(conduit::WriteUploadIntent(Path(), GetParam().intent, &error)) << error;
    UploadIntent back;
    ASSERT_EQ(Read(back, &error), IntentStatus::kFound) << error;
    EXPECT_EQ(back, GetParam().intent);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"PMConduit.intent"}) << "no temporary file is left";
}

// One record with id 7 and empty target and mark, so that zero-length texts are encoded and
// decoded.
UploadIntent WithoutTexts() {
    UploadIntent intent = Sample(7, 1);
    intent.target.clear();
    intent.mark.clear();
    return intent;
}

// Fills each text at exactly kMaxIntentText, which must still be accepted. One more character is
// refused in the oversize test. A mark made only of zero bytes shows that texts are carried by
// length, not ended by a zero.
UploadIntent WithLongestTexts() {
    UploadIntent intent = Sample();
    intent.target.assign(conduit::kMaxIntentText, 'p');
    intent.mark.assign(conduit::kMaxIntentText, '\0');
    intent.handheld.assign(conduit::kMaxIntentText, 'h');
    return intent;
}

// Sample(0xFFFFFF00, 256) runs the ids up to 0xFFFFFFFF, the largest 32-bit value, so the last id
// must survive without wrapping.
INSTANTIATE_TEST_SUITE_P(Cases, IntentRoundTrip,
                         ::testing::Values(RoundTripCase{"a batch of forty records", Sample()},
                                           RoundTripCase{"no records at all", Sample(1, 0)},
                                           RoundTripCase{"one id, no target and no mark", WithoutTexts()},
                                           RoundTripCase{"ids at the top of the range",
                                                         Sample(0xFFFFFF00u, 256)},
                                           RoundTripCase{"the longest target and mark", WithLongestTexts()}),
                         testsupport::NameFromField<&RoundTripCase::what>());

// What an intent of an older version holds once read: the fields that version keeps.
UploadIntent AsVersion(UploadIntent intent, std::uint16_t version) {
    // Strips fields from the newest layout down, one step per older version. The batch-bytes step
    // drops the handheld, the bytes and the desktop checks; the next step also drops the batch
    // check. kIntentVersionNoBatchCheck returns after the batch check is cleared.
    if (version == conduit::kIntentVersion) return intent;
    intent.hasBatchBytes = false;
    intent.handheld.clear();
    intent.bytes.clear();
    for (conduit::IntentRecord& record : intent.records) record.desktopCheck = 0;
    if (version == conduit::kIntentVersionNoBatchBytes) return intent;
    intent.hasBatchCheck = false;
    intent.batchCheck = 0;
    // Only the ids-only version loses the other record fields and the asWritten mark as well.
    if (version == conduit::kIntentVersionIdsOnly) {
        intent.asWritten = false;
        // Keeps only the id. The members left out of the braces are zeroed too.
        for (conduit::IntentRecord& record : intent.records) record = {record.id, 0, 0, 0};
    }
    return intent;
}

// An intent the earlier conduits wrote keeps the ids alone: read with them, marked as saying
// nothing of what was written.
TEST_F(UploadIntentTest, AnIntentOfTheOlderVersionIsReadWithItsIdsAlone) {
    // Encodes seven records with the ids-only layout and reads them back. They must be found, with
    // asWritten and hasBatchCheck false.
    const UploadIntent written = Sample(0x200, 7);
    testsupport::WriteUploadIntentV1(Path(), written);
    UploadIntent back;
    std::string error;
    ASSERT_EQ(Read(back, &error), IntentStatus::kFound) << error;
    EXPECT_FALSE(back.asWritten);
    EXPECT_FALSE(back.hasBatchCheck);
    EXPECT_EQ(back, AsVersion(written, conduit::kIntentVersionIdsOnly));

    // Cut, it is damage like one of the current version.
    const std::vector<std::uint8_t> whole = testsupport::UploadIntentV1(written);
    // Dropping the last five bytes must make decoding fail rather than yield a shorter intent.
    EXPECT_FALSE(conduit::DecodeUploadIntent({whole.begin(), whole.end() - 5}, back, &error));
}

// Every version byte for byte as they lie on users' disks, written out here from the record
// format by hand rather than by the encoder, so a change to the layout cannot pass unnoticed.
struct OnDiskCase {
    std::string what;
    std::uint16_t version;
    const char* hex;
};

class UploadIntentOnDisk : public ::testing::TestWithParam<OnDiskCase> {};

// Every multi-byte value has distinct bytes, so a swapped byte order or a moved field changes the
// hex. The encoding is compared to the stored text, then decoded and compared with what that
// version keeps. The decoded intent must also report the version it was encoded at.
TEST_P(UploadIntentOnDisk, IsWrittenAndReadByteForByte) {
    UploadIntent intent;
    intent.kind = 3;
    intent.start = 0x0102030405060708ull;
    intent.end = 0x1122334455667788ull;
    intent.target = "T:";
    intent.mark = "m";
    intent.records = {{0x0A0B0C0Du, 0x01020304u, -2, 0x81, 0x11223344u},
                      {7, 0xFFFFFFFFu, std::int64_t{1} << 40, 0, 0xCAFEF00Du}};
    intent.batchCheck = 0xA1B2C3D4u;
    intent.handheld = "H";
    intent.bytes = "ab";
    const std::vector<std::uint8_t> bytes = conduit::EncodeUploadIntent(intent, GetParam().version);
    std::string hex;
    // Two lowercase digits per byte, high nibble first; a byte of 0xd4 becomes "d4".
    for (std::uint8_t b : bytes) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(hex, GetParam().hex);
    UploadIntent back;
    std::string error;
    ASSERT_TRUE(conduit::DecodeUploadIntent(bytes, back, &error)) << error;
    EXPECT_EQ(back, AsVersion(intent, GetParam().version));
    EXPECT_EQ(conduit::IntentVersionOf(back), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, UploadIntentOnDisk,
    ::testing::Values(
        OnDiskCase{"version 4 with the handheld, the batch bytes and desktop checks", conduit::kIntentVersion,
                   "5550494e04000300080706050403020188776655443322110200000002000100d4c3b2a1010002000000543a"
                   "6d4861620d0c0b0a04030201feffffffffffffff814433221107000000ffffffff000000000001000000"
                   "0df0feca61d702bd"},
        OnDiskCase{"version 3 with the batch check", conduit::kIntentVersionNoBatchBytes,
                   "5550494e03000300080706050403020188776655443322110200000002000100d4c3b2a1543a6d0d0c0b0a"
                   "04030201feffffffffffffff8107000000ffffffff000000000001000000894d7b6f"},
        OnDiskCase{
            "version 2 with the records as written", conduit::kIntentVersionNoBatchCheck,
            "5550494e02000300080706050403020188776655443322110200000002000100543a6d0d0c0b0a04030201feffffff"
            "ffffffff8107000000ffffffff000000000001000000b421afd6"},
        OnDiskCase{
            "version 1 with the ids alone", conduit::kIntentVersionIdsOnly,
            "5550494e01000300080706050403020188776655443322110200000002000100543a6d0d0c0b0a07000000ae9fa5"
            "7d"}),
    testsupport::NameFromField<&OnDiskCase::what>());

// The batch check of a range of a file: the bytes as they are now, compared by the conduits with
// the check the intent kept of what the batch was to write.
struct BatchCheckCase {
    std::string what;
    std::uint64_t start, end;
    bool whole;  // the file holds [start, end)
};

class BatchCheckOfFile : public UploadIntentTest, public ::testing::WithParamInterface<BatchCheckCase> {};

// The text repeats a 23-letter cycle over 20000 bytes. When the range lies inside the file, the
// result must equal BatchCheck over the same substring. Otherwise the call must return false with
// an error that names the path and says the file ends too soon.
TEST_P(BatchCheckOfFile, IsTheCheckOfTheBytesOrSaysTheyAreNotThere) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += static_cast<char>('a' + i % 23);  // more than one read's chunk
    const std::string path = folder_.path() + "/batch.QIF";
    ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(path, std::vector<std::uint8_t>(text.begin(), text.end())));
    const BatchCheckCase& c = GetParam();
    std::uint32_t check = 1;
    std::string error;
    EXPECT_EQ(conduit::BatchCheckOfFile(path, c.start, c.end, check, &error), c.whole) << error;
    if (c.whole) {
        const std::string range = text.substr(c.start, c.end - c.start);
        EXPECT_EQ(check, conduit::BatchCheck(range.data(), range.size()));
    } else {
        EXPECT_NE(error.find(path + ": it ends before the batch does"), std::string::npos) << error;
    }
}

// "one byte past its end" asks for byte 20000 of a 20000-byte file and so must fail. An empty
// range of 500..500 counts as whole and is checked over zero bytes.
INSTANTIATE_TEST_SUITE_P(Cases, BatchCheckOfFile,
                         ::testing::Values(BatchCheckCase{"the whole file", 0, 20000, true},
                                           BatchCheckCase{"a range inside it", 1234, 17777, true},
                                           BatchCheckCase{"an empty range", 500, 500, true},
                                           BatchCheckCase{"one byte past its end", 19000, 20001, false},
                                           BatchCheckCase{"a range after its end", 30000, 30010, false}),
                         testsupport::NameFromField<&BatchCheckCase::what>());

// A file that does not exist and a first read that fails must both return false, and the error
// must name the file.
TEST_F(UploadIntentTest, ABatchCheckThatCannotReadTheFileSaysWhy) {
    std::uint32_t check = 0;
    std::string error;
    EXPECT_FALSE(conduit::BatchCheckOfFile(folder_.path() + "/missing.QIF", 0, 10, check, &error));
    EXPECT_NE(error.find("missing.QIF: "), std::string::npos) << error;

    const std::string path = folder_.path() + "/batch.QIF";
    ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(path, std::vector<std::uint8_t>(100, 'x')));
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use(faulty);
    // Fails only the first read of the batch file. FaultsHit then shows that exactly one read was
    // attempted before the failure surfaced.
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRead, 1).OnlyPaths("batch.QIF"));
    EXPECT_FALSE(conduit::BatchCheckOfFile(path, 0, 100, check, &error));
    EXPECT_EQ(faulty.FaultsHit(), 1u);
    EXPECT_NE(error.find(path + ": "), std::string::npos) << error;
}

// A second write over an existing intent leaves only the second one readable.
TEST_F(UploadIntentTest, LaterWriteReplacesTheEarlierIntent) {
    ASSERT_TRUE(conduit::WriteUploadIntent(Path(), Sample(1), nullptr));
    ASSERT_TRUE(conduit::WriteUploadIntent(Path(), Sample(500, 3), nullptr));
    UploadIntent back;
    ASSERT_EQ(Read(back), IntentStatus::kFound);
    EXPECT_EQ(back, Sample(500, 3));
}

// The intent passed in starts as Sample(), so kNone must also reset it to the default. Clearing a
// file that does not exist counts as success.
TEST_F(UploadIntentTest, MissingFileIsNoIntentAndClearingItIsFine) {
    UploadIntent back = Sample();
    EXPECT_EQ(Read(back), IntentStatus::kNone);
    EXPECT_EQ(back, UploadIntent{});
    std::string error;
    EXPECT_TRUE(conduit::ClearUploadIntent(Path(), &error)) << error;
}

// The recording file system has no fault armed here. It only counts calls, and the folder must be
// flushed exactly once by the clear.
TEST_F(UploadIntentTest, ClearRemovesTheFileDurably) {
    ASSERT_TRUE(conduit::WriteUploadIntent(Path(), Sample(), nullptr));
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use(faulty);
    ASSERT_TRUE(conduit::ClearUploadIntent(Path(), nullptr));
    EXPECT_EQ(faulty.Calls(hhs::FaultOp::kFlush, folder_.path()), 1u)
        << "the folder is flushed after removal";
    UploadIntent back;
    EXPECT_EQ(Read(back), IntentStatus::kNone);
}

// Each lambda pushes one field one unit past its limit. The unary plus turns each captureless
// lambda into a plain function pointer, so the braced list has one element type. Every refused
// write must leave the earlier intent readable and unchanged.
TEST_F(UploadIntentTest, OversizedIntentIsRefusedAndTheOldOneStays) {
    ASSERT_TRUE(conduit::WriteUploadIntent(Path(), Sample(), nullptr));
    for (auto oversize : {+[](UploadIntent& i) { i.target.assign(conduit::kMaxIntentText + 1, 'x'); },
                          +[](UploadIntent& i) { i.handheld.assign(conduit::kMaxIntentText + 1, 'x'); },
                          +[](UploadIntent& i) { i.bytes.assign(conduit::kMaxIntentBytes + 1, 'x'); }}) {
        UploadIntent big = Sample();
        oversize(big);
        std::string error;
        EXPECT_FALSE(conduit::WriteUploadIntent(Path(), big, &error));
        EXPECT_NE(error.find("too large"), std::string::npos) << error;
    }
    UploadIntent back;
    ASSERT_EQ(Read(back), IntentStatus::kFound);
    EXPECT_EQ(back, Sample());
}

// Every shorter prefix of a whole record (a torn file) and a flip of any single bit are damage.
TEST_F(UploadIntentTest, EveryTornPrefixIsReportedDamaged) {
    // Tries every length from the empty file up to one byte short of the whole. Each must read as
    // kDamaged, with the path in the error, and never as kNone.
    const std::vector<std::uint8_t> whole = conduit::EncodeUploadIntent(Sample(0x100, 5));
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const std::vector<std::uint8_t> torn(whole.begin(), whole.begin() + static_cast<long>(length));
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(Path(), torn));
        UploadIntent back;
        std::string error;
        ASSERT_EQ(Read(back, &error), IntentStatus::kDamaged) << "length " << length;
        EXPECT_NE(error.find(Path()), std::string::npos) << error;
    }
}

TEST_F(UploadIntentTest, EveryFlippedBitIsReportedDamaged) {
    const std::vector<std::uint8_t> whole = conduit::EncodeUploadIntent(Sample(0x100, 5));
    // Flips each of the size times eight bits in turn. Decoding must reject every one, so no byte
    // of the encoding escapes validation.
    for (std::size_t at = 0; at < whole.size() * 8; ++at) {
        std::vector<std::uint8_t> damaged = whole;
        damaged[at / 8] ^= static_cast<std::uint8_t>(1u << (at % 8));
        UploadIntent back;
        ASSERT_FALSE(conduit::DecodeUploadIntent(damaged, back, nullptr)) << "bit " << at;
    }
}

// A single extra zero byte after a whole intent is damage, not ignored. A QIF text file lying
// where the intent belongs is damage reported against the signature.
TEST_F(UploadIntentTest, TrailingBytesAndForeignFilesAreDamaged) {
    std::vector<std::uint8_t> longer = conduit::EncodeUploadIntent(Sample());
    longer.push_back(0);
    ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(Path(), longer));
    UploadIntent back;
    EXPECT_EQ(Read(back), IntentStatus::kDamaged);

    const std::string text = "!Type:Bank\nD12/01/26\n^\n";
    ASSERT_TRUE(
        hhs::FaultyFileSystem::WriteImage(Path(), std::vector<std::uint8_t>(text.begin(), text.end())));
    std::string error;
    EXPECT_EQ(Read(back, &error), IntentStatus::kDamaged);
    EXPECT_NE(error.find("signature"), std::string::npos) << error;
}

// A failed read or a failed open must give kUnreadable. kNone would let a failing disk pass for
// "nothing pending".
TEST_F(UploadIntentTest, ReadFailureIsUnreadableNotNone) {
    ASSERT_TRUE(conduit::WriteUploadIntent(Path(), Sample(), nullptr));
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use(faulty);
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRead, 1).OnlyPaths(".intent"));
    UploadIntent back;
    std::string error;
    EXPECT_EQ(Read(back, &error), IntentStatus::kUnreadable);
    EXPECT_FALSE(error.empty());

    faulty.DisarmAll();
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kOpen, 1).OnlyPaths(".intent"));
    EXPECT_EQ(Read(back, &error), IntentStatus::kUnreadable);
}

TEST_F(UploadIntentTest, ClearThatCannotRemoveReportsIt) {
    // The conduit name "in-the-way/sub" puts the intent path inside the sub folder. A non-empty
    // folder is created at that path, so removing it fails and must be reported as "cannot
    // remove".
    const std::string folder = folder_.Sub("in-the-way");
    const std::string path = conduit::UploadIntentPath(folder_.path(), "in-the-way/sub");
    std::filesystem::create_directories(path);  // a folder where the file should be
    std::filesystem::create_directories(path + "/keeps-it-busy");
    std::string error;
    EXPECT_FALSE(conduit::ClearUploadIntent(path, &error));
    EXPECT_NE(error.find("cannot remove"), std::string::npos) << error;
}

struct WriteFaultCase {
    std::string what;
    hhs::Fault fault;
    // Says which intent must read back after the failed write.
    bool oldIntentStays;  // false: the new one is in place, only its durability is in doubt
};

class IntentWriteFault : public UploadIntentTest, public ::testing::WithParamInterface<WriteFaultCase> {};

// Writes a first intent, then arms one fault for the second write. The write must fail after
// hitting that fault exactly once, naming the path. Afterwards the file must read whole: the old
// intent when the fault comes before the rename, the new one otherwise. No temporary file may
// remain in either case.
TEST_P(IntentWriteFault, FailsCleanlyAndLeavesAWholeIntent) {
    ASSERT_TRUE(conduit::WriteUploadIntent(Path(), Sample(1), nullptr));
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(GetParam().fault);
        std::string error;
        EXPECT_FALSE(conduit::WriteUploadIntent(Path(), Sample(900, 2), &error));
        EXPECT_EQ(faulty.FaultsHit(), 1u);
        EXPECT_NE(error.find(Path()), std::string::npos) << error;
    }
    UploadIntent back;
    ASSERT_EQ(Read(back), IntentStatus::kFound);
    EXPECT_EQ(back, GetParam().oldIntentStays ? Sample(1) : Sample(900, 2));
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"PMConduit.intent"}) << "no temporary file is left";
}

// The expectations fix the order of the steps: create the temporary file, write, flush it, rename,
// flush the folder. The second flush is the folder's, after the rename, which is why only that
// case leaves the new intent. ShortenNth(kWrite, 1, 0) makes the first write report that it stored
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntentWriteFault,
    ::testing::Values(
        WriteFaultCase{"temporary file cannot be created", hhs::Fault::FailNth(hhs::FaultOp::kOpen, 1), true},
        WriteFaultCase{"write fails", hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1), true},
        WriteFaultCase{"write stores nothing", hhs::Fault::ShortenNth(hhs::FaultOp::kWrite, 1, 0), true},
        WriteFaultCase{"flush of the file fails", hhs::Fault::FailNth(hhs::FaultOp::kFlush, 1), true},
        WriteFaultCase{"rename fails", hhs::Fault::FailNth(hhs::FaultOp::kRename, 1), true},
        WriteFaultCase{"flush of the folder fails", hhs::Fault::FailNth(hhs::FaultOp::kFlush, 2), false}),
    testsupport::NameFromField<&WriteFaultCase::what>());

// A crash after any prefix of the write's file operations leaves the old or the new intent whole,
// never a damaged file.
TEST_F(UploadIntentTest, CrashAtAnyPointOfAWriteLeavesTheOldOrTheNewIntent) {
    // Keeps the file image before the second write, then records every file operation of that
    // write. For each cut, from none applied to all applied, it rebuilds the image the intent file
    // would have at that cut into a probe file. Each probe must read as found and equal one of the
    // two samples.
    ASSERT_TRUE(conduit::WriteUploadIntent(Path(), Sample(1), nullptr));
    const std::vector<std::uint8_t> before = hhs::FaultyFileSystem::ReadImage(Path());
    hhs::FaultyFileSystem faulty;
    {
        hhs::ScopedFileSystem use(faulty);
        ASSERT_TRUE(conduit::WriteUploadIntent(Path(), Sample(900, 2), nullptr));
    }
    // The probe lies beside the intent in the same folder. ReadUploadIntent takes any path, so the
    // fixture's own file stays untouched between cuts.
    const std::string probe = folder_.path() + "/probe.intent";
    for (std::size_t cut = 0; cut <= faulty.LogSize(); ++cut) {
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(probe, faulty.ImageAtCut(Path(), before, cut)));
        UploadIntent back;
        ASSERT_EQ(conduit::ReadUploadIntent(probe, back, nullptr), IntentStatus::kFound) << "cut " << cut;
        EXPECT_TRUE(back == Sample(1) || back == Sample(900, 2)) << "cut " << cut;
    }
}

}  // namespace
