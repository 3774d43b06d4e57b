// References between records when a file is opened: each lookup class with its reference found,
// with the referenced record gone where the class tolerates it, and gone where the open must fail.
// A refused open must leave nothing behind (the sanitizer build checks for leaks and double frees).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "db_acct.h"
#include "db_appr_attach.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_city.h"
#include "db_curr.h"
#include "db_export_label.h"
#include "db_guest.h"
#include "db_merchant.h"
#include "db_mile.h"
#include "db_open_fixture.h"
#include "db_tag_data.h"
#include "db_trans_children.h"

namespace {

using dbtest::FileError;
using dbtest::OpenDatabase;
using dbtest::Raised;

// Removes a record from the file behind the lists' back, as another program would have.
void DeleteStoredRecord(CDbObject* record) {
    // The qualified call runs only CDbObject's Delete. The stored record leaves the file while the
    // in-memory lists and links stay as they were, so the next Reopen meets a reference to an id
    // that no longer exists.
    record->CDbObject::Delete();
}

// A stored record with an id that no envelope, transaction or line list holds.
CDbObject* StrayRecord(CDbDatabase& db) {
    // The mileage record is stored and so has a real id, but no owner list claims it. Any
    // reference to it cannot be resolved when the file is loaded.
    auto* stray = new CDbMile(db.GetDataFile());
    stray->Store();
    return stray;
}

// A record whose list does not own it once the file is open (its parent would): the database
// frees it when it closes.
template <class T>
T* Kept(CDbDatabase& db, T* record) {
    // Hands the record to the database, which frees it at close, so each case builds records
    // without leaking them.
    db.KeepUntilClose(record);
    return record;
}

struct ReferenceCase {
    const char* name;
    // Builds the file's records (the database is open and current).
    void (*build)(CDbDatabase& db);
    // Empty Raised when the reopen must succeed, otherwise the file error it must throw.
    Raised expected;
    // After an open that succeeded: what the references hold ("" for nothing to check).
    std::string (*check)(CDbDatabase& db);
};

// Every refused case expects the same generic file exception.
const Raised kOpens{};
const Raised kRefused = FileError(CFileException::genericException);

CDbMerchant* Merchant(CDbDatabase& db, CDbCat* type) {
    auto* merchant = new CDbMerchant(db.GetDataFile());
    merchant->SetName("Cafe");
    merchant->SetExpenseType(type);
    // Class 2, so the checks read the merchant back from GetMerchantList(2).
    db.AddMerchantToClass(2, merchant);
    return merchant;
}

CDbCat* Type(CDbDatabase& db, const char* name, CDbExportLabel* label = nullptr) {
    auto* type = new CDbCat(db.GetDataFile());
    type->SetName(name);
    type->SetExportLabel(label);
    type->Store();
    return type;
}

// Unlike the fixture's helper in the behaviour tests, this one never calls LinkToParent. Parent
// links exist only as the file's loader builds them.
CDbExportLabel* Label(CDbDatabase& db, const char* name, WORD order, CDbExportLabel* parent = nullptr) {
    auto* label = new CDbExportLabel(db.GetDataFile());
    label->SetName(name);
    label->SetLabelOrder(order);
    label->SetParent(parent);
    label->Store();
    return label;
}

CDbBillTo* Party(CDbDatabase& db, const char* name, CDbBillTo* parent = nullptr) {
    auto* party = new CDbBillTo(db.GetDataFile());
    party->SetName(name);
    party->SetParent(parent);
    party->Store();
    return party;
}

const ReferenceCase kCases[] = {
    {"MerchantTypeFound", [](CDbDatabase& db) { Merchant(db, Type(db, "Meals")); }, kOpens,
     [](CDbDatabase& db) {
         // The reloaded merchant's type was resolved by record id, so its name comes back as
         // "Meals".
         auto* m = static_cast<CDbMerchant*>(db.GetMerchantList(2)->GetHead());
         return std::string(m->GetExpenseType(FALSE)->GetName());
     }},
    {"MerchantTypeGone",
     [](CDbDatabase& db) {
         CDbCat* type = Type(db, "Meals");
         Merchant(db, type);
         // A merchant's type cannot be missing: the open is refused.
         DeleteStoredRecord(type);
     },
     kRefused, nullptr},
    {"TypeLabelGoneTakesFirstLabel",
     [](CDbDatabase& db) {
         Label(db, "First", 0);
         CDbExportLabel* gone = Label(db, "Gone", 1);
         // After the open the type falls back to the first label in list order, and that label
         // lists the type, which the check reads as "First/1".
         Type(db, "Taxi", gone);
         DeleteStoredRecord(gone);
     },
     kOpens,
     [](CDbDatabase& db) {
         auto* t = static_cast<CDbCat*>(db.GetCategoryList()->GetHead());
         return std::string(t->GetExportLabel()->GetName()) + "/" +
                std::to_string(t->GetExportLabel()->GetExpenseTypes()->GetCount());
     }},
    {"TypeLabelGoneWithoutOtherLabel",
     [](CDbDatabase& db) {
         CDbExportLabel* gone = Label(db, "Gone", 0);
         Type(db, "Taxi", gone);
         // There is no other label to fall back to, so the type loads without one.
         DeleteStoredRecord(gone);
     },
     kOpens,
     [](CDbDatabase& db) {
         auto* t = static_cast<CDbCat*>(db.GetCategoryList()->GetHead());
         return std::string(t->GetExportLabel() == nullptr ? "none" : "some");
     }},
    {"LabelParentFound", [](CDbDatabase& db) { Label(db, "Child", 1, Label(db, "Top", 0)); }, kOpens,
     [](CDbDatabase& db) {
         auto* top = static_cast<CDbExportLabel*>(db.GetExportLabelList()->GetHead());
         // "Top/1" shows that loading linked the child under the top label.
         return std::string(top->GetName()) + "/" + std::to_string(top->GetChildLabels()->GetCount());
     }},
    {"LabelParentGone",
     [](CDbDatabase& db) {
         CDbExportLabel* top = Label(db, "Top", 0);
         Label(db, "Child", 1, top);
         // A label whose parent is gone refuses the open, as does a party whose parent is gone.
         DeleteStoredRecord(top);
     },
     kRefused, nullptr},
    {"PartyParentFound", [](CDbDatabase& db) { Party(db, "Travel", Party(db, "Acme")); }, kOpens,
     [](CDbDatabase& db) {
         auto* sub = static_cast<CDbBillTo*>(db.GetBillToList()->GetTail());
         // The tail is Travel, the party stored second. Its full name shows the parent was
         // resolved.
         return std::string(sub->GetFullName(FALSE));
     }},
    {"PartyParentGone",
     [](CDbDatabase& db) {
         CDbBillTo* top = Party(db, "Acme");
         Party(db, "Travel", top);
         DeleteStoredRecord(top);
     },
     kRefused, nullptr},
    {"CityClassGoneKeepsItsId",
     [](CDbDatabase& db) {
         auto* cls = new CDbCtClas(db.GetDataFile());
         cls->SetName("Tier 1");
         cls->Store();
         auto* city = new CDbCityCl(db.GetDataFile());
         city->SetName("Porto");
         city->SetClassOfCity(cls);
         city->Store();
         // A missing city class is tolerated: the city loads without a class but keeps the stored
         // id. The class is the file's first record here, which gives the expected id 1.
         DeleteStoredRecord(cls);
     },
     kOpens,
     [](CDbDatabase& db) {
         auto* city = static_cast<CDbCityCl*>(db.GetCityClassList()->GetHead());
         return std::string(city->GetClassOfCity(TRUE) == nullptr ? "no class, id " : "class, id ") +
                std::to_string(city->GetStoredClassId());
     }},
    {"QuickFillPaymentMethodGone",
     [](CDbDatabase& db) {
         auto* account = new CDbAcct(db.GetDataFile());
         account->SetName("Visa");
         auto* entry = new CDbQuickFillAcct(db.GetDataFile());
         entry->SetAccount(account);
         // AddEntry stores the account along with the entry, so deleting it afterwards leaves the
         // entry pointing at a missing record.
         db.GetQuickFillAcctList()->AddEntry(entry);
         DeleteStoredRecord(account);
     },
     kRefused, nullptr},
    {"QuickFillPaymentMethodZero", [](CDbDatabase& db) { (new CDbQuickFillAcct(db.GetDataFile()))->Store(); },
     kRefused, nullptr},
    {"QuickFillGuestGone",
     [](CDbDatabase& db) {
         auto* guest = new CDbGuest(db.GetDataFile());
         guest->SetName("Ana");
         auto* entry = new CDbQuickFillGuest(db.GetDataFile());
         entry->SetGuest(guest);
         db.GetQuickFillGuestList()->AddEntry(entry);
         DeleteStoredRecord(guest);
     },
     kRefused, nullptr},
    {"GuestOwnerGone",
     [](CDbDatabase& db) {
         auto* guest = Kept(db, new CDbGuest(db.GetDataFile()));
         // The guest's owner is the unclaimed mileage record, so the open is refused.
         guest->SetOwner(StrayRecord(db), 0);
         guest->Store();
     },
     kRefused, nullptr},
    {"TagOwnerGone",
     [](CDbDatabase& db) {
         auto* tag = Kept(db, new CDbTagData(db.GetDataFile()));
         tag->SetOwner(StrayRecord(db));
         tag->SetTag(0x387);
         tag->Store();
     },
     kRefused, nullptr},
    {"TagWithoutOwnerOfEnvelopeKind",
     [](CDbDatabase& db) {
         // An envelope-field tag with no owner still loads. It is counted in the tagged-data list
         // but not among the user preferences.
         auto* tag = Kept(db, new CDbTagData(db.GetDataFile()));
         tag->SetKind(DB_TAG_KIND_ENVELOPE_FIELD);
         tag->SetTag(0x387);
         tag->Store();
     },
     kOpens,
     [](CDbDatabase& db) {
         return std::to_string(db.GetTaggedDataList()->GetCount()) + " loaded, " +
                std::to_string(db.GetUserPreferences()->GetCount()) + " preferences";
     }},
    {"ExchangeRateEnvelopeGone",
     [](CDbDatabase& db) {
         // An exchange rate whose envelope is unclaimed refuses the open, and so does an
         // attachment in the same position.
         auto* rate = Kept(db, new CDbCurrExch(db.GetDataFile()));
         rate->SetEnvelope(StrayRecord(db));
         rate->Store();
     },
     kRefused, nullptr},
    {"AttachmentEnvelopeGone",
     [](CDbDatabase& db) {
         auto* attachment = new CDbAttach(db.GetDataFile());
         attachment->SetEnvelope(StrayRecord(db));
         attachment->Store();
         db.KeepUntilClose(attachment);  // an attachment joins no list of the database
     },
     kRefused, nullptr},
    {"AttachmentWithoutEnvelope",
     [](CDbDatabase& db) {
         // An attachment with no envelope at all loads.
         auto* attachment = new CDbAttach(db.GetDataFile());
         attachment->SetName("receipt");
         attachment->Store();
         db.KeepUntilClose(attachment);
     },
     kOpens, nullptr},
    {"ApprovalWithoutEnvelope", [](CDbDatabase& db) { Kept(db, new CDbAppr(db.GetDataFile()))->Store(); },
     kRefused, nullptr},
    {"AllocationWithoutOwner",
     [](CDbDatabase& db) { Kept(db, new CDbBillToAlloc(db.GetDataFile()))->Store(); }, kRefused, nullptr},
    {"AllocationPartyGone",
     [](CDbDatabase& db) {
         CDbBillTo* party = Party(db, "Acme");
         // The party is gone and the owner is unclaimed, so two references are broken and the open
         // is refused.
         auto* allocation = Kept(db, new CDbBillToAlloc(db.GetDataFile()));
         allocation->SetBillTo(party);
         allocation->SetOwner(StrayRecord(db));
         allocation->Store();
         DeleteStoredRecord(party);
     },
     kRefused, nullptr},
    {"DateRangeWithoutOwner", [](CDbDatabase& db) { Kept(db, new CDbDateRange(db.GetDataFile()))->Store(); },
     kRefused, nullptr},
    {"CustomFieldWithoutOwner",
     [](CDbDatabase& db) {
         // The field's type exists, but a field with no owner still refuses the open.
         auto* field = Kept(db, new CDbCustExpField(db.GetDataFile()));
         field->SetExpenseType(Type(db, "Meals"));
         field->Store();
     },
     kRefused, nullptr},
};

class LoadReferenceTest : public testing::TestWithParam<ReferenceCase> {};

TEST_P(LoadReferenceTest, ResolvesToleratesOrRefuses) {
    const ReferenceCase& c = GetParam();
    OpenDatabase file;
    // Create() returns the open database that build fills.
    c.build(file.Create());
    ASSERT_EQ(file.Reopen(), c.expected);
    // A refused open leaves the file closed and no current database behind.
    EXPECT_EQ(file.IsOpen(), c.expected == kOpens);
    if (c.expected != kOpens) {
        EXPECT_EQ(GetCurrentDatabase(), nullptr);
    }
    if (c.check == nullptr || !file.IsOpen()) return;
    // Expected check results by case name. at() throws if a case with a check has no entry here.
    static const std::map<std::string, std::string> kChecks = {
        {"MerchantTypeFound", "Meals"},
        {"TypeLabelGoneTakesFirstLabel", "First/1"},
        {"TypeLabelGoneWithoutOtherLabel", "none"},
        {"LabelParentFound", "Top/1"},
        {"PartyParentFound", "Acme:Travel"},
        {"CityClassGoneKeepsItsId", "no class, id 1"},
        {"TagWithoutOwnerOfEnvelopeKind", "1 loaded, 0 preferences"},
    };
    EXPECT_EQ(c.check(file.db()), kChecks.at(c.name));
}

INSTANTIATE_TEST_SUITE_P(EveryReference, LoadReferenceTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReferenceCase>& info) { return info.param.name; });

