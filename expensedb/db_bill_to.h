// Bill-to parties (CDbBillTo, "BillTo List"), a tree with ':'-joined full names and inherited
// activity, and the allocations of envelopes to parties (CDbBillToAlloc, "BillTo Allocation
// List").
//
// CDbBillTo record (type 32, key 32):
//  no.  type  width  member
//  0    L     4      parent party (record id; 0 none)
//  1    S     32     name: one level of the full name, at most 31 characters
//  2    S     256    second text: the level's alternative text, at most 255 characters
//  3    B     4      active (default 1; 0 after a soft delete)
//
// CDbBillToAlloc record (type 49, key 47):
//  0    L     4      bill-to party (record id; 0 none)
//  1    L     4      owner envelope (record id; 0 is looked up and never found)
//  2    U     2      share
//
// Walks along the parent links (GetFullName, SetActive) refuse with DB_ERR_REFERENCE_CYCLE when a
// damaged file makes them circular, before anything is changed.
#pragma once

#include "cl_string.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbBillToList;

class CDbBillTo : public CDbObject {
    DECLARE_DYNAMIC(CDbBillTo)
public:
    static constexpr int kNameWidth = 32;
    static constexpr int kSecondTextWidth = 256;

    explicit CDbBillTo(CDbDataFile* dataFile);
    ~CDbBillTo() override;

    void LinkToParent() override;
    void ResolveRefs() override;
    // Mode 0 by name, 1 by second text, 2 by the numbers the second texts begin with; others 0.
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

    // The names (or second texts) from the top party down to this one, joined by ':'.
    CString GetFullName(BOOL useSecondText) const;
    // Sets the flag; activating also activates every ancestor, deactivating every descendant.
    // Each stored party is rewritten after its change.
    void SetActive(LONG flag);

    CDbBillTo* GetParent() const { return static_cast<CDbBillTo*>(m_parent.GetObject()); }
    void SetParent(CDbBillTo* parent);
    const CString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }
    const CString& GetSecondText() const { return m_secondText; }
    void SetSecondText(const char* text) { m_secondText = text; }
    LONG GetActive() const { return m_active; }
    CDbBillToList* GetChildren() const { return m_children; }

private:
    void SetActiveOnly(LONG flag);

    LONG m_parentSet = 0;
    CDbBillToList* m_children = nullptr;
    CDbRef m_parent;
    CString m_name;
    CString m_secondText;
    LONG m_active = 1;
};

class CDbBillToList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbBillToList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // Sort keys are set before an element joins the list and never change in it.
    BOOL KeysStayWhileListed() const override { return TRUE; }
    // First party, in list order and other than `skip`, whose full name (by the same choice of
    // text) equals the given one ignoring letter case, and that is active or inactive ones count.
    CDbBillTo* FindByFullName(const char* fullName, const CDbBillTo* skip, BOOL useSecondText,
                              BOOL includeInactive) const;
};

class CDbBillToAlloc : public CDbObject {
    DECLARE_DYNAMIC(CDbBillToAlloc)
public:
    explicit CDbBillToAlloc(CDbDataFile* dataFile);

    void LinkToParent() override;
    void ResolveRefs() override;
    // Ascending shares.
    int Compare(const CDbObject* other, short sortMode) const override;
    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void CollectRefs(CDbRefArray& refs) override;

    CDbBillTo* GetBillTo(BOOL allowEmpty) const { return static_cast<CDbBillTo*>(m_billTo.Get(allowEmpty)); }
    void SetBillTo(CDbBillTo* billTo);
    CDbObject* GetOwner(BOOL allowEmpty) const { return m_owner.Get(allowEmpty); }
    void SetOwner(CDbObject* envelope);
    WORD GetShare() const { return m_share; }
    void SetShare(WORD share) { m_share = share; }

private:
    LONG m_billToSet = 0;
    LONG m_ownerSet = 0;
    CDbRef m_billTo;
    CDbRef m_owner;
    WORD m_share = 0;
};

class CDbBillToAllocList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbBillToAllocList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // Inside one write bracket of the database: a new allocation is added (stored and inserted),
    // a stored one rewritten and inserted unless there. The bracket is closed whatever happens.
    // TRUE once the bracket has ended.
    BOOL SaveEntry(CDbBillToAlloc* allocation);
};
