/*
 * Implements folder records, kept in the database's folder list in name order, each owning a list
 * of envelope links that Clear creates fresh. After loading, ResolveRefs turns the stored record
 * ids of the current envelope and linked folder into objects and sets the two flags that
 * CollectRefs and the setters keep in step with those references. GetImage binds the members into
 * one shared static field table before each read or write. Delete runs inside a single write
 * scope, and each in-memory change it makes is undone if the update is abandoned; the folder
 * leaves its list only after the commit.
 */
#include "db_folder.h"

#include "db_database.h"
#include "db_env_link.h"
#include "db_file_prefs.h"
#include "db_graph_support.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_write_scope.h"

IMPLEMENT_DYNAMIC(CDbFolder, CDbObject)
IMPLEMENT_DYNAMIC(CDbFolderList, CDbObjectList)

namespace {

// Entry order is the order GetImage binds: the name text, two record-id references, then the two
// packed dates.
IdxFieldDesc g_folderImage[] = {
    DbField('S', CDbFolder::kNameWidth),
    DbField('L', 4),
    DbField('L', 4),
    DbField('B', 4),
    DbField('B', 4),
    DbImageEnd(),
};

}  // namespace

CDbFolder::CDbFolder(CDbDataFile* dataFile) : CDbObject(dataFile) {
    // The qualified call runs this class's Clear, which also builds the empty link list that the
    // other members expect.
    CDbFolder::Clear();
}

CDbFolder::~CDbFolder() {
    delete m_envelopes;
}

void CDbFolder::ResolveRefs() {
    CDbDatabase* database = DatabaseOf(this);
    // Each flag records only whether the lookup returned an object. With both flags zero,
    // CollectRefs reports nothing.
    m_currentSet = ResolveRef(this, m_currentEnvelope, database->GetCurrentEnvelopeList(),
                              DbRefRule::ZeroIsNone) != nullptr;
    m_linkedSet =
        ResolveRef(this, m_linkedFolder, database->GetFolderList(), DbRefRule::ZeroIsNone) != nullptr;
}

int CDbFolder::Compare(const CDbObject* other, short) const {
    return CompareTextOrder(m_name, static_cast<const CDbFolder*>(other)->m_name);
}

LONG CDbFolder::Store() {
    return StoreIntoList(this, DatabaseOf(this)->GetFolderList());
}

void CDbFolder::Delete() {
    CDbDatabase* database = DatabaseOf(this);
    CDbWriteScope scope(database);
    // The links first: each deletes its envelope with everything the envelope owns, and leaves this
    // folder's list.
    while (m_envelopes != nullptr && !m_envelopes->IsEmpty()) {
        auto* link = static_cast<CDbEnv*>(m_envelopes->GetHead());
        if (link->GetRecordId() > 0)
            link->Delete();
        else
            m_envelopes->RemoveHead();
    }
    // A folder that refers to this one would name a missing record at the next open.
    CDbObjectList* folders = database->GetFolderList();
    for (POSITION pos = folders->GetHeadPosition(); pos != nullptr;) {
        auto* folder = static_cast<CDbFolder*>(folders->GetNext(pos));
        // The folder being deleted is skipped even if it links to itself.
        if (folder == this || folder->m_linkedFolder.GetObject() != this) continue;
        folder->SetLinkedFolder(nullptr);
        // If the update is abandoned, the in-memory link is restored so that it matches the
        // unchanged file.
        CDbWriteScope::OnAbandon([folder, this] { folder->SetLinkedFolder(this); });
        // Only a folder that has a record is rewritten. An unstored folder just keeps the cleared
        // link in memory.
        if (folder->GetRecordId() > 0) folder->Update();
    }
    auto* prefs = static_cast<CDbFilePrefs*>(database->GetFilePrefs());
    if (prefs != nullptr && prefs->GetCurrentFolder(TRUE) == this) {
        prefs->SetCurrentFolder(nullptr);
        CDbWriteScope::OnAbandon([prefs, this] { prefs->SetCurrentFolder(this); });
    }
    DeleteOwnRecord(this, recordId);
    // Out of its owning list only once the file holds the change; kept until the database closes.
    CDbWriteScope::AfterCommit([this, database, folders] {
        // The folder goes to the database only when it was actually found and removed from the
        // list.
        if (RemoveFromList(folders, this)) database->KeepUntilClose(this);
    });
    scope.Commit();
}

IdxFieldDesc* CDbFolder::GetImage(int mode) {
    BindText(g_folderImage[0], m_name, mode);
    BindRef(g_folderImage[1], m_currentEnvelope);
    BindRef(g_folderImage[2], m_linkedFolder);
    BindValue(g_folderImage[3], m_folderDate1.Slot());
    BindValue(g_folderImage[4], m_folderDate2.Slot());
    return g_folderImage;
}

BYTE CDbFolder::GetRecordType() const {
    return kDbKindFolder.recordType;
}
WORD CDbFolder::GetKeyNumber() const {
    return kDbKindFolder.keyNumber;
}

void CDbFolder::Clear() {
    CDbObject::Clear();
    m_currentSet = 0;
    m_linkedSet = 0;
    m_name.Empty();
    m_currentEnvelope.Reset();
    m_linkedFolder.Reset();
    m_folderDate1.Set(DbPackedDate{});
    m_folderDate2.Set(DbPackedDate{});
    delete m_envelopes;
    // Any earlier link list is deleted and replaced, so a pointer from GetEnvelopeList taken
    // before Clear is no longer valid.
    m_envelopes = new CDbEnvList(dataFile, FALSE, "", 0);
}

void CDbFolder::ReserveBuffers() {
    ReserveText(m_name, kNameWidth);
}

void CDbFolder::AfterLoad() {
    FinishText(m_name);
}

void CDbFolder::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (m_currentSet) refs.push_back(&m_currentEnvelope);
    if (m_linkedSet) refs.push_back(&m_linkedFolder);
}

void CDbFolder::SetCurrentEnvelope(CDbEnv* link) {
    m_currentEnvelope.Set(link);
    // The flag follows the pointer, so passing nullptr also drops the reference from CollectRefs.
    m_currentSet = link != nullptr;
}

CDbEnv* CDbFolder::GetCurrentEnvelope(BOOL allowNull) const {
    return static_cast<CDbEnv*>(m_currentEnvelope.Get(allowNull));
}

int CDbFolder::GetEnvelopeCount() const {
    return m_envelopes != nullptr ? m_envelopes->GetCount() : 0;
}

CDbFolder* CDbFolder::GetLinkedFolder() const {
    return static_cast<CDbFolder*>(m_linkedFolder.GetObject());
}

void CDbFolder::SetLinkedFolder(CDbFolder* folder) {
    m_linkedFolder.Set(folder);
    m_linkedSet = folder != nullptr;
}

CDbObject* CDbFolderList::NewElement() {
    return new CDbFolder(m_dataFile);
}

CDbFolder* CDbFolderList::FindByName(const char* name) const {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        auto* folder = static_cast<CDbFolder*>(GetNext(pos));
        // The first match is returned in list order. For example, with "Travel" and "travel" both
        // listed, "TRAVEL" finds "Travel", because capitals sort first.
        if (folder->GetName().CompareNoCase(name) == 0) return folder;
    }
    return nullptr;
}
