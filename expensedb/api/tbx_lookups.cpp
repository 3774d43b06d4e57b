// Walking, adding and deleting the simple lookup lists: cities, merchants, currencies, reasons,
// purposes and vehicle ids.
#include <cstring>

#include "db_amount.h"
#include "db_cat.h"
#include "db_city.h"
#include "db_curr.h"
#include "db_database.h"
#include "db_merchant.h"
#include "db_str_quick_fill.h"
#include "db_trans.h"
#include "tbx_cursors.h"
#include "tbx_frame.h"
#include "tbx_lookup_bodies.h"
#include "tbx_text.h"
#include "tbxdb2.h"

namespace tbx {
namespace {

// Output sizes the interface gives.
constexpr std::size_t kCityNameSize = 256;
constexpr std::size_t kMerchantNameSize = 32;
constexpr std::size_t kCurrencyNameSize = 23;
constexpr std::size_t kCurrencyCodeSize = 5;
constexpr std::size_t kCurrencyRateSize = 14;
constexpr std::size_t kQuickFillTextSize = 32;

// Quick-fill kinds of the three text lists.
constexpr WORD kPurposeKind = 15;
constexpr WORD kReasonKind = 21;
constexpr WORD kVehicleIdKind = 23;

// Sets a walk to the head of its list; 1 when the list has entries.
std::int32_t BeginWalk(POSITION& cursor, CDbObjectList* list) {
    // A null list gives a null cursor, so the walk ends at once. The return value tells whether
    // the head exists; most Begin calls below ignore it and report 1, and only the purpose walk
    // passes it on.
    cursor = list ? list->GetHeadPosition() : nullptr;
    return cursor != nullptr;
}

// Any kind other than the purpose or reason kind falls to the vehicle-id list, so an unexpected
// kind reads and writes vehicle ids.
CDbStrQuickFillList* QuickFillList(CDbDatabase& database, WORD kind) {
    switch (kind) {
        case kPurposeKind:
            return database.GetPurposeList();
        case kReasonKind:
            return database.GetReasonList();
        default:
            return database.GetVehicleIdList();
    }
}

// Each text list has its own slot in the shared cursor set, so walks of the three lists can
// interleave. The slot is returned by reference, so GetNext on it moves the walk itself forward.
// Kinds fall back to vehicle ids as in QuickFillList.
POSITION& QuickFillCursor(WORD kind) {
    Cursors& cursors = GetCursors();
    switch (kind) {
        case kPurposeKind:
            return cursors.purposes;
        case kReasonKind:
            return cursors.reasons;
        default:
            return cursors.vehicleIds;
    }
}

// Gives the current entry and moves the walk past it. The return is 0 once the cursor is null,
// otherwise the entry's record id, and its text is copied into `text` bounded by
// kQuickFillTextSize.
std::int32_t NextQuickFill(WORD kind, char* text) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        POSITION& cursor = QuickFillCursor(kind);
        if (!cursor) return 0;
        // The cast takes every element of the three text lists to be a CDbStrQuickFill.
        auto* entry = static_cast<CDbStrQuickFill*>(QuickFillList(database, kind)->GetNext(cursor));
        CopyOut(text, kQuickFillTextSize, entry->GetText());
        return entry->GetRecordId();
    });
}

// Entries are matched by exact text in AddQuickFillBody, so adding the same text twice gives the
// existing entry's id instead of a second entry.
std::int32_t AddQuickFill(WORD kind, const char* text) {
    return Framed(0, 0, [&](CDbDatabase& database) { return AddQuickFillBody(database, kind, text); });
}

// The return is 0 when the id is not in the list of that kind. Otherwise the walk is stepped past
// the entry before it is removed, so the next GetNext of that kind does not start from a freed
// entry.
std::int32_t DeleteQuickFill(WORD kind, std::int32_t id) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbStrQuickFillList* list = QuickFillList(database, kind);
        CDbObject* entry = list->FindById(id);
        if (!entry) return 0;
        StepWalkPast(QuickFillCursor(kind), list, entry);
        // Delete() runs while the object still exists; after the C++ delete on the next line,
        // nothing may use `entry`.
        entry->Delete();
        delete entry;
        return 1;
    });
}

