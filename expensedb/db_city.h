// Cities (CDbCityCl, "City and Class List") and classes of city (CDbCtClas, "Class of City
// List").
//
// CDbCityCl record (type 39, key 37):
//  no.  type  width  key bytes     member
//  0    S     256    0, 'N', 0     name, at most 255 characters
//  1    L     4                    class of city (record id; 0 none)
//  2    B     4                    active (default 1; 0 after a soft delete)
// A class-of-city id that names no class leaves the city without class and is not an error: the
// stored id stays in the reference's id slot and is written back unchanged on a rewrite.
//
// CDbCtClas record (type 41, key 39): 0  S  13  name;  1  B  4  active (default 1).
// Classes of city are only loaded, never created by the library.
#pragma once

#include "cl_string.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbCtClas : public CDbObject {
    DECLARE_DYNAMIC(CDbCtClas)
public:
    static constexpr int kNameWidth = 13;

    explicit CDbCtClas(CDbDataFile* dataFile);

    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;

    const CString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }
    LONG GetActive() const { return m_active; }
    void SetActive(LONG active) { m_active = active; }

private:
    CString m_name;
    LONG m_active = 1;
};

class CDbCtClassList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbCtClassList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
};

class CDbCityCl : public CDbObject {
    DECLARE_DYNAMIC(CDbCityCl)
public:
    static constexpr int kNameWidth = 256;

    explicit CDbCityCl(CDbDataFile* dataFile);

    void ResolveRefs() override;
    // Stores the class of city first.
    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;

    const CString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }
    LONG GetActive() const { return m_active; }
    void SetActive(LONG active) { m_active = active; }
    CDbCtClas* GetClassOfCity(BOOL allowEmpty) const {
        return static_cast<CDbCtClas*>(m_classOfCity.Get(allowEmpty));
    }
    void SetClassOfCity(CDbCtClas* classOfCity);
    // The class-of-city id the record holds (the loaded one while it did not resolve).
    LONG GetStoredClassId() const { return m_classOfCity.GetStoredId(); }

private:
    LONG m_classOfCitySet = 0;
    CString m_name;
    CDbRef m_classOfCity;
    LONG m_active = 1;
};

class CDbCityClassList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbCityClassList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // Names and sort keys are set before an element joins the list and never change in it.
    BOOL KeysStayWhileListed() const override { return TRUE; }
    BOOL HasIndexedNames() const override { return TRUE; }
    const char* IndexedName(const CDbObject* element) const override;
    // First city whose name matches under CompareTrimmed and that is active (or any city when
    // inactive ones are included).
    CDbCityCl* FindByName(const char* name, BOOL includeInactive) const;
};
