// Quick-fill texts (CDbStrQuickFill): one class for three lists, told apart by the kind.
//
//  kind  type  key  list
//  15    13    13   "Purpose List"
//  21    22    22   "Reason List"
//  23    34    33   "Vehicle ID List"
//
// Record: 0  S  31  text (reads back with at most 30 characters);  1  H  2  kind.
#pragma once

#include "cl_string.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbStrQuickFillList;

enum : WORD {
    DB_QUICK_FILL_PURPOSE = 15,
    DB_QUICK_FILL_REASON = 21,
    DB_QUICK_FILL_VEHICLE_ID = 23,
};

class CDbStrQuickFill : public CDbObject {
    DECLARE_DYNAMIC(CDbStrQuickFill)
public:
    static constexpr int kTextWidth = 31;

    CDbStrQuickFill(CDbDataFile* dataFile, WORD kind);

    int Compare(const CDbObject* other, short sortMode) const override;
    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;

    const CString& GetText() const { return m_text; }
    void SetText(const char* text) { m_text = text; }
    WORD GetKind() const { return m_kind; }

private:
    // The database list of the kind (nullptr for a kind without one).
    CDbStrQuickFillList* KindList() const;

    CString m_text;
    WORD m_kind;
    // The kind given to the constructor: it names the key number and the list for good, also
    // while Clear has set the stored kind to 0.
    WORD m_listKind;
};

class CDbStrQuickFillList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbStrQuickFillList)
public:
    CDbStrQuickFillList(WORD kind, CDbDataFile* dataFile, BOOL ownsElements, const char* name, short sortMode)
        : CDbObjectList(dataFile, ownsElements, name, sortMode), m_kind(kind) {}
    CDbObject* NewElement() override;
    // Names and sort keys are set before an element joins the list and never change in it.
    BOOL KeysStayWhileListed() const override { return TRUE; }
    BOOL HasIndexedNames() const override { return TRUE; }
    const char* IndexedName(const CDbObject* element) const override;
    // First entry whose text matches under CompareTrimmed.
    CDbStrQuickFill* FindByText(const char* text) const;
    WORD GetKind() const { return m_kind; }

private:
    WORD m_kind;
};
