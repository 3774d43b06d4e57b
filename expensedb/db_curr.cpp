/*
 * Implements currencies and the exchange rates of envelopes. A currency keeps a display text built
 * from its name and code, rebuilt by each setter and after every load so it never lags the stored
 * fields. A rate belongs to an envelope: ResolveRefs turns the loaded envelope id into an object,
 * LinkToParent adds the rate to that envelope's exchange-rate child list, and Store writes the
 * envelope before the rate. Rates sort by date. Both kinds pack through shared field images that
 * GetImage binds to the calling object.
 */
#include "db_curr.h"

#include "db_database.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_utils.h"

IMPLEMENT_DYNAMIC(CDbCurr, CDbObject)
IMPLEMENT_DYNAMIC(CDbCurrList, CDbObjectList)
IMPLEMENT_DYNAMIC(CDbCurrExch, CDbObject)
IMPLEMENT_DYNAMIC(CDbCurrExchList, CDbObjectList)

namespace {

// Entry 0 is the keyed name and entry 1 the code; GetImage binds them by these indices.
IdxFieldDesc g_currImage[] = {
    DbField('S', CDbCurr::kNameWidth, 0, 'D', 7),
    DbField('S', CDbCurr::kCodeWidth),
    DbImageEnd(),
};

// Five entries: name, code, the rate as an 8-byte double, the packed date and the envelope
// reference; GetImage binds them in this order.
IdxFieldDesc g_currExchImage[] = {
    DbField('S', CDbCurr::kNameWidth),
    DbField('S', CDbCurr::kCodeWidth),
    DbField('D', 8),
    DbField('B', 4),
    DbField('L', 4),
    DbImageEnd(),
};

}  // namespace

// ---- CDbCurr

CDbCurr::CDbCurr(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbCurr::Clear();
}

LONG CDbCurr::Store() {
    return StoreIntoList(this, DatabaseOf(this)->GetCurrencyList());
}

void CDbCurr::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetCurrencyList());
}

IdxFieldDesc* CDbCurr::GetImage(int mode) {
    BindText(g_currImage[0], m_name, mode);
    BindText(g_currImage[1], m_code, mode);
    return g_currImage;
}

BYTE CDbCurr::GetRecordType() const {
    return kDbKindCurr.recordType;
}
WORD CDbCurr::GetKeyNumber() const {
    return kDbKindCurr.keyNumber;
}

void CDbCurr::Clear() {
    CDbObject::Clear();
    m_name.Empty();
    m_code.Empty();
    // The display text is not in the image, so it is only emptied here and rebuilt by AfterLoad or
    // a setter.
    m_displayText.Empty();
}

void CDbCurr::ReserveBuffers() {
    ReserveText(m_name, kNameWidth);
    ReserveText(m_code, kCodeWidth);
}

void CDbCurr::AfterLoad() {
    FinishText(m_name);
    FinishText(m_code);
    BuildDisplayText();
}

// Each setter rebuilds the display text at once, so it always follows the latest name and code.
void CDbCurr::SetName(const char* name) {
    m_name = name;
    BuildDisplayText();
}

void CDbCurr::SetCode(const char* code) {
    m_code = code;
    BuildDisplayText();
}

// Example: name "Euro (EU)" and code "EUR": Find gives 5, Left(4) keeps "Euro" without the blank
// before the parenthesis, giving "Euro EUR". A name starting with "(" leaves only a blank and the
// code; a name with no parenthesis is kept whole.
void CDbCurr::BuildDisplayText() {
    CString text = m_name;
    int paren = text.Find('(');
    if (paren >= 0) text = paren == 0 ? CString() : text.Left(paren - 1);
    text += ' ';
    text += m_code;
    m_displayText = text;
}

CDbObject* CDbCurrList::NewElement() {
    return new CDbCurr(m_dataFile);
}

