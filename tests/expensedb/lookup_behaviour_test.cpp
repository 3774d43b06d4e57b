// What the lookup records do beyond being stored: currency display texts, merchant classes and
// their default expense types, bill-to trees, allocations, quick-fill lookups, exchange-rate and
// date-range order, export labels and the expense-type field they share a record with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_acct.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_curr.h"
#include "db_export_label.h"
#include "db_guest.h"
#include "db_merchant.h"
#include "db_mile.h"
#include "db_open_fixture.h"
#include "db_str_quick_fill.h"
#include "db_tag_data.h"
#include "db_trans_children.h"

namespace {

using dbtest::OpenDatabase;
using dbtest::Raised;

// Fixture giving each test a newly created, open file, plus helpers that build records, store them
// and hand back the pointer. After file.Reopen() the tests look records up again through file.db()
// rather than reuse pointers taken before the reopen.
class LookupBehaviourTest : public testing::Test {
protected:
    CDbDatabase& db() { return file.db(); }
    CDbDataFile* df() { return file.file(); }

    // The handheld type defaults to 14. In DefaultExpenseTypeTest this means only H3 and H7 carry
    // handheld types 3 and 7, so classes 3 and 7 can find nothing else.
    CDbCat* Type(const char* name, BYTE code, BYTE handheld = 14) {
        auto* type = new CDbCat(df());
        type->SetName(name);
        type->SetTypeCode(code);
        type->SetHandheldType(handheld);
        type->Store();
        return type;
    }
    // The parent is set before Store so that it is written with the record. LinkToParent then adds
    // the party to its parent's children. Full names, activity changes and deletion walk those
    // children. A null parent makes a top-level party.
    CDbBillTo* Party(const char* name, CDbBillTo* parent = nullptr, const char* second = "") {
        auto* party = new CDbBillTo(df());
        party->SetName(name);
        party->SetSecondText(second);
        party->SetParent(parent);
        party->Store();
        party->LinkToParent();  // as the open does
        return party;
    }
    // The code defaults to 200 here, the same value a freshly constructed label reports in
    // LabelsDefaultAndComeOutInOrder. Like Party, it links the label into its parent's child
    // labels after storing it.
    CDbExportLabel* Label(const char* name, WORD order, WORD code = 200, CDbExportLabel* parent = nullptr) {
        auto* label = new CDbExportLabel(df());
        label->SetName(name);
        label->SetLabelOrder(order);
        label->SetCode(code);
        label->SetParent(parent);
        label->Store();
        label->LinkToParent();
        return label;
    }

