/*
 * Loads, links and stores the two record kinds that hang under transactions and itemized lines:
 * custom expense fields and date ranges. Each kind reaches the file through one static image table
 * that GetImage binds to the calling object's members, so a returned image stays tied to the last
 * record that asked for it. After a load, ResolveRefs turns stored ids into objects and keeps in
 * the *Set flags whether each was found. CollectRefs reports only the found references, and
 * LinkToParent joins the record to its owner's child list. Store and Delete go through the
 * database's list for the kind.
 */
#include "db_trans_children.h"

#include "db_cat.h"
#include "db_database.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"

IMPLEMENT_DYNAMIC(CDbCustExpField, CDbObject)
IMPLEMENT_DYNAMIC(CDbCustExpFieldList, CDbObjectList)
IMPLEMENT_DYNAMIC(CDbDateRange, CDbObject)
IMPLEMENT_DYNAMIC(CDbDateRangeList, CDbObjectList)

namespace {

// The order matters: GetImage binds members by index 0 to 4, and DbImageEnd closes the table.
IdxFieldDesc g_customFieldImage[] = {
    DbField('S', CDbCustExpField::kTextWidth),
    DbField('S', CDbCustExpField::kTextWidth),
    DbField('B', 4),
    DbField('L', 4),
    DbField('L', 4),
    DbImageEnd(),
};

IdxFieldDesc g_dateRangeImage[] = {DbField('B', 4), DbField('B', 4), DbField('B', 1), DbField('L', 4),
                                   DbImageEnd()};

// The list that holds an owner of that kind while a file loads.
CDbObjectList* OwnerList(CDbDatabase* database, BYTE ownerKind) {
    // Only 0 picks the transaction list; kind 1 and kind 7 both search the itemized lines.
    return ownerKind == 0 ? database->GetTransList() : database->GetItemizedTransList();
}

}  // namespace

// ---- CDbCustExpField

CDbCustExpField::CDbCustExpField(CDbDataFile* dataFile) : CDbObject(dataFile) {
    // Gives every member its empty state, the base part included through CDbObject::Clear.
    CDbCustExpField::Clear();
}

void CDbCustExpField::LinkToParent() {
    // The owner is the object that ResolveRefs placed in m_owner.
    JoinChildList(this, m_owner.Get(FALSE), DbChildList::CustomFields);
}

void CDbCustExpField::ResolveRefs() {
    CDbDatabase* database = DatabaseOf(this);
    // An expense type of 0 counts as none, so the flag is 1 only when a category with that id was
    // found.
    m_expenseTypeSet =
        ResolveRef(this, m_expenseType, database->GetCategoryList(), DbRefRule::ZeroIsNone) != nullptr;
    // The owner is a transaction, or else an itemized line (record ids are unique in the file).
    CDbObjectList* transactions = database->GetTransList();
    // The stored id is looked up among transactions first; when that list is missing or lacks the
    // id, the same id is resolved among itemized lines.
    CDbObject* owner = transactions != nullptr ? transactions->FindById(m_owner.GetStoredId()) : nullptr;
    if (owner != nullptr)
        m_owner.Set(owner);
    else
        owner = ResolveRef(this, m_owner, database->GetItemizedTransList(), DbRefRule::ZeroDangles);
    // The flag is 1 only when one of the two lists held the id.
    m_ownerSet = owner != nullptr;
}

LONG CDbCustExpField::Store() {
    return StoreIntoList(this, DatabaseOf(this)->GetCustExpFieldList());
}

void CDbCustExpField::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetCustExpFieldList());
}

// Only the two texts depend on mode; the number and both references bind the same way for any
// mode.
IdxFieldDesc* CDbCustExpField::GetImage(int mode) {
    BindText(g_customFieldImage[0], m_name, mode);
    BindText(g_customFieldImage[1], m_value, mode);
    BindValue(g_customFieldImage[2], &m_number);
    BindRef(g_customFieldImage[3], m_expenseType);
    BindRef(g_customFieldImage[4], m_owner);
    return g_customFieldImage;
}

BYTE CDbCustExpField::GetRecordType() const {
    return kDbKindCustExpField.recordType;
}
WORD CDbCustExpField::GetKeyNumber() const {
    return kDbKindCustExpField.keyNumber;
}