CDbCurr* CDbCurrList::FindByName(const char* name) const {
    return static_cast<CDbCurr*>(FindFirstNamed(name, [&](CDbObject* element) {
        return CompareTrimmed(static_cast<CDbCurr*>(element)->GetName(), name);
    }));
}

const char* CDbCurrList::IndexedName(const CDbObject* element) const {
    return static_cast<const CDbCurr*>(element)->GetName();
}

// ---- CDbCurrExch

CDbCurrExch::CDbCurrExch(CDbDataFile* dataFile) : CDbObject(dataFile) {
    CDbCurrExch::Clear();
}

void CDbCurrExch::LinkToParent() {
    // A rate whose envelope did not resolve joins no child list.
    if (m_envelope.GetObject() != nullptr)
        JoinChildList(this, m_envelope.GetObject(), DbChildList::ExchangeRates);
}

void CDbCurrExch::ResolveRefs() {
    CDbObject* envelope =
        ResolveRef(this, m_envelope, DatabaseOf(this)->GetEnvelopeList(), DbRefRule::ZeroIsNone);
    // Store and CollectRefs act on the envelope only when this flag is set.
    m_envelopeSet = envelope != nullptr;
}

int CDbCurrExch::Compare(const CDbObject* other, short sortMode) const {
    auto* rate = static_cast<const CDbCurrExch*>(other);
    // Dates are compared as day numbers; the base comparison, and with it sortMode, is reached
    // only when two rates share a day.
    int order = CompareNumbers(DayNumber(m_date.Get()), DayNumber(rate->m_date.Get()));
    return order != 0 ? order : CDbObject::Compare(other, sortMode);
}

LONG CDbCurrExch::Store() {
    if (m_envelopeSet) StoreFirst(m_envelope.GetObject());
    return StoreIntoList(this, DatabaseOf(this)->GetCurrExchList());
}

void CDbCurrExch::Delete() {
    DeleteFromList(this, DatabaseOf(this)->GetCurrExchList());
}

IdxFieldDesc* CDbCurrExch::GetImage(int mode) {
    BindText(g_currExchImage[0], m_currencyName, mode);
    BindText(g_currExchImage[1], m_currencyCode, mode);
    BindValue(g_currExchImage[2], &m_rate);
    // The packed date is bound through its slot, so an unpack writes it in place.
    BindValue(g_currExchImage[3], m_date.Slot());
    BindRef(g_currExchImage[4], m_envelope);
    return g_currExchImage;
}

BYTE CDbCurrExch::GetRecordType() const {
    return kDbKindCurrExch.recordType;
}
WORD CDbCurrExch::GetKeyNumber() const {
    return kDbKindCurrExch.keyNumber;
}

void CDbCurrExch::Clear() {
    CDbObject::Clear();
    m_envelopeSet = 0;
    m_envelope.Reset();
    m_currencyName.Empty();
    m_currencyCode.Empty();
    // A cleared rate starts at 1.0 with an empty packed date, the same values a record read
    // without these fields keeps.
    m_rate = kDefaultRate;
    m_date.Set(DbPackedDate{});
}

void CDbCurrExch::ReserveBuffers() {
    ReserveText(m_currencyName, CDbCurr::kNameWidth);
    ReserveText(m_currencyCode, CDbCurr::kCodeWidth);
}

void CDbCurrExch::AfterLoad() {
    FinishText(m_currencyName);
    FinishText(m_currencyCode);
    // A rate of 0.0 is never stored (the field is left out), and the unpack clears what is left
    // out: such a record stands for the default rate.
    if (m_rate == 0.0) m_rate = kDefaultRate;
}

void CDbCurrExch::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    // Only an envelope resolved into memory is reported.
    if (m_envelopeSet) refs.push_back(&m_envelope);
}

void CDbCurrExch::SetEnvelope(CDbObject* envelope) {
    SetReference(m_envelope, m_envelopeSet, envelope);
}

CDbObject* CDbCurrExchList::NewElement() {
    return new CDbCurrExch(m_dataFile);
}
