// Lookup records that hang under envelopes, transactions and itemized lines: they come back under
// their parents after a reopen, a missing parent refuses the open, the use of an expense type is
// seen wherever the file stores it, and an open that fails while it links or settles the default
// folder frees every record once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db_appr_attach.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_curr.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "db_guest.h"
#include "db_itemized_trans.h"
#include "db_open_fixture.h"
#include "db_tag_data.h"
#include "db_trans.h"
#include "db_trans_children.h"
#include "file_system.h"
#include "testing/faulty_file_system.h"

namespace {

using dbtest::OpenDatabase;
using dbtest::Raised;

// The value a refused reopen reports: a file exception with the generic cause. It is compared as a
// whole against what Reopen returns.
const Raised kRefused = dbtest::FileError(CFileException::genericException);

// One folder with one envelope, a transaction with one itemized line, and one record of every
// class that hangs under them. The preferences record exists but names no current folder.
struct Graph {
    // These pointers are only read by SetUp, for record ids, and by the test code. Nothing here
    // frees them.
    CDbFolder* folder;
    CDbBaseEnv* envelope;
    CDbTrans* transaction;
    CDbItemizedTrans* line;
    CDbCat* meals;
    CDbCat* taxi;
    CDbCat* spare;

    // The order of steps matters. The preferences record is written first, with no current folder.
    // The types are stored before anything points at them. The folder itself is never stored
    // directly; only the link that names it is stored.
    explicit Graph(CDbDatabase& db) {
        CDbDataFile* df = db.GetDataFile();
        // Stores the preferences as they stand, naming no folder. The first test relies on this
        // when it finds "Trips" made current after the reopen.
        db.GetFilePrefs()->Store();
        // Makes, names, codes and stores one expense type. It returns the type so the transaction,
        // the line and the custom field can point at it.
        auto type = [&](const char* name, BYTE code) {
            auto* t = new CDbCat(df);
            t->SetName(name);
            t->SetTypeCode(code);
            t->Store();
            return t;
        };
        // Each type is referenced from exactly one place. Meals is referenced by the transaction,
        // Taxi by the itemized line, and Spare only by the custom field. The second test checks
        // that each one counts as used.
        meals = type("Meals", 102);
        taxi = type("Taxi", 114);
        spare = type("Spare", 109);
        folder = new CDbFolder(df);
        folder->SetName("Trips");
        envelope = new CDbBaseEnv(df);
        envelope->SetName("Lisbon");
        auto* link = new CDbEnv(df);
        link->SetEnvelope(envelope);
        link->SetFolder(folder);
        link->Store();

        // The transaction is handed to the envelope's list and its itemized flag is never set. The
        // second test asserts that the flag is clear while the line still exists.
        transaction = new CDbTrans(df);
        transaction->SetEnvelope(envelope);
        transaction->SetExpenseType(meals);
        envelope->GetTransactions()->AddTransaction(transaction);
        line = new CDbItemizedTrans(df);
        line->SetParent(transaction);
        line->SetExpenseType(taxi);
        transaction->GetItemizedLines(FALSE)->AddLine(line);

        auto* approval = new CDbAppr(df);
        approval->SetEnvelope(envelope);
        approval->SetFirstText("approved");
        approval->Store();
        envelope->GetApprovals()->AddSorted(approval);
        auto* attachment = new CDbAttach(df);
        attachment->SetEnvelope(envelope);
        attachment->SetName("receipt");
        attachment->Store();
        envelope->GetAttachments()->AddSorted(attachment);
        auto* party = new CDbBillTo(df);
        party->SetName("Acme");
        party->Store();
        auto* allocation = new CDbBillToAlloc(df);
        allocation->SetOwner(envelope);
        allocation->SetBillTo(party);
        allocation->SetShare(60);
        envelope->GetAllocations()->SaveEntry(allocation);
        auto* rate = new CDbCurrExch(df);
        rate->SetEnvelope(envelope);
        rate->SetCurrencyName("Euro");
        rate->SetRate(0.9);
        rate->Store();
        envelope->GetExchangeRates()->AddSorted(rate);
        // Two kinds of tag on the envelope. The first test reads each one back and checks that
        // neither ends up among the file's user preferences.
        envelope->SetTagText(0x387, "envelope text");
        envelope->SetUserTag(0x385, "user text");

        // Guests made here have an owner: one is owned by the transaction and one by the line.
        // After the reopen they come back under their owners, and the database's guest list stays
        // empty.
        auto* guest = new CDbGuest(df);
        guest->SetName("Ana");
        guest->SetOwner(transaction, 0);
        guest->Store();
        transaction->GetGuests()->AddSorted(guest);
        auto* lineGuest = new CDbGuest(df);
        lineGuest->SetName("Rui");
        lineGuest->SetOwner(line, 1);
        lineGuest->Store();
        line->GetGuests()->AddSorted(lineGuest);
        auto* field = new CDbCustExpField(df);
        field->SetOwner(transaction);
        field->SetExpenseType(spare);
        field->SetName("Project");
        field->Store();
        transaction->GetCustomFields()->AddSorted(field);
        auto* range = new CDbDateRange(df);
        range->SetOwner(line, 1);
        range->SetStart(DbPackedDate{1, 3, 105});
        range->Store();
        line->GetDateRanges()->AddSorted(range);
    }
};

class ParentRecordsTest : public testing::Test {
protected:
    // Builds the graph in a new file and keeps only record ids, because the pointers go away with
    // the database on Close. Each test then reopens the file and looks its records up by these
    // ids.
    void SetUp() override {
        Graph graph(file.Create());
        envelopeId = graph.envelope->GetRecordId();
        transactionId = graph.transaction->GetRecordId();
        lineId = graph.line->GetRecordId();
        file.Close();
    }
    // Looks the envelope up by its saved id in the reopened database. This gives null when the
    // envelope was not loaded.
    CDbBaseEnv* Envelope() {
        return static_cast<CDbBaseEnv*>(file.db().GetEnvelopeList()->FindById(envelopeId));
    }
    CDbTrans* Transaction() {
        return static_cast<CDbTrans*>(file.db().GetTransList()->FindById(transactionId));
    }
    OpenDatabase file;
    LONG envelopeId = 0;
    LONG transactionId = 0;
    LONG lineId = 0;
};

TEST_F(ParentRecordsTest, ChildrenComeBackUnderTheirParents) {
    // Every check below reads what the reopen loaded, not the objects SetUp made.
    ASSERT_EQ(file.Reopen(), Raised{});
    CDbBaseEnv* envelope = Envelope();
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(static_cast<CDbAppr*>(envelope->GetApprovals()->GetHead())->GetFirstText(), "approved");
    EXPECT_EQ(static_cast<CDbAttach*>(envelope->GetAttachments()->GetHead())->GetName(), "receipt");
    auto* allocation = static_cast<CDbBillToAlloc*>(envelope->GetAllocations()->GetHead());
    EXPECT_EQ(allocation->GetShare(), 60);
    EXPECT_EQ(allocation->GetBillTo(FALSE)->GetName(), "Acme");
    EXPECT_DOUBLE_EQ(static_cast<CDbCurrExch*>(envelope->GetExchangeRates()->GetHead())->GetRate(), 0.9);
    EXPECT_EQ(envelope->GetTagText(0x387), "envelope text");
    EXPECT_EQ(envelope->GetUserTags()->GetTagText(0x385), "user text");
    EXPECT_TRUE(file.db().GetUserPreferences()->IsEmpty()) << "an envelope's tag is no file preference";

    CDbTrans* transaction = Transaction();
    ASSERT_NE(transaction, nullptr);
    EXPECT_EQ(static_cast<CDbGuest*>(transaction->GetGuests()->GetHead())->GetName(), "Ana");
    EXPECT_EQ(static_cast<CDbCustExpField*>(transaction->GetCustomFields()->GetHead())->GetName(), "Project");
    auto* line = static_cast<CDbItemizedTrans*>(transaction->GetItemizedLines(FALSE)->GetHead());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->GetRecordId(), lineId);
    EXPECT_EQ(static_cast<CDbGuest*>(line->GetGuests()->GetHead())->GetName(), "Rui");
    EXPECT_EQ(line->GetDateRanges()->GetCount(), 1);
    // The guests stored with an owner must not appear in the database's own guest list.
    EXPECT_TRUE(file.db().GetGuestList()->IsEmpty()) << "guests with an owner are no directory guests";

