// Guests and attendees (CDbGuest) and their quick-fill entries (CDbQuickFillGuest, "Quick Fill
// Guest List").
//
// A guest without owner belongs to the guest directory, "Guest List"; a guest with owner attended
// a transaction or an itemized line and belongs to "Trans Guest List". Every stored guest is read
// into "Trans Guest List" when a file opens; linking adds those without owner to "Guest List".
//
// CDbGuest record (type 20, key 20):
//  no.  type  width  key bytes     member
//  0    S     65     0, 'D', 20    name, at most 64 characters
//  1    S     65                   second text        2  S  65  third text
//  3    L     4                    owner (record id; 0 none)
//  4    B     1                    owner kind: 0 a transaction, any other value an itemized line
//
// CDbQuickFillGuest record (type 21, key 21): 0  L  4  guest (0 is looked up and never found).
#pragma once

#include "cl_string.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbGuest : public CDbObject {
    DECLARE_DYNAMIC(CDbGuest)
public:
    static constexpr int kTextWidth = 65;

    explicit CDbGuest(CDbDataFile* dataFile);

    void LinkToParent() override;
    void ResolveRefs() override;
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

    // The transaction (owner kind 0) or itemized line (any other kind) the guest attended.
    CDbObject* GetOwner(BOOL allowEmpty) const { return m_owner.Get(allowEmpty); }
    void SetOwner(CDbObject* owner, BYTE ownerKind);
    BYTE GetOwnerKind() const { return m_ownerKind; }
    const CString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }
    const CString& GetSecondText() const { return m_secondText; }
    void SetSecondText(const char* text) { m_secondText = text; }
    const CString& GetThirdText() const { return m_thirdText; }
    void SetThirdText(const char* text) { m_thirdText = text; }

private:
    LONG m_ownerSet = 0;
    CString m_name;
    CString m_secondText;
    CString m_thirdText;
    CDbRef m_owner;
    BYTE m_ownerKind = 0;
};

class CDbGuestList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbGuestList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // Names and sort keys are set before an element joins the list and never change in it.
    BOOL KeysStayWhileListed() const override { return TRUE; }
    BOOL HasIndexedNames() const override { return TRUE; }
    const char* IndexedName(const CDbObject* element) const override;
    // First guest whose name matches (and, when given, whose second text, and with both given
    // also whose third text), each under CompareTrimmed.
    CDbGuest* FindByNames(const char* name, const char* secondText, const char* thirdText) const;
};

class CDbQuickFillGuest : public CDbObject {
    DECLARE_DYNAMIC(CDbQuickFillGuest)
public:
    explicit CDbQuickFillGuest(CDbDataFile* dataFile);

    void ResolveRefs() override;
    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void CollectRefs(CDbRefArray& refs) override;

    CDbGuest* GetGuest(BOOL allowEmpty) const { return static_cast<CDbGuest*>(m_guest.Get(allowEmpty)); }
    void SetGuest(CDbGuest* guest);

private:
    LONG m_guestSet = 0;
    CDbRef m_guest;
};

class CDbQuickFillGuestList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbQuickFillGuestList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // Names and sort keys are set before an element joins the list and never change in it.
    BOOL KeysStayWhileListed() const override { return TRUE; }
    BOOL HasIndexedNames() const override { return TRUE; }
    const char* IndexedName(const CDbObject* element) const override;
    // First entry whose guest's name equals the text ignoring letter case (no trimming).
    CDbQuickFillGuest* FindByGuestName(const char* name) const;
    // Stores the entry's guest (or rewrites it), then stores the entry and inserts it.
    void AddEntry(CDbQuickFillGuest* entry);
};