// The latest exchange rate a transaction gave for the currency, as amount text; "1.00" when none.
void LatestRateOf(CDbDatabase& database, const char* currencyName, char* rate) {
    // The default is written first, so it stays when no transaction names the currency.
    CopyOut(rate, kCurrencyRateSize, "1.00");
    CDbObjectList* transactions = database.GetTransList();
    // Any date value, 0 included, is at least this start, so the first matching transaction always
    // sets a rate.
    std::int32_t latest = 0;
    for (POSITION pos = transactions->GetHeadPosition(); pos;) {
        auto* transaction = static_cast<CDbTrans*>(transactions->GetNext(pos));
        // The match is an exact, case-sensitive comparison of the whole currency name.
        if (std::strcmp(transaction->GetCurrencyName(), currencyName) != 0) continue;
        const std::int32_t date = PackedDateValue(transaction->GetDate().Get());
        // Only strictly older dates are skipped, so among transactions with the same date the last
        // one in list order supplies the rate.
        if (date < latest) continue;
        latest = date;
        char text[kAmountTextSize];
        // The rate is formatted into a kAmountTextSize buffer, then copied into `rate` bounded by
        // kCurrencyRateSize.
        AmountToText(text, transaction->GetExchangeRate(), 2, TRUE);
        CopyOut(rate, kCurrencyRateSize, text);
    }
}

}  // namespace

// Advances the cursor only when it currently rests on `object`, so the walk's next GetNext returns
// the element after it. It is called before an element is unlinked or freed, and does nothing for
// a null cursor or list.
void StepWalkPast(POSITION& cursor, CDbObjectList* list, CDbObject* object) {
    if (cursor && list && list->GetAt(cursor) == object) list->GetNext(cursor);
}

// The day sits in the low 8 bits, the month in the next 8 and the year above them. While day and
// month stay below 256, comparing values orders by year, then month, then day. For example, month
// 3 day 1 gives 769 in the low bits and month 2 day 28 gives 540, so the month-3 date compares
// later within one year.
std::int32_t PackedDateValue(const DbPackedDate& date) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(date.day) | (std::uint32_t{date.month} << 8) |
                                     (std::uint32_t{date.year} << 16));
}

// An existing city with this name is reactivated and saved rather than duplicated, which also
// revives one that TBXDeleteCity had only deactivated. The return in both cases is the record id.
std::int32_t AddCityBody(CDbDatabase& database, const char* name) {
    CDbCityClassList* cities = database.GetCityClassList();
    if (CDbCityCl* found = cities->FindByName(name, FALSE)) {
        found->SetActive(1);
        found->Update();
        return found->GetRecordId();
    }
    auto* city = new CDbCityCl(database.GetDataFile());
    city->SetName(name);
    city->SetActive(1);
    // The new city goes to StoreOwned together with the step that adds it to the list. The id is
    // read only after that step has run.
    StoreOwned(city, cities, [&] { cities->Add(city); });
    return city->GetRecordId();
}

std::int32_t AddQuickFillBody(CDbDatabase& database, WORD kind, const char* text) {
    // The list is looked up again below rather than kept, and both lookups use the same kind, so
    // they reach the same list.
    if (CDbStrQuickFill* found = QuickFillList(database, kind)->FindByText(text)) return found->GetRecordId();
    auto* entry = new CDbStrQuickFill(database.GetDataFile(), kind);
    entry->SetText(text);
    StoreOwned(entry, QuickFillList(database, kind), [&] { entry->Store(); });
    return entry->GetRecordId();
}

}  // namespace tbx

using tbx::CopyOut;
using tbx::Framed;
using tbx::GetCursors;

extern "C" {

// ---- cities ----

std::int32_t TBXBeginCityListIteration(void) {
    // This walk always reports 1, even when the list is empty. The first TBXGetNextCity then
    // returns 0.
    return Framed(0, 0, [](CDbDatabase& database) {
        tbx::BeginWalk(GetCursors().cities, database.GetCityClassList());
        return 1;
    });
}

// Inactive cities, which TBXDeleteCity leaves in the list, are skipped. The return is the next
// active city's record id with its name copied out, or 0 at the end.
std::int32_t TBXGetNextCity(char* name) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        POSITION& cursor = GetCursors().cities;
        CDbCityClassList* cities = database.GetCityClassList();
        while (cursor) {
            auto* city = static_cast<CDbCityCl*>(cities->GetNext(cursor));
            // GetNext has already moved the cursor, so this skip cannot loop on the same city.
            if (!city->GetActive()) continue;
            CopyOut(name, tbx::kCityNameSize, city->GetName());
            return city->GetRecordId();
        }
        return 0;
    });
}