    // The folder without being current became the current folder, and that was written.
    auto* prefs = static_cast<CDbFilePrefs*>(file.db().GetFilePrefs());
    ASSERT_NE(prefs->GetCurrentFolder(TRUE), nullptr);
    EXPECT_EQ(prefs->GetCurrentFolder(TRUE)->GetName(), "Trips");
}

TEST_F(ParentRecordsTest, ExpenseTypesAreInUseWhereverTheFileStoresThem) {
    ASSERT_EQ(file.Reopen(), Raised{});
    CDbDatabase& db = file.db();
    CDbCatList* types = db.GetCategoryList();
    CDbTrans* transaction = Transaction();
    ASSERT_FALSE(transaction->IsItemized()) << "the line counts even when the flag is clear";
    EXPECT_TRUE(db.IsExpenseTypeUsed(types->FindByName("Meals")));  // the transaction's
    EXPECT_TRUE(db.IsExpenseTypeUsed(types->FindByName("Taxi")));   // the line's
    EXPECT_TRUE(db.IsExpenseTypeUsed(types->FindByName("Spare")));  // the custom field's

    // This type is stored but nothing references it, so IsExpenseTypeUsed must return false. It is
    // then removed from the database, deleted from the file and handed to KeepUntilClose. The
    // reopen afterwards shows that the file still opens.
    auto* unused = new CDbCat(db.GetDataFile());
    unused->SetName("Unused");
    unused->Store();
    EXPECT_FALSE(db.IsExpenseTypeUsed(unused));
    db.RemoveExpenseType(unused);
    unused->Delete();
    db.KeepUntilClose(unused);
    EXPECT_EQ(file.Reopen(), Raised{}) << "a type nobody used leaves a file that opens";
}

