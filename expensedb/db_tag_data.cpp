/*
 * Stores, loads and links tagged-data items. GetImage binds the six fields of g_tagImage to one
 * item, packing kind and tag as low-byte-first byte pairs; after a read, AfterLoad finishes the
 * texts and decodes those pairs. ResolveRefs then turns the stored envelope record id into an
 * object, and LinkToParent places the item in that envelope's child list, or, with no owner and
 * kind 0, in "User Preferences". CDbTagDataList finds items by key text and tag, and SetTagText
 * either rewrites the matching item or builds one from the list's owner and kind and adds it
 * inside a write bracket.
 */
#include "db_tag_data.h"

#include "hhs/byte_order.h"
#include "db_database.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"

IMPLEMENT_DYNAMIC(CDbTagData, CDbObject)
IMPLEMENT_DYNAMIC(CDbTagDataList, CDbObjectList)

namespace {

// One image for all items: GetImage rebinds its entries on each call, so they refer to whichever
// item was imaged last.
IdxFieldDesc g_tagImage[] = {
    DbField('L', 4),
    DbField('B', 2),
    DbField('B', 2),
    DbField('S', CDbTagData::kTextWidth),
    DbField('S', CDbTagData::kTextWidth),
    DbField('S', CDbTagData::kTextWidth),
    DbImageEnd(),
};

}  // namespace

// ---- CDbTagData

CDbTagData::CDbTagData(CDbDataFile* dataFile) : CDbObject(dataFile) {
    // Starts from the cleared state: no owner, kind 0, tag 0, empty texts.
    CDbTagData::Clear();
}

void CDbTagData::LinkToParent() {
    // With an owner, kind 0 goes to the envelope's user tags and any other kind to its envelope
    // tags. Without an owner, only kind 0 goes to "User Preferences"; any other kind stays only in
    // "Tagged Data List".
    if (CDbObject* owner = m_owner.GetObject()) {
        JoinChildList(this, owner,
                      m_kind != DB_TAG_KIND_USER_INFO ? DbChildList::EnvelopeTags : DbChildList::UserTags);
    } else if (m_kind == DB_TAG_KIND_USER_INFO) {
        DatabaseOf(this)->GetUserPreferences()->AddSorted(this);
    }
}

void CDbTagData::ResolveRefs() {
    // Record id 0 means no owner. m_ownerSet records whether an envelope came back, and Store and
    // CollectRefs consult it later.
    m_ownerSet =
        ResolveRef(this, m_owner, DatabaseOf(this)->GetEnvelopeList(), DbRefRule::ZeroIsNone) != nullptr;
}

// Two WORDs cannot overflow an int here; the result lies in -65535..65535. For example, tag 0x385
// against 0x38a gives -5.
int CDbTagData::Compare(const CDbObject* other, short) const {
    return static_cast<int>(m_tag) - static_cast<int>(static_cast<const CDbTagData*>(other)->m_tag);
}

LONG CDbTagData::Store() {
    // Already stored: the record is rewritten in place and keeps its id and its list places.
    if (recordId > 0) {
        Update();
        return recordId;
    }
    // The owner needs a record id before this item can pack it into field 0.
    if (m_ownerSet) StoreFirst(m_owner.GetObject());
    return StoreIntoList(this, DatabaseOf(this)->GetTaggedDataList());
}

void CDbTagData::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetTaggedDataList());
}

IdxFieldDesc* CDbTagData::GetImage(int mode) {
    // Only packing fills the byte pairs from m_kind and m_tag; for example, tag 0x38a becomes
    // 0x8a, 0x03. On a read the file fills them and AfterLoad decodes them.
    if (mode == DB_IMAGE_PACK) {
        hhs::PutLe16(m_storedKind, m_kind);
        hhs::PutLe16(m_storedTag, m_tag);
    }
    BindRef(g_tagImage[0], m_owner);
    BindValue(g_tagImage[1], m_storedKind);
    BindValue(g_tagImage[2], m_storedTag);
    BindText(g_tagImage[3], m_text, mode);
    BindText(g_tagImage[4], m_keyText, mode);
    BindText(g_tagImage[5], m_thirdText, mode);
    return g_tagImage;
}

