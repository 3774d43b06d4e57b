// Envelope links (CDbEnv, "Current Envelope List"): the small record that places one envelope in
// one folder and gives it its place in the folder's order. The exported functions hand out the
// link's record id as the envelope's id.
//
// Stored record (type 11, key 11):
//  no.  type  byte 1  byte 2  width  byte 5  member
//  0    H     0x04    'U'     2      0       order in the folder (0, 1, 2, ... after Renumber)
//  1    L     'N'     'N'     4      0       envelope (record id)
//  2    L     'N'     'N'     4      0       folder (record id)
// Field 0 names key type 4 with a unique key, so it is packed even when it is 0; no field key is
// ever built from it.
#pragma once

#include "db_object.h"
#include "db_object_list.h"

class CDbBaseEnv;
class CDbFolder;

class CDbEnv : public CDbObject {
    DECLARE_DYNAMIC(CDbEnv)
public:
    explicit CDbEnv(CDbDataFile* dataFile);

    // Joins its folder's envelope list, in order.
    void LinkToParent() override;
    void ResolveRefs() override;
    // By order (unsigned).
    int Compare(const CDbObject* other, short sortMode) const override;
    // Saves the envelope (new: stored, else touched) and the folder (new: stored, else rewritten),
    // then the link itself (new: stored and entered in "Current Envelope List"), in one update.
    LONG Store() override;
    // In one update: the envelope with everything it owns, the link's record, and (when it was the
    // folder's current envelope) the folder rewritten without it. The link leaves "Current Envelope
    // List" and its folder's list; link and envelope stay valid until the database closes,
    // which frees them (callers never destroy them).
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void CollectRefs(CDbRefArray& refs) override;

    CDbBaseEnv* GetEnvelope(BOOL allowNull) const;
    void SetEnvelope(CDbBaseEnv* envelope);
    CDbFolder* GetFolder(BOOL allowNull) const;
    void SetFolder(CDbFolder* folder);
    WORD GetOrder() const { return m_order; }
    void SetOrder(WORD order) { m_order = order; }

private:
    LONG m_envelopeSet = 0;
    LONG m_folderSet = 0;
    CDbRef m_envelope;
    WORD m_order = 0;
    CDbRef m_folder;
};

class CDbEnvList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbEnvList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;

    // First link whose envelope's name equals the text ignoring letter case (no trimming).
    CDbEnv* FindByName(const char* name) const;
    // Deletes the envelope's link (with the envelope and all it owns) and renumbers the folder the
    // envelope was in. Nothing when no link of this list names the envelope.
    void RemoveEnvelope(CDbBaseEnv* envelope);
    // Gives the links the orders 0, 1, 2, ... in list order and rewrites each, in one update.
    void Renumber();
};
