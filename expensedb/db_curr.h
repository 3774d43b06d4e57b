// Currencies (CDbCurr, "Currency List") and the exchange rates of envelopes (CDbCurrExch,
// "Currency Exchange List").
//
// CDbCurr record (type 7, key 7):
//  no.  type  width  key bytes     member
//  0    S     23     0, 'D', 7     name, at most 22 characters
//  1    S     5      'N', 'N', 0   code, at most 4 characters
// The display text (not stored) is the name without its parenthesised part, a blank and the code.
//
// CDbCurrExch record (type 31, key 31):
//  0    S     23     currency name      1  S  5  currency code
//  2    D     8      rate (default 1.0; a stored 0.0 is left out and reads back as 1.0)
//  3    B     4      date (packed)      4  L  4  envelope (record id; 0 none)
#pragma once

#include "cl_string.h"
#include "db_date.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbCurr : public CDbObject {
    DECLARE_DYNAMIC(CDbCurr)
public:
    static constexpr int kNameWidth = 23;
    static constexpr int kCodeWidth = 5;

    explicit CDbCurr(CDbDataFile* dataFile);

    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;

    const CString& GetName() const { return m_name; }
    const CString& GetCode() const { return m_code; }
    const CString& GetDisplayText() const { return m_displayText; }
    void SetName(const char* name);
    void SetCode(const char* code);
    void BuildDisplayText();

private:
    CString m_name;
    CString m_code;
    CString m_displayText;
};

class CDbCurrList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbCurrList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // Names and sort keys are set before an element joins the list and never change in it.
    BOOL KeysStayWhileListed() const override { return TRUE; }
    BOOL HasIndexedNames() const override { return TRUE; }
    const char* IndexedName(const CDbObject* element) const override;
    // First currency whose name equals the text under CompareTrimmed.
    CDbCurr* FindByName(const char* name) const;
};

class CDbCurrExch : public CDbObject {
    DECLARE_DYNAMIC(CDbCurrExch)
public:
    static constexpr double kDefaultRate = 1.0;

    explicit CDbCurrExch(CDbDataFile* dataFile);

    void LinkToParent() override;
    void ResolveRefs() override;
    // Earlier date first; equal dates by record id.
    int Compare(const CDbObject* other, short sortMode) const override;
    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;

    CDbObject* GetEnvelope(BOOL allowEmpty) const { return m_envelope.Get(allowEmpty); }
    void SetEnvelope(CDbObject* envelope);
    const CString& GetCurrencyName() const { return m_currencyName; }
    const CString& GetCurrencyCode() const { return m_currencyCode; }
    void SetCurrencyName(const char* name) { m_currencyName = name; }
    void SetCurrencyCode(const char* code) { m_currencyCode = code; }
    double GetRate() const { return m_rate; }
    void SetRate(double rate) { m_rate = rate; }
    const CDbDate& GetDate() const { return m_date; }
    void SetDate(const DbPackedDate& date) { m_date.Set(date); }

private:
    LONG m_envelopeSet = 0;
    CString m_currencyName;
    CString m_currencyCode;
    CDbRef m_envelope;
    double m_rate = kDefaultRate;
    CDbDate m_date;
};

class CDbCurrExchList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbCurrExchList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
};
