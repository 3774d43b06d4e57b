/*
 * Implements envelope link records, each tying one envelope to one folder with an order number.
 * GetImage binds the order and both references into one shared field image. ResolveRefs turns
 * stored record ids back into objects and flags which ones resolved; CollectRefs and Store act
 * only on flagged references. Store, Delete, RemoveEnvelope and Renumber each run inside a
 * CDbWriteScope, where in-memory changes register OnAbandon undo steps, list removals wait for
 * AfterCommit, and Commit ends the update.
 */
#include "db_env_link.h"

#include "db_database.h"
#include "db_envelope.h"
#include "db_folder.h"
#include "db_graph_support.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_write_scope.h"

IMPLEMENT_DYNAMIC(CDbEnv, CDbObject)
IMPLEMENT_DYNAMIC(CDbEnvList, CDbObjectList)

namespace {

// Shared by every link; GetImage rebinds its fields on each call, so the bindings belong to
// whichever link called it last.
IdxFieldDesc g_linkImage[] = {
    DbField('H', 2, 0x04, 'U', 0),
    DbField('L', 4),
    DbField('L', 4),
    DbImageEnd(),
};

}  // namespace

CDbEnv::CDbEnv(CDbDataFile* dataFile) : CDbObject(dataFile) {
    // The qualified call runs this class's Clear, which resets both references and the order.
    CDbEnv::Clear();
}

void CDbEnv::LinkToParent() {
    CDbFolder* folder = GetFolder(TRUE);
    // AddSortedFromTail places the link by Compare, that is, by order; a link whose folder did not
    // resolve joins no folder list.
    if (folder != nullptr) AddSortedFromTail(folder->GetEnvelopeList(), this);
}

void CDbEnv::ResolveRefs() {
    CDbDatabase* database = DatabaseOf(this);
    // The flags record whether each reference resolved, and Store and CollectRefs skip any that
    // did not.
    m_envelopeSet =
        ResolveRef(this, m_envelope, database->GetEnvelopeList(), DbRefRule::ZeroDangles) != nullptr;
    m_folderSet = ResolveRef(this, m_folder, database->GetFolderList(), DbRefRule::ZeroDangles) != nullptr;
}

int CDbEnv::Compare(const CDbObject* other, short) const {
    return CompareNumbers(m_order, static_cast<const CDbEnv*>(other)->m_order);
}

LONG CDbEnv::Store() {
    CDbDatabase* database = DatabaseOf(this);
    CDbWriteScope scope(database);
    CDbBaseEnv* envelope = GetEnvelope(TRUE);
    // The envelope is saved before the link that names it: a stored one is touched, and a new one
    // is stored with its child records so it gets a record id.
    if (m_envelopeSet && envelope != nullptr) {
        if (envelope->GetRecordId() > 0)
            envelope->Touch();
        else
            envelope->Store();
    }
    CDbFolder* folder = GetFolder(TRUE);
    // The folder is handled the same way, except that a stored folder is rewritten rather than
    // touched.
    if (m_folderSet && folder != nullptr) {
        if (folder->GetRecordId() > 0)
            folder->Update();
        else
            folder->Store();
    }
    // A stored link is rewritten. A new one is stored, with undo steps that reset its record id
    // and, only if AddOnce really added it, take it back out of "Current Envelope List".
    if (GetRecordId() > 0) {
        Update();
    } else {
        CDbObject::Store();
        CDbWriteScope::OnAbandon([this] { recordId = 0; });
        if (AddOnce(database->GetCurrentEnvelopeList(), this))
            CDbWriteScope::OnAbandon(
                [this, database] { RemoveFromList(database->GetCurrentEnvelopeList(), this); });
    }
    scope.Commit();
    return GetRecordId();
}

void CDbEnv::Delete() {
    CDbDatabase* database = DatabaseOf(this);
    CDbWriteScope scope(database);
    CDbBaseEnv* envelope = GetEnvelope(TRUE);
    // Order of steps: the envelope with everything it owns, then the folder's current-envelope
    // pointer, then the link's own record.
    if (envelope != nullptr && envelope->GetRecordId() > 0) envelope->Delete();
    CDbFolder* folder = GetFolder(TRUE);
    // A folder whose current envelope names a missing link would make the file refuse to open.
    bool wasCurrent = folder != nullptr && folder->GetCurrentEnvelope(TRUE) == this;
    if (wasCurrent) {
        folder->SetCurrentEnvelope(nullptr);
        // If the update is abandoned, this link becomes the folder's current envelope again; the
        // folder is rewritten only if it is already stored.
        CDbWriteScope::OnAbandon([folder, this] { folder->SetCurrentEnvelope(this); });
        if (folder->GetRecordId() > 0) folder->Update();
    }
    DeleteOwnRecord(this, recordId);
    // List removals wait for the commit, so an abandoned update leaves the lists as they were; a
    // link taken out of "Current Envelope List" is kept by the database until close.
    CDbWriteScope::AfterCommit([this, database, folder] {
        if (folder != nullptr) RemoveFromList(folder->GetEnvelopeList(), this);
        if (RemoveFromList(database->GetCurrentEnvelopeList(), this)) database->KeepUntilClose(this);
    });
    scope.Commit();
}

