// Fixed-layout records in and out, one table per family. Every text field of the record given in
// is filled to its last byte with a letter of its own and no terminator: a field read past its end
// would pull in the next field's letter. Records given out sit between guard bytes that must stay
// untouched, and every text read back must end inside its field.
#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "readable_test_name.h"
#include "tbxdb2_fixture.h"

namespace tbxtest {
namespace {

// Fill byte for the guards. A field the library leaves unwritten also keeps this value, which the
// envelope date check relies on.
constexpr unsigned char kGuard = 0xA5;

// A caller's output record with guard bytes on both sides.
template <class Record>
struct Guarded {
    // Fills the whole struct, record included, so every byte the library does not write still
    // reads as the guard byte.
    Guarded() { std::memset(this, kGuard, sizeof *this); }
    bool GuardsIntact() const {
        for (unsigned char byte : before)
            if (byte != kGuard) return false;
        for (unsigned char byte : after)
            if (byte != kGuard) return false;
        return true;
    }
    // Sixty-four bytes on each side catch any write that runs past the record by up to that much.
    unsigned char before[64];
    Record record;
    unsigned char after[64];
};

// A text field of a record; `ownLetter` fields are filled in and must come back as that letter.
struct Field {
    const char* name;
    std::size_t offset;
    std::size_t size;
};
// Builds a Field from a member, which may be nested such as billTo.fullName; sizeof never
// evaluates the null pointer used to reach the member.
#define TBX_FIELD(Record, member)                                                         \
    Field {                                                                               \
#member, offsetof(Record, member), sizeof(static_cast <Record*>(nullptr)->member) \
    }

// Index 0 gives 'A', 2 gives 'C', and 26 wraps back to 'A'.
char LetterOf(std::size_t index) {
    return static_cast<char>('A' + index % 26);
}

// Fills every listed field of `record` to its end with its own letter.
template <class Record>
void FillFields(Record& record, const std::vector<Field>& fields) {
    // Writes no terminator: each field is full to its last byte, so a reader that runs past it
    // meets the next field's letter.
    auto* bytes = reinterpret_cast<char*>(&record);
    for (std::size_t i = 0; i < fields.size(); ++i)
        std::memset(bytes + fields[i].offset, LetterOf(i), fields[i].size);
}

// Each listed field of the record read back ends inside the field and holds only its own letter.
template <class Record>
void ExpectOwnLetters(const Record& record, const std::vector<Field>& fields) {
    const auto* bytes = reinterpret_cast<const char*>(&record);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const char* field = bytes + fields[i].offset;
        // A length equal to the field size means the library wrote no terminator inside the field.
        const std::size_t length = strnlen(field, fields[i].size);
        ASSERT_LT(length, fields[i].size) << fields[i].name << " has no terminator inside its field";
        EXPECT_GT(length, 0u) << fields[i].name << " came back empty";
        // Every byte before the terminator must be this field's own letter; any other letter means
        // text was taken from another field.
        EXPECT_EQ(std::string(field, length), std::string(length, LetterOf(i)))
            << fields[i].name << " holds text of another field";
    }
}

class RecordTest : public TbxFileTest {
protected:
    // Every test here writes into the "Trips" folder with its one envelope "Trip", using the first
    // expense type not named "Split".
    void SetUp() override {
        TbxFileTest::SetUp();
        tbx.TBXBeginExpTypeIter();
        char name[16] = {};
        std::int32_t id = 0;
        // The empty() test keeps the first match while the walk still runs on to 255 or a negative
        // result.
        for (std::int32_t type; (type = tbx.TBXGetNextExpType(name, &id)) != 255 && type >= 0;)
            if (std::string(name) != "Split" && type_.empty()) type_ = name;
        ASSERT_FALSE(type_.empty());
        ASSERT_GT(tbx.TBXAddFolder("Trips", 1), 0);
        TBXEnvelopeRecord envelope{};
        Put(envelope.name, "Trip");
        ASSERT_GT(tbx.TBXAddEnvelope("Trips", &envelope), 0);
    }

