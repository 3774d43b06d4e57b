/*
 * Implements two record kinds, classes of city and cities, each packed and unpacked through a
 * shared field image that GetImage binds to the object's members. Store and Delete go through the
 * database's list for the kind. A city's class is loaded as an id and turned into an object by
 * ResolveRefs; m_classOfCitySet records whether that worked, and Store, CollectRefs and
 * SetClassOfCity all read or keep that flag. Clear resets every member to its default (active 1)
 * and runs from each constructor.
 */
#include "db_city.h"

#include "db_database.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_utils.h"

IMPLEMENT_DYNAMIC(CDbCtClas, CDbObject)
IMPLEMENT_DYNAMIC(CDbCtClassList, CDbObjectList)
IMPLEMENT_DYNAMIC(CDbCityCl, CDbObject)
IMPLEMENT_DYNAMIC(CDbCityClassList, CDbObjectList)

namespace {

// Shared by every class of city: GetImage rebinds entries 0 (13-byte name) and 1 (active) to the
// calling object, so the order here must match its indices.
IdxFieldDesc g_ctClasImage[] = {DbField('S', CDbCtClas::kNameWidth), DbField('B', 4), DbImageEnd()};

// Entry 0 is the keyed name, 1 the class reference, 2 active; GetImage binds them by these
// indices, so the order cannot change on its own.
IdxFieldDesc g_cityImage[] = {
    DbField('S', CDbCityCl::kNameWidth, 0, 'N', 0),
    DbField('L', 4),
    DbField('B', 4),
    DbImageEnd(),
};

}  // namespace

// ---- CDbCtClas

CDbCtClas::CDbCtClas(CDbDataFile* dataFile) : CDbObject(dataFile) {
    // Qualified so the constructor runs this class's reset, leaving the name empty and active at
    // 1.
    CDbCtClas::Clear();
}

LONG CDbCtClas::Store() {
    return StoreIntoList(this, DatabaseOf(this)->GetClassOfCityList());
}

void CDbCtClas::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetClassOfCityList());
}

IdxFieldDesc* CDbCtClas::GetImage(int mode) {
    BindText(g_ctClasImage[0], m_name, mode);
    BindValue(g_ctClasImage[1], &m_active);
    return g_ctClasImage;
}

BYTE CDbCtClas::GetRecordType() const {
    return kDbKindCtClas.recordType;
}
WORD CDbCtClas::GetKeyNumber() const {
    return kDbKindCtClas.keyNumber;
}

void CDbCtClas::Clear() {
    CDbObject::Clear();
    m_name.Empty();
    m_active = 1;
}

void CDbCtClas::ReserveBuffers() {
    ReserveText(m_name, kNameWidth);
}
void CDbCtClas::AfterLoad() {
    FinishText(m_name);
}

CDbObject* CDbCtClassList::NewElement() {
    return new CDbCtClas(m_dataFile);
}

// ---- CDbCityCl

CDbCityCl::CDbCityCl(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbCityCl::Clear();
}

void CDbCityCl::ResolveRefs() {
    // A zero id or one naming no class gives nullptr, so the flag stays 0 while the reference
    // still holds the loaded id.
    m_classOfCitySet = ResolveRef(this, m_classOfCity, DatabaseOf(this)->GetClassOfCityList(),
                                  DbRefRule::ZeroIsNoneKeepId) != nullptr;
}

LONG CDbCityCl::Store() {
    // Only a class resolved into memory is stored; an unresolved id is left as loaded.
    if (m_classOfCitySet) StoreFirst(m_classOfCity.GetObject());
    return StoreIntoList(this, DatabaseOf(this)->GetCityClassList());
}

void CDbCityCl::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetCityClassList());
}

IdxFieldDesc* CDbCityCl::GetImage(int mode) {
    BindText(g_cityImage[0], m_name, mode);
    BindRef(g_cityImage[1], m_classOfCity);
    BindValue(g_cityImage[2], &m_active);
    return g_cityImage;
}

BYTE CDbCityCl::GetRecordType() const {
    return kDbKindCityCl.recordType;
}
WORD CDbCityCl::GetKeyNumber() const {
    return kDbKindCityCl.keyNumber;
}

void CDbCityCl::Clear() {
    CDbObject::Clear();
    m_classOfCitySet = 0;
    m_classOfCity.Reset();
    m_name.Empty();
    m_active = 1;
}

void CDbCityCl::ReserveBuffers() {
    ReserveText(m_name, kNameWidth);
}
void CDbCityCl::AfterLoad() {
    FinishText(m_name);
}

void CDbCityCl::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    // An unresolved class keeps its loaded id in the id slot; only a class in memory is collected.
    if (m_classOfCitySet) refs.push_back(&m_classOfCity);
}

void CDbCityCl::SetClassOfCity(CDbCtClas* classOfCity) {
    // The flag is passed along with the reference so that Store and CollectRefs see the new class
    // or its absence.
    SetReference(m_classOfCity, m_classOfCitySet, classOfCity);
}

CDbObject* CDbCityClassList::NewElement() {
    return new CDbCityCl(m_dataFile);
}

CDbCityCl* CDbCityClassList::FindByName(const char* name, BOOL includeInactive) const {
    // With includeInactive FALSE a city whose active is 0 is passed over even when its name
    // matches, so the next matching active city, or nullptr, comes back.
    return static_cast<CDbCityCl*>(FindFirstNamed(name, [&](CDbObject* element) {
        auto* city = static_cast<CDbCityCl*>(element);
        return (includeInactive || city->GetActive()) && CompareTrimmed(city->GetName(), name);
    }));
}

// The name the list indexes each city under, as HasIndexedNames returns TRUE.
const char* CDbCityClassList::IndexedName(const CDbObject* element) const {
    return static_cast<const CDbCityCl*>(element)->GetName();
}
