// Payment methods (CDbAcct, "Account List") and their quick-fill entries (CDbQuickFillAcct,
// "Quick Fill Acct List").
//
// CDbAcct record (type 33, key 5):
//  no.  type  width  key bytes     member
//  0    S     65     0, 'D', 5     name, at most 64 characters
//  1    S     65                   second text        2  S  65  third text
//  3    B     1                    flag (low byte of a 32-bit member)
//  4    B     1                    option byte
//  5    B     1                    type
//  6    B     1                    option word (low byte of a 32-bit member)
//  7    B     2                    option number
// The library sets only the name; the other fields are written back as loaded.
//
// CDbQuickFillAcct record (type 12, key 12): 0  L  4  account (record id; 0 is looked up and
// never found, so it fails the open).
#pragma once

#include <cstdint>

#include "cl_string.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbAcct : public CDbObject {
    DECLARE_DYNAMIC(CDbAcct)
public:
    static constexpr int kTextWidth = 65;

    explicit CDbAcct(CDbDataFile* dataFile);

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
    const CString& GetSecondText() const { return m_secondText; }
    void SetSecondText(const char* text) { m_secondText = text; }
    const CString& GetThirdText() const { return m_thirdText; }
    void SetThirdText(const char* text) { m_thirdText = text; }
    LONG GetFlag() const { return m_flag; }
    void SetFlag(LONG flag) { m_flag = flag; }
    BYTE GetOptionByte() const { return m_optionByte; }
    void SetOptionByte(BYTE value) { m_optionByte = value; }
    BYTE GetType() const { return m_type; }
    void SetType(BYTE type) { m_type = type; }
    LONG GetOptionWord() const { return m_optionWord; }
    void SetOptionWord(LONG value) { m_optionWord = value; }
    WORD GetOptionNumber() const { return m_optionNumber; }
    void SetOptionNumber(WORD value) { m_optionNumber = value; }

private:
    CString m_name;
    CString m_secondText;
    CString m_thirdText;
    LONG m_flag = 0;
    BYTE m_optionByte = 0;
    BYTE m_type = 0;
    LONG m_optionWord = 0;
    WORD m_optionNumber = 0;
};

class CDbAcctList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbAcctList)
public:
    CDbAcctList(CDbDataFile* dataFile, BOOL ownsElements, const char* name, short sortMode = 0)
        : CDbObjectList(dataFile, ownsElements, name, sortMode) {}
    CDbObject* NewElement() override;
    // Names and sort keys are set before an element joins the list and never change in it.
    BOOL KeysStayWhileListed() const override { return TRUE; }
    BOOL HasIndexedNames() const override { return TRUE; }
    const char* IndexedName(const CDbObject* element) const override;
    // First payment method whose name equals the text under CompareTrimmed.
    CDbAcct* FindByName(const char* name) const;

private:
    LONG m_reserved = 0;
};

class CDbQuickFillAcct : public CDbObject {
    DECLARE_DYNAMIC(CDbQuickFillAcct)
public:
    explicit CDbQuickFillAcct(CDbDataFile* dataFile);

    void ResolveRefs() override;
    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void CollectRefs(CDbRefArray& refs) override;

    CDbAcct* GetAccount(BOOL allowEmpty) const { return static_cast<CDbAcct*>(m_account.Get(allowEmpty)); }
    void SetAccount(CDbAcct* account);

private:
    LONG m_accountSet = 0;
    CDbRef m_account;
};

class CDbQuickFillAcctList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbQuickFillAcctList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // Names and sort keys are set before an element joins the list and never change in it.
    BOOL KeysStayWhileListed() const override { return TRUE; }
    BOOL HasIndexedNames() const override { return TRUE; }
    const char* IndexedName(const CDbObject* element) const override;
    // First entry whose payment method's name matches the text under CompareTrimmed.
    CDbQuickFillAcct* FindByAccountName(const char* name) const;
    // Stores the entry's payment method (or rewrites it), then stores the entry and inserts it.
    void AddEntry(CDbQuickFillAcct* entry);
};
