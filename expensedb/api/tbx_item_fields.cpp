/*
 * Converts between a transaction or itemized line and the fixed-layout text fields of a
 * TBXSplitRecord. FillItemFields formats the date and numbers as text, puts a single attendee in
 * the guest field and only raises a flag for several. ReadItemFields parses the same texts back
 * but leaves expense type, bill-to and guest to its callers, which use FindExpenseType and
 * AddSingleGuest for those. NumberText is the number format used on both sides.
 */
#include "tbx_item_fields.h"

#include <cstring>

#include "db_amount.h"
#include "db_cat.h"
#include "db_database.h"
#include "db_date.h"
#include "db_guest.h"
#include "db_trans.h"
#include "tbx_frame.h"
#include "tbx_lookup_bodies.h"
#include "tbx_text.h"

namespace tbx {
namespace {

// Date text written when DateToText refuses the item's date.
constexpr char kInvalidDateText[] = "1/1/90";

}  // namespace

std::string NumberText(double value, int decimals, bool group) {
    char text[kAmountTextSize];
    AmountToText(text, value, decimals, group ? TRUE : FALSE);
    return text;
}

void FillItemFields(const CDbBaseTrans& item, const std::string& billToText, TBXSplitRecord& fields) {
    char date[kDateTextSize] = {};
    // The empty date gives the empty text; only a date the text step refuses reads as the fallback.
    if (DateToText(date, item.GetDate().Get()) == nullptr) std::strcpy(date, kInvalidDateText);
    CopyOutField(fields.date, date);
    // Without an expense type the field keeps what the caller put there.
    if (CDbCat* type = item.GetExpenseType(TRUE)) CopyOutField(fields.expenseType, type->GetName());
    CopyOutField(fields.freeText31A, item.GetFreeText31A());
    CopyOutField(fields.freeText31B, item.GetFreeText31B());
    CopyOutField(fields.freeText99, item.GetFreeText99());
    CopyOutField(fields.amount, NumberText(item.GetAmount().GetValue(), 2, true).c_str());
    CDbGuestList* guests = item.GuestsIfAny();
    const int guestCount = guests ? guests->GetCount() : 0;
    // With two or more guests the field is left untouched; only hasSeveralGuests says so.
    if (guestCount == 1) {
        // One attendee as an attendee list of one entry: the name and a second zero, both inside
        // the field.
        auto* guest = static_cast<CDbGuest*>(guests->GetHead());
        // Zeroing the whole field and copying at most its size minus one keeps the last byte zero,
        // so the name is followed by at least two zeros.
        std::memset(fields.guest, 0, sizeof fields.guest);
        CopyOut(fields.guest, sizeof fields.guest - 1, guest->GetName());
    } else if (guestCount == 0) {
        fields.guest[0] = '\0';
    }
    CopyOutField(fields.billTo, billToText.c_str());
    CopyOutField(fields.extraValue, NumberText(item.GetExtraValue(), 2, true).c_str());
    fields.chargeKind = item.GetChargeKind();
    fields.hasSeveralGuests = guestCount > 1 ? 1 : 0;
}

void ReadItemFields(const TBXSplitRecord& fields, CDbBaseTrans& item) {
    DbPackedDate date{};
    // A date text that does not parse leaves the item's date as it was.
    if (TextToDate(FieldText(fields.date).c_str(), &date)) item.SetDate(date);
    item.SetFreeText99(FieldText(fields.freeText99).c_str());
    item.SetFreeText31A(FieldText(fields.freeText31A).c_str());
    item.SetFreeText31B(FieldText(fields.freeText31B).c_str());
    double amount = 0;
    TextToAmount(FieldText(fields.amount).c_str(), &amount);
    // Only the amount is rounded to cents; the extra value is stored as parsed.
    item.SetAmount(RoundToCents(amount));
    double extra = 0;
    TextToAmount(FieldText(fields.extraValue).c_str(), &extra);
    item.SetExtraValue(extra);
    // Only the low byte is kept: a charge kind of 0x1234 is stored as 0x34.
    item.SetChargeKind(static_cast<BYTE>(fields.chargeKind & 0xFF));
}

CDbCat* FindExpenseType(CDbDatabase& database, const std::string& name) {
    return database.GetCategoryList()->FindByName(name.c_str());
}

void AddSingleGuest(CDbDatabase& database, CDbBaseTrans& owner, BYTE ownerKind, const std::string& name,
                    std::uint16_t severalGuests) {
    // Does nothing when several guests are flagged, the name is empty, or the owner has no guest
    // list.
    if (severalGuests != 0 || name.empty() || !owner.GetGuests()) return;
    auto* guest = new CDbGuest(database.GetDataFile());
    guest->SetName(name.c_str());
    // The new guest takes its second and third texts from a guest of that name already in the
    // file.
    if (CDbGuest* known = database.GetGuestList()->FindByNames(name.c_str(), nullptr, nullptr)) {
        guest->SetSecondText(known->GetSecondText());
        guest->SetThirdText(known->GetThirdText());
    }
    guest->SetOwner(&owner, ownerKind);
    CDbGuestList* guests = owner.GetGuests();
    StoreOwned(guest, guests, [&] { guests->Add(guest); });
}

}  // namespace tbx