// Lets gtest print a failing case by its name instead of as raw bytes.
void PrintTo(const ReferenceCase& c, std::ostream* out) {
    *out << c.name;
}

// The class of a city that did not resolve keeps its stored id through a rewrite.
TEST(LoadReferenceTest, UnresolvedCityClassIsWrittenBackUnchanged) {
    OpenDatabase file;
    CDbDatabase& db = file.Create();
    auto* cls = new CDbCtClas(db.GetDataFile());
    cls->Store();
    auto* city = new CDbCityCl(db.GetDataFile());
    city->SetName("Porto");
    city->SetClassOfCity(cls);
    city->Store();
    // The id is read before the delete so the rewrite can be compared against it.
    const LONG classId = cls->GetRecordId();
    DeleteStoredRecord(cls);
    ASSERT_EQ(file.Reopen(), kOpens);

    auto* loaded = static_cast<CDbCityCl*>(file.db().GetCityClassList()->GetHead());
    loaded->SetName("Porto Norte");
    // Update rewrites the city whose class did not resolve. The reload after it must still show no
    // class but the same stored class id.
    loaded->Update();
    ASSERT_EQ(file.Reopen(), kOpens);
    loaded = static_cast<CDbCityCl*>(file.db().GetCityClassList()->GetHead());
    EXPECT_EQ(loaded->GetName(), "Porto Norte");
    EXPECT_EQ(loaded->GetClassOfCity(TRUE), nullptr);
    EXPECT_EQ(loaded->GetStoredClassId(), classId);
}

}  // namespace
