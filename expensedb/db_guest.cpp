/*
 * Implements guests and their quick-fill entries. After loading, LinkToParent places a guest that
 * has an owner into that owner's guest child list and an unowned guest into "Guest List" in name
 * order. ResolveRefs picks the transaction list or the itemized-line list by the stored owner
 * kind. Store handles the owner first and then the guest in the list that matches ownership. A
 * quick-fill entry refers to a guest in "Trans Guest List", and AddEntry stores that guest, then
 * the entry, then inserts the entry.
 */
#include "db_guest.h"

#include "db_database.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_utils.h"

IMPLEMENT_DYNAMIC(CDbGuest, CDbObject)
IMPLEMENT_DYNAMIC(CDbGuestList, CDbObjectList)
IMPLEMENT_DYNAMIC(CDbQuickFillGuest, CDbObject)
IMPLEMENT_DYNAMIC(CDbQuickFillGuestList, CDbObjectList)

namespace {

// The field order matches GetImage: three texts, the owner's record id, then the one-byte owner
// kind.
IdxFieldDesc g_guestImage[] = {
    DbField('S', CDbGuest::kTextWidth, 0, 'D', 20),
    DbField('S', CDbGuest::kTextWidth),
    DbField('S', CDbGuest::kTextWidth),
    DbField('L', 4),
    DbField('B', 1),
    DbImageEnd(),
};

IdxFieldDesc g_quickFillGuestImage[] = {DbField('L', 4), DbImageEnd()};

}  // namespace

// ---- CDbGuest

CDbGuest::CDbGuest(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbGuest::Clear();
}

void CDbGuest::LinkToParent() {
    if (CDbObject* owner = m_owner.GetObject())
        JoinChildList(this, owner, DbChildList::Guests);
    else
        DatabaseOf(this)->GetGuestList()->AddSorted(this);
}

void CDbGuest::ResolveRefs() {
    CDbDatabase* database = DatabaseOf(this);
    // Kind 0 resolves the owner against transactions. Any other kind, for example 1, resolves
    // against itemized lines.
    CDbObjectList* owners = m_ownerKind == 0 ? database->GetTransList() : database->GetItemizedTransList();
    m_ownerSet = ResolveRef(this, m_owner, owners, DbRefRule::ZeroIsNone) != nullptr;
}

int CDbGuest::Compare(const CDbObject* other, short) const {
    return CompareTextOrder(m_name, static_cast<const CDbGuest*>(other)->m_name);
}

LONG CDbGuest::Store() {
    // StoreFirst runs on the owner before the guest record that refers to it is written.
    if (m_ownerSet) StoreFirst(m_owner.GetObject());
    CDbDatabase* database = DatabaseOf(this);
    // The target list depends on the owner flag, not on the owner kind.
    return StoreIntoList(this, m_ownerSet ? database->GetTransGuestList() : database->GetGuestList());
}

void CDbGuest::Delete() {
    CDbDatabase* database = DatabaseOf(this);
    // A guest without owner also sits in "Trans Guest List" when it was loaded: it leaves both.
    if (!m_ownerSet) TakeOutOf(database->GetGuestList(), this);
    DeleteFromList(this, database->GetTransGuestList());
}

IdxFieldDesc* CDbGuest::GetImage(int mode) {
    BindText(g_guestImage[0], m_name, mode);
    BindText(g_guestImage[1], m_secondText, mode);
    BindText(g_guestImage[2], m_thirdText, mode);
    BindRef(g_guestImage[3], m_owner);
    BindValue(g_guestImage[4], &m_ownerKind);
    return g_guestImage;
}

BYTE CDbGuest::GetRecordType() const {
    return kDbKindGuest.recordType;
}
WORD CDbGuest::GetKeyNumber() const {
    return kDbKindGuest.keyNumber;
}

void CDbGuest::Clear() {
    CDbObject::Clear();
    m_ownerSet = 0;
    m_owner.Reset();
    m_ownerKind = 0;
    m_name.Empty();
    m_secondText.Empty();
    m_thirdText.Empty();
}

void CDbGuest::ReserveBuffers() {
    ReserveText(m_name, kTextWidth);
    ReserveText(m_secondText, kTextWidth);
    ReserveText(m_thirdText, kTextWidth);
}

