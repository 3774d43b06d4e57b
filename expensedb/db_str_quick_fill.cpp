/*
 * Keeps quick-fill text records of three kinds: purpose, reason and vehicle id. Each kind has its
 * own key number and record type, and its records sit in their own database list. A record's list
 * kind is fixed when it is made, and Store and Delete go through that kind's list. The list makes
 * elements of its own kind and names each element by its text for lookups.
 */
#include "db_str_quick_fill.h"

#include "db_database.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_utils.h"

IMPLEMENT_DYNAMIC(CDbStrQuickFill, CDbObject)
IMPLEMENT_DYNAMIC(CDbStrQuickFillList, CDbObjectList)

namespace {

IdxFieldDesc g_quickFillImage[] = {DbField('S', CDbStrQuickFill::kTextWidth), DbField('H', 2), DbImageEnd()};

// Any kind other than purpose or reason maps to the vehicle id key and type.
DbRecordKind KindOf(WORD kind) {
    switch (kind) {
        case DB_QUICK_FILL_PURPOSE:
            return kDbKindPurpose;
        case DB_QUICK_FILL_REASON:
            return kDbKindReason;
        default:
            return kDbKindVehicleId;
    }
}

}  // namespace

// Clear zeroes m_kind, so it is set again afterwards; m_listKind, which Clear leaves alone, picks
// the key, the type and the list.
CDbStrQuickFill::CDbStrQuickFill(CDbDataFile* dataFile, WORD kind)
    : CDbObject(dataFile), m_kind(kind), m_listKind(kind) {
    CDbStrQuickFill::Clear();
    m_kind = kind;
}

CDbStrQuickFillList* CDbStrQuickFill::KindList() const {
    CDbDatabase* database = DatabaseOf(this);
    // An unknown list kind yields nullptr, which Store and Delete pass on unchanged.
    switch (m_listKind) {
        case DB_QUICK_FILL_PURPOSE:
            return database->GetPurposeList();
        case DB_QUICK_FILL_REASON:
            return database->GetReasonList();
        case DB_QUICK_FILL_VEHICLE_ID:
            return database->GetVehicleIdList();
        default:
            return nullptr;
    }
}

// The sort mode is ignored: records order by their text alone.
int CDbStrQuickFill::Compare(const CDbObject* other, short) const {
    return CompareTextOrder(m_text, static_cast<const CDbStrQuickFill*>(other)->m_text);
}

LONG CDbStrQuickFill::Store() {
    return StoreIntoList(this, KindList());
}

void CDbStrQuickFill::Delete() {
    DeleteFromList(this, KindList());
}

// The descriptors are shared by every record, so each call rebinds them to this record's members;
// the image serves this record only until the next call.
IdxFieldDesc* CDbStrQuickFill::GetImage(int mode) {
    BindText(g_quickFillImage[0], m_text, mode);
    BindValue(g_quickFillImage[1], &m_kind);
    return g_quickFillImage;
}

BYTE CDbStrQuickFill::GetRecordType() const {
    return KindOf(m_listKind).recordType;
}
WORD CDbStrQuickFill::GetKeyNumber() const {
    return KindOf(m_listKind).keyNumber;
}

void CDbStrQuickFill::Clear() {
    CDbObject::Clear();
    m_text.Empty();
    m_kind = 0;
}

void CDbStrQuickFill::ReserveBuffers() {
    ReserveText(m_text, kTextWidth);
}
void CDbStrQuickFill::AfterLoad() {
    FinishText(m_text);
}

CDbObject* CDbStrQuickFillList::NewElement() {
    return new CDbStrQuickFill(m_dataFile, m_kind);
}

CDbStrQuickFill* CDbStrQuickFillList::FindByText(const char* text) const {
    return static_cast<CDbStrQuickFill*>(FindFirstNamed(text, [&](CDbObject* element) {
        return CompareTrimmed(static_cast<CDbStrQuickFill*>(element)->GetText(), text);
    }));
}

const char* CDbStrQuickFillList::IndexedName(const CDbObject* element) const {
    return static_cast<const CDbStrQuickFill*>(element)->GetText();
}
