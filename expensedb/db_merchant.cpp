/*
 * Merchant records: a merchant lives in the list of its merchant class, kept in case-sensitive
 * name order, and in the temporary merchant list. Store puts a new merchant into both lists and
 * Delete takes it out of both. One static image array serves every merchant; each GetImage call
 * rebinds all four entries to the calling merchant's members.
 */
#include "db_merchant.h"

#include <strings.h>

#include "db_cat.h"
#include "db_database.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"

IMPLEMENT_DYNAMIC(CDbMerchant, CDbObject)
IMPLEMENT_DYNAMIC(CDbMerchantList, CDbObjectList)

namespace {

IdxFieldDesc g_merchantImage[] = {
    DbField('S', CDbMerchant::kNameWidth), DbField('L', 4), DbField('B', 1), DbField('B', 2), DbImageEnd(),
};

}  // namespace

CDbMerchant::CDbMerchant(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbMerchant::Clear();
}

void CDbMerchant::LinkToParent() {
    DatabaseOf(this)->GetMerchantList(m_merchantClass)->AddSorted(this);
}

// Id 0 means no expense type; an id not found in the category list dangles and marks the merchant.
void CDbMerchant::ResolveRefs() {
    m_expenseTypeSet = ResolveRef(this, m_expenseType, DatabaseOf(this)->GetCategoryList(),
                                  DbRefRule::ZeroIsNone) != nullptr;
}

// The sort mode is ignored; byte order puts "Zed" before "acme".
int CDbMerchant::Compare(const CDbObject* other, short) const {
    return CompareTextOrder(m_name, static_cast<const CDbMerchant*>(other)->m_name);
}

// The expense type is stored first so that it has a record id when this record is written.
LONG CDbMerchant::Store() {
    StoreFirst(m_expenseType.GetObject());
    if (recordId > 0) {
        Update();
        return recordId;
    }
    CDbDatabase* database = DatabaseOf(this);
    LONG id = CDbObject::Store();
    database->GetMerchantList(m_merchantClass)->AddSorted(this);
    database->GetTempMerchantList()->AddSorted(this);
    return id;
}

// First out of the class list with the record untouched, then out of the temporary list with the
// record deleted.
void CDbMerchant::Delete() {
    CDbDatabase* database = DatabaseOf(this);
    TakeOutOf(database->GetMerchantList(m_merchantClass), this);
    DeleteFromList(this, database->GetTempMerchantList());
}

IdxFieldDesc* CDbMerchant::GetImage(int mode) {
    BindText(g_merchantImage[0], m_name, mode);
    BindRef(g_merchantImage[1], m_expenseType);
    BindValue(g_merchantImage[2], &m_merchantClass);
    BindValue(g_merchantImage[3], &m_number);
    return g_merchantImage;
}

BYTE CDbMerchant::GetRecordType() const {
    return kDbKindMerchant.recordType;
}
WORD CDbMerchant::GetKeyNumber() const {
    return kDbKindMerchant.keyNumber;
}

void CDbMerchant::Clear() {
    CDbObject::Clear();
    m_expenseTypeSet = 0;
    m_expenseType.Reset();
    m_name.Empty();
    m_merchantClass = 0;
    m_number = 0;
}

void CDbMerchant::ReserveBuffers() {
    ReserveText(m_name, kNameWidth);
}
void CDbMerchant::AfterLoad() {
    FinishText(m_name);
}

// An id that did not resolve is not reported.
void CDbMerchant::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (m_expenseType.GetObject() != nullptr) refs.push_back(&m_expenseType);
}

CDbCat* CDbMerchant::GetExpenseType(BOOL allowEmpty) const {
    return static_cast<CDbCat*>(m_expenseType.Get(allowEmpty));
}

void CDbMerchant::SetExpenseType(CDbCat* type) {
    SetReference(m_expenseType, m_expenseTypeSet, type);
}

CDbObject* CDbMerchantList::NewElement() {
    return new CDbMerchant(m_dataFile);
}

// An n of 0 or below goes through FindFirstNamed, and the match demands equality ignoring only
// letter case, so outer blanks count. An n above 0 walks the list in order; with n = 3, "acm"
// matches "ACME" but not "Ac".
CDbMerchant* CDbMerchantList::FindByName(const char* name, int n) const {
    if (n <= 0) {
        return static_cast<CDbMerchant*>(FindFirstNamed(name, [&](CDbObject* element) {
            return static_cast<CDbMerchant*>(element)->GetName().CompareNoCase(name) == 0;
        }));
    }
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        auto* merchant = static_cast<CDbMerchant*>(GetNext(pos));
        bool equal = n > 0 ? strncasecmp(merchant->GetName(), name, static_cast<std::size_t>(n)) == 0
                           : merchant->GetName().CompareNoCase(name) == 0;
        if (equal) return merchant;
    }
    return nullptr;
}

const char* CDbMerchantList::IndexedName(const CDbObject* element) const {
    return static_cast<const CDbMerchant*>(element)->GetName();
}

void CDbMerchantList::StoreAndInsert(CDbMerchant* merchant) {
    merchant->Store();
    AddSorted(merchant);
}
