/*
 * Implements envelopes, each owning seven child lists that Clear creates anew and the destructor
 * deletes. GetImage binds sixteen stored fields into one shared image. Store stamps the
 * modification time; for a new envelope it writes the record, joins "Envelope List" and saves five
 * of the child lists in one update, while a stored envelope is only touched. Delete removes the
 * stored records of all seven lists and then its own in one update, and leaves the list only after
 * commit. The identifier travels through a byte buffer: filled when packing, read back in
 * AfterLoad.
 */
#include "db_envelope.h"

#include <ctime>

#include "db_appr_attach.h"
#include "db_bill_to.h"
#include "db_curr.h"
#include "db_database.h"
#include "db_graph_support.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_tag_data.h"
#include "db_trans.h"
#include "db_write_scope.h"

IMPLEMENT_DYNAMIC(CDbBaseEnv, CDbObject)
IMPLEMENT_DYNAMIC(CDbBaseEnvList, CDbObjectList)

namespace {

// GetImage binds by position, image[0] to image[15], so the order of these entries decides which
// member each stored field fills.
IdxFieldDesc g_envelopeImage[] = {
    DbField('D', 8),
    DbField('S', CDbBaseEnv::kNameWidth),
    DbField('S', CDbBaseEnv::kExtraTextWidth),
    DbField('L', 4),
    DbField('B', 4),
    DbField('B', 4),
    DbField('B', 4),
    DbField('B', 4),
    DbField('B', 4),
    DbField('B', 1),
    DbField('B', 1),
    DbField('B', 4),
    DbField('S', CDbBaseEnv::kExtraCodeWidth),
    DbField('B', CTransactionID::kStoredSize),
    DbField('B', 4),
    DbField('B', 4),
    DbImageEnd(),
};

// Kinds of the two tag lists.
constexpr WORD kUserTagKind = 0;
constexpr WORD kEnvelopeTagKind = 1;

// Seconds since the epoch, narrowed to 32 bits for the stored modification time.
std::uint32_t Now() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

}  // namespace

CDbBaseEnv::CDbBaseEnv(CDbDataFile* dataFile) : CDbObject(dataFile) {
    // Every new object gets a fresh identifier; AfterLoad replaces it with the stored one when a
    // record is read.
    m_envelopeId.GenerateSerial();
    m_envelopeId.Generate();
    // The qualified call runs this class's Clear, which empties the fields and creates the child
    // lists.
    CDbBaseEnv::Clear();
}

CDbBaseEnv::~CDbBaseEnv() {
    DeleteChildLists();
}

void CDbBaseEnv::DeleteChildLists() {
    delete m_transactions;
    delete m_userTags;
    delete m_envelopeTags;
    delete m_approvals;
    delete m_attachments;
    delete m_allocations;
    delete m_exchangeRates;
    // The pointers are nulled so that a later DeleteChildLists, as when Clear runs again, does not
    // free the lists twice.
    m_transactions = nullptr;
    m_userTags = m_envelopeTags = nullptr;
    m_approvals = nullptr;
    m_attachments = nullptr;
    m_allocations = nullptr;
    m_exchangeRates = nullptr;
}

void CDbBaseEnv::MakeChildLists() {
    // All lists share the data file; the two tag lists differ only in kind, and both carry this
    // envelope as owner.
    m_transactions = new CDbTransList(dataFile, TRUE, "", 0);
    m_attachments = new CDbAttachList(dataFile, TRUE, "", 0);
    m_userTags = new CDbTagDataList(dataFile, TRUE, "", 0, kUserTagKind, this);
    m_envelopeTags = new CDbTagDataList(dataFile, TRUE, "", 0, kEnvelopeTagKind, this);
    m_allocations = new CDbBillToAllocList(dataFile, TRUE, "", 0);
    m_exchangeRates = new CDbCurrExchList(dataFile, TRUE, "", 0);
    m_approvals = new CDbApprList(dataFile, TRUE, "", 0);
}