struct MissingParentCase {
    const char* name;
    bool envelope;  // else the transaction
};

class MissingParentTest : public ParentRecordsTest, public testing::WithParamInterface<MissingParentCase> {};

// The qualified CDbObject::Delete removes only the parent's own record. Its children stay in the
// file, still naming an id that no longer exists. The next reopen must fail with kRefused, leave
// no database open and leave no data file counted as open.
TEST_P(MissingParentTest, RefusesTheOpenAndLeavesNothing) {
    ASSERT_EQ(file.Reopen(), Raised{});
    CDbObject* parent = GetParam().envelope ? static_cast<CDbObject*>(Envelope()) : Transaction();
    parent->CDbObject::Delete();  // the parent's record only: its children still name it
    EXPECT_EQ(file.Reopen(), kRefused);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0);
}

// The name function turns each case's name into the test-name suffix, giving
// Parents/MissingParentTest.RefusesTheOpenAndLeavesNothing/Envelope and .../Transaction.
INSTANTIATE_TEST_SUITE_P(Parents, MissingParentTest,
                         testing::Values(MissingParentCase{"Envelope", true},
                                         MissingParentCase{"Transaction", false}),
                         [](const testing::TestParamInfo<MissingParentCase>& info) {
                             return info.param.name;
                         });

