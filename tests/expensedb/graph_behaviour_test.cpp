// Behaviour of folders, envelopes, links, transactions, itemized lines and the file preferences
// beyond storing and loading: orders, finding by name, amounts, bill-to names, tags, renumbering,
// the current folder and envelope, and references set back to none.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cl_system.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_database.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "db_guest.h"
#include "db_itemized_trans.h"
#include "db_tag_data.h"
#include "db_trans.h"
#include "graph_fixture.h"

namespace {

using dbtest::GraphFile;
using dbtest::MarchDay;
using dbtest::Raised;
using dbtest::SampleGraph;
using dbtest::UserError;

// Every element is cast to CDbFolder, so the list passed in must hold only folders; names come
// back in list order.
std::vector<std::string> Names(CDbObjectList* folders) {
    std::vector<std::string> names;
    for (POSITION pos = folders->GetHeadPosition(); pos != nullptr;)
        names.push_back(static_cast<CDbFolder*>(folders->GetNext(pos))->GetName().GetString());
    return names;
}

TEST(GraphFolders, NameOrderRespectsCaseAndFindingIgnoresIt) {
    GraphFile file;
    file.Create();
    file.AddFolder("zebra");
    file.AddFolder("trip");
    file.AddFolder("Trip");
    // "Trip" stands before "trip", so the stored order compares case, while the lookups below
    // ignore it.
    const std::vector<std::string> order = {"Trip", "trip", "zebra"};
    EXPECT_EQ(Names(file.Db()->GetFolderList()), order);
    auto* folders = static_cast<CDbFolderList*>(file.Db()->GetFolderList());
    // Both "Trip" and "trip" match "TRIP" when case is ignored, and the one returned is "Trip",
    // the first in list order.
    EXPECT_EQ(folders->FindByName("TRIP")->GetName(), "Trip");
    // A trailing blank makes the lookup miss, so the name is not trimmed before it is compared.
    EXPECT_EQ(folders->FindByName("trip "), nullptr);
    EXPECT_EQ(folders->FindByName("Trip")->GetEnvelopeCount(), 0);
    // Raised{} means nothing was raised; the same order after the reopen shows that it survives a
    // store and a load.
    ASSERT_EQ(file.Reopen(), Raised{});
    EXPECT_EQ(Names(file.Db()->GetFolderList()), order);
}

TEST(GraphEnvelopes, FindByNameTakesTheFirstLinkIgnoringCaseOnly) {
    GraphFile file;
    file.Create();
    CDbFolder* folder = file.AddFolder("F");
    file.AddEnvelope(folder, "Report");
    file.AddEnvelope(folder, "REPORT");
    // Both new links have order 0; the one added last stands first.
    CDbEnvList* links = folder->GetEnvelopeList();
    auto* first = static_cast<CDbEnv*>(links->GetHead());
    EXPECT_EQ(first->GetEnvelope(FALSE)->GetName(), "REPORT");
    // All three spellings return the same head link, "REPORT", and never the "Report" link that
    // was added first.
    for (const char* name : {"Report", "REPORT", "rEpOrT"}) EXPECT_EQ(links->FindByName(name), first) << name;
    EXPECT_EQ(links->FindByName("Report "), nullptr);
}

TEST(GraphEnvelopes, NewEnvelopeDefaultsAndStoreTime) {
    GraphFile file;
    file.Create();
    // Two envelopes made back to back get consecutive serials, and each id carries the fixed tail.
    auto* envelope = new CDbBaseEnv(file.Db()->GetDataFile());
    auto* other = new CDbBaseEnv(file.Db()->GetDataFile());
    EXPECT_EQ(envelope->GetStatus(), 0);
    EXPECT_TRUE(envelope->GetFirstDate().IsEmpty());
    EXPECT_EQ(envelope->GetBillTo(), nullptr);
    EXPECT_TRUE(envelope->GetName().IsEmpty());
    EXPECT_EQ(envelope->GetEnvelopeId().tail, CTransactionID::kTail);
    EXPECT_EQ(other->GetEnvelopeId().serial, envelope->GetEnvelopeId().serial + 1);
    // The time is taken just before Store, and the stored modified time must fall within 5 seconds
    // after it, which allows the clock to tick during the store.
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    envelope->Store();
    EXPECT_GE(envelope->GetModifiedTime(), before);
    EXPECT_LE(envelope->GetModifiedTime(), before + 5);
    delete other;
}

TEST(GraphEnvelopes, OnlyTheExactTextOneReadsAsASetFlag) {
    GraphFile file;
    file.Create();
    CDbEnv* link = file.AddEnvelope(file.AddFolder("F"), "E");
    CDbBaseEnv* envelope = link->GetEnvelope(FALSE);
    struct Row {
        const char* text;
        BOOL set;
    };
    // Only the exact text "1" reads as set; a leading zero, a leading blank, "0" and empty all
    // read as not set.
    for (Row row : {Row{"1", TRUE}, Row{"01", FALSE}, Row{" 1", FALSE}, Row{"0", FALSE}, Row{"", FALSE}}) {
        envelope->SetTagText(kEnvTagFlag38c, row.text);
        EXPECT_EQ(envelope->GetFlagTag(kEnvTagFlag38c), row.set) << "'" << row.text << "'";
    }
    envelope->SetFlagTag(kEnvTagFlag38d, TRUE);
    EXPECT_EQ(envelope->GetTagText(kEnvTagFlag38d), "1");
    // kEnvTagFlag38c was written five times, yet with kEnvTagFlag38d the envelope holds only two
    // tags.
    EXPECT_EQ(envelope->GetEnvelopeTags()->GetCount(), 2);  // each tag written once, rewritten after
}

TEST(GraphEnvelopes, RemovingAnEnvelopeRenumbersItsFolderAndClearsItsCurrentEnvelope) {
    GraphFile file;
    file.Create();
    CDbFolder* folder = file.AddFolder("F");
    std::vector<CDbEnv*> links;
    for (const char* name : {"one", "two", "three", "four"}) links.push_back(file.AddEnvelope(folder, name));
    // "two" becomes the folder's current envelope and is stored before the removal, so the removal
    // has to clear a stored reference.
    folder->SetCurrentEnvelope(links[1]);
    folder->Update();
    auto* all = static_cast<CDbEnvList*>(file.Db()->GetCurrentEnvelopeList());
    // The removal goes through the database's list of current envelopes, not the folder's own
    // list, and the folder's count and current envelope still change.
    all->RemoveEnvelope(links[1]->GetEnvelope(FALSE));
    EXPECT_EQ(folder->GetEnvelopeCount(), 3);
    EXPECT_EQ(folder->GetCurrentEnvelope(TRUE), nullptr);
    EXPECT_EQ(all->GetCount(), 3);

    // After the reopen the orders run 0, 1, 2 with no gap where "two" stood, and the current
    // envelope stays none.
    ASSERT_EQ(file.Reopen(), Raised{});
    folder = file.Folder("F");
    std::vector<std::string> order;
    for (POSITION pos = folder->GetEnvelopeList()->GetHeadPosition(); pos != nullptr;) {
        auto* link = static_cast<CDbEnv*>(folder->GetEnvelopeList()->GetNext(pos));
        order.push_back(std::to_string(link->GetOrder()) + link->GetEnvelope(FALSE)->GetName().GetString());
    }
    // New links all have order 0 and each goes in front of the others: four, three, (two,) one.
    EXPECT_EQ(order, (std::vector<std::string>{"0four", "1three", "2one"}));
    EXPECT_EQ(folder->GetCurrentEnvelope(TRUE), nullptr);
}

TEST(GraphTransactions, NewTransactionDefaultsAndCurrencyLabel) {
    GraphFile file;
    file.Create();
    CDbTrans t(file.Db()->GetDataFile());
    EXPECT_EQ(t.GetExchangeRate(), 1.0);
    // A new transaction starts with an exchange rate of 1.0 and a mileage rate of 0.325.
    EXPECT_EQ(t.GetMileageRate(), 0.325);
    EXPECT_TRUE(t.GetCurrencyLabel().IsEmpty());
    EXPECT_EQ(t.GetTransactionId().tail, CTransactionID::kTail);
    t.SetCurrencyName("Franc");
    // With no code set, the label is the name followed by one blank.
    EXPECT_EQ(t.GetCurrencyLabel(), "Franc ");
    t.SetCurrencyCode("CHF");
    t.SetCurrencyName("Franc");
    // Once a code is set, the label is the name, a blank, then the code.
    EXPECT_EQ(t.GetCurrencyLabel(), "Franc CHF");
    // With TRUE a missing pay method raises nothing; with FALSE the same lookup raises a user
    // error, and so does GetEnvelope(FALSE) on this transaction, which has no envelope.
    EXPECT_EQ(Raised{}, dbtest::Catch([&] { t.GetPayMethod(TRUE); }));
    EXPECT_EQ(UserError(), dbtest::Catch([&] { t.GetPayMethod(FALSE); }));
    EXPECT_EQ(UserError(), dbtest::Catch([&] { t.GetEnvelope(FALSE); }));
}

TEST(GraphTransactions, OneDateStandsInRecordIdOrderUnsavedFirst) {
    GraphFile file;
    file.Create();
    CDbCat* type = file.AddCategory("T", 101);
    CDbEnv* link = file.AddEnvelope(file.AddFolder("F"), "E");
    // "later" is added first but falls on day 9, so it sorts last; "first" and "second" share day
    // 4 and keep the order of their record ids.
    CDbTrans* later = file.AddTrans(link, type, 9, 1.0);
    CDbTrans* first = file.AddTrans(link, type, 4, 1.0);
    CDbTrans* second = file.AddTrans(link, type, 4, 2.0);
    auto* unsaved = new CDbTrans(file.Db()->GetDataFile());
    unsaved->SetDate(MarchDay(4));
    CDbTransList* list = link->GetEnvelope(FALSE)->GetTransactions();
    // The unsaved transaction shares day 4 but has no record id yet, and it sorts ahead of both
    // saved ones.
    list->AddSorted(unsaved);
    std::vector<CDbObject*> order;
    for (POSITION pos = list->GetHeadPosition(); pos != nullptr;) order.push_back(list->GetNext(pos));
    EXPECT_EQ(order, (std::vector<CDbObject*>{unsaved, first, second, later}));
    // The unsaved transaction is taken out of the list and freed by hand before the reopen, so
    // only the three stored ones load.
    list->RemoveAt(list->Find(unsaved));
    delete unsaved;
    ASSERT_EQ(file.Reopen(), Raised{});
    list = file.Link("F", "E")->GetEnvelope(FALSE)->GetTransactions();
    std::vector<double> amounts;
    for (POSITION pos = list->GetHeadPosition(); pos != nullptr;)
        amounts.push_back(static_cast<CDbTrans*>(list->GetNext(pos))->GetAmount().GetValue());
    // The amounts 1.0, 2.0, 1.0 are first, second and later, so the order is the same after
    // loading.
    EXPECT_EQ(amounts, (std::vector<double>{1.0, 2.0, 1.0}));
}

// A loaded transaction or line without children of a kind holds no list of that kind, and reading
// it (its amount, a rewrite) makes none; asking for the list to add to it makes one.
TEST(GraphTransactions, ChildListsExistOnlyWhereChildrenAre) {
    GraphFile file;
    file.Create();
    SampleGraph g = dbtest::BuildSample(file);
    // Only record ids are kept, because the sample's pointers belong to the database before the
    // reopen; the loaded objects are found by id.
    const LONG withChildren = g.t1->GetRecordId();
    const LONG without = g.t2->GetRecordId();
    ASSERT_EQ(file.Reopen(), Raised{});
    CDbObjectList* all = file.Db()->GetTransList();
    auto* t1 = static_cast<CDbTrans*>(all->FindById(withChildren));
    auto* t2 = static_cast<CDbTrans*>(all->FindById(without));
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(t2, nullptr);
    // GetItemizedLines(TRUE) returns null when there are no lines (see t2 below), so a non-null
    // list here means t1's lines were loaded.
    ASSERT_NE(t1->GetItemizedLines(TRUE), nullptr);
    EXPECT_EQ(t1->GetItemizedLines(TRUE)->GetCount(), 2);
    EXPECT_NE(t1->GuestsIfAny(), nullptr);
    EXPECT_NE(t1->DateRangesIfAny(), nullptr);
    EXPECT_NE(t1->CustomFieldsIfAny(), nullptr);

    // The amount is computed and the transaction rewritten first, so the checks below show that
    // neither step made an empty child list.
    t2->CalcAmount();
    t2->SaveAll();
    EXPECT_EQ(t2->GetItemizedLines(TRUE), nullptr);
    EXPECT_EQ(t2->GuestsIfAny(), nullptr);
    EXPECT_EQ(t2->DateRangesIfAny(), nullptr);
    EXPECT_EQ(t2->CustomFieldsIfAny(), nullptr);
    auto* line = static_cast<CDbItemizedTrans*>(t1->GetItemizedLines(TRUE)->GetHead());
    EXPECT_EQ(line->DateRangesIfAny(), nullptr) << "no line of the sample has a date range";

    // GetGuests, unlike GuestsIfAny, makes an empty list on demand, and GuestsIfAny then returns
    // that same list.
    CDbGuestList* guests = t2->GetGuests();
    ASSERT_NE(guests, nullptr);
    EXPECT_TRUE(guests->IsEmpty());
    EXPECT_EQ(t2->GuestsIfAny(), guests);
    // GetItemizedLines(FALSE) makes the list, and after that TRUE returns it instead of null.
    CDbItemizedTransList* lines = t2->GetItemizedLines(FALSE);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(t2->GetItemizedLines(TRUE), lines);
}

struct AmountRow {
    const char* name;
    double rate;
    std::vector<double> lines;  // empty: not itemized, amount 10.00
    double expected;
};

void PrintTo(const AmountRow& row, std::ostream* out) {
    *out << row.name;
}

class GraphAmounts : public ::testing::TestWithParam<AmountRow> {};

// The base amount is always 10.00: rate 1.5 gives 15.00 and 0.333 gives 3.33.
TEST_P(GraphAmounts, ConvertedAmountOfTransactionAndLines) {
    const AmountRow& row = GetParam();
    GraphFile file;
    file.Create();
    CDbCat* type = file.AddCategory("T", 101);
    CDbTrans* t = file.AddTrans(file.AddEnvelope(file.AddFolder("F"), "E"), type, 1, 10.0);
    t->SetExchangeRate(row.rate);
    // The transaction is marked itemized only when the row has lines; otherwise its own 10.00 is
    // converted.
    t->SetItemized(!row.lines.empty());
    for (double amount : row.lines) file.AddLine(t, type, amount);
    // CalcAmount and GetConvertedAmount must give the same converted value.
    EXPECT_DOUBLE_EQ(t->CalcAmount().GetValue(), row.expected);
    EXPECT_DOUBLE_EQ(t->GetConvertedAmount().GetValue(), row.expected);
}

// In LinesRoundUp each 0.05 line times one third is about 0.0167, which rounds to 0.02 per line
// for 0.04 in all, whereas converting the 0.10 sum would give 0.03.
INSTANTIATE_TEST_SUITE_P(
    Rates, GraphAmounts,
    ::testing::Values(AmountRow{"Plain", 1.5, {}, 15.0}, AmountRow{"PlainThird", 0.333, {}, 3.33},
                      AmountRow{"OneLine", 1.5, {10.0}, 15.0}, AmountRow{"LineThird", 0.333, {10.0}, 3.33},
                      // each line to cents first: 3.33 + 3.33 + 3.33, not 9.99 from 30 x 0.333
                      AmountRow{"LinesRoundedOneByOne", 0.333, {10.0, 10.0, 10.0}, 9.99},
                      AmountRow{"LinesRoundUp", 1.0 / 3.0, {0.05, 0.05}, 0.04}),
    [](const auto& info) { return std::string(info.param.name); });

// t2 and line1 sit in the allocating envelope A and have no party of their own, so they show
// kAllocationByPercentText; once line1 gets Acme, that name replaces the text.
TEST(GraphTransactions, BillToNameShowsTheAllocationTextOnlyWithoutOwnParty) {
    GraphFile file;
    file.Create();
    SampleGraph g = BuildSample(file);  // envelope A allocates; B does not
    EXPECT_EQ(g.t2->GetBillToName(FALSE), kAllocationByPercentText);
    EXPECT_EQ(g.line1->GetBillToName(FALSE), kAllocationByPercentText);
    g.line1->SetBillTo(g.acme);
    EXPECT_EQ(g.line1->GetBillToName(FALSE), "Acme");
    // Outside A no allocation text appears: t3 reads "Acme" and t4 an empty name.
    EXPECT_EQ(g.t3->GetBillToName(FALSE), "Acme");
    EXPECT_EQ(g.t4->GetBillToName(FALSE), "");
}

// Each reference is cleared and then stored with Update or Touch.
TEST(GraphReferences, ReferencesSetBackToNoneAreStoredAsNone) {
    GraphFile file;
    file.Create();
    SampleGraph g = BuildSample(file);
    g.t3->SetBillTo(nullptr);
    g.t3->Update();
    g.travel->SetCurrentEnvelope(nullptr);
    g.travel->Update();
    g.admin->SetLinkedFolder(nullptr);
    g.admin->Update();
    CDbBaseEnv* b = g.b->GetEnvelope(FALSE);
    // B's envelope is stored once with Acme and then once with none, so the second store has to
    // overwrite a stored reference.
    b->SetBillTo(g.acme);
    b->Touch();
    b->SetBillTo(nullptr);
    b->Touch();
    ASSERT_EQ(file.Reopen(), Raised{});
    // t3 is taken again as the head of B's transactions, because the old pointers belong to the
    // database before the reopen.
    auto* t3 =
        static_cast<CDbTrans*>(file.Link("Travel", "B")->GetEnvelope(FALSE)->GetTransactions()->GetHead());
    EXPECT_EQ(t3->GetBillTo(), nullptr);
    EXPECT_EQ(file.Folder("Travel")->GetCurrentEnvelope(TRUE), nullptr);
    EXPECT_EQ(file.Folder("Admin")->GetLinkedFolder(), nullptr);
    EXPECT_EQ(file.Link("Travel", "B")->GetEnvelope(FALSE)->GetBillTo(), nullptr);
}

TEST(GraphPreferences, CurrentEnvelopeMovesTheCurrentFolder) {
    GraphFile file;
    file.Create();
    SampleGraph g = BuildSample(file);  // current folder Admin
    CDbFilePrefs* prefs = file.Prefs();
    // Making A current moves the current folder from Admin to A's folder, Travel, and also makes A
    // Travel's current envelope.
    prefs->SetCurrentEnvelope(g.a);
    EXPECT_EQ(prefs->GetCurrentFolder(FALSE), g.travel);
    EXPECT_EQ(g.travel->GetCurrentEnvelope(FALSE), g.a);
    // Clearing the envelope leaves the current folder at Travel and clears only the folder's
    // current envelope.
    prefs->SetCurrentEnvelope(nullptr);
    EXPECT_EQ(prefs->GetCurrentFolder(FALSE), g.travel);
    EXPECT_EQ(g.travel->GetCurrentEnvelope(TRUE), nullptr);
    // With no current envelope, FALSE raises a user error where TRUE returns null.
    EXPECT_EQ(UserError(), dbtest::Catch([&] { g.travel->GetCurrentEnvelope(FALSE); }));
    // A link with no folder cannot become current, and setting it raises a user error.
    auto* loose = new CDbEnv(file.Db()->GetDataFile());  // a link without folder
    EXPECT_EQ(UserError(), dbtest::Catch([&] { prefs->SetCurrentEnvelope(loose); }));
    delete loose;
}

TEST(GraphPreferences, ClearedFieldsTakeTheirDefaults) {
    GraphFile file;
    file.Create();
    CDbFilePrefs* prefs = file.Prefs();
    // The year field defaults to the local year counted from 1900; word fields 4 and 12 and the
    // transaction serial default to 1.
    EXPECT_EQ(prefs->GetWordField(CDbFilePrefs::kYearField), GetLocalDateTime().year - 1900);
    EXPECT_EQ(prefs->GetWordField(4), 1);
    EXPECT_EQ(prefs->GetWordField(12), 1);
    EXPECT_EQ(prefs->GetTransactionSerial(), 1);
    // A new file has no current folder: TRUE returns null and FALSE raises a user error.
    EXPECT_EQ(prefs->GetCurrentFolder(TRUE), nullptr);
    EXPECT_EQ(UserError(), dbtest::Catch([&] { prefs->GetCurrentFolder(FALSE); }));
}

}  // namespace
