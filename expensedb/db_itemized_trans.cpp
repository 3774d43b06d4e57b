/*
 * Implements itemized lines, the children of a transaction, which are kept in the parent's
 * itemized-line list ordered by line number or by date. Texts travel through one shared scratch
 * area: an unpacking GetImage points the text entries at g_lineScratch, and AfterLoad copies them
 * into the members. So one line's unpack and AfterLoad must finish before the next line uses the
 * table. Amounts are converted with the parent's exchange rate. The list's AddLine and RemoveLine
 * wrap storing and deleting in a write scope whose undo steps restore memory if the update is
 * abandoned.
 */
#include "db_itemized_trans.h"

#include <algorithm>

#include "cl_exception.h"
#include "db_amount.h"
#include "db_database.h"
#include "db_graph_support.h"
#include "db_guest.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_trans_children.h"
#include "db_write_scope.h"

IMPLEMENT_DYNAMIC(CDbItemizedTrans, CDbBaseTrans)
IMPLEMENT_DYNAMIC(CDbItemizedTransList, CDbObjectList)

namespace {

// The text entries 3, 4, 5, 15, 16 and 17 are bound through TextFields; GetImage binds the rest
// directly. The extra slot holds the end marker.
IdxFieldDesc g_lineImage[CDbItemizedTrans::kFieldCount + 1] = {
    DbField('B', 4),
    DbField('L', 4),
    DbField('L', 4),
    DbField('S', 100),
    DbField('S', 32),
    DbField('S', 32, 'N', 'D'),
    DbField('D', 8),
    DbField('L', 4),
    DbField('H', 2),
    DbField('B', 1),
    DbField('B', 2),
    DbField('D', 8),
    DbField('D', 8),
    DbField('D', 8),
    DbField('D', 8),
    DbField('S', 32, 'N', 'D'),
    DbField('S', 46, 'N', 'D'),
    DbField('S', 46, 'N', 'D'),
    DbImageEnd(),
};

// There is one row per image index, but only the text indexes are used. Every text field here is
// at most 100 wide, within the 256-byte row.
DbTextScratch g_lineScratch[CDbItemizedTrans::kFieldCount];

}  // namespace

CDbItemizedTrans::CDbItemizedTrans(CDbDataFile* dataFile) : CDbBaseTrans(dataFile) {
    CDbItemizedTrans::Reset(TRUE);
}

void CDbItemizedTrans::Validate() {
    // A line is valid only when both its parent and its expense-type flags are set.
    SetValid(m_hasParent && m_hasExpenseType);
    CDbObject::Validate();
}

void CDbItemizedTrans::LinkToParent() {
    CDbTrans* parent = GetParent(FALSE);
    // When lines arrive in order, each one sorts after the tail and is appended without walking
    // the list.
    AddSortedFromTail(parent->GetItemizedLines(FALSE), this);
}

void CDbItemizedTrans::ResolveRefs() {
    // The flag is only ever raised here. Reset is what clears it.
    if (ResolveRef(this, m_parent, DatabaseOf(this)->GetTransList(), DbRefRule::ZeroDangles) != nullptr)
        m_hasParent = 1;
    CDbBaseTrans::ResolveRefs();
}

int CDbItemizedTrans::Compare(const CDbObject* other, short sortMode) const {
    auto* line = static_cast<const CDbItemizedTrans*>(other);
    // Mode 1 orders by the day number of the date; any other mode orders by line number. Ties fall
    // back to CDbObject::Compare, so lines numbered 3 and 5 under mode 0 give a negative result.
    int order = static_cast<std::uint16_t>(sortMode) == 1
                    ? CompareNumbers(DayNumber(m_date.Get()), DayNumber(line->m_date.Get()))
                    : CompareNumbers(m_lineNumber, line->m_lineNumber);
    return order != 0 ? order : CDbObject::Compare(other, sortMode);
}

LONG CDbItemizedTrans::Store() {
    CDbTrans* parent = GetParent(TRUE);
    // An unstored parent is stored first so the line refers to a parent that has a record.
    if (parent != nullptr && parent->GetRecordId() <= 0) parent->Store();
    return CDbBaseTrans::Store();
}

IdxFieldDesc* CDbItemizedTrans::GetImage(int mode) {
    IdxFieldDesc* image = g_lineImage;
    DbTextField texts[kTextCount];
    BindTexts(image, texts, TextFields(texts), mode, g_lineScratch);
    BindValue(image[0], m_date.Slot());
    BindRef(image[1], m_parent);
    BindRef(image[2], m_expenseType);
    BindValue(image[6], m_amount.ValueSlot());
    BindRef(image[7], m_billTo);
    BindValue(image[8], &m_lineNumber);
    BindValue(image[9], &m_chargeKind);
    BindValue(image[10], m_extraBits.Slot());
    BindValue(image[11], &m_extraValue);
    BindValue(image[12], &m_mileageRate);
    BindValue(image[13], &m_extraNumber1);
    BindValue(image[14], &m_extraNumber2);
    return image;
}

