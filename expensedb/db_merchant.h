// Merchants (CDbMerchant): every merchant is in "Temp Merchant List" and in the "Merchant List"
// of its merchant class (0..14), which owns it once the file is open.
//
// Record (type 35, key 23):
//  no.  type  width  member
//  0    S     32     name, at most 31 characters
//  1    L     4      expense type the merchant defaults to (record id; 0 none)
//  2    B     1      merchant class 0..14
//  3    B     2      number (written back as loaded)
#pragma once

#include "cl_string.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbCat;

class CDbMerchant : public CDbObject {
    DECLARE_DYNAMIC(CDbMerchant)
public:
    static constexpr int kNameWidth = 32;

    explicit CDbMerchant(CDbDataFile* dataFile);

    void LinkToParent() override;
    void ResolveRefs() override;
    int Compare(const CDbObject* other, short sortMode) const override;
    // Stores the expense type first; a new merchant joins its class's list and "Temp Merchant
    // List" where it is absent.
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
    const CString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }
    BYTE GetMerchantClass() const { return m_merchantClass; }
    void SetMerchantClass(BYTE merchantClass) { m_merchantClass = merchantClass; }
    WORD GetNumber() const { return m_number; }
    void SetNumber(WORD number) { m_number = number; }

private:
    LONG m_expenseTypeSet = 0;
    CString m_name;
    CDbRef m_expenseType;
    BYTE m_merchantClass = 0;
    WORD m_number = 0;
};

class CDbMerchantList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbMerchantList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // Names and sort keys are set before an element joins the list and never change in it.
    BOOL KeysStayWhileListed() const override { return TRUE; }
    BOOL HasIndexedNames() const override { return TRUE; }
    const char* IndexedName(const CDbObject* element) const override;
    // n = 0: the first merchant whose name equals the text ignoring letter case; n > 0: the first
    // whose first n bytes equal the text's ignoring letter case.
    CDbMerchant* FindByName(const char* name, int n) const;
    // Stores the merchant, then inserts it here unless it is here.
    void StoreAndInsert(CDbMerchant* merchant);
};
