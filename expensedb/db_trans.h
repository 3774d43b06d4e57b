// Transactions (CDbTrans, "Trans List" and every envelope's transaction list) and what they share
// with itemized lines (CDbBaseTrans): date, expense type, amount, bill-to party, texts, numbers
// and three owned child lists (guests, date ranges, custom fields).
//
// Every transaction sits in two lists: its envelope's list, which owns it, and "Trans List", which
// only refers to it. Both are in date order; one date in record-id order, unsaved ones first.
//
// Stored record of CDbTrans (type 2, key 2; "no." counts the image's entries from 1, the stored
// field number is no. - 1; descriptors 'N', 'N' unless given, key number 0; references are record
// ids, 0 for none):
//  no.  type  width  member              no.  type  width  member
//  1    B     4      date (packed)       18   B     28     transaction identifier
//  2    L     4      envelope            19   B     1      charge kind
//  3    L     4      payment method      20   B     4      extra bits (raw)
//  4    L     4      expense type        21   S     23     currency name
//  5    S     6      free text 5         22   S     5      currency code
//  6    S     32     merchant            23   B     1      extra flag byte
//  7    L     4      city                24   D     8      extra number 1
//  8    S     100    free text 99        25   D     8      extra number 2
//  9    S     32     free text 31 A      26   S     32     free text 31 C ('N', 'D')
//  10   S     32     free text 31 B      27   B     4      extra long 2
//  11   D     8      amount              28   S     51     free text 50
//  12   D     8      exchange rate       29   B     4      extra long 1
//  13   D     8      extra value         30   S     26     free text 25 A
//  14   D     8      mileage rate        31   S     26     free text 25 B
//  15   L     4      bill-to party       32   B     4      modification time (seconds, UTC)
//  16   B     4      itemized flag       33   S     46     free text 45 A ('N', 'D')
//  17   B     4      extra flag          34   S     46     free text 45 B ('N', 'D')
//
// An open refuses a file in which a transaction's envelope or expense type (or a bill-to party it
// names) is missing; a missing payment method or city loads as none.
#pragma once

#include <cstdint>

#include "cl_string.h"
#include "db_amount.h"
#include "db_child_list.h"
#include "db_date.h"
#include "db_object.h"
#include "db_object_list.h"
#include "db_graph_support.h"
#include "db_raw_field.h"
#include "transaction_id.h"

class CDbAcct;
class CDbBaseEnv;
class CDbBillTo;
class CDbCat;
class CDbCityCl;
class CDbCustExpFieldList;
class CDbDateRangeList;
class CDbGuestList;
class CDbItemizedTransList;

// Shown as the bill-to name of a transaction without its own bill-to party in an envelope that
// allocates by percent.
inline constexpr char kAllocationByPercentText[] = "<Allocation by %>";

class CDbBaseTrans : public CDbObject {
    DECLARE_DYNAMIC(CDbBaseTrans)
public:
    static constexpr double kDefaultMileageRate = 0.325;
    static constexpr double kDefaultExchangeRate = 1.0;

    explicit CDbBaseTrans(CDbDataFile* dataFile);
    ~CDbBaseTrans() override;

    // Resolves the expense type (missing or 0: dangling) and a non-zero bill-to party.
    void ResolveRefs() override;
    // The expense type first when it is new; then insert (new) or SaveAll; then the children.
    LONG Store() override;
    // Deletes the stored date ranges, guests and custom fields, then the record.
    void Delete() override;
    void CollectRefs(CDbRefArray& refs) override;

    // Own virtual operations, in slot order.
    // The ':'-joined full name of the bill-to party (secondTexts: the chain of second texts).
    virtual CString GetBillToName(BOOL secondTexts) const;
    virtual CDbAcct* GetPayMethod(BOOL) const { return nullptr; }
    virtual CDbAmount CalcAmount() = 0;
    virtual void Reset(BOOL recreateLists);
    // Rewrites the record (or stores it when new), then stores new children and rewrites the others.
    virtual void SaveAll();

