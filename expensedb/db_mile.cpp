/*
 * Mileage records, each a trip from one place to another with its distance. GetImage aims the
 * shared static image at this object's two texts and distance for a pack or an unpack, while
 * ReserveBuffers and AfterLoad open and close the text buffers around the unpack. Store and Delete
 * go through the database's mileage list; CDbMileList makes the empty elements that a load fills.
 */
#include "db_mile.h"

#include "db_database.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"

IMPLEMENT_DYNAMIC(CDbMile, CDbObject)
IMPLEMENT_DYNAMIC(CDbMileList, CDbObjectList)

namespace {

// Each 'S' entry is kPlaceWidth (46) bytes wide, so it holds at most 45 characters; the 'L' entry
// is the 4-byte distance.
IdxFieldDesc g_mileImage[] = {
    DbField('S', CDbMile::kPlaceWidth, 0, 'D', 19),
    DbField('S', CDbMile::kPlaceWidth, 0, 'D', 0),
    DbField('L', 4),
    DbImageEnd(),
};

}  // namespace

CDbMile::CDbMile(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbMile::Clear();
}

LONG CDbMile::Store() {
    return StoreIntoList(this, DatabaseOf(this)->GetMileageList());
}

void CDbMile::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetMileageList());
}

IdxFieldDesc* CDbMile::GetImage(int mode) {
    // For an unpack the entry points at a buffer reserved to 45 characters; for a pack it points
    // at the whole text, which Pack cuts.
    BindText(g_mileImage[0], m_from, mode);
    BindText(g_mileImage[1], m_to, mode);
    BindValue(g_mileImage[2], &m_distance);
    return g_mileImage;
}

BYTE CDbMile::GetRecordType() const {
    return kDbKindMile.recordType;
}
WORD CDbMile::GetKeyNumber() const {
    return kDbKindMile.keyNumber;
}

void CDbMile::Clear() {
    CDbObject::Clear();
    m_from.Empty();
    m_to.Empty();
    m_distance = 0;
}

void CDbMile::ReserveBuffers() {
    ReserveText(m_from, kPlaceWidth);
    ReserveText(m_to, kPlaceWidth);
}

void CDbMile::AfterLoad() {
    FinishText(m_from);
    FinishText(m_to);
}

CDbObject* CDbMileList::NewElement() {
    return new CDbMile(m_dataFile);
}
