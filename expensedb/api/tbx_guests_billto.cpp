// Guests with their quick-entry list and attendee lists; bill-to parties.
#include <cstring>
#include <string>

#include "db_bill_to.h"
#include "db_database.h"
#include "db_guest.h"
#include "db_itemized_trans.h"
#include "db_trans.h"
#include "tbx_cursors.h"
#include "tbx_frame.h"
#include "tbx_lookup_bodies.h"
#include "tbx_text.h"
#include "tbxdb2.h"

namespace tbx {
namespace {

// Size given to CopyOut for each of the three guest text buffers in TBXGetNextGuest.
constexpr std::size_t kGuestTextSize = 65;
// Size of the caller's name buffer in TBXGetNextBillTo.
constexpr std::size_t kBillToNameSize = 32;
// Size of both path fields of a TBXBillToRecord.
constexpr std::size_t kBillToPathSize = 255;
// Kept apart from the 0 that TBXAddMultiGuests answers when there is no guest list or no input,
// and the 1 it answers on success.
constexpr std::int32_t kOwnerNotFound = -2;

// The owner of an attendee list: the transaction, or its line `lineId`; nullptr when not found.
CDbBaseTrans* GuestOwner(CDbDatabase& database, std::int32_t transactionId, std::int32_t lineId) {
    CDbTrans* transaction = FindTransaction(database, transactionId);
    // lineId 0 names the transaction itself; a missing transaction gives nullptr whatever lineId
    // is.
    if (!transaction || lineId == 0) return transaction;
    CDbItemizedTransList* lines = transaction->GetItemizedLines(TRUE);
    // A transaction without itemized lines has no line to own the list.
    return lines ? static_cast<CDbBaseTrans*>(lines->FindById(lineId)) : nullptr;
}

}  // namespace

std::int32_t AddBillToBody(CDbDatabase& database, const char* fullName) {
    CDbBillToList* parties = database.GetBillToList();
    CDbBillTo* found = parties->FindByFullName(fullName, nullptr, FALSE, FALSE);
    // Only a top-level match is reused. A match that has a parent is passed over, and a new
    // top-level party is made whose name is the whole text, ':' included.
    if (found && !found->GetParent()) return found->GetRecordId();
    auto* party = new CDbBillTo(database.GetDataFile());
    party->SetName(fullName);
    StoreOwned(party, parties, [&] { party->Store(); });
    return party->GetRecordId();
}

// Example: fullName "A:B:C" with detailPath "x:y:z" finds or makes A (detail x), A:B (y) and A:B:C
// (z) and returns C's id. With detailPath "x" alone, A and B get empty details and C gets "x",
// because the last level takes whatever is left.
std::int32_t AddBillToChainBody(CDbDatabase& database, const std::string& fullName,
                                const std::string& detailPath) {
    CDbBillToList* parties = database.GetBillToList();
    // When the whole chain already exists its id is answered at once and no details are applied.
    if (CDbBillTo* found = parties->FindByFullName(fullName.c_str(), nullptr, FALSE, FALSE))
        return found->GetRecordId();
    CDbBillTo* parent = nullptr;
    std::string path;
    std::string remainingDetails = detailPath;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = fullName.find(':', start);
        const bool last = colon == std::string::npos;
        const std::string level = fullName.substr(start, last ? std::string::npos : colon - start);
        std::string detail;
        if (last) {
            detail = remainingDetails;
        } else if (const std::size_t cut = remainingDetails.find(':'); cut != std::string::npos) {
            detail = remainingDetails.substr(0, cut);
            remainingDetails.erase(0, cut + 1);
        }
        // The path built so far is the full name used to look up this level, e.g. "A:B" for the
        // second level.
        path = start == 0 ? level : path + ":" + level;
        CDbBillTo* party = parties->FindByFullName(path.c_str(), nullptr, FALSE, FALSE);
        // A level that already exists is reused as it is; its second text is not changed.
        if (!party) {
            party = new CDbBillTo(database.GetDataFile());
            party->SetName(level.c_str());
            party->SetSecondText(detail.c_str());
            party->SetParent(parent);
            StoreOwned(party, parties, [&] { party->Store(); });
        }
        parent = party;
        if (last) break;
        start = colon + 1;
    }
    // The loop runs at least once, so parent is set here; an empty fullName gives a single level
    // with the empty name.
    return parent->GetRecordId();
}

}  // namespace tbx

