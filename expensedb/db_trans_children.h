// Records that hang under transactions and itemized lines: custom expense fields
// (CDbCustExpField, "Custom Expense Field List") and date ranges (CDbDateRange, "Date Range
// List"). The library never creates either; both come from the file.
//
// CDbCustExpField record (type 42, key 40):
//  no.  type  width  member
//  0    S     256    name              1  S  256  value
//  2    B     4      number (written back as loaded)
//  3    L     4      expense type (record id; 0 none)
//  4    L     4      owner: a transaction, else an itemized line (0 is looked up and never found)
//
// CDbDateRange record (type 4, key 4):
//  0    B     4      start (packed date)      1  B  4  end (packed date)
//  2    B     1      owner kind: 0 a transaction, any other value an itemized line
//  3    L     4      owner (0 is looked up and never found)
#pragma once

#include "cl_string.h"
#include "db_date.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbCat;

class CDbCustExpField : public CDbObject {
    DECLARE_DYNAMIC(CDbCustExpField)
public:
    static constexpr int kTextWidth = 256;

    explicit CDbCustExpField(CDbDataFile* dataFile);

    void LinkToParent() override;
    void ResolveRefs() override;
    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;

    CDbCat* GetExpenseType(BOOL allowEmpty) const;
    void SetExpenseType(CDbCat* type);
    CDbObject* GetOwner(BOOL allowEmpty) const { return m_owner.Get(allowEmpty); }
    void SetOwner(CDbObject* transactionOrLine);
    const CString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }
    const CString& GetValue() const { return m_value; }
    void SetValue(const char* value) { m_value = value; }
    LONG GetNumber() const { return m_number; }
    void SetNumber(LONG number) { m_number = number; }

private:
    LONG m_expenseTypeSet = 0;
    LONG m_ownerSet = 0;
    CString m_name;
    CString m_value;
    LONG m_number = 0;
    CDbRef m_expenseType;
    CDbRef m_owner;
};

class CDbCustExpFieldList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbCustExpFieldList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
};

class CDbDateRange : public CDbObject {
    DECLARE_DYNAMIC(CDbDateRange)
public:
    explicit CDbDateRange(CDbDataFile* dataFile);

    void LinkToParent() override;
    void ResolveRefs() override;
    // -1 when this range starts earlier, 0 on the same day, 1 later.
    int Compare(const CDbObject* other, short sortMode) const override;
    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void CollectRefs(CDbRefArray& refs) override;

    CDbObject* GetOwner(BOOL allowEmpty) const { return m_owner.Get(allowEmpty); }
    void SetOwner(CDbObject* owner, BYTE ownerKind);
    BYTE GetOwnerKind() const { return m_ownerKind; }
    const CDbDate& GetStart() const { return m_start; }
    void SetStart(const DbPackedDate& date) { m_start.Set(date); }
    const CDbDate& GetEnd() const { return m_end; }
    void SetEnd(const DbPackedDate& date) { m_end.Set(date); }

private:
    LONG m_ownerSet = 0;
    CDbDate m_start;
    CDbDate m_end;
    BYTE m_ownerKind = 0;
    CDbRef m_owner;
};

class CDbDateRangeList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbDateRangeList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
};
