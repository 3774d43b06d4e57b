// Expense types (CDbCat, "Category List").
//
// Record (type 25, key 6):
//  no.  type  width  member
//  0    H     2      handheld type: low byte the handheld type 0..15, high byte the low byte of
//                    the export label's record id when written (0 without label); readers take
//                    the low byte. A field whose two bytes are 0 is left out of the record, and
//                    an absent field reads back as the default handheld type 14.
//  1    L     4      export label (record id; 0 or an id not found: the first label of the file)
//  2    S     16     first text         3  S  16  second text   (written back as loaded)
//  4    S     16     name, at most 15 characters
//  5    B     1      type code (default 114), in the code range of MapExpenseTypeCode
//  6    B     4      active (default 1; 0 for a type deleted while in use)
//  7    B     4      in-preferences flag: the type joins the file preferences' type list
#pragma once

#include "cl_string.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbExportLabel;

class CDbCat : public CDbObject {
    DECLARE_DYNAMIC(CDbCat)
public:
    static constexpr int kTextWidth = 16;
    static constexpr BYTE kDefaultHandheldType = 14;
    static constexpr BYTE kDefaultTypeCode = 114;

    explicit CDbCat(CDbDataFile* dataFile);

    void LinkToParent() override;
    void ResolveRefs() override;
    int Compare(const CDbObject* other, short sortMode) const override;
    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    IdxFieldDesc* GetExtraImage() override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;
    // Reads the record again by its id, resolves it and links it to its label when not there.
    virtual void Reload();

    // The label takes the type (joining its "Expense Type List" unless there); nullptr leaves the
    // type without label. The list of a previous label is not changed.
    void SetExportLabel(CDbExportLabel* label);
    CDbExportLabel* GetExportLabel() const;

    BYTE GetHandheldType() const { return m_handheldType; }
    void SetHandheldType(BYTE type) { m_handheldType = type; }
    const CString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }
    const CString& GetFirstText() const { return m_firstText; }
    void SetFirstText(const char* text) { m_firstText = text; }
    const CString& GetSecondText() const { return m_secondText; }
    void SetSecondText(const char* text) { m_secondText = text; }
    BYTE GetTypeCode() const { return m_typeCode; }
    void SetTypeCode(BYTE code) { m_typeCode = code; }
    LONG GetActive() const { return m_active; }
    void SetActive(LONG active) { m_active = active; }
    LONG GetInPreferences() const { return m_inPreferences; }
    void SetInPreferences(LONG flag) { m_inPreferences = flag; }

private:
    LONG m_exportLabelSet = 0;
    BYTE m_handheldType = kDefaultHandheldType;
    CDbRef m_exportLabel;
    CString m_firstText;
    CString m_secondText;
    CString m_name;
    BYTE m_typeCode = kDefaultTypeCode;
    LONG m_active = 1;
    LONG m_inPreferences = 0;
    WORD m_handheldField = 0;  // the stored 16-bit form of the handheld type
};

class CDbCatList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbCatList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // Names and sort keys are set before an element joins the list and never change in it.
    BOOL KeysStayWhileListed() const override { return TRUE; }
    BOOL HasIndexedNames() const override { return TRUE; }
    const char* IndexedName(const CDbObject* element) const override;
    // First type whose name equals the text ignoring letter case (no trimming).
    CDbCat* FindByName(const char* name) const;
    CDbCat* FindByTypeCode(BYTE code) const;
    CDbCat* FindByHandheldType(BYTE handheldType) const;
};
