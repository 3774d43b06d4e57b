/*
 * Implements transactions and the part they share with itemized lines. GetImage binds the 34-entry
 * g_transImage to one transaction: texts go through the shared g_transScratch area, values and
 * references are bound directly. AfterLoad takes the texts back and rebuilds the identifier and
 * the currency label. After a load, ResolveRefs turns stored record ids into objects and raises
 * the m_has flags that Validate, CollectRefs and Store consult, and LinkToParent puts each
 * transaction into its envelope's list. Store saves referenced objects first, then the record, its
 * children and its itemized lines. CDbTransList wraps saving or deleting, together with the list
 * changes, in one CDbWriteScope, with abandon and after-commit actions that keep the lists in step
 * with the file.
 */
#include "db_trans.h"

#include <algorithm>

#include "cl_exception.h"
#include "db_acct.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_city.h"
#include "db_database.h"
#include "db_trans_children.h"
#include "db_envelope.h"
#include "db_graph_support.h"
#include "db_guest.h"
#include "db_itemized_trans.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_write_scope.h"

IMPLEMENT_DYNAMIC(CDbBaseTrans, CDbObject)
IMPLEMENT_DYNAMIC(CDbTrans, CDbBaseTrans)
IMPLEMENT_DYNAMIC(CDbTransList, CDbObjectList)

namespace {

// GetImage indexes entries from 0, so image[k] is the header table's no. k+1. For example,
// image[17] is the 28-byte transaction identifier. The text entries (4, 5, 7, 8, 9, 20, 21, 25,
// 27, 29, 30, 32, 33) are bound through TextFields; all the others are bound in GetImage.
IdxFieldDesc g_transImage[CDbTrans::kFieldCount + 1] = {
    DbField('B', 4),
    DbField('L', 4),
    DbField('L', 4),
    DbField('L', 4),
    DbField('S', 6),
    DbField('S', 32),
    DbField('L', 4),
    DbField('S', 100),
    DbField('S', 32),
    DbField('S', 32),
    DbField('D', 8),
    DbField('D', 8),
    DbField('D', 8),
    DbField('D', 8),
    DbField('L', 4),
    DbField('B', 4),
    DbField('B', 4),
    DbField('B', CTransactionID::kStoredSize),
    DbField('B', 1),
    DbField('B', 4),
    DbField('S', 23),
    DbField('S', 5),
    DbField('B', 1),
    DbField('D', 8),
    DbField('D', 8),
    DbField('S', 32, 'N', 'D'),
    DbField('B', 4),
    DbField('S', 51),
    DbField('B', 4),
    DbField('S', 26),
    DbField('S', 26),
    DbField('B', 4),
    DbField('S', 46, 'N', 'D'),
    DbField('S', 46, 'N', 'D'),
    DbImageEnd(),
};

// One text slot per image entry, shared by every transaction. AfterLoad takes the texts from here
// after an unpacking GetImage.
DbTextScratch g_transScratch[CDbTrans::kFieldCount];

}  // namespace

// ---- CDbBaseTrans

CDbBaseTrans::CDbBaseTrans(CDbDataFile* dataFile) : CDbObject(dataFile) {
    // Fresh child lists and the defaults: mileage rate 0.325, exchange rate 1.0.
    CDbBaseTrans::Reset(TRUE);
}

CDbBaseTrans::~CDbBaseTrans() = default;

CDbCustExpFieldList* CDbBaseTrans::GetCustomFields() const {
    // Get makes the list on first request, so calling this on a record without custom fields
    // creates an empty list.
    return m_customFields.Get(dataFile);
}
CDbDateRangeList* CDbBaseTrans::GetDateRanges() const {
    return m_dateRanges.Get(dataFile);
}
CDbGuestList* CDbBaseTrans::GetGuests() const {
    return m_guests.Get(dataFile);
}

void CDbBaseTrans::ResolveRefs() {
    CDbDatabase* database = DatabaseOf(this);
    // Each flag is only raised here, never lowered; only Reset clears them. A missing or 0 expense
    // type dangles, and a bill-to id of 0 means none.
    if (ResolveRef(this, m_expenseType, database->GetCategoryList(), DbRefRule::ZeroDangles) != nullptr)
        m_hasExpenseType = 1;
    if (ResolveRef(this, m_billTo, database->GetBillToList(), DbRefRule::ZeroIsNone) != nullptr)
        m_hasBillTo = 1;
}

