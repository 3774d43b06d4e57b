// Stored objects through the test record class: store, reopen and compare; records assembled by
// hand byte for byte; seeks; damaged records; references; the image never changed by an unpack.
#include "db_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db_data_file.h"
#include "db_test_support.h"
#include "indexfile.h"

namespace {

using dbtest::Catch;
using dbtest::CDbTestRecord;
using dbtest::FileError;
using dbtest::IndexError;
using dbtest::Raised;

// The descriptor bytes 0, 1, 2 and 5 of the test record's image, written out from its table.
const std::vector<std::vector<std::int8_t>> kImageBytes = {
    {'S', 'N', 'N', 0}, {'S', 'N', 'N', 0}, {'B', 'N', 'N', 0}, {'D', 'N', 'N', 0}, {'L', 'N', 'N', 0},
    {'H', 'N', 'N', 0}, {'B', 'N', 'N', 0}, {'L', 'N', 'N', 0}, {'S', 0, 'D', 50}};

// A typed record written by hand: fields appended in order, checksums filled in by Finish.
class RecordBytes {
public:
    // Starts the record with the layout checksum as two bytes, low byte first. Two zero bytes hold
    // the place of the body checksum, followed by the record type. By default the layout checksum
    // is computed by hand from kImageBytes, so passing another value imitates a record written
    // under a different image.
    explicit RecordBytes(std::uint16_t layoutChecksum = dbtest::LayoutChecksumByHand(kImageBytes)) {
        bytes_ = {static_cast<std::uint8_t>(layoutChecksum), static_cast<std::uint8_t>(layoutChecksum >> 8),
                  0, 0, CDbTestRecord::kRecordType};
    }
    // Writes the field number as two little-endian bytes, then the value bytes exactly as given.
    // Any width prefix a field needs must be part of value.
    RecordBytes& Field(std::uint16_t number, std::vector<std::uint8_t> value) {
        bytes_.push_back(static_cast<std::uint8_t>(number));
        bytes_.push_back(static_cast<std::uint8_t>(number >> 8));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        return *this;
    }
    // Text fields are stored with their terminating zero byte, so "abc" takes four value bytes.
    RecordBytes& Text(std::uint16_t number, const std::string& text) {
        std::vector<std::uint8_t> value(text.begin(), text.end());
        value.push_back(0);
        return Field(number, value);
    }
    // Works on a copy, so the builder can be finished again. The 0xFF 0xFF end marker is appended
    // first. The body checksum is then computed over the whole record, with bytes 2 and 3 still
    // zero, and written into those two bytes low byte first.
    std::vector<std::uint8_t> Finish() {
        std::vector<std::uint8_t> out = bytes_;
        out.push_back(0xFF);
        out.push_back(0xFF);
        const std::uint16_t body = dbtest::BodyChecksumByHand(out);
        out[2] = static_cast<std::uint8_t>(body);
        out[3] = static_cast<std::uint8_t>(body >> 8);
        return out;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Every test starts on a newly created file. Reopen closes it and opens it again, with flags 0 for
// an existing file, so later reads come from disk rather than from objects in memory.
class ObjectTest : public testing::Test {
protected:
    void SetUp() override { Reopen(DB_OPEN_CREATE); }
    void TearDown() override {
        CloseFile();
        EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0);
    }
    void Reopen(unsigned flags = 0) {
        CloseFile();
        file = std::make_unique<CDbDataFile>();
        ASSERT_EQ(Catch([&] { file->Open(nullptr, path.c_str(), flags); }), Raised{});
    }
    void CloseFile() {
        if (file) file->Close();
        file.reset();
    }
    // Seeks a new record to id and checks that the exception raised matches expected, which
    // defaults to none. The record is returned even after a failed seek, so tests can check what
    // it was left holding.
    std::unique_ptr<CDbTestRecord> Load(std::uint32_t id, Raised expected = {}) {
        auto record = std::make_unique<CDbTestRecord>(file.get());
        EXPECT_EQ(Catch([&] { record->Seek(id); }), expected);
        return record;
    }

    dbtest::TempDir dir;
    std::string path = dir.File("objects.tbx");
    std::unique_ptr<CDbDataFile> file;
};

// Values to store, plus the texts expected back.
struct RoundTripCase {
    const char* name;
    std::string nameText, noteText, labelText;
    DbPackedDate date;
    double amount;
    LONG count;
    short level;
    BYTE kind;
    // What reads back for the texts (cut to width - 1 characters).
    std::string nameBack, noteBack, labelBack;
};

class ObjectRoundTripTest : public ObjectTest, public testing::WithParamInterface<RoundTripCase> {};

// The record is stored in an inner scope, so it is destroyed before the file is reopened and read
// back from disk.
TEST_P(ObjectRoundTripTest, StoredRecordReadsBackAfterReopen) {
    const RoundTripCase& c = GetParam();
    LONG id = 0;
    {
        CDbTestRecord record(file.get());
        record.name = c.nameText.c_str();
        record.note = c.noteText.c_str();
        record.label = c.labelText.c_str();
        record.date.Set(c.date);
        record.amount.SetValue(c.amount);
        record.count = c.count;
        record.level = c.level;
        record.kind = c.kind;
        ASSERT_EQ(Catch([&] { id = record.Store(); }), Raised{});
        EXPECT_GT(id, 0);
        EXPECT_EQ(record.GetRecordId(), id);
        // The member keeps its whole text; only the stored record is cut.
        EXPECT_EQ(record.name.str(), c.nameText);
    }
    Reopen();
    auto back = Load(static_cast<std::uint32_t>(id));
    EXPECT_EQ(back->GetRecordId(), id);
    EXPECT_EQ(back->name.str(), c.nameBack);
    EXPECT_EQ(back->note.str(), c.noteBack);
    EXPECT_EQ(back->label.str(), c.labelBack);
    // The packed date is compared byte by byte, all four bytes.
    EXPECT_EQ(std::memcmp(back->date.Slot(), &c.date, 4), 0);
    EXPECT_EQ(back->amount.GetValue(), c.amount);
    EXPECT_EQ(back->count, c.count);
    EXPECT_EQ(back->level, c.level);
    EXPECT_EQ(back->kind, c.kind);
    // The partner was never set, so its stored id reads back as 0.
    EXPECT_EQ(back->partner.GetStoredId(), 0);
}

// The cases show texts cut to 31, 99 and 15 characters for name, note and label. Texts already at
// those lengths come back whole, while 40, 150 and 16 characters are cut down to them.
INSTANTIATE_TEST_SUITE_P(Cases, ObjectRoundTripTest,
                         testing::Values(RoundTripCase{"AllSet",
                                                       "Dinner",
                                                       "with the client",
                                                       "L1",
                                                       {15, 3, 105},
                                                       -1234.56,
                                                       -7,
                                                       -300,
                                                       255,
                                                       "Dinner",
                                                       "with the client",
                                                       "L1"},
                                         RoundTripCase{
                                             "AllEmpty", "", "", "", {0, 0, 0}, 0.0, 0, 0, 0, "", "", ""},
                                         RoundTripCase{"TextsOverTheirWidth",
                                                       std::string(40, 'n'),
                                                       std::string(150, 'm'),
                                                       std::string(16, 'l'),
                                                       {1, 1, 0},
                                                       99999999.99,
                                                       2147483647,
                                                       32767,
                                                       1,
                                                       std::string(31, 'n'),
                                                       std::string(99, 'm'),
                                                       std::string(15, 'l')},
                                         RoundTripCase{"TextsExactlyFilling",
                                                       std::string(31, 'a'),
                                                       std::string(99, 'b'),
                                                       std::string(15, 'c'),
                                                       {31, 12, 65535},
                                                       0.01,
                                                       1,
                                                       1,
                                                       1,
                                                       std::string(31, 'a'),
                                                       std::string(99, 'b'),
                                                       std::string(15, 'c')}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Only name and count are set. The expected bytes follow the image order: name is field 0, date
// field 2, count field 4, kind field 6 and label field 8. Note, amount, level and partner are zero
// and are left out. Date and kind are 'B' fields, so each carries a two-byte width (4 and 1) ahead
// of its zero value.
TEST_F(ObjectTest, StoredBytesMatchARecordAssembledByHand) {
    CDbTestRecord record(file.get());
    record.name = "abc";
    record.count = 7;
    const LONG id = record.Store();
    CloseFile();
    // Zero 'N' fields are left out; 'B' fields always carry their width; the keyed text is always
    // written, even empty.
    const std::vector<std::uint8_t> expected = RecordBytes()
                                                   .Text(0, "abc")
                                                   .Field(2, {4, 0, 0, 0, 0, 0})
                                                   .Field(4, {7, 0, 0, 0})
                                                   .Field(6, {1, 0, 0})
                                                   .Text(8, "")
                                                   .Finish();
    EXPECT_EQ(dbtest::GetRawRecord(path, CDbTestRecord::kKeyNumber, static_cast<std::uint32_t>(id)),
              expected);
}

// Field 1, the note, is absent, so it loads as empty. 0xFFFFFFFE in field 4 reads as -2, and
// 0x012C in field 5 reads as 300. Field 6 carries width 1 and the value 9. Field 7 gives a partner
// id of 3.
TEST_F(ObjectTest, RecordAssembledByHandLoadsIntoTheMembers) {
    CloseFile();
    double amount = 12.5;
    std::vector<std::uint8_t> amountBytes(8);
    std::memcpy(amountBytes.data(), &amount, 8);  // little-endian machine and file
    const std::vector<std::uint8_t> bytes = RecordBytes()
                                                .Text(0, "Lunch")
                                                .Field(2, {4, 0, 15, 3, 105, 0})
                                                .Field(3, amountBytes)
                                                .Field(4, {0xFE, 0xFF, 0xFF, 0xFF})
                                                .Field(5, {0x2C, 0x01})
                                                .Field(6, {1, 0, 9})
                                                .Field(7, {3, 0, 0, 0})
                                                .Text(8, "x")
                                                .Finish();
    ASSERT_TRUE(dbtest::AddRawRecord(path, CDbTestRecord::kKeyNumber, 5, bytes));
    Reopen();
    auto record = Load(5);
    EXPECT_EQ(record->GetRecordId(), 5);
    EXPECT_STREQ(record->name, "Lunch");
    EXPECT_STREQ(record->note, "");
    EXPECT_EQ(record->date.Get().day, 15);
    EXPECT_EQ(record->date.Get().month, 3);
    EXPECT_EQ(record->date.Get().year, 105);
    EXPECT_EQ(record->amount.GetValue(), 12.5);
    EXPECT_EQ(record->count, -2);
    EXPECT_EQ(record->level, 300);
    EXPECT_EQ(record->kind, 9);
    EXPECT_EQ(record->partner.GetStoredId(), 3);
    EXPECT_EQ(record->partner.GetObject(), nullptr);  // an id until ResolveRefs finds the object
    EXPECT_STREQ(record->label, "x");
}

struct DamagedCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int status;
};

class DamagedRecordTest : public ObjectTest, public testing::WithParamInterface<DamagedCase> {};

// A preset name checks that a refused record clears the members rather than leaving old values.
// The damaged record is the only one stored, so seeking first reaches it and fails the same way.
TEST_P(DamagedRecordTest, IsRefusedAndNeverLoadedAsBlankValues) {
    CloseFile();
    ASSERT_TRUE(dbtest::AddRawRecord(path, CDbTestRecord::kKeyNumber, 2, GetParam().bytes));
    Reopen();
    CDbTestRecord record(file.get());
    record.name = "left over";
    EXPECT_EQ(Catch([&] { record.Seek(2); }), IndexError(GetParam().status));
    // The cleared id means a later Update finds nothing to overwrite.
    EXPECT_EQ(record.GetRecordId(), 0);  // so no Update can write it over the stored record
    EXPECT_STREQ(record.name, "");
    CDbTestRecord first(file.get());
    EXPECT_EQ(Catch([&] { first.Seek(IDX_SEEK_FIRST); }), IndexError(GetParam().status));
}

// Overwrites one byte after Finish, so the stored body checksum no longer matches. Byte 7 is the
// first text byte: five header bytes and a two-byte field number come before it.
std::vector<std::uint8_t> WithBodyByte(std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// Each case has checksums that are correct for its own bytes, so the error must come from the
// content. Field 4 placed before field 2, or a field 9 past the image's last field 8, are both
// reported as layout checksum errors.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRecordTest,
    testing::Values(
        DamagedCase{"BodyChecksum", WithBodyByte(RecordBytes().Text(0, "abc").Finish(), 7, 'X'),
                    IDX_ERR_BODY_CHECKSUM},
        // Written under another image (a different duplicates byte): the layout checksum differs.
        DamagedCase{"LayoutChecksum", RecordBytes(0x1234).Text(0, "abc").Finish(), IDX_ERR_LAYOUT_CHECKSUM},
        DamagedCase{"FieldOrder", RecordBytes().Field(4, {1, 0, 0, 0}).Field(2, {4, 0, 1, 1, 0, 0}).Finish(),
                    IDX_ERR_LAYOUT_CHECKSUM},
        DamagedCase{"FieldBeyondTheImage", RecordBytes().Field(9, {1, 0, 0, 0}).Finish(),
                    IDX_ERR_LAYOUT_CHECKSUM}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// The stored date has width 2, holding only day 15 and month 3, so the year loads as 0. The shared
// image keeps width 4 for field 2. An Update writes the full four-byte date.
TEST_F(ObjectTest, ShorterStoredBytesNeverChangeTheSharedImage) {
    CloseFile();
    ASSERT_TRUE(dbtest::AddRawRecord(path, CDbTestRecord::kKeyNumber, 1,
                                     RecordBytes().Field(2, {2, 0, 15, 3}).Finish()));
    Reopen();
    auto record = Load(1);
    EXPECT_EQ(record->date.Get().day, 15);
    EXPECT_EQ(record->date.Get().year, 0);
    EXPECT_EQ(CDbTestRecord::StaticImage()[2].width, 4);
    record->date.Set(DbPackedDate{1, 2, 103});
    ASSERT_EQ(Catch([&] { record->Update(); }), Raised{});
    CloseFile();
    // The rewrite stores the whole 4-byte date again.
    std::vector<std::uint8_t> stored = dbtest::GetRawRecord(path, CDbTestRecord::kKeyNumber, 1);
    EXPECT_EQ(stored, RecordBytes().Field(2, {4, 0, 1, 2, 103, 0}).Field(6, {1, 0, 0}).Text(8, "").Finish());
}

// Ids come out consecutive. Seeking next past the last record returns 0 and clears the record.
// Seeking last and then previous walks back.
TEST_F(ObjectTest, SeeksWalkInRecordIdOrder) {
    CDbTestRecord probe(file.get());
    EXPECT_EQ(probe.Seek(IDX_SEEK_FIRST), 0);  // no records yet
    std::vector<LONG> ids;
    for (const char* name : {"one", "two", "three"}) {
        CDbTestRecord record(file.get());
        record.name = name;
        ids.push_back(record.Store());
    }
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[2], ids[1] + 1);

    CDbTestRecord walker(file.get());
    EXPECT_EQ(walker.Seek(IDX_SEEK_FIRST), ids[0]);
    EXPECT_STREQ(walker.name, "one");
    EXPECT_EQ(walker.Seek(IDX_SEEK_NEXT), ids[1]);
    // In this walk, a step right after seeking next returns the same id, ids[1].
    EXPECT_EQ(walker.Seek(IDX_SEEK_STEP), ids[1]);
    EXPECT_STREQ(walker.name, "two");
    EXPECT_EQ(walker.Seek(IDX_SEEK_NEXT), ids[2]);
    EXPECT_EQ(walker.Seek(IDX_SEEK_NEXT), 0);
    EXPECT_EQ(walker.GetRecordId(), 0);
    EXPECT_STREQ(walker.name, "");  // cleared
    EXPECT_EQ(walker.Seek(IDX_SEEK_LAST), ids[2]);
    EXPECT_EQ(walker.Seek(IDX_SEEK_PREV), ids[1]);
    EXPECT_STREQ(walker.name, "two");

    // An id above every stored one finds nothing; a missing id below the largest stops on a
    // greater one, which is refused.
    EXPECT_EQ(walker.Seek(static_cast<std::uint32_t>(ids[2] + 10)), 0);
    // Deleting the middle record makes a seek to its id refused with IDX_FOUND_OTHER_POSITION,
    // since the next record stored has a greater id.
    CDbTestRecord gone(file.get());
    ASSERT_EQ(gone.Seek(static_cast<std::uint32_t>(ids[1])), ids[1]);
    gone.Delete();
    EXPECT_EQ(Catch([&] { walker.Seek(static_cast<std::uint32_t>(ids[1])); }),
              IndexError(IDX_FOUND_OTHER_POSITION));
}

// Delete zeroes the id but keeps the members. Storing again gets a greater id, not the freed one,
// and loading the old id is refused and leaves the id at 0.
TEST_F(ObjectTest, DeleteKeepsTheMembersAndAStoreGivesANewId) {
    CDbTestRecord record(file.get());
    record.name = "again";
    const LONG first = record.Store();
    record.Delete();
    EXPECT_EQ(record.GetRecordId(), 0);
    EXPECT_STREQ(record.name, "again");
    const LONG second = record.Store();
    EXPECT_GT(second, first);
    EXPECT_EQ(Load(static_cast<std::uint32_t>(first), IndexError(IDX_FOUND_OTHER_POSITION))->GetRecordId(),
              0);
    EXPECT_STREQ(Load(static_cast<std::uint32_t>(second))->name, "again");
}

// Update and Delete on a record with no id raise a file exception with IDX_ERR_NOT_FOUND. Validate
// raises DB_ERR_INVALID_RECORD until SetValid(1) is called.
TEST_F(ObjectTest, ChangingARecordThatIsNotStoredIsAFileException) {
    CDbTestRecord record(file.get());
    EXPECT_EQ(Catch([&] { record.Update(); }), FileError(IDX_ERR_NOT_FOUND));
    EXPECT_EQ(Catch([&] { record.Delete(); }), FileError(IDX_ERR_NOT_FOUND));
    EXPECT_EQ(Catch([&] { record.Validate(); }), IndexError(DB_ERR_INVALID_RECORD));
    record.SetValid(1);
    EXPECT_EQ(Catch([&] { record.Validate(); }), Raised{});
}

// A reference is stored as the referenced object's record id, which is 0 while the target is
// unstored. Once the target is stored and the holder updated, its id is written. Clearing the
// reference writes 0 again.
TEST_F(ObjectTest, ReferencesAreStoredAsIdsAndEmptyOnesAsZero) {
    CDbTestRecord target(file.get());
    CDbTestRecord holder(file.get());
    // A referenced object that is not stored yet is written as id 0.
    holder.SetPartner(&target);
    const LONG holderId = holder.Store();
    EXPECT_EQ(holder.partner.GetObject(), &target);  // the pointer never left its slot
    EXPECT_EQ(Load(static_cast<std::uint32_t>(holderId))->partner.GetStoredId(), 0);

    const LONG targetId = target.Store();
    holder.Update();
    EXPECT_EQ(Load(static_cast<std::uint32_t>(holderId))->partner.GetStoredId(), targetId);

    holder.SetPartner(nullptr);
    holder.Update();
    EXPECT_EQ(Load(static_cast<std::uint32_t>(holderId))->partner.GetStoredId(), 0);
    // With FALSE, Get raises a user error on an empty reference. With TRUE it returns null.
    EXPECT_EQ(Catch([&] { holder.partner.Get(FALSE); }), dbtest::UserError());
    EXPECT_EQ(holder.partner.Get(TRUE), nullptr);
}

// On the first Store the holder has no id yet, so its self-reference is written as 0. The Update
// that follows writes the holder's own id.
TEST_F(ObjectTest, UnresolvedReferenceIsWrittenBackUnchanged) {
    CDbTestRecord holder(file.get());
    holder.SetPartner(&holder);  // refers to itself once stored
    const LONG id = holder.Store();
    holder.Update();
    auto loaded = Load(static_cast<std::uint32_t>(id));
    ASSERT_EQ(loaded->partner.GetStoredId(), id);
    // Nothing resolved it: the id stays in its slot and is stored again as it was.
    loaded->note = "changed";
    loaded->Update();
    auto again = Load(static_cast<std::uint32_t>(id));
    EXPECT_EQ(again->partner.GetStoredId(), id);
    EXPECT_STREQ(again->note, "changed");
}

// With key 0, Compare orders by record id. a was stored first, so it has the smaller id and
// compares as -1 against b. The test record reports CDbObject as its runtime class name.
TEST_F(ObjectTest, BaseCompareOrdersByRecordId) {
    CDbTestRecord a(file.get());
    CDbTestRecord b(file.get());
    a.Store();
    b.Store();
    EXPECT_EQ(a.Compare(&b, 0), -1);
    EXPECT_EQ(b.Compare(&a, 0), 1);
    EXPECT_EQ(a.Compare(&a, 0), 0);
    EXPECT_STREQ(a.GetRuntimeClass()->m_lpszClassName, "CDbObject");
}

}  // namespace