    // Create() leaves the new database open, so helpers and db() work at once.
    void SetUp() override { file.Create(); }
    OpenDatabase file;
};

// ---- currencies

struct DisplayCase {
    // Suffix for the generated test name, taken by the lambda in INSTANTIATE_TEST_SUITE_P.
    const char* name;
    const char* currency;
    const char* code;
    // Expected GetDisplayText result for the given name and code.
    const char* shown;
};

class CurrencyDisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(CurrencyDisplayTest, DropsTheParenthesisedPart) {
    // A currency with a null data file that is never stored. Its display text comes only from the
    // name and code set here.
    CDbCurr currency(nullptr);
    currency.SetName(GetParam().currency);
    currency.SetCode(GetParam().code);
    EXPECT_EQ(currency.GetDisplayText(), GetParam().shown);
}

// The expected texts keep the name up to its parenthesis, then a blank, then the code. "Dollar
// (US)" with USD gives "Dollar USD". A name that starts with "(" leaves only the blank and the
// code. An empty code leaves a trailing blank.
INSTANTIATE_TEST_SUITE_P(Cases, CurrencyDisplayTest,
                         testing::Values(DisplayCase{"WithCountry", "Dollar (US)", "USD", "Dollar USD"},
                                         DisplayCase{"Plain", "Yen", "JPY", "Yen JPY"},
                                         DisplayCase{"ParenthesisFirst", "(none)", "XXX", " XXX"},
                                         DisplayCase{"NoBlankBeforeParenthesis", "Euro(EU)", "EUR",
                                                     "Eur EUR"},
                                         DisplayCase{"NoCode", "Peso", "", "Peso "}),
                         [](const testing::TestParamInfo<DisplayCase>& info) { return info.param.name; });

// Storing the currency is enough to put it in the currency list. FindByName trims outer blanks and
// ignores case, so "  eURO " finds it. Inner blanks must match, so "Eu ro" finds nothing.
TEST_F(LookupBehaviourTest, CurrenciesAreFoundTrimmedAndCaseBlind) {
    auto* euro = new CDbCurr(df());
    euro->SetName("Euro");
    euro->Store();
    EXPECT_EQ(db().GetCurrencyList()->FindByName("  eURO "), euro);
    EXPECT_EQ(db().GetCurrencyList()->FindByName("Eu ro"), nullptr);
}

// ---- merchants and their classes

TEST_F(LookupBehaviourTest, ClassesAbove14ShareTheListOfClass14) {
    // Every class from 15 up returns the very same list object as class 14, while class 13 has its
    // own.
    EXPECT_EQ(db().GetMerchantList(15), db().GetMerchantList(14));
    EXPECT_EQ(db().GetMerchantList(1000), db().GetMerchantList(14));
    EXPECT_NE(db().GetMerchantList(13), db().GetMerchantList(14));

    CDbCat* other = Type("Other", 109);
    auto* merchant = new CDbMerchant(df());
    merchant->SetName("Kiosk");
    // Class 20 is folded into class 14. The merchant has no type, so it takes class 14's default:
    // the code-109 type created just above. It also becomes the head of both the class-14 list and
    // the temporary merchant list.
    db().AddMerchantToClass(20, merchant);
    EXPECT_EQ(merchant->GetMerchantClass(), 14);
    EXPECT_EQ(merchant->GetExpenseType(TRUE), other);
    EXPECT_EQ(db().GetMerchantList(14)->GetHead(), merchant);
    EXPECT_EQ(db().GetTempMerchantList()->GetHead(), merchant);

    // An empty Raised means the reopen threw nothing. The merchant must then come back from class
    // 14 with its code-109 type resolved from the file.
    ASSERT_EQ(file.Reopen(), Raised{});
    auto* loaded = static_cast<CDbMerchant*>(file.db().GetMerchantList(14)->GetHead());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetName(), "Kiosk");
    EXPECT_EQ(loaded->GetExpenseType(FALSE)->GetTypeCode(), 109);
}

// Class 0's default would be found here, via the code-109 fallback, since no code-100 type exists.
// The test shows that a merchant which already has a type keeps it.
TEST_F(LookupBehaviourTest, AMerchantKeepsTheTypeItCameWith) {
    Type("Other", 109);
    CDbCat* meals = Type("Meals", 102);
    auto* merchant = new CDbMerchant(df());
    merchant->SetExpenseType(meals);
    db().AddMerchantToClass(0, merchant);
    EXPECT_EQ(merchant->GetExpenseType(FALSE), meals);
}

struct DefaultTypeCase {
    const char* name;
    BYTE merchantClass;
    // Expected type name, compared as a string so a failure shows which type came back.
    const char* expected;  // name of the type, "" for none
};

class DefaultExpenseTypeTest : public LookupBehaviourTest,
                               public testing::WithParamInterface<DefaultTypeCase> {};

