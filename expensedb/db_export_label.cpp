/*
 * Keeps the export-label tree. Each label record names its parent by record id. After loading,
 * ResolveRefs turns that id into an object and LinkToParent files the label in its parent's child
 * list; Clear creates that child list and the expense-type list. GetImage binds the members to one
 * shared field table for reading and writing. Delete first walks the whole subtree, then detaches
 * the label from its parent and removes it and its descendants, handing their expense types to the
 * label FindDefault returns, or to none.
 */
#include "db_export_label.h"

#include <unordered_set>
#include <vector>

#include "db_cat.h"
#include "db_data_file.h"
#include "db_database.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_status.h"

IMPLEMENT_DYNAMIC(CDbExportLabel, CDbObject)
IMPLEMENT_DYNAMIC(CDbExportLabelList, CDbObjectList)

namespace {

// Shared by every label: GetImage rebinds the entries to the members of the label at hand before
// each use, so the entry order must match both the bindings there and the stored record.
IdxFieldDesc g_labelImage[] = {
    DbField('S', CDbExportLabel::kNameWidth),
    DbField('H', 2),
    DbField('H', 2),
    DbField('B', 4),
    DbField('L', 4),
    DbImageEnd(),
};

// The label and every label below it, parents before children; a label met twice means the
// parent links of a damaged file run in a circle.
void CollectSubtree(CDbExportLabel* label, std::unordered_set<const CDbExportLabel*>& seen,
                    std::vector<CDbExportLabel*>& out) {
    // insert gives false in .second when the label is already in the set, which happens only when
    // a parent link leads back into labels already walked.
    if (!seen.insert(label).second) CDbDataFile::ReportError(DB_ERR_REFERENCE_CYCLE);
    out.push_back(label);
    CDbExportLabelList* children = label->GetChildLabels();
    // Depth first, parents before children: with children B and C under A, and D under B, out
    // becomes A, B, D, C.
    for (POSITION pos = children->GetHeadPosition(); pos != nullptr;)
        CollectSubtree(static_cast<CDbExportLabel*>(children->GetNext(pos)), seen, out);
}

}  // namespace

CDbExportLabel::CDbExportLabel(CDbDataFile* dataFile) : CDbObject(dataFile) {
    // Qualified so construction runs this class's Clear, which also builds the two owned lists;
    // both list pointers are therefore set once construction ends.
    CDbExportLabel::Clear();
}

CDbExportLabel::~CDbExportLabel() {
    FreeLists();
}

void CDbExportLabel::MakeLists() {
    // Owned by this label: FreeLists deletes them and Clear replaces them with fresh, empty ones.
    m_expenseTypes = new CDbCatList(dataFile, FALSE, "Expense Type List", 0);
    m_childLabels = new CDbExportLabelList(dataFile, FALSE, "Child Label List", 0);
}

void CDbExportLabel::FreeLists() {
    delete m_expenseTypes;
    m_expenseTypes = nullptr;
    delete m_childLabels;
    m_childLabels = nullptr;
}

void CDbExportLabel::LinkToParent() {
    // Runs after ResolveRefs has turned the stored parent id into an object. A label without a
    // parent stays only in the database's list; AddSorted places the others among their siblings.
    if (CDbExportLabel* parent = GetParent()) parent->m_childLabels->AddSorted(this);
}

void CDbExportLabel::ResolveRefs() {
    // ZeroIsNone: a stored parent id of 0 means a top-level label. m_parentSet records whether a
    // parent object was found.
    m_parentSet =
        ResolveRef(this, m_parent, DatabaseOf(this)->GetExportLabelList(), DbRefRule::ZeroIsNone) != nullptr;
}

int CDbExportLabel::Compare(const CDbObject* other, short sortMode) const {
    auto* label = static_cast<const CDbExportLabel*>(other);
    if (sortMode == 1) return CompareTextOrder(m_name, label->m_name);
    return CompareNumbers(m_labelOrder, label->m_labelOrder);
}