LONG CDbBaseTrans::Store() {
    // The expense type needs a record id before this record packs it.
    StoreFirst(m_expenseType.GetObject());
    if (GetRecordId() > 0)
        CDbBaseTrans::SaveAll();
    else {
        // New record: insert it, then save the children. By then their owner has an id.
        CDbObject::Store();
        SaveChildren(TRUE);
    }
    return GetRecordId();
}

void CDbBaseTrans::SaveAll() {
    if (GetRecordId() <= 0) {
        // Store calls SaveAll only for a record that already has an id, so this call cannot come
        // back here.
        Store();  // the class's own Store, which saves the children itself
        return;
    }
    Update();
    SaveChildren(TRUE);
}

void CDbBaseTrans::SaveChildren(BOOL rewriteStored) {
    // IfMade skips any list never asked for, so saving creates no empty list.
    SaveEach(m_dateRanges.IfMade(), rewriteStored);
    SaveEach(m_guests.IfMade(), rewriteStored);
    SaveEach(m_customFields.IfMade(), rewriteStored);
}

void CDbBaseTrans::Delete() {
    // Child records go first, then this record.
    DeleteStored(m_dateRanges.IfMade());
    DeleteStored(m_guests.IfMade());
    DeleteStored(m_customFields.IfMade());
    DeleteOwnRecord(this, recordId);
}

void CDbBaseTrans::CollectRefs(CDbRefArray& refs) {
    // Appends without clearing. CDbTrans::CollectRefs clears the array and adds its own references
    // before calling this.
    if (m_hasExpenseType) refs.push_back(&m_expenseType);
    if (m_hasBillTo && m_billTo.GetObject() != nullptr) refs.push_back(&m_billTo);
}

CString CDbBaseTrans::GetBillToName(BOOL secondTexts) const {
    CDbBillTo* billTo = GetBillTo();
    return billTo != nullptr ? billTo->GetFullName(secondTexts) : CString();
}

CString CDbBaseTrans::BillToNameIn(const CDbBaseEnv* envelope, BOOL secondTexts) const {
    // Qualified call: the virtual CDbTrans::GetBillToName itself calls BillToNameIn, so a virtual
    // call here would recurse without end.
    CString name = CDbBaseTrans::GetBillToName(secondTexts);
    // With no bill-to party and an envelope with a non-empty allocation list, the result is
    // "<Allocation by %>". With no envelope, or no allocations, it stays empty.
    if (name.IsEmpty() && envelope != nullptr && envelope->GetAllocations() != nullptr &&
        !envelope->GetAllocations()->IsEmpty())
        name = kAllocationByPercentText;
    return name;
}

void CDbBaseTrans::Reset(BOOL recreateLists) {
    CDbObject::Clear();
    m_hasExpenseType = 0;
    m_hasBillTo = 0;
    m_freeText99.Empty();
    m_freeText31A.Empty();
    m_freeText31B.Empty();
    m_freeText31C.Empty();
    m_freeText45A.Empty();
    m_freeText45B.Empty();
    m_freeText25A.Empty();
    m_freeText25B.Empty();
    m_mileageRate = kDefaultMileageRate;
    m_exchangeRate = kDefaultExchangeRate;
    m_expenseType.Reset();
    m_billTo.Reset();
    // TRUE gives fresh, empty lists. FALSE keeps the list objects but empties them.
    if (recreateLists) {
        m_dateRanges.Renew(dataFile);
        m_guests.Renew(dataFile);
        m_customFields.Renew(dataFile);
    } else {
        // Forgotten, not destroyed: the caller keeps the elements.
        m_dateRanges.ForgetAll();
        m_guests.ForgetAll();
        m_customFields.ForgetAll();
    }
    // Date is reset to a default-built packed date, and the amount to 0.
    m_date.Set(DbPackedDate{});
    m_amount = CDbAmount(0.0);
    m_chargeKind = 0;
    m_extraBits.Set(0);
    m_extraValue = 0.0;
    m_extraNumber1 = 0.0;
    m_extraNumber2 = 0.0;
    m_extraLong1.Set(0);
    m_modifiedTime.Set(0);
}

