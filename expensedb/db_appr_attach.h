// Approvals (CDbAppr, "Approval List") and attachments (CDbAttach, loaded through the temporary
// "Temp attach list") of envelopes. The library never creates either; both are written back as
// loaded.
//
// CDbAppr record (type 40, key 38):
//  no.  type  width  key bytes     member
//  0    B     4                    date (packed)
//  1    S     257    0, 'N', 0     first text        2  S  257  second text
//  3    B     4                    number
//  4    L     4                    envelope (record id; 0 is looked up and never found)
//
// CDbAttach record (type 28, key 28):
//  0    S     13     0, 'D', 20    name              1  S  256  text
//  2    L     4                    envelope (record id; 0 none)
#pragma once

#include "cl_string.h"
#include "db_date.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbAppr : public CDbObject {
    DECLARE_DYNAMIC(CDbAppr)
public:
    static constexpr int kTextWidth = 257;

    explicit CDbAppr(CDbDataFile* dataFile);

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

    CDbObject* GetEnvelope(BOOL allowEmpty) const { return m_envelope.Get(allowEmpty); }
    void SetEnvelope(CDbObject* envelope);
    const CDbDate& GetDate() const { return m_date; }
    void SetDate(const DbPackedDate& date) { m_date.Set(date); }
    const CString& GetFirstText() const { return m_firstText; }
    void SetFirstText(const char* text) { m_firstText = text; }
    const CString& GetSecondText() const { return m_secondText; }
    void SetSecondText(const char* text) { m_secondText = text; }
    LONG GetNumber() const { return m_number; }
    void SetNumber(LONG number) { m_number = number; }

private:
    LONG m_envelopeSet = 0;
    CDbDate m_date;
    CString m_firstText;
    CString m_secondText;
    LONG m_number = 0;
    CDbRef m_envelope;
};

class CDbApprList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbApprList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
};

class CDbAttach : public CDbObject {
    DECLARE_DYNAMIC(CDbAttach)
public:
    static constexpr int kNameWidth = 13;
    static constexpr int kTextWidth = 256;

    explicit CDbAttach(CDbDataFile* dataFile);

    void LinkToParent() override;
    void ResolveRefs() override;
    // Stores the envelope first; joins no list of the database.
    LONG Store() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;

    CDbObject* GetEnvelope(BOOL allowEmpty) const { return m_envelope.Get(allowEmpty); }
    void SetEnvelope(CDbObject* envelope);
    const CString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }
    const CString& GetText() const { return m_text; }
    void SetText(const char* text) { m_text = text; }

private:
    LONG m_envelopeSet = 0;
    CString m_name;
    CString m_text;
    CDbRef m_envelope;
};

class CDbAttachList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbAttachList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
};
