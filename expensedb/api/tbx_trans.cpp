// Walking, adding and deleting the transactions of an envelope.
#include <cstring>

#include "db_acct.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_city.h"
#include "db_database.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_folder.h"
#include "db_itemized_trans.h"
#include "db_trans.h"
#include "tbx_cursors.h"
#include "tbx_frame.h"
#include "tbx_item_fields.h"
#include "tbx_lookup_bodies.h"
#include "tbx_text.h"
#include "tbxdb2.h"
#include "transaction_id.h"

namespace tbx {
namespace {

// Returned by AddTransBody when the record names an unknown expense type, and handed to
// FramedUpdate by both add calls, so, as the interface header says, -4 answers both an unknown
// type and a failure inside the call.
constexpr std::int32_t kGetFailed = -3;
constexpr std::int32_t kAddFailed = -4;
// Passed to AddSingleGuest as the owner kind when the guest is attached to a transaction itself.
constexpr BYTE kOwnerIsTransaction = 0;
constexpr BYTE kStoredCarType = 5;  // payment methods of this stored type carry the flag
// One less than the 32-byte billTo field of TBXTransRecord, leaving room for the terminating zero.
constexpr std::size_t kBillToNameLength = 31;
// One less than the 255-byte fullName and detailPath fields of TBXBillToRecord, leaving room for
// the zero.
constexpr std::size_t kBillToPathLength = 254;

// The part of a transaction record that has the layout of a split record.
TBXSplitRecord& ItemPart(TBXTransRecord& record) {
    // The header's static_asserts pin bytes 499 to 832 of TBXTransRecord to a TBXSplitRecord, so
    // line helpers can write a transaction's item fields straight into the caller's record.
    return *reinterpret_cast<TBXSplitRecord*>(reinterpret_cast<char*>(&record) +
                                              offsetof(TBXTransRecord, date));
}

// The fields a transaction shares with its lines, from where each record keeps them: the plain
// record holds them in the layout of a line; the extended one moves extra value, charge kind and
// the several-guests flag up, as its bill-to is a whole TBXBillToRecord.
TBXSplitRecord ItemView(const TBXTransRecord& record) {
    // The 334 bytes from date onward are copied out with memcpy rather than read through a cast,
    // as the packed record's fields may sit at odd addresses.
    TBXSplitRecord item;
    std::memcpy(&item, record.date, sizeof item);
    return item;
}

TBXSplitRecord ItemView(const TBXTransRecord2& record) {
    TBXSplitRecord item{};
    // Only date to amount (the first 212 bytes) share the line layout. After them the extended
    // record puts guest before its wider bill-to, so each later field is copied on its own. The
    // line's 32-byte billTo stays zero from the value-initialisation above.
    std::memcpy(&item, record.date, offsetof(TBXSplitRecord, guest));
    std::memcpy(item.guest, record.guest, sizeof item.guest);
    std::memcpy(item.extraValue, record.extraValue, sizeof item.extraValue);
    item.chargeKind = record.chargeKind;
    item.hasSeveralGuests = record.hasSeveralGuests;
    return item;
}

// The head fields (merchant .. handheldType) both records share.
template <class Record>
void FillHead(const CDbTrans& transaction, Record& record) {
    CopyOutField(record.merchant, transaction.GetMerchant());
    CDbCityCl* city = transaction.GetCity();
    CopyOutField(record.city, city ? city->GetName().GetString() : "");
    CDbAcct* payMethod = transaction.GetPayMethod(TRUE);
    CopyOutField(record.payMethod, payMethod ? payMethod->GetName().GetString() : "");
    CopyOutField(record.freeText5, transaction.GetFreeText5());
    CopyOutField(record.currency, transaction.GetCurrencyName());
    // Rates go out as text: the exchange rate with 8 decimals and the mileage rate with 3, as the
    // record layout gives.
    CopyOutField(record.exchangeRate, NumberText(transaction.GetExchangeRate(), 8, false).c_str());
    CopyOutField(record.mileageRate, NumberText(transaction.GetMileageRate(), 3, false).c_str());
    CopyOutField(record.freeText31C, transaction.GetFreeText31C());
    record.modifiedTime = transaction.GetModifiedTime();
    CDbItemizedTransList* lines = transaction.GetItemizedLines(TRUE);
    // 1 only when the line list exists and holds at least one line; a missing list counts as no
    // lines.
    record.hasItemizedLines = lines && !lines->IsEmpty() ? 1 : 0;
    // Set only for a payment method of the stored type kStoredCarType whose own flag is nonzero;
    // any other method, or none, gives 0.
    record.payMethodFlag =
        payMethod && payMethod->GetType() == kStoredCarType && payMethod->GetFlag() != 0 ? 1 : 0;
    // With no expense type, handheldType keeps whatever the caller's record already held.
    if (CDbCat* type = transaction.GetExpenseType(TRUE)) record.handheldType = type->GetHandheldType();
}

// The next transaction of the walk, or nullptr at its end.
CDbTrans* NextTransaction() {
    Cursors& cursors = GetCursors();
    // Both cursors come from TBXBeginTransIter, and a begin that fails leaves them null, so the
    // walk then ends at once.
    if (!cursors.transactions || !cursors.iterEnvelope) return nullptr;
    auto* link = static_cast<CDbEnv*>(cursors.iterEnvelope);
    auto* transaction =
        static_cast<CDbTrans*>(link->GetEnvelope(FALSE)->GetTransactions()->GetNext(cursors.transactions));
    // Kept even when null, so FindTransaction's shortcut matches only the transaction just handed
    // out.
    cursors.lastTransaction = transaction;
    return transaction;
}

// The envelope link named by folder and envelope name; nullptr when either is missing.
CDbEnv* FindEnvelopeLink(CDbDatabase& database, const char* folderName, const char* envelopeName) {
    CDbFolder* folder = FindFolder(database, folderName);
    if (!folder || !folder->GetEnvelopeList()) return nullptr;
    // A null envelope name is looked up as the empty name.
    return folder->GetEnvelopeList()->FindByName(envelopeName ? envelopeName : "");
}

template <class Record>
std::int32_t AddTransBody(CDbDatabase& database, const char* folderName, const char* envelopeName,
                          const Record& record) {
    CDbEnv* link = FindEnvelopeLink(database, folderName, envelopeName);
    // A missing folder or envelope answers 0, not kAddFailed: nothing is created and the database
    // stays open.
    if (!link) return 0;
    // One view of the line-shaped fields for both record kinds, so the rest of the body reads them
    // alike.
    const TBXSplitRecord item = ItemView(record);
    // A transaction without its expense type would make the file refuse to open: refused.
    CDbCat* type = FindExpenseType(database, FieldText(item.expenseType));
    if (!type) return kAddFailed;

    // Each new transaction gets a freshly generated identifier. For TBXTransRecord2 it serves only
    // as the starting value that the record's identifier text is parsed over further down.
    auto* transaction = new CDbTrans(database.GetDataFile());
    CTransactionID fresh;
    fresh.GenerateSerial();
    fresh.Generate();
    transaction->SetTransactionId(fresh);
    // Any throw before the transaction is in its envelope's list deletes it here. Once it is in
    // the database's list it is left in place, and the rethrow hands the failure to the framing
    // call.
    try {
        ReadItemFields(item, *transaction);
        transaction->SetExpenseType(type);
        transaction->SetMerchant(FieldText(record.merchant).c_str());
        const std::string cityName = FieldText(record.city);
        CDbCityCl* city = database.GetCityClassList()->FindByName(cityName.c_str(), FALSE);
        // An unknown city name is added to the city list first, then fetched by the id AddCityBody
        // returns.
        if (!city)
            city = static_cast<CDbCityCl*>(
                database.GetCityClassList()->FindById(AddCityBody(database, cityName.c_str())));
        transaction->SetCity(city);
        transaction->SetPayMethod(database.GetAccountList()->FindByName(FieldText(record.payMethod).c_str()));
        transaction->SetFreeText5(FieldText(record.freeText5).c_str());
        // An empty bill-to text means the transaction has no bill-to party: no party named ""
        // is made (it would reach every handheld's list as an empty item).
        CDbBillTo* billTo = nullptr;
        if constexpr (std::is_same_v<Record, TBXTransRecord2>) {
            // The extended record names the party by full name and detail path. AddBillToChainBody
            // returns the id of the matching party, which is looked up in the bill-to list.
            if (record.billTo.fullName[0] != '\0') {
                const std::int32_t id = AddBillToChainBody(database, FieldText(record.billTo.fullName),
                                                           FieldText(record.billTo.detailPath));
                billTo = static_cast<CDbBillTo*>(database.GetBillToList()->FindById(id));
            }
        } else if (record.billTo[0] != '\0') {
            const std::string name = FieldText(record.billTo);
            // The plain record holds only a full name of at most 31 characters. It is matched
            // exactly, and a party is created only when none matches.
            billTo = database.GetBillToList()->FindByFullName(name.c_str(), nullptr, FALSE, FALSE);
            if (!billTo)
                billTo = static_cast<CDbBillTo*>(
                    database.GetBillToList()->FindById(AddBillToBody(database, name.c_str())));
        }
        transaction->SetBillTo(billTo);
        transaction->SetCurrencyName(FieldText(record.currency).c_str());
        double rate = CDbBaseTrans::kDefaultExchangeRate;
        // An empty rate field keeps the default rate rather than reading it as zero.
        if (record.exchangeRate[0]) TextToAmount(FieldText(record.exchangeRate).c_str(), &rate);
        transaction->SetExchangeRate(rate);
        double mileage = CDbBaseTrans::kDefaultMileageRate;
        if (record.mileageRate[0]) TextToAmount(FieldText(record.mileageRate).c_str(), &mileage);
        transaction->SetMileageRate(mileage);
        transaction->SetFreeText31C(FieldText(record.freeText31C).c_str());
        transaction->SetModifiedTime(record.modifiedTime);
        if constexpr (std::is_same_v<Record, TBXTransRecord2>) {
            // The parse starts from the fresh identifier, so the transaction keeps that identifier
            // wherever the record's text leaves it unchanged.
            CTransactionID parsed = transaction->GetTransactionId();
            std::uint32_t time = 0;
            ParseTransactionIdText(FieldText(record.transactionId).c_str(), &parsed, &time);
            transaction->SetTransactionId(parsed);
            transaction->SetExtraLong1(record.extraLong1);
            transaction->SetFreeText25A(FieldText(record.freeText25A).c_str());
            transaction->SetFreeText25B(FieldText(record.freeText25B).c_str());
            transaction->SetExtraLong2(record.extraLong2);
        }
        // The envelope is set on the transaction before the transaction joins that envelope's
        // list.
        transaction->SetEnvelope(link->GetEnvelope(FALSE));
        link->GetEnvelope(FALSE)->GetTransactions()->AddTransaction(transaction);
    } catch (...) {
        if (!database.GetTransList()->Find(transaction)) delete transaction;
        throw;
    }
    // Caches the new transaction so a FindTransaction call with the returned id needs no list
    // search.
    GetCursors().lastTransaction = transaction;
    // The guest is attached only after the transaction is in the database; hasSeveralGuests is
    // passed through from the record.
    AddSingleGuest(database, *transaction, kOwnerIsTransaction, FieldText(item.guest), item.hasSeveralGuests);
    return transaction->GetRecordId();
}

}  // namespace

CDbTrans* FindTransaction(CDbDatabase& database, std::int32_t id) {
    CDbObject*& last = GetCursors().lastTransaction;
    // An id of 0 never matches the cache, so it always goes to the list search.
    if (last && id != 0 && last->GetRecordId() == id) return static_cast<CDbTrans*>(last);
    auto* found = static_cast<CDbTrans*>(database.GetTransList()->FindById(id));
    // A failed lookup leaves the cached transaction in place.
    if (found) last = found;
    return found;
}
}  // namespace tbx

