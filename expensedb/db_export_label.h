// Export labels (CDbExportLabel, "Export Label List"): a tree of labels under which expense types
// are grouped for the desktop program's export.
//
// Record (type 50, key 26):
//  no.  type  width  member
//  0    S     32     name, at most 31 characters
//  1    H     2      label order among its siblings (default 0)
//  2    H     2      code: the expense-type code the label stands for (default 200)
//  3    B     4      is-default: the label that takes over the types of a deleted label
//  4    L     4      parent label (record id; 0 none)
//
// A damaged file can make the parent links circular; Delete then refuses with
// DB_ERR_REFERENCE_CYCLE before it changes anything.
#pragma once

#include "cl_string.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbCatList;
class CDbExportLabelList;

class CDbExportLabel : public CDbObject {
    DECLARE_DYNAMIC(CDbExportLabel)
public:
    static constexpr int kNameWidth = 32;
    static constexpr WORD kDefaultCode = 200;

    explicit CDbExportLabel(CDbDataFile* dataFile);
    ~CDbExportLabel() override;

    void LinkToParent() override;
    void ResolveRefs() override;
    // Sort mode 1: by name; any other mode: by label order.
    int Compare(const CDbObject* other, short sortMode) const override;
    LONG Store() override;
    // Out of "Export Label List"; the label's expense types go to the default label (or to no
    // label), its child labels are deleted with it, then its record. The caller keeps the
    // object; the database keeps the deleted child labels until it closes.
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;

    void SetParent(CDbExportLabel* parent);
    CDbExportLabel* GetParent() const { return static_cast<CDbExportLabel*>(m_parent.GetObject()); }
    const CString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }
    WORD GetLabelOrder() const { return m_labelOrder; }
    void SetLabelOrder(WORD order) { m_labelOrder = order; }
    WORD GetCode() const { return m_code; }
    void SetCode(WORD code) { m_code = code; }
    LONG GetIsDefault() const { return m_isDefault; }
    void SetIsDefault(LONG flag) { m_isDefault = flag; }
    CDbCatList* GetExpenseTypes() const { return m_expenseTypes; }
    CDbExportLabelList* GetChildLabels() const { return m_childLabels; }

private:
    void DeleteTree();
    void MakeLists();
    void FreeLists();

    CDbCatList* m_expenseTypes = nullptr;
    LONG m_parentSet = 0;
    CDbExportLabelList* m_childLabels = nullptr;
    CString m_name;
    WORD m_labelOrder = 0;
    WORD m_code = kDefaultCode;
    LONG m_isDefault = 0;
    CDbRef m_parent;
};

class CDbExportLabelList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbExportLabelList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // First label, in list order, with that code.
    CDbExportLabel* FindByCode(WORD code) const;
    // First label, in list order, marked as default.
    CDbExportLabel* FindDefault() const;
};