LONG CDbExportLabel::Store() {
    return StoreIntoList(this, DatabaseOf(this)->GetExportLabelList());
}

void CDbExportLabel::Delete() {
    std::unordered_set<const CDbExportLabel*> seen;
    std::vector<CDbExportLabel*> subtree;
    CollectSubtree(this, seen, subtree);  // refuses a circle before anything changes
    // The deleted label leaves its parent's child list, so that no later walk reaches it.
    if (CDbExportLabel* parent = GetParent()) TakeOutOf(parent->m_childLabels, this);
    DeleteTree();
}

void CDbExportLabel::DeleteTree() {
    CDbDatabase* database = DatabaseOf(this);
    CDbExportLabelList* labels = database->GetExportLabelList();
    // Leaving the database list first keeps FindDefault below from handing the types back to this
    // label. Deleting the default label itself therefore passes its types to another label marked
    // default, or to none when there is no other.
    TakeOutOf(labels, this);
    CDbExportLabel* replacement = labels->FindDefault();
    for (POSITION pos = m_expenseTypes->GetHeadPosition(); pos != nullptr;) {
        auto* type = static_cast<CDbCat*>(m_expenseTypes->GetNext(pos));
        // Each expense type is rewritten at once with its new label; a null replacement leaves it
        // without one.
        type->SetExportLabel(replacement);
        type->Update();
    }
    for (POSITION pos = m_childLabels->GetHeadPosition(); pos != nullptr;) {
        auto* child = static_cast<CDbExportLabel*>(m_childLabels->GetNext(pos));
        // Each child leaves the list and looks up the default again before giving its own expense
        // types away, so descendants are handled the same way as this label.
        child->DeleteTree();
        // No caller knows the child labels: the database frees them when it closes.
        database->KeepUntilClose(child);
    }
    // The record itself goes last, after every expense type that pointed at it has been rewritten.
    CDbObject::Delete();
}

IdxFieldDesc* CDbExportLabel::GetImage(int mode) {
    BindText(g_labelImage[0], m_name, mode);
    BindValue(g_labelImage[1], &m_labelOrder);
    BindValue(g_labelImage[2], &m_code);
    BindValue(g_labelImage[3], &m_isDefault);
    BindRef(g_labelImage[4], m_parent);
    return g_labelImage;
}

BYTE CDbExportLabel::GetRecordType() const {
    return kDbKindExportLabel.recordType;
}
WORD CDbExportLabel::GetKeyNumber() const {
    return kDbKindExportLabel.keyNumber;
}

void CDbExportLabel::Clear() {
    CDbObject::Clear();
    m_code = kDefaultCode;
    m_labelOrder = 0;
    m_name.Empty();
    m_isDefault = 0;
    m_parent.Reset();
    m_parentSet = 0;
    // Freeing and then making the lists gives a cleared label fresh, empty expense-type and child
    // lists.
    FreeLists();
    MakeLists();
}

void CDbExportLabel::ReserveBuffers() {
    ReserveText(m_name, kNameWidth);
}
void CDbExportLabel::AfterLoad() {
    FinishText(m_name);
}

void CDbExportLabel::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    // Only a resolved parent is reported, so a top-level label contributes no reference.
    if (GetParent() != nullptr) refs.push_back(&m_parent);
}

void CDbExportLabel::SetParent(CDbExportLabel* parent) {
    SetReference(m_parent, m_parentSet, parent);
}

CDbObject* CDbExportLabelList::NewElement() {
    return new CDbExportLabel(m_dataFile);
}

CDbExportLabel* CDbExportLabelList::FindByCode(WORD code) const {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        auto* label = static_cast<CDbExportLabel*>(GetNext(pos));
        if (label->GetCode() == code) return label;
    }
    return nullptr;
}

CDbExportLabel* CDbExportLabelList::FindDefault() const {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        auto* label = static_cast<CDbExportLabel*>(GetNext(pos));
        if (label->GetIsDefault() != 0) return label;
    }
    return nullptr;
}
