/*
 * Approval and attachment records of an envelope. Each binds its members into a file-level
 * field-descriptor image for the record engine, resolves its stored envelope id against the
 * database's envelope list, and joins that envelope's child list of approvals or attachments.
 * ResolveRefs sets the reference that LinkToParent, Store and CollectRefs then read. A set flag
 * kept beside each reference records whether resolution found an object. Approvals store into and
 * delete from the database's approval list, while attachments store their envelope first and join
 * no database list.
 */
#include "db_appr_attach.h"

#include "db_database.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"

IMPLEMENT_DYNAMIC(CDbAppr, CDbObject)
IMPLEMENT_DYNAMIC(CDbApprList, CDbObjectList)
IMPLEMENT_DYNAMIC(CDbAttach, CDbObject)
IMPLEMENT_DYNAMIC(CDbAttachList, CDbObjectList)

namespace {

IdxFieldDesc g_apprImage[] = {
    DbField('B', 4),
    DbField('S', CDbAppr::kTextWidth, 0, 'N', 0),
    DbField('S', CDbAppr::kTextWidth),
    DbField('B', 4),
    DbField('L', 4),
    DbImageEnd(),
};

IdxFieldDesc g_attachImage[] = {
    DbField('S', CDbAttach::kNameWidth, 0, 'D', 20),
    DbField('S', CDbAttach::kTextWidth),
    DbField('L', 4),
    DbImageEnd(),
};

}  // namespace

// ---- CDbAppr

CDbAppr::CDbAppr(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbAppr::Clear();
}

void CDbAppr::LinkToParent() {
    // Passes the envelope with allowEmpty FALSE; the attachment's version instead skips linking
    // when no envelope was resolved.
    JoinChildList(this, m_envelope.Get(FALSE), DbChildList::Approvals);
}

void CDbAppr::ResolveRefs() {
    // ZeroDangles here and ZeroIsNone for attachments: an approval's id 0 is still looked up in
    // the envelope list, while an attachment's 0 means no envelope.
    m_envelopeSet =
        ResolveRef(this, m_envelope, DatabaseOf(this)->GetEnvelopeList(), DbRefRule::ZeroDangles) != nullptr;
}

LONG CDbAppr::Store() {
    return StoreIntoList(this, DatabaseOf(this)->GetApprovalList());
}

void CDbAppr::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetApprovalList());
}

IdxFieldDesc* CDbAppr::GetImage(int mode) {
    // The image is one shared array rebound to this object's members on each call, so it describes
    // only the object that called last.
    BindValue(g_apprImage[0], m_date.Slot());
    BindText(g_apprImage[1], m_firstText, mode);
    BindText(g_apprImage[2], m_secondText, mode);
    BindValue(g_apprImage[3], &m_number);
    BindRef(g_apprImage[4], m_envelope);
    return g_apprImage;
}

BYTE CDbAppr::GetRecordType() const {
    return kDbKindAppr.recordType;
}
WORD CDbAppr::GetKeyNumber() const {
    return kDbKindAppr.keyNumber;
}

void CDbAppr::Clear() {
    CDbObject::Clear();
    m_envelopeSet = 0;
    m_envelope.Reset();
    m_date.Set(DbPackedDate{});
    m_firstText.Empty();
    m_secondText.Empty();
    m_number = 0;
}

void CDbAppr::ReserveBuffers() {
    ReserveText(m_firstText, kTextWidth);
    ReserveText(m_secondText, kTextWidth);
}

void CDbAppr::AfterLoad() {
    FinishText(m_firstText);
    FinishText(m_secondText);
}

void CDbAppr::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    // The array is emptied first, and an envelope that resolution did not find is not reported.
    if (m_envelopeSet) refs.push_back(&m_envelope);
}

void CDbAppr::SetEnvelope(CDbObject* envelope) {
    SetReference(m_envelope, m_envelopeSet, envelope);
}

CDbObject* CDbApprList::NewElement() {
    return new CDbAppr(m_dataFile);
}

// ---- CDbAttach

CDbAttach::CDbAttach(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbAttach::Clear();
}

void CDbAttach::LinkToParent() {
    if (m_envelope.GetObject() != nullptr)
        JoinChildList(this, m_envelope.GetObject(), DbChildList::Attachments);
}

void CDbAttach::ResolveRefs() {
    m_envelopeSet =
        ResolveRef(this, m_envelope, DatabaseOf(this)->GetEnvelopeList(), DbRefRule::ZeroIsNone) != nullptr;
}

LONG CDbAttach::Store() {
    // The envelope is stored before the attachment, and the null list keeps the attachment out of
    // every database list.
    if (m_envelopeSet) StoreFirst(m_envelope.GetObject());
    return StoreIntoList(this, nullptr);
}

IdxFieldDesc* CDbAttach::GetImage(int mode) {
    BindText(g_attachImage[0], m_name, mode);
    BindText(g_attachImage[1], m_text, mode);
    BindRef(g_attachImage[2], m_envelope);
    return g_attachImage;
}

BYTE CDbAttach::GetRecordType() const {
    return kDbKindAttach.recordType;
}
WORD CDbAttach::GetKeyNumber() const {
    return kDbKindAttach.keyNumber;
}

void CDbAttach::Clear() {
    CDbObject::Clear();
    m_envelopeSet = 0;
    m_envelope.Reset();
    m_name.Empty();
    m_text.Empty();
}

void CDbAttach::ReserveBuffers() {
    ReserveText(m_name, kNameWidth);
    ReserveText(m_text, kTextWidth);
}

void CDbAttach::AfterLoad() {
    FinishText(m_name);
    FinishText(m_text);
}

void CDbAttach::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (m_envelopeSet) refs.push_back(&m_envelope);
}

void CDbAttach::SetEnvelope(CDbObject* envelope) {
    SetReference(m_envelope, m_envelopeSet, envelope);
}

CDbObject* CDbAttachList::NewElement() {
    return new CDbAttach(m_dataFile);
}
