// Every lookup class through the file: records made by the library's own classes are stored, the
// file is closed and opened again, and what the lists hold then is compared with what was stored.
// Three variants per class: every field set, every field empty, every text longer than its
// field (read back cut to the field's width less one).
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "db_acct.h"
#include "db_appr_attach.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_folder.h"
#include "db_trans.h"
#include "db_trans_children.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_city.h"
#include "db_curr.h"
#include "db_export_label.h"
#include "db_guest.h"
#include "db_merchant.h"
#include "db_mile.h"
#include "db_open_fixture.h"
#include "db_str_quick_fill.h"
#include "db_tag_data.h"

namespace {

using dbtest::OpenDatabase;

// The three ways each case fills its records. Set() treats kTooLong like kAllSet, so numbers,
// links and flags are also set in the too-long variant and only the texts differ.
enum class Variant { kAllSet, kAllEmpty, kTooLong };

// A text for a field of `width` bytes: a short one, nothing, or one 10 characters too long.
std::string TextFor(Variant variant, int width, const char* shortText) {
    // kTooLong is reached through default, so any Variant other than the first two also gets the
    // over-long text.
    switch (variant) {
        case Variant::kAllSet:
            return shortText;
        case Variant::kAllEmpty:
            return "";
        default:
            // The short text is kept as the prefix, and the padding alone already exceeds the
            // width. For a width of 16 and "Visa", the result is "Visa" followed by 26 'x', 30
            // characters in all.
            return std::string(shortText) + std::string(static_cast<std::size_t>(width + 10), 'x');
    }
}
// What a text of TextFor reads back as.
std::string ReadBack(Variant variant, int width, const char* shortText) {
    // Rebuilds the stored text rather than taking it as an argument, so a case's make lambda
    // passes the same variant, width and short text to both TextFor and ReadBack.
    std::string text = TextFor(variant, width, shortText);
    // Keeps width - 1 characters. For a width of 16, "Visa" plus 26 'x' reads back as "Visa" plus
    // 11 'x'. A short text of at most width - 1 characters and the empty text come back unchanged.
    return text.substr(0, static_cast<std::size_t>(width - 1));
}
// True for kAllSet and kTooLong. Cases use it to choose between their set values and zero, nullptr
// or an empty date.
bool Set(Variant variant) {
    return variant != Variant::kAllEmpty;
}

// Describes the elements of a list, in list order, with `one`.
template <class T>
std::string Describe(CDbObjectList* list, const std::function<void(std::ostream&, T*)>& one) {
    // Each element is followed by "|", so an empty list describes as "" and one element as
    // "text|". The expected strings built by the make lambdas use the same "|" endings.
    std::ostringstream out;
    // GetNext returns the element at pos and advances pos, so the loop ends once the position
    // after the tail is null.
    for (POSITION pos = list->GetHeadPosition(); pos != nullptr;) {
        // The static_cast relies on the list holding only T objects; each caller names the T that
        // its list holds.
        one(out, static_cast<T*>(list->GetNext(pos)));
        out << "|";
    }
    return out.str();
}

// One class under test, as a name and two functions. Both functions must produce the same text
// format so the test can compare them with one EXPECT_EQ.
struct RoundTripCase {
    // Used as the gtest parameter name and printed by PrintTo, so it must stay letters, digits and
    // underscores and be unique among the cases.
    const char* name;
    // Makes and stores the records of the variant; returns their description as they must read
    // back after the file was opened again.
    std::string (*make)(CDbDatabase& db, Variant variant);
    // Describes what the reopened database holds.
    std::string (*describe)(CDbDatabase& db);
};

// The display text is printed as read from the record. The Currency case expects it to be built
// from a word and the code.
void DescribeCurrency(std::ostream& out, CDbCurr* c) {
    out << c->GetName() << "/" << c->GetCode() << "/" << c->GetDisplayText();
}
void DescribeAccount(std::ostream& out, CDbAcct* a) {
    // The option byte and type are cast to int so that the stream prints them as numbers instead
    // of characters.
    out << a->GetName() << "/" << a->GetSecondText() << "/" << a->GetThirdText() << "/" << a->GetFlag() << "/"
        << int(a->GetOptionByte()) << "/" << int(a->GetType()) << "/" << a->GetOptionWord() << "/"
        << a->GetOptionNumber();
}
void DescribeCity(std::ostream& out, CDbCityCl* c) {
    // A city without a class prints "-" in the class position, which is what the CityAndClass case
    // expects when it stores no class.
    CDbCtClas* cls = c->GetClassOfCity(TRUE);
    out << c->GetName() << "/" << (cls != nullptr ? cls->GetName().GetString() : "-") << "/"
        << c->GetActive();
}
void DescribeType(std::ostream& out, CDbCat* t) {
    // A null export label prints "-", matching the empty variant of the ExpenseType case.
    CDbExportLabel* label = t->GetExportLabel();
    out << int(t->GetHandheldType()) << "/" << (label != nullptr ? label->GetName().GetString() : "-") << "/"
        << t->GetFirstText() << "/" << t->GetSecondText() << "/" << t->GetName() << "/"
        << int(t->GetTypeCode()) << "/" << t->GetActive() << "/" << t->GetInPreferences();
}
void DescribeLabel(std::ostream& out, CDbExportLabel* l) {
    // Only a label's parent name is printed, so a child line ends with its parent's name and a top
    // label's line ends with "-".
    CDbExportLabel* parent = l->GetParent();
    out << l->GetName() << "/" << l->GetLabelOrder() << "/" << l->GetCode() << "/" << l->GetIsDefault() << "/"
        << (parent != nullptr ? parent->GetName().GetString() : "-");
}
void DescribeParty(std::ostream& out, CDbBillTo* p) {
    // The full name is printed. The BillToParty case expects it as parent name, ":", own name for
    // the child record.
    out << p->GetFullName(FALSE) << "/" << p->GetSecondText() << "/" << p->GetActive();
}
void DescribeMerchant(std::ostream& out, CDbMerchant* m) {
    // The merchant's type is printed by name, or "-" when the merchant has none.
    CDbCat* type = m->GetExpenseType(TRUE);
    out << m->GetName() << "/" << (type != nullptr ? type->GetName().GetString() : "-") << "/"
        << int(m->GetMerchantClass()) << "/" << m->GetNumber();
}
void DescribeQuickFill(std::ostream& out, CDbStrQuickFill* q) {
    // The kind is printed as a number, which MakeQuickFill matches with std::to_string(kind).
    out << q->GetText() << "/" << q->GetKind();
}
void DescribeGuest(std::ostream& out, CDbGuest* g) {
    out << g->GetName() << "/" << g->GetSecondText() << "/" << g->GetThirdText();
}
void DescribeRate(std::ostream& out, CDbCurrExch* r) {
    // The packed date's day and month are cast to int for printing, giving "day.month.year", e.g.
    // 15.3.105.
    const DbPackedDate& d = r->GetDate().Get();
    out << r->GetCurrencyName() << "/" << r->GetCurrencyCode() << "/" << r->GetRate() << "/" << int(d.day)
        << "." << int(d.month) << "." << d.year;
}
void DescribeMile(std::ostream& out, CDbMile* m) {
    out << m->GetFrom() << "/" << m->GetTo() << "/" << m->GetDistance();
}
void DescribeTag(std::ostream& out, CDbTagData* t) {
    out << t->GetTag() << "/" << t->GetKind() << "/" << t->GetText();
}

// Lets callers pass a plain function such as DescribeCity. T is deduced from the function
// pointer's type and given to Describe explicitly, because deduction cannot see through the
// std::function parameter that Describe takes.
template <class T>
std::string Of(CDbObjectList* list, void (*one)(std::ostream&, T*)) {
    return Describe<T>(list, one);
}

// An envelope in a folder, with a transaction of one expense type, for the records that hang
// under them (the preferences record is stored, as every real file has one).
CDbBaseEnv* NewEnvelope(CDbDatabase& db) {
    // Only the preferences record and the link are stored here. The folder and envelope are only
    // handed to the link before its Store.
    db.GetFilePrefs()->Store();
    // These records are created with new and not deleted here; the envelope is handed back to the
    // caller, which hangs its own records under it.
    auto* folder = new CDbFolder(db.GetDataFile());
    folder->SetName("Trips");
    auto* envelope = new CDbBaseEnv(db.GetDataFile());
    envelope->SetName("Lisbon");
    auto* link = new CDbEnv(db.GetDataFile());
    link->SetEnvelope(envelope);
    link->SetFolder(folder);
    link->Store();
    return envelope;
}
// The expense type is stored before the transaction is given to the envelope, and its name "Meals"
// is what CustomFieldOfTransaction expects to read back through the transaction's type.
CDbTrans* NewTransaction(CDbDatabase& db) {
    CDbBaseEnv* envelope = NewEnvelope(db);
    auto* type = new CDbCat(db.GetDataFile());
    type->SetName("Meals");
    type->Store();
    auto* transaction = new CDbTrans(db.GetDataFile());
    transaction->SetEnvelope(envelope);
    transaction->SetExpenseType(type);
    // The transaction goes to the envelope through AddTransaction rather than a Store call of its
    // own.
    envelope->GetTransactions()->AddTransaction(transaction);
    return transaction;
}
CDbBaseEnv* TheEnvelope(CDbDatabase& db) {
    // Takes the head of the list; the cases that use it make exactly one envelope through
    // NewEnvelope.
    return static_cast<CDbBaseEnv*>(db.GetEnvelopeList()->GetHead());
}
CDbTrans* TheTransaction(CDbDatabase& db) {
    // As for TheEnvelope: NewTransaction makes the only transaction, so the head of the list is
    // that one.
    return static_cast<CDbTrans*>(db.GetTransList()->GetHead());
}
std::string DateText(const CDbDate& date) {
    // std::to_string promotes small integer fields to int, so day and month print as numbers; an
    // empty date prints "0.0.0".
    const DbPackedDate& d = date.Get();
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
}

template <WORD kind>
CDbStrQuickFillList* QuickFillList(CDbDatabase& db) {
    // kind is a template argument, so the choice is fixed per instantiation. Any kind other than
    // purpose or reason falls through to the vehicle list.
    if (kind == DB_QUICK_FILL_PURPOSE) return db.GetPurposeList();
    if (kind == DB_QUICK_FILL_REASON) return db.GetReasonList();
    return db.GetVehicleIdList();
}

template <WORD kind>
std::string MakeQuickFill(CDbDatabase& db, Variant v) {
    // Each quick-fill case stores one entry of its kind, so the expected text is a single
    // "text/kind|" line.
    auto* entry = new CDbStrQuickFill(db.GetDataFile(), kind);
    entry->SetText(TextFor(v, CDbStrQuickFill::kTextWidth, "Client visit").c_str());
    entry->Store();
    return ReadBack(v, CDbStrQuickFill::kTextWidth, "Client visit") + "/" + std::to_string(kind) + "|";
}
template <WORD kind>
std::string DescribeQuickFills(CDbDatabase& db) {
    return Of(QuickFillList<kind>(db), DescribeQuickFill);
}

const RoundTripCase kCases[] = {
    {"Currency",
     [](CDbDatabase& db, Variant v) {
         // The currency case also checks a derived display text.
         auto* c = new CDbCurr(db.GetDataFile());
         c->SetName(TextFor(v, CDbCurr::kNameWidth, "Dollar (US)").c_str());
         c->SetCode(TextFor(v, CDbCurr::kCodeWidth, "USD").c_str());
         c->Store();
         std::string name = ReadBack(v, CDbCurr::kNameWidth, "Dollar (US)");
         std::string code = ReadBack(v, CDbCurr::kCodeWidth, "USD");
         // For kAllSet with code "USD" the display text must read "Dollar USD". For kAllEmpty it
         // is a lone space, since both the word and the code are empty.
         std::string shown = (Set(v) ? "Dollar" : "") + std::string(" ") + code;
         return name + "/" + code + "/" + shown + "|";
     },
     [](CDbDatabase& db) { return Of(db.GetCurrencyList(), DescribeCurrency); }},
    {"PaymentMethod",
     [](CDbDatabase& db, Variant v) {
         auto* a = new CDbAcct(db.GetDataFile());
         a->SetName(TextFor(v, CDbAcct::kTextWidth, "Visa").c_str());
         a->SetSecondText(TextFor(v, CDbAcct::kTextWidth, "second").c_str());
         a->SetThirdText(TextFor(v, CDbAcct::kTextWidth, "third").c_str());
         // Flag and option word keep only their low byte in the file.
         a->SetFlag(Set(v) ? 0x1234 : 0);
         a->SetOptionByte(Set(v) ? 7 : 0);
         a->SetType(Set(v) ? 3 : 0);
         // Worked check of the expected numbers: flag 0x1234 keeps its low byte 0x34 = 52, option
         // byte 7 and type 3 are kept, option word 0x0301 keeps 0x01 = 1, and option number 0x4321
         // = 17185 is read back whole.
         a->SetOptionWord(Set(v) ? 0x0301 : 0);
         a->SetOptionNumber(Set(v) ? 0x4321 : 0);
         a->Store();
         std::string texts = ReadBack(v, CDbAcct::kTextWidth, "Visa") + "/" +
                             ReadBack(v, CDbAcct::kTextWidth, "second") + "/" +
                             ReadBack(v, CDbAcct::kTextWidth, "third");
         // These numbers follow the order of DescribeAccount: flag, option byte, type, option
         // word, option number.
         return texts + (Set(v) ? "/52/7/3/1/17185|" : "/0/0/0/0/0|");
     },
     [](CDbDatabase& db) { return Of(db.GetAccountList(), DescribeAccount); }},
    {"QuickFillPaymentMethod",
     [](CDbDatabase& db, Variant v) {
         auto* a = new CDbAcct(db.GetDataFile());
         a->SetName(TextFor(v, CDbAcct::kTextWidth, "Amex").c_str());
         auto* entry = new CDbQuickFillAcct(db.GetDataFile());
         entry->SetAccount(a);
         db.GetQuickFillAcctList()->AddEntry(entry);  // stores the payment method first
         return ReadBack(v, CDbAcct::kTextWidth, "Amex") + "|";
     },
     [](CDbDatabase& db) {
         return Describe<CDbQuickFillAcct>(
             db.GetQuickFillAcctList(),
             [](std::ostream& out, CDbQuickFillAcct* e) { out << e->GetAccount(FALSE)->GetName(); });
     }},
    {"CityAndClass",
     [](CDbDatabase& db, Variant v) {
         // The class is only created when set, so the empty variant also checks a city stored
         // without any class.
         CDbCtClas* cls = nullptr;
         if (Set(v)) {
             cls = new CDbCtClas(db.GetDataFile());
             cls->SetName(TextFor(v, CDbCtClas::kNameWidth, "Tier 1").c_str());
             cls->Store();
         }
         auto* city = new CDbCityCl(db.GetDataFile());
         city->SetName(TextFor(v, CDbCityCl::kNameWidth, "Lisbon").c_str());
         city->SetClassOfCity(cls);
         city->SetActive(Set(v) ? 1 : 0);
         city->Store();
         // The expected class name is the stored class name cut like any other text, and "-" for
         // the city without a class.
         std::string clsName = Set(v) ? ReadBack(v, CDbCtClas::kNameWidth, "Tier 1") : "-";
         return ReadBack(v, CDbCityCl::kNameWidth, "Lisbon") + "/" + clsName + "/" + (Set(v) ? "1" : "0") +
                "|";
     },
     [](CDbDatabase& db) { return Of(db.GetCityClassList(), DescribeCity); }},
    {"ExpenseType",
     [](CDbDatabase& db, Variant v) {
         // The label is stored before the type that points to it. Its fixed name "Travel" is never
         // too long, so it reads back whole in every set variant.
         CDbExportLabel* label = nullptr;
         if (Set(v)) {
             label = new CDbExportLabel(db.GetDataFile());
             label->SetName("Travel");
             label->Store();
         }
         auto* t = new CDbCat(db.GetDataFile());
         t->SetHandheldType(Set(v) ? 5 : 0);
         t->SetExportLabel(label);
         t->SetFirstText(TextFor(v, CDbCat::kTextWidth, "first").c_str());
         t->SetSecondText(TextFor(v, CDbCat::kTextWidth, "second").c_str());
         t->SetName(TextFor(v, CDbCat::kTextWidth, "Airfare").c_str());
         t->SetTypeCode(Set(v) ? 101 : 0);
         t->SetActive(Set(v) ? 1 : 0);
         t->Store();
         // Handheld type 0 without label leaves the 16-bit field out: it reads back as 14.
         std::string texts = ReadBack(v, CDbCat::kTextWidth, "first") + "/" +
                             ReadBack(v, CDbCat::kTextWidth, "second") + "/" +
                             ReadBack(v, CDbCat::kTextWidth, "Airfare");
         // The trailing fields are type code, active and in-preferences. The last is never set, so
         // it is expected as 0 in every variant.
         return (Set(v) ? "5/Travel/" : "14/-/") + texts + (Set(v) ? "/101/1/0|" : "/0/0/0|");
     },
     [](CDbDatabase& db) { return Of(db.GetCategoryList(), DescribeType); }},
    {"ExportLabel",
     [](CDbDatabase& db, Variant v) {
         // Two labels are stored, the top one first. The expected text lists them in that order,
         // with the child naming the top label as its parent.
         auto* top = new CDbExportLabel(db.GetDataFile());
         top->SetName(TextFor(v, CDbExportLabel::kNameWidth, "Top").c_str());
         top->SetLabelOrder(0);
         top->SetCode(Set(v) ? 100 : 0);
         top->SetIsDefault(Set(v) ? 1 : 0);
         top->Store();
         auto* child = new CDbExportLabel(db.GetDataFile());
         child->SetName(TextFor(v, CDbExportLabel::kNameWidth, "Child").c_str());
         child->SetLabelOrder(Set(v) ? 3 : 0);
         child->SetParent(Set(v) ? top : nullptr);
         child->SetCode(Set(v) ? 120 : 0);
         child->Store();
         std::string topName = ReadBack(v, CDbExportLabel::kNameWidth, "Top");
         std::string childName = ReadBack(v, CDbExportLabel::kNameWidth, "Child");
         // In the empty variant both names are empty and the child has no parent, so both lines
         // are the same and the names need not be built.
         if (!Set(v)) return std::string("/0/0/0/-|/0/0/0/-|");
         // The top label is never given an order and the child never a default flag, so those read
         // back as 0 even in the set variants.
         return topName + "/0/100/1/-|" + childName + "/3/120/0/" + topName + "|";
     },
     [](CDbDatabase& db) { return Of(db.GetExportLabelList(), DescribeLabel); }},
    {"BillToParty",
     [](CDbDatabase& db, Variant v) {
         auto* top = new CDbBillTo(db.GetDataFile());
         top->SetName(TextFor(v, CDbBillTo::kNameWidth, "Acme").c_str());
         top->SetSecondText(TextFor(v, CDbBillTo::kSecondTextWidth, "100").c_str());
         top->Store();
         // The sub party gets only a name and its parent. Its second text is never set, which is
         // why its expected line has an empty field between the slashes.
         auto* sub = new CDbBillTo(db.GetDataFile());
         sub->SetName(TextFor(v, CDbBillTo::kNameWidth, "Travel").c_str());
         sub->SetParent(top);
         sub->Store();
         sub->SetActive(Set(v) ? 1 : 0);
         std::string topName = ReadBack(v, CDbBillTo::kNameWidth, "Acme");
         std::string subName = ReadBack(v, CDbBillTo::kNameWidth, "Travel");
         std::string second = ReadBack(v, CDbBillTo::kSecondTextWidth, "100");
         std::string active = Set(v) ? "1" : "0";
         // The top party is never given an active value, yet it is expected to read back as 1.
         std::string topLine = topName + "/" + second + "/1|";
         // The sub party's full name is its parent's name, a colon and its own name, e.g.
         // "Acme:Travel".
         std::string subLine = topName + ":" + subName + "//" + active + "|";
         // "BillTo List" is in name order.
         return topName <= subName ? topLine + subLine : subLine + topLine;
     },
     [](CDbDatabase& db) { return Of(db.GetBillToList(), DescribeParty); }},
    {"Merchant",
     [](CDbDatabase& db, Variant v) {
         // The type is not stored here; the existing note at SetExpenseType says the merchant's
         // Store stores it.
         CDbCat* type = nullptr;
         if (Set(v)) {
             type = new CDbCat(db.GetDataFile());
             type->SetName("Meals");
         }
         auto* m = new CDbMerchant(db.GetDataFile());
         m->SetName(TextFor(v, CDbMerchant::kNameWidth, "Cafe Luso").c_str());
         m->SetExpenseType(type);  // stored first by the merchant's Store
         m->SetNumber(Set(v) ? 77 : 0);
         // The class number is chosen by the variant, so the set variants use class 6 and the
         // empty variant class 0. The expected text ends with "class" and that number.
         db.AddMerchantToClass(Set(v) ? 6 : 0, m);
         std::string name = ReadBack(v, CDbMerchant::kNameWidth, "Cafe Luso");
         return name + (Set(v) ? "/Meals/6/77|class6" : "/-/0/0|class0");
     },
     [](CDbDatabase& db) {
         // Every merchant is in "Temp Merchant List" and in the list of its class.
         std::string all = Of(db.GetTempMerchantList(), DescribeMerchant);
         // Appends a marker for each non-empty class list. The expected text holds one marker, so
         // the merchant must be in its own class list and in no other.
         for (WORD k = 0; k < kDbMerchantClasses; ++k)
             if (!db.GetMerchantList(k)->IsEmpty()) all += "class" + std::to_string(k);
         return all;
     }},
    {"Purpose", MakeQuickFill<DB_QUICK_FILL_PURPOSE>, DescribeQuickFills<DB_QUICK_FILL_PURPOSE>},
    {"Reason", MakeQuickFill<DB_QUICK_FILL_REASON>, DescribeQuickFills<DB_QUICK_FILL_REASON>},
    {"VehicleId", MakeQuickFill<DB_QUICK_FILL_VEHICLE_ID>, DescribeQuickFills<DB_QUICK_FILL_VEHICLE_ID>},
    {"GuestAndQuickFill",
     [](CDbDatabase& db, Variant v) {
         // The guest is never stored directly; it reaches the file only through the quick-fill
         // entry that AddEntry saves.
         auto* g = new CDbGuest(db.GetDataFile());
         g->SetName(TextFor(v, CDbGuest::kTextWidth, "Ana Lima").c_str());
         g->SetSecondText(TextFor(v, CDbGuest::kTextWidth, "Acme").c_str());
         g->SetThirdText(TextFor(v, CDbGuest::kTextWidth, "CFO").c_str());
         auto* entry = new CDbQuickFillGuest(db.GetDataFile());
         entry->SetGuest(g);
         db.GetQuickFillGuestList()->AddEntry(entry);
         std::string guest = ReadBack(v, CDbGuest::kTextWidth, "Ana Lima") + "/" +
                             ReadBack(v, CDbGuest::kTextWidth, "Acme") + "/" +
                             ReadBack(v, CDbGuest::kTextWidth, "CFO") + "|";
         // The guest line appears twice, once for the guest list and once for the transaction
         // guest list, followed by the quick-fill entry's guest name.
         return guest + guest + ReadBack(v, CDbGuest::kTextWidth, "Ana Lima") + "|";
     },
     [](CDbDatabase& db) {
         // A guest without owner is in the directory and in the loading list.
         return Of(db.GetGuestList(), DescribeGuest) + Of(db.GetTransGuestList(), DescribeGuest) +
                Describe<CDbQuickFillGuest>(
                    db.GetQuickFillGuestList(),
                    [](std::ostream& out, CDbQuickFillGuest* e) { out << e->GetGuest(FALSE)->GetName(); });
     }},
    {"ExchangeRateWithoutEnvelope",
     [](CDbDatabase& db, Variant v) {
         auto* r = new CDbCurrExch(db.GetDataFile());
         db.KeepUntilClose(r);  // without envelope no list owns it
         r->SetCurrencyName(TextFor(v, CDbCurr::kNameWidth, "Euro").c_str());
         r->SetCurrencyCode(TextFor(v, CDbCurr::kCodeWidth, "EUR").c_str());
         // The default stream formatting prints 0.9125 as "0.9125" and 1.0 as "1", which is why
         // the empty variant expects "/1/".
         r->SetRate(Set(v) ? 0.9125 : 0.0);  // a rate of 0.0 is left out and reads back as 1.0
         r->SetDate(Set(v) ? DbPackedDate{15, 3, 105} : DbPackedDate{});
         r->Store();
         std::string texts =
             ReadBack(v, CDbCurr::kNameWidth, "Euro") + "/" + ReadBack(v, CDbCurr::kCodeWidth, "EUR");
         // The empty date {} reads back as 0.0.0. The set date {15, 3, 105} is printed day, month,
         // year.
         return texts + (Set(v) ? "/0.9125/15.3.105|" : "/1/0.0.0|");
     },
     [](CDbDatabase& db) { return Of(db.GetCurrExchList(), DescribeRate); }},
    {"Mileage",
     [](CDbDatabase& db, Variant v) {
         auto* m = new CDbMile(db.GetDataFile());
         m->SetFrom(TextFor(v, CDbMile::kPlaceWidth, "Porto").c_str());
         m->SetTo(TextFor(v, CDbMile::kPlaceWidth, "Braga").c_str());
         // The distance is printed as read back, 55 in the set variants and 0 in the empty one.
         m->SetDistance(Set(v) ? 55 : 0);
         m->Store();
         return ReadBack(v, CDbMile::kPlaceWidth, "Porto") + "/" +
                ReadBack(v, CDbMile::kPlaceWidth, "Braga") + (Set(v) ? "/55|" : "/0|");
     },
     [](CDbDatabase& db) { return Of(db.GetMileageList(), DescribeMile); }},
    {"UserPreference",
     [](CDbDatabase& db, Variant v) {
         // 0x3a1 is 929 in decimal. The expected line gives tag 929, kind 0 and the text.
         db.SetDefaultUserInfo(0x3a1, TextFor(v, CDbTagData::kTextWidth, "EUR").c_str());
         // A single preference line is expected, so the preference list must hold only this tag
         // after reopening.
         return "929/0/" + ReadBack(v, CDbTagData::kTextWidth, "EUR") + "|";
     },
     [](CDbDatabase& db) { return Of(db.GetUserPreferences(), DescribeTag); }},
    {"ApprovalOfEnvelope",
     [](CDbDatabase& db, Variant v) {
         // Each envelope case starts from NewEnvelope, which also stores the preferences record,
         // folder link and envelope that TheEnvelope later finds.
         CDbBaseEnv* envelope = NewEnvelope(db);
         auto* a = new CDbAppr(db.GetDataFile());
         a->SetEnvelope(envelope);
         a->SetDate(Set(v) ? DbPackedDate{2, 4, 105} : DbPackedDate{});
         a->SetFirstText(TextFor(v, CDbAppr::kTextWidth, "approved").c_str());
         a->SetSecondText(TextFor(v, CDbAppr::kTextWidth, "by Ana").c_str());
         a->SetNumber(Set(v) ? 42 : 0);
         a->Store();
         // The approval is stored first and then added to the envelope's sorted list. With one
         // approval the sort order has no effect on the expected text.
         envelope->GetApprovals()->AddSorted(a);
         // The date is written out literally in the expected text, and DateText prints the
         // read-back date in the same day.month.year form.
         return (Set(v) ? "2.4.105/" : "0.0.0/") + ReadBack(v, CDbAppr::kTextWidth, "approved") + "/" +
                ReadBack(v, CDbAppr::kTextWidth, "by Ana") + (Set(v) ? "/42|" : "/0|");
     },
     [](CDbDatabase& db) {
         return Describe<CDbAppr>(TheEnvelope(db)->GetApprovals(), [](std::ostream& out, CDbAppr* a) {
             out << DateText(a->GetDate()) << "/" << a->GetFirstText() << "/" << a->GetSecondText() << "/"
                 << a->GetNumber();
         });
     }},
    {"AttachmentOfEnvelope",
     [](CDbDatabase& db, Variant v) {
         CDbBaseEnv* envelope = NewEnvelope(db);
         auto* a = new CDbAttach(db.GetDataFile());
         a->SetEnvelope(envelope);
         // Name and text have their own widths, so each is cut to its own width in the too-long
         // variant.
         a->SetName(TextFor(v, CDbAttach::kNameWidth, "receipt").c_str());
         a->SetText(TextFor(v, CDbAttach::kTextWidth, "scan.png").c_str());
         a->Store();
         envelope->GetAttachments()->AddSorted(a);
         return ReadBack(v, CDbAttach::kNameWidth, "receipt") + "/" +
                ReadBack(v, CDbAttach::kTextWidth, "scan.png") + "|";
     },
     [](CDbDatabase& db) {
         return Describe<CDbAttach>(TheEnvelope(db)->GetAttachments(), [](std::ostream& out, CDbAttach* a) {
             out << a->GetName() << "/" << a->GetText();
         });
     }},
    {"AllocationOfEnvelope",
     [](CDbDatabase& db, Variant v) {
         CDbBaseEnv* envelope = NewEnvelope(db);
         // The party is stored in every variant, but the allocation points to it only in the set
         // variants. Only there should the party's name show.
         auto* party = new CDbBillTo(db.GetDataFile());
         party->SetName("Acme");
         party->Store();
         auto* a = new CDbBillToAlloc(db.GetDataFile());
         a->SetOwner(envelope);
         a->SetBillTo(Set(v) ? party : nullptr);
         // 65535 is the largest 16-bit unsigned value, so reading it back checks that no bits of
         // the share are lost.
         a->SetShare(Set(v) ? 65535 : 0);
         // The allocation is given to the envelope's list through SaveEntry, with no Store call of
         // its own.
         envelope->GetAllocations()->SaveEntry(a);
         return std::string(Set(v) ? "Acme/65535|" : "-/0|");
     },
     [](CDbDatabase& db) {
         return Describe<CDbBillToAlloc>(
             TheEnvelope(db)->GetAllocations(), [](std::ostream& out, CDbBillToAlloc* a) {
                 // A missing party prints "-", giving "-/0|" for the empty variant.
                 CDbBillTo* party = a->GetBillTo(TRUE);
                 out << (party != nullptr ? party->GetName().GetString() : "-") << "/" << a->GetShare();
             });
     }},
    {"TagsOfEnvelope",
     [](CDbDatabase& db, Variant v) {
         CDbBaseEnv* envelope = NewEnvelope(db);
         // 0x3a2 is 930 and 0x389 is 905. The expected text has the envelope tag with kind 1, then
         // the user tag with kind 0, in the order describe joins the two lists.
         envelope->SetTagText(0x3a2, TextFor(v, CDbTagData::kTextWidth, "field").c_str());
         envelope->SetUserTag(0x389, TextFor(v, CDbTagData::kTextWidth, "user").c_str());
         return "930/1/" + ReadBack(v, CDbTagData::kTextWidth, "field") + "|905/0/" +
                ReadBack(v, CDbTagData::kTextWidth, "user") + "|";
     },
     [](CDbDatabase& db) {
         // Each list must hold exactly one tag for the expected two-line text to match.
         return Of(TheEnvelope(db)->GetEnvelopeTags(), DescribeTag) +
                Of(TheEnvelope(db)->GetUserTags(), DescribeTag);
     }},
    {"GuestOfTransaction",
     [](CDbDatabase& db, Variant v) {
         CDbTrans* transaction = NewTransaction(db);
         auto* g = new CDbGuest(db.GetDataFile());
         // Unlike GuestAndQuickFill, this guest has an owner.
         g->SetOwner(transaction, 0);
         g->SetName(TextFor(v, CDbGuest::kTextWidth, "Rui").c_str());
         g->SetSecondText(TextFor(v, CDbGuest::kTextWidth, "Bolt").c_str());
         g->SetThirdText(TextFor(v, CDbGuest::kTextWidth, "CEO").c_str());
         g->Store();
         transaction->GetGuests()->AddSorted(g);
         return ReadBack(v, CDbGuest::kTextWidth, "Rui") + "/" + ReadBack(v, CDbGuest::kTextWidth, "Bolt") +
                "/" + ReadBack(v, CDbGuest::kTextWidth, "CEO") + "|";
     },
     [](CDbDatabase& db) {
         // The expected text has only one guest line, so after reopening the guest must be in the
         // transaction's list and not in the guest directory.
         return Of(TheTransaction(db)->GetGuests(), DescribeGuest) + Of(db.GetGuestList(), DescribeGuest);
     }},
    {"CustomFieldOfTransaction",
     [](CDbDatabase& db, Variant v) {
         CDbTrans* transaction = NewTransaction(db);
         auto* f = new CDbCustExpField(db.GetDataFile());
         f->SetOwner(transaction);
         // The field takes the transaction's own type in the set variants, so its name reads back
         // as "Meals". In the empty variant the field has no type and prints "-".
         f->SetExpenseType(Set(v) ? transaction->GetExpenseType(FALSE) : nullptr);
         f->SetName(TextFor(v, CDbCustExpField::kTextWidth, "Project").c_str());
         f->SetValue(TextFor(v, CDbCustExpField::kTextWidth, "P-17").c_str());
         f->SetNumber(Set(v) ? 9 : 0);
         f->Store();
         transaction->GetCustomFields()->AddSorted(f);
         return ReadBack(v, CDbCustExpField::kTextWidth, "Project") + "/" +
                ReadBack(v, CDbCustExpField::kTextWidth, "P-17") + (Set(v) ? "/9/Meals|" : "/0/-|");
     },
     [](CDbDatabase& db) {
         return Describe<CDbCustExpField>(
             TheTransaction(db)->GetCustomFields(), [](std::ostream& out, CDbCustExpField* f) {
                 // Same "-" rule for a missing type as in DescribeMerchant.
                 CDbCat* type = f->GetExpenseType(TRUE);
                 out << f->GetName() << "/" << f->GetValue() << "/" << f->GetNumber() << "/"
                     << (type != nullptr ? type->GetName().GetString() : "-");
             });
     }},
    {"DateRangeOfTransaction",
     [](CDbDatabase& db, Variant v) {
         CDbTrans* transaction = NewTransaction(db);
         auto* r = new CDbDateRange(db.GetDataFile());
         r->SetOwner(transaction, 0);
         // Start and end are set together, so the expected text is either the two set dates or two
         // zero dates.
         r->SetStart(Set(v) ? DbPackedDate{1, 3, 105} : DbPackedDate{});
         r->SetEnd(Set(v) ? DbPackedDate{9, 3, 105} : DbPackedDate{});
         r->Store();
         transaction->GetDateRanges()->AddSorted(r);
         return std::string(Set(v) ? "1.3.105-9.3.105|" : "0.0.0-0.0.0|");
     },
     [](CDbDatabase& db) {
         return Describe<CDbDateRange>(TheTransaction(db)->GetDateRanges(),
                                       [](std::ostream& out, CDbDateRange* r) {
                                           // Start and end are joined by "-" rather than "/".
                                           out << DateText(r->GetStart()) << "-" << DateText(r->GetEnd());
                                       });
     }},
};

// One test parameter. c points into kCases, a static array, so the pointer stays valid for the
// whole run.
struct RoundTripParam {
    const RoundTripCase* c;
    Variant variant;
};

// gtest finds this overload through argument-dependent lookup when it prints a parameter in a
// failure message. Only the case name is printed, not the variant.
void PrintTo(const RoundTripParam& p, std::ostream* out) {
    *out << p.c->name;
}

class LookupRoundTripTest : public testing::TestWithParam<RoundTripParam> {};

// Each run makes the records in a new file, then reopens the file and compares only what the
// reopened database lists.
TEST_P(LookupRoundTripTest, ReadsBackWhatWasStored) {
    const RoundTripParam& p = GetParam();
    OpenDatabase file;
    // make is called on the created database, and its expected text is kept before the reopen,
    // because it depends only on the variant and the widths.
    std::string expected = p.c->make(file.Create(), p.variant);
    // ASSERT stops the test if reopening reports anything other than a default Raised, so describe
    // never runs on a file that failed to open.
    ASSERT_EQ(file.Reopen(), dbtest::Raised{});
    EXPECT_EQ(p.c->describe(file.db()), expected);
}

std::vector<RoundTripParam> AllParams() {
    // Builds one parameter for each case and variant: the 22 cases in kCases give 66 parameters,
    // in case order and within each case in the order AllSet, AllEmpty, TooLong.
    std::vector<RoundTripParam> params;
    for (const RoundTripCase& c : kCases)
        for (Variant v : {Variant::kAllSet, Variant::kAllEmpty, Variant::kTooLong}) params.push_back({&c, v});
    return params;
}

INSTANTIATE_TEST_SUITE_P(EveryLookupClass, LookupRoundTripTest, testing::ValuesIn(AllParams()),
                         [](const testing::TestParamInfo<RoundTripParam>& info) {
                             // The variant names are spelled here and not taken from the enum, so
                             // kTooLong appears as "TextsTooLong".
                             const char* variant = info.param.variant == Variant::kAllSet ? "AllSet"
                                                   : info.param.variant == Variant::kAllEmpty
                                                       ? "AllEmpty"
                                                       : "TextsTooLong";
                             // Names such as "Currency_AllSet". gtest needs them to be unique,
                             // which holds as long as case names are unique.
                             return std::string(info.param.c->name) + "_" + variant;
                         });

}  // namespace