// Failures late in the open: every write of the default-folder rewrite, then every read, fail in
// turn. Each refused open must free every object exactly once (checked by the sanitizer build).
TEST_F(ParentRecordsTest, FailuresWhileLinkingAndSettlingFreeEveryRecordOnce) {
    // A copy of the file as SetUp made it. Every attempt starts over from this copy.
    const std::string pristine = file.path() + ".made";
    std::filesystem::copy_file(file.path(), pristine);
    for (hhs::FaultOp op : {hhs::FaultOp::kWrite, hhs::FaultOp::kRead}) {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        std::uint64_t refused = 0;
        // Fails the nth operation of one kind on this file's path, counting nth up from 1. When an
        // open finishes without reaching the fault, every operation of that kind has been failed
        // once and the loop stops. Example: an open with three writes is refused for nth 1 to 3
        // and succeeds at nth 4.
        for (std::uint64_t nth = 1;; ++nth) {
            // Start again from the file as made: a failed write leaves it marked as interrupted.
            faulty.DisarmAll();
            std::filesystem::copy_file(pristine, file.path(),
                                       std::filesystem::copy_options::overwrite_existing);

            // The fault counter is compared across the open to tell whether the armed fault was
            // actually reached.
            const std::uint64_t hitBefore = faulty.FaultsHit();
            faulty.Arm(hhs::Fault::FailNth(op, nth).OnlyPaths(file.path()));
            Raised raised = file.Reopen();
            if (faulty.FaultsHit() == hitBefore) {
                EXPECT_EQ(raised, Raised{});
                faulty.DisarmAll();
                file.Close();
                break;
            }
            ++refused;
            EXPECT_NE(raised, Raised{}) << "failure " << nth << " of kind " << static_cast<int>(op);
            EXPECT_FALSE(file.IsOpen());
            EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0);
            faulty.DisarmAll();
        }
        // At least one open per kind must have been refused, or the loop tested nothing.
        EXPECT_GT(refused, 0u);
    }
}

// Each GenerateSerial takes the file's next serial and advances it. Starting at next, the two
// calls get next and next+1 and leave next+2. The WORD casts keep the comparison in 16 bits, so
// next 65535 expects 0 and then 1.
TEST_F(ParentRecordsTest, TransactionIdentifiersTakeTheFileSerial) {
    ASSERT_EQ(file.Reopen(), Raised{});
    auto* prefs = static_cast<CDbFilePrefs*>(file.db().GetFilePrefs());
    const WORD next = prefs->GetTransactionSerial();
    CTransactionID a;
    CTransactionID b;
    a.GenerateSerial();
    b.GenerateSerial();
    EXPECT_EQ(a.serial, next);
    EXPECT_EQ(b.serial, static_cast<WORD>(next + 1));
    EXPECT_EQ(prefs->GetTransactionSerial(), static_cast<WORD>(next + 2));
}

// Setting a tag on an envelope that was never stored must give the envelope a record id first.
// Setting the same tag number twice must keep one tag record holding the second text, both in
// memory and after the reopen.
TEST(TagOwnerTest, ATagOfANeverStoredEnvelopeStoresTheEnvelopeFirst) {
    OpenDatabase file;
    CDbDatabase& db = file.Create();
    auto* envelope = new CDbBaseEnv(db.GetDataFile());
    envelope->SetName("New");
    envelope->SetTagText(0x3a2, "first");
    envelope->SetTagText(0x3a2, "second");
    ASSERT_GT(envelope->GetRecordId(), 0);
    EXPECT_EQ(envelope->GetEnvelopeTags()->GetCount(), 1);

    ASSERT_EQ(file.Reopen(), Raised{});
    auto* loaded = static_cast<CDbBaseEnv*>(file.db().GetEnvelopeList()->GetHead());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetTagText(0x3a2), "second");
    EXPECT_EQ(file.db().GetTaggedDataList()->GetCount(), 1) << "written twice, stored once";
}

}  // namespace