void CDbBaseEnv::ResolveRefs() {
    m_billToSet =
        ResolveRef(this, m_billTo, DatabaseOf(this)->GetBillToList(), DbRefRule::ZeroIsNone) != nullptr;
}

LONG CDbBaseEnv::Store() {
    // The time is stamped on both paths; on the stored path Touch stamps it again before
    // rewriting.
    m_modifiedTime.Set(Now());
    if (GetRecordId() > 0) {
        // A stored envelope only has its own record rewritten; its child lists are not saved on
        // this path.
        Touch();
        return GetRecordId();
    }
    CDbDatabase* database = DatabaseOf(this);
    CDbWriteScope scope(database);
    CDbObject::Store();
    // Given up, the file holds none of it: the envelope is new again and in no list it was not in.
    CDbWriteScope::OnAbandon([this] { recordId = 0; });
    if (AddOnce(database->GetEnvelopeList(), this))
        CDbWriteScope::OnAbandon([this, database] { RemoveFromList(database->GetEnvelopeList(), this); });
    // Transactions and approvals are not among the lists saved here.
    SaveEach(m_userTags);
    SaveEach(m_envelopeTags);
    SaveEach(m_exchangeRates);
    SaveEach(m_attachments);
    SaveEach(m_allocations);
    scope.Commit();
    return GetRecordId();
}

void CDbBaseEnv::Delete() {
    CDbDatabase* database = DatabaseOf(this);
    CDbWriteScope scope(database);
    // Child records are deleted before the envelope's own record.
    DeleteStored(m_transactions);
    DeleteStored(m_exchangeRates);
    DeleteStored(m_attachments);
    DeleteStored(m_userTags);
    DeleteStored(m_envelopeTags);
    // Allocations and approvals name their envelope: left in the file they would make it refuse to
    // open.
    DeleteStored(m_allocations);
    DeleteStored(m_approvals);
    DeleteOwnRecord(this, recordId);
    // The list removal waits for the commit; the object is then kept by the database until close
    // rather than freed.
    CDbWriteScope::AfterCommit([this, database] {
        if (RemoveFromList(database->GetEnvelopeList(), this)) database->KeepUntilClose(this);
    });
    scope.Commit();
}

IdxFieldDesc* CDbBaseEnv::GetImage(int mode) {
    IdxFieldDesc* image = g_envelopeImage;
    BindValue(image[0], m_storedAmount.ValueSlot());
    BindText(image[1], m_name, mode);
    BindText(image[2], m_extraText, mode);
    BindRef(image[3], m_billTo);
    BindValue(image[4], m_firstDate.Slot());
    BindValue(image[5], m_secondDate.Slot());
    BindValue(image[6], m_thirdDate.Slot());
    BindValue(image[7], m_extraWord1.Slot());
    BindValue(image[8], m_extraWord2.Slot());
    BindValue(image[9], &m_extraByte);
    BindValue(image[10], &m_status);
    BindValue(image[11], m_extraWord3.Slot());
    BindText(image[12], m_extraCode, mode);
    // Packing copies the identifier into m_storedId; otherwise the buffer is zeroed, so only
    // loaded bytes reach AfterLoad.
    if (mode == DB_IMAGE_PACK)
        m_envelopeId.ToStored(m_storedId);
    else
        std::fill(std::begin(m_storedId), std::end(m_storedId), 0);
    BindValue(image[13], m_storedId);
    BindValue(image[14], m_extraWord4.Slot());
    BindValue(image[15], m_modifiedTime.Slot());
    return image;
}

BYTE CDbBaseEnv::GetRecordType() const {
    return kDbKindBaseEnv.recordType;
}
WORD CDbBaseEnv::GetKeyNumber() const {
    return kDbKindBaseEnv.keyNumber;
}

