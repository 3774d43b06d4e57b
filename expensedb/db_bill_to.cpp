/*
 * Bill-to parties form a tree through stored parent ids. ResolveRefs finds the parent in the
 * database's party list, and LinkToParent inserts the party into that parent's sorted child list.
 * The two file-local walkers go up the parent links or down the child lists, reporting a reference
 * cycle when a party repeats, and full names and activity changes are built on those walks.
 * Allocations tie an envelope to a party with a share: each resolves both references, joins the
 * envelope's allocation list and is saved through SaveEntry inside a write bracket.
 */
#include "db_bill_to.h"

#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "db_data_file.h"
#include "db_database.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_status.h"

IMPLEMENT_DYNAMIC(CDbBillTo, CDbObject)
IMPLEMENT_DYNAMIC(CDbBillToList, CDbObjectList)
IMPLEMENT_DYNAMIC(CDbBillToAlloc, CDbObject)
IMPLEMENT_DYNAMIC(CDbBillToAllocList, CDbObjectList)

namespace {

IdxFieldDesc g_billToImage[] = {
    DbField('L', 4),
    DbField('S', CDbBillTo::kNameWidth),
    DbField('S', CDbBillTo::kSecondTextWidth),
    DbField('B', 4),
    DbImageEnd(),
};

IdxFieldDesc g_allocImage[] = {DbField('L', 4), DbField('L', 4), DbField('U', 2), DbImageEnd()};

// The party and its ancestors, nearest first; a party met twice means a circle of parent links.
std::vector<const CDbBillTo*> AncestorChain(const CDbBillTo* party) {
    std::vector<const CDbBillTo*> chain;
    std::unordered_set<const CDbBillTo*> seen;
    // Walks up until a party without resolved parent; the set catches a repeated party, as in A to
    // B to A, before the chain could grow without end.
    for (const CDbBillTo* p = party; p != nullptr; p = p->GetParent()) {
        if (!seen.insert(p).second) CDbDataFile::ReportError(DB_ERR_REFERENCE_CYCLE);
        chain.push_back(p);
    }
    return chain;
}

// The party and everything below it, parents first; a circle is refused as above.
void CollectDescendants(CDbBillTo* party, std::unordered_set<const CDbBillTo*>& seen,
                        std::vector<CDbBillTo*>& out) {
    // Checked on entry, so a party reached twice through the child lists is reported before its
    // children are walked again.
    if (!seen.insert(party).second) CDbDataFile::ReportError(DB_ERR_REFERENCE_CYCLE);
    out.push_back(party);
    CDbBillToList* children = party->GetChildren();
    for (POSITION pos = children->GetHeadPosition(); pos != nullptr;)
        CollectDescendants(static_cast<CDbBillTo*>(children->GetNext(pos)), seen, out);
}

}  // namespace

// ---- CDbBillTo

CDbBillTo::CDbBillTo(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbBillTo::Clear();
}

CDbBillTo::~CDbBillTo() {
    delete m_children;
}

void CDbBillTo::LinkToParent() {
    // Only a resolved parent takes the party, and AddSorted keeps its child list in sort order.
    if (CDbBillTo* parent = GetParent()) parent->m_children->AddSorted(this);
}

void CDbBillTo::ResolveRefs() {
    m_parentSet =
        ResolveRef(this, m_parent, DatabaseOf(this)->GetBillToList(), DbRefRule::ZeroIsNone) != nullptr;
}

int CDbBillTo::Compare(const CDbObject* other, short sortMode) const {
    auto* party = static_cast<const CDbBillTo*>(other);
    switch (sortMode) {
        case 0:
            return CompareTextOrder(m_name, party->m_name);
        case 1:
            return CompareTextOrder(m_secondText, party->m_secondText);
        case 2:
            // strtoll reads only a leading number: "12 North" gives 12, and text with no leading
            // number gives 0.
            return CompareNumbers(std::strtoll(m_secondText, nullptr, 10),
                                  std::strtoll(party->m_secondText, nullptr, 10));
        default:
            return 0;
    }
}

LONG CDbBillTo::Store() {
    return StoreIntoList(this, DatabaseOf(this)->GetBillToList());
}

void CDbBillTo::Delete() {
    // A deleted party leaves its parent's child list, so that no later walk reaches it.
    if (CDbBillTo* parent = GetParent()) TakeOutOf(parent->m_children, this);
    DeleteFromList(this, DatabaseOf(this)->GetBillToList());
}

IdxFieldDesc* CDbBillTo::GetImage(int mode) {
    BindRef(g_billToImage[0], m_parent);
    BindText(g_billToImage[1], m_name, mode);
    BindText(g_billToImage[2], m_secondText, mode);
    BindValue(g_billToImage[3], &m_active);
    return g_billToImage;
}

BYTE CDbBillTo::GetRecordType() const {
    return kDbKindBillTo.recordType;
}
WORD CDbBillTo::GetKeyNumber() const {
    return kDbKindBillTo.keyNumber;
}

void CDbBillTo::Clear() {
    CDbObject::Clear();
    m_parentSet = 0;
    m_parent.Reset();
    m_name.Empty();
    m_secondText.Empty();
    // A cleared party is active, and its old child list is deleted and replaced by an empty one.
    m_active = 1;
    delete m_children;
    m_children = new CDbBillToList(dataFile, FALSE, "", 0);
}

void CDbBillTo::ReserveBuffers() {
    ReserveText(m_name, kNameWidth);
    ReserveText(m_secondText, kSecondTextWidth);
}