// The cases pin this mapping. Classes 0, 1, 2, 4, 5, 6, 8, 9 and 10 look up type codes 100, 102,
// 117, 118, 106, 120, 104, 119 and 110. Classes 3 and 7 look up a handheld type. Class 11 finds no
// matching handheld type among these. Class 11, class 14 and class 200 all end on the code-109
// type.
TEST_P(DefaultExpenseTypeTest, ByCodeOrHandheldTypeElseCode109) {
    // One type per code of the table, plus handheld types 3 and 7 and two of code 104 (the first
    // in list order counts).
    const std::pair<const char*, BYTE> types[] = {
        {"T100", 100},  {"T102", 102},  {"T117", 117}, {"T118", 118}, {"T106", 106}, {"T120", 120},
        {"T104a", 104}, {"T104b", 104}, {"T119", 119}, {"T110", 110}, {"T109", 109}};
    for (const auto& [name, code] : types) Type(name, code);
    Type("H3", 114, 3);
    Type("H7", 114, 7);
    CDbCat* type = db().DefaultExpenseTypeOfClass(GetParam().merchantClass);
    // An empty string stands for a null result, so the null and named cases share one comparison.
    EXPECT_EQ(type != nullptr ? type->GetName().str() : std::string(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    EveryClass, DefaultExpenseTypeTest,
    testing::Values(DefaultTypeCase{"Class0", 0, "T100"}, DefaultTypeCase{"Class1", 1, "T102"},
                    DefaultTypeCase{"Class2", 2, "T117"}, DefaultTypeCase{"Class3ByHandheldType", 3, "H3"},
                    DefaultTypeCase{"Class4", 4, "T118"}, DefaultTypeCase{"Class5", 5, "T106"},
                    DefaultTypeCase{"Class6", 6, "T120"}, DefaultTypeCase{"Class7ByHandheldType", 7, "H7"},
                    DefaultTypeCase{"Class8FirstOfTwo", 8, "T104a"}, DefaultTypeCase{"Class9", 9, "T119"},
                    DefaultTypeCase{"Class10", 10, "T110"},
                    DefaultTypeCase{"Class11NoHandheldTypeFallsBack", 11, "T109"},
                    DefaultTypeCase{"Class14", 14, "T109"}, DefaultTypeCase{"Class200", 200, "T109"}),
    [](const testing::TestParamInfo<DefaultTypeCase>& info) { return info.param.name; });

// With no code-109 type there is nothing to fall back to, so class 3 gets null. Class 1 still
// finds its own code-102 type directly.
TEST_F(LookupBehaviourTest, NoDefaultTypeWithoutCode109) {
    Type("Meals", 102);
    EXPECT_EQ(db().DefaultExpenseTypeOfClass(3), nullptr);
    EXPECT_EQ(db().DefaultExpenseTypeOfClass(1)->GetName(), "Meals");
}

// All three merchants land in the class-1 list, which is kept in name order. "Cafe Luso" sorts
// before "Cafeteria" because a blank sorts before "t".
TEST_F(LookupBehaviourTest, MerchantsAreFoundByNameOrPrefixCaseBlind) {
    for (const char* name : {"Cafe Luso", "Cafeteria", "Bistro"}) {
        auto* merchant = new CDbMerchant(df());
        merchant->SetName(name);
        db().AddMerchantToClass(1, merchant);
    }
    CDbMerchantList* list = db().GetMerchantList(1);
    // A length of 0 asks for a whole-name match, case-blind. "cafe" therefore matches neither cafe
    // entry.
    EXPECT_EQ(list->FindByName("CAFETERIA", 0)->GetName(), "Cafeteria");
    EXPECT_EQ(list->FindByName("cafe", 0), nullptr);
    // A length of 4 compares only the first four characters. "CAFE" fits both Cafe Luso and
    // Cafeteria.
    EXPECT_EQ(list->FindByName("CAFE", 4)->GetName(), "Cafe Luso");  // first in name order
    // A length of 6 compares "bistro" with "Bistro", so the seventh character of the search text
    // is never looked at.
    EXPECT_EQ(list->FindByName("bistrot", 6)->GetName(), "Bistro");
}

// ---- expense types: use, removal, the handheld-type field

TEST_F(LookupBehaviourTest, ATypeUsedByACustomFieldOrAnOrphanedMerchantIsInUse) {
    CDbCat* taxi = Type("Taxi", 114);
    CDbCat* other = Type("Other", 109);
    // A type that no merchant or custom field references is not in use.
    EXPECT_FALSE(db().IsExpenseTypeUsed(taxi));

    auto* merchant = new CDbMerchant(db().GetDataFile());
    merchant->SetExpenseType(taxi);
    db().AddMerchantToClass(0, merchant);
    // The merchant is in class 0, and no code-100 type exists, so its replacement is the code-109
    // type. A merchant that has somewhere to go does not count as a use.
    EXPECT_FALSE(db().IsExpenseTypeUsed(taxi)) << "the merchant can move to the code-109 type";
    EXPECT_EQ(db().ReplacementExpenseType(taxi), other);

    merchant->SetExpenseType(other);
    // The merchant's replacement would now be the type it already has, so Other cannot be
    // released.
    EXPECT_TRUE(db().IsExpenseTypeUsed(other)) << "no other type can take this merchant";

    // This field joins no list, so KeepUntilClose hands it to the database for freeing at close.
    // Its reference counts as a use whatever the merchants say.
    auto* field = new CDbCustExpField(df());
    db().KeepUntilClose(field);
    field->SetExpenseType(taxi);
    field->Store();
    EXPECT_TRUE(db().IsExpenseTypeUsed(taxi));
}

TEST_F(LookupBehaviourTest, RemovingATypeMovesItsMerchantsAndSkipsThoseWithout) {
    Type("Other", 109);
    CDbCat* lodging = Type("Lodging", 118, 4);
    CDbCat* hotel = Type("Hotel", 114, 4);  // handheld type 4: class 4's default is code 118
    auto* withType = new CDbMerchant(df());
    withType->SetName("Inn");
    withType->SetExpenseType(hotel);
    db().AddMerchantToClass(4, withType);
    auto* without = new CDbMerchant(df());
    without->SetName("Stall");
    without->SetExpenseType(nullptr);
    without->Store();  // no default type given: a merchant may have none

    // Each merchant of the removed type gets its class default. Inn is in class 4, whose default
    // is code 118, so it moves to Lodging. Stall has no type and stays without one.
    db().RemoveExpenseType(hotel);
    EXPECT_EQ(withType->GetExpenseType(FALSE), lodging);
    EXPECT_EQ(without->GetExpenseType(TRUE), nullptr);

    // The reassignment was written through, so the reloaded Inn still points at Lodging.
    ASSERT_EQ(file.Reopen(), Raised{});
    auto* inn = static_cast<CDbMerchant*>(file.db().GetMerchantList(4)->GetHead());
    EXPECT_EQ(inn->GetExpenseType(FALSE)->GetName(), "Lodging");
}

TEST_F(LookupBehaviourTest, HandheldTypeZeroReadsBack14OnlyWhenItsFieldIsAllZero) {
    // The field's high byte is the low byte of the label's record id: id 256 gives zero.
    for (int i = 1; i < 255; ++i) (new CDbMile(df()))->Store();
    CDbExportLabel* firstLabel = Label("A", 0);  // record id 255
    CDbExportLabel* label256 = Label("B", 1);    // record id 256
    ASSERT_EQ(firstLabel->GetRecordId(), 255);
    ASSERT_EQ(label256->GetRecordId(), 256);
    auto* typeA = new CDbCat(df());
    typeA->SetName("Z255");
    typeA->SetHandheldType(0);
    typeA->SetExportLabel(firstLabel);
    typeA->Store();
    auto* typeB = new CDbCat(df());
    typeB->SetName("Z256");
    typeB->SetHandheldType(0);
    typeB->SetExportLabel(label256);
    typeB->Store();
    auto* typeC = new CDbCat(df());
    typeC->SetName("Seven");
    typeC->SetHandheldType(7);
    typeC->Store();

    ASSERT_EQ(file.Reopen(), Raised{});
    CDbCatList* types = file.db().GetCategoryList();
    // Both types were stored with handheld type 0. With label 255 the field is not all zero and
    // reads back 0. With label 256 it is all zero and reads back 14.
    EXPECT_EQ(types->FindByName("z255")->GetHandheldType(), 0);
    EXPECT_EQ(types->FindByName("z256")->GetHandheldType(), 14);
    EXPECT_EQ(types->FindByName("seven")->GetHandheldType(), 7);
    // FindByHandheldType finds the stored handheld type 7 after the reload. Category name lookup
    // ignores case but, unlike currency lookup, does not trim.
    EXPECT_EQ(types->FindByHandheldType(7)->GetName(), "Seven");
    EXPECT_EQ(types->FindByName("SEVEN "), nullptr) << "no trimming";
}

// ---- bill-to parties

TEST_F(LookupBehaviourTest, FullNamesJoinTheLevelsWithColons) {
    CDbBillTo* acme = Party("Acme", nullptr, "100");
    CDbBillTo* travel = Party("Travel", acme, "200");
    CDbBillTo* air = Party("Air", travel, "300");
    // FALSE joins names and TRUE joins second texts, each level separated by a colon, from the top
    // party down.
    EXPECT_EQ(air->GetFullName(FALSE), "Acme:Travel:Air");
    EXPECT_EQ(air->GetFullName(TRUE), "100:200:300");
    EXPECT_EQ(acme->GetFullName(FALSE), "Acme");
    CDbBillToList* list = db().GetBillToList();
    // Argument order is the full name, a party to skip, TRUE to match second texts instead of
    // names, and TRUE to include inactive parties. Name matching ignores case. Passing travel as
    // the party to skip hides the only match.
    EXPECT_EQ(list->FindByFullName("acme:TRAVEL", nullptr, FALSE, FALSE), travel);
    EXPECT_EQ(list->FindByFullName("Acme:Travel", travel, FALSE, FALSE), nullptr) << "skipped";
    EXPECT_EQ(list->FindByFullName("100:200", nullptr, TRUE, FALSE), travel);
    EXPECT_EQ(list->FindByFullName(" Acme:Travel", nullptr, FALSE, FALSE), nullptr) << "no trimming";
}

TEST_F(LookupBehaviourTest, ActivityGoesDownToDescendantsAndUpToAncestors) {
    CDbBillTo* top = Party("Acme");
    CDbBillTo* mid = Party("Travel", top);
    CDbBillTo* low = Party("Air", mid);
    CDbBillTo* sibling = Party("Rail", mid);
    // Deactivating a party deactivates every descendant, including both children of Travel.
    top->SetActive(0);
    for (CDbBillTo* p : {top, mid, low, sibling}) EXPECT_EQ(p->GetActive(), 0) << p->GetName();
    // Inactive parties are found only when the last argument is TRUE.
    EXPECT_EQ(db().GetBillToList()->FindByFullName("Acme:Travel:Air", nullptr, FALSE, FALSE), nullptr);
    EXPECT_EQ(db().GetBillToList()->FindByFullName("Acme:Travel:Air", nullptr, FALSE, TRUE), low);

    // Activating a party activates its ancestors, so the path down to it is active again. Other
    // branches under those ancestors keep their state.
    low->SetActive(1);
    EXPECT_EQ(low->GetActive(), 1);
    EXPECT_EQ(mid->GetActive(), 1);
    EXPECT_EQ(top->GetActive(), 1);
    EXPECT_EQ(sibling->GetActive(), 0) << "a sibling stays inactive";

    // Every change was written through.
    ASSERT_EQ(file.Reopen(), Raised{});
    CDbBillToList* list = file.db().GetBillToList();
    // Rail came back inactive, so it is skipped, while Air came back active.
    EXPECT_EQ(list->FindByFullName("Acme:Travel:Rail", nullptr, FALSE, FALSE), nullptr);
    EXPECT_NE(list->FindByFullName("Acme:Travel:Air", nullptr, FALSE, FALSE), nullptr);
}

TEST_F(LookupBehaviourTest, CircularPartiesAreRefusedNotWalkedForever) {
    CDbBillTo* a = Party("A");
    CDbBillTo* b = Party("B", a);
    // B is A's parent and A is now B's parent, giving a two-party cycle.
    a->SetParent(b);  // as a damaged file could have it
    a->LinkToParent();
    // A full-name walk up the cycle throws DB_ERR_REFERENCE_CYCLE instead of looping.
    EXPECT_EQ(dbtest::Catch([&] { (void)b->GetFullName(FALSE); }),
              dbtest::IndexError(DB_ERR_REFERENCE_CYCLE));
    // The downward walk of SetActive(0) and the upward walk of SetActive(1) both detect the cycle.
    EXPECT_EQ(dbtest::Catch([&] { a->SetActive(0); }), dbtest::IndexError(DB_ERR_REFERENCE_CYCLE));
    EXPECT_EQ(dbtest::Catch([&] { b->SetActive(1); }), dbtest::IndexError(DB_ERR_REFERENCE_CYCLE));
    // The refused SetActive(0) left A active, so the cycle is found before any party is changed.
    EXPECT_EQ(a->GetActive(), 1) << "nothing changed before the refusal";
}

struct PartyOrderCase {
    const char* name;
    // Sort mode passed to Compare.
    short mode;
    const char* first[2];  // name, second text
    const char* second[2];
    // Expected sign of Compare: -1, 0 or 1.
    int sign;
};

class BillToOrderTest : public testing::TestWithParam<PartyOrderCase> {};

TEST_P(BillToOrderTest, ComparesBySortMode) {
    const PartyOrderCase& c = GetParam();
    CDbBillTo a(nullptr), b(nullptr);
    a.SetName(c.first[0]);
    a.SetSecondText(c.first[1]);
    b.SetName(c.second[0]);
    b.SetSecondText(c.second[1]);
    int result = a.Compare(&b, c.mode);
    // Compare may return any magnitude, so only its sign is checked.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
}

// Mode 0 compares names case-sensitively, so "Zed" sorts before "alpha". Mode 1 compares second
// texts. Mode 2 reads second texts as signed numbers: leading blanks are skipped and reading stops
// at the first non-digit, so " 10x" is 10 and beats 9. Text with no digits counts as 0. Mode 3
// compares equal.
INSTANTIATE_TEST_SUITE_P(
    Modes, BillToOrderTest,
    testing::Values(PartyOrderCase{"ByNameCaseSensitive", 0, {"Zed", ""}, {"alpha", ""}, -1},
                    PartyOrderCase{"BySecondText", 1, {"a", "B"}, {"b", "A"}, 1},
                    PartyOrderCase{"BySecondTextNumber", 2, {"a", " 10x"}, {"b", "9"}, 1},
                    PartyOrderCase{"BySignedNumber", 2, {"a", "-5"}, {"b", "+3"}, -1},
                    PartyOrderCase{"NumberOfNoDigitsIsZero", 2, {"a", "abc"}, {"b", "0"}, 0},
                    PartyOrderCase{"OtherModesAreEqual", 3, {"a", "1"}, {"b", "2"}, 0}),
    [](const testing::TestParamInfo<PartyOrderCase>& info) { return info.param.name; });

TEST_F(LookupBehaviourTest, AllocationsStandInShareOrderAndSaveInOneBracket) {
    CDbBillTo* party = Party("Acme");
    // A standalone allocation list, not one held by the database.
    CDbBillToAllocList allocations(df(), FALSE, "", 0);
    std::vector<CDbBillToAlloc*> made;
    // Shares 50, 20, 30, 20 are saved in that order. SaveEntry keeps them in ascending share order
    // and puts an equal share in front of the one already there. The result is the second 20, the
    // first 20, then 30, then 50.
    for (WORD share : {50, 20, 30, 20}) {
        auto* allocation = new CDbBillToAlloc(df());
        db().KeepUntilClose(allocation);
        allocation->SetBillTo(party);
        allocation->SetShare(share);
        EXPECT_TRUE(allocations.SaveEntry(allocation));
        made.push_back(allocation);
    }
    std::vector<WORD> shares;
    for (POSITION pos = allocations.GetHeadPosition(); pos != nullptr;)
        shares.push_back(static_cast<CDbBillToAlloc*>(allocations.GetNext(pos))->GetShare());
    EXPECT_EQ(shares, (std::vector<WORD>{20, 20, 30, 50}));
    EXPECT_EQ(allocations.GetHead(), made[3]) << "an equal share goes in front";
    // Every allocation got a record id, so SaveEntry also stored it.
    for (CDbBillToAlloc* allocation : made) EXPECT_GT(allocation->GetRecordId(), 0);

    made[0]->SetShare(10);  // a stored one is rewritten and stays once in the list
    allocations.SaveEntry(made[0]);
    // The count stays at 4, so no duplicate entry was added.
    EXPECT_EQ(allocations.GetCount(), 4);
}

// ---- quick fill and guests

TEST_F(LookupBehaviourTest, QuickFillEntriesAreFoundByTheirTexts) {
    // A quick-fill entry of purpose kind joins the purpose list when it is stored. FindByText
    // trims and ignores case.
    auto* purpose = new CDbStrQuickFill(df(), DB_QUICK_FILL_PURPOSE);
    purpose->SetText("Client visit");
    purpose->Store();
    EXPECT_EQ(db().GetPurposeList()->FindByText("  client VISIT "), purpose);
    EXPECT_TRUE(db().GetReasonList()->IsEmpty()) << "each kind has its own list";

    auto* account = new CDbAcct(df());
    account->SetName("Visa Gold");
    auto* quickAccount = new CDbQuickFillAcct(df());
    quickAccount->SetAccount(account);
    // The account was never stored itself. It has a record id after AddEntry, so the referenced
    // account is stored along with the entry.
    db().GetQuickFillAcctList()->AddEntry(quickAccount);
    EXPECT_GT(account->GetRecordId(), 0);
    // Account-name lookup trims the leading blank and ignores case.
    EXPECT_EQ(db().GetQuickFillAcctList()->FindByAccountName(" visa gold"), quickAccount);

    auto* guest = new CDbGuest(df());
    guest->SetName("Ana Lima");
    auto* quickGuest = new CDbQuickFillGuest(df());
    quickGuest->SetGuest(guest);
    db().GetQuickFillGuestList()->AddEntry(quickGuest);
    // Guest-name lookup ignores case but does not trim, unlike the account lookup.
    EXPECT_EQ(db().GetQuickFillGuestList()->FindByGuestName("ANA LIMA"), quickGuest);
    EXPECT_EQ(db().GetQuickFillGuestList()->FindByGuestName("Ana Lima "), nullptr) << "no trimming";
}

TEST_F(LookupBehaviourTest, GuestsAreFoundByAsManyNamesAsAreGiven) {
    auto make = [&](const char* name, const char* second, const char* third) {
        auto* guest = new CDbGuest(df());
        guest->SetName(name);
        guest->SetSecondText(second);
        guest->SetThirdText(third);
        guest->Store();
        return guest;
    };
    CDbGuest* first = make("Ana", "Acme", "CFO");
    CDbGuest* second = make("Ana", "Bolt", "CEO");
    CDbGuestList* guests = db().GetGuestList();
    // Equal names: the one added later stands in front, and the first match in list order wins.
    EXPECT_EQ(guests->FindByNames(" ana ", nullptr, nullptr), second);
    EXPECT_EQ(guests->FindByNames("Ana", "bolt", nullptr), second);
    // Every text given must match. CFO belongs to the Acme guest, so Bolt with CFO finds nobody.
    EXPECT_EQ(guests->FindByNames("Ana", "Bolt", "CFO"), nullptr);
    EXPECT_EQ(guests->FindByNames("Ana", "Acme", "cfo"), first);
}

// ---- order of exchange rates and date ranges

TEST_F(LookupBehaviourTest, ExchangeRatesByDateThenRecordId) {
    CDbCurrExch early(df()), late(df()), sameA(df()), sameB(df());
    early.SetDate(DbPackedDate{31, 12, 104});
    late.SetDate(DbPackedDate{1, 1, 105});
    // Exchange rates order by date first. Compare returns exactly -1, 0 or 1.
    EXPECT_EQ(early.Compare(&late, 0), -1);
    EXPECT_EQ(late.Compare(&early, 0), 1);
    // With no dates and no record ids, neither key separates the two, so they compare equal.
    EXPECT_EQ(sameA.Compare(&sameB, 0), 0) << "no dates, no record ids";
}

TEST_F(LookupBehaviourTest, DateRangesByStartDay) {
    CDbDateRange a(df()), b(df());
    a.SetStart(DbPackedDate{15, 3, 105});
    a.SetEnd(DbPackedDate{1, 1, 90});
    b.SetStart(DbPackedDate{15, 3, 105});
    // Only the start day is compared. An end date set before the start is neither checked nor
    // used.
    EXPECT_EQ(a.Compare(&b, 0), 0) << "the end does not count";
    b.SetStart(DbPackedDate{16, 3, 105});
    EXPECT_EQ(a.Compare(&b, 0), -1);
    EXPECT_EQ(b.Compare(&a, 0), 1);
}

// ---- export labels

TEST_F(LookupBehaviourTest, LabelsDefaultAndComeOutInOrder) {
    CDbExportLabel fresh(df());
    // A newly constructed label has code 200 and order 0.
    EXPECT_EQ(fresh.GetCode(), 200);
    EXPECT_EQ(fresh.GetLabelOrder(), 0);
    Label("Two", 2, 100);
    Label("Zero", 0, 120);
    Label("One", 1, 100);
    // After the reload, labels come out by label order, not by the order they were stored.
    ASSERT_EQ(file.Reopen(), Raised{});
    CDbExportLabelList* labels = file.db().GetExportLabelList();
    std::string names;
    for (POSITION pos = labels->GetHeadPosition(); pos != nullptr;)
        names += static_cast<CDbExportLabel*>(labels->GetNext(pos))->GetName().str() + " ";
    EXPECT_EQ(names, "Zero One Two ");
    // Both One and Two have code 100. One comes first in list order, so FindByCode returns it.
    EXPECT_EQ(labels->FindByCode(100)->GetName(), "One") << "first in list order";
    EXPECT_EQ(labels->FindByCode(7), nullptr);
}

TEST_F(LookupBehaviourTest, DeletingALabelMovesItsTypesAndDeletesItsChildren) {
    CDbExportLabel* keeper = Label("Keeper", 0);
    // Update writes the default flag, so the delete below can find Keeper as the label to move
    // types to.
    keeper->SetIsDefault(1);
    keeper->Update();
    CDbExportLabel* doomed = Label("Doomed", 1);
    CDbExportLabel* child = Label("Child", 2, 200, doomed);
    auto* type = new CDbCat(df());
    type->SetName("Taxi");
    type->SetExportLabel(doomed);
    type->Store();
    auto* childType = new CDbCat(df());
    childType->SetName("Bus");
    childType->SetExportLabel(child);
    childType->Store();

    // Deleting Doomed also deletes its child label. Types of both labels move to the default
    // label, leaving one label in the list.
    doomed->Delete();
    // The deleted label has left the list, so KeepUntilClose hands it to the database for freeing
    // at close.
    db().KeepUntilClose(doomed);
    EXPECT_EQ(type->GetExportLabel(), keeper);
    EXPECT_EQ(childType->GetExportLabel(), keeper);
    EXPECT_EQ(db().GetExportLabelList()->GetCount(), 1);

    ASSERT_EQ(file.Reopen(), Raised{});
    CDbExportLabel* only = static_cast<CDbExportLabel*>(file.db().GetExportLabelList()->GetHead());
    EXPECT_EQ(file.db().GetExportLabelList()->GetCount(), 1);
    EXPECT_EQ(only->GetName(), "Keeper");
    // After the reload Keeper holds both moved types, so the moves were written to the file.
    EXPECT_EQ(only->GetExpenseTypes()->GetCount(), 2);
}

TEST_F(LookupBehaviourTest, WithoutADefaultLabelTheTypesAreLeftWithout) {
    CDbExportLabel* doomed = Label("Doomed", 0);
    auto* type = new CDbCat(df());
    type->SetExportLabel(doomed);
    type->Store();
    doomed->Delete();
    db().KeepUntilClose(doomed);
    // With no default label, the deleted label's types are left with no label at all.
    EXPECT_EQ(type->GetExportLabel(), nullptr);
}

TEST_F(LookupBehaviourTest, CircularLabelsAreRefusedBeforeAnythingIsDeleted) {
    CDbExportLabel* a = Label("A", 0);
    CDbExportLabel* b = Label("B", 1, 200, a);
    // Each label is now the other's parent.
    a->SetParent(b);  // as a damaged file could have it
    a->LinkToParent();
    // Delete walks the child labels, meets the cycle and throws before removing anything. Both
    // labels stay in the list and A keeps its record id.
    EXPECT_EQ(dbtest::Catch([&] { a->Delete(); }), dbtest::IndexError(DB_ERR_REFERENCE_CYCLE));
    EXPECT_EQ(db().GetExportLabelList()->GetCount(), 2);
    EXPECT_GT(a->GetRecordId(), 0);
}

TEST_F(LookupBehaviourTest, DeletedLabelsAndPartiesLeaveTheirParents) {
    CDbExportLabel* top = Label("Top", 0);
    CDbExportLabel* child = Label("Child", 1, 200, top);
    // Delete takes the child out of its parent's child labels, which is what allows the caller to
    // free it afterwards.
    child->Delete();
    delete child;  // as a caller that destroys what it deleted
    EXPECT_TRUE(top->GetChildLabels()->IsEmpty());
    top->Delete();  // walks no freed label
    db().KeepUntilClose(top);

    CDbBillTo* acme = Party("Acme");
    CDbBillTo* sub = Party("Sub", acme);
    // The same holds for parties: a deleted party leaves its parent's children, so SetActive on
    // Acme walks only the live tree.
    sub->Delete();
    delete sub;
    EXPECT_TRUE(acme->GetChildren()->IsEmpty());
    acme->SetActive(0);  // reaches no freed party
    EXPECT_EQ(acme->GetActive(), 0);
}

// ---- tagged data and user preferences

TEST_F(LookupBehaviourTest, UserPreferencesKeepOneItemPerTagInTagOrder) {
    // SetDefaultUserInfo keeps one item per tag. The second call for tag 0x385 replaces the text,
    // so the count stays 2. Items are held in tag order, so 0x385 comes ahead of 0x3c0.
    db().SetDefaultUserInfo(0x3c0, "0.31");
    db().SetDefaultUserInfo(0x385, "first");
    db().SetDefaultUserInfo(0x385, "second");
    CDbTagDataList* prefs = db().GetUserPreferences();
    EXPECT_EQ(prefs->GetCount(), 2);
    EXPECT_EQ(static_cast<CDbTagData*>(prefs->GetHead())->GetTag(), 0x385);
    ASSERT_EQ(file.Reopen(), Raised{});
    prefs = file.db().GetUserPreferences();
    EXPECT_EQ(prefs->GetCount(), 2);
    EXPECT_EQ(prefs->GetTagText(0x385), "second");
    EXPECT_EQ(prefs->GetTagText(0x3c0), "0.31");
    // A tag with no item reads back as empty text.
    EXPECT_EQ(prefs->GetTagText(0x3a1), "");
    EXPECT_EQ(prefs->Find("x", 0x385), nullptr) << "the key text must match exactly";
    // The two preferences also make up the whole tagged-data list after the reload.
    EXPECT_EQ(file.db().GetTaggedDataList()->GetCount(), 2);
}

}  // namespace