void CDbCustExpField::Clear() {
    CDbObject::Clear();
    m_expenseTypeSet = 0;
    m_ownerSet = 0;
    m_expenseType.Reset();
    m_owner.Reset();
    m_name.Empty();
    m_value.Empty();
    m_number = 0;
}

// Gives both strings room for kTextWidth characters before a read fills them; AfterLoad finishes
// them afterwards.
void CDbCustExpField::ReserveBuffers() {
    ReserveText(m_name, kTextWidth);
    ReserveText(m_value, kTextWidth);
}

void CDbCustExpField::AfterLoad() {
    FinishText(m_name);
    FinishText(m_value);
}

// Only references whose flag is on are reported, so an unfound owner or an expense type of 0 never
// appears in refs.
void CDbCustExpField::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (m_expenseTypeSet) refs.push_back(&m_expenseType);
    if (m_ownerSet) refs.push_back(&m_owner);
}

CDbCat* CDbCustExpField::GetExpenseType(BOOL allowEmpty) const {
    return static_cast<CDbCat*>(m_expenseType.Get(allowEmpty));
}

void CDbCustExpField::SetExpenseType(CDbCat* type) {
    SetReference(m_expenseType, m_expenseTypeSet, type);
}

void CDbCustExpField::SetOwner(CDbObject* transactionOrLine) {
    SetReference(m_owner, m_ownerSet, transactionOrLine);
}

CDbObject* CDbCustExpFieldList::NewElement() {
    return new CDbCustExpField(m_dataFile);
}

// ---- CDbDateRange

CDbDateRange::CDbDateRange(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbDateRange::Clear();
}

void CDbDateRange::LinkToParent() {
    JoinChildList(this, m_owner.Get(FALSE), DbChildList::DateRanges);
}

// Unlike custom fields, only the one list named by m_ownerKind is searched, so an owner held in
// the other list is not found.
void CDbDateRange::ResolveRefs() {
    m_ownerSet = ResolveRef(this, m_owner, OwnerList(DatabaseOf(this), m_ownerKind),
                            DbRefRule::ZeroDangles) != nullptr;
}

// Only the start days count; the end date and sortMode play no part. A start with day number 10
// against one at 12 gives -1.
int CDbDateRange::Compare(const CDbObject* other, short) const {
    return CompareNumbers(DayNumber(m_start.Get()),
                          DayNumber(static_cast<const CDbDateRange*>(other)->m_start.Get()));
}

LONG CDbDateRange::Store() {
    // A resolved owner is stored before this range goes into its own list.
    if (m_ownerSet) StoreFirst(m_owner.GetObject());
    return StoreIntoList(this, DatabaseOf(this)->GetDateRangeList());
}

void CDbDateRange::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetDateRangeList());
}

// mode is unused because this image has no text fields.
IdxFieldDesc* CDbDateRange::GetImage(int) {
    BindValue(g_dateRangeImage[0], m_start.Slot());
    BindValue(g_dateRangeImage[1], m_end.Slot());
    BindValue(g_dateRangeImage[2], &m_ownerKind);
    BindRef(g_dateRangeImage[3], m_owner);
    return g_dateRangeImage;
}

BYTE CDbDateRange::GetRecordType() const {
    return kDbKindDateRange.recordType;
}
WORD CDbDateRange::GetKeyNumber() const {
    return kDbKindDateRange.keyNumber;
}

void CDbDateRange::Clear() {
    CDbObject::Clear();
    m_ownerSet = 0;
    m_owner.Reset();
    m_ownerKind = 0;
    m_start.Set(DbPackedDate{});
    m_end.Set(DbPackedDate{});
}

void CDbDateRange::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (m_ownerSet) refs.push_back(&m_owner);
}

// The kind has to match the owner, since ResolveRefs searches only the list that the kind names.
void CDbDateRange::SetOwner(CDbObject* owner, BYTE ownerKind) {
    SetReference(m_owner, m_ownerSet, owner);
    m_ownerKind = ownerKind;
}

CDbObject* CDbDateRangeList::NewElement() {
    return new CDbDateRange(m_dataFile);
}