    const CDbDate& GetDate() const { return m_date; }
    void SetDate(const DbPackedDate& date) { m_date.Set(date); }
    CDbCat* GetExpenseType(BOOL allowNull) const;
    void SetExpenseType(CDbCat* type);
    CDbBillTo* GetBillTo() const;
    void SetBillTo(CDbBillTo* billTo);
    const CDbAmount& GetAmount() const { return m_amount; }
    void SetAmount(double value) { m_amount = CDbAmount(value); }
    double GetExchangeRate() const { return m_exchangeRate; }
    void SetExchangeRate(double rate) { m_exchangeRate = rate; }
    double GetMileageRate() const { return m_mileageRate; }
    void SetMileageRate(double rate) { m_mileageRate = rate; }
    double GetExtraValue() const { return m_extraValue; }
    void SetExtraValue(double value) { m_extraValue = value; }
    double GetExtraNumber1() const { return m_extraNumber1; }
    double GetExtraNumber2() const { return m_extraNumber2; }
    void SetExtraNumber1(double value) { m_extraNumber1 = value; }
    void SetExtraNumber2(double value) { m_extraNumber2 = value; }
    BYTE GetChargeKind() const { return m_chargeKind; }
    void SetChargeKind(BYTE kind) { m_chargeKind = kind; }
    std::uint32_t GetExtraBits() const { return m_extraBits.Get(); }
    void SetExtraBits(std::uint32_t bits) { m_extraBits.Set(bits); }
    std::uint32_t GetExtraLong1() const { return m_extraLong1.Get(); }
    void SetExtraLong1(std::uint32_t value) { m_extraLong1.Set(value); }
    std::uint32_t GetModifiedTime() const { return m_modifiedTime.Get(); }
    void SetModifiedTime(std::uint32_t seconds) { m_modifiedTime.Set(seconds); }

    const CString& GetFreeText99() const { return m_freeText99; }
    const CString& GetFreeText31A() const { return m_freeText31A; }
    const CString& GetFreeText31B() const { return m_freeText31B; }
    const CString& GetFreeText31C() const { return m_freeText31C; }
    const CString& GetFreeText45A() const { return m_freeText45A; }
    const CString& GetFreeText45B() const { return m_freeText45B; }
    const CString& GetFreeText25A() const { return m_freeText25A; }
    const CString& GetFreeText25B() const { return m_freeText25B; }
    void SetFreeText99(const char* text) { m_freeText99 = text; }
    void SetFreeText31A(const char* text) { m_freeText31A = text; }
    void SetFreeText31B(const char* text) { m_freeText31B = text; }
    void SetFreeText31C(const char* text) { m_freeText31C = text; }
    void SetFreeText45A(const char* text) { m_freeText45A = text; }
    void SetFreeText45B(const char* text) { m_freeText45B = text; }
    void SetFreeText25A(const char* text) { m_freeText25A = text; }
    void SetFreeText25B(const char* text) { m_freeText25B = text; }

    // Back to unsaved, for a change that the file did not take.
    void ForgetRecordId() { recordId = 0; }

    // The child lists, made when first asked for (to add to them); the ...IfAny forms give nullptr
    // for a record that has had no child of the kind, so that reading makes no list.
    CDbCustExpFieldList* GetCustomFields() const;
    CDbDateRangeList* GetDateRanges() const;
    CDbGuestList* GetGuests() const;
    CDbCustExpFieldList* CustomFieldsIfAny() const { return m_customFields.IfMade(); }
    CDbDateRangeList* DateRangesIfAny() const { return m_dateRanges.IfMade(); }
    CDbGuestList* GuestsIfAny() const { return m_guests.IfMade(); }

protected:
    // Stores every child without a record id of the three lists (and rewrites the others when
    // rewriteStored).
    void SaveChildren(BOOL rewriteStored);
    // The bill-to name, or the allocation text when there is none and the envelope allocates.
    CString BillToNameIn(const CDbBaseEnv* envelope, BOOL secondTexts) const;

    LONG m_hasExpenseType = 0;
    LONG m_hasBillTo = 0;
    CDbChildList<CDbCustExpFieldList> m_customFields;
    double m_exchangeRate = kDefaultExchangeRate;
    CDbDate m_date;
    CDbRef m_expenseType;
    CString m_freeText99;
    CString m_freeText31A;
    CString m_freeText31B;
    CDbAmount m_amount;
    CDbChildList<CDbDateRangeList> m_dateRanges;
    CDbChildList<CDbGuestList> m_guests;
    CDbRef m_billTo;
    BYTE m_chargeKind = 0;
    CDbRaw32 m_extraBits;
    double m_extraValue = 0.0;
    double m_mileageRate = kDefaultMileageRate;
    double m_extraNumber1 = 0.0;
    double m_extraNumber2 = 0.0;
    CString m_freeText31C;
    CString m_freeText45A;
    CString m_freeText45B;
    CString m_freeText25A;
    CString m_freeText25B;
    CDbRaw32 m_extraLong1;
    CDbRaw32 m_modifiedTime;
};

class CDbTrans : public CDbBaseTrans {
    DECLARE_DYNAMIC(CDbTrans)
public:
    static constexpr int kFieldCount = 34;  // image entries before the end mark

    explicit CDbTrans(CDbDataFile* dataFile);
    ~CDbTrans() override;