    // Adds a transaction with only a date, type and amount, and returns the id TBXAddTrans gave,
    // which is positive when the add succeeded.
    std::int32_t PlainTransaction() {
        TBXTransRecord trans{};
        Put(trans.date, "3/15'26");
        Put(trans.expenseType, type_);
        Put(trans.amount, "12.00");
        return tbx.TBXAddTrans("Trips", "Trip", &trans);
    }

    // Adds `in` (then freed) to the envelope, reopens the file and walks the envelope's first
    // transaction into `out`; the id the add gave.
    template <class In, class Out>
    std::int32_t StoreReopenAndWalk(In* in, std::int32_t (*add)(const char*, const char*, const In*),
                                    std::int32_t (*next)(Out*), Guarded<Out>& out) {
        // The caller's record is freed right after the add, so the library must have taken what it
        // needs during the call; what is read back comes from the reopened file.
        const std::int32_t id = add("Trips", "Trip", in);
        delete in;
        EXPECT_GT(id, 0);
        Reopen();
        EXPECT_EQ(tbx.TBXBeginTransIter("Trips", "Trip"), 1);
        // The envelope was empty before, so the first transaction walked must be the one just
        // added.
        EXPECT_EQ(next(&out.record), id);
        EXPECT_TRUE(out.GuardsIntact());
        return id;
    }