IdxFieldDesc* CDbEnv::GetImage(int) {
    BindValue(g_linkImage[0], &m_order);
    BindRef(g_linkImage[1], m_envelope);
    BindRef(g_linkImage[2], m_folder);
    return g_linkImage;
}

BYTE CDbEnv::GetRecordType() const {
    return kDbKindEnv.recordType;
}
WORD CDbEnv::GetKeyNumber() const {
    return kDbKindEnv.keyNumber;
}

void CDbEnv::Clear() {
    CDbObject::Clear();
    m_envelopeSet = 0;
    m_folderSet = 0;
    m_envelope.Reset();
    m_folder.Reset();
    m_order = 0;
}

// Only references that resolved or were set through the setters are listed.
void CDbEnv::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (m_envelopeSet) refs.push_back(&m_envelope);
    if (m_folderSet) refs.push_back(&m_folder);
}

CDbBaseEnv* CDbEnv::GetEnvelope(BOOL allowNull) const {
    return static_cast<CDbBaseEnv*>(m_envelope.Get(allowNull));
}

void CDbEnv::SetEnvelope(CDbBaseEnv* envelope) {
    m_envelope.Set(envelope);
    // Passing nullptr leaves m_envelopeSet as it was.
    if (envelope != nullptr) m_envelopeSet = 1;
}

CDbFolder* CDbEnv::GetFolder(BOOL allowNull) const {
    return static_cast<CDbFolder*>(m_folder.Get(allowNull));
}

void CDbEnv::SetFolder(CDbFolder* folder) {
    m_folder.Set(folder);
    if (folder != nullptr) m_folderSet = 1;
}

CDbObject* CDbEnvList::NewElement() {
    return new CDbEnv(m_dataFile);
}

CDbEnv* CDbEnvList::FindByName(const char* name) const {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        auto* link = static_cast<CDbEnv*>(GetNext(pos));
        CDbBaseEnv* envelope = link->GetEnvelope(TRUE);
        if (envelope != nullptr && envelope->GetName().CompareNoCase(name) == 0) return link;
    }
    return nullptr;
}

void CDbEnvList::RemoveEnvelope(CDbBaseEnv* envelope) {
    CDbEnv* link = nullptr;
    // The loop stops at the first link that names the envelope.
    for (POSITION pos = GetHeadPosition(); pos != nullptr && link == nullptr;) {
        auto* candidate = static_cast<CDbEnv*>(GetNext(pos));
        if (candidate->GetEnvelope(TRUE) == envelope) link = candidate;
    }
    if (link == nullptr) return;
    CDbDatabase* database = DatabaseOf(link);
    CDbWriteScope scope(database);
    // The folder is read before the delete so that it can be renumbered afterwards.
    CDbFolder* folder = link->GetFolder(TRUE);
    // An unstored link has no record to delete and is only dropped from this list after the
    // commit.
    if (link->GetRecordId() > 0) link->Delete();
    // Out of this list too when it is neither "Current Envelope List" nor the folder's.
    CDbWriteScope::AfterCommit([this, link] { RemoveFromList(this, link); });
    // The order that counts is the one inside the folder.
    if (folder != nullptr) folder->GetEnvelopeList()->Renumber();
    scope.Commit();
}

void CDbEnvList::Renumber() {
    // An empty list has no head from which to find the database.
    if (IsEmpty()) return;
    CDbWriteScope scope(DatabaseOf(GetHead()));
    // Stored links only: a link deleted in this update is still listed until the update ends.
    WORD order = 0;
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        auto* link = static_cast<CDbEnv*>(GetNext(pos));
        if (link->GetRecordId() <= 0) continue;
        const WORD old = link->GetOrder();
        // Orders count only stored links: links with ids 7, 0 and 9 get orders 0, none and 1; each
        // change registers an undo step that restores the old order.
        link->SetOrder(order++);
        CDbWriteScope::OnAbandon([link, old] { link->SetOrder(old); });
        link->Update();
    }
    scope.Commit();
}