CDbCat* CDbBaseTrans::GetExpenseType(BOOL allowNull) const {
    return static_cast<CDbCat*>(m_expenseType.Get(allowNull));
}

void CDbBaseTrans::SetExpenseType(CDbCat* type) {
    m_expenseType.Set(type);
    // A null type clears the reference but leaves m_hasExpenseType as it was; only Reset lowers
    // the flag.
    if (type != nullptr) m_hasExpenseType = 1;
}

CDbBillTo* CDbBaseTrans::GetBillTo() const {
    return static_cast<CDbBillTo*>(m_billTo.GetObject());
}

void CDbBaseTrans::SetBillTo(CDbBillTo* billTo) {
    m_billTo.Set(billTo);
    if (billTo != nullptr) m_hasBillTo = 1;
}

// ---- CDbTrans

CDbTrans::CDbTrans(CDbDataFile* dataFile) : CDbBaseTrans(dataFile) {
    // The identifier is made only here. Neither Reset touches it, so a reset transaction keeps its
    // identity.
    m_transactionId.GenerateSerial();
    m_transactionId.Generate();
    // Runs the base Reset a second time, then clears this class's fields and makes the
    // itemized-line list.
    CDbTrans::Reset(TRUE);
}

CDbTrans::~CDbTrans() = default;

void CDbTrans::Validate() {
    // The city is optional; only the envelope and the payment method decide validity.
    SetValid(m_hasEnvelope && m_hasPayMethod);
    CDbObject::Validate();
}

void CDbTrans::LinkToParent() {
    CDbBaseEnv* envelope = GetEnvelope(FALSE);
    // Runs after ResolveRefs has set the envelope; the transaction is inserted in that list's sort
    // order.
    AddSortedFromTail(envelope->GetTransactions(), this);
}

void CDbTrans::ResolveRefs() {
    CDbDatabase* database = DatabaseOf(this);
    if (ResolveRef(this, m_envelope, database->GetEnvelopeList(), DbRefRule::ZeroDangles) != nullptr)
        m_hasEnvelope = 1;
    // MissingIsNone: a payment method or city that is not in its list loads as none, without
    // refusing the file.
    if (ResolveRef(this, m_payMethod, database->GetAccountList(), DbRefRule::MissingIsNone) != nullptr)
        m_hasPayMethod = 1;
    if (ResolveRef(this, m_city, database->GetCityClassList(), DbRefRule::MissingIsNone) != nullptr)
        m_hasCity = 1;
    CDbBaseTrans::ResolveRefs();
}

int CDbTrans::Compare(const CDbObject* other, short sortMode) const {
    auto* trans = static_cast<const CDbTrans*>(other);
    int order = 0;
    // The cast sends negative modes to default; for example, -1 becomes 65535, which returns 0
    // with no record-id tie-break.
    switch (static_cast<std::uint16_t>(sortMode)) {
        case 0:
            order = CompareNumbers(DayNumber(m_date.Get()), DayNumber(trans->m_date.Get()));
            break;
        case 1: {
            CDbCityCl* a = GetCity();
            CDbCityCl* b = trans->GetCity();
            // A transaction without a city sorts as if its city name were empty.
            order = CompareTextOrder(a != nullptr ? a->GetName().GetString() : "",
                                     b != nullptr ? b->GetName().GetString() : "");
            break;
        }
        case 2:
            order = CompareTextOrder(m_currencyName, trans->m_currencyName);
            break;
        case 3:
            order = CompareTextOrder(m_merchant, trans->m_merchant);
            break;
        case 4:
            // Uses the virtual bill-to name, so a transaction without its own party in an
            // allocating envelope sorts as "<Allocation by %>".
            order = CompareTextOrder(GetBillToName(FALSE), trans->GetBillToName(FALSE));
            break;
        default:
            return 0;
    }
    // Equal keys fall through to CDbObject::Compare.
    return order != 0 ? order : CDbObject::Compare(other, sortMode);
}