using tbx::CopyOut;
using tbx::Framed;
using tbx::GetCursors;

extern "C" {

// ---- guests ----

std::int32_t TBXBeginGuestIter(void) {
    // 1 even when the quick-entry list is empty; the first get-next then answers 0.
    return Framed(0, 0, [](CDbDatabase& database) {
        GetCursors().guests = database.GetQuickFillGuestList()->GetHeadPosition();
        return 1;
    });
}

// Walks the quick-entry list, not the guest list, and reports the guest each entry points to; the
// guest's record id, or 0 at the end.
std::int32_t TBXGetNextGuest(char* name, char* second, char* third) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        POSITION& cursor = GetCursors().guests;
        if (!cursor) return 0;
        auto* entry = static_cast<CDbQuickFillGuest*>(database.GetQuickFillGuestList()->GetNext(cursor));
        CDbGuest* guest = entry->GetGuest(FALSE);
        CopyOut(name, tbx::kGuestTextSize, guest->GetName());
        CopyOut(second, tbx::kGuestTextSize, guest->GetSecondText());
        CopyOut(third, tbx::kGuestTextSize, guest->GetThirdText());
        return guest->GetRecordId();
    });
}

std::int32_t TBXAddGuest(const char* name, const char* second, const char* third) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        // A null name counts as the empty name; null second and third texts count as empty too.
        name = name ? name : "";
        CDbGuestList* guests = database.GetGuestList();
        CDbQuickFillGuestList* entries = database.GetQuickFillGuestList();
        CDbGuest* guest = guests->FindByNames(name, second ? second : "", third ? third : "");
        // A guest is reused only when all three texts match. It then needs no new quick-entry
        // entry when any entry already has its name; otherwise an entry is added for it.
        if (guest && entries->FindByGuestName(name)) return guest->GetRecordId();
        if (!guest) {
            guest = new CDbGuest(database.GetDataFile());
            guest->SetName(name);
            guest->SetSecondText(second ? second : "");
            guest->SetThirdText(third ? third : "");
            tbx::StoreOwned(guest, guests, [&] { guests->Add(guest); });
        }
        auto* entry = new CDbQuickFillGuest(database.GetDataFile());
        entry->SetGuest(guest);
        tbx::StoreOwned(entry, entries, [&] { entries->AddEntry(entry); });
        return guest->GetRecordId();
    });
}

// Only the first quick-entry entry pointing at the guest goes; the guest record stays. 0 when the
// id is unknown or no entry points at it.
std::int32_t TBXDeleteGuest(std::int32_t guestId) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbObject* guest = database.GetGuestList()->FindById(guestId);
        if (!guest) return 0;
        CDbQuickFillGuestList* entries = database.GetQuickFillGuestList();
        for (POSITION pos = entries->GetHeadPosition(); pos;) {
            auto* entry = static_cast<CDbQuickFillGuest*>(entries->GetNext(pos));
            if (entry->GetGuest(TRUE) != guest) continue;
            // The walk moves past the entry before it is deleted and freed, and the function
            // returns at once so the freed entry is never touched again.
            tbx::StepWalkPast(GetCursors().guests, entries, entry);
            entry->Delete();
            delete entry;
            return 1;
        }
        return 0;
    });
}

// Writes each attendee as "name\tsecond\tthird" followed by a zero, then one more zero after the
// last. Example: one guest "Ann", "Co", "" takes 7 characters, so size must be at least 9. It
// answers the count, or 0 when there is no owner, no guest, no buffer, or the text does not fit.
std::int32_t TBXGetMultiGuests(std::int32_t transactionId, std::int32_t lineId, char* out,
                               std::int32_t size) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbBaseTrans* owner = tbx::GuestOwner(database, transactionId, lineId);
        CDbGuestList* guests = owner ? owner->GuestsIfAny() : nullptr;
        if (!guests || guests->IsEmpty() || !out || size <= 0) return 0;
        std::size_t used = 0;
        for (POSITION pos = guests->GetHeadPosition(); pos;) {
            auto* guest = static_cast<CDbGuest*>(guests->GetNext(pos));
            const std::string entry = std::string(guest->GetName()) + '\t' +
                                      guest->GetSecondText().GetString() + '\t' +
                                      guest->GetThirdText().GetString();
            // The +1 and the >= together keep a byte free for the closing zero written after the
            // loop.
            if (used + entry.size() + 1 >= static_cast<std::size_t>(size)) return 0;
            std::memcpy(out + used, entry.c_str(), entry.size() + 1);
            used += entry.size() + 1;
        }
        out[used] = '\0';
        return guests->GetCount();
    });
}

