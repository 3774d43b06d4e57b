// Envelopes (CDbBaseEnv, "Envelope List"): one expense report with its name, dates, status, bill-to
// party and identifier, owning its child lists (transactions, tagged data, approvals, attachments,
// bill-to allocations, exchange rates). Its place in a folder is a separate link record (CDbEnv,
// db_env_link.h).
//
// Stored record (type 1, key 1; field numbers from 0; every descriptor 'N', 'N', key number 0):
//  no.  type  width  member
//  0    D     8      stored amount (the desktop's; carried, never computed here)
//  1    S     30     name, at most 29 characters
//  2    S     61     extra text, at most 60 characters (carried)
//  3    L     4      bill-to party (record id; 0 none)
//  4    B     4      first date (packed)
//  5    B     4      second date (packed)
//  6    B     4      third date (packed, carried)
//  7    B     4      extra word 1 (carried)
//  8    B     4      extra word 2 (carried)
//  9    B     1      extra byte (carried)
//  10   B     1      status (stored and returned, never interpreted)
//  11   B     4      extra word 3 (carried)
//  12   S     12     extra code, at most 11 characters (carried)
//  13   B     28     identifier (CTransactionID, stored form in transaction_id.h)
//  14   B     4      extra word 4 (carried)
//  15   B     4      modification time, seconds since 1970-01-01 UTC (set by every store)
//
// Tagged fields of the envelope (kind 1, empty key text):
//  0x387 text   0x38c flag ("1" set)   0x38d flag   0x38f text   0x3a2 text
#pragma once

#include <cstdint>

#include "cl_string.h"
#include "db_amount.h"
#include "db_date.h"
#include "db_object.h"
#include "db_object_list.h"
#include "db_raw_field.h"
#include "transaction_id.h"

class CDbApprList;
class CDbAttachList;
class CDbBillTo;
class CDbBillToAllocList;
class CDbCurrExchList;
class CDbTagDataList;
class CDbTransList;

// Tag numbers of the envelope's own tagged fields.
enum : WORD {
    kEnvTagText387 = 0x387,
    kEnvTagFlag38c = 0x38c,
    kEnvTagFlag38d = 0x38d,
    kEnvTagText38f = 0x38f,
    kEnvTagText3a2 = 0x3a2,
};

class CDbBaseEnv : public CDbObject {
    DECLARE_DYNAMIC(CDbBaseEnv)
public:
    static constexpr int kNameWidth = 30;
    static constexpr int kExtraTextWidth = 61;
    static constexpr int kExtraCodeWidth = 12;
    static constexpr int kExtraCodeReserve = 31;  // the loaded text gets a buffer this long

    explicit CDbBaseEnv(CDbDataFile* dataFile);
    ~CDbBaseEnv() override;

    void ResolveRefs() override;
    // modifiedTime := now; a new envelope is stored with its tags, exchange rates, attachments and
    // allocations (new ones stored, stored ones rewritten); a stored one is touched. The record id.
    LONG Store() override;
    // In one update: deletes the stored records of its transactions (with their lines, guests, date
    // ranges and custom fields), exchange rates, attachments, tags, allocations and approvals, then
    // its own; it leaves "Envelope List". The object stays valid until the database closes,
    // which frees it (callers never destroy it).
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;
    // modifiedTime := now; rewrite.
    virtual void Touch();

    // Tagged fields: the text of a kind-1 tag ("" when absent), and setting it (an existing tag is
    // rewritten, a new one stored with the envelope as owner).
    CString GetTagText(WORD tag) const;
    void SetTagText(WORD tag, const char* text);
    void SetUserTag(WORD tag, const char* text);
    CString GetUserTag(WORD tag) const;
    BOOL GetFlagTag(WORD tag) const;
    void SetFlagTag(WORD tag, BOOL value);

    const CString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }
    const CDbDate& GetFirstDate() const { return m_firstDate; }
    const CDbDate& GetSecondDate() const { return m_secondDate; }
    void SetFirstDate(const DbPackedDate& date) { m_firstDate.Set(date); }
    void SetSecondDate(const DbPackedDate& date) { m_secondDate.Set(date); }
    BOOL SetFirstDateText(const char* text) { return m_firstDate.FromText(text); }
    BOOL SetSecondDateText(const char* text) { return m_secondDate.FromText(text); }
    BYTE GetStatus() const { return m_status; }
    void SetStatus(BYTE status) { m_status = status; }
    CDbBillTo* GetBillTo() const;
    void SetBillTo(CDbBillTo* billTo);
    std::uint32_t GetModifiedTime() const { return m_modifiedTime.Get(); }
    const CTransactionID& GetEnvelopeId() const { return m_envelopeId; }
    void SetEnvelopeId(const CTransactionID& id) { m_envelopeId = id; }
    int GetTransactionCount() const;

    // Carried desktop fields.
    const CDbAmount& GetStoredAmount() const { return m_storedAmount; }
    void SetStoredAmount(double value) { m_storedAmount.SetValue(value); }
    const CString& GetExtraText() const { return m_extraText; }
    void SetExtraText(const char* text) { m_extraText = text; }
    const CString& GetExtraCode() const { return m_extraCode; }
    void SetExtraCode(const char* text) { m_extraCode = text; }
    const CDbDate& GetThirdDate() const { return m_thirdDate; }
    void SetThirdDate(const DbPackedDate& date) { m_thirdDate.Set(date); }
    // Extra words 1..4.
    std::uint32_t GetExtraWord(int which) const;
    void SetExtraWord(int which, std::uint32_t value);
    BYTE GetExtraByte() const { return m_extraByte; }
    void SetExtraByte(BYTE value) { m_extraByte = value; }

    CDbTransList* GetTransactions() const { return m_transactions; }
    CDbTagDataList* GetUserTags() const { return m_userTags; }
    CDbTagDataList* GetEnvelopeTags() const { return m_envelopeTags; }
    CDbApprList* GetApprovals() const { return m_approvals; }
    CDbAttachList* GetAttachments() const { return m_attachments; }
    CDbBillToAllocList* GetAllocations() const { return m_allocations; }
    CDbCurrExchList* GetExchangeRates() const { return m_exchangeRates; }

private:
    void DeleteChildLists();
    void MakeChildLists();

    LONG m_billToSet = 0;
    CDbTransList* m_transactions = nullptr;
    CDbTagDataList* m_userTags = nullptr;
    CDbTagDataList* m_envelopeTags = nullptr;
    CDbApprList* m_approvals = nullptr;
    CDbAttachList* m_attachments = nullptr;
    CDbBillToAllocList* m_allocations = nullptr;
    CDbCurrExchList* m_exchangeRates = nullptr;
    CDbAmount m_storedAmount;
    CString m_name;
    CString m_extraText;
    CDbDate m_firstDate;
    CDbRef m_billTo;
    CDbDate m_secondDate;
    CDbDate m_thirdDate;
    CDbRaw32 m_extraWord1;
    CDbRaw32 m_extraWord2;
    BYTE m_extraByte = 0;
    BYTE m_status = 0;
    CDbRaw32 m_extraWord3;
    CString m_extraCode;
    CTransactionID m_envelopeId;
    std::uint8_t m_storedId[CTransactionID::kStoredSize] = {};  // the identifier's bytes while packing
    CDbRaw32 m_extraWord4;
    CDbRaw32 m_modifiedTime;
};

class CDbBaseEnvList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbBaseEnvList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
};