using tbx::CopyOutField;
using tbx::Framed;
using tbx::GetCursors;

extern "C" {

std::int32_t TBXBeginTransIter(const char* folderName, const char* envelopeName) {
    return Framed(1, 0, [&](CDbDatabase& database) -> std::int32_t {
        // The three cursors are reset before any lookup, so a failed begin leaves no walk of an
        // earlier envelope running.
        tbx::Cursors& cursors = GetCursors();
        cursors.iterFolder = tbx::FindFolder(database, folderName);
        cursors.iterEnvelope = nullptr;
        cursors.transactions = nullptr;
        if (!cursors.iterFolder) return 0;
        auto* folder = static_cast<CDbFolder*>(cursors.iterFolder);
        CDbEnv* link = folder->GetEnvelopeList()
                           ? folder->GetEnvelopeList()->FindByName(envelopeName ? envelopeName : "")
                           : nullptr;
        if (!link) return 0;
        cursors.iterEnvelope = link;
        // The walk's position starts at the head of the envelope's transaction list;
        // NextTransaction advances it.
        cursors.transactions = link->GetEnvelope(FALSE)->GetTransactions()->GetHeadPosition();
        return 1;
    });
}

std::int32_t TBXGetNextTrans(TBXTransRecord* record) {
    return tbx::FramedNext(tbx::LostWalk::kTransactions, 1, 0, tbx::kGetFailed,
                           [&](CDbDatabase&) -> std::int32_t {
                               CDbTrans* transaction = tbx::NextTransaction();
                               if (!transaction) return 0;
                               // A null record still advances the walk and answers the
                               // transaction's id.
                               if (record) {
                                   tbx::FillHead(*transaction, *record);
                                   std::string billTo = transaction->GetBillToName(FALSE).GetString();
                                   // The bill-to name is cut to 31 characters to fit the 32-byte
                                   // billTo field with its zero.
                                   if (billTo.size() > tbx::kBillToNameLength)
                                       billTo.resize(tbx::kBillToNameLength);
                                   tbx::FillItemFields(*transaction, billTo, tbx::ItemPart(*record));
                               }
                               return transaction->GetRecordId();
                           });
}

std::int32_t TBXGetNextTrans2(TBXTransRecord2* record) {
    return tbx::FramedNext(
        tbx::LostWalk::kTransactions2, 1, 0, tbx::kGetFailed, [&](CDbDatabase&) -> std::int32_t {
            CDbTrans* transaction = tbx::NextTransaction();
            if (!transaction) return 0;
            if (!record) return transaction->GetRecordId();
            tbx::FillHead(*transaction, *record);
            // The line part is gathered from the caller's record, so any field FillItemFields does
            // not write keeps the caller's bytes. It is then copied back field by field, because
            // TBXTransRecord2 lays guest and the fields after it out differently from a line.
            TBXSplitRecord item{};
            std::memcpy(&item, record->date,
                        offsetof(TBXSplitRecord, guest));  // keep what the walk leaves alone
            std::memcpy(item.guest, record->guest, sizeof item.guest);
            // An empty bill-to text is passed because this record's bill-to is filled below as a
            // whole TBXBillToRecord.
            tbx::FillItemFields(*transaction, "", item);
            std::memcpy(record->date, &item, offsetof(TBXSplitRecord, guest));
            std::memcpy(record->guest, item.guest, sizeof record->guest);
            std::memcpy(record->extraValue, item.extraValue, sizeof record->extraValue);
            record->chargeKind = item.chargeKind;
            record->hasSeveralGuests = item.hasSeveralGuests;
            // The base name: an envelope's allocation text is not put in its place here.
            std::string fullName = transaction->CDbBaseTrans::GetBillToName(FALSE).GetString();
            std::string details = transaction->CDbBaseTrans::GetBillToName(TRUE).GetString();
            // Both texts are cut to 254 characters for the 255-byte fields.
            if (fullName.size() > tbx::kBillToPathLength) fullName.resize(tbx::kBillToPathLength);
            if (details.size() > tbx::kBillToPathLength) details.resize(tbx::kBillToPathLength);
            CopyOutField(record->billTo.fullName, fullName.c_str());
            CopyOutField(record->billTo.detailPath, details.c_str());
            record->extraLong1 = transaction->GetExtraLong1();
            CopyOutField(record->freeText25A, transaction->GetFreeText25A());
            CopyOutField(record->freeText25B, transaction->GetFreeText25B());
            record->extraLong2 = transaction->GetExtraLong2();
            // The identifier is formatted into a zeroed buffer first; CopyOutField then cuts the
            // text to the 41-byte field.
            char id[CTransactionID::kTextSize] = {};
            transaction->GetTransactionId().Format(id);
            CopyOutField(record->transactionId, id);
            return transaction->GetRecordId();
        });
}

std::int32_t TBXAddTrans(const char* folderName, const char* envelopeName, const TBXTransRecord* record) {
    return tbx::FramedUpdate(0, tbx::kAddFailed, [&](CDbDatabase& database) -> std::int32_t {
        // A null record answers 0 with nothing added.
        if (!record) return 0;
        return tbx::AddTransBody(database, folderName, envelopeName, *record);
    });
}

std::int32_t TBXAddTrans2(const char* folderName, const char* envelopeName, const TBXTransRecord2* record) {
    return tbx::FramedUpdate(0, tbx::kAddFailed, [&](CDbDatabase& database) -> std::int32_t {
        if (!record) return 0;
        return tbx::AddTransBody(database, folderName, envelopeName, *record);
    });
}

std::int32_t TBXDeleteTrans(std::int32_t transactionId) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbTrans* transaction = tbx::FindTransaction(database, transactionId);
        // An unknown id answers 1, the same as a completed delete.
        if (!transaction) return 1;
        tbx::Cursors& cursors = GetCursors();
        // The cache is cleared so no later lookup can return the removed transaction.
        cursors.lastTransaction = nullptr;
        CDbBaseEnv* envelope = transaction->GetEnvelope(TRUE);
        // A transaction without an envelope is removed from the database's own transaction list.
        CDbTransList* owner =
            envelope ? envelope->GetTransactions() : static_cast<CDbTransList*>(database.GetTransList());
        // Moves a running walk past the doomed transaction, so the next TBXGetNextTrans does not
        // land on it.
        tbx::StepWalkPast(cursors.transactions, owner, transaction);
        // A split walk over this transaction's lines is ended, so its cursors cannot outlive the
        // transaction.
        if (cursors.splitTransaction == transaction) {
            cursors.splitTransaction = nullptr;
            cursors.splits = nullptr;
            cursors.lastSplit = nullptr;
        }
        owner->RemoveTransaction(transaction);
        return 1;
    });
}

}  // extern "C"
