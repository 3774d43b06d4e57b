// Mileage entries (CDbMile, "Mileage List"): trips between two places with their distance. The
// library never creates them; they come from the file.
//
// Record (type 19, key 19):
//  no.  type  width  key bytes     member
//  0    S     46     0, 'D', 19    from, at most 45 characters
//  1    S     46     0, 'D', 0     to, at most 45 characters
//  2    L     4      'N', 'N', 0   distance
#pragma once

#include "cl_string.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbMile : public CDbObject {
    DECLARE_DYNAMIC(CDbMile)
public:
    static constexpr int kPlaceWidth = 46;

    explicit CDbMile(CDbDataFile* dataFile);

    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;

    const CString& GetFrom() const { return m_from; }
    void SetFrom(const char* place) { m_from = place; }
    const CString& GetTo() const { return m_to; }
    void SetTo(const char* place) { m_to = place; }
    LONG GetDistance() const { return m_distance; }
    void SetDistance(LONG distance) { m_distance = distance; }

private:
    CString m_from;
    CString m_to;
    LONG m_distance = 0;
};

class CDbMileList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbMileList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
};