std::int32_t TBXAddCity(const char* name) {
    // A null name is treated as the empty name, so it is matched and stored like any other name.
    return Framed(0, 0, [&](CDbDatabase& database) { return tbx::AddCityBody(database, name ? name : ""); });
}

// The city stays in the list, so a walk in progress needs no stepping here. An unknown id gives 0.
std::int32_t TBXDeleteCity(std::int32_t cityId) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        auto* city = static_cast<CDbCityCl*>(database.GetCityClassList()->FindById(cityId));
        if (!city) return 0;
        city->SetActive(0);  // transactions may still name it: it stays, inactive
        city->Update();
        return 1;
    });
}

// ---- merchants ----

std::int32_t TBXBeginMerchantIter(void) {
    return Framed(0, 0, [](CDbDatabase& database) {
        // Merchants are walked through the temporary merchant list, not through the per-class
        // lists that TBXAddMerchant searches.
        tbx::BeginWalk(GetCursors().merchants, database.GetTempMerchantList());
        return 1;
    });
}

// The end of the walk is -1 rather than 0, because the return value is the handheld type of the
// merchant's expense type, not an id. The id goes out through `merchantId` when that pointer is
// non-null.
std::int32_t TBXGetNextMerchant(char* name, std::int32_t* merchantId) {
    return Framed(-1, -1, [&](CDbDatabase& database) -> std::int32_t {
        POSITION& cursor = GetCursors().merchants;
        if (!cursor) return -1;
        auto* merchant = static_cast<CDbMerchant*>(database.GetTempMerchantList()->GetNext(cursor));
        CopyOut(name, tbx::kMerchantNameSize, merchant->GetName());
        if (merchantId) *merchantId = merchant->GetRecordId();
        // The merchant's expense type is assumed to be present, since the result is dereferenced
        // without a check.
        return merchant->GetExpenseType(FALSE)->GetHandheldType();
    });
}

// A name already in the given class's list returns that merchant's id. Nothing is created, and the
// returned merchant's expense type is left as it was.
std::int32_t TBXAddMerchant(const char* name, std::int16_t merchantClass) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        // A negative class wraps, for example -1 becomes 0xFFFF, and is used in that form for the
        // list lookup and the add.
        const WORD merchantClassWord = static_cast<WORD>(merchantClass);
        if (CDbMerchant* found = database.GetMerchantList(merchantClassWord)->FindByName(name ? name : "", 0))
            return found->GetRecordId();
        // Only the low byte picks the default expense type: class 0x0102 asks for class 2. When
        // the class has no default, 0 is returned before anything is allocated.
        CDbCat* type = database.DefaultExpenseTypeOfClass(static_cast<BYTE>(merchantClassWord & 0xFF));
        if (!type) return 0;
        auto* merchant = new CDbMerchant(database.GetDataFile());
        merchant->SetName(name ? name : "");
        merchant->SetExpenseType(type);
        // The ownership list passed is the temporary merchant list, while the add step files the
        // merchant under its class.
        tbx::StoreOwned(merchant, database.GetTempMerchantList(),
                        [&] { database.AddMerchantToClass(merchantClassWord, merchant); });
        return merchant->GetRecordId();
    });
}

// Classes are searched in order from 0, and the first class that holds the id has its merchant
// removed. The return is 0 when no class holds it.
std::int32_t TBXDeleteMerchant(std::int32_t merchantId) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        for (WORD merchantClass = 0; merchantClass < kDbMerchantClasses; ++merchantClass) {
            CDbObject* merchant = database.GetMerchantList(merchantClass)->FindById(merchantId);
            if (!merchant) continue;
            tbx::StepWalkPast(GetCursors().merchants, database.GetTempMerchantList(), merchant);
            merchant->Delete();
            delete merchant;
            return 1;
        }
        return 0;
    });
}

// ---- currencies ----

