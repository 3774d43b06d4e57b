// CDbObject: base of every stored expense record and the whole persistence protocol.
//
// A stored record is one entry under its class's key number whose key value is four zero bytes for
// every record and whose record position is the record's id, so the records of a class follow each
// other in record-id (creation) order. Its bytes are a typed record packed through the class's
// record image (a static IdxFieldDesc list ending with 'E'); the typed record's flag byte is the
// class's record-type code.
//
// Store (insert): new record number, pack, add. Update: pack, rewrite. Delete: remove the entry,
// record id 0. Seek: first / next / previous / last / again / by id; the record is refused (and the
// object cleared) when it fails its checksums or its unpack, so a damaged record can never be
// written back as blank values.
//
// Image rules kept here so that no class can break them:
//   - the class's static image is never changed by an unpack (the engine writes a shorter stored 'B'
//     length into the width it unpacks through, so every unpack goes through a copy);
//   - every 'S' value is packed within its width (a longer text is cut to width - 1 characters);
//   - references keep the object pointer and the record id in separate slots (CDbRef): the image's
//     'L' field points at the id slot, and a NULL reference is stored as id 0.
#pragma once

#include <cstdint>
#include <vector>

#include "cl_exception.h"
#include "cl_object.h"
#include "cl_string.h"
#include "db_data_file.h"
#include "win_types.h"

struct IdxFieldDesc;
class CDbObject;

// Seek modes; any other value is a record id.
enum IdxSeekMode : std::uint32_t {
    IDX_SEEK_STEP = 0,
    IDX_SEEK_NEXT = 0x80000001u,
    IDX_SEEK_PREV = 0x80000002u,
    IDX_SEEK_FIRST = 0x80000004u,
    IDX_SEEK_LAST = 0x80000008u,
};

// Modes of CDbObject::GetImage.
enum : int {
    DB_IMAGE_UNPACK = 0,
    DB_IMAGE_PACK = 2,
};

// A reference member: the referenced object in memory and, in its own slot, the id that the record
// image stores. After an unpack only the id is set; ResolveRefs finds the object. A reference that
// stays unresolved keeps its loaded id, which a rewrite stores back unchanged.
class CDbRef {
public:
    CDbObject* GetObject() const { return m_object; }
    // The object; with allowEmpty FALSE an empty reference raises CUserException.
    CDbObject* Get(BOOL allowEmpty) const;
    // Sets the object (nullptr: no reference, stored as id 0).
    void Set(CDbObject* object);
    // The id slot: what the next pack stores / what the last unpack read.
    LONG GetStoredId() const { return m_storedId; }
    void SetStoredId(LONG id) { m_storedId = id; }
    // Writes the referenced object's record id into the id slot (0 for none or not yet stored).
    void RefreshId();
    // The address the record image's 'L' descriptor points at.
    LONG* IdSlot() { return &m_storedId; }
    void Reset() {
        m_object = nullptr;
        m_storedId = 0;
    }

private:
    CDbObject* m_object = nullptr;
    LONG m_storedId = 0;
};

// A reference typed by the class it refers to.
template <class T>
class CDbRefTo : public CDbRef {
public:
    T* GetObject() const { return static_cast<T*>(CDbRef::GetObject()); }
    T* Get(BOOL allowEmpty) const { return static_cast<T*>(CDbRef::Get(allowEmpty)); }
    void Set(T* object) { CDbRef::Set(object); }
};

using CDbRefArray = std::vector<CDbRef*>;

class CDbObject : public CObject {
    DECLARE_DYNAMIC(CDbObject)
public:
    explicit CDbObject(CDbDataFile* dataFile);
    ~CDbObject() override = default;
    CDbObject(const CDbObject&) = delete;
    CDbObject& operator=(const CDbObject&) = delete;

    // Virtual operations, in slot order.
    virtual void Validate();  // valid flag 0: DB_ERR_INVALID_RECORD
    virtual void LinkToParent() {}
    virtual void ResolveRefs() {}
    // -1, 0, 1 by record id; overrides compare their own members under the sort mode.
    virtual int Compare(const CDbObject* other, short sortMode) const;
    virtual void FixUpRefs() {}
    virtual void SpareHook() {}
    // Inserts a new record; returns its id. Overrides choose insert or update and join their list.
    virtual LONG Store();
    // Removes the record's entry; record id 0.
    virtual void Delete();
    // The class's record image with its value pointers aimed at this object's members.
    virtual IdxFieldDesc* GetImage(int mode) = 0;
    virtual BYTE GetRecordType() const = 0;
    virtual WORD GetKeyNumber() const = 0;
    virtual void OnRelease() {}
    virtual IdxFieldDesc* GetExtraImage() { return nullptr; }
    virtual void Clear();
    virtual void BeforeIo() {}
    // Overrides give every text member room for its width before an unpack writes into it.
    virtual void ReserveBuffers() {}
    // Overrides finish their texts (ReleaseBuffer) and derived members after an unpack.
    virtual void AfterLoad() {}
    // Overrides empty the array, then add every reference member whose presence flag is set.
    virtual void CollectRefs(CDbRefArray& refs) { refs.clear(); }

    // Rewrites the stored record (its id must be stored: else a file exception with cause -1).
    void Update();
    // Reads a record by mode or id (IdxSeekMode): the record id read; 0 when there is none (object
    // cleared). Engine failures and damaged records raise through CDbDataFile::ReportError.
    LONG Seek(std::uint32_t modeOrId);

    // Writes every collected reference's id slot from its object.
    static void RefsToIds(const CDbRefArray& refs);
    // Counterpart of RefsToIds: the objects never leave their slots, so nothing is to be put back.
    static void IdsToRefs(const CDbRefArray& refs);

    LONG GetRecordId() const { return recordId; }
    // Resets the members to their cleared values but stays the same stored record (same id).
    void ClearKeepingRecordId() {
        const LONG id = recordId;
        Clear();
        recordId = id;
    }
    CDbDataFile* GetDataFile() const { return dataFile; }
    LONG GetValid() const { return valid; }
    void SetValid(LONG flag) { valid = flag; }
    LONG GetMark() const { return mark; }
    void SetMark(LONG flag) { mark = flag; }

    // Helpers for the GetImage / ReserveBuffers / AfterLoad overrides of the record classes:
    // a text member bound to an 'S' descriptor (a pack leaves the member whole and Pack cuts a copy to width
    // - 1; for an unpack the buffer is reserved), raw members to 'B', 'L', 'D', ... descriptors, and a
    // reference's id slot to its 'L' descriptor.
    static void BindText(IdxFieldDesc& entry, CString& text, int mode);
    static void ReserveText(CString& text, int width);
    static void FinishText(CString& text) { text.ReleaseBuffer(); }
    static void BindValue(IdxFieldDesc& entry, void* member);
    static void BindRef(IdxFieldDesc& entry, CDbRef& ref);

protected:
    CDbDataFile* dataFile;
    LONG valid;
    LONG recordId;
    LONG mark;

private:
    // Packs the record into the data file's record buffer; returns the packed length.
    std::int32_t Pack();
};
