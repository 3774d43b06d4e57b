/*
 * Expense types: each resolves its export label, falling back to the file's first label, and joins
 * that label's sorted type list and, when flagged, the file preferences' type list. The stored
 * handheld field packs the handheld type with the low byte of the label's record id on write and
 * yields the type again on load. Delete removes the type from all three lists it may be in before
 * deleting the record. The list class finds types by name, type code or handheld type.
 */
#include "db_cat.h"

#include "db_database.h"
#include "db_export_label.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"

IMPLEMENT_DYNAMIC(CDbCat, CDbObject)
IMPLEMENT_DYNAMIC(CDbCatList, CDbObjectList)

namespace {

IdxFieldDesc g_catImage[] = {
    DbField('H', 2),
    DbField('L', 4),
    DbField('S', CDbCat::kTextWidth),
    DbField('S', CDbCat::kTextWidth),
    DbField('S', CDbCat::kTextWidth),
    DbField('B', 1),
    DbField('B', 4),
    DbField('B', 4),
    DbImageEnd(),
};

}  // namespace

CDbCat::CDbCat(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbCat::Clear();
}

CDbExportLabel* CDbCat::GetExportLabel() const {
    return static_cast<CDbExportLabel*>(m_exportLabel.GetObject());
}

void CDbCat::LinkToParent() {
    if (CDbExportLabel* label = GetExportLabel()) label->GetExpenseTypes()->AddSorted(this);
    if (m_inPreferences) {
        CDbObject* prefs = DatabaseOf(this)->GetFilePrefs();
        if (prefs != nullptr) JoinChildList(this, prefs, DbChildList::FlaggedExpenseTypes);
    }
}

void CDbCat::ResolveRefs() {
    CDbExportLabelList* labels = DatabaseOf(this)->GetExportLabelList();
    CDbObject* label = ResolveRef(this, m_exportLabel, labels, DbRefRule::MissingIsNone);
    // A type never dangles: without its label it takes the file's first one.
    if (label == nullptr && labels != nullptr && !labels->IsEmpty()) label = labels->GetHead();
    SetReference(m_exportLabel, m_exportLabelSet, label);  // LinkToParent joins the label's list
}

int CDbCat::Compare(const CDbObject* other, short) const {
    return CompareTextOrder(m_name, static_cast<const CDbCat*>(other)->m_name);
}

LONG CDbCat::Store() {
    // The label is stored before the type, so the label's record id exists when the type's image
    // is packed.
    StoreFirst(GetExportLabel());
    return StoreIntoList(this, DatabaseOf(this)->GetCategoryList());
}

void CDbCat::Delete() {
    CDbDatabase* database = DatabaseOf(this);
    TakeOutOf(database->GetCategoryList(), this);
    if (CDbExportLabel* label = GetExportLabel()) TakeOutOf(label->GetExpenseTypes(), this);
    // The preferences' list of flagged types would otherwise keep pointing at a deleted type.
    if (CDbObject* prefs = database->GetFilePrefs())
        TakeOutOf(ChildListOf(prefs, DbChildList::FlaggedExpenseTypes), this);
    CDbObject::Delete();
}

IdxFieldDesc* CDbCat::GetImage(int mode) {
    // Only packing recomputes the handheld field: type 14 with label id 0x103 packs to 0x030E, the
    // label's low byte 0x03 above the type.
    if (mode == DB_IMAGE_PACK) {
        CDbExportLabel* label = GetExportLabel();
        // Only the label id's low byte fits, so ids 3 and 259 pack alike.
        BYTE labelByte = label != nullptr ? static_cast<BYTE>(label->GetRecordId() & 0xFF) : 0;
        m_handheldField = static_cast<WORD>(m_handheldType | (labelByte << 8));
    }
    BindValue(g_catImage[0], &m_handheldField);
    BindRef(g_catImage[1], m_exportLabel);
    BindText(g_catImage[2], m_firstText, mode);
    BindText(g_catImage[3], m_secondText, mode);
    BindText(g_catImage[4], m_name, mode);
    BindValue(g_catImage[5], &m_typeCode);
    BindValue(g_catImage[6], &m_active);
    BindValue(g_catImage[7], &m_inPreferences);
    return g_catImage;
}