int CDbItemizedTrans::TextFields(DbTextField* out) {
    // These indexes must stay in step with the 'S' entries of g_lineImage.
    const DbTextField fields[kTextCount] = {
        {3, &m_freeText99},   {4, &m_freeText31A},  {5, &m_freeText31B},
        {15, &m_freeText31C}, {16, &m_freeText45A}, {17, &m_freeText45B},
    };
    std::copy(std::begin(fields), std::end(fields), out);
    return kTextCount;
}

void CDbItemizedTrans::AfterLoad() {
    DbTextField texts[kTextCount];
    // This reads the rows that the preceding unpack filled.
    TakeTexts(texts, TextFields(texts), g_lineScratch);
}

BYTE CDbItemizedTrans::GetRecordType() const {
    return kDbKindItemizedTrans.recordType;
}
WORD CDbItemizedTrans::GetKeyNumber() const {
    return kDbKindItemizedTrans.keyNumber;
}

void CDbItemizedTrans::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (m_hasParent) refs.push_back(&m_parent);
    CDbBaseTrans::CollectRefs(refs);
}

CString CDbItemizedTrans::GetBillToName(BOOL secondTexts) const {
    CDbTrans* parent = GetParent(TRUE);
    // Without a parent, the bill-to name is looked up with a null envelope.
    return BillToNameIn(parent != nullptr ? parent->GetEnvelope(TRUE) : nullptr, secondTexts);
}

CDbAcct* CDbItemizedTrans::GetPayMethod(BOOL allowNull) const {
    CDbTrans* parent = GetParent(TRUE);
    if (parent != nullptr) return parent->GetPayMethod(allowNull);
    // Without a parent there is no pay method: null is returned when allowNull is set, and
    // otherwise an exception is thrown.
    if (!allowNull) ThrowUserException();
    return nullptr;
}

CDbAmount CDbItemizedTrans::CalcAmount() {
    CDbTrans* parent = GetParent(TRUE);
    // For example, an amount of 10.00 at rate 1.2345 gives 12.345 before RoundToCents. The result
    // is also cached in m_convertedAmount.
    double rate = parent != nullptr ? parent->GetExchangeRate() : kDefaultExchangeRate;
    m_convertedAmount = CDbAmount(RoundToCents(m_amount.GetValue() * rate));
    return m_convertedAmount;
}

void CDbItemizedTrans::Reset(BOOL recreateLists) {
    CDbBaseTrans::Reset(recreateLists);
    m_hasParent = 0;
    m_parent.Reset();
    m_lineNumber = 0;
}

CDbTrans* CDbItemizedTrans::GetParent(BOOL allowNull) const {
    return static_cast<CDbTrans*>(m_parent.Get(allowNull));
}

void CDbItemizedTrans::SetParent(CDbTrans* parent) {
    m_parent.Set(parent);
    if (parent != nullptr) m_hasParent = 1;
}

// ---- CDbItemizedTransList

CDbObject* CDbItemizedTransList::NewElement() {
    return new CDbItemizedTrans(m_dataFile);
}

BOOL CDbItemizedTransList::OrderNumber(const CDbObject* element, std::int64_t* number) const {
    auto* line = static_cast<const CDbItemizedTrans*>(element);
    *number = static_cast<std::uint16_t>(m_sortMode) == 1 ? DayNumber(line->GetDate().Get())
                                                          : line->GetLineNumber();
    return TRUE;
}

void CDbItemizedTransList::AddLine(CDbItemizedTrans* line) {
    CDbWriteScope scope(DatabaseOf(line));
    // For a new line, abandoning the update forgets the id it was given, so a later attempt stores
    // the line anew.
    if (line->GetRecordId() <= 0) CDbWriteScope::OnAbandon([line] { line->ForgetRecordId(); });
    line->Store();
    // AddOnce is true only when this call inserted the line, so the undo step never removes a line
    // that was already listed.
    if (AddOnce(this, line)) CDbWriteScope::OnAbandon([this, line] { RemoveFromList(this, line); });
    // With FALSE, only children that have no record yet are stored; stored children are not
    // rewritten.
    SaveEach(line->DateRangesIfAny(), FALSE);
    SaveEach(line->GuestsIfAny(), FALSE);
    SaveEach(line->CustomFieldsIfAny(), FALSE);
    scope.Commit();
}

void CDbItemizedTransList::RemoveLine(CDbItemizedTrans* line) {
    CDbDatabase* database = DatabaseOf(line);
    CDbWriteScope scope(database);
    if (line->GetRecordId() > 0) line->Delete();
    CDbWriteScope::AfterCommit([this, database, line] {
        // The line stays listed until commit. It is handed to the database only when it was found
        // and this list owns its elements.
        if (RemoveFromList(this, line) && OwnsElements()) database->KeepUntilClose(line);
    });
    scope.Commit();
}

void CDbItemizedTransList::PurgeMarked() {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        auto* line = static_cast<CDbItemizedTrans*>(GetNext(pos));
        if (!line->GetMark()) continue;
        // GetNext has already moved pos past this line, so removing it in RemoveLine does not
        // disturb the walk.
        line->FixUpRefs();
        RemoveLine(line);
    }
}