BYTE CDbTagData::GetRecordType() const {
    return kDbKindTagData.recordType;
}
WORD CDbTagData::GetKeyNumber() const {
    return kDbKindTagData.keyNumber;
}

void CDbTagData::Clear() {
    CDbObject::Clear();
    m_ownerSet = 0;
    m_owner.Reset();
    m_kind = 0;
    m_tag = 0;
    m_storedKind[0] = m_storedKind[1] = 0;
    m_storedTag[0] = m_storedTag[1] = 0;
    m_text.Empty();
    m_keyText.Empty();
    m_thirdText.Empty();
}

void CDbTagData::ReserveBuffers() {
    // Room for kTextWidth (256) bytes per text before a read; FinishText in AfterLoad completes
    // each one.
    ReserveText(m_text, kTextWidth);
    ReserveText(m_keyText, kTextWidth);
    ReserveText(m_thirdText, kTextWidth);
}

void CDbTagData::AfterLoad() {
    FinishText(m_text);
    FinishText(m_keyText);
    FinishText(m_thirdText);
    // Low byte first, so the stored bytes 0x8a, 0x03 give tag 0x038a.
    m_kind = hhs::GetLe16(m_storedKind);
    m_tag = hhs::GetLe16(m_storedTag);
}

void CDbTagData::CollectRefs(CDbRefArray& refs) {
    // Cleared first, so the owner is the only reference reported, and only while m_ownerSet is
    // set.
    refs.clear();
    if (m_ownerSet) refs.push_back(&m_owner);
}

void CDbTagData::SetOwner(CDbObject* envelope) {
    // m_ownerSet is passed along so that the flag follows the new envelope.
    SetReference(m_owner, m_ownerSet, envelope);
}

// ---- CDbTagDataList

CDbObject* CDbTagDataList::NewElement() {
    return new CDbTagData(m_dataFile);
}

CDbTagData* CDbTagDataList::Find(const char* keyText, WORD tag) const {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<CDbTagData*>(GetNext(pos));
        // A linear scan with the tag checked first. The CString comparison is by content, so ""
        // matches only items whose key text is empty.
        if (item->GetTag() == tag && item->GetKeyText() == keyText) return item;
    }
    return nullptr;
}

void CDbTagDataList::AddTag(CDbTagData* item) {
    RunInWriteBracket(DatabaseOf(item), [&] {
        // Add takes a new item, which is stored and placed by tag. A stored item is rewritten
        // first, then AddSorted places it.
        if (item->GetRecordId() <= 0) {
            Add(item);
        } else {
            item->Update();
            AddSorted(item);
        }
    });
}

CString CDbTagDataList::GetTagText(WORD tag) const {
    // Uses the empty key text, as every item made here does. A missing item gives an empty
    // CString, which looks the same as an empty text.
    CDbTagData* item = Find("", tag);
    return item != nullptr ? item->GetText() : CString();
}

void CDbTagDataList::SetTagText(WORD tag, const char* text) {
    // An existing item is rewritten directly, outside any write bracket.
    if (CDbTagData* item = Find("", tag)) {
        item->SetText(text);
        item->Update();
        return;
    }
    // A new item takes this list's owner and kind, so later lookups through this list find it.
    auto* item = new CDbTagData(m_dataFile);
    item->SetOwner(m_listOwner);
    item->SetKind(m_listKind);
    item->SetTag(tag);
    item->SetText(text);
    try {
        AddTag(item);
    } catch (CException*) {
        // A new item that did not get into this list belongs to nobody yet.
        if (Find("", tag) != item) {
            // Store may already have put the item into "Tagged Data List". It is taken out before
            // the delete so that list keeps no pointer to freed memory.
            TakeOutOf(DatabaseOf(item)->GetTaggedDataList(), item);
            delete item;
        }
        throw;
    }
}