LONG CDbTrans::Store() {
    // Payment method and envelope get record ids before this record packs them.
    StoreFirst(m_payMethod.GetObject());
    StoreFirst(m_envelope.GetObject());
    if (GetRecordId() > 0) {
        CDbBaseTrans::SaveAll();
    } else {
        CDbBaseTrans::Store();
        // Only a new transaction is added to "Trans List"; AddOnce leaves it in place when it is
        // already there.
        AddOnce(DatabaseOf(this)->GetTransList(), this);
    }
    CDbItemizedTransList* lines = m_itemizedLines.IfMade();
    for (POSITION pos = lines != nullptr ? lines->GetHeadPosition() : nullptr; pos != nullptr;) {
        auto* line = static_cast<CDbItemizedTrans*>(lines->GetNext(pos));
        // Lines are saved after the transaction has a record id; new lines are stored and the
        // others saved in full.
        if (line->GetRecordId() > 0)
            line->SaveAll();
        else
            line->Store();
    }
    return GetRecordId();
}

void CDbTrans::Delete() {
    CDbDatabase* database = DatabaseOf(this);
    // Every delete below belongs to one update, and the list removal waits for the commit. A
    // failure therefore leaves the transaction in "Trans List".
    CDbWriteScope scope(database);
    CDbItemizedTransList* lines = m_itemizedLines.IfMade();
    for (POSITION pos = lines != nullptr ? lines->GetHeadPosition() : nullptr; pos != nullptr;) {
        CDbObject* line = lines->GetNext(pos);
        // Unsaved lines have no record and are skipped.
        if (line->GetRecordId() > 0) line->Delete();
    }
    CDbBaseTrans::Delete();
    CDbWriteScope::AfterCommit([this, database] { RemoveFromList(database->GetTransList(), this); });
    scope.Commit();
}

IdxFieldDesc* CDbTrans::GetImage(int mode) {
    IdxFieldDesc* image = g_transImage;
    DbTextField texts[kTextCount];
    // TextFields fills texts with the 13 pairs of image index and member, and BindTexts binds them
    // through g_transScratch.
    BindTexts(image, texts, TextFields(texts), mode, g_transScratch);
    BindValue(image[0], m_date.Slot());
    BindRef(image[1], m_envelope);
    BindRef(image[2], m_payMethod);
    BindRef(image[3], m_expenseType);
    BindRef(image[6], m_city);
    BindValue(image[10], m_amount.ValueSlot());
    BindValue(image[11], &m_exchangeRate);
    BindValue(image[12], &m_extraValue);
    BindValue(image[13], &m_mileageRate);
    BindRef(image[14], m_billTo);
    BindValue(image[15], m_itemized.Slot());
    BindValue(image[16], m_extraFlag.Slot());
    // Packing writes the identifier's bytes. Otherwise they are zeroed, the read fills them, and
    // AfterLoad decodes them.
    if (mode == DB_IMAGE_PACK)
        m_transactionId.ToStored(m_storedId);
    else
        std::fill(std::begin(m_storedId), std::end(m_storedId), 0);
    BindValue(image[17], m_storedId);
    BindValue(image[18], &m_chargeKind);
    BindValue(image[19], m_extraBits.Slot());
    BindValue(image[22], &m_extraFlagByte);
    BindValue(image[23], &m_extraNumber1);
    BindValue(image[24], &m_extraNumber2);
    BindValue(image[26], m_extraLong2.Slot());
    BindValue(image[28], m_extraLong1.Slot());
    BindValue(image[31], m_modifiedTime.Slot());
    return image;
}

BYTE CDbTrans::GetRecordType() const {
    return kDbKindTrans.recordType;
}
WORD CDbTrans::GetKeyNumber() const {
    return kDbKindTrans.keyNumber;
}

int CDbTrans::TextFields(DbTextField* out) {
    // Each pair is an image entry index and the text member it carries; the count must stay at
    // kTextCount.
    const DbTextField fields[kTextCount] = {
        {4, &m_freeText5},    {5, &m_merchant},      {7, &m_freeText99},    {8, &m_freeText31A},
        {9, &m_freeText31B},  {20, &m_currencyName}, {21, &m_currencyCode}, {25, &m_freeText31C},
        {27, &m_freeText50},  {29, &m_freeText25A},  {30, &m_freeText25B},  {32, &m_freeText45A},
        {33, &m_freeText45B},
    };
    std::copy(std::begin(fields), std::end(fields), out);
    return kTextCount;
}