BYTE CDbCat::GetRecordType() const {
    return kDbKindCat.recordType;
}
WORD CDbCat::GetKeyNumber() const {
    return kDbKindCat.keyNumber;
}

// Always in pack mode, so the handheld field is recomputed from the current type and label.
IdxFieldDesc* CDbCat::GetExtraImage() {
    return GetImage(DB_IMAGE_PACK);
}

void CDbCat::Clear() {
    CDbObject::Clear();
    m_exportLabelSet = 0;
    m_exportLabel.Reset();
    m_handheldType = kDefaultHandheldType;
    m_handheldField = 0;
    m_firstText.Empty();
    m_secondText.Empty();
    m_name.Empty();
    m_typeCode = kDefaultTypeCode;
    m_active = 1;
    m_inPreferences = 0;
}

void CDbCat::ReserveBuffers() {
    ReserveText(m_firstText, kTextWidth);
    ReserveText(m_secondText, kTextWidth);
    ReserveText(m_name, kTextWidth);
}

// Reading back 0x030E gives handheld type 14; a type 0 without a label packs to 0 and so loads as
// the default 14.
void CDbCat::AfterLoad() {
    FinishText(m_firstText);
    FinishText(m_secondText);
    FinishText(m_name);
    // The unpack clears a field it does not find to 0; an absent handheld field stands for the
    // default type, a present one carries the type in its low byte.
    m_handheldType = m_handheldField == 0 ? kDefaultHandheldType : static_cast<BYTE>(m_handheldField & 0xFF);
}

void CDbCat::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (m_exportLabelSet) refs.push_back(&m_exportLabel);
}

void CDbCat::Reload() {
    // The id is saved before Clear; when Seek finds nothing, the type is left cleared and
    // unlinked.
    LONG id = recordId;
    Clear();
    if (Seek(static_cast<std::uint32_t>(id)) <= 0) return;
    ResolveRefs();
    CDbExportLabel* label = GetExportLabel();
    // Linking only when the label's list lacks the type keeps a reloaded type from being listed
    // twice there.
    if (label != nullptr && label->GetExpenseTypes()->Find(this) == nullptr) LinkToParent();
}

void CDbCat::SetExportLabel(CDbExportLabel* label) {
    SetReference(m_exportLabel, m_exportLabelSet, label);
    if (label != nullptr) label->GetExpenseTypes()->AddSorted(this);
}

CDbObject* CDbCatList::NewElement() {
    return new CDbCat(m_dataFile);
}

CDbCat* CDbCatList::FindByName(const char* name) const {
    // FindFirstNamed gets the name and a case-insensitive test; IndexedName supplies the names of
    // the list's elements.
    return static_cast<CDbCat*>(FindFirstNamed(name, [&](CDbObject* element) {
        return static_cast<CDbCat*>(element)->GetName().CompareNoCase(name) == 0;
    }));
}

const char* CDbCatList::IndexedName(const CDbObject* element) const {
    return static_cast<const CDbCat*>(element)->GetName();
}

CDbCat* CDbCatList::FindByTypeCode(BYTE code) const {
    // A linear scan in list order: the first matching type wins, and nullptr means none.
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        auto* type = static_cast<CDbCat*>(GetNext(pos));
        if (type->GetTypeCode() == code) return type;
    }
    return nullptr;
}

CDbCat* CDbCatList::FindByHandheldType(BYTE handheldType) const {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        auto* type = static_cast<CDbCat*>(GetNext(pos));
        if (type->GetHandheldType() == handheldType) return type;
    }
    return nullptr;
}