std::int32_t TBXAddMultiGuests(std::int32_t transactionId, std::int32_t lineId, const char* attendeeList) {
    // FramedUpdate stores all the attendees together or none of them.
    return tbx::FramedUpdate(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbBaseTrans* owner = tbx::GuestOwner(database, transactionId, lineId);
        if (!owner) return tbx::kOwnerNotFound;
        CDbGuestList* guests = owner->GetGuests();
        if (!guests || !attendeeList) return 0;
        // The list ends at its first empty entry, so an empty entry cannot sit between others.
        for (const char* entry = attendeeList; *entry; entry += std::strlen(entry) + 1) {
            // name TAB second TAB third; a missing TAB leaves the parts before it empty.
            std::string parts[3];
            std::string rest = entry;
            // Example: "Ann\tCo" gives name "Ann", an empty second text and third "Co"; "Ann"
            // alone becomes the third text with an empty name.
            for (int part = 0; part < 2; ++part) {
                const std::size_t tab = rest.find('\t');
                if (tab == std::string::npos) break;
                parts[part] = rest.substr(0, tab);
                rest.erase(0, tab + 1);
            }
            parts[2] = rest;
            // Every entry makes a new guest; known guests are not looked up.
            auto* guest = new CDbGuest(database.GetDataFile());
            guest->SetName(parts[0].c_str());
            guest->SetSecondText(parts[1].c_str());
            guest->SetThirdText(parts[2].c_str());
            // Owner kind 1 marks an itemized line as owner, 0 the transaction.
            guest->SetOwner(owner, lineId != 0 ? 1 : 0);
            tbx::StoreOwned(guest, guests, [&] { guests->Add(guest); });
        }
        return 1;
    });
}

// ---- bill-to parties ----

std::int32_t TBXBeginBillToIter(void) {
    return Framed(0, 0, [](CDbDatabase& database) {
        GetCursors().billTos = database.GetBillToList()->GetHeadPosition();
        return 1;
    });
}

namespace {

// The next active party of the walk; nullptr at the end.
CDbBillTo* NextActiveParty(CDbDatabase& database) {
    // Inactive parties are stepped over, and the cursor stays past them.
    POSITION& cursor = GetCursors().billTos;
    CDbBillToList* parties = database.GetBillToList();
    while (cursor) {
        auto* party = static_cast<CDbBillTo*>(parties->GetNext(cursor));
        if (party->GetActive()) return party;
    }
    return nullptr;
}

}  // namespace

std::int32_t TBXGetNextBillTo(char* fullName) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbBillTo* party = NextActiveParty(database);
        if (!party) return 0;
        // The party's own name, not its ':'-joined full name.
        CopyOut(fullName, tbx::kBillToNameSize, party->GetName());
        return party->GetRecordId();
    });
}

std::int32_t TBXGetNextBillTo2(TBXBillToRecord* record) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbBillTo* party = NextActiveParty(database);
        if (!party) return 0;
        // A null record still moves the walk on and answers the id.
        if (record) {
            CopyOut(record->fullName, tbx::kBillToPathSize, party->GetFullName(FALSE));
            CopyOut(record->detailPath, tbx::kBillToPathSize, party->GetFullName(TRUE));
        }
        return party->GetRecordId();
    });
}

std::int32_t TBXAddBillTo(const char* fullName) {
    return Framed(
        0, 0, [&](CDbDatabase& database) { return tbx::AddBillToBody(database, fullName ? fullName : ""); });
}

std::int32_t TBXAddBillTo2(const TBXBillToRecord* record) {
    // Plain Framed, not FramedUpdate, so the levels of a chain are stored without one write
    // bracket.
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        if (!record) return 0;
        return tbx::AddBillToChainBody(database, tbx::FieldText(record->fullName),
                                       tbx::FieldText(record->detailPath));
    });
}

std::int32_t TBXDeleteBillTo(std::int32_t billToId) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        auto* party = static_cast<CDbBillTo*>(database.GetBillToList()->FindById(billToId));
        if (!party) return 0;
        // The party stays in the list, inactive; the get-next walks skip it.
        party->SetActive(0);
        party->Update();
        return 1;
    });
}

}  // extern "C"