void CDbTrans::AfterLoad() {
    DbTextField texts[kTextCount];
    TakeTexts(texts, TextFields(texts), g_transScratch);
    m_transactionId.FromStored(m_storedId);
    // Rebuilt from the loaded texts; for example, name "Euro" and code "EUR" give "Euro EUR".
    m_currencyLabel = m_currencyName + " " + m_currencyCode;
}

void CDbTrans::CollectRefs(CDbRefArray& refs) {
    // The envelope is reported by its flag. Payment method and city are reported whenever an
    // object is set; the base then appends its own references.
    refs.clear();
    if (m_hasEnvelope) refs.push_back(&m_envelope);
    if (m_payMethod.GetObject() != nullptr) refs.push_back(&m_payMethod);
    if (m_city.GetObject() != nullptr) refs.push_back(&m_city);
    CDbBaseTrans::CollectRefs(refs);
}

CString CDbTrans::GetBillToName(BOOL secondTexts) const {
    // The envelope may be null here; BillToNameIn then gives only the party's name.
    return BillToNameIn(GetEnvelope(TRUE), secondTexts);
}

CDbAcct* CDbTrans::GetPayMethod(BOOL allowNull) const {
    return static_cast<CDbAcct*>(m_payMethod.Get(allowNull));
}

CDbAmount CDbTrans::CalcAmount() {
    if (!IsItemized()) {
        // Amount times rate, rounded to cents; for example, 20 at 0.8333 is 16.666, which gives
        // 16.67. The result is also kept for GetConvertedAmount.
        m_convertedAmount = CDbAmount(RoundToCents(m_amount.GetValue() * m_exchangeRate));
        return m_convertedAmount;
    }
    double sum = 0.0;
    CDbItemizedTransList* lines = m_itemizedLines.IfMade();
    for (POSITION pos = lines != nullptr ? lines->GetHeadPosition() : nullptr; pos != nullptr;) {
        auto* line = static_cast<CDbItemizedTrans*>(lines->GetNext(pos));
        // Rounded after each line rather than once at the end. A transaction with no line list
        // gives 0.
        sum = RoundToCents(sum + line->CalcAmount().GetValue());
    }
    m_convertedAmount = CDbAmount(sum);
    return m_convertedAmount;
}

void CDbTrans::Reset(BOOL recreateLists) {
    // Base fields first, then this class's fields.
    CDbBaseTrans::Reset(recreateLists);
    m_hasEnvelope = m_hasPayMethod = m_hasCity = 0;
    m_freeText5.Empty();
    m_merchant.Empty();
    m_currencyLabel.Empty();
    m_currencyName.Empty();
    m_currencyCode.Empty();
    m_freeText50.Empty();
    m_envelope.Reset();
    m_payMethod.Reset();
    m_city.Reset();
    // With FALSE the itemized-line list is left untouched, unlike the three base lists.
    if (recreateLists) m_itemizedLines.Renew(dataFile);
    m_itemized.Set(0);
    m_extraFlag.Set(0);
    m_extraFlagByte = 0;
    m_extraLong2.Set(0);
}

CDbBaseEnv* CDbTrans::GetEnvelope(BOOL allowNull) const {
    return static_cast<CDbBaseEnv*>(m_envelope.Get(allowNull));
}

void CDbTrans::SetEnvelope(CDbBaseEnv* envelope) {
    m_envelope.Set(envelope);
    if (envelope != nullptr) m_hasEnvelope = 1;
}

void CDbTrans::SetPayMethod(CDbAcct* account) {
    m_payMethod.Set(account);
    if (account != nullptr) m_hasPayMethod = 1;
}

CDbCityCl* CDbTrans::GetCity() const {
    return static_cast<CDbCityCl*>(m_city.GetObject());
}