void CDbGuest::AfterLoad() {
    FinishText(m_name);
    FinishText(m_secondText);
    FinishText(m_thirdText);
}

void CDbGuest::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (m_ownerSet) refs.push_back(&m_owner);
}

void CDbGuest::SetOwner(CDbObject* owner, BYTE ownerKind) {
    // The kind is kept as given, and ResolveRefs reads it back: 0 means a transaction and any
    // other value means an itemized line.
    SetReference(m_owner, m_ownerSet, owner);
    m_ownerKind = ownerKind;
}

CDbObject* CDbGuestList::NewElement() {
    return new CDbGuest(m_dataFile);
}

CDbGuest* CDbGuestList::FindByNames(const char* name, const char* secondText, const char* thirdText) const {
    // The name must always match. The second text is checked only when given, and the third only
    // when the second is also given, so FindByNames("Ann", nullptr, "X") ignores "X".
    return static_cast<CDbGuest*>(FindFirstNamed(name, [&](CDbObject* element) {
        auto* guest = static_cast<CDbGuest*>(element);
        if (!CompareTrimmed(guest->GetName(), name)) return false;
        if (secondText == nullptr) return true;
        if (!CompareTrimmed(guest->GetSecondText(), secondText)) return false;
        return thirdText == nullptr || CompareTrimmed(guest->GetThirdText(), thirdText) != FALSE;
    }));
}

const char* CDbGuestList::IndexedName(const CDbObject* element) const {
    return static_cast<const CDbGuest*>(element)->GetName();
}

// ---- CDbQuickFillGuest

CDbQuickFillGuest::CDbQuickFillGuest(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbQuickFillGuest::Clear();
}

void CDbQuickFillGuest::ResolveRefs() {
    // The flag is set only when an object came back, even under the ZeroDangles rule.
    m_guestSet =
        ResolveRef(this, m_guest, DatabaseOf(this)->GetTransGuestList(), DbRefRule::ZeroDangles) != nullptr;
}

LONG CDbQuickFillGuest::Store() {
    // StoreFirst receives the guest object, which may be null if none is set.
    StoreFirst(m_guest.GetObject());
    return StoreIntoList(this, DatabaseOf(this)->GetQuickFillGuestList());
}

void CDbQuickFillGuest::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetQuickFillGuestList());
}

IdxFieldDesc* CDbQuickFillGuest::GetImage(int) {
    BindRef(g_quickFillGuestImage[0], m_guest);
    return g_quickFillGuestImage;
}

BYTE CDbQuickFillGuest::GetRecordType() const {
    return kDbKindQuickFillGuest.recordType;
}
WORD CDbQuickFillGuest::GetKeyNumber() const {
    return kDbKindQuickFillGuest.keyNumber;
}

void CDbQuickFillGuest::Clear() {
    CDbObject::Clear();
    m_guestSet = 0;
    m_guest.Reset();
}

void CDbQuickFillGuest::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (m_guestSet) refs.push_back(&m_guest);
}

void CDbQuickFillGuest::SetGuest(CDbGuest* guest) {
    SetReference(m_guest, m_guestSet, guest);
}

CDbObject* CDbQuickFillGuestList::NewElement() {
    return new CDbQuickFillGuest(m_dataFile);
}

CDbQuickFillGuest* CDbQuickFillGuestList::FindByGuestName(const char* name) const {
    return static_cast<CDbQuickFillGuest*>(FindFirstNamed(name, [&](CDbObject* element) {
        // Entries whose guest is absent never match.
        CDbGuest* guest = static_cast<CDbQuickFillGuest*>(element)->GetGuest(TRUE);
        return guest != nullptr && guest->GetName().CompareNoCase(name) == 0;
    }));
}

const char* CDbQuickFillGuestList::IndexedName(const CDbObject* element) const {
    const CDbGuest* guest = static_cast<const CDbQuickFillGuest*>(element)->GetGuest(TRUE);
    // Such entries have no indexed name.
    return guest != nullptr ? guest->GetName().GetString() : nullptr;
}

void CDbQuickFillGuestList::AddEntry(CDbQuickFillGuest* entry) {
    // The guest goes first so the entry is stored after the guest it refers to.
    StoreOrRewrite(entry->GetGuest(TRUE));
    entry->Store();
    AddSorted(entry);
}
