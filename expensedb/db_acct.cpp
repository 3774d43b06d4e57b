/*
 * Implements account records and the quick-fill entries that each point to one account, plus a
 * list type for each. Every record binds its members to a shared static field image for reading
 * and writing. It takes its record type and key number from the kind constants, and it stores or
 * deletes itself through the matching list owned by its database. A quick-fill entry's account
 * reference is resolved against the account list. Storing an entry stores that account first, and
 * both lists find elements by a trimmed name comparison.
 */
#include "db_acct.h"

#include "db_database.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_utils.h"

IMPLEMENT_DYNAMIC(CDbAcct, CDbObject)
IMPLEMENT_DYNAMIC(CDbAcctList, CDbObjectList)
IMPLEMENT_DYNAMIC(CDbQuickFillAcct, CDbObject)
IMPLEMENT_DYNAMIC(CDbQuickFillAcctList, CDbObjectList)

namespace {

// One table serves every account. GetImage rebinds its entries to the calling object's members, so
// they describe whichever object called last. Only the name field carries key bytes.
IdxFieldDesc g_acctImage[] = {
    DbField('S', CDbAcct::kTextWidth, 0, 'D', 5),
    DbField('S', CDbAcct::kTextWidth),
    DbField('S', CDbAcct::kTextWidth),
    DbField('B', 1),
    DbField('B', 1),
    DbField('B', 1),
    DbField('B', 1),
    DbField('B', 2),
    DbImageEnd(),
};

IdxFieldDesc g_quickFillAcctImage[] = {DbField('L', 4), DbImageEnd()};

}  // namespace

// ---- CDbAcct

CDbAcct::CDbAcct(CDbDataFile* dataFile) : CDbObject(dataFile) {
    // The qualified call resets every member to empty or zero after CDbObject::Clear.
    CDbAcct::Clear();
}

LONG CDbAcct::Store() {
    return StoreIntoList(this, DatabaseOf(this)->GetAccountList());
}

void CDbAcct::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetAccountList());
}

IdxFieldDesc* CDbAcct::GetImage(int mode) {
    BindText(g_acctImage[0], m_name, mode);
    BindText(g_acctImage[1], m_secondText, mode);
    BindText(g_acctImage[2], m_thirdText, mode);
    BindValue(g_acctImage[3], &m_flag);  // the low byte: the machine is little-endian
    BindValue(g_acctImage[4], &m_optionByte);
    BindValue(g_acctImage[5], &m_type);
    BindValue(g_acctImage[6], &m_optionWord);
    BindValue(g_acctImage[7], &m_optionNumber);
    return g_acctImage;
}

BYTE CDbAcct::GetRecordType() const {
    return kDbKindAcct.recordType;
}
WORD CDbAcct::GetKeyNumber() const {
    return kDbKindAcct.keyNumber;
}

void CDbAcct::Clear() {
    CDbObject::Clear();
    m_name.Empty();
    m_secondText.Empty();
    m_thirdText.Empty();
    m_flag = 0;
    m_optionByte = 0;
    m_type = 0;
    m_optionWord = 0;
    m_optionNumber = 0;
}

void CDbAcct::ReserveBuffers() {
    ReserveText(m_name, kTextWidth);
    ReserveText(m_secondText, kTextWidth);
    ReserveText(m_thirdText, kTextWidth);
}

void CDbAcct::AfterLoad() {
    FinishText(m_name);
    FinishText(m_secondText);
    FinishText(m_thirdText);
}

CDbObject* CDbAcctList::NewElement() {
    return new CDbAcct(m_dataFile);
}

CDbAcct* CDbAcctList::FindByName(const char* name) const {
    // Returns the first element whose name equals the text under CompareTrimmed, or whatever
    // FindFirstNamed gives when none matches.
    return static_cast<CDbAcct*>(FindFirstNamed(name, [&](CDbObject* element) {
        return CompareTrimmed(static_cast<CDbAcct*>(element)->GetName(), name);
    }));
}

const char* CDbAcctList::IndexedName(const CDbObject* element) const {
    return static_cast<const CDbAcct*>(element)->GetName();
}

// ---- CDbQuickFillAcct

CDbQuickFillAcct::CDbQuickFillAcct(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbQuickFillAcct::Clear();
}

void CDbQuickFillAcct::ResolveRefs() {
    // m_accountSet is nonzero only when the reference resolved. CollectRefs relies on it, so an
    // unresolved account is never reported as a reference.
    m_accountSet =
        ResolveRef(this, m_account, DatabaseOf(this)->GetAccountList(), DbRefRule::ZeroDangles) != nullptr;
}

LONG CDbQuickFillAcct::Store() {
    // The account is stored before the entry, whose image holds the reference to it.
    StoreFirst(m_account.GetObject());
    return StoreIntoList(this, DatabaseOf(this)->GetQuickFillAcctList());
}

void CDbQuickFillAcct::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetQuickFillAcctList());
}

IdxFieldDesc* CDbQuickFillAcct::GetImage(int) {
    BindRef(g_quickFillAcctImage[0], m_account);
    return g_quickFillAcctImage;
}

BYTE CDbQuickFillAcct::GetRecordType() const {
    return kDbKindQuickFillAcct.recordType;
}
WORD CDbQuickFillAcct::GetKeyNumber() const {
    return kDbKindQuickFillAcct.keyNumber;
}

void CDbQuickFillAcct::Clear() {
    CDbObject::Clear();
    m_accountSet = 0;
    m_account.Reset();
}

void CDbQuickFillAcct::CollectRefs(CDbRefArray& refs) {
    // The array is cleared first, so it ends with zero or one reference: the account, and only
    // when it is set.
    refs.clear();
    if (m_accountSet) refs.push_back(&m_account);
}

void CDbQuickFillAcct::SetAccount(CDbAcct* account) {
    SetReference(m_account, m_accountSet, account);
}

CDbObject* CDbQuickFillAcctList::NewElement() {
    return new CDbQuickFillAcct(m_dataFile);
}

CDbQuickFillAcct* CDbQuickFillAcctList::FindByAccountName(const char* name) const {
    return static_cast<CDbQuickFillAcct*>(FindFirstNamed(name, [&](CDbObject* element) {
        // Entries with no account are skipped rather than dereferenced.
        CDbAcct* account = static_cast<CDbQuickFillAcct*>(element)->GetAccount(TRUE);
        return account != nullptr && CompareTrimmed(account->GetName(), name);
    }));
}

const char* CDbQuickFillAcctList::IndexedName(const CDbObject* element) const {
    const CDbAcct* account = static_cast<const CDbQuickFillAcct*>(element)->GetAccount(TRUE);
    // An entry without an account has no indexed name and yields nullptr.
    return account != nullptr ? account->GetName().GetString() : nullptr;
}

// Order matters. The account is stored or rewritten first and the entry stored next. It joins the
// sorted list last, because its sort key comes from the account name and must not change once
// listed. SetAccount must therefore be called before this.
void CDbQuickFillAcctList::AddEntry(CDbQuickFillAcct* entry) {
    StoreOrRewrite(entry->GetAccount(TRUE));
    entry->Store();
    AddSorted(entry);
}