void CDbTrans::SetCity(CDbCityCl* city) {
    m_city.Set(city);
    if (city != nullptr) m_hasCity = 1;
}

CDbItemizedTransList* CDbTrans::GetItemizedLines(BOOL allowNull) const {
    // TRUE never creates the list.
    return allowNull ? m_itemizedLines.IfMade() : m_itemizedLines.Get(dataFile);
}

void CDbTrans::SetCurrencyName(const char* name) {
    m_currencyName = name;
    // SetCurrencyCode does not rebuild the label, so set the code before the name.
    m_currencyLabel = m_currencyName + " " + m_currencyCode;
}

// ---- CDbTransList

CDbObject* CDbTransList::NewElement() {
    return new CDbTrans(m_dataFile);
}

BOOL CDbTransList::OrderNumber(const CDbObject* element, std::int64_t* number) const {
    // Only sort mode 0 gives a number; for other modes the caller compares elements instead.
    if (m_sortMode != 0) return FALSE;
    *number = DayNumber(static_cast<const CDbTrans*>(element)->GetDate().Get());
    return TRUE;
}

void CDbTransList::AddTransaction(CDbTrans* transaction) {
    CDbDatabase* database = DatabaseOf(transaction);
    CDbObjectList* all = database->GetTransList();
    // Given up, the update leaves the transaction as the file holds it: a new one unsaved and in
    // neither list.
    CDbWriteScope scope(database);
    if (transaction->GetRecordId() <= 0) {
        // Store's AddOnce may have put the transaction into "Trans List"; abandoning takes it out
        // and clears the record id, so the transaction is unsaved again.
        CDbWriteScope::OnAbandon([transaction, all] {
            RemoveFromList(all, transaction);
            transaction->ForgetRecordId();
        });
        transaction->Store();
    } else {
        transaction->Update();
    }
    // The abandon action is registered only when this call actually added the transaction, so
    // abandoning never removes one that was already listed.
    if (AddOnce(this, transaction))
        CDbWriteScope::OnAbandon([this, transaction] { RemoveFromList(this, transaction); });
    // When this list is "Trans List" itself, the transaction is not added a second time.
    if (all != this && AddOnce(all, transaction))
        CDbWriteScope::OnAbandon([all, transaction] { RemoveFromList(all, transaction); });
    // New children only: stored ones keep their records.
    SaveEach(transaction->DateRangesIfAny(), FALSE);
    SaveEach(transaction->GuestsIfAny(), FALSE);
    SaveEach(transaction->CustomFieldsIfAny(), FALSE);
    // TRUE: a transaction without lines gets no list made.
    SaveEach(transaction->GetItemizedLines(TRUE), FALSE);
    // An exception before this skips the commit, and the abandon actions registered above undo the
    // list changes.
    scope.Commit();
}

void CDbTransList::RemoveTransaction(CDbTrans* transaction) {
    CDbDatabase* database = DatabaseOf(transaction);
    CDbWriteScope scope(database);
    // An unsaved transaction has no records to delete; it is only taken out of the lists.
    if (transaction->GetRecordId() > 0) transaction->Delete();
    CDbWriteScope::AfterCommit([this, database, transaction] {
        CDbObjectList* all = database->GetTransList();
        if (all != this) RemoveFromList(all, transaction);
        RemoveFromList(this, transaction);
        // Its owner is the envelope's list: once out of it, the database keeps it until it closes.
        CDbBaseEnv* envelope = transaction->GetEnvelope(TRUE);
        // RemoveFromList reports whether the transaction was in the envelope's list.
        bool owned = envelope != nullptr && RemoveFromList(envelope->GetTransactions(), transaction);
        // Kept rather than deleted, also when this list owns its elements, so pointers held
        // elsewhere stay valid until the database closes.
        if (owned || OwnsElements()) database->KeepUntilClose(transaction);
    });
    scope.Commit();
}

void CDbTransList::PurgeMarked() {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        // GetNext has already moved pos past this transaction, so removing it leaves the walk on
        // the next one.
        auto* transaction = static_cast<CDbTrans*>(GetNext(pos));
        if (!transaction->GetMark()) continue;
        transaction->FixUpRefs();
        RemoveTransaction(transaction);
    }
}
