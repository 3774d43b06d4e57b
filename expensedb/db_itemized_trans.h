// Itemized lines (CDbItemizedTrans): the parts of a transaction whose amount is split. The lines
// of a transaction sit in its list, which owns them, in line-number order (one number: record-id
// order, unsaved lines first). "Itemized Trans List" of the database exists only while a file
// loads.
//
// Stored record (type 3, key 3; "no." counts the image's entries from 1, the stored field number
// is no. - 1; descriptors 'N', 'N' unless given, key number 0):
//  no.  type  width  member              no.  type  width  member
//  1    B     4      date (packed)       10   B     1      charge kind
//  2    L     4      parent transaction  11   B     2      extra bits (its first two bytes)
//  3    L     4      expense type        12   D     8      extra value
//  4    S     100    free text 99        13   D     8      mileage rate
//  5    S     32     free text 31 A      14   D     8      extra number 1
//  6    S     32     free text 31 B      15   D     8      extra number 2
//                    ('N', 'D')          16   S     32     free text 31 C ('N', 'D')
//  7    D     8      amount              17   S     46     free text 45 A ('N', 'D')
//  8    L     4      bill-to party       18   S     46     free text 45 B ('N', 'D')
//  9    H     2      line number
// A line converts with its parent's exchange rate; the rate, free texts 25 A/B, extra long 1 and
// the modification time of the shared base are not stored for lines.
#pragma once

#include "db_object_list.h"
#include "db_trans.h"

class CDbItemizedTrans : public CDbBaseTrans {
    DECLARE_DYNAMIC(CDbItemizedTrans)
public:
    static constexpr int kFieldCount = 18;

    explicit CDbItemizedTrans(CDbDataFile* dataFile);

    // The valid flag when parent and expense type are set; then the base check.
    void Validate() override;
    // Into its parent's line list, in order.
    void LinkToParent() override;
    // The parent in "Trans List" (missing: dangling), then the base's references.
    void ResolveRefs() override;
    // Sort mode 1: date; any other: line number; equal keys by record id.
    int Compare(const CDbObject* other, short sortMode) const override;
    // Stores an unsaved parent first, then the base's Store.
    LONG Store() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    // The texts come from the class's scratch area (db_graph_support.h).
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;

    CString GetBillToName(BOOL secondTexts) const override;
    CDbAcct* GetPayMethod(BOOL allowNull) const override;
    // amount x the parent's exchange rate, to cents.
    CDbAmount CalcAmount() override;
    void Reset(BOOL recreateLists) override;

    CDbTrans* GetParent(BOOL allowNull) const;
    void SetParent(CDbTrans* parent);
    WORD GetLineNumber() const { return m_lineNumber; }
    void SetLineNumber(WORD number) { m_lineNumber = number; }
    const CDbAmount& GetConvertedAmount() const { return m_convertedAmount; }

private:
    static constexpr int kTextCount = 6;
    int TextFields(DbTextField* out);

    LONG m_hasParent = 0;
    CDbAmount m_convertedAmount;
    CDbRef m_parent;
    WORD m_lineNumber = 0;
};

class CDbItemizedTransList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbItemizedTransList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // Sort mode 1: the day number of the date; any other: the line number.
    BOOL OrderNumber(const CDbObject* element, std::int64_t* number) const override;

    // Stores the line (an unsaved parent first) and its new children and places it in this list,
    // in one update. A failure leaves a new line unsaved and out of the list.
    void AddLine(CDbItemizedTrans* line);
    // Deletes the line's records (date ranges, guests, custom fields, its own) in one update and
    // takes it out of this list; the object stays valid until the database closes, which frees it.
    void RemoveLine(CDbItemizedTrans* line);
    // FixUpRefs, then RemoveLine, on every marked line.
    void PurgeMarked() override;
};
