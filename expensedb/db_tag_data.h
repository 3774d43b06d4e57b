// Tagged data (CDbTagData): small texts under 16-bit tag numbers, owned by an envelope (kind 0
// user information, kind 1 the envelope's own fields) or by the file ("User Preferences": no
// owner, kind 0). Every stored item is also in "Tagged Data List".
//
// Record (type 30, key 30):
//  no.  type  width  member
//  0    L     4      owner envelope (record id; 0 none)
//  1    B     2      kind, two raw bytes, low byte first
//  2    B     2      tag, two raw bytes, low byte first
//  3    S     256    text, at most 255 characters
//  4    S     256    key text: empty in every item made here and in every lookup
//  5    S     256    third text, written back as loaded
//
// Tags of the library (all with the empty key text):
//  tag    kind  owner                    content
//  0x385  0     envelope, none: defaults user information
//  0x386  0     envelope                 user information (read only)
//  0x387  1     envelope                 envelope text
//  0x389  0     envelope                 user information
//  0x38a  0     envelope, none           user information
//  0x38b  0     envelope, none           user information
//  0x38c  1     envelope                 flag "1" or "0"
//  0x38d  1     envelope                 flag "1" or "0"
//  0x38f  1     envelope                 envelope text
//  0x3a1  0     envelope, none           user information: the currency text
//  0x3a2  1     envelope                 envelope text
//  0x3c0  0     envelope, none           user information: the mileage rate
#pragma once

#include <cstdint>

#include "cl_string.h"
#include "db_object.h"
#include "db_object_list.h"

enum : WORD {
    DB_TAG_KIND_USER_INFO = 0,
    DB_TAG_KIND_ENVELOPE_FIELD = 1,
};

class CDbTagData : public CDbObject {
    DECLARE_DYNAMIC(CDbTagData)
public:
    static constexpr int kTextWidth = 256;

    explicit CDbTagData(CDbDataFile* dataFile);

    void LinkToParent() override;
    void ResolveRefs() override;
    // By tag number.
    int Compare(const CDbObject* other, short sortMode) const override;
    // Rewrites a stored item; a new one stores its owner first when needed, then its record, and
    // joins "Tagged Data List".
    LONG Store() override;
    void Delete() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;

    // Whether no envelope takes the item when it is linked (no owner and a kind other than 0):
    // it then stays in "Tagged Data List" only.
    BOOL IsUnowned() const { return m_owner.GetObject() == nullptr && m_kind != DB_TAG_KIND_USER_INFO; }

    CDbObject* GetOwner() const { return m_owner.GetObject(); }
    void SetOwner(CDbObject* envelope);
    WORD GetKind() const { return m_kind; }
    void SetKind(WORD kind) { m_kind = kind; }
    WORD GetTag() const { return m_tag; }
    void SetTag(WORD tag) { m_tag = tag; }
    const CString& GetText() const { return m_text; }
    void SetText(const char* text) { m_text = text; }
    const CString& GetKeyText() const { return m_keyText; }
    const CString& GetThirdText() const { return m_thirdText; }

private:
    LONG m_ownerSet = 0;
    CDbRef m_owner;
    WORD m_kind = 0;
    WORD m_tag = 0;
    CString m_text;
    CString m_keyText;
    CString m_thirdText;
    std::uint8_t m_storedKind[2] = {};  // the raw 'B' forms of kind and tag
    std::uint8_t m_storedTag[2] = {};
};

class CDbTagDataList : public CDbObjectList {
    DECLARE_DYNAMIC(CDbTagDataList)
public:
    CDbTagDataList(CDbDataFile* dataFile, BOOL ownsElements, const char* name, short sortMode,
                   WORD listKind = 0, CDbObject* listOwner = nullptr)
        : CDbObjectList(dataFile, ownsElements, name, sortMode),
          m_listKind(listKind),
          m_listOwner(listOwner) {}
    CDbObject* NewElement() override;

    // First item, in list order, with exactly that key text and that tag.
    CDbTagData* Find(const char* keyText, WORD tag) const;
    // Inside one write bracket: a new item is stored and inserted in tag order, a stored one
    // rewritten and inserted unless it is here.
    void AddTag(CDbTagData* item);

    // Reading and writing an item's text the way every user of tagged data does: the item with
    // the empty key text and the tag; writing makes a new item (owner and kind of this list) when
    // there is none.
    CString GetTagText(WORD tag) const;
    void SetTagText(WORD tag, const char* text);

    WORD GetListKind() const { return m_listKind; }
    CDbObject* GetListOwner() const { return m_listOwner; }

private:
    WORD m_listKind;
    CDbObject* m_listOwner;
};