std::int32_t TBXBeginCurrencyIter(void) {
    return Framed(0, 0, [](CDbDatabase& database) {
        tbx::BeginWalk(GetCursors().currencies, database.GetCurrencyList());
        return 1;
    });
}

std::int32_t TBXGetNextCurrency(char* name, char* code, char* rate) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        POSITION& cursor = GetCursors().currencies;
        if (!cursor) return 0;
        auto* currency = static_cast<CDbCurr*>(database.GetCurrencyList()->GetNext(cursor));
        char shownName[tbx::kCurrencyNameSize];
        // The name is cut to the caller's size first. That same shortened name is compared with
        // transactions' currency names, so the rate matches what the caller sees.
        CopyOut(shownName, sizeof shownName, currency->GetName());
        CopyOut(name, tbx::kCurrencyNameSize, shownName);
        CopyOut(code, tbx::kCurrencyCodeSize, currency->GetCode());
        tbx::LatestRateOf(database, shownName, rate);
        return currency->GetRecordId();
    });
}

// A currency already stored under this name returns its id unchanged. The code passed in is not
// applied to it.
std::int32_t TBXAddCurrency(const char* name, const char* code) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbCurrList* currencies = database.GetCurrencyList();
        if (CDbCurr* found = currencies->FindByName(name ? name : "")) return found->GetRecordId();
        auto* currency = new CDbCurr(database.GetDataFile());
        currency->SetName(name ? name : "");
        currency->SetCode(code ? code : "");
        tbx::StoreOwned(currency, currencies, [&] { currencies->Add(currency); });
        return currency->GetRecordId();
    });
}

// Unlike cities, currencies are really removed, so the currency walk is stepped past the currency
// first.
std::int32_t TBXDeleteCurrency(std::int32_t currencyId) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbCurrList* currencies = database.GetCurrencyList();
        CDbObject* currency = currencies->FindById(currencyId);
        if (!currency) return 0;
        tbx::StepWalkPast(GetCursors().currencies, currencies, currency);
        currency->Delete();
        delete currency;
        return 1;
    });
}

// ---- reasons, purposes, vehicle ids ----

std::int32_t TBXBeginReasonIter(void) {
    return Framed(1, 0, [](CDbDatabase& database) {
        tbx::BeginWalk(GetCursors().reasons, database.GetReasonList());
        return 1;
    });
}

std::int32_t TBXGetNextReason(char* text) {
    return tbx::NextQuickFill(tbx::kReasonKind, text);
}

std::int32_t TBXAddReason(const char* text) {
    // A null text becomes the empty text before the duplicate check, so repeated null adds return
    // one and the same entry.
    return tbx::AddQuickFill(tbx::kReasonKind, text ? text : "");
}

std::int32_t TbxDeleteReason(std::int32_t reasonId) {
    return tbx::DeleteQuickFill(tbx::kReasonKind, reasonId);
}

std::int32_t TBXBeginPurposeIter(void) {
    return Framed(0, 0, [](CDbDatabase& database) {
        // This begin alone returns whether the list has entries, so an empty purpose list gives 0
        // here.
        return tbx::BeginWalk(GetCursors().purposes, database.GetPurposeList());
    });
}

std::int32_t TBXGetNextPurpose(char* text) {
    return tbx::NextQuickFill(tbx::kPurposeKind, text);
}

std::int32_t TBXAddPurpose(const char* text) {
    return tbx::AddQuickFill(tbx::kPurposeKind, text ? text : "");
}

std::int32_t TBXDeletePurpose(std::int32_t purposeId) {
    return tbx::DeleteQuickFill(tbx::kPurposeKind, purposeId);
}

std::int32_t TBXBeginVehicIdListIter(void) {
    return Framed(0, 0, [](CDbDatabase& database) {
        tbx::BeginWalk(GetCursors().vehicleIds, database.GetVehicleIdList());
        return 1;
    });
}

std::int32_t TBXGetNextVehicId(char* text) {
    return tbx::NextQuickFill(tbx::kVehicleIdKind, text);
}

std::int32_t TBXAddVehicId(const char* text) {
    return tbx::AddQuickFill(tbx::kVehicleIdKind, text ? text : "");
}

std::int32_t TbxDeleteVehicID(std::int32_t vehicleId) {
    return tbx::DeleteQuickFill(tbx::kVehicleIdKind, vehicleId);
}

}  // extern "C"