    std::string type_;
};

const std::vector<Field> kTransTexts = {
    TBX_FIELD(TBXTransRecord, merchant),    TBX_FIELD(TBXTransRecord, city),
    TBX_FIELD(TBXTransRecord, freeText5),   TBX_FIELD(TBXTransRecord, currency),
    TBX_FIELD(TBXTransRecord, freeText31C), TBX_FIELD(TBXTransRecord, freeText31A),
    TBX_FIELD(TBXTransRecord, freeText31B), TBX_FIELD(TBXTransRecord, freeText99),
    TBX_FIELD(TBXTransRecord, guest),       TBX_FIELD(TBXTransRecord, billTo),
};

TEST_F(RecordTest, TransactionTextsAreReadAndWrittenWithinTheirFields) {
    // The pay method is stored as "Corporate Card" and given below in lower case; the walk must
    // return the stored spelling.
    ASSERT_GT(tbx.TBXAddPayMethod("Corporate Card", 2, 0), 0);
    auto* in = new TBXTransRecord{};  // exactly the record: a read past it is caught by the sanitizer
    FillFields(*in, kTransTexts);
    Put(in->expenseType, type_);
    Put(in->payMethod, "corporate card");
    Put(in->date, "13/45'26");  // not a valid date
    // Numeric fields are filled to their end with digits and no terminator; each must come back as
    // a number text of under 21 characters.
    std::memset(in->amount, '7', sizeof in->amount);
    std::memset(in->exchangeRate, '1', sizeof in->exchangeRate);
    std::memset(in->mileageRate, '2', sizeof in->mileageRate);
    std::memset(in->extraValue, '3', sizeof in->extraValue);
    in->modifiedTime = 0x12345678;
    in->chargeKind = 3;
    Guarded<TBXTransRecord> out;
    StoreReopenAndWalk(in, tbx.TBXAddTrans, tbx.TBXGetNextTrans, out);
    // Stops here if the add, the walk or the guards already failed, since the record read back
    // would then prove nothing.
    ASSERT_FALSE(HasFailure());
    ExpectOwnLetters(out.record, kTransTexts);
    EXPECT_EQ(Text(out.record.expenseType), type_);
    EXPECT_EQ(Text(out.record.payMethod), "Corporate Card");
    for (const auto& number : {Text(out.record.amount), Text(out.record.exchangeRate),
                               Text(out.record.mileageRate), Text(out.record.extraValue)}) {
        EXPECT_LT(number.size(), 21u);
        EXPECT_EQ(number.find_first_not_of("0123456789.,-"), std::string::npos) << number;
    }
    EXPECT_EQ(out.record.modifiedTime, 0x12345678u);
    EXPECT_EQ(out.record.chargeKind, 3);
    // The envelope holds only this transaction, so the next step of the walk returns 0.
    EXPECT_EQ(tbx.TBXGetNextTrans(&out.record), 0);
}

const std::vector<Field> kTrans2Texts = {
    TBX_FIELD(TBXTransRecord2, merchant),        TBX_FIELD(TBXTransRecord2, freeText5),
    TBX_FIELD(TBXTransRecord2, currency),        TBX_FIELD(TBXTransRecord2, freeText31C),
    TBX_FIELD(TBXTransRecord2, freeText31A),     TBX_FIELD(TBXTransRecord2, freeText31B),
    TBX_FIELD(TBXTransRecord2, freeText99),      TBX_FIELD(TBXTransRecord2, guest),
    TBX_FIELD(TBXTransRecord2, billTo.fullName), TBX_FIELD(TBXTransRecord2, billTo.detailPath),
    TBX_FIELD(TBXTransRecord2, freeText25A),     TBX_FIELD(TBXTransRecord2, freeText25B),
};

TEST_F(RecordTest, ExtendedTransactionTextsAndIdentifierRoundTrip) {
    auto* in = new TBXTransRecord2{};
    FillFields(*in, kTrans2Texts);
    Put(in->expenseType, type_);
    Put(in->city, "Porto");
    Put(in->date, "3/15'26");
    Put(in->amount, "99.5");
    Put(in->extraValue, "3.5");
    in->chargeKind = 4;
    in->extraLong1 = 0x01020304;
    in->extraLong2 = 0x0A0B0C0D;
    Guarded<TBXTransRecord2> out;
    StoreReopenAndWalk(in, tbx.TBXAddTrans2, tbx.TBXGetNextTrans2, out);
    ASSERT_FALSE(HasFailure());
    ExpectOwnLetters(out.record, kTrans2Texts);
    EXPECT_EQ(Text(out.record.city), "Porto");
    // Amounts come back with two decimals, so "99.5" is walked as "99.50".
    EXPECT_EQ(Text(out.record.amount), "99.50");
    EXPECT_EQ(Text(out.record.extraValue), "3.50");
    EXPECT_EQ(out.record.chargeKind, 4);
    EXPECT_EQ(out.record.hasSeveralGuests, 0) << "the one guest of the record";
    EXPECT_EQ(out.record.guest[strnlen(out.record.guest, sizeof out.record.guest) + 1], '\0')
        << "a list of one guest ends with two zeros inside the field";
    EXPECT_EQ(out.record.extraLong1, 0x01020304u);
    EXPECT_EQ(out.record.extraLong2, 0x0A0B0C0Du);

    // The identifier text given back names the same identifier.
    TBXTransRecord2 again = out.record;
    const std::string identifier = Text(out.record.transactionId);
    ASSERT_FALSE(identifier.empty());
    const std::int32_t copy = tbx.TBXAddTrans2("Trips", "Trip", &again);
    ASSERT_GT(copy, 0);
    ASSERT_EQ(tbx.TBXBeginTransIter("Trips", "Trip"), 1);
    std::map<std::int32_t, std::string> identifiers;
    // Keyed by id, so the original and the copy each keep their own identifier.
    for (std::int32_t got; (got = tbx.TBXGetNextTrans2(&out.record)) > 0;)
        identifiers[got] = Text(out.record.transactionId);
    EXPECT_EQ(identifiers[copy], identifier);
}

const std::vector<Field> kSplitTexts = {
    TBX_FIELD(TBXSplitRecord, freeText31A), TBX_FIELD(TBXSplitRecord, freeText31B),
    TBX_FIELD(TBXSplitRecord, freeText99),  TBX_FIELD(TBXSplitRecord, guest),
    TBX_FIELD(TBXSplitRecord, billTo),
};

const std::vector<Field> kSplit2Texts = {
    TBX_FIELD(TBXSplitRecord2, freeText31A), TBX_FIELD(TBXSplitRecord2, freeText31B),
    TBX_FIELD(TBXSplitRecord2, freeText99),  TBX_FIELD(TBXSplitRecord2, guest),
    TBX_FIELD(TBXSplitRecord2, billTo),
};

TEST_F(RecordTest, SplitTextsAreReadAndWrittenWithinTheirFields) {
    const std::int32_t transaction = PlainTransaction();
    ASSERT_GT(transaction, 0);
    auto* in = new TBXSplitRecord{};
    FillFields(*in, kSplitTexts);
    Put(in->expenseType, type_);
    std::memset(in->date, '9', sizeof in->date);  // not a date
    Put(in->amount, "4.5");
    in->chargeKind = 1;
    // The plain line is added first; only the plain walk later checks its texts.
    const std::int32_t line = tbx.TBXAddSplit(transaction, in);
    delete in;
    ASSERT_GT(line, 0);

    auto* in2 = new TBXSplitRecord2{};
    FillFields(*in2, kSplit2Texts);
    // Lower-case 'g' and 'h' differ from every letter LetterOf gives, so these fields cannot pass
    // on a neighbouring field's text.
    std::memset(in2->freeText25A, 'g', sizeof in2->freeText25A);
    std::memset(in2->freeText25B, 'h', sizeof in2->freeText25B);
    Put(in2->expenseType, type_);
    Put(in2->amount, "1.25");
    in2->extraLong1 = 77;
    const std::int32_t line2 = tbx.TBXAddSplit2(transaction, in2);
    delete in2;
    ASSERT_GT(line2, 0);

    // The extended fields of a line live only while the database stays open.
    const auto extended = [&] {
        EXPECT_EQ(tbx.TBXBeginSplitIter(transaction), 1);
        Guarded<TBXSplitRecord2> out;
        for (std::int32_t got; (got = tbx.TBXGetNextSplit2(&out.record)) > 0;) {
            EXPECT_TRUE(out.GuardsIntact());
            if (got == line2) return out.record;
        }
        ADD_FAILURE() << "line not walked";
        return out.record;
    };
    const TBXSplitRecord2 open = extended();
    EXPECT_EQ(open.extraLong1, 77u);
    // The fully filled fields come back cut to 39 and 29 characters.
    EXPECT_EQ(Text(open.freeText25A), std::string(39, 'g'));
    EXPECT_EQ(Text(open.freeText25B), std::string(29, 'h'));
    Reopen();
    const TBXSplitRecord2 reopened = extended();
    // extraLong1 was given as 77 and reads 0 once the file has been reopened.
    EXPECT_EQ(reopened.extraLong1, 0u);
    EXPECT_EQ(Text(reopened.freeText25A), "");

    ASSERT_EQ(tbx.TBXBeginSplitIter(transaction), 1);
    // Counts each id the plain walk yields: each of the two lines must appear exactly once.
    std::map<std::int32_t, int> seen;
    Guarded<TBXSplitRecord> out;
    for (std::int32_t got; (got = tbx.TBXGetNextSplit(&out.record)) > 0;) {
        ++seen[got];
        EXPECT_TRUE(out.GuardsIntact());
        if (got != line) continue;
        ExpectOwnLetters(out.record, kSplitTexts);
        EXPECT_EQ(Text(out.record.amount), "4.50");
        EXPECT_EQ(out.record.chargeKind, 1);
    }
    EXPECT_EQ(seen, (std::map<std::int32_t, int>{{line, 1}, {line2, 1}}));

    ASSERT_EQ(tbx.TBXBeginSplitIter(transaction), 1);
    Guarded<TBXSplitRecord2> out2;
    for (std::int32_t got; (got = tbx.TBXGetNextSplit2(&out2.record)) > 0;) {
        EXPECT_TRUE(out2.GuardsIntact());
        if (got != line2) continue;
        ExpectOwnLetters(out2.record, kSplit2Texts);
    }
}

// Every way a transaction can go; afterwards its id names nothing, however recently it was used.
struct TransactionRemoval {
    const char* name;
    // Receives the library and the transaction's id; the removals that work through the envelope,
    // the folder or all the data ignore the id.
    std::function<void(Library&, std::int32_t transaction)> remove;
};

const TransactionRemoval kRemovals[] = {
    {"DeleteTrans", [](Library& t, std::int32_t id) { EXPECT_EQ(t.TBXDeleteTrans(id), 1); }},
    {"DeleteEnvelope",
     [](Library& t, std::int32_t) {
         // "Trips" holds only "Trip", so the first envelope walked is the one holding the
         // transaction.
         ASSERT_EQ(t.TBXBeginEnvIter("Trips"), 1);
         TBXEnvelopeRecord envelope;
         const std::int32_t link = t.TBXGetNextEnvelope(&envelope);
         EXPECT_EQ(t.TBXDeleteEnvelope(link), 1);
     }},
    {"DeleteFolder",
     [](Library& t, std::int32_t) {
         // Adding "Trips" a second time is used to get the existing folder's id for the delete.
         const std::int32_t folder = t.TBXAddFolder("Trips", 0);
         EXPECT_EQ(t.TBXDeleteFolder(folder), 1);
     }},
    {"DeleteData", [](Library& t, std::int32_t) { EXPECT_EQ(t.TBXDeleteData(), 1); }},
};

class RemovedTransactionTest : public RecordTest, public ::testing::WithParamInterface<TransactionRemoval> {};

TEST_P(RemovedTransactionTest, ItsIdNamesNothingAfterwards) {
    // The split add and the walk make the id both just used and just walked before the removal;
    // afterwards every call that takes the id must find nothing.
    const std::int32_t transaction = PlainTransaction();
    ASSERT_GT(transaction, 0);
    TBXSplitRecord split{};
    Put(split.expenseType, type_);
    Put(split.amount, "1.00");
    ASSERT_GT(tbx.TBXAddSplit(transaction, &split), 0);  // found by the id just added
    ASSERT_EQ(tbx.TBXBeginTransIter("Trips", "Trip"), 1);
    TBXTransRecord walked;
    ASSERT_EQ(tbx.TBXGetNextTrans(&walked), transaction);  // and the one just walked
    GetParam().remove(tbx, transaction);
    EXPECT_EQ(tbx.TBXAddSplit(transaction, &split), 0);
    EXPECT_EQ(tbx.TBXBeginSplitIter(transaction), 0);
    // The guest-list add must return -2 for this id, while the other calls return 0.
    EXPECT_EQ(tbx.TBXAddMultiGuests(transaction, 0, "Ann\t\t\0"), -2);
    char guests[64];
    EXPECT_EQ(tbx.TBXGetMultiGuests(transaction, 0, guests, sizeof guests), 0);
    // The transaction count must be 0 once the removal is done.
    EXPECT_EQ(tbx.TBXGetNumTxn(), 0);
    Reopen();
}

INSTANTIATE_TEST_SUITE_P(Removals, RemovedTransactionTest, ::testing::ValuesIn(kRemovals),
                         [](const ::testing::TestParamInfo<TransactionRemoval>& info) {
                             return std::string(info.param.name);
                         });

const std::vector<Field> kEnvelopeTexts = {
    TBX_FIELD(TBXEnvelopeRecord, name),
    TBX_FIELD(TBXEnvelopeRecord, text3a2),
    TBX_FIELD(TBXEnvelopeRecord, text387),
};

TEST_F(RecordTest, EnvelopeTextsAreReadAndWrittenWithinTheirFields) {
    auto* in = new TBXEnvelopeRecord{};
    FillFields(*in, kEnvelopeTexts);
    std::memset(in->firstDate, 'x', sizeof in->firstDate);  // not a date
    Put(in->secondDate, "4/1'26");
    in->flag38d = 1;
    // The first date is filled with 'x' and no terminator; the walk must leave the caller's copy
    // of it untouched.
    const std::int32_t id = tbx.TBXAddEnvelope("Trips", in);
    delete in;
    ASSERT_GT(id, 0);
    Reopen();

    ASSERT_EQ(tbx.TBXBeginEnvIter("Trips"), 1);
    bool found = false;
    Guarded<TBXEnvelopeRecord> out;
    for (std::int32_t got; (got = tbx.TBXGetNextEnvelope(&out.record)) > 0;) {
        EXPECT_TRUE(out.GuardsIntact());
        if (got != id) continue;
        found = true;
        ExpectOwnLetters(out.record, kEnvelopeTexts);
        // Month and day come back padded to two digits, so "4/1'26" is walked as "04/01'26".
        EXPECT_EQ(Text(out.record.secondDate), "04/01'26");
        for (unsigned char byte : out.record.firstDate)
            ASSERT_EQ(byte, kGuard) << "no valid date: the caller's field stays as it was";
        EXPECT_EQ(out.record.flag38d, 1);
    }
    EXPECT_TRUE(found);
}

const std::vector<Field> kEnvelope2Texts = {
    TBX_FIELD(TBXEnvelopeRecord2, text3a2),         TBX_FIELD(TBXEnvelopeRecord2, text387),
    TBX_FIELD(TBXEnvelopeRecord2, billTo.fullName), TBX_FIELD(TBXEnvelopeRecord2, billTo.detailPath),
    TBX_FIELD(TBXEnvelopeRecord2, text38f),
};

TEST_F(RecordTest, ExtendedEnvelopeWithoutAllocationsAndWithFullTexts) {
    auto* in = new TBXEnvelopeRecord2{};
    FillFields(*in, kEnvelope2Texts);
    Put(in->name, "Summer");
    // Gives the record no allocations: a null list with a count of 0.
    TBXSetEnvelopeAllocations(in, nullptr, 0);
    const std::int32_t id = tbx.TBXAddEnvelope2("Trips", "Summer", in);
    delete in;
    ASSERT_GT(id, 0);
    Reopen();

    ASSERT_EQ(tbx.TBXBeginEnvIter("Trips"), 1);
    Guarded<TBXEnvelopeRecord2> out;
    bool found = false;
    for (std::int32_t got; (got = tbx.TBXGetNextEnvelope2(&out.record)) > 0;) {
        EXPECT_TRUE(out.GuardsIntact());
        if (got != id) continue;
        found = true;
        EXPECT_EQ(Text(out.record.name), "Summer");
        EXPECT_EQ(out.record.allocationCount, 0);
        EXPECT_EQ(TBXEnvelopeAllocations(&out.record), nullptr);
        const std::string name = Text(out.record.billTo.fullName);
        // billTo.fullName is third in kEnvelope2Texts, so its letter is LetterOf(2), which is 'C'.
        EXPECT_EQ(name, std::string(31, LetterOf(2))) << "the bill-to name comes back cut to 31 characters";
        const std::string path = Text(out.record.billTo.detailPath);
        EXPECT_LT(path.size(), sizeof out.record.billTo.detailPath);
        // detailPath is fourth in the list, so it must hold only 'D', the letter of LetterOf(3),
        // and end inside its field.
        EXPECT_EQ(path.find_first_not_of(LetterOf(3)), std::string::npos) << path;
        // text3a2 is first in the list and must come back as 60 'A' characters.
        EXPECT_EQ(Text(out.record.text3a2), std::string(60, LetterOf(0)));
    }
    EXPECT_TRUE(found);
}

// Starts an envelope walk and a transaction walk, then modifies both envelopes by name. The
// envelope walk must still give each name once, and the transaction walk must give its second and
// last transaction.
TEST_F(RecordTest, WalksGoOnWhenTheEnvelopeTheyStandOnIsModified) {
    TBXEnvelopeRecord second{};
    Put(second.name, "Zulu");
    ASSERT_GT(tbx.TBXAddEnvelope("Trips", &second), 0);
    ASSERT_GT(PlainTransaction(), 0);
    ASSERT_GT(PlainTransaction(), 0);

    ASSERT_EQ(tbx.TBXBeginEnvIter("Trips"), 1);
    ASSERT_EQ(tbx.TBXBeginTransIter("Trips", "Trip"), 1);
    TBXEnvelopeRecord walked{};
    std::vector<std::string> names;
    ASSERT_GT(tbx.TBXGetNextEnvelope(&walked), 0);
    names.push_back(Text(walked.name));
    TBXTransRecord trans{};
    ASSERT_GT(tbx.TBXGetNextTrans(&trans), 0);

    for (const char* name : {"Trip", "Zulu"}) {
        TBXEnvelopeRecord change{};
        Put(change.name, name);
        Put(change.firstDate, "1/2'20");
        Put(change.text3a2, "changed");
        ASSERT_GT(tbx.TBXModifyEnvelope("Trips", &change), 0);
    }
    // The size cap ends a walk that would otherwise repeat envelopes without end.
    for (std::int32_t id; (id = tbx.TBXGetNextEnvelope(&walked)) > 0 && names.size() < 10;)
        names.push_back(Text(walked.name));
    // Sorted, so only which names came back is checked and not their order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Trip", "Zulu"}));
    EXPECT_GT(tbx.TBXGetNextTrans(&trans), 0) << "the second transaction";
    EXPECT_EQ(tbx.TBXGetNextTrans(&trans), 0);
}

TEST_F(RecordTest, BillToTextsAreReadAndWrittenWithinTheirFields) {
    auto* in = new TBXBillToRecord{};
    // Both fields are filled with no terminator; the read-back below must come back terminated
    // within each field.
    std::memset(in->fullName, 'N', sizeof in->fullName);
    std::memset(in->detailPath, 'P', sizeof in->detailPath);
    const std::int32_t id = tbx.TBXAddBillTo2(in);
    delete in;
    ASSERT_GT(id, 0);
    Reopen();

    tbx.TBXBeginBillToIter();
    Guarded<TBXBillToRecord> out;
    bool found = false;
    for (std::int32_t got; (got = tbx.TBXGetNextBillTo2(&out.record)) > 0;) {
        EXPECT_TRUE(out.GuardsIntact());
        if (got != id) continue;
        found = true;
        const std::string name = Text(out.record.fullName), path = Text(out.record.detailPath);
        EXPECT_LT(name.size(), sizeof out.record.fullName);
        EXPECT_LT(path.size(), sizeof out.record.detailPath);
        EXPECT_EQ(name.find_first_not_of('N'), std::string::npos);
        EXPECT_EQ(path.find_first_not_of('P'), std::string::npos);
    }
    EXPECT_TRUE(found);

    tbx.TBXBeginBillToIter();
    // A 32-byte name buffer between guards: the plain walk must end each name inside those 32
    // bytes and write nothing after them.
    struct {
        unsigned char before[16];
        char name[32];
        unsigned char after[16];
    } shortName;
    std::memset(&shortName, kGuard, sizeof shortName);
    for (std::int32_t got; (got = tbx.TBXGetNextBillTo(shortName.name)) > 0;) {
        EXPECT_LT(strnlen(shortName.name, sizeof shortName.name), sizeof shortName.name);
        for (unsigned char byte : shortName.after) ASSERT_EQ(byte, kGuard);
    }
}

// A date text given with a transaction and with its line, and the text the walks give back, both
// before and after a reopen: only a stored date comes back as a date, the empty date as no text.
struct DateCase {
    const char* what;
    const char* given;
    const char* walked;
};

// given is the text stored with both the transaction and its line, and walked is what both walks
// must return. For example, "3/15'26" comes back padded as "03/15'26", and a day the month does
// not have comes back as empty text.
const DateCase kDates[] = {
    {"a date from 2000 on", "3/15'26", "03/15'26"},
    {"a date before 2000", "12/31/99", "12/31/99"},
    {"no date", "", ""},
    {"a text that is no date", "13/45/99", ""},
    {"a day the month does not have", "2/30/01", ""},
};

class DateTextTest : public RecordTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateTextTest, TheWalkGivesBackWhatWasStored) {
    const DateCase& c = GetParam();
    TBXTransRecord trans{};
    Put(trans.date, c.given);
    Put(trans.expenseType, type_);
    Put(trans.amount, "4.00");
    const std::int32_t id = tbx.TBXAddTrans("Trips", "Trip", &trans);
    ASSERT_GT(id, 0);
    TBXSplitRecord split{};
    Put(split.date, c.given);
    Put(split.expenseType, type_);
    Put(split.amount, "4.00");
    ASSERT_GT(tbx.TBXAddSplit(id, &split), 0);
    // Runs the same checks twice: first on the live database, then after the Reopen at the end of
    // the first pass.
    for (const char* when : {"in memory", "after a reopen"}) {
        ASSERT_EQ(tbx.TBXBeginTransIter("Trips", "Trip"), 1);
        TBXTransRecord walked;
        ASSERT_EQ(tbx.TBXGetNextTrans(&walked), id);
        EXPECT_EQ(Text(walked.date), c.walked) << "transaction, " << when;
        ASSERT_EQ(tbx.TBXBeginSplitIter(id), 1);
        TBXSplitRecord line;
        ASSERT_GT(tbx.TBXGetNextSplit(&line), 0);
        EXPECT_EQ(Text(line.date), c.walked) << "line, " << when;
        Reopen();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DateTextTest, ::testing::ValuesIn(kDates),
                         [](const ::testing::TestParamInfo<DateCase>& info) {
                             return testsupport::ReadableTestName(info.param.what);
                         });

}  // namespace
}  // namespace tbxtest