void CDbBaseEnv::Clear() {
    CDbObject::Clear();
    m_billToSet = 0;
    m_billTo.Reset();
    m_storedAmount = CDbAmount(0.0);
    m_name.Empty();
    m_extraText.Empty();
    m_extraCode.Empty();
    // Any child list objects in memory are dropped, stored or not, and empty lists replace them.
    DeleteChildLists();
    MakeChildLists();
    m_firstDate.Set(DbPackedDate{});
    m_secondDate.Set(DbPackedDate{});
    m_thirdDate.Set(DbPackedDate{});
    m_extraWord1.Set(0);
    m_extraWord2.Set(0);
    m_extraByte = 0;
    m_status = 0;
    m_extraWord3.Set(0);
    m_extraWord4.Set(0);
    m_modifiedTime.Set(0);
}

void CDbBaseEnv::ReserveBuffers() {
    ReserveText(m_name, kNameWidth);
    ReserveText(m_extraText, kExtraTextWidth);
    // The code text gets a 32-byte buffer, larger than its 12-byte stored width.
    ReserveText(m_extraCode, kExtraCodeReserve + 1);
}

void CDbBaseEnv::AfterLoad() {
    FinishText(m_name);
    FinishText(m_extraText);
    FinishText(m_extraCode);
    // The identifier is rebuilt from the bytes just loaded into m_storedId.
    m_envelopeId.FromStored(m_storedId);
}

void CDbBaseEnv::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    // A bill-to is listed only if it resolved or was set.
    if (m_billToSet) refs.push_back(&m_billTo);
}

void CDbBaseEnv::Touch() {
    m_modifiedTime.Set(Now());
    Update();
}

CString CDbBaseEnv::GetTagText(WORD tag) const {
    // A missing tag list raises a user exception rather than returning empty text.
    if (m_envelopeTags == nullptr) ThrowUserException();
    return m_envelopeTags->GetTagText(tag);
}

CString CDbBaseEnv::GetUserTag(WORD tag) const {
    if (m_userTags == nullptr) ThrowUserException();
    return m_userTags->GetTagText(tag);
}

void CDbBaseEnv::SetTagText(WORD tag, const char* text) {
    if (m_envelopeTags == nullptr) ThrowUserException();
    m_envelopeTags->SetTagText(tag, text);
}

void CDbBaseEnv::SetUserTag(WORD tag, const char* text) {
    if (m_userTags == nullptr) ThrowUserException();
    m_userTags->SetTagText(tag, text);
}

BOOL CDbBaseEnv::GetFlagTag(WORD tag) const {
    // A flag reads as set only when its text is exactly "1"; absent or other text reads as FALSE.
    return GetTagText(tag) == "1";
}

void CDbBaseEnv::SetFlagTag(WORD tag, BOOL value) {
    SetTagText(tag, value ? "1" : "0");
}

CDbBillTo* CDbBaseEnv::GetBillTo() const {
    return static_cast<CDbBillTo*>(m_billTo.GetObject());
}

void CDbBaseEnv::SetBillTo(CDbBillTo* billTo) {
    m_billTo.Set(billTo);
    // nullptr clears the flag, so CollectRefs then leaves the bill-to out.
    m_billToSet = billTo != nullptr;
}

int CDbBaseEnv::GetTransactionCount() const {
    // An absent transaction list counts as 0.
    return m_transactions != nullptr ? m_transactions->GetCount() : 0;
}

std::uint32_t CDbBaseEnv::GetExtraWord(int which) const {
    switch (which) {
        case 1:
            return m_extraWord1.Get();
        case 2:
            return m_extraWord2.Get();
        case 3:
            return m_extraWord3.Get();
        case 4:
            return m_extraWord4.Get();
        default:
            // Numbers outside 1..4 read as 0, and SetExtraWord ignores them.
            return 0;
    }
}

void CDbBaseEnv::SetExtraWord(int which, std::uint32_t value) {
    CDbRaw32* words[] = {&m_extraWord1, &m_extraWord2, &m_extraWord3, &m_extraWord4};
    if (which >= 1 && which <= 4) words[which - 1]->Set(value);
}

CDbObject* CDbBaseEnvList::NewElement() {
    return new CDbBaseEnv(m_dataFile);
}
