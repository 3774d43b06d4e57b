// Folders (CDbFolder, "Folder List"): named groups of envelopes. A folder keeps the links of its
// envelopes (CDbEnv) in its own list, in the links' order, and remembers its current envelope.
//
// Stored record (type 27, key 27; every descriptor 'N', 'N', key number 0):
//  no.  type  width  member
//  0    S     30     name, at most 29 characters
//  1    L     4      current envelope (record id of the link; 0 none)
//  2    L     4      linked folder (record id; 0 none); loaded and written back, never changed here
//  3    B     4      first folder date (packed)
//  4    B     4      second folder date (packed)
//
// "Folder List" holds its folders in name order, letter case respected (capitals first); finding
// by name ignores letter case and takes the first match in list order.
#pragma once

#include "cl_string.h"
#include "db_date.h"
#include "db_object.h"
#include "db_object_list.h"

class CDbEnv;
class CDbEnvList;

class CDbFolder : public CDbObject {
    DECLARE_DYNAMIC(CDbFolder)
public:
    static constexpr int kNameWidth = 30;

    explicit CDbFolder(CDbDataFile* dataFile);
    ~CDbFolder() override;

    void ResolveRefs() override;
    // By name, case-sensitive byte order.
    int Compare(const CDbObject* other, short sortMode) const override;
    LONG Store() override;
    // Deletes the folder's links with their envelopes, clears the references other folders and the
    // file preferences hold to it, leaves "Folder List" and deletes the record, all in one update.
    // The object stays valid until the database closes, which frees it (callers never destroy it).
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;

    const CString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }

    void SetCurrentEnvelope(CDbEnv* link);
    // The current link; none with allowNull FALSE raises CUserException.
    CDbEnv* GetCurrentEnvelope(BOOL allowNull) const;
    int GetEnvelopeCount() const;
    CDbEnvList* GetEnvelopeList() const { return m_envelopes; }

    CDbFolder* GetLinkedFolder() const;
    void SetLinkedFolder(CDbFolder* folder);
    const CDbDate& GetFolderDate1() const { return m_folderDate1; }
    const CDbDate& GetFolderDate2() const { return m_folderDate2; }
    void SetFolderDate1(const DbPackedDate& date) { m_folderDate1.Set(date); }
    void SetFolderDate2(const DbPackedDate& date) { m_folderDate2.Set(date); }

private:
    LONG m_currentSet = 0;
    LONG m_linkedSet = 0;
    CDbEnvList* m_envelopes = nullptr;
    CString m_name;
    CDbRef m_currentEnvelope;
    CDbRef m_linkedFolder;
    CDbDate m_folderDate1;
    CDbDate m_folderDate2;
};

class CDbFolderList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbFolderList)
public:
    using CDbObjectList::CDbObjectList;
    CDbObject* NewElement() override;
    // First folder, in list order, whose name equals the text ignoring letter case (no trimming).
    CDbFolder* FindByName(const char* name) const;
};