    // The valid flag when envelope and payment method are set; then the base check.
    void Validate() override;
    // Into its envelope's transaction list, in order.
    void LinkToParent() override;
    void ResolveRefs() override;
    // Sort mode 0 date, 1 city name, 2 currency name, 3 merchant, 4 bill-to name; equal keys by
    // record id. Other modes: equal.
    int Compare(const CDbObject* other, short sortMode) const override;
    LONG Store() override;
    // In one update: the stored lines, then the base's children and the record; leaves "Trans
    // List". The object stays in its envelope's list.
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    // The texts come from the class's scratch area (db_graph_support.h); the currency label is
    // rebuilt.
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;

    CString GetBillToName(BOOL secondTexts) const override;
    CDbAcct* GetPayMethod(BOOL allowNull) const override;
    // Not itemized: amount x exchange rate to cents; itemized: the running sum of the lines'
    // converted amounts, rounded to cents after each line.
    CDbAmount CalcAmount() override;
    void Reset(BOOL recreateLists) override;

    CDbBaseEnv* GetEnvelope(BOOL allowNull) const;
    void SetEnvelope(CDbBaseEnv* envelope);
    void SetPayMethod(CDbAcct* account);
    CDbCityCl* GetCity() const;
    void SetCity(CDbCityCl* city);
    // allowNull FALSE: the list, made when first asked for; TRUE: nullptr when the transaction has
    // had no line (a read makes no list).
    CDbItemizedTransList* GetItemizedLines(BOOL allowNull) const;
    const CDbAmount& GetConvertedAmount() const { return m_convertedAmount; }
    const CTransactionID& GetTransactionId() const { return m_transactionId; }
    void SetTransactionId(const CTransactionID& id) { m_transactionId = id; }

    const CString& GetCurrencyLabel() const { return m_currencyLabel; }
    const CString& GetCurrencyName() const { return m_currencyName; }
    const CString& GetCurrencyCode() const { return m_currencyCode; }
    // Sets the name and rebuilds the label (name, one blank, code).
    void SetCurrencyName(const char* name);
    void SetCurrencyCode(const char* code) { m_currencyCode = code; }
    const CString& GetMerchant() const { return m_merchant; }
    void SetMerchant(const char* merchant) { m_merchant = merchant; }
    const CString& GetFreeText5() const { return m_freeText5; }
    void SetFreeText5(const char* text) { m_freeText5 = text; }
    const CString& GetFreeText50() const { return m_freeText50; }
    void SetFreeText50(const char* text) { m_freeText50 = text; }
    BOOL IsItemized() const { return m_itemized.Get() != 0; }
    void SetItemized(BOOL flag) { m_itemized.Set(flag ? 1u : 0u); }
    std::uint32_t GetExtraFlag() const { return m_extraFlag.Get(); }
    void SetExtraFlag(std::uint32_t value) { m_extraFlag.Set(value); }
    BYTE GetExtraFlagByte() const { return m_extraFlagByte; }
    void SetExtraFlagByte(BYTE value) { m_extraFlagByte = value; }
    std::uint32_t GetExtraLong2() const { return m_extraLong2.Get(); }
    void SetExtraLong2(std::uint32_t value) { m_extraLong2.Set(value); }

private:
    static constexpr int kTextCount = 13;
    int TextFields(DbTextField* out);

    LONG m_hasEnvelope = 0;
    LONG m_hasPayMethod = 0;
    LONG m_hasCity = 0;
    CString m_currencyLabel;
    CDbAmount m_convertedAmount;
    CTransactionID m_transactionId;
    std::uint8_t m_storedId[CTransactionID::kStoredSize] = {};  // the identifier's bytes while packing
    CDbRef m_envelope;
    CDbRef m_payMethod;
    CString m_freeText5;
    CDbRef m_city;
    CDbChildList<CDbItemizedTransList> m_itemizedLines;
    CDbRaw32 m_itemized;
    CDbRaw32 m_extraFlag;
    CString m_merchant;
    CString m_currencyName;
    CString m_currencyCode;
    BYTE m_extraFlagByte = 0;
    CDbRaw32 m_extraLong2;
    CString m_freeText50;
};

class CDbTransList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbTransList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // Sort keys are set before an element joins the list and never change in it.
    BOOL KeysStayWhileListed() const override { return TRUE; }
    // Sort mode 0 (date): the day number.
    BOOL OrderNumber(const CDbObject* element, std::int64_t* number) const override;

    // Saves a new or changed transaction with its new children and places it in this list and in
    // "Trans List", in one update. A failure leaves the transaction as the file holds it: a new one
    // is again unsaved and in neither list.
    void AddTransaction(CDbTrans* transaction);
    // Deletes the transaction's records and takes it out of "Trans List", of this list and of its
    // envelope's list; the object stays valid until the database closes, which frees it.
    void RemoveTransaction(CDbTrans* transaction);
    // FixUpRefs, then RemoveTransaction, on every marked transaction.
    void PurgeMarked() override;
};