void CDbBillTo::AfterLoad() {
    FinishText(m_name);
    FinishText(m_secondText);
}

void CDbBillTo::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (m_parentSet) refs.push_back(&m_parent);
}

void CDbBillTo::SetParent(CDbBillTo* parent) {
    SetReference(m_parent, m_parentSet, parent);
}

CString CDbBillTo::GetFullName(BOOL useSecondText) const {
    std::vector<const CDbBillTo*> chain = AncestorChain(this);
    CString fullName;
    // The chain runs nearest first, so it is read backwards: for Travel under Acme it yields
    // "Acme:Travel".
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin()) fullName += ':';
        fullName += useSecondText ? (*it)->m_secondText : (*it)->m_name;
    }
    return fullName;
}

void CDbBillTo::SetActiveOnly(LONG flag) {
    m_active = flag;
    // Only a party with a record id above 0 is rewritten; an unstored one changes in memory only.
    if (recordId > 0) Update();
}

void CDbBillTo::SetActive(LONG flag) {
    // Activation goes up: on C under B under A it activates C, B and A. Deactivation goes down
    // from this party through all its descendants. Each walk is finished before the first
    // SetActiveOnly, so a circle is reported before any party changes.
    if (flag != 0) {
        for (const CDbBillTo* party : AncestorChain(this)) const_cast<CDbBillTo*>(party)->SetActiveOnly(flag);
        return;
    }
    std::unordered_set<const CDbBillTo*> seen;
    std::vector<CDbBillTo*> subtree;
    CollectDescendants(this, seen, subtree);
    for (CDbBillTo* party : subtree) party->SetActiveOnly(flag);
}

CDbObject* CDbBillToList::NewElement() {
    return new CDbBillTo(m_dataFile);
}

CDbBillTo* CDbBillToList::FindByFullName(const char* fullName, const CDbBillTo* skip, BOOL useSecondText,
                                         BOOL includeInactive) const {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        auto* party = static_cast<CDbBillTo*>(GetNext(pos));
        if (party == skip) continue;
        // Builds each candidate's full name by walking its ancestors, so a search costs one chain
        // walk per party. A matching inactive party is passed over unless includeInactive is set,
        // and the search goes on.
        if (party->GetFullName(useSecondText).CompareNoCase(fullName) != 0) continue;
        if (party->GetActive() || includeInactive) return party;
    }
    return nullptr;
}

// ---- CDbBillToAlloc

CDbBillToAlloc::CDbBillToAlloc(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbBillToAlloc::Clear();
}

void CDbBillToAlloc::LinkToParent() {
    // The owner envelope is taken with allowEmpty FALSE, while the party reference is only
    // resolved and joins no list here.
    JoinChildList(this, m_owner.Get(FALSE), DbChildList::Allocations);
}

void CDbBillToAlloc::ResolveRefs() {
    CDbDatabase* database = DatabaseOf(this);
    m_billToSet = ResolveRef(this, m_billTo, database->GetBillToList(), DbRefRule::ZeroIsNone) != nullptr;
    // A party id of 0 means none; an owner id of 0 is still looked up in the envelope list.
    m_ownerSet = ResolveRef(this, m_owner, database->GetEnvelopeList(), DbRefRule::ZeroDangles) != nullptr;
}

int CDbBillToAlloc::Compare(const CDbObject* other, short) const {
    // Orders by share alone; sortMode is ignored.
    return CompareNumbers(m_share, static_cast<const CDbBillToAlloc*>(other)->m_share);
}

LONG CDbBillToAlloc::Store() {
    return StoreIntoList(this, DatabaseOf(this)->GetBillToAllocList());
}

void CDbBillToAlloc::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetBillToAllocList());
}

IdxFieldDesc* CDbBillToAlloc::GetImage(int) {
    BindRef(g_allocImage[0], m_billTo);
    BindRef(g_allocImage[1], m_owner);
    BindValue(g_allocImage[2], &m_share);
    return g_allocImage;
}

BYTE CDbBillToAlloc::GetRecordType() const {
    return kDbKindBillToAlloc.recordType;
}
WORD CDbBillToAlloc::GetKeyNumber() const {
    return kDbKindBillToAlloc.keyNumber;
}

void CDbBillToAlloc::Clear() {
    CDbObject::Clear();
    m_billToSet = 0;
    m_ownerSet = 0;
    m_billTo.Reset();
    m_owner.Reset();
    m_share = 0;
}

void CDbBillToAlloc::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (m_billToSet) refs.push_back(&m_billTo);
    if (m_ownerSet) refs.push_back(&m_owner);
}

void CDbBillToAlloc::SetBillTo(CDbBillTo* billTo) {
    SetReference(m_billTo, m_billToSet, billTo);
}

void CDbBillToAlloc::SetOwner(CDbObject* envelope) {
    SetReference(m_owner, m_ownerSet, envelope);
}

CDbObject* CDbBillToAllocList::NewElement() {
    return new CDbBillToAlloc(m_dataFile);
}

BOOL CDbBillToAllocList::SaveEntry(CDbBillToAlloc* allocation) {
    RunInWriteBracket(DatabaseOf(allocation), [&] {
        // A record id of 0 or below marks an unsaved allocation, which Add stores and inserts; a
        // stored one is rewritten by Save and then placed in sort order.
        if (allocation->GetRecordId() <= 0) {
            Add(allocation);
        } else {
            Save(allocation);
            AddSorted(allocation);
        }
    });
    // TRUE is returned whatever happened inside the bracket.
    return TRUE;
}
